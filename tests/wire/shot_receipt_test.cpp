// The turn receipt: the rule its header documents, computed here from the spelled-out texts;
// every text it covers changes it; what it leaves out does not.

#include "wire/shot_receipt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace brindle {
namespace {

// FNV-1a, 64 bits, written from its definition, as another client would write it.
std::string Fnv1a(std::string_view bytes) {
  // The hash starts from the FNV offset basis, so empty input returns it unchanged, the
  // cbf29ce484222325 that the first test checks.
  uint64_t hash = 14695981039346656037ull;
  // The byte is mixed in before the multiplication; the other order would be plain FNV-1, with
  // different results. Reading as unsigned char keeps bytes of 0x80 and above from being
  // sign-extended into the high bits, and the unsigned product wraps modulo 2^64, as the hash
  // requires.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  // Sixteen hex digits and the terminating null.
  char hex[17];
  // Zero padding keeps small hashes at sixteen digits. The cast matches %llx on platforms where
  // uint64_t is unsigned long.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The texts of the rule, each as its length, a colon and its bytes.
std::string Texts(std::initializer_list<std::string_view> texts) {
  // The length counts bytes, not characters, and an empty text still adds "0:". So "h1" then ""
  // gives "2:h10:", and a missing text can't pass for an empty one.
  std::string bytes;
  for (std::string_view text : texts)
    bytes += std::to_string(text.size()) + ":" + std::string(text);
  return bytes;
}

// Builds a puk at rest: its start position equals its position, and the rotation is the same for
// every puk. Coordinates are passed as text because the receipt is taken over the exact spelling.
PukModel Puk(std::string id, std::string player, std::string x, std::string y) {
  PukModel puk;
  puk.id = std::move(id);
  puk.player_id = std::move(player);
  // Assignment runs right to left: start_x takes the argument first and x is then set from
  // start_x, so neither reads the string after it was moved from.
  puk.x = puk.start_x = std::move(x);
  puk.y = puk.start_y = std::move(y);
  puk.xRot = "270";
  puk.yRot = "0";
  puk.zRot = "0";
  return puk;
}

// A complete sample turn with two puks, which each test can alter before asking for its receipt.
// Whatever the constructor sets must agree with the texts listed in the first test.
struct Turn {
  GamePositionsModel before;
  PlayerActionModel shot;
  GamePositionsModel after;
  // Held as a string of its own so that a test can replace the version.
  std::string physics = std::string(kPhysicsVersion);

  Turn() {
    before.puks = {Puk("h1", "alice", "-4", "-20"), Puk("a1", "bob", "4", "20")};
    before.ballX = "0";
    before.ballY = "0";
    shot = PlayerActionModel("h1", {0.5f, 3});
    // Copied once before is complete, so only the fields overwritten below differ; puk a1 stays
    // where it was.
    after = before;
    // The start position moves along with the position, because the receipt covers both for a puk
    // after the turn.
    after.puks[0].x = after.puks[0].start_x = "-3.712345";
    // A coordinate in exponent form, which has to reach the receipt exactly as written.
    after.puks[0].y = after.puks[0].start_y = "-1.234567E-05";
    after.ballY = "12.5";
  }
  // With passed set, the shot goes in as a null pointer, which is how a turn without a shot is
  // expressed.
  std::string Receipt(bool passed = false) const {
    return ShotReceipt(before, passed ? nullptr : &shot, after, physics);
  }
};

TEST(ShotReceiptTest, FollowsTheDocumentedRule) {
  EXPECT_EQ(Fnv1a(""), "cbf29ce484222325");  // the hash's own published values
  EXPECT_EQ(Fnv1a("a"), "af63dc4c8601ec8c");
  const Turn turn;
  // Each list of puks is preceded by its count. A puk before the turn gives seven texts, from id
  // to zRot; one after it gives twelve, adding the start position and three marks.
  const std::string bytes = Texts({"brindle-turn-receipt-1",
                                   kPhysicsVersion,
                                   "before",
                                   "0",
                                   "0",
                                   "2",  //
                                   "h1",
                                   "alice",
                                   "-4",
                                   "-20",
                                   "270",
                                   "0",
                                   "0",  //
                                   "a1",
                                   "bob",
                                   "4",
                                   "20",
                                   "270",
                                   "0",
                                   "0",  //
                                   "shot",
                                   "vector",
                                   "h1",
                                   "0.5",
                                   "3",  //
                                   "after",
                                   "0",
                                   "12.5",
                                   "0",
                                   "",
                                   "0",
                                   "2",  //
                                   "h1",
                                   "alice",
                                   "-3.712345",
                                   "-1.234567E-05",
                                   "270",
                                   "0",
                                   "0",
                                   "-3.712345",
                                   "-1.234567E-05",
                                   "0",
                                   "0",
                                   "0",  //
                                   "a1",
                                   "bob",
                                   "4",
                                   "20",
                                   "270",
                                   "0",
                                   "0",
                                   "4",
                                   "20",
                                   "0",
                                   "0",
                                   "0"});
  EXPECT_EQ(turn.Receipt(), Fnv1a(bytes));
  EXPECT_EQ(turn.Receipt().size(), 16u);
  // A turn that passed has "none" for its shot.
  const std::string passed = Texts({"brindle-turn-receipt-1", kPhysicsVersion, "before", "", "",
                                    "0", "shot", "none", "after", "", "", "0", "", "0", "0"});
  // Empty models have empty ball texts and a puk count of 0. The physics argument is left out, so
  // this also checks that its default is kPhysicsVersion.
  EXPECT_EQ(ShotReceipt({}, nullptr, {}), Fnv1a(passed));
}

TEST(ShotReceiptTest, EveryCoveredTextChangesItAndNothingElseDoes) {
  const std::string original = Turn().Receipt();
  // One edit to a fresh Turn, with whether the receipt must then differ from the original; what
  // names the row if it fails.
  struct Change {
    const char* what;
    std::function<void(Turn&)> apply;
    bool changes;
  };
  // The rows marked true cover the inputs one at a time, including a respelling of the same
  // number, "0.5" as "0.50". The rows marked false edit fields that the rule leaves out.
  const Change changes[] = {
      {"physics", [](Turn& t) { t.physics = "0000000000000000"; }, true},
      {"a puk before", [](Turn& t) { t.before.puks[1].x = "4.000001"; }, true},
      {"a turn before", [](Turn& t) { t.before.puks[0].zRot = "90"; }, true},
      {"the ball before", [](Turn& t) { t.before.ballX = "0.1"; }, true},
      {"the order of the puks before",
       [](Turn& t) { std::swap(t.before.puks[0], t.before.puks[1]); }, true},
      {"the shot's puk", [](Turn& t) { t.shot.pukId = "a1"; }, true},
      {"the shot's text, not its value", [](Turn& t) { t.shot.X = "0.50"; }, true},
      {"an AI target for a vector", [](Turn& t) { t.shot.ai = true; }, true},
      {"a puk after", [](Turn& t) { t.after.puks[1].y = "19"; }, true},
      {"a puk marked in a goal after", [](Turn& t) { t.after.puks[1].was_in_goal = true; }, true},
      {"a goal", [](Turn& t) { t.after.goalMade = true; }, true},
      {"a foul", [](Turn& t) { t.after.foulGoal = true; }, true},
      {"the scorer", [](Turn& t) { t.after.goalBy = "alice"; }, true},
      {"a text moved across a boundary",
       [](Turn& t) {
         // Joined without lengths, "h1" and "alice" would equal "h" and "1alice". With them the
         // bytes are "2:h15:alice" against "1:h6:1alice", so the receipt changes.
         t.before.puks[0].id = "h";
         t.before.puks[0].player_id = "1alice";
       },
       true},
      // Before the turn only the bodies count: the earlier verdict's marks are its own.
      {"the goal flags before", [](Turn& t) { t.before.goalMade = t.before.foulGoal = true; },
       false},
      {"the marks of a puk before", [](Turn& t) { t.before.puks[0].was_in_goal = true; }, false},
      {"where a puk started before", [](Turn& t) { t.before.puks[0].start_x = "9"; }, false},
  };
  for (const Change& change : changes) {
    // A new Turn for each row keeps edits from adding up, so a difference comes from this row
    // alone.
    Turn turn;
    change.apply(turn);
    // Compares two booleans, so one check serves both the rows that must change the receipt and
    // those that must not.
    EXPECT_EQ(turn.Receipt() != original, change.changes) << change.what;
  }
  // A turn that passed is told from every shot.
  EXPECT_NE(Turn().Receipt(true), original);
  // Two separately built turns must agree, so the receipt depends on the contents and not on
  // object addresses or earlier calls.
  EXPECT_EQ(Turn().Receipt(true), Turn().Receipt(true));
}

}  // namespace
}  // namespace brindle
