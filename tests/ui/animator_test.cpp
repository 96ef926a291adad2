// Animators: triggers, transitions, keyframed properties and the speed parameter.
#include <gtest/gtest.h>

#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// A panel that slides in from the left and fades out, as the views use.
Animator& AddPanelAnimator(Entity& entity) {
  auto& animator = entity.AddComponent<Animator>();
  animator.States = {
      {"hidden", 0, false, "", {{"localPosition.x", {{0, -10}}}}},
      {"in", 0.5f, false, "", {{"localPosition.x", {{0, -10}, {0.5f, 0}}}}},
      {"out", 0.5f, false, "", {{"alpha", {{0, 1}, {0.5f, 0}}}}},
      {"pulse", 1, true, "speed", {{"localScale.y", {{0, 1}, {1, 2}}}}},
  };
  animator.Transitions = {{"in", "in"}, {"out", "out"}, {"pulse", "pulse"}, {"lost", "nowhere"}};
  return animator;
}

class AnimatorTest : public ::testing::Test {
 protected:
  MemoryPreferences prefs;
  Scene scene{prefs};
  Entity& panel = scene.CreateEntity("panel");
  Animator& animator = AddPanelAnimator(panel);
};

TEST_F(AnimatorTest, ATriggerEntersItsStateAndTheKeysDriveTheProperties) {
  scene.Frame(1.0f / 60);
  EXPECT_EQ(animator.CurrentState(), "hidden");
  EXPECT_EQ(panel.LocalPosition().x, -10);

  animator.SetTrigger("in");
  scene.Advance(0.25f);
  EXPECT_EQ(animator.CurrentState(), "in");
  EXPECT_FALSE(animator.IsTriggerSet("in"));
  EXPECT_NEAR(panel.LocalPosition().x, -5, 0.4f);
  scene.Advance(1);
  EXPECT_EQ(panel.LocalPosition().x, 0);  // held at the last key

  animator.SetTrigger("out");
  scene.Advance(1);
  EXPECT_EQ(animator.CurrentState(), "out");
  EXPECT_EQ(animator.Value("alpha"), 0);
  EXPECT_EQ(panel.LocalPosition().x, 0);  // a state without the track leaves it alone
}

TEST_F(AnimatorTest, TheSpeedParameterScalesPlaybackAndALoopWrapsAround) {
  animator.SetTrigger("pulse");
  scene.Frame(1.0f / 60);
  EXPECT_EQ(animator.StateTime(), 0);  // speed never set: 0
  animator.SetFloat("speed", 2);
  scene.Advance(0.25f);
  EXPECT_NEAR(animator.StateTime(), 0.5f, 0.02f);
  EXPECT_NEAR(panel.LocalScale().y, 1.5f, 0.02f);
  scene.Advance(0.5f);  // 1.5 s of a 1 s loop
  EXPECT_NEAR(animator.StateTime(), 0.5f, 0.05f);
}

TEST_F(AnimatorTest, SwitchingOffReturnsToTheEntryStateAndClearsTriggers) {
  animator.SetTrigger("in");
  scene.Advance(0.2f);
  animator.SetTrigger("out");
  animator.SetFloat("speed", 3);
  panel.SetActive(false);
  EXPECT_EQ(animator.CurrentState(), "hidden");
  EXPECT_FALSE(animator.IsTriggerSet("out"));
  EXPECT_EQ(animator.GetFloat("speed"), 3);
  panel.SetActive(true);
  scene.Advance(0.2f);
  EXPECT_EQ(animator.CurrentState(), "hidden");

  LogCapture log;
  animator.SetTrigger("lost");     // leads to no state: used up with a warning
  animator.SetTrigger("unknown");  // no transition uses it: stays set
  scene.Frame(1.0f / 60);
  EXPECT_TRUE(log.Contains("nowhere"));
  EXPECT_FALSE(animator.IsTriggerSet("lost"));
  EXPECT_TRUE(animator.IsTriggerSet("unknown"));
  EXPECT_EQ(animator.CurrentState(), "hidden");
}

}  // namespace
}  // namespace brindle
