// The simulation watch in a live match: one report per shot, once every body is at rest, with
// every body's place; a ball in a goal shown and reported at once, as a goal or a foul; a puk
// left in a goal area marked in the report.
#include <glm/geometric.hpp>
#include <ostream>

#include "core/match_state.h"
#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "match/device_fixture.h"
#include "platform/audio.h"
#include "platform/particles.h"
#include "platform/widgets.h"
#include "ui/camera_controller.h"
#include "ui/camera_shake.h"

namespace brindle::test {
namespace {

float Number(const std::string& text) {
  const std::optional<float> value = ParseNumberText(text);
  EXPECT_TRUE(value) << "'" << text << "' is not a number text";
  return value.value_or(std::nanf(""));
}

float FastestBody(const Scene& scene) {
  float fastest = scene.Main<Ball>() ? glm::length(scene.Main<Ball>()->Ball2DBody->Velocity()) : 0;
  for (const PukController* puk : scene.Main<MatchController>()->GetCurrentPucks()) {
    fastest = std::max(fastest, glm::length(puk->PukBody->Velocity()));
  }
  return fastest;
}

TEST_F(DeviceMatch, TheWatchReportsEachShotOnceAfterEveryBodyStoppedWithEveryPlace) {
  StartTwoAside();
  match->RequestTurn(TurnOf(15));
  // "m1" at (0, -12) at full power against the ball's right side, which sends the ball off to
  // the left wall rather than into a goal.
  match->UserAction(PlayerActionModel("m1", 6.0f * glm::normalize(glm::vec2(1.8f, 12))));

  // One physics step per frame, so each frame's start shows what the watcher's step sees.
  int watchedFrames = 0;
  float fastestBeforeReport = -1;
  for (int frame = 0; frame < 1500 && Reports() == 0; ++frame) {
    const bool watching = watch->SimulationRunning();
    const float fastest = FastestBody(scene);
    scene.Frame(Scene::kFixedDeltaTime);
    if (!watching) continue;
    ++watchedFrames;
    if (Reports() == 0) {
      // Not reported yet: something still moved when this step began.
      EXPECT_GT(fastest, 0) << "everything was at rest in watched frame " << watchedFrames;
    } else {
      fastestBeforeReport = fastest;
    }
  }
  ASSERT_EQ(Reports(), 1u) << "no report within 30 s";
  ASSERT_EQ(Count("report goal"), 0u) << "the shot was meant to miss the goals";
  EXPECT_GT(watchedFrames, 25) << "the shot was watched while it ran";
  EXPECT_LT(fastestBeforeReport, 1e-4f) << "reported while a body still moved";
  EXPECT_EQ(glm::length(scene.Main<Ball>()->Ball2DBody->Velocity()), 0);
  EXPECT_NE(scene.Main<Ball>()->GetEntity().Position(), glm::vec3(0, 0, data.ball.z))
      << "the shot reached the ball";
  EXPECT_EQ(ResultSends(), 1u);
  EXPECT_FALSE(watch->SimulationRunning());
  EXPECT_TRUE(watch->Reported());
  EXPECT_FALSE(scene.Main<Ball>()->CustomPhysicsEnabled());
  for (const PukController* puk : match->GetCurrentPucks()) {
    EXPECT_FALSE(puk->CustomPhysicsEnabled()) << puk->PukId;
  }

  // The record: every puk in the match's order, every place as number text.
  const SimulationResultModel result = watch->GetSimulationResult();
  const std::vector<std::string> order = {"m1", "o1", "m2", "o2"};
  ASSERT_EQ(result.puks.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const PukModel& record = result.puks[i];
    EXPECT_EQ(record.id, order[i]);
    EXPECT_EQ(record.player_id, order[i][0] == 'm' ? kMe : kOpponent);
    const glm::vec3 at = Puk(order[i]).GetEntity().Position();
    EXPECT_NEAR(Number(record.x), at.x, 1e-4f) << order[i];
    EXPECT_NEAR(Number(record.y), at.y, 1e-4f) << order[i];
  }
  EXPECT_EQ(result.puks[0].start_x, "0");
  EXPECT_EQ(result.puks[0].start_y, "-12");
  const glm::vec3 ball = scene.Main<Ball>()->GetEntity().Position();
  EXPECT_NEAR(Number(result.ballX), ball.x, 1e-4f);
  EXPECT_NEAR(Number(result.ballY), ball.y, 1e-4f);
  EXPECT_EQ(result.ballX_start, "0");
  EXPECT_EQ(result.ballY_start, "0");
  EXPECT_FALSE(result.isAwayGoal || result.isHomeGoal || result.isOwnGoal);

  // Nothing more for this shot, however long the bodies lie still.
  scene.Advance(3);
  EXPECT_EQ(Reports(), 1u);
  EXPECT_EQ(ResultSends(), 1u);
  EXPECT_EQ(Count("Tried to report simulation stop"), 0u);
}

TEST_F(DeviceMatch, APukLeftInAGoalAreaIsMarkedInTheReport) {
  StartLiveMatch({PukRecord("m1", kMe, {0, -27}), PukRecord("o1", kOpponent, {12, 10})}, {10, 0});
  match->RequestTurn(TurnOf(15));
  match->UserAction(PlayerActionModel("m1", {0, -1.2f}));  // gently, so it stops in the goal
  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; }, 20));
  EXPECT_LT(Puk("m1").GetEntity().Position().y, -data.pitch.halfLength);
  EXPECT_TRUE(Puk("m1").IsInGoal);
  EXPECT_FALSE(Puk("o1").IsInGoal);
  const SimulationResultModel result = watch->GetSimulationResult();
  ASSERT_EQ(result.puks.size(), 2u);
  EXPECT_TRUE(result.puks[0].is_in_goal);
  EXPECT_FALSE(result.puks[1].is_in_goal);
  EXPECT_FALSE(result.puks[0].was_in_goal);
  EXPECT_EQ(Count("report goal"), 0u) << "a puk in a goal is no goal";
}

