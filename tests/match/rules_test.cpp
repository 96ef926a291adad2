// The match rules and the AI, without a network: which reports are believed, goals, fouls, puks
// put back, the end, experience; and the AI on the headless pitch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "server/match/ai.h"
#include "server/match/rules.h"
#include "server/match/strength.h"
#include "wire/number_text.h"

namespace brindle::server {
namespace {

const RuleSettings kRules;
const PitchBounds kPitch;

SimulationResultModel ReportOf(const Board& board) {
  SimulationResultModel report;
  report.puks = PukModels(board);
  report.ballX = FormatNumberText(board.ball.x);
  report.ballY = FormatNumberText(board.ball.y);
  return report;
}

TEST(MatchRules, KickOffPutsFivePuksPerSideInTheirOwnHalf) {
  const Board board = KickOffBoard(kRules, "h", "a");
  ASSERT_EQ(board.puks.size(), 10u);
  for (const PukState& puk : board.puks) {
    EXPECT_EQ(puk.owner, puk.side == Side::Home ? "h" : "a");
    EXPECT_LT(puk.position.y * AttackDirection(puk.side), 0) << puk.id;
    EXPECT_TRUE(kPitch.Contains(puk.position));
  }
  EXPECT_EQ(board.ball, glm::vec2(0, 0));
}

TEST(MatchRules, ReportsThatDoNotDescribeThisMatchAreRejected) {
  const Board board = KickOffBoard(kRules, "h", "a");
  ASSERT_TRUE(CheckReport(board, ReportOf(board), kPitch));
  const std::vector<std::pair<const char*, std::function<void(SimulationResultModel&)>>> faults = {
      {"a puk missing", [](auto& r) { r.puks.pop_back(); }},
      {"an unknown puk", [](auto& r) { r.puks[0].id = "zz"; }},
      {"a puk twice", [](auto& r) { r.puks[1].id = r.puks[0].id; }},
      {"a puk of the wrong owner", [](auto& r) { r.puks[0].player_id = "a"; }},
      {"a position that is no number", [](auto& r) { r.puks[2].x = "NaN"; }},
      {"a puk outside the pitch", [](auto& r) { r.puks[3].y = "45"; }},
      {"a ball outside the pitch", [](auto& r) { r.ballX = "19"; }},
      {"no ball", [](auto& r) { r.ballY = ""; }},
      {"goals in both ends", [](auto& r) { r.isHomeGoal = r.isAwayGoal = true; }},
  };
  for (const auto& [what, fault] : faults) {
    SimulationResultModel report = ReportOf(board);
    fault(report);
    EXPECT_FALSE(CheckReport(board, report, kPitch)) << what;
  }
  // A ball deep in a goal box is a body the pitch can hold (and a goal).
  SimulationResultModel inGoal = ReportOf(board);
  inGoal.ballY = "32";
  const auto checked = CheckReport(board, inGoal, kPitch);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->goalOf, Side::Away);
}

// Puks are matched by id, in whatever order the device lists them.
TEST(MatchRules, ReportsInAnyPukOrderLandOnTheirPuks) {
  const Board board = KickOffBoard(kRules, "h", "a");
  SimulationResultModel report = ReportOf(board);
  report.puks[0].x = "1.5";
  std::reverse(report.puks.begin(), report.puks.end());
  std::swap(report.puks[2], report.puks[5]);
  const auto checked = CheckReport(board, report, kPitch);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->board.puks[0].position, glm::vec2(1.5f, board.puks[0].position.y));
  for (size_t i = 1; i < board.puks.size(); ++i)
    EXPECT_EQ(checked->board.puks[i].position, board.puks[i].position) << board.puks[i].id;
}

TEST(MatchRules, GoalFromTheKickOffIsAFoulAndLaterOnesCount) {
  const Board start = KickOffBoard(kRules, "h", "a");
  ShotReport intoAway{start, Side::Away, std::vector<bool>(10, false)};
  intoAway.board.puks[3].position = {1, 20};
  intoAway.board.ball = {0, 31};

  MatchProgress progress;  // first move
  const Verdict foul = Judge(start, progress, Side::Home, intoAway, kRules, kPitch, "h", "a");
  EXPECT_TRUE(foul.foulGoal);
  EXPECT_FALSE(foul.goalMade);
  EXPECT_EQ(foul.progress.score.home, 0);
  EXPECT_TRUE(foul.progress.firstMove);
  EXPECT_EQ(foul.board.puks[3].position, start.puks[3].position);  // back to the kick-off
  EXPECT_EQ(foul.wasInGoal, std::vector<bool>(10, true));          // so the devices slide them back

  progress.firstMove = false;
  const Verdict goal = Judge(start, progress, Side::Home, intoAway, kRules, kPitch, "h", "a");
  EXPECT_TRUE(goal.goalMade);
  EXPECT_FALSE(goal.foulGoal);
  EXPECT_EQ(goal.goalBy, "h");
  EXPECT_EQ(goal.progress.score.home, 1);
  EXPECT_TRUE(goal.progress.firstMove);
  EXPECT_EQ(goal.board.ball, glm::vec2(0, 0));

  // An own goal counts for the other side.
  ShotReport own = intoAway;
  own.goalOf = Side::Home;
  own.board.ball = {0, -31};
  const Verdict against = Judge(start, progress, Side::Home, own, kRules, kPitch, "h", "a");
  EXPECT_EQ(against.progress.score.away, 1);
  EXPECT_EQ(against.goalBy, "a");
}

