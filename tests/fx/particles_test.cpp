// Particle systems on the headless back-end, the effect pool, and RotateObject.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "fx/particle_controller.h"
#include "fx/rotate_object.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Returns the new system by reference so that a caller can chain settings only some effects need,
// such as the stop action.
ParticleSystem& AddSystem(Entity& entity, float duration, float lifetime) {
  auto& system = entity.AddComponent<ParticleSystem>();
  system.SetDuration(duration);
  system.SetStartLifetime(lifetime);
  return system;
}

// An effect as the scene data builds one: its own system on the root, switching the effect off
// when finished, and a longer-lived child system.
void BuildBurst(Entity& root, const char* childName) {
  root.SetName("sparks");
  AddSystem(root, 0.3f, 0.4f).SetStopAction(ParticleStopAction::Disable);
  // The child emits for 0.3 s and its particles live 0.8 s, so its last one dies at 1.1 s, while
  // the root's are gone at 0.7 s. That gap lets the tests see whether the root waits for its
  // children. The child gets no stop action of its own.
  AddSystem(root.GetScene().CreateEntity(childName, &root), 0.3f, 0.8f);
}

// Registers the templates and places a controller, but runs no frame, so the pool is not built
// until a test calls StartWith.
class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two bursts differ only in the name of their child, which is how a test tells which
    // template a copy came from.
    scene.RegisterTemplate("WallBurst", [](Entity& root) { BuildBurst(root, "red_particles"); });
    scene.RegisterTemplate("OtherBurst", [](Entity& root) { BuildBurst(root, "smoke"); });
    scene.RegisterTemplate("GoalEffect", [](Entity& root) {
      root.SetName("goal_particle");
      AddSystem(root, 1.5f, 1.5f).SetStopAction(ParticleStopAction::Disable);
      // Only this template brings its own effect controller. The bursts have none, yet their pool
      // entries must still end up with the right type and system.
      auto& controller = root.AddComponent<ParticleEffectController>();
      controller.Type = ParticleType::Goal;
      controller.ParticleSystem = root.GetComponent<ParticleSystem>();
    });
    Entity& entity = scene.CreateEntity("Particles");
    // A position off the origin and a turned rotation make it visible whether copies take the
    // controller's pose.
    entity.SetPosition({5, 6, 7});
    entity.SetEulerAngles({0, 0, 90});
    pool = &entity.AddComponent<ParticleController>();
  }

  void StartWith(std::vector<ParticleEffectTemplate> templates) {
    // The table has to be in place before the frame below, because the pool is built from it
    // there.
    pool->ParticleEffectTemplates = std::move(templates);
    scene.Frame(1.0f / 60);  // the controller starts and builds its pool
  }

  MemoryPreferences prefs;
  // Declared after prefs, which it is constructed from, so it is also destroyed first.
  Scene scene{prefs};
  ParticleController* pool = nullptr;
};

TEST_F(Particles, AnEffectSwitchesItselfOffOnceItAndItsChildSystemsHaveFinished) {
  Entity& effect = scene.CreateEntity("effect");
  BuildBurst(effect, "red_particles");
  auto& root = *effect.GetComponent<ParticleSystem>();
  auto& child = *effect.FindChild("red_particles")->GetComponent<ParticleSystem>();
  scene.Frame(1.0f / 60);

  root.Play();
  EXPECT_TRUE(root.IsPlaying());
  EXPECT_TRUE(child.IsPlaying());
  scene.Advance(0.8f);  // the root's particles are gone (0.3 + 0.4 s), the child's are not
  EXPECT_FALSE(root.IsPlaying());
  EXPECT_TRUE(child.IsPlaying());
  EXPECT_TRUE(effect.ActiveSelf());
  // Now 1.2 s after Play, past the child's end at 1.1 s, so the root's stop action switches the
  // whole effect off.
  scene.Advance(0.4f);
  EXPECT_FALSE(effect.ActiveSelf());

  // Stopped early, it still waits for the particles already out.
  effect.SetActive(true);
  // The finished effect had switched itself off, so it had to be made active again before this
  // Play.
  root.Play();
  scene.Advance(0.1f);
  root.Stop();
  // Stopping the root stops the child too. Neither counts as playing any more, even though
  // particles are still alive.
  EXPECT_FALSE(root.IsPlaying());
  EXPECT_FALSE(child.IsPlaying());
  // At 0.6 s the root's own particles are gone (0.1 + 0.4 s), but the child's live until 0.9 s, so
  // the effect must still be on.
  scene.Advance(0.5f);
  EXPECT_TRUE(effect.ActiveSelf());
  scene.Advance(0.4f);  // 0.1 + 0.8 s: the child's last particle has died
  EXPECT_FALSE(effect.ActiveSelf());

  // Created only now, so the one warning counted below comes from this last Play.
  LogCapture log;
  root.Play();  // switched off: nothing plays
  EXPECT_FALSE(root.IsPlaying());
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
}

