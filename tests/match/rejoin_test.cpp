// A player whose connection drops in the middle of a match, the devices played by the stock
// socket.io-client (tests/peers/player_bot.js): the seat is held for the rejoin grace, the same
// player's "request_game" on a new connection takes it again and the match goes on; after the
// grace, or when the player quits on purpose, the match is lost by forfeit. And the tokens the
// match server takes: one in grace plays, a retired one is refused.

#include <nlohmann/json.hpp>

#include "platform/log.h"

#include "match_fixture.h"

namespace brindle::server::testing {
namespace {

nlohmann::json GameInfoAtEnd(const std::vector<std::string>& lines) {
  const std::string text = Find(lines, "ended ");
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text)["game_info"];
}

// The lines that start with `prefix`, without it.
std::vector<std::string> All(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  return found;
}

// One whole match as a device sees it, in order, from "match_found" to "on_game_ended".
void ExpectWholeMatch(const std::vector<std::string>& lines) {
  EXPECT_EQ(Count(lines, "violation"), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "in match_found"), 1);
  EXPECT_EQ(Count(lines, "in on_game_prepared"), 1);
  EXPECT_EQ(Count(lines, "in on_game_started"), 1);
  EXPECT_EQ(Count(lines, "in on_game_ended"), 1) << ::testing::PrintToString(lines);
}

// A turn of a missing player stays open long enough for the new connection to come; the
// players who are there take theirs at once.
MatchServerSettings RejoinSettings() {
  MatchServerSettings settings = FastSettings();
  settings.timings.turnSeconds = 30;
  settings.timings.rejoinGrace = 20s;
  return settings;
}

using RejoinTest = MatchServerFixture;

// Turn 1 home moves a puk, turn 2 away scores (0:1), turn 3 home moves a puk; then the away
// device's process ends without a word. Its new connection finds turn 4 open, gets the match
// with the score and the positions of the third verdict, and wins 0:3 with its next two shots.
TEST_F(RejoinTest, ADroppedPlayerRejoinsWithThePositionsAndScoreAndPlaysOn) {
  StartServer(RejoinSettings());
  const TestPlayer stayer = NewPlayer("Stayer");
  const TestPlayer dropper = NewPlayer("Dropper");
  auto home = Bot(stayer);
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(dropper, {"--drop-after", "3"});
  const auto awayLines = RunToEnd(*away);
  ASSERT_EQ(Count(awayLines, "dropping"), 1) << ::testing::PrintToString(awayLines);
  auto back = Bot(dropper);
  const auto backLines = RunToEnd(*back);
  const auto homeLines = RunToEnd(*home);

  ExpectWholeMatch(homeLines);
  ExpectWholeMatch(backLines);
  EXPECT_EQ(Count(awayLines, "in on_game_ended"), 0);
  EXPECT_EQ(Count(backLines, "rejoined"), 1);
  EXPECT_EQ(Find(backLines, "side "), "away puks 10");
  // The score as the third verdict left it, which the home device saw.
  const std::vector<std::string> homeScores = All(homeLines, "score ");
  ASSERT_GE(homeScores.size(), 3u);
  EXPECT_EQ(Find(backLines, "prepared "), homeScores[2].substr(0, homeScores[2].find(' ')));
  // The positions: the home device's board after the third verdict (its first board line is
  // the kick-off), in "on_game_prepared" and in the verdict sent again.
  const std::vector<std::string> homeBoards = All(homeLines, "board ");
  const std::vector<std::string> backBoards = All(backLines, "board ");
  ASSERT_GE(homeBoards.size(), 4u);
  ASSERT_GE(backBoards.size(), 2u);
  EXPECT_NE(homeBoards[3], homeBoards[0]);  // a puk has moved since the kick-off
  EXPECT_EQ(backBoards[0], homeBoards[3]);
  EXPECT_EQ(backBoards[1], homeBoards[3]);
  EXPECT_GE(Count(backLines, "in on_request_move_action"), 2);

  const auto end = GameInfoAtEnd(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["game_state"], "ended");  // played to its end, not forfeited
  EXPECT_EQ(GameInfoAtEnd(backLines), end);
  const auto results = store_->MatchResultsOf(dropper.user.id, 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].home.userId, stayer.user.id);
  EXPECT_EQ(results[0].away.score, end["away_score"]);
  EXPECT_EQ(store_->FindUserById(dropper.user.id)->experience, end["away_new_exp"]);
  EXPECT_EQ(store_->FindUserById(stayer.user.id)->experience, end["home_new_exp"]);
  EXPECT_GT(end["away_new_exp"].get<int>(), 0);
}

