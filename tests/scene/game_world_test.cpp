// The game world built from the scene data, and the contact reactions it makes audible and
// visible: which sound at which volume, which burst at which scale.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "fx/music_controller.h"
#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "match/simulation_controller.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "scene/game_world.h"
#include "sim/ball.h"
#include "sim/custom_physics_manager.h"
#include "sim/pitch_simulation.h"
#include "sim/puk_controller.h"
#include "ui/camera_controller.h"

namespace brindle {
namespace {

// Builds the game world from the scene data, makes bodies collide, and reads back which audio
// sources play and which pooled effects are switched on. A contact comes either from physics, by
// sending the ball at a wall, or from a made-up Collision2D handed straight to a body's
// OnCollisionEnter, so tables of impacts can be checked without moving anything. Contacts within a
// test share one scene, so earlier sounds and bursts must run out before the next is judged. The
// final test plays whole shots in a PitchSimulation instead.
class GameWorld : public ::testing::Test {
 protected:
  GameWorld() {
    data = *LoadSceneData();
    BuildGameWorld(scene, data);
    ball = scene.Instantiate(data.ball.templateName, {0, 0, data.ball.z})->GetComponent<Ball>();
    scene.Frame(0);  // starts: the particle pool, the music
  }

  struct Heard {
    std::string clip;
    float volume;
  };
  std::vector<Heard> Playing() const {
    std::vector<Heard> heard;
    for (const AudioSource* source : scene.Main<SoundFXController>()->Sources) {
      if (source->IsPlaying()) heard.push_back({source->Clip()->Name, source->Volume()});
    }
    return heard;
  }
  // The effects in use (switched on), with their type.
  std::vector<ParticleEffectController*> Bursts() const {
    std::vector<ParticleEffectController*> used;
    for (ParticleEffectController* e : scene.Main<ParticleController>()->ParticleEffectPool) {
      if (e->GetEntity().ActiveSelf()) used.push_back(e);
    }
    return used;
  }
  static float RootSize(const ParticleEffectController& e) {
    return e.ParticleSystem->StartSizeMultiplier();
  }
  static const ParticleSystem& Red(const ParticleEffectController& e) {
    return *e.GetEntity().FindChild("red_particles")->GetComponent<ParticleSystem>();
  }
  // The impact lies along x, with a third of it along y. The expected volumes count only the x
  // part: 15 gives (-15, 5), whose length is 15.8, yet the tables expect 15 / 30 of full volume,
  // so a handler that used the length would fail.
  Collision2D Hit(const char* tag, float impact, glm::vec2 point = {3, 4}) {
    Entity& other = scene.CreateEntity(std::string("other-") + tag);
    other.SetTag(tag);
    Collision2D c;
    c.other = &other;
    c.relativeVelocity = {-impact, impact / 3};
    c.pointCount = 1;
    c.points[0] = point;
    return c;
  }
  // Naming it as struct Reaction declares the type in the enclosing namespace, so the fixture can
  // mention it before its definition further down.
  void ExpectReaction(Component& body, const struct Reaction& r);
  PukController& Puk() {
    return *scene.Instantiate(data.puk.templateName, {0, -10, 0})->GetComponent<PukController>();
  }