TEST_F(Particles, WithoutTheStopActionAFinishedEffectStaysOn) {
  Entity& effect = scene.CreateEntity("effect");
  ParticleSystem& system = AddSystem(effect, 0.2f, 0.2f);
  scene.Frame(1.0f / 60);
  system.Play();
  // Well past the 0.2 + 0.2 s the system needs, so an effect that is still on stays on for good.
  scene.Advance(1);
  EXPECT_FALSE(system.IsPlaying());
  EXPECT_TRUE(effect.ActiveSelf());
}

TEST_F(Particles, ThePoolStartsWithTwoSwitchedOffCopiesPerTemplateInTableOrder) {
  StartWith({{ParticleType::PuckWallHit, "WallBurst"}, {ParticleType::Goal, "GoalEffect"}});
  ASSERT_EQ(pool->ParticleEffectPool.size(), 4u);
  const ParticleType types[] = {ParticleType::PuckWallHit, ParticleType::PuckWallHit,
                                ParticleType::Goal, ParticleType::Goal};
  // Two templates with two copies each fill indexes 0 and 1 with wall hits and 2 and 3 with goals.
  for (size_t i = 0; i < 4; ++i) {
    ParticleEffectController* effect = pool->ParticleEffectPool[i];
    EXPECT_EQ(effect->Type, types[i]);
    EXPECT_FALSE(effect->GetEntity().ActiveSelf());
    EXPECT_EQ(effect->GetEntity().Parent(), &pool->GetEntity());
    EXPECT_LT(glm::length(effect->GetEntity().Position() - glm::vec3(5, 6, 7)), 1e-5f);
    EXPECT_NEAR(effect->GetEntity().EulerAngles().z, 90, 1e-3);
    EXPECT_EQ(effect->ParticleSystem, effect->GetEntity().GetComponent<ParticleSystem>());
  }
}

TEST_F(Particles, RequestsTakeTheLastFreeCopyInPoolOrderAndGrowThePoolWhenNoneIsFree) {
  StartWith({{ParticleType::PuckWallHit, "WallBurst"}, {ParticleType::Goal, "GoalEffect"}});
  // A copy of the table of pointers, so the original order can still be looked up after the pool
  // has grown.
  const auto copies = pool->ParticleEffectPool;

  // Nothing is played between these requests, so being handed out is enough to make a copy taken.
  // The search prefers the later entry: index 1 goes first, then index 0, and the third request
  // finds none free and appends a new copy at index 4, behind the goals.
  ParticleSystem* first = pool->GetAvailableParticle(ParticleType::PuckWallHit);
  ParticleSystem* second = pool->GetAvailableParticle(ParticleType::PuckWallHit);
  ParticleSystem* third = pool->GetAvailableParticle(ParticleType::PuckWallHit);
  EXPECT_EQ(first, copies[1]->ParticleSystem);
  EXPECT_EQ(second, copies[0]->ParticleSystem);
  ASSERT_EQ(pool->ParticleEffectPool.size(), 5u);
  EXPECT_EQ(third, pool->ParticleEffectPool[4]->ParticleSystem);
  // A copy arrives switched on but not playing; starting it is up to the caller.
  for (ParticleSystem* system : {first, second, third}) {
    EXPECT_TRUE(system->GetEntity().ActiveSelf());
    system->Play();
  }

  scene.Advance(1.5f);  // all three have finished and switched themselves off
  for (ParticleSystem* system : {first, second, third}) {
    EXPECT_FALSE(system->GetEntity().ActiveSelf());
  }
  // Indexes 0, 1 and 4 are free again and the last one wins, so the copy added by growth is reused
  // and the pool stays at five.
  EXPECT_EQ(pool->GetAvailableParticle(ParticleType::PuckWallHit), third);
  EXPECT_EQ(pool->ParticleEffectPool.size(), 5u);
  // The goal copies were not touched.
  EXPECT_EQ(pool->GetAvailableParticle(ParticleType::Goal), copies[3]->ParticleSystem);
}

// Each table row adds two copies, but what is copied is looked up by type, and the first row of
// that type wins. The second row therefore adds two more wall bursts and its own template is never
// used.
TEST_F(Particles, TwoTemplatesOfOneTypeGiveFourCopiesOfTheFirst) {
  StartWith({{ParticleType::PuckWallHit, "WallBurst"}, {ParticleType::PuckWallHit, "OtherBurst"}});
  ASSERT_EQ(pool->ParticleEffectPool.size(), 4u);
  for (ParticleEffectController* effect : pool->ParticleEffectPool) {
    EXPECT_NE(effect->GetEntity().FindChild("red_particles"), nullptr);
    EXPECT_EQ(effect->GetEntity().FindChild("smoke"), nullptr);
  }
}

