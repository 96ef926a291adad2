// The web API's histories and leaderboard over real HTTP on loopback, on SQLite on disk and on
// PostgreSQL: pages and their bounds, a token for nobody, another player's match, an empty
// store, ties.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "scratch_postgres.h"
#include "server_fixture.h"
#include "store_databases.h"
#include "wire/records.h"

namespace brindle::server::testing {
namespace {

using nlohmann::json;

// Each test runs once per database kind, against its own server on a fresh store. The tests write
// matches straight into that server's store and read them back over HTTP, so no match has to be
// played.
class HistoryApiTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ServerSettings settings = TestSettings(data_.Path());
    // For Sqlite the settings stay as TestSettings made them for the data directory; only Postgres
    // needs a new database of its own, so that no test sees another's players or matches.
    if (GetParam() == Kind::Postgres) settings.store = ScratchPostgres::Shared().NewDatabase();
    server_ = std::make_unique<RunningServer>(settings);
  }

  // Posts an empty body, which makes a new player. A failed answer is only recorded as a failure
  // here, since ASSERT cannot be used in a function that returns a value; the test then goes on
  // with an empty model.
  AuthenticationModel Player() {
    const auto auth =
        FromJson<AuthenticationModel>(Post(server_->Base() + "authenticate", "").body);
    EXPECT_TRUE(auth);
    return auth.value_or(AuthenticationModel{});
  }

  Store& GetStore() { return (**server_).GetStore(); }

  // The answer's JSON, or null when the status is not `status` or it does not parse.
  json Answer(const std::string& path, long status = 200) {
    const Reply reply = Get(server_->Base() + path);
    EXPECT_EQ(reply.status, status) << path << ": " << reply.body;
    if (reply.status != status) return json();
    // Exceptions are off, so a body that is not JSON fails the caller's comparison instead of
    // throwing here.
    return json::parse(reply.body, nullptr, false);
  }

  // `home` against `away` (empty: the AI), with the score and the end given.
  MatchResult Result(const std::string& home, const std::string& away, int homeScore, int awayScore,
                     int64_t finishedAt) {
    MatchResult result;
    // The last two numbers are experience and level, here those of a player who has gained nothing
    // yet.
    result.home = {home, homeScore, 0, 1};
    result.away = {away, awayScore, 0, 1};
    result.fieldId = 1;
    result.finishedAt = finishedAt;
    // The counter goes up first, so the first match is match-1 and the match of loop index i is
    // match-(i+1); the entry lambda below relies on this.
    result.matchId = "match-" + std::to_string(++matches_);
    return result;
  }

  // Declared before the server so that it is destroyed after it: the directory must outlast the
  // server that keeps its files there.
  TempDirectory data_;
  std::unique_ptr<RunningServer> server_;
  int matches_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Databases, HistoryApiTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);

