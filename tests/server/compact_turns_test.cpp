// The stores' compact form of a match's turns: what the match server sends reads back to the
// same JSON text at a fraction of its size, and anything else is kept as it came.

#include "server/store/compact_turns.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/match/rules.h"
#include "server/match/turn_history.h"
#include "wire/records.h"

namespace brindle::server {
namespace {

const std::string kHome = "0123456789abcdef0123456789abcdef";
const std::string kAway = "fedcba9876543210fedcba9876543210";

// The start and the verdict of a turn in which the ball went in and two puks were put back,
// as the match server writes them.
struct Turn {
  GamePositionsModel start, verdict;

  Turn() {
    Board board = KickOffBoard(RuleSettings{}, kHome, kAway);
    start = BodiesModel(board);
    Verdict v;
    v.board = board;
    v.board.ball = {-3.7123456f, 29.999999f};
    for (size_t i = 0; i < v.board.puks.size(); ++i) {
      v.board.puks[i].position += glm::vec2(0.123457f * float(i), -1.0e-5f * float(i));
      v.board.puks[i].rotation.z = 359.99f - float(i);
    }
    v.wasInGoal.assign(v.board.puks.size(), false);
    v.wasInGoal[2] = v.wasInGoal[7] = true;
    v.goalMade = true;
    v.goalBy = kAway;
    verdict = PositionsModel(v);
  }
  MatchTurns Turns() const {
    MatchTurns turns{ToJson(start), "97eb2bab63a4391f", {}};
    turns.turns.push_back(
        {1, true, TurnKind::Vector, "h1", "0.5", "3", ToJson(verdict), 0, 1, "0123456789abcdef"});
    return turns;
  }
};

TEST(CompactTurnsTest, TheServersRecordsReadBackWholeAtAFractionOfTheirSize) {
  const MatchTurns turns = Turn().Turns();
  const MatchTurns stored = CompactTurns(turns);
  EXPECT_TRUE(stored.start.starts_with("P1 "));
  EXPECT_TRUE(stored.turns[0].verdict.starts_with("P1 "));
  EXPECT_LT(stored.turns[0].verdict.size() * 5, turns.turns[0].verdict.size())
      << stored.turns[0].verdict;
  EXPECT_LT(stored.start.size() * 3, turns.start.size()) << stored.start;
  EXPECT_EQ(stored.turns[0].receipt, turns.turns[0].receipt);
  const MatchTurns back = ExpandTurns(stored);
  EXPECT_EQ(back.start, turns.start);
  EXPECT_EQ(back.turns[0].verdict, turns.turns[0].verdict);
  EXPECT_EQ(back.physics, turns.physics);
  // A goal that nobody scored, and a foul.
  Turn foul;
  foul.verdict.goalMade = false;
  foul.verdict.goalBy.clear();
  foul.verdict.foulGoal = true;
  foul.verdict.puks[0].is_in_goal = true;
  const MatchTurns fouled = foul.Turns();
  EXPECT_EQ(ExpandTurns(CompactTurns(fouled)).turns[0].verdict, fouled.turns[0].verdict);

  // A match holds its turns in the same form, made from the records themselves; one that does
  // not fit is held as its JSON text.
  const Turn turn;
  MatchTurns held{CompactRecord(turn.start, nullptr), turns.physics, turns.turns, true};
  held.turns[0].verdict = CompactRecord(turn.verdict, &turn.start);
  EXPECT_EQ(held.turns[0].verdict, stored.turns[0].verdict);
  EXPECT_EQ(held.start, stored.start);
  EXPECT_TRUE(stored.compact);
  // Turns in the compact form are written as they are; read back, they are JSON.
  EXPECT_EQ(CompactTurns(held).turns[0].verdict, held.turns[0].verdict);
  EXPECT_FALSE(ExpandTurns(held).compact);
  EXPECT_EQ(ExpandTurns(held).turns[0].verdict, turns.turns[0].verdict);
  Turn odd;
  odd.verdict.puks[0].TestPuk = true;
  held.turns[0].verdict = CompactRecord(odd.verdict, &odd.start);
  EXPECT_EQ(ExpandTurns(held).turns[0].verdict, ToJson(odd.verdict));
}

TEST(CompactTurnsTest, WhatDoesNotFitTheFormIsKeptAsItCame) {
  struct Change {
    const char* what;
    std::function<void(Turn&)> apply;
    bool startToo;  // the start does not fit either
  };
  const Change changes[] = {
      {"a text with a space", [](Turn& t) { t.verdict.puks[1].x = "1 2"; }, false},
      {"an empty text", [](Turn& t) { t.verdict.ballY.clear(); }, false},
      {"a test puk", [](Turn& t) { t.verdict.puks[0].TestPuk = true; }, false},
      {"a puk that did not start where it is", [](Turn& t) { t.verdict.puks[3].start_x = "9"; },
       false},
      {"another puk than the start's", [](Turn& t) { t.verdict.puks[4].id = "h9"; }, false},
      {"another player than the start's", [](Turn& t) { t.verdict.puks[4].player_id = kAway; },
       false},
      {"a puk less", [](Turn& t) { t.verdict.puks.pop_back(); }, false},
      {"a scorer who is not a player", [](Turn& t) { t.verdict.goalBy = "somebody"; }, false},
      {"a player id with a space",
       [](Turn& t) {
         for (GamePositionsModel* record : {&t.start, &t.verdict})
           for (PukModel& puk : record->puks) puk.player_id = "a b";
       },
       true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Turn turn;
    change.apply(turn);
    const MatchTurns turns = turn.Turns();
    const MatchTurns stored = CompactTurns(turns);
    EXPECT_EQ(stored.turns[0].verdict, turns.turns[0].verdict);  // as it came
    EXPECT_EQ(stored.start == turns.start, change.startToo);
    const MatchTurns back = ExpandTurns(stored);
    EXPECT_EQ(back.turns[0].verdict, turns.turns[0].verdict);
    EXPECT_EQ(back.start, turns.start);
  }
  // Texts that are not records, or not written as this program writes them, also ones that
  // look like the stored form.
  const std::string compact = CompactTurns(Turn().Turns()).turns[0].verdict;
  for (const std::string& text :
       {std::string("not JSON"), std::string(R"({"ballX":"0","extra":1})"),
        std::string(R"({ "puks":[] })"), ToJson(Turn().verdict) + " ", std::string(), compact,
        "=" + compact, std::string("==")}) {
    MatchTurns turns = Turn().Turns();
    turns.turns[0].verdict = text;
    EXPECT_EQ(ExpandTurns(CompactTurns(turns)).turns[0].verdict, text);
  }
}

TEST(CompactTurnsTest, ADamagedStoredTextReadsAsNothing) {
  const MatchTurns stored = CompactTurns(Turn().Turns());
  const std::string verdict = stored.turns[0].verdict;
  for (const std::string& damaged : std::vector<std::string>{
           verdict.substr(0, verdict.size() / 2), verdict + " 1", "P1 0 0 0 9 10", "P1 0 0 4 2 10",
           "P1  0 0 0 2 10", std::string("P1 0 0 0 2 99999999999999999999"), std::string()}) {
    MatchTurns damagedTurns = stored;
    damagedTurns.turns[0].verdict = damaged;
    EXPECT_EQ(ExpandTurns(damagedTurns).turns[0].verdict, "") << damaged;
  }
}

}  // namespace
}  // namespace brindle::server
