// The device's whole side of a match, replayed with the game's own Socket.IO client and wire
// records against the match server: every outgoing event the game sends, in its order, and
// every incoming one checked in the order the game expects.

#include <nlohmann/json.hpp>

#include "match_fixture.h"
#include "net/records.h"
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

}  // namespace
}  // namespace brindle::server::testing
