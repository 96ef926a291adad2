// Whole matches against the match server, the devices played by the stock socket.io-client
// (tests/peers/player_bot.js), from "request_game" to "on_game_ended".

#include <nlohmann/json.hpp>

#include "platform/log.h"

#include "match_fixture.h"

namespace brindle::server::testing {
namespace {

nlohmann::json EndRecord(const std::vector<std::string>& lines) {
  const std::string text = Find(lines, "ended ");
  return text.empty() ? nlohmann::json() : nlohmann::json::parse(text)["game_info"];
}

// What every finished device conversation must show: the order held, the transport upgraded.
void ExpectCleanConversation(const std::vector<std::string>& lines) {
  EXPECT_EQ(Count(lines, "violation"), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "in match_found"), 1);
  EXPECT_EQ(Count(lines, "in on_game_prepared"), 1);
  EXPECT_EQ(Count(lines, "in on_game_started"), 1);
  EXPECT_EQ(Count(lines, "in on_game_ended"), 1) << ::testing::PrintToString(lines);
}

using MatchFlowTest = MatchServerFixture;

// The bots' shots here are nudges that cannot reach a goal, so every goal a report claims is a
// lie. The bots do not simulate: each report they send is wrong, and the server's own result
// stands every time.
constexpr const char* kNudge = "0.01,0.01";

// A device that reports the ball in the opponent's goal after each of its shots: the server plays
// every shot itself, so no lie scores, each report it overrules is counted against its sender,
// and the match runs its whole course.
TEST_F(MatchFlowTest, ALyingDeviceNeverScoresAndItsReportsAreCounted) {
  StartServer();
  const TestPlayer liar = NewPlayer("Liar");
  const TestPlayer other = NewPlayer("Other");
  auto home = Bot(liar, {"--score", "--shot", kNudge});
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(other, {"--shot", kNudge});
  const auto homeLines = RunToEnd(*home);
  const auto awayLines = RunToEnd(*away);

  ExpectCleanConversation(homeLines);
  ExpectCleanConversation(awayLines);
  EXPECT_EQ(Count(homeLines, "upgrade websocket"), 1);
  EXPECT_EQ(Find(homeLines, "side "), "home puks 10");
  EXPECT_EQ(Find(awayLines, "side "), "away puks 10");
  EXPECT_EQ(Count(homeLines, "goal true"), 0);
  EXPECT_EQ(Count(homeLines, "in on_turn_success"), FastSettings().rules.turnLimit);

  const auto end = EndRecord(awayLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["home_score"], 0);
  EXPECT_EQ(end["away_score"], 0);
  EXPECT_TRUE(end["is_draw"]);
  EXPECT_EQ(end["home_new_exp"], ExperienceFor(Outcome::Draw, 0));

  const auto results = store_->MatchResultsOf(liar.user.id, 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].away.userId, other.user.id);
  EXPECT_EQ(results[0].home.score, 0);
  for (const auto& [player, lines] :
       {std::pair{&liar, &homeLines}, std::pair{&other, &awayLines}}) {
    const std::optional<User> stored = store_->FindUserById(player->user.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->experience, ExperienceFor(Outcome::Draw, 0));
    EXPECT_GT(Count(*lines, "reported"), 0);
    EXPECT_EQ(stored->disagreeingReports, Count(*lines, "reported"));
  }
}

TEST_F(MatchFlowTest, PlayerAloneGetsTheAiAndUnplayedTurnsPass) {
  MatchServerSettings settings = FastSettings();
  settings.aiWait = 200ms;
  settings.rules.turnLimit = 6;
  StartServer(settings);
  const TestPlayer player = NewPlayer("Solo");
  auto bot = Bot(player, {"--no-shot", "--transports", "polling"});
  const auto lines = RunToEnd(*bot);

  ExpectCleanConversation(lines);
  EXPECT_EQ(Count(lines, "upgrade"), 0);  // told to stay on polling
  EXPECT_EQ(Count(lines, "in on_request_move_action"), 3);
  EXPECT_EQ(Count(lines, "in on_other_player_action"), 3);  // the AI shoots on its turns
  EXPECT_EQ(Count(lines, "in on_turn_success"), 6);
  const auto end = EndRecord(lines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["away_old_lvl"], 1);
  EXPECT_EQ(end["away_new_exp"], 0);  // the AI earns nothing
  const auto results = store_->MatchResultsOf(player.user.id, 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].away.userId, "");
}

