// A stored match replayed on the headless pitch (sim/match_replay.h), without a server: a shot
// and a passed turn whose verdicts are the pitch's own rest, then each kind of difference the
// replay must name instead of agreeing.

#include "sim/match_replay.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim/pitch_simulation.h"
#include "sim/shot_replay.h"
#include "wire/number_text.h"
#include "wire/shot_receipt.h"

namespace brindle {
namespace {

PukModel Puk(const char* id, const char* owner, const char* x, const char* y) {
  PukModel puk;
  puk.id = id;
  puk.player_id = owner;
  puk.x = x;
  puk.y = y;
  puk.xRot = puk.yRot = puk.zRot = "0";
  return puk;
}

class MatchReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<SceneData> data = LoadSceneData();
    ASSERT_TRUE(data) << "the scene data cannot be read";
    scene_ = *data;
    match_.id = "m-1";
    match_.physics = std::string(kPhysicsVersion);
    match_.start.puks = {Puk("h1", "u", "0", "-10"), Puk("a1", "brindle-ai", "3", "10")};
    match_.start.ballX = "0";
    match_.start.ballY = "-4";

    // Turn 1: h1 shot at the ball; its verdict is where the pitch leaves the bodies.
    StoredTurnModel shot;
    shot.turn = 1;
    shot.side = "home";
    shot.kind = "shot";
    shot.puk_id = "h1";
    shot.x = "0";
    shot.y = "1.5";
    PitchSimulation sim(scene_);
    const std::optional<SimulationResultModel> rest =
        ReplayShot(sim, {match_.start.puks, {0, -4}, "h1", {0, 1.5f}, std::nullopt});
    ASSERT_TRUE(rest);
    ASSERT_FALSE(rest->isHomeGoal || rest->isAwayGoal);
    shot.verdict.puks = rest->puks;
    shot.verdict.ballX = rest->ballX;
    shot.verdict.ballY = rest->ballY;
    const PlayerActionModel action("h1", {0, 1.5f});
    ASSERT_EQ(action.X, shot.x);
    ASSERT_EQ(action.Y, shot.y);
    shot.receipt = ShotReceipt(match_.start, &action, shot.verdict);

    // Turn 2: the away side let its time run out; the bodies stay.
    StoredTurnModel pass;
    pass.turn = 2;
    pass.side = "away";
    pass.kind = "pass";
    pass.verdict = shot.verdict;
    pass.receipt = ShotReceipt(shot.verdict, nullptr, pass.verdict);
    match_.turns = {shot, pass};
  }

  SceneData scene_;
  GetMatchModel match_;
};

TEST_F(MatchReplayTest, EachDifferenceIsNamedWithBothTexts) {
  struct Case {
    const char* name;
    std::function<void(GetMatchModel&)> change;
    std::vector<std::vector<std::string>> expected;  // per turn: texts its line holds
  };
  const Case cases[] = {
      {"Unchanged", [](GetMatchModel&) {}, {{": agrees"}, {": agrees"}}},
      {"AShotsRestMoved",
       [](GetMatchModel& m) { m.turns[0].verdict.puks[0].x = "7.25"; },
       {{"puk h1 x: stored 7.25, replayed ", "receipt: stored "}, {"receipt: stored "}}},
      {"AGoalTheShotDidNotScore",
       [](GetMatchModel& m) { m.turns[0].verdict.goalMade = true; },
       {{"goal: stored yes, replayed no"}, {": agrees"}}},
      {"APassThatMovedAPuk",
       [](GetMatchModel& m) { m.turns[1].verdict.puks[1].y = "12"; },
       {{": agrees"}, {"puk a1 y: stored 12, replayed 10", "receipt: stored "}}},
      {"AnotherShot",
       [](GetMatchModel& m) { m.turns[0].y = "1.25"; },
       {{"puk h1 y: stored ", "receipt: stored "}, {": agrees"}}},
      {"AnUnknownKind",
       [](GetMatchModel& m) { m.turns[1].kind = "kick"; },
       {{": agrees"}, {"kind: stored kick"}}},
      {"AnotherPhysics",
       [](GetMatchModel& m) { m.physics = "0000000000000000"; },
       {{"physics: stored 0000000000000000, replayed " + std::string(kPhysicsVersion)},
        {"physics: stored 0000000000000000"}}},
      {"AVerdictThatDidNotRead",
       [](GetMatchModel& m) { m.turns[0].verdict = {}; },
       {{"ball x: stored (none), replayed ", "puks: stored 0, replayed 2"}, {"receipt: stored "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetMatchModel match = match_;
    c.change(match);
    const std::vector<ReplayedTurn> turns = ReplayMatch(scene_, match);
    ASSERT_EQ(turns.size(), c.expected.size());
    for (size_t i = 0; i < turns.size(); ++i) {
      const std::string line = ReplayLine(turns[i]);
      EXPECT_EQ(turns[i].Agrees(), line.ends_with(": agrees")) << line;
      for (const std::string& text : c.expected[i])
        EXPECT_NE(line.find(text), std::string::npos) << line << "\n  lacks: " << text;
    }
  }
}

// The referee puts a ball that stopped off the playing area without a goal back on the centre
// spot: here one resting inside a goal box, short of the goal's trigger, which a gentle shot
// elsewhere does not reach.
TEST_F(MatchReplayTest, ABallOffThePlayingAreaIsReplayedOnTheCentreSpot) {
  const std::string boxed = FormatNumberText(scene_.pitch.halfLength + 0.4f);
  GetMatchModel match = match_;
  match.start.ballX = "0";
  match.start.ballY = boxed;
  StoredTurnModel shot = match.turns[0];
  shot.x = "1.5";
  shot.y = "0";
  PitchSimulation sim(scene_);
  const std::optional<SimulationResultModel> rest = ReplayShot(
      sim, {match.start.puks, {0, scene_.pitch.halfLength + 0.4f}, "h1", {1.5f, 0}, std::nullopt});
  ASSERT_TRUE(rest);
  ASSERT_FALSE(rest->isHomeGoal || rest->isAwayGoal);
  ASSERT_EQ(rest->ballY, boxed) << "the shot was meant to leave the ball where it lay";
  shot.verdict.puks = rest->puks;
  shot.verdict.ballX = "0";
  shot.verdict.ballY = "0";
  const PlayerActionModel action("h1", {1.5f, 0});
  shot.receipt = ShotReceipt(match.start, &action, shot.verdict);
  match.turns = {shot};

  const std::vector<ReplayedTurn> turns = ReplayMatch(scene_, match);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_TRUE(turns[0].Agrees()) << ReplayLine(turns[0]);

  match.turns[0].verdict.ballY = boxed;  // a referee that left it there is not this server
  match.turns[0].receipt = ShotReceipt(match.start, &action, match.turns[0].verdict);
  EXPECT_FALSE(ReplayMatch(scene_, match)[0].Agrees());
}

}  // namespace
}  // namespace brindle