TEST(MatchRules, PuksLeftInAGoalAreaArePutBack) {
  const Board start = KickOffBoard(kRules, "h", "a");
  ShotReport report{start, std::nullopt, std::vector<bool>(10, false)};
  report.board.puks[0].position = {0, -31.5f};  // behind its own line
  report.board.puks[6].position = {2, 10};
  report.inGoal[6] = true;  // marked by the device
  MatchProgress progress;
  const Verdict v = Judge(start, progress, Side::Home, report, kRules, kPitch, "h", "a");
  EXPECT_FALSE(v.goalMade);
  EXPECT_FALSE(v.progress.firstMove);
  EXPECT_EQ(v.board.puks[0].position, start.puks[0].position);
  EXPECT_EQ(v.board.puks[6].position, start.puks[6].position);
  EXPECT_TRUE(v.wasInGoal[0]);
  EXPECT_TRUE(v.wasInGoal[6]);
  EXPECT_FALSE(v.wasInGoal[1]);
}

TEST(MatchRules, PassedTurnKeepsTheBoardAndTheKickOff) {
  const Board start = KickOffBoard(kRules, "h", "a");
  MatchProgress progress;
  const Verdict v = Judge(start, progress, Side::Home, std::nullopt, kRules, kPitch, "h", "a");
  EXPECT_EQ(v.progress.turns, 1);
  EXPECT_TRUE(v.progress.firstMove);
  EXPECT_TRUE(v.foulGoal);  // so the devices keep their first-move flag as well
  EXPECT_EQ(v.board.puks[2].position, start.puks[2].position);
}

TEST(MatchRules, MatchEndsAtTheGoalTargetOrTheTurnLimit) {
  const Board start = KickOffBoard(kRules, "h", "a");
  MatchProgress progress;
  progress.firstMove = false;
  progress.score = {kRules.goalsToWin - 1, 0};
  ShotReport goal{start, Side::Away, std::vector<bool>(10, false)};
  EXPECT_TRUE(Judge(start, progress, Side::Home, goal, kRules, kPitch, "h", "a").matchOver);
  EXPECT_FALSE(
      Judge(start, progress, Side::Home, std::nullopt, kRules, kPitch, "h", "a").matchOver);
  progress.turns = kRules.turnLimit - 1;
  EXPECT_TRUE(Judge(start, progress, Side::Home, std::nullopt, kRules, kPitch, "h", "a").matchOver);
}

TEST(MatchRules, ExperienceAndLevels) {
  EXPECT_EQ(ExperienceFor(Outcome::Win, 3), 130);
  EXPECT_EQ(ExperienceFor(Outcome::Draw, 1), 60);
  EXPECT_EQ(ExperienceFor(Outcome::Loss, 0), 20);
  EXPECT_EQ(ExperienceFor(Outcome::Forfeit, 2), 0);
  EXPECT_EQ(LevelFor(0), 1);
  EXPECT_EQ(LevelFor(249), 1);
  EXPECT_EQ(LevelFor(250), 2);
  EXPECT_EQ(LevelFor(1000), 5);
}

class AiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = LoadSceneData();
    ASSERT_TRUE(scene_);
  }
  static inline std::optional<SceneData> scene_;
};

TEST_F(AiTest, TakesTheOpenGoal) {
  ShotPlanner planner(*scene_, 3);
  Board board = KickOffBoard(kRules, "h", "a");
  // The ball in front of the away goal, a home puk just behind it, the way clear.
  board.ball = {0, 24};
  board.puks[3].position = {0, 20};
  for (PukState& puk : board.puks)
    if (puk.side == Side::Away) puk.position.x += puk.position.x >= 0 ? 9 : -9;
  AiStrength strength;
  strength.candidates = 40;
  strength.aimNoiseDegrees = 0;
  const auto shot = planner.Choose(board, Side::Home, false, strength);
  ASSERT_TRUE(shot);
  size_t index = 0;
  while (board.puks[index].id != shot->pukId) ++index;
  const glm::vec2 delta = shot->target - board.puks[index].position;
  // Whatever power the device draws, the ball goes in.
  for (float power : {kAiPowerMin, kAiPowerMax}) {
    const ShotOutcome outcome = planner.Simulate(
        board, index, delta / std::sqrt(delta.x * delta.x + delta.y * delta.y) * power);
    EXPECT_EQ(outcome.goalOf, Side::Away) << "power " << power;
  }
}