TEST_F(MatchFlowTest, AiSwitchPlaysAiAgainstAiThroughTheDevice) {
  StartServer();
  const TestPlayer player = NewPlayer("Watcher");
  auto bot = Bot(player, {"--request-ai"});
  const auto lines = RunToEnd(*bot);

  ExpectCleanConversation(lines);
  EXPECT_EQ(Count(lines, "in requested_ai_shot"), Count(lines, "in on_request_move_action"));
  EXPECT_GE(Count(lines, "in requested_ai_shot"), 1);
  EXPECT_GE(Count(lines, "in on_other_player_action"), 1);
  EXPECT_EQ(Count(lines, "in on_turn_success"), 10);
  EXPECT_EQ(store_->MatchResultsOf(player.user.id, 5).size(), 1u);
}

TEST_F(MatchFlowTest, LeavingMidMatchForfeits) {
  StartServer();
  const TestPlayer stayer = NewPlayer("Stayer");
  const TestPlayer leaver = NewPlayer("Leaver");
  auto home = Bot(stayer);
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(leaver, {"--quit-after", "2"});
  const auto awayLines = RunToEnd(*away);
  const auto homeLines = RunToEnd(*home);

  EXPECT_EQ(Count(awayLines, "quitting"), 1);
  ExpectCleanConversation(homeLines);
  const auto end = EndRecord(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_TRUE(end["home_is_winner"]);
  EXPECT_FALSE(end["away_is_winner"]);
  EXPECT_EQ(end["game_state"], "forfeit");
  EXPECT_EQ(end["away_new_exp"], end["away_old_exp"]);
  ASSERT_EQ(store_->MatchResultsOf(leaver.user.id, 5).size(), 1u);
  EXPECT_EQ(store_->FindUserById(stayer.user.id)->experience, ExperienceFor(Outcome::Win, 0));
}

TEST_F(MatchFlowTest, BadAndOutOfTurnEventsAreIgnored) {
  LogCapture log;  // read only after the server's thread has stopped
  StartServer();
  const TestPlayer rogue = NewPlayer("Rogue");
  const TestPlayer scorer = NewPlayer("Scorer");
  auto home = Bot(rogue, {"--misbehave", "--shot", kNudge});
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(scorer, {"--score", "--shot", kNudge});
  // A second, well-behaved match at the same time must not notice.
  const TestPlayer solo = NewPlayer("Bystander");
  auto bystander = Bot(solo, {"--request-ai"});
  const auto homeLines = RunToEnd(*home);
  const auto awayLines = RunToEnd(*away);
  const auto soloLines = RunToEnd(*bystander);

  ExpectCleanConversation(homeLines);
  ExpectCleanConversation(awayLines);
  ExpectCleanConversation(soloLines);
  // None of the rogue's shots counted, and none of the scorer's claimed goals.
  const auto end = EndRecord(homeLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["away_score"], 0);
  EXPECT_EQ(end["home_score"], 0);
  EXPECT_EQ(Count(homeLines, "in on_turn_success"), FastSettings().rules.turnLimit);
  EXPECT_EQ(Count(soloLines, "in on_turn_success"), 10);
  server_.reset();
  EXPECT_TRUE(log.Contains("over the rate limit"));
  EXPECT_TRUE(log.Contains("shot that is not a shot of one of its puks"));
  EXPECT_TRUE(log.Contains("event with unexpected arguments ignored"));
}

TEST_F(MatchFlowTest, DeviceThatNeverReportsDoesNotStallTheMatch) {
  MatchServerSettings settings = FastSettings();
  settings.timings.reportDeadline = 300ms;
  settings.rules.turnLimit = 4;
  StartServer(settings);
  const TestPlayer quiet = NewPlayer("Quiet");
  const TestPlayer scorer = NewPlayer("Scorer");
  auto home = Bot(quiet, {"--no-report", "--shot", kNudge});
  ASSERT_TRUE(home->WaitForLine("connect", 10s));
  auto away = Bot(scorer, {"--score", "--shot", kNudge});
  const auto homeLines = RunToEnd(*home);
  const auto awayLines = RunToEnd(*away);
  ExpectCleanConversation(homeLines);
  ExpectCleanConversation(awayLines);
  EXPECT_EQ(Count(awayLines, "in on_turn_success"), 4);
  // Every shot is judged by the server's own result: the missing reports are not waited for
  // past their deadline, and the claimed goals do not count.
  const auto end = EndRecord(awayLines);
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["away_score"], 0);
  EXPECT_EQ(store_->FindUserById(quiet.user.id)->disagreeingReports, 0);
}

TEST_F(MatchFlowTest, UnknownTokenIsRefusedAndDisconnected) {
  StartServer();
  TestPlayer stranger;
  stranger.token = NewToken();  // never stored
  stranger.user.id = "nobody";
  auto bot = Bot(stranger);
  const auto lines = RunToEnd(*bot);
  EXPECT_EQ(Find(lines, "refused "), R"({"message":"unknown token"})");
  EXPECT_EQ(Find(lines, "disconnect "), "io server disconnect");
  EXPECT_EQ(Count(lines, "in match_found"), 0);
}

}  // namespace
}  // namespace brindle::server::testing
