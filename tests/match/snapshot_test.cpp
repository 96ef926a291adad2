// The snapshot another node takes a match over from: read back to the bit, and refused whole
// when any part of it is damaged (it comes from Redis, where anything may have written).

#include "server/match/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace brindle::server {
namespace {

MatchSnapshot Sample() {
  MatchSnapshot snapshot;
  snapshot.id = "n2-7-Ab_c9";
  snapshot.fieldId = 2;
  snapshot.seats[0] = {User{"home-user", "Brisk Otter 417", 120, 2, 3, 1700000000, 4}, false, 1};
  snapshot.seats[1] = {User{"brindle-ai", "Brindle AI", 0, 1, 1, 0, 0}, true, 0};
  snapshot.board = KickOffBoard(RuleSettings{}, "home-user", "brindle-ai");
  // Places that no short decimal text holds: every bit must come back.
  snapshot.board.puks[0].position = {std::nextafter(1.1f, 2.0f), -0.1f / 3.0f};
  snapshot.board.puks[3].rotation = {270.0f, 1e-7f, std::nextafter(359.0f, 0.0f)};
  snapshot.board.ball = {0.3f / 7.0f, -12.345678f};
  snapshot.progress = {{1, 2}, false, 17};
  snapshot.shooter = Side::Away;
  TurnResultsModel verdict;
  verdict.ts = 17;
  verdict.game_info.home_score = "1";
  snapshot.lastVerdict = verdict;
  return snapshot;
}

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SnapshotTest, ReadsBackToTheBit) {
  const MatchSnapshot sample = Sample();
  const std::optional<MatchSnapshot> back = ParseSnapshot(SnapshotText(sample));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, sample.id);
  EXPECT_EQ(back->fieldId, 2);
  EXPECT_EQ(back->seats[0].user.name, "Brisk Otter 417");
  EXPECT_EQ(back->seats[0].user.experience, 120);
  EXPECT_EQ(back->seats[0].disagreements, 1);
  EXPECT_TRUE(back->seats[1].aiShoots);
  ASSERT_EQ(back->board.puks.size(), sample.board.puks.size());
  for (size_t i = 0; i < sample.board.puks.size(); ++i) {
    SCOPED_TRACE(i);
    const PukState& want = sample.board.puks[i];
    const PukState& got = back->board.puks[i];
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.owner, want.owner);
    EXPECT_EQ(got.side, want.side);
    for (int axis = 0; axis < 2; ++axis)
      EXPECT_TRUE(SameBits(got.position[axis], want.position[axis]));
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_TRUE(SameBits(got.rotation[axis], want.rotation[axis]));
  }
  EXPECT_TRUE(SameBits(back->board.ball.x, sample.board.ball.x));
  EXPECT_TRUE(SameBits(back->board.ball.y, sample.board.ball.y));
  EXPECT_EQ(back->progress.score.away, 2);
  EXPECT_FALSE(back->progress.firstMove);
  EXPECT_EQ(back->progress.turns, 17);
  EXPECT_EQ(back->shooter, Side::Away);
  ASSERT_TRUE(back->lastVerdict);
  EXPECT_EQ(back->lastVerdict->ts, 17);
}

TEST(SnapshotTest, ADamagedSnapshotIsRefused) {
  const std::string good = SnapshotText(Sample());
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& bad : {
           std::string(), std::string("[]"), good.substr(0, good.size() / 2),
           replaced("\"turns\":17", "\"turns\":\"17\""),                  // a number as text
           replaced("\"away\":2,", "\"away\":11111111111111111111111,"),  // beyond an int
           replaced("\"turns\":17", "\"turns\":1.5"),                     // not whole
           replaced("\"ballX\":", "\"ballX\":1e300,\"unused\":"),         // beyond a float
           replaced("\"fieldId\":2,", ""),                                // a part missing
           replaced("\"id\":\"n2-7-Ab_c9\"", "\"id\":\"\""),              // no id
           replaced("\"firstMove\":false", "\"firstMove\":3"),     // a value of the wrong type
           replaced("\"lastVerdict\":\"", "\"lastVerdict\":\"x"),  // a verdict that does not parse
       })
    EXPECT_FALSE(ParseSnapshot(bad)) << bad;
}

}  // namespace
}  // namespace brindle::server