// Once the grace is over the seat is lost: the other player wins by forfeit, and the player's
// next "request_game" is a new search (here the AI), not the old match.
TEST_F(RejoinTest, APlayerWhoDoesNotComeBackInTimeLosesByForfeit) {
  MatchServerSettings settings = RejoinSettings();
  settings.timings.rejoinGrace = 300ms;
  // Long enough for the second bot's process to start and ask (a loaded machine takes a
  // second or more), or the first is paired with the AI; short for the late search.
  settings.aiWait = 3s;
  StartServer(settings);
  const TestPlayer stayer = NewPlayer("Stayer");
  const TestPlayer dropper = NewPlayer("Dropper");
  auto home = Bot(stayer);
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(dropper, {"--drop-after", "1"});
  const auto homeLines = RunToEnd(*home);

  ExpectWholeMatch(homeLines);
  const auto end = GameInfoAtEnd(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["game_state"], "forfeit");
  EXPECT_TRUE(end["home_is_winner"]);
  EXPECT_EQ(end["away_new_exp"], end["away_old_exp"]);
  EXPECT_EQ(store_->FindUserById(stayer.user.id)->experience, ExperienceFor(Outcome::Win, 0));

  auto late = Bot(dropper, {"--quit-after", "1"});
  const auto lateLines = RunToEnd(*late);
  EXPECT_EQ(Count(lateLines, "in match_found"), 1) << ::testing::PrintToString(lateLines);
  EXPECT_EQ(Count(lateLines, "rejoined"), 0);
  EXPECT_EQ(Find(lateLines, "side "), "home puks 10");  // alone: home against the AI
}

// Quitting (the game leaves the namespace) is no lost connection: the forfeit comes at once,
// with no seat held, however long the grace.
TEST_F(RejoinTest, QuittingOnPurposeForfeitsAtOnce) {
  LogCapture log;  // read only after the server's thread has stopped
  MatchServerSettings settings = RejoinSettings();
  settings.timings.rejoinGrace = 120s;
  StartServer(settings);
  const TestPlayer stayer = NewPlayer("Stayer");
  const TestPlayer quitter = NewPlayer("Quitter");
  auto home = Bot(stayer);
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(quitter, {"--quit-after", "2"});
  const auto homeLines = RunToEnd(*home);

  ExpectWholeMatch(homeLines);
  const auto end = GameInfoAtEnd(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["game_state"], "forfeit");
  EXPECT_FALSE(end["away_is_winner"]);
  server_.reset();
  EXPECT_TRUE(log.Contains("away device: left the match: forfeit"));
  EXPECT_FALSE(log.Contains("the seat is held"));
}

// The same player on a new connection while the old one still looks open to the server (a
// phone on another network, an app killed before its connection timed out): the new one takes
// the seat, the old one is closed, and the match goes on to its end.
TEST_F(RejoinTest, ANewConnectionTakesTheSeatFromAnOldOneThatLooksOpen) {
  StartServer(RejoinSettings());
  const TestPlayer stayer = NewPlayer("Stayer");
  const TestPlayer player = NewPlayer("Player");
  auto home = Bot(stayer);
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto first = Bot(player);
  ASSERT_TRUE(first->WaitForLine("in on_turn_success", 20s));
  auto second = Bot(player, {"--score"});
  const auto firstLines = RunToEnd(*first);
  const auto secondLines = RunToEnd(*second);
  const auto homeLines = RunToEnd(*home);

  EXPECT_EQ(Find(firstLines, "disconnect "), "io server disconnect");
  EXPECT_EQ(Count(firstLines, "in on_game_ended"), 0);
  ExpectWholeMatch(homeLines);
  ExpectWholeMatch(secondLines);
  EXPECT_EQ(Count(secondLines, "rejoined"), 1);
  const auto end = GameInfoAtEnd(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["game_state"], "ended");
  EXPECT_EQ(GameInfoAtEnd(secondLines), end);
  EXPECT_EQ(store_->MatchResultsOf(player.user.id, 5).size(), 1u);
}

using MatchTokenTest = MatchServerFixture;

// "request_game" is a use of the token: one in grace (its successor's answer lost) plays; once
// the successor has been used, the old token is refused like an unknown one, and the log names
// the account but never a token.
TEST_F(MatchTokenTest, ATokenInGracePlaysAndARetiredOneIsRefused) {
  LogCapture log;  // read only after the server's thread has stopped
  StartServer();
  const TestPlayer player = NewPlayer("Holder");
  const std::string successor = NewToken();
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(store_->RotateToken(HashToken(player.token), HashToken(successor), now).user);

  auto inGrace = Bot(player, {"--request-ai", "--quit-after", "1"});
  const auto graceLines = RunToEnd(*inGrace);
  EXPECT_EQ(Count(graceLines, "in match_found"), 1) << ::testing::PrintToString(graceLines);

  ASSERT_EQ(store_->UseToken(HashToken(successor), now).standing, TokenStanding::Current);
  auto replay = Bot(player);
  const auto replayLines = RunToEnd(*replay);
  EXPECT_EQ(Find(replayLines, "refused "), R"({"message":"unknown token"})");
  EXPECT_EQ(Count(replayLines, "in match_found"), 0);
  server_.reset();
  EXPECT_TRUE(log.Contains("a retired token of user " + player.user.id));
  for (const LogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find(player.token), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(successor), std::string::npos) << line.text;
  }
}

}  // namespace
}  // namespace brindle::server::testing