// --- A ball entering a goal ---

struct GoalCase {
  const char* name;
  bool home;         // the local user plays the home side
  const char* goal;  // the area the ball enters
  bool firstMove;    // the shot is the first after a kick-off
  const char* notice;
  bool userScores;     // the local side's score text rises, else the opponent's
  const char* sound;   // the goal sound, or nullptr for none
  const char* colour;  // of the effect's "goal_particle" system
};

void PrintTo(const GoalCase& c, std::ostream* os) {
  *os << c.name;
}

class BallInGoal : public DeviceMatch, public ::testing::WithParamInterface<GoalCase> {
 protected:
  bool Playing(std::string_view clip) {
    for (const AudioSource* source : scene.Main<SoundFXController>()->Sources) {
      if (source->IsPlaying() && source->Clip() && source->Clip()->Name == clip) return true;
    }
    return false;
  }
  const ParticleSystem* PlayingGoalParticle() {
    for (ParticleEffectController* effect : scene.Main<ParticleController>()->ParticleEffectPool) {
      if (effect->Type == ParticleType::Goal && effect->GetEntity().ActiveSelf()) {
        return effect->ParticleSystem;
      }
    }
    return nullptr;
  }
};

TEST_P(BallInGoal, IsShownAndReportedAtOnceWithTheGoalOrFoulNotice) {
  const GoalCase& c = GetParam();
  const float side = std::string_view(c.goal) == "AwayGoal" ? 1 : -1;
  StartLiveMatch({PukRecord("m1", kMe, {-12, -10}), PukRecord("o1", kOpponent, {12, 10})},
                 {0, side * (data.pitch.halfLength - 5)}, c.home);
  match->IsFirstMove = c.firstMove;
  match->OtherPlayerAction(PlayerActionModel("o1", {0, 0.5f}));
  Ball& ball = *scene.Main<Ball>();
  ball.Ball2DBody->SetVelocity({0, side * 20});

  ASSERT_TRUE(RunUntil([&] { return !ball.GetEntity().ActiveSelf(); }, 2)) << "no goal";
  EXPECT_EQ(Count(std::string("MATCH -- report goal: ") + c.goal), 1u);
  EXPECT_EQ(Reports(), 1u) << "the goal is the shot's report";
  EXPECT_EQ(ResultSends(), 1u);
  EXPECT_FALSE(watch->SimulationRunning());
  EXPECT_TRUE(scene.Main<CameraController>()->CameraShake->shaking);
  EXPECT_EQ(panel->TurnNotificationText->text, c.notice);
  EXPECT_EQ(panel->UserScoreText->text, c.userScores ? "1" : "0");
  EXPECT_EQ(panel->OpponentScoreText->text, c.userScores ? "0" : "1");
  // The panel shows the match state's count, which the goal raised.
  const Score& score = scene.Service<MatchState>().score;
  EXPECT_EQ(score.user, c.userScores ? 1 : 0);
  EXPECT_EQ(score.opponent, c.userScores ? 0 : 1);
  EXPECT_EQ(Playing("goal_for"), c.sound && std::string_view(c.sound) == "goal_for");
  EXPECT_EQ(Playing("goal_against"), c.sound && std::string_view(c.sound) == "goal_against");
  const ParticleSystem* effect = PlayingGoalParticle();
  ASSERT_NE(effect, nullptr);
  EXPECT_LT(glm::distance(effect->StartColor(), *ParseColour(c.colour)), 1e-6f);

  // The bodies coming to rest later are not reported again.
  scene.Advance(3);
  EXPECT_EQ(Reports(), 1u);
  EXPECT_EQ(ResultSends(), 1u);
  EXPECT_EQ(Count("Tried to report simulation stop"), 0u);
}

constexpr const char* kGreen = "#00FF0CFF";
constexpr const char* kRed = "#FF898CFF";

INSTANTIATE_TEST_SUITE_P(
    LiveMatch, BallInGoal,
    ::testing::Values(
        GoalCase{"HomeScoresAway", true, "AwayGoal", false, "GOALLL!!!", true, "goal_for", kGreen},
        GoalCase{"HomeConcedesHome", true, "HomeGoal", false, "GOALLL!!!", false, "goal_against",
                 kRed},
        GoalCase{"AwayScoresHome", false, "HomeGoal", false, "GOALLL!!!", true, "goal_for", kGreen},
        GoalCase{"AwayConcedesAway", false, "AwayGoal", false, "GOALLL!!!", false, "goal_against",
                 kRed},
        GoalCase{"FirstShotGoalIsAFoul", true, "AwayGoal", true, "FOUL!", true, nullptr, kGreen},
        GoalCase{"FirstShotOwnGoalIsAFoul", false, "AwayGoal", true, "FOUL!", false, nullptr,
                 kRed}),
    [](const ::testing::TestParamInfo<GoalCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace brindle::test