  SceneData data;
  MemoryPreferences prefs;
  // Declared after prefs, which it is built from, so prefs is constructed first and destroyed last
  // of the two.
  Scene scene{prefs};
  Ball* ball = nullptr;
};

TEST_F(GameWorld, TheSceneHoldsThePitchAndEveryMainComponent) {
  EXPECT_GE(scene.FindAllWithTag("Wall").size(), 10u);
  EXPECT_EQ(scene.FindAllWithTag("Pole").size(), 4u);
  ASSERT_EQ(scene.FindAllWithTag("HomeGoal").size(), 1u);
  ASSERT_EQ(scene.FindAllWithTag("AwayGoal").size(), 1u);
  EXPECT_LT(scene.FindAllWithTag("HomeGoal")[0]->Position().y, -data.pitch.halfLength);
  EXPECT_GT(scene.FindAllWithTag("AwayGoal")[0]->Position().y, data.pitch.halfLength);
  EXPECT_NE(scene.Main<CustomPhysicsManager>(), nullptr);
  EXPECT_NE(scene.Main<SimulationController>(), nullptr);
  EXPECT_NE(scene.Main<MusicController>(), nullptr);
  ASSERT_NE(scene.Main<CameraController>(), nullptr);
  EXPECT_GE(scene.Main<CameraController>()->MenuPaths.size(), 2u);
  EXPECT_EQ(scene.Main<SoundFXController>()->Sources.size(),
            static_cast<size_t>(data.sound.sources));
  // Two copies of each of the five effects, all free, each with the systems callers look for.
  ASSERT_EQ(scene.Main<ParticleController>()->ParticleEffectPool.size(), 10u);
  for (ParticleEffectController* e : scene.Main<ParticleController>()->ParticleEffectPool) {
    EXPECT_FALSE(e->GetEntity().ActiveSelf());
    EXPECT_NE(e->GetEntity().FindChild("red_particles"), nullptr);
  }
  for (ParticleEffectController* e : scene.Main<ParticleController>()->ParticleEffectPool) {
    if (e->Type != ParticleType::Goal) continue;
    EXPECT_EQ(e->GetEntity().Name(), "goal_particle");
    EXPECT_NE(e->GetEntity().FindChild("weirdos"), nullptr);
  }
}

TEST_F(GameWorld, ABallDrivenIntoTheSideWallIsHeardAndSeenWhereItHit) {
  ball->GetEntity().SetPosition({data.pitch.halfWidth - 3, 0, data.ball.z});
  ball->Ball2DBody->SetVelocity({24, 0});
  // Stops at the first step with a sound, so sound, burst and rebound are read in the step of the
  // hit. If none comes within 20 steps, the size check below fails the test.
  for (int i = 0; i < 20 && Playing().empty(); ++i) scene.Frame(Scene::kFixedDeltaTime);
  const auto heard = Playing();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].clip, "puk_wall_hit");
  // Full volume, 0.05, is reached at an impact of 30, so 24 gives 0.04; the tolerance leaves room
  // for speed lost on the way.
  EXPECT_NEAR(heard[0].volume, 0.05f * std::min(1.0f, 24.0f / 30), 0.003f);
  const auto bursts = Bursts();
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0]->Type, ParticleType::BallWallHit);
  EXPECT_EQ(RootSize(*bursts[0]), 0.4f * 0.2f);  // the 20-25 band
  const glm::vec3 at = bursts[0]->GetEntity().Position();
  EXPECT_NEAR(at.x, data.pitch.halfWidth, 0.05f);
  EXPECT_EQ(at.z, data.ball.z);
  EXPECT_LT(ball->Ball2DBody->Velocity().x, 0);  // it came back off the wall
}

// What one contact is expected to show: its sound (none when clip is null) and its burst
// (none when scale < 0).
struct Reaction {
  const char* tag;
  float impact;
  const char* clip;
  float volume;
  ParticleType type;
  float scale;
};

void GameWorld::ExpectReaction(Component& body, const Reaction& r) {
  SCOPED_TRACE(std::string(r.tag) + " at " + std::to_string(r.impact));
  scene.Advance(5);  // every earlier sound and burst has finished
  // A failed ASSERT returns from this function only, so the table loops go on with their next row.
  ASSERT_TRUE(Playing().empty());
  body.OnCollisionEnter(Hit(r.tag, r.impact));
  // No frame runs between the contact and this reading, so the handler itself must start the sound
  // and switch on the burst.
  const auto heard = Playing();
  if (!r.clip) {
    EXPECT_TRUE(heard.empty());
  } else {
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].clip, r.clip);
    EXPECT_NEAR(heard[0].volume, r.volume, 1e-6);
  }
  const auto bursts = Bursts();
  if (r.scale < 0) {
    EXPECT_TRUE(bursts.empty());
    return;
  }
  ASSERT_EQ(bursts.size(), 1u);
  const ParticleEffectController& burst = *bursts[0];
  EXPECT_EQ(burst.Type, r.type);
  // One scale drives the root size and three properties of the red particles: 0.3 gives sizes of
  // 0.06 and 0.03, a lifetime of 0.06 and a speed of 4.5.
  EXPECT_FLOAT_EQ(RootSize(burst), r.scale * 0.2f);
  EXPECT_FLOAT_EQ(Red(burst).StartSizeMultiplier(), r.scale * 0.1f);
  EXPECT_FLOAT_EQ(Red(burst).StartLifetime(), r.scale * 0.2f);
  EXPECT_FLOAT_EQ(Red(burst).StartSpeed(), r.scale * 15);
  EXPECT_TRUE(burst.ParticleSystem->IsPlaying());
  // x and y come from Hit's default point, z from the ball's depth, also for a puk, which itself
  // is created at z 0.
  EXPECT_EQ(burst.GetEntity().Position(), glm::vec3(3, 4, data.ball.z));
}

