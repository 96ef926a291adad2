// Tweens: eases, delays, exact end values, completion, and tweens whose entity goes away.
#include <gtest/gtest.h>

#include <vector>

#include "platform/entity.h"
#include "platform/math.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/tween.h"

namespace brindle {
namespace {

constexpr float kFrame = 1.0f / 60;

class TweenTest : public ::testing::Test {
 protected:
  MemoryPreferences prefs;
  Scene scene{prefs};
  // The service and the entity both come from the scene, so they are declared after it and are
  // valid only as long as it is.
  Tweens& tweens = scene.Service<Tweens>();
  Entity& entity = scene.CreateEntity("moved");
};

TEST(Eases, StartAndEndExactlyAndQuadraticInOutIsSymmetric) {
  for (Ease ease : {Ease::Linear, Ease::InQuad, Ease::OutQuad, Ease::InOutQuad}) {
    EXPECT_EQ(ApplyEase(ease, 0), 0.0f);
    EXPECT_EQ(ApplyEase(ease, 1), 1.0f);
    // Progress outside 0 to 1 is clamped, so a frame that overshoots the end still yields exactly
    // the end value.
    EXPECT_EQ(ApplyEase(ease, 1.5f), 1.0f);
    EXPECT_EQ(ApplyEase(ease, -1), 0.0f);
  }
  // InQuad is t squared and OutQuad its mirror, 1 - (1 - t)^2. InOutQuad joins 2t^2 to 1 - 2(1 -
  // t)^2 at the middle: 0.25 gives 0.125, 0.75 gives 0.875 and 0.9 gives 1 - 2 * 0.01 = 0.98.
  const struct {
    Ease ease;
    float t, eased;
  } cases[] = {{Ease::Linear, 0.3f, 0.3f},    {Ease::InQuad, 0.5f, 0.25f},
               {Ease::OutQuad, 0.5f, 0.75f},  {Ease::InOutQuad, 0.25f, 0.125f},
               {Ease::InOutQuad, 0.5f, 0.5f}, {Ease::InOutQuad, 0.75f, 0.875f},
               {Ease::InOutQuad, 0.9f, 0.98f}};
  for (const auto& c : cases) EXPECT_NEAR(ApplyEase(c.ease, c.t), c.eased, 1e-6) << c.t;
}

TEST_F(TweenTest, AValueTweenWaitsItsDelayEndsOnTheExactValueAndCompletesOnce) {
  std::vector<float> values;
  int completions = 0;
  tweens.Value(entity, 34, 17.7f, 2,
               {.delay = 0.5f,
                .ease = Ease::InOutQuad,
                .onUpdate = [&](float v) { values.push_back(v); },
                .onComplete = [&] { ++completions; }});
  scene.Advance(0.4f);
  EXPECT_TRUE(values.empty());
  scene.Advance(1.1f);  // 1 s into the tween: half way
  ASSERT_FALSE(values.empty());
  // Half way is 25.85. The ease is steepest here, about 0.27 per frame, so the tolerance allows
  // for roughly one frame.
  EXPECT_NEAR(values.back(), (34 + 17.7f) / 2, 0.3f);
  for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i], values[i - 1]);
  // At 3 s in all, the tween has been over for half a second, since 0.5 s of delay and 2 s of
  // running end at 2.5 s; the extra frames must not complete it again.
  scene.Advance(1.5f);
  EXPECT_EQ(values.back(), 17.7f);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(tweens.Count(), 0u);
}

TEST_F(TweenTest, MoveAndRotateStartWhereTheEntityIsAfterTheDelayAndLandExactly) {
  entity.SetPosition({1, 2, 3});
  const glm::vec3 target(10, -5, 0);
  const glm::quat turned = QuatFromEuler({40, 0, 180});
  tweens.Move(entity, target, 1, {.delay = 0.5f});
  tweens.Rotate(entity, turned, 0.5f, {.ease = Ease::InOutQuad});
  scene.Advance(0.25f);
  EXPECT_EQ(entity.Position(), glm::vec3(1, 2, 3));  // the move is still waiting
  entity.SetPosition({0, 0, 0});                     // moved by someone else meanwhile
  scene.Advance(0.3f);
  EXPECT_EQ(entity.Rotation(), turned);
  scene.Advance(0.45f);  // half of the move, from where it started
  // Half way from (0, 0, 0) is (5, -2.5). A start recorded at creation, (1, 2, 3), would give
  // (5.5, -1.5) and fail.
  EXPECT_NEAR(entity.Position().x, 5, 0.1f);
  EXPECT_NEAR(entity.Position().y, -2.5f, 0.1f);
  scene.Advance(0.6f);
  EXPECT_EQ(entity.Position(), target);
  EXPECT_EQ(tweens.Count(), 0u);
}

TEST_F(TweenTest, CallbacksMayChainAndCancelTweens) {
  int secondDone = 0;
  TweenId doomed = 0;
  // Adds a tween from inside a completion, while the tweens are being updated; the second one ends
  // after about 0.2 s.
  tweens.Value(entity, 0, 1, 0.1f, {.onComplete = [&] {
                 tweens.Value(entity, 1, 2, 0.1f, {.onComplete = [&] { ++secondDone; }});
               }});
  // Created before its victim and holding the id by reference, so it sees the value assigned
  // below. The cancel must take effect within the same frame for the victim to get no update at
  // all.
  tweens.Value(entity, 0, 1, 0.05f, {.onUpdate = [&](float) { tweens.Cancel(doomed); }});
  int cancelledUpdates = 0;
  doomed = tweens.Value(entity, 0, 1, 1, {.onUpdate = [&](float) { ++cancelledUpdates; }});
  scene.Advance(0.5f);
  EXPECT_EQ(secondDone, 1);
  EXPECT_EQ(cancelledUpdates, 0);
  // The cancelled tween would have run for 1 s, so at 0.5 s it would still be listed had the
  // cancel failed.
  EXPECT_FALSE(tweens.IsTweening(entity));
}

TEST_F(TweenTest, TweensOfADestroyedEntityAreDroppedWithoutCompletion) {
  int calls = 0;
  tweens.Value(entity, 0, 1, 1,
               {.onUpdate = [&](float) { ++calls; }, .onComplete = [&] { ++calls; }});
  tweens.Move(entity, {5, 5, 5}, 1);
  tweens.Rotate(entity, QuatFromEuler({0, 90, 0}), 1);
  scene.Frame(kFrame);
  ASSERT_TRUE(tweens.IsTweening(entity));
  scene.Destroy(entity);
  scene.Frame(kFrame);
  // Drops the updates counted while the entity was alive; only calls made after its destruction
  // matter.
  calls = 0;
  scene.Advance(2);
  EXPECT_EQ(calls, 0);
  // The move and the rotation have no callbacks, so the count is what shows that they were dropped
  // too.
  EXPECT_EQ(tweens.Count(), 0u);
}

}  // namespace
}  // namespace brindle
