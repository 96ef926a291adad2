// Shots in a live match, from each of their sources: the one impulse each becomes in the next
// physics step, the arming of the simulation watch, and the shots the match cannot apply.
#include <glm/geometric.hpp>
#include <ostream>
#include <set>

#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "match/device_fixture.h"
#include "match/puk_aim.h"
#include "platform/audio.h"

namespace brindle::test {
namespace {

PlayerActionModel AiTarget(std::string_view puk, glm::vec2 target) {
  PlayerActionModel action(std::string(puk), target);
  action.ai = true;
  return action;
}

enum class Source { Local, Opponent, LocalAi };

struct ShotCase {
  const char* name;
  Source source;
  PlayerActionModel action;
  // For an aimed shot the impulse is exactly 60 x the vector; for an AI shot it points along
  // `direction` with a length of 60 x [2.5, 3].
  std::optional<glm::vec2> impulse;
  glm::vec2 direction{0};
  bool sent;       // "on_action_performed" goes out
  bool turnTaken;  // the local turn is used up by it
};

void PrintTo(const ShotCase& c, std::ostream* os) {
  *os << c.name;
}

class ShotSources : public DeviceMatch, public ::testing::WithParamInterface<ShotCase> {
 protected:
  void SetUp() override {
    StartTwoAside();
    match->RequestTurn(TurnOf(15));
  }
  void Take(const ShotCase& c) {
    switch (c.source) {
      case Source::Local:
        match->UserAction(c.action);
        break;
      case Source::Opponent:
        match->OtherPlayerAction(c.action);
        break;
      case Source::LocalAi:
        match->UserActionAi(c.action);
        break;
    }
  }
};

TEST_P(ShotSources, BecomeOneImpulseInTheNextPhysicsStepAndArmTheWatchAfterIt) {
  const ShotCase& c = GetParam();
  PukController& puk = Puk(c.action.pukId);
  Take(c);
  ASSERT_TRUE(match->ActionPending());
  EXPECT_EQ(match->PendingPuk(), c.action.pukId);
  const glm::vec2 impulse = match->PendingImpulse();
  if (c.impulse) {
    EXPECT_NEAR(impulse.x, c.impulse->x, 1e-3f);
    EXPECT_NEAR(impulse.y, c.impulse->y, 1e-3f);
  } else {
    EXPECT_GE(glm::length(impulse), 150 - 1e-3f);
    EXPECT_LE(glm::length(impulse), 180 + 1e-3f);
    EXPECT_LT(glm::distance(glm::normalize(impulse), c.direction), 1e-5f);
  }
  EXPECT_EQ(Sent("on_action_performed"), c.sent ? 1u : 0u);
  EXPECT_EQ(match->UserTurnTaken, c.turnTaken);
  EXPECT_EQ(puk.PukBody->Velocity(), glm::vec2(0)) << "nothing moves before the physics step";

  // One step: the momentum is the impulse, less that step's damping of the body.
  scene.FixedStep();
  EXPECT_FALSE(match->ActionPending());
  const glm::vec2 momentum = puk.PukBody->Velocity() * puk.PukBody->Mass() *
                             (1 + Scene::kFixedDeltaTime * puk.PukBody->Drag());
  EXPECT_LT(glm::distance(momentum, impulse), 0.005f * glm::length(impulse));
  for (PukController* other : match->GetCurrentPucks()) {
    if (other != &puk) {
      EXPECT_EQ(other->PukBody->Velocity(), glm::vec2(0)) << other->PukId;
    }
  }
  // The watch is armed by a timed call 0.02 s after that step, not in it.
  EXPECT_FALSE(watch->SimulationRunning());
  EXPECT_TRUE(watch->IsInvoking("EnableSimulationFinishListener"));
  const float speed = glm::length(puk.PukBody->Velocity());
  scene.FixedStep();
  EXPECT_LE(glm::length(puk.PukBody->Velocity()), speed) << "the impulse came once";
  EXPECT_FALSE(watch->SimulationRunning());

  scene.Frame(Scene::kFixedDeltaTime);
  EXPECT_TRUE(watch->SimulationRunning());
  EXPECT_FALSE(watch->Reported());
}

// "m1" stands at (0, -12), "o1" at (8, 12).
INSTANTIATE_TEST_SUITE_P(
    LiveMatch, ShotSources,
    ::testing::Values(ShotCase{"LocalPlayersShot",
                               Source::Local,
                               PlayerActionModel("m1", {1, -2}),
                               glm::vec2(60, -120),
                               {},
                               true,
                               true},
                      ShotCase{"OpponentsShot",
                               Source::Opponent,
                               PlayerActionModel("o1", {1.5f, -2.25f}),
                               glm::vec2(90, -135),
                               {},
                               false,
                               false},
                      ShotCase{"OpponentsAiShot", Source::Opponent, AiTarget("o1", {8, -20}),
                               std::nullopt, glm::vec2(0, -1), false, false},
                      ShotCase{"AiShotForTheLocalSide", Source::LocalAi, AiTarget("m1", {6, -4}),
                               std::nullopt, glm::vec2(0.6f, 0.8f), true, true}),
    [](const ::testing::TestParamInfo<ShotCase>& test) { return std::string(test.param.name); });

TEST_F(DeviceMatch, AnAiShotForTheLocalSideKeepsItsTargetAndThePuksPlace) {
  StartTwoAside();
  match->RequestTurn(TurnOf(15));
  match->UserActionAi(AiTarget("m1", {6, -4}));
  EXPECT_EQ(match->AbsoluteAimPosition, glm::vec2(6, -4));
  EXPECT_EQ(match->PukAimPosition, glm::vec2(0, -12));
  EXPECT_EQ(Count("MATCH -- register action m1 ---- ("), 1u);
}

TEST_F(DeviceMatch, EachAiConversionDrawsItsOwnFactor) {
  StartTwoAside();
  std::set<float> lengths;
  for (int i = 0; i < 6; ++i) {
    match->OtherPlayerAction(AiTarget("o1", {8, -20}));
    lengths.insert(glm::length(match->PendingImpulse()));
  }
  EXPECT_GT(lengths.size(), 1u);
  for (const float length : lengths) {
    EXPECT_GE(length, 150 - 1e-3f);
    EXPECT_LE(length, 180 + 1e-3f);
  }
}

// A shot, an AI conversion or an aim relay for a puk the pitch does not have cannot be applied:
// it is logged and leaves no trace in the match.
TEST_F(DeviceMatch, ShotsAndAimsForNoLivePukAreLoggedAndIgnored) {
  StartTwoAside();
  match->RequestTurn(TurnOf(15));
  struct Stray {
    const char* what;
    std::function<void()> arrive;
  };
  const Stray strays[] = {
      {"opponent's shot",
       [&] {
         match->OtherPlayerAction(PlayerActionModel("ghost", {1, 1}));
       }},
      {"opponent's AI shot",
       [&] {
         match->OtherPlayerAction(AiTarget("ghost", {0, 20}));
       }},
      {"AI shot for the local side",
       [&] {
         match->UserActionAi(AiTarget("ghost", {0, 20}));
       }},
      {"aim relay", [&] { match->GetAimData(AimDataModel("ghost", 45, 3)); }},
  };
  for (const Stray& stray : strays) {
    SCOPED_TRACE(stray.what);
    log.Clear();
    stray.arrive();
    size_t warnings = 0;
    for (const LogCapture::Line& line : log.Lines()) {
      warnings += line.level == LogLevel::Warning && line.text.find("ghost") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_FALSE(match->ActionPending());
    EXPECT_EQ(Sent("on_action_performed"), 0u);
    EXPECT_FALSE(match->UserTurnTaken);
    scene.Advance(0.2f);
    EXPECT_FALSE(watch->SimulationRunning());
    for (PukController* puk : match->GetCurrentPucks()) {
      EXPECT_EQ(puk->PukBody->Velocity(), glm::vec2(0)) << puk->PukId;
      EXPECT_FALSE(AimOf(*puk)->GettingAimData()) << puk->PukId;
      EXPECT_FALSE(AimOf(*puk)->ShotPowerIndicator->ActiveSelf()) << puk->PukId;
    }
  }
}

// Every shot is played from a world made afresh, so bodies resting against each other begin
// their contacts again in its first step. Those contacts keep their effect on the motion, but a
// player hears and sees nothing of them: no source takes a hit sound, no burst is handed out.
TEST_F(DeviceMatch, ARestingContactMadeAgainForAShotIsNeitherHeardNorSeen) {
  const float r = data.puk.radius;
  const float wall = data.pitch.halfWidth;
  StartLiveMatch({PukRecord("m1", kMe, {0, -12}), PukRecord("m2", kMe, {2 * r, -12}),
                  PukRecord("m3", kMe, {wall - r, 0}), PukRecord("m4", kMe, {-10, -24}),
                  PukRecord("o1", kOpponent, {8, 12})},
                 {0, -12 + r + data.ball.radius});
  scene.Advance(3);  // whatever the first steps made has played out
  auto hits = [&] {
    int playing = 0;
    for (const AudioSource* source : scene.Main<SoundFXController>()->Sources)
      playing += source->IsPlaying();
    for (const ParticleEffectController* effect :
         scene.Main<ParticleController>()->ParticleEffectPool)
      playing += effect->GetEntity().ActiveSelf() && effect->Type != ParticleType::Goal;
    return playing;
  };
  ASSERT_EQ(hits(), 0);
  Deliver([&] { match->RequestTurn(TurnOf(15)); });
  // A shot of no power, far from the bodies that touch: nothing moves, the world is rebuilt.
  Deliver([&] { match->UserAction(PlayerActionModel("m4", {0, 0})); });
  for (int frame = 0; frame < 10; ++frame) {
    scene.Frame(kFrameSeconds);
    EXPECT_EQ(hits(), 0) << "frame " << frame;
  }
}

}  // namespace
}  // namespace brindle::test