TEST_P(HistoryApiTest, AHistoryPagesNewestFirstAndEveryParameterIsBounded) {
  const AuthenticationModel alice = Player(), bob = Player();
  const std::string token = "getMatches?token=" + alice.token;
  EXPECT_EQ(Answer(token), json::parse(R"({"matches":[]})"));  // nothing yet

  std::vector<std::string> ids;  // newest first
  // The ends run from 1000 to 1019. In each second alice first wins twice 2:0 as the away side
  // against bob, then draws 1:1 at home against the AI.
  for (int i = 0; i < 60; ++i) {
    // Three matches end in each second; the one stored last comes first.
    MatchResult result = i % 3 == 2 ? Result(alice.id, "", 1, 1, 1000 + i / 3)
                                    : Result(bob.id, alice.id, 0, 2, 1000 + i / 3);
    // Match 10 is one of those away wins (10 % 3 is 1), so the score says win and only the forfeit
    // can turn it into a loss.
    if (i == 10) result.forfeit = Forfeit::Away;  // alice ahead, but she left
    GetStore().RecordMatchResult(result);
    ids.insert(ids.begin(), result.matchId);
  }
  // Ends later than all the others, so it would head alice's first page if it were wrongly counted
  // as hers.
  GetStore().RecordMatchResult(Result(bob.id, "", 3, 0, 5000));  // not hers

  std::vector<std::string> seen;
  std::string query = token + "&limit=50";
  // Two pages are enough for 60 matches, 50 and then 10. The bound of five ends the test if "next"
  // never goes away.
  for (int pages = 0; pages < 5; ++pages) {
    const json page = Answer(query);
    for (const json& match : page["matches"]) seen.push_back(match["id"]);
    if (!page.contains("next")) break;
    query = token + "&limit=50&before=" + page["next"].get<std::string>();
  }
  // One comparison covers order, gaps and repeats, including the page break inside a second.
  EXPECT_EQ(seen, ids);
  const json defaults = Answer(token);
  EXPECT_EQ(defaults["matches"].size(), 20u);
  EXPECT_TRUE(defaults.contains("next"));

  // A place is a second and a number within it, and "before" leaves the place itself out. For i =
  // 10 the place is 1004.0, so the page starts with the three matches that ended in 1003.
  auto entry = [&](int i) {
    // The page that begins with the second of match i.
    const json page = Answer(token + "&limit=50&before=" + std::to_string(1000 + i / 3 + 1) + ".0");
    for (const json& match : page["matches"])
      if (match["id"] == "match-" + std::to_string(i + 1)) return match;
    // Null when the match is not on the page, so the comparisons below fail.
    return json();
  };

  // Told from alice's side: the stored 0:2 becomes own 2, opponent 0.
  EXPECT_EQ(entry(0), json::parse(R"({"id":"match-1","finished_at":1000,"field_id":1,
      "side":"away","opponent":{"id":")" +
                                  bob.id + R"(","name":")" + bob.name +
                                  R"(","is_ai":false},"score":{"own":2,"opponent":0},
      "result":"win","forfeit":false,"turns_kept":false})"));
  EXPECT_EQ(entry(2)["opponent"],
            json::parse(R"({"id":"brindle-ai","name":"Brindle AI","is_ai":true})"));
  EXPECT_EQ(entry(2)["result"], "draw");
  EXPECT_EQ(entry(10)["result"], "loss");
  EXPECT_EQ(entry(10)["forfeit"], true);

  // The limit runs from 1 to 50 without sign or leading zero, a place needs both its numbers, the
  // twenty-digit second does not fit in 64 bits, and a repeated parameter is refused.
  for (const std::string& bad : std::vector<std::string>{
           "getMatches", "getMatches?token=abc", token + "&limit=0", token + "&limit=51",
           token + "&limit=-1", token + "&limit=05", token + "&limit=", token + "&limit=x",
           token + "&before=", token + "&before=1000", token + "&before=1000.",
           token + "&before=.3", token + "&before=1.2.3", token + "&before=99999999999999999999.1",
           token + "&before=-5.1", token + "&token=" + alice.token})
    EXPECT_TRUE(Answer(bad, 400).contains("error")) << bad;
  // A well-formed token that belongs to nobody gives 401, unlike the malformed "abc" above, which
  // gives 400.
  EXPECT_EQ(Answer("getMatches?token=" + NewToken(), 401),
            json::parse(R"({"error":"unknown token"})"));
  EXPECT_EQ(Post(server_->Base() + "getMatches", "token=" + alice.token).status, 405);
  // A place past every match, and one before all: an empty page, and the whole history.
  EXPECT_TRUE(Answer(token + "&before=1.0")["matches"].empty());
  // The limit still cuts the page, to 50 of her 60.
  EXPECT_EQ(Answer(token + "&limit=50&before=9000000000.0")["matches"].size(), 50u);
}

TEST_P(HistoryApiTest, AMatchIsShownWithItsTurnsToItsPlayersOnly) {
  const AuthenticationModel alice = Player(), bob = Player(), carol = Player();
  MatchResult result = Result(alice.id, bob.id, 1, 0, 2000);
  result.turns = MatchTurns{R"({"puks":[],"ballX":"0","ballY":"0"})", "97eb2bab63a4391f", {}};
  result.turns->turns.push_back({1, true, TurnKind::Vector, "h2", "0.5", "3",
                                 R"({"puks":[],"ballX":"1","ballY":"2","goalMade":true})", 1, 0,
                                 "0123456789abcdef"});
  // A pass has no puk and no target: the empty texts must come out as null.
  result.turns->turns.push_back({2, false, TurnKind::Passed, "", "", "",
                                 R"({"puks":[],"ballX":"1"})", 1, 0, "fedcba9876543210"});
  GetStore().RecordMatchResult(result);
  const MatchResult bare = Result(bob.id, "", 0, 0, 2100);
  GetStore().RecordMatchResult(bare);

  // The stored start and verdict texts must appear as JSON objects, not as quoted strings, while x
  // and y stay strings. Key order and spacing do not matter to the comparison.
  const json expected = json::parse(R"({"id":")" + result.matchId + R"(","finished_at":2000,
      "field_id":1,"forfeit":null,
      "home":{"id":")" + alice.id + R"(","name":")" +
                                    alice.name + R"(","is_ai":false,"score":1},
      "away":{"id":")" + bob.id + R"(","name":")" +
                                    bob.name + R"(","is_ai":false,"score":0},
      "physics":"97eb2bab63a4391f","start":{"puks":[],"ballX":"0","ballY":"0"},
      "turns":[{"turn":1,"side":"home","kind":"shot","puk_id":"h2","x":"0.5","y":"3",
                "verdict":{"puks":[],"ballX":"1","ballY":"2","goalMade":true},
                "score":{"home":1,"away":0},"receipt":"0123456789abcdef"},
               {"turn":2,"side":"away","kind":"pass","puk_id":null,"x":null,"y":null,
                "verdict":{"puks":[],"ballX":"1"},"score":{"home":1,"away":0},
                "receipt":"fedcba9876543210"}]})");
  // Unlike a history entry, this answer names home and away, so both players get the same one.
  for (const AuthenticationModel& player : {alice, bob})
    EXPECT_EQ(Answer("getMatch?token=" + player.token + "&id=" + result.matchId), expected);
  const json withoutTurns = Answer("getMatch?token=" + bob.token + "&id=" + bare.matchId);
  EXPECT_EQ(withoutTurns["turns"], json::array());
  EXPECT_EQ(withoutTurns["start"], nullptr);
  EXPECT_EQ(withoutTurns["away"]["is_ai"], true);

  // Another player's match is answered as one that does not exist, word for word.
  const Reply theirs =
      Get(server_->Base() + "getMatch?token=" + carol.token + "&id=" + result.matchId);
  // Equal bodies keep carol from learning that the match exists.
  const Reply unknown = Get(server_->Base() + "getMatch?token=" + carol.token + "&id=match-none");
  EXPECT_EQ(theirs.status, 404);
  EXPECT_EQ(theirs.body, unknown.body);
  EXPECT_EQ(unknown.status, 404);
  const std::string carolToken = "getMatch?token=" + carol.token;
  // The escapes decode to a semicolon and a space, so it is the decoded id that is refused.
  for (const std::string& bad :
       std::vector<std::string>{carolToken, carolToken + "&id=", carolToken + "&id=a%3Bb",
                                carolToken + "&id=" + std::string(65, 'm'),
                                carolToken + "&id=a%20b", "getMatch?id=" + result.matchId})
    EXPECT_TRUE(Answer(bad, 400).contains("error")) << bad;
  EXPECT_EQ(Answer("getMatch?token=" + NewToken() + "&id=" + result.matchId, 401),
            json::parse(R"({"error":"unknown token"})"));
}