// A report against the server's own result: equal only text for text; by how much apart
// otherwise, and infinitely when it is not a report of the same bodies or the same goal.
TEST(ResultCompareTest, ReportsEqualOnlyTextForTextAndTheirGapIsTheFarthestBody) {
  SimulationResultModel own;
  own.puks = PukModels(KickOffBoard(kRules, "h", "a"));
  own.ballX = "1.234567";
  own.ballY = "-2";
  constexpr float kApart = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(SimulationResultModel&)> change;
    bool same;
    float gap;  // within 1e-6; kApart for infinity
  };
  const Case cases[] = {
      {"the same", [](SimulationResultModel&) {}, true, 0},
      {"another side's own-goal flag", [](SimulationResultModel& r) { r.isOwnGoal = true; }, true,
       0},
      {"the puks in another order",
       [](SimulationResultModel& r) { std::reverse(r.puks.begin(), r.puks.end()); }, true, 0},
      {"the ball one digit off", [](SimulationResultModel& r) { r.ballX = "1.234568"; }, false,
       1e-6f},
      {"the same number written otherwise", [](SimulationResultModel& r) { r.ballY = "-2.0"; },
       false, 0},
      {"a puk moved", [](SimulationResultModel& r) { r.puks[3].y = "-5"; }, false, 3},
      {"a puk turned", [](SimulationResultModel& r) { r.puks[0].zRot = "1"; }, false, 0},
      {"a puk marked in a goal area", [](SimulationResultModel& r) { r.puks[2].is_in_goal = true; },
       false, kApart},
      {"a goal", [](SimulationResultModel& r) { r.isAwayGoal = true; }, false, kApart},
      {"a puk missing", [](SimulationResultModel& r) { r.puks.pop_back(); }, false, kApart},
      {"another puk's id", [](SimulationResultModel& r) { r.puks[1].id = "x"; }, false, kApart},
      {"a ball that is not a number", [](SimulationResultModel& r) { r.ballX = "NaN"; }, false,
       kApart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulationResultModel report = own;
    c.change(report);
    EXPECT_EQ(SameResult(report, own), c.same);
    const float gap = ResultGap(report, own);
    if (c.gap == kApart) {
      EXPECT_EQ(gap, kApart);
    } else {
      EXPECT_NEAR(gap, c.gap, 1e-6f);
    }
  }
}

// An AI shot's reports: one a device made at any power it may draw is found in the range; one
// made at a power outside the range is not, and the server's own shot at the middle power is
// then the verdict's basis.
TEST_F(AiTest, AnAiShotsReportIsTakenOnlyFromAPowerInTheDevicesRange) {
  ShotPlanner planner(*scene_, 5);
  const Board board = KickOffBoard(kRules, "h", "a");
  // A forward at the ball: how far everything goes hangs on the power.
  const ShotToReplay shot{PukModels(board), board.ball, "h4", {0, 0}, glm::vec2{0.2f, 0.3f}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> drawn(kAiPowerMin, kAiPowerMax);
  struct Case {
    float power;
    bool inRange;
  };
  for (const Case c : {Case{drawn(random), true}, Case{drawn(random), true},
                       Case{kAiPowerMax, true}, Case{2.2f, false}, Case{3.4f, false}}) {
    SCOPED_TRACE("power " + std::to_string(c.power));
    const std::optional<SimulationResultModel> report = planner.Replay(shot, c.power);
    ASSERT_TRUE(report);
    const AiShotCheck check = planner.CheckAiShot(shot, {report});
    ASSERT_EQ(check.reproduced.size(), 1u);
    EXPECT_EQ(check.reproduced[0], c.inRange) << "nearest " << check.gaps[0];
    EXPECT_EQ(check.middle.has_value(), !c.inRange);
    if (check.middle) {
      EXPECT_TRUE(SameResult(*check.middle, *planner.Replay(shot, 2.75f)));
    }
  }
}

TEST_F(AiTest, BeatsARandomBot) {
  ShotPlanner planner(*scene_, 11);
  AiStrength strength;
  strength.candidates = 30;
  const StrengthResult result = PlayAgainstRandomBot(planner, strength, kRules, 2);
  // The full measurement (50 matches) is bench_ai_strength; two matches must already show it.
  EXPECT_EQ(result.botWins, 0);
  EXPECT_GE(result.aiWins, 1);
  EXPECT_GT(result.aiGoals, result.botGoals);
}

}  // namespace
}  // namespace brindle::server
