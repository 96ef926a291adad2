// The device's whole side of a match, replayed with the game's own Socket.IO client and wire
// records against the match server: every outgoing event the game sends, in its order, and
// every incoming one checked in the order the game expects.

#include <map>
#include <nlohmann/json.hpp>

#include "match_fixture.h"
#include "net/number_text.h"
#include "net/records.h"
#include "platform/log.h"
#include "platform/socketio/client.h"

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

// Both devices report the same text, the shooter's last: the verdict is that report, judged as
// if each device had sent its own.
TEST_F(ReplayTest, SameReportFromBothDevicesIsTheVerdict) {
  struct Case {
    const char* name;
    float moveX;    // how far the reports move the shooter's puk
    bool accepted;  // the verdict keeps the move, or the positions before the shot
  };
  for (const Case& c : {Case{"inside the pitch", 1, true}, Case{"off the pitch", 1000, false}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;  // read only after the server's thread has stopped
    StartServer();
    StepDevice first(server_->Port(), NewPlayer("First"));
    StepDevice second(server_->Port(), NewPlayer("Second"));
    auto pumpUntil = [&](auto done, std::chrono::milliseconds limit = 10s) {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!done() && std::chrono::steady_clock::now() < until) {
        first.client.PollFor(5ms);
        second.client.PollFor(5ms);
      }
      return done();
    };
    ASSERT_TRUE(
        pumpUntil([&] { return first.Got("on_game_prepared") && second.Got("on_game_prepared"); }));
    const auto prepared = FromJson<OnGamePreparedModel>(first.texts["on_game_prepared"]);
    ASSERT_TRUE(prepared);
    first.client.Emit("ready_to_start");
    second.client.Emit("ready_to_start");
    ASSERT_TRUE(pumpUntil([&] {
      return first.Got("on_request_move_action") || second.Got("on_request_move_action");
    }));
    StepDevice& shooter = first.Got("on_request_move_action") ? first : second;
    StepDevice& waiter = &shooter == &first ? second : first;

    SimulationResultModel report;
    report.puks = prepared->game_info.puks;
    report.ballX = report.ballY = report.ballX_start = report.ballY_start = "0";
    auto own = std::find_if(report.puks.begin(), report.puks.end(), [&](const PukModel& puk) {
      return puk.player_id == shooter.player.user.id;
    });
    ASSERT_NE(own, report.puks.end());
    const std::string before = own->x;
    own->x = FormatNumberText(ParseNumberText(own->x).value() + c.moveX);
    const std::string text = ToJson(report);

    shooter.client.Emit("on_action_performed", ToJson(PlayerActionModel(own->id, {0, 0})));
    ASSERT_TRUE(pumpUntil([&] { return waiter.Got("on_other_player_action"); }));
    waiter.client.Emit("simulation_run_result", text);
    pumpUntil([] { return false; }, 300ms);  // the shooter's report comes second
    shooter.client.Emit("simulation_run_result", text);
    ASSERT_TRUE(
        pumpUntil([&] { return shooter.Got("on_turn_success") && waiter.Got("on_turn_success"); }));

    const auto results = FromJson<TurnResultsModel>(shooter.texts["on_turn_success"]);
    ASSERT_TRUE(results);
    const auto moved = std::find_if(results->result.puks.begin(), results->result.puks.end(),
                                    [&](const PukModel& puk) { return puk.id == own->id; });
    ASSERT_NE(moved, results->result.puks.end());
    EXPECT_EQ(ParseNumberText(moved->x).value(),
              ParseNumberText(c.accepted ? own->x : before).value());
    EXPECT_EQ(shooter.texts["on_turn_success"], waiter.texts["on_turn_success"]);
    first.client.Close();
    second.client.Close();
    server_.reset();
    int rejected = 0;
    for (const auto& line : log.Lines())
      rejected += line.text.find("simulation result rejected") != std::string::npos;
    EXPECT_EQ(rejected, c.accepted ? 0 : 2);  // one for each device's report
  }
}

}  // namespace
}  // namespace brindle::server::testing