TEST_P(HistoryApiTest, TheLeaderboardRanksTiesByAgeAndShowsTheAskersOwnRow) {
  EXPECT_EQ(Answer("getLeaderboard"), json::parse(R"({"players":[]})"));
  std::vector<AuthenticationModel> players;
  for (int i = 0; i < 60; ++i) {
    players.push_back(Player());
    // Five of each experience, from 590 down in steps of 50: five players share each rank's
    // level and experience, and then the older comes first.
    const int experience = 590 - 50 * (i / 5);
    // Experience falls from 590 to 40 and the level follows from it: 590 gives 1 + 590 / 250 = 3,
    // and 240 gives 1.
    GetStore().RecordMatchResult({{players.back().id, 1, experience, 1 + experience / 250},
                                  {"", 0},
                                  1,
                                  1,
                                  "p" + std::to_string(i)});
  }
  const json board = Answer("getLeaderboard");
  // Stops here on a short board, because the loop below indexes all 50 rows.
  ASSERT_EQ(board["players"].size(), 50u);
  EXPECT_FALSE(board.contains("me"));
  for (int i = 0; i < 50; ++i) {
    const json& row = board["players"][size_t(i)];
    // Ties do not share a rank: the five players with 590 get 1 to 5, in the order they were made.
    EXPECT_EQ(row["rank"], i + 1);
    EXPECT_EQ(row["id"], players[size_t(i)].id);
    EXPECT_EQ(row["name"], players[size_t(i)].name);
    EXPECT_EQ(row["experience"], 590 - 50 * (i / 5));
    EXPECT_EQ(row["level"], 1 + (590 - 50 * (i / 5)) / 250);
    EXPECT_EQ(row["avatar_id"], 1);
  }
  // Player 54 has 590 - 50 * 10 = 90 experience and rank 55, outside the 50 rows shown, so "me"
  // cannot be taken from them.
  const json mine = Answer("getLeaderboard?token=" + players[54].token);
  EXPECT_EQ(mine["players"], board["players"]);
  EXPECT_EQ(mine["me"],
            json::parse(R"({"rank":55,"id":")" + players[54].id + R"(","name":")" +
                        players[54].name + R"(","avatar_id":1,"level":1,"experience":90})"));
  // A player already on the board gets the own row as well.
  EXPECT_EQ(Answer("getLeaderboard?token=" + players[3].token)["me"]["rank"], 4);
  // The board needs no token, but one that is given must be valid; it is not ignored.
  EXPECT_EQ(Answer("getLeaderboard?token=" + NewToken(), 401),
            json::parse(R"({"error":"unknown token"})"));
  EXPECT_TRUE(Answer("getLeaderboard?token=abc", 400).contains("error"));
  EXPECT_EQ(Post(server_->Base() + "getLeaderboard", "").status, 405);
}

}  // namespace
}  // namespace brindle::server::testing
