// The device's whole side of a match, replayed with the game's own Socket.IO client and wire
// records against the match server: every outgoing event the game sends, in its order, and
// every incoming one checked in the order the game expects.

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "match_fixture.h"
#include "platform/log.h"
#include "platform/socketio/client.h"
#include "server/match/ai.h"
#include "wire/number_text.h"
#include "wire/records.h"

namespace brindle::server::testing {
namespace {

using ReplayTest = MatchServerFixture;

TEST_F(ReplayTest, DeviceConversationAgainstTheAiWithOurClient) {
  MatchServerSettings settings = FastSettings();
  settings.aiWait = 100ms;
  settings.rules.turnLimit = 4;
  StartServer(settings);
  const TestPlayer player = NewPlayer("Replayer");

  SocketIoOptions options;
  options.autoConnect = false;
  options.reconnection = false;
  SocketIoClient client("http://127.0.0.1:" + std::to_string(server_->Port()) + "/socket.io/",
                        options);
  std::vector<std::string> incoming;
  std::vector<PukModel> puks;
  std::string ballX = "0", ballY = "0";
  bool ended = false;
  std::optional<OnGameEnded> end;

  auto report = [&] {
    SimulationResultModel result;
    result.puks = puks;
    result.ballX = result.ballX_start = ballX;
    result.ballY = result.ballY_start = ballY;
    client.Emit("simulation_run_result", ToJson(result));
  };
  auto record = [&](const char* event) {
    client.On(event, [&, event](const SocketIoEvent& e) {
      incoming.push_back(event);
      const std::string* text = e.Text(0);
      const std::string json = text ? *text : "";
      const std::string name = event;
      if (name == "on_game_prepared") {
        const auto prepared = FromJson<OnGamePreparedModel>(json);
        ASSERT_TRUE(prepared);
        EXPECT_TRUE(prepared->is_playing_home);
        EXPECT_EQ(prepared->game_info.home_score, "0");
        puks = prepared->game_info.puks;
        client.Emit("ready_to_start");
      } else if (name == "on_request_move_action") {
        ASSERT_TRUE(FromJson<TurnStartModel>(json));
        const std::string own = puks.front().id;
        client.Emit("on_user_aiming", ToJson(AimDataModel(own, 90, 2)));
        client.Emit("on_action_performed", ToJson(PlayerActionModel(own, {0, 0})));
        report();
      } else if (name == "on_other_player_action") {
        const auto action = FromJson<PlayerActionModel>(json);
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->ai);
        report();
      } else if (name == "on_turn_success") {
        const auto results = FromJson<TurnResultsModel>(json);
        ASSERT_TRUE(results);
        puks = results->result.puks;
        ballX = results->result.ballX;
        ballY = results->result.ballY;
        client.Emit("ready_for_next_turn");
      } else if (name == "on_game_ended") {
        end = FromJson<OnGameEnded>(json);
        ended = true;
      }
    });
  };
  for (const char* event :
       {"match_found", "on_game_prepared", "on_game_started", "on_request_move_action",
        "on_request_wait_action", "on_other_player_action", "on_turn_success", "on_game_ended"})
    record(event);
  client.On("connect", [&](const SocketIoEvent&) {
    client.Emit("request_game", ToJson(RequestGameModel(player.token, false)));
  });
  client.Open();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!ended && std::chrono::steady_clock::now() < until) client.PollFor(50ms);
  client.Close();

  ASSERT_TRUE(ended);
  const std::vector<std::string> expected = {"match_found",
                                             "on_game_prepared",
                                             "on_game_started",
                                             "on_request_move_action",
                                             "on_turn_success",
                                             "on_request_wait_action",
                                             "on_other_player_action",
                                             "on_turn_success",
                                             "on_request_move_action",
                                             "on_turn_success",
                                             "on_request_wait_action",
                                             "on_other_player_action",
                                             "on_turn_success",
                                             "on_game_ended"};
  EXPECT_EQ(incoming, expected);
  ASSERT_TRUE(end);
  // The device reported every shot as moving nothing, so nobody scored.
  EXPECT_TRUE(end->game_info.is_draw);
  EXPECT_EQ(end->game_info.home_new_exp, ExperienceFor(Outcome::Draw, 0));
  EXPECT_EQ(store_->FindUserById(player.user.id)->experience, end->game_info.home_new_exp);
  EXPECT_EQ(store_->MatchResultsOf(player.user.id, 5).size(), 1u);
}

// A device driven step by step by the test, keeping the last text of each event it was sent.
struct StepDevice {
  StepDevice(uint16_t port, const TestPlayer& who)
      : client("http://127.0.0.1:" + std::to_string(port) + "/socket.io/", Options()), player(who) {
    for (const char* event : {"on_game_prepared", "on_request_move_action",
                              "on_other_player_action", "on_turn_success"})
      client.On(event, [this, event](const SocketIoEvent& e) {
        texts[event] = e.Text(0) ? *e.Text(0) : "";
      });
    client.On("connect", [this](const SocketIoEvent&) {
      client.Emit("request_game", ToJson(RequestGameModel(player.token, false)));
    });
    client.Open();
  }
  static SocketIoOptions Options() {
    SocketIoOptions options;
    options.autoConnect = false;
    options.reconnection = false;
    return options;
  }
  bool Got(const char* event) const { return texts.count(event) > 0; }

  SocketIoClient client;
  TestPlayer player;
  std::map<std::string, std::string> texts;
};