TEST_F(GameWorld, BallContactsPlayTheirTablesSoundAndBurst) {
  const char* wall = "puk_wall_hit";
  // Volume is 0.05 times impact / 30, held at 0.05 from there on: 8 gives 0.0133 and 40 still
  // 0.05. The burst's scale goes up in steps instead. A pole is heard but shows nothing, and a puk
  // shows a burst without sound.
  const Reaction reactions[] = {
      {"Wall", 0.5f, wall, 0.05f * 0.5f / 30, ParticleType::BallWallHit, 0.0001f},
      {"Wall", 40, wall, 0.05f, ParticleType::BallWallHit, 1.0f},
      {"Wall", 8, wall, 0.05f * 8 / 30, ParticleType::BallWallHit, 0.3f},
      {"Pole", 20, wall, 0.05f * 20 / 30, ParticleType::BallWallHit, -1},
      {"Puk", 1.5f, nullptr, 0, ParticleType::BallPuckHit, 0.01f},
      {"Puk", 5, nullptr, 0, ParticleType::BallPuckHit, 0.4f},
      {"Puk", 24.9f, nullptr, 0, ParticleType::BallPuckHit, 0.8f},
      {"Decoration", 30, nullptr, 0, ParticleType::BallWallHit, -1},
  };
  for (const Reaction& r : reactions) ExpectReaction(*ball, r);
}

TEST_F(GameWorld, PukContactsPlayTheirTablesSoundAndBurst) {
  PukController& puk = Puk();
  // Full volume depends on what is hit, 0.05, 0.3 or 0.4, and is scaled by impact / 30: a puk at
  // 10 gives 0.1. Hitting the ball gives a sound and no burst here, while the ball's own table has
  // the burst and no sound.
  const Reaction reactions[] = {
      {"Wall", 30, "puk_wall_hit", 0.05f, ParticleType::PuckWallHit, 1.0f},
      {"Wall", 0.5f, "puk_wall_hit", 0.05f * 0.5f / 30, ParticleType::PuckWallHit, 0.0001f},
      {"Wall", 15, "puk_wall_hit", 0.05f * 0.5f, ParticleType::PuckWallHit, 0.3f},
      {"Puk", 10, "puk_puk_hit", 0.3f * 10 / 30, ParticleType::PuckPuckHit, 0.1f},
      {"Puk", 25, "puk_puk_hit", 0.3f * 25 / 30, ParticleType::PuckPuckHit, 1.0f},
      {"Ball", 15, "puk_ball_hit", 0.4f * 0.5f, ParticleType::BallPuckHit, -1},
      {"Pole", 15, nullptr, 0, ParticleType::BallPuckHit, -1},
  };
  for (const Reaction& r : reactions) ExpectReaction(puk, r);

  // A test puk is silent but still shows its burst.
  scene.Advance(5);
  puk.IsTestPuk = true;
  puk.OnCollisionEnter(Hit("Wall", 30));
  EXPECT_TRUE(Playing().empty());
  EXPECT_EQ(Bursts().size(), 1u);
}

TEST_F(GameWorld, MutedGamesHearNoContacts) {
  scene.Main<MusicController>()->ToggleMute();
  ASSERT_TRUE(scene.Main<MusicController>()->MuteSound);
  ball->OnCollisionEnter(Hit("Wall", 30));
  EXPECT_TRUE(Playing().empty());
  EXPECT_EQ(Bursts().size(), 1u);  // the picture still shows
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

TEST(PitchSimulationGoals, ABallInAGoalAreaEndsTheShotAndPuksThereAreKnown) {
  const SceneData data = *LoadSceneData();
  PitchSimulation sim(data);
  sim.PlaceBall({0, 24});
  PukController& striker = sim.AddPuk({"s", "home", {0, 20}});
  PukController& lurker = sim.AddPuk({"l", "away", {-12, -10}});
  // Ball and striker stand on x = 0 with the goal ahead, so the shot along +y drives the ball
  // straight in; the other puk is out of the way.
  ASSERT_TRUE(sim.Shoot("s", {0, data.puk.maxShotPower}));
  const int steps = sim.RunUntilRest();
  // The goal is named by the area the ball entered, not by the side that scored.
  EXPECT_EQ(sim.Goal(), std::optional<std::string>("AwayGoal"));
  EXPECT_LT(steps, 100);  // ended at the goal, not when everything stopped
  EXPECT_FALSE(sim.InGoalArea(striker));

  // A puk slid into the home goal is known to lie there once the shot is over.
  sim.PlaceBall({10, 0});
  lurker.GetEntity().SetPosition({0, -27, 0});
  ASSERT_TRUE(sim.Shoot("l", {0, -1.2f}));  // gently, so it stops in the goal
  sim.RunUntilRest();
  // The first shot's goal must not carry over into this one.
  EXPECT_FALSE(sim.Goal().has_value());
  EXPECT_TRUE(sim.InGoalArea(lurker));
  EXPECT_FALSE(sim.Shoot("nobody", {1, 0}));
}

}  // namespace
}  // namespace brindle