TEST_F(Particles, AnEffectHandsOutItsOwnSystemFirstAndTheChildrenAfter) {
  StartWith({{ParticleType::PuckWallHit, "WallBurst"}});
  ParticleSystem* effect = pool->GetAvailableParticle(ParticleType::PuckWallHit);
  ASSERT_NE(effect, nullptr);
  // The entity's own system comes before those of its children, so callers may rely on index 0
  // being the effect itself.
  const auto systems = effect->GetEntity().GetComponentsInChildren<ParticleSystem>();
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0], effect);
  EXPECT_EQ(systems[0]->GetEntity().Name(), "sparks");
  EXPECT_EQ(systems[1]->GetEntity().Name(), "red_particles");

  // A caller restarting an effect that still plays: stop, retune, play.
  effect->Play();
  scene.Advance(0.2f);
  effect->Stop();
  // Changes the root system only; the child keeps its 0.8 s.
  effect->SetStartLifetime(0.04f);
  effect->Play();
  EXPECT_TRUE(effect->IsPlaying());
  // With the old 0.4 s lifetime the root would play until 0.7 s, so being finished after 0.5 s
  // shows that the new value was used.
  scene.Advance(0.5f);  // the new play lasts 0.3 + 0.04 s
  EXPECT_FALSE(effect->IsPlaying());
}

TEST_F(Particles, ATypeWithoutATemplateWarnsAndGivesNothing) {
  StartWith(
      {{ParticleType::PuckWallHit, "WallBurst"}, {ParticleType::BallWallHit, "NoSuchTemplate"}});
  // The unknown template name adds no copies, which leaves the two wall bursts.
  EXPECT_EQ(pool->ParticleEffectPool.size(), 2u);
  // Starts after the pool is built, so only the two failed requests are counted, one warning each.
  LogCapture log;
  EXPECT_EQ(pool->GetAvailableParticle(ParticleType::Goal), nullptr);
  EXPECT_EQ(pool->GetAvailableParticle(ParticleType::BallWallHit), nullptr);
  EXPECT_EQ(log.Count(LogLevel::Warning), 2u);
  EXPECT_EQ(pool->ParticleEffectPool.size(), 2u);
}

TEST_F(Particles, ADestroyedCopyLeavesThePool) {
  StartWith({{ParticleType::PuckWallHit, "WallBurst"}});
  scene.Destroy(pool->ParticleEffectPool[1]->GetEntity());
  scene.Frame(1.0f / 60);
  // The entry is gone, not left pointing at a destroyed effect, and a request falls back to the
  // remaining copy.
  ASSERT_EQ(pool->ParticleEffectPool.size(), 1u);
  EXPECT_EQ(pool->GetAvailableParticle(ParticleType::PuckWallHit),
            pool->ParticleEffectPool[0]->ParticleSystem);
}

// The whole name must match exactly: a different case or a trailing space gives no value.
TEST(ParticleTypeNames, EveryTypeParsesFromItsNameAndNothingElseDoes) {
  EXPECT_EQ(ParseParticleType("PuckWallHit"), ParticleType::PuckWallHit);
  EXPECT_EQ(ParseParticleType("BallPuckHit"), ParticleType::BallPuckHit);
  EXPECT_EQ(ParseParticleType("Goal"), ParticleType::Goal);
  EXPECT_EQ(ParseParticleType("goal"), std::nullopt);
  EXPECT_EQ(ParseParticleType("Goal "), std::nullopt);
}

TEST(RotateObject, TurnsAQuarterTurnPerSecondAboutItsOwnVerticalAxisWhileStarted) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  Entity& entity = scene.CreateEntity("spinner");
  const glm::quat tilt = AngleAxis(90, {1, 0, 0});  // its own y axis now points along world z
  entity.SetLocalRotation(tilt);
  auto& rotate = entity.AddComponent<RotateObject>();
  rotate.speed = 90;
  scene.Advance(0.5f);
  // The tilt is about x and so leaves the x axis where it was. Half a second with a speed set but
  // no start must not change that.
  EXPECT_LT(glm::length(entity.LocalRotation() * glm::vec3(1, 0, 0) - glm::vec3(1, 0, 0)), 1e-6f);

  // At 90 degrees per second, one second makes a quarter turn. Turning about the world's y axis
  // instead would take x to -z, so the check below tells the two apart.
  rotate.StartRotation();
  scene.Advance(1);
  // A quarter turn about world z (the entity's own y) takes world x to world y.
  EXPECT_LT(glm::length(entity.LocalRotation() * glm::vec3(1, 0, 0) - glm::vec3(0, 1, 0)), 1e-4f);
  rotate.StopRotation();
  const glm::quat stopped = entity.LocalRotation();
  scene.Advance(1);
  // Exact equality is intended: once stopped, the rotation is not written at all, so there is no
  // rounding to allow for.
  EXPECT_EQ(entity.LocalRotation(), stopped);
}

}  // namespace
}  // namespace brindle