// A shot as a device plays it from `board`, played here before the match server runs: the
// pitch's main parts are process-wide, so two pitches may not work at once.
SimulationResultModel DeviceReport(const Board& board, const std::string& pukId, glm::vec2 shot) {
  const std::optional<SceneData> scene = LoadSceneData();
  if (!scene) return {};
  ShotPlanner pitch(*scene, 1);
  return pitch.Replay({PukModels(board), board.ball, pukId, shot, std::nullopt})
      .value_or(SimulationResultModel{});
}

// The text with its last digit (of the mantissa, in exponent form) one higher, or one lower
// from 9: a number off by one in its last place.
std::string OffByOneDigit(std::string text) {
  const size_t end = std::min(text.find_first_of("eE"), text.size());
  const size_t digit = text.find_last_of("0123456789", end == 0 ? 0 : end - 1);
  if (digit != std::string::npos) text[digit] = text[digit] == '9' ? '8' : char(text[digit] + 1);
  return text;
}

// One shot: the shooter's device reports it as the server plays it, the other device reports
// the same but for one digit in the last place of one number. The server's own result is the
// verdict, to the last digit; only the second report is overruled, logged with its player's id
// and no token, and counted against that player when the match ends.
TEST_F(ReplayTest, AReportOffByOneDigitIsOverruledAndChangesNothing) {
  const TestPlayer first = NewPlayer("First");
  const TestPlayer second = NewPlayer("Second");
  const RuleSettings rules;
  const std::string puk = "h4";
  const glm::vec2 shot{0.4f, 2.5f};
  // Either player may be seated at home: the shot from both seatings.
  const std::map<std::string, SimulationResultModel> exact = {
      {first.user.id, DeviceReport(KickOffBoard(rules, first.user.id, second.user.id), puk, shot)},
      {second.user.id,
       DeviceReport(KickOffBoard(rules, second.user.id, first.user.id), puk, shot)}};
  for (const auto& [home, report] : exact) ASSERT_EQ(report.puks.size(), 10u) << home;

  LogCapture log;  // read only after the server's thread has stopped
  MatchServerSettings settings = FastSettings();
  settings.rules.turnLimit = 1;
  StartServer(settings);
  StepDevice a(server_->Port(), first);
  StepDevice b(server_->Port(), second);
  auto pumpUntil = [&](auto done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      a.client.PollFor(5ms);
      b.client.PollFor(5ms);
    }
    return done();
  };
  ASSERT_TRUE(pumpUntil([&] { return a.Got("on_game_prepared") && b.Got("on_game_prepared"); }));
  a.client.Emit("ready_to_start");
  b.client.Emit("ready_to_start");
  ASSERT_TRUE(pumpUntil(
      [&] { return a.Got("on_request_move_action") || b.Got("on_request_move_action"); }));
  StepDevice& shooter = a.Got("on_request_move_action") ? a : b;  // home: the first turn is its
  StepDevice& waiter = &shooter == &a ? b : a;
  const SimulationResultModel& truth = exact.at(shooter.player.user.id);
  SimulationResultModel nudged = truth;
  const auto moved = std::find_if(nudged.puks.begin(), nudged.puks.end(),
                                  [&](const PukModel& p) { return p.id == puk; });
  ASSERT_NE(moved, nudged.puks.end());
  ASSERT_NE(moved->x, "0") << "the shot moved nothing";
  moved->x = OffByOneDigit(moved->x);
  ASSERT_NE(ToJson(nudged), ToJson(truth));

  shooter.client.Emit("on_action_performed", ToJson(PlayerActionModel(puk, shot)));
  ASSERT_TRUE(pumpUntil([&] { return waiter.Got("on_other_player_action"); }));
  waiter.client.Emit("simulation_run_result", ToJson(nudged));
  shooter.client.Emit("simulation_run_result", ToJson(truth));
  ASSERT_TRUE(
      pumpUntil([&] { return shooter.Got("on_turn_success") && waiter.Got("on_turn_success"); }));
  const auto verdict = FromJson<TurnResultsModel>(shooter.texts["on_turn_success"]);
  ASSERT_TRUE(verdict);
  for (const PukModel& expected : truth.puks) {
    const auto got = std::find_if(verdict->result.puks.begin(), verdict->result.puks.end(),
                                  [&](const PukModel& p) { return p.id == expected.id; });
    ASSERT_NE(got, verdict->result.puks.end()) << expected.id;
    EXPECT_EQ(got->x, expected.x) << expected.id;
    EXPECT_EQ(got->y, expected.y) << expected.id;
  }
  EXPECT_EQ(verdict->result.ballX, truth.ballX);
  EXPECT_EQ(verdict->result.ballY, truth.ballY);
  shooter.client.Emit("ready_for_next_turn");
  waiter.client.Emit("ready_for_next_turn");
  ASSERT_TRUE(pumpUntil([&] { return store_->MatchResultsOf(first.user.id, 1).size() == 1; }));
  a.client.Close();
  b.client.Close();
  server_.reset();

  EXPECT_EQ(store_->FindUserById(shooter.player.user.id)->disagreeingReports, 0);
  EXPECT_EQ(store_->FindUserById(waiter.player.user.id)->disagreeingReports, 1);
  std::vector<std::string> overruled;
  for (const auto& line : log.Lines())
    if (line.text.find("overruled") != std::string::npos &&
        line.text.find("differs") != std::string::npos)
      overruled.push_back(line.text);
  ASSERT_EQ(overruled.size(), 1u) << ::testing::PrintToString(overruled);
  EXPECT_NE(overruled[0].find(waiter.player.user.id), std::string::npos) << overruled[0];
  for (const TestPlayer* player : {&first, &second})
    EXPECT_EQ(overruled[0].find(player->token), std::string::npos) << overruled[0];
}

}  // namespace
}  // namespace brindle::server::testing
