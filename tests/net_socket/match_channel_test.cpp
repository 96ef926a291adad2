// The match server channel of NetworkManager against the stock npm socket.io server
// (tests/peers/match_peer.js): the address, the incoming events and their receivers, the send
// operations, the connection errors with the time-out, and closing. Runs in the configured
// build and again in a release build, where no channel line may appear.

#include <gtest/gtest.h>

#include "match/puk_aim.h"
#include "net_socket/match_peer.h"
#include "platform/widgets.h"
#include "sim/puk_controller.h"
#include "ui/end_game_panel_controller.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChannelScene;
using test::HasLine;
using test::MatchPeer;
using test::Puk;
using test::Turn;

// --- Records with a value in every field the game reads, so a lost field shows. ---

MatchFoundModel FoundMatch() {
  MatchFoundModel data;
  data.playerA.id = "u-1";
  data.playerA.lvl = 4;
  data.playerA.avatar_id = 2;
  data.playerB.id = "u-2";
  data.playerB.lvl = 9;
  data.game_info.field_id = 7;
  return data;
}

OnGamePreparedModel PreparedGame() {
  OnGamePreparedModel data;
  data.is_playing_home = true;
  data.game_info.puks = {Puk("p1", "u-1", "0.5", "-2"), Puk("p2", "u-2", "-0.5", "2")};
  data.game_info.ball.x = "0";
  data.game_info.ball.y = "0.25";
  data.game_info.home_score = "0";
  data.game_info.away_score = "0";
  data.home_team.name = "Ödön";  // non-ASCII text travels unchanged
  return data;
}

TurnResultsModel TurnResult() {
  TurnResultsModel data;
  data.ts = 3;
  data.result.puks = {Puk("p1", "u-1", "1", "-1.5")};
  data.result.ballX = "0.75";
  data.result.ballY = "-3";
  data.result.goalMade = true;
  data.game_info.home_score = "1";
  data.game_info.away_score = "0";
  return data;
}

OnGameEnded EndedGame() {
  OnGameEnded data;
  data.game_info.home_score = 2;
  data.game_info.away_score = 1;
  data.game_info.home_new_exp = 120;
  data.game_info.home_is_winner = true;
  return data;
}

PlayerActionModel AiShot() {
  PlayerActionModel shot;
  shot.ai = true;
  shot.pukId = "p1";
  shot.X = "3";
  shot.Y = "-4.5";
  return shot;
}

class MatchChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Running()) << "node or tests/peers/node_modules missing";
  }

  MatchPeer peer;
  LogCapture log;
  ChannelScene game{peer.Port()};
};

TEST(MatchChannelAddress, IsTheConfiguredHostPortAndEnginePath) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  NetworkManager& network = scene.CreateEntity("Network").AddComponent<NetworkManager>();
  EXPECT_FALSE(network.SocketUrl());

  ConfigModel config;
  config.socketUrl = "https://match.example.com";
  config.socketPort = 4003;
  network.CurrentConfig = config;
  EXPECT_EQ(network.SocketUrl(), "https://match.example.com:4003/socket.io/");
}

TEST(MatchChannelAddress, ConnectingBeforeTheConfigurationDoesNothingButWarn) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  NetworkManager& network = scene.CreateEntity("Network").AddComponent<NetworkManager>();
  LogCapture log;
  bool called = false;
  network.ConnectToMatchServer([&](bool) { called = true; });
  scene.Advance(11.0f);
  EXPECT_FALSE(network.HasConnection());
  EXPECT_FALSE(called);
  EXPECT_FALSE(network.IsInvoking("HandleGameServiceTimeout"));
  EXPECT_TRUE(log.Contains("no configuration has arrived"));
}

// Every incoming event of the table, with its record: each reaches its receivers with the
// record as parsed (each row waits for what its receivers do with it), the two-step handlers in
// their order, and "on_game_ended" closes the channel without the disconnect counting.
TEST_F(MatchChannelTest, EveryIncomingEventReachesItsReceiverWithItsRecord) {
  game.users->SetUserId("u-1");
  ASSERT_TRUE(game.Connect());
  ASSERT_TRUE(game.ConnectDriver(peer));
  game.network->RequestAGame([&](const MatchFoundModel& data) { game.match->MatchFound(data); },
                             false);
  MatchController& match = *game.match;
  InGamePanelController& panel = *game.panel;
  auto puk = [&](const char* id) { return match.GetPukById(id); };

  struct Incoming {
    std::string event;
    std::string text;  // the first argument; "" for none
    std::function<bool()> received;
    std::string line;  // the INCOMING line; "" for none
  };
  const std::string found = ToJson(FoundMatch());
  const std::string prepared = ToJson(PreparedGame());
  const std::string move = ToJson(Turn(15));
  const std::string wait = ToJson(Turn(8));
  const std::string shot = ToJson(PlayerActionModel("p2", {1.5f, -2.25f}));
  const std::string result = ToJson(TurnResult());
  const std::string aim = ToJson(AimDataModel("p2", 90.5f, 3.25f));
  const std::string aiShot = ToJson(AiShot());
  const std::string ended = ToJson(EndedGame());
  const std::vector<Incoming> table = {
      {"match_found", found,
       [&] { return match.MatchFoundData && ToJson(*match.MatchFoundData) == found; },
       "on_match_found: " + found},
      // The match first, then the panel, which keeps the same record.
      {"on_game_prepared", prepared,
       [&] {
         return match.GamePreparedData && ToJson(*match.GamePreparedData) == prepared &&
                panel.Data() && ToJson(*panel.Data()) == prepared;
       },
       "on_game_prepared: " + prepared},
      {"on_game_started", "", [&] { return panel.UserTurnTimeImage->FillAmount == 1; },
       "on_game_started"},
      {"on_request_move_action", move,
       [&] {
         return match.IsUserTurn && !match.UserTurnTaken &&
                panel.TurnNotificationText->text == "YOUR TURN";
       },
       "on_request_move_action: " + move},
      {"on_request_wait_action", wait,
       [&] { return !match.IsUserTurn && panel.TurnNotificationText->text == "OPPONENTS TURN"; },
       "on_request_wait_action: " + wait},
      {"on_other_player_action", shot,
       [&] {
         return match.ActionPending() && match.PendingPuk() == "p2" &&
                match.PendingImpulse() == glm::vec2(90, -135);
       },
       "on_other_player_action: " + shot},
      {"on_other_player_aiming", aim,
       [&] {
         return AimOf(*puk("p2"))->GettingAimData() &&
                std::abs(AimOf(*puk("p2"))->IndicatorAngle() - 90.5f) < 1e-3f;
       },
       ""},
      {"requested_ai_shot", aiShot,
       [&] { return match.UserTurnTaken && match.AbsoluteAimPosition == glm::vec2(3, -4.5f); },
       "AI SHOT RECIVED: " + aiShot},
      // The score first, as the local side sees it, then the verdict: a goal, so the puk slides.
      {"on_turn_success", result,
       [&] {
         return panel.UserScoreText->text == "1" && panel.OpponentScoreText->text == "0" &&
                match.IsFirstMove && match.AnimationsRunning() == 1;
       },
       "on_turn_success: " + result},
      {"on_game_ended", ended,
       [&] {
         auto* end = game.ui->GetViewController<EndGamePanelController>(GameState::EndMatch);
         return match.MatchEnded && end->Data() && ToJson(OnGameEnded{*end->Data()}) == ended &&
                !game.network->HasConnection();
       },
       "on_game_ended: " + ended},
  };

  for (const Incoming& incoming : table) {
    SCOPED_TRACE(incoming.event);
    game.Relay(incoming.event,
               incoming.text.empty() ? json::array() : json::array({incoming.text}));
    ASSERT_TRUE(game.RunUntil(incoming.received));
    if (!incoming.line.empty()) {
      EXPECT_CHANNEL_LINE(log, "INCOMING -- " + incoming.line);
    }
    // The matchmaking screen would start the match once the pictures are in; this scene
    // serves none, so the test starts it.
    if (incoming.event == "on_game_prepared") {
      match.ReadyToStartGame();
      panel.UserTurnTimeImage->FillAmount = 0;  // "on_game_started" fills it
    }
  }

  // "on_game_ended" closed the channel; the disconnect of that close is no error.
  ASSERT_TRUE(test::PeerWrote(game, peer, "disconnect ", 1, "client namespace disconnect"));
  game.RunFor(100ms);
  EXPECT_EQ(game.ui->GetGameState(), GameState::EndMatch);
}

// An event whose first argument is missing, is not a text or is not its record passes nothing
// on; "on_game_prepared" writes no line then, the others their prefix line.
TEST_F(MatchChannelTest, AnEventWithoutItsRecordPassesNothingOn) {
  ASSERT_TRUE(game.Connect());
  ASSERT_TRUE(game.ConnectDriver(peer));
  MatchController& match = *game.match;
  InGamePanelController& panel = *game.panel;
  // "on_game_started" fills the bars: once they are full again, every event before it was
  // handled, since events arrive in order.
  auto handledUpTo = [&] {
    panel.UserTurnTimeImage->FillAmount = 0.5f;
    game.Relay("on_game_started");
    return game.RunUntil([&] { return panel.UserTurnTimeImage->FillAmount == 1; });
  };
  // A match found before any request has no callback to go to.
  game.Relay("match_found", json::array({ToJson(FoundMatch())}));
  ASSERT_TRUE(handledUpTo());
  EXPECT_FALSE(match.MatchFoundData);
  game.network->RequestAGame([&](const MatchFoundModel& data) { game.match->MatchFound(data); },
                             false);

  const std::vector<std::string> events = {"match_found",
                                           "on_game_prepared",
                                           "on_request_move_action",
                                           "on_request_wait_action",
                                           "on_turn_success",
                                           "on_other_player_action",
                                           "on_game_ended",
                                           "on_other_player_aiming",
                                           "requested_ai_shot"};
  const std::vector<json> badArguments = {
      json::array(),                                                                  // no argument
      json::array({5}),                                                               // not a text
      json::array({"not json"}),                                                      // not JSON
      json::array({R"({"turn_timout":"soon","game_info":7,"ai":"yes","pukId":3})"}),  // wrong types
  };
  for (const std::string& event : events) {
    for (const json& args : badArguments) game.Relay(event, args);
  }
  ASSERT_TRUE(handledUpTo());
  EXPECT_FALSE(match.MatchFoundData);
  EXPECT_FALSE(match.GamePreparedData);
  EXPECT_FALSE(panel.Data());
  EXPECT_FALSE(match.IsUserTurn);
  EXPECT_TRUE(match.UserTurnTaken);
  EXPECT_EQ(panel.NotificationsShown(), 0);
  EXPECT_FALSE(match.ActionPending());
  EXPECT_FALSE(match.MatchEnded);
  EXPECT_TRUE(game.network->HasConnection());

  EXPECT_FALSE(log.Contains("on_game_prepared:"));
  EXPECT_CHANNEL_LINE(log, "INCOMING -- on_request_move_action: ");
  EXPECT_CHANNEL_LINE(log, "INCOMING -- on_turn_success: not json");
  EXPECT_CHANNEL_LINE(log, "INCOMING -- on_game_ended: ");
  EXPECT_CHANNEL_LINE(log, "INCOMING -- AI SHOT RECIVED: ");
  EXPECT_TRUE(log.Contains("'on_other_player_aiming' does not hold its record"));
  EXPECT_TRUE(log.Contains("'match_found' arrived before any game was requested"));
}

// Every send operation: its event, its one JSON text argument (or none) as the stock server
// receives it, and its OUTGOING line; "request_game" carries the token but its line does not.
TEST_F(MatchChannelTest, EverySendGoesOutWithItsArgumentAndLine) {
  const std::string token = "tok-5e3b9a41c7";
  game.users->SetUserToken(token);
  ASSERT_TRUE(game.Connect());

  SimulationResultModel stopped;
  stopped.puks = {Puk("p1", "u-1", "1.25", "-3")};
  stopped.ballX = "0.5";
  stopped.ballY = "4";
  stopped.isHomeGoal = true;
  SimulationResultModel positions = stopped;
  positions.isHomeGoal = false;
  const PlayerActionModel shot("p1", {2.5f, -1.0f});
  const AimDataModel aim("pük-✓", 270.25f, 4.5f);

  struct Outgoing {
    std::string event;
    std::function<void()> send;
    std::optional<std::string> argument;  // none: the event has no argument
    std::string line;                     // the OUTGOING line; "" for none
  };
  const std::string request = ToJson(RequestGameModel(token, true));
  const std::vector<Outgoing> table = {
      {"request_game", [&] { game.network->RequestAGame([](const MatchFoundModel&) {}, true); },
       request, R"(request game: {"token":"","request_ai":true})"},
      {"ready_to_start", [&] { game.network->ReadyToStart(); }, std::nullopt, "ready to start"},
      {"on_user_aiming", [&] { game.network->SendAimingData(aim); }, ToJson(aim), ""},
      {"on_action_performed", [&] { game.network->SendPlayerAction(shot); }, ToJson(shot),
       "send player action: " + ToJson(shot)},
      {"simulation_run_result", [&] { game.network->SendSimulationRunResult(stopped); },
       ToJson(stopped), " simulation run result: " + ToJson(stopped)},
      {"on_request_ai_shot", [&] { game.network->RequestAiShot(positions); }, ToJson(positions),
       "request ai shot: " + ToJson(positions)},
      {"ready_for_next_turn", [&] { game.network->SendReadyForNextTurn(); }, std::nullopt,
       "ready for next turn"},
  };
  for (const Outgoing& outgoing : table) outgoing.send();
  ASSERT_TRUE(game.RunUntil([&] { return peer.Events().size() >= table.size(); }));

  const auto received = peer.Events();
  ASSERT_EQ(received.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].event);
    EXPECT_EQ(received[i].first, table[i].event);
    const json& args = received[i].second;
    if (table[i].argument) {
      ASSERT_EQ(args.size(), 1u);
      ASSERT_TRUE(args[0].is_string());
      EXPECT_EQ(args[0].get<std::string>(), *table[i].argument);
    } else {
      EXPECT_EQ(args, json::array());
    }
    if (!table[i].line.empty()) {
      EXPECT_CHANNEL_LINE(log, "OUTGOING -- " + table[i].line);
    }
  }
  // The token did travel, and no line shows it.
  EXPECT_NE(request.find(token), std::string::npos);
  for (const LogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
  }
}

// A simulation that ends after the match was left finds no connection: a warning, nothing sent.
TEST_F(MatchChannelTest, SimulationResultWithoutAConnectionOnlyWarns) {
  const std::string warning =
      "TRIED TO SEND A MESSAGE BUT THE SOCKET WAS CLOSED< THIS SHOULD BE CLEANED UPPPP!!!";
  SimulationResultModel stopped;
  stopped.ballX = "1";
  game.network->SendSimulationRunResult(stopped);
  EXPECT_EQ(test::LineCount(log, warning), 1u);

  ASSERT_TRUE(game.Connect());
  game.network->CloseConnection();
  game.network->SendSimulationRunResult(stopped);
  game.network->SendReadyForNextTurn();  // the other sends drop with a warning of their own
  EXPECT_EQ(test::LineCount(log, warning), 2u);
  EXPECT_TRUE(log.Contains("'ready_for_next_turn' not sent"));
  EXPECT_FALSE(log.Contains("simulation run result:"));
  EXPECT_FALSE(log.Contains("ready for next turn"));
  ASSERT_TRUE(test::PeerWrote(game, peer, "disconnect "));
  EXPECT_TRUE(peer.Events().empty());
}

// Nothing listens: the first three errors are each reported at once (callback false, the
// network-error state, the warning line) and cancel their time-out; the fourth is silent and its
// time-out restarts the game 10 s of game time after that attempt began. A successful
// connection then sets the count back, and three errors are reported again.
TEST_F(MatchChannelTest, ThreeErrorsAreReportedThenTheTimeOutRestarts) {
  const uint16_t deadPort = test::DeadPort();
  game.network->CurrentConfig->socketPort = deadPort;
  std::vector<bool> reports;
  auto attempt = [&](int expectedCount) {
    // Each attempt begins as after a restart: the channel closed, no view showing.
    game.network->CloseConnection();
    game.ui->UpdateGameState(GameState::None);
    game.network->ConnectToMatchServer([&](bool connected) { reports.push_back(connected); });
    return game.RunUntil([&] { return game.network->retryCount == expectedCount; });
  };
  // Whether the error is on the screen: its state current, its view switched on.
  auto errorShown = [&] {
    const MainView* view = game.ui->GetMainView(GameState::NetworkError);
    return game.ui->GetGameState() == GameState::NetworkError && view &&
           view->GetEntity().ActiveInHierarchy();
  };

  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(attempt(i));
    EXPECT_EQ(reports, std::vector<bool>(static_cast<size_t>(i), false));
    EXPECT_TRUE(errorShown());
    // A time-out that was not cancelled would fall due in the next attempts' game time.
    game.scene.Advance(3.0f);
  }
  EXPECT_EQ(test::LineCount(log, "OUTGOING -- Error connecting to server"),
            TarqBuildSettings::DevBuild ? 3u : 0u);

  const float fourthBegan = game.scene.Time();
  ASSERT_TRUE(attempt(4));
  game.RunFor(50ms);
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(game.ui->GetGameState(), GameState::None);

  // A restart marks the match over and starts the start-up chain again a second later.
  game.match->MatchEnded = false;
  auto restarted = [&] {
    return game.match->MatchEnded && game.game->IsInvoking("InitialiseGame");
  };
  game.scene.Advance(fourthBegan + 9.9f - game.scene.Time());
  EXPECT_FALSE(restarted());
  EXPECT_FALSE(log.Contains("Should timeout"));
  game.scene.Advance(0.2f);
  ASSERT_TRUE(restarted());
  EXPECT_TRUE(HasLine(log, "Should timeout"));

  // Closing and restarting keep the count; connecting sets it back and cancels the time-out.
  EXPECT_EQ(game.network->retryCount, 4);
  game.network->CloseConnection();
  game.network->CurrentConfig->socketPort = peer.Port();
  ASSERT_TRUE(game.Connect());
  EXPECT_EQ(game.network->retryCount, 0);
  EXPECT_CHANNEL_LINE(log, "INCOMING -- connected to server");
  game.match->MatchEnded = false;
  game.scene.Advance(10.5f);
  EXPECT_FALSE(game.match->MatchEnded) << "a second restart";

  game.network->CurrentConfig->socketPort = deadPort;
  reports.clear();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(attempt(i));
    EXPECT_TRUE(errorShown());
  }
  EXPECT_EQ(reports, std::vector<bool>(3, false));
}

// A server-side disconnect before the match has ended shows the network error.
TEST_F(MatchChannelTest, ServerDisconnectReachesTheGameController) {
  ASSERT_TRUE(game.Connect());
  ASSERT_TRUE(game.ConnectDriver(peer));
  game.driver->Emit("drop_players");
  ASSERT_TRUE(game.RunUntil([&] { return game.ui->GetGameState() == GameState::NetworkError; }));
  EXPECT_CHANNEL_LINE(log, "INCOMING -- disconnect");
  // The network-error panel names the match server the game lost.
  EXPECT_EQ(game.network->UnreachedAddress(), game.network->SocketUrl().value_or("?"));
}

// CloseConnection leaves the namespace in an orderly way and forgets the manager; a close
// before the connection came leaves the time-out standing; destroying the component closes.
TEST_F(MatchChannelTest, ClosingAndDestructionLeaveTheServer) {
  constexpr std::string_view kOrderly = "client namespace disconnect";
  ASSERT_TRUE(game.Connect());
  ASSERT_TRUE(test::PeerWrote(game, peer, "connect "));
  game.network->CloseConnection();
  EXPECT_FALSE(game.network->HasConnection());
  game.network->CloseConnection();  // nothing to close: nothing happens
  ASSERT_TRUE(test::PeerWrote(game, peer, "disconnect ", 1, kOrderly));
  game.RunFor(50ms);
  EXPECT_EQ(game.ui->GetGameState(), GameState::None);

  // Given up before it connected: the time-out still falls due, and restarts.
  game.network->ConnectToMatchServer([](bool) {});
  game.network->CloseConnection();
  game.scene.Advance(10.1f);
  EXPECT_TRUE(game.match->MatchEnded && game.game->IsInvoking("InitialiseGame"));

  ASSERT_TRUE(game.Connect());
  // The peer's own line of this connection may come a moment after the client saw it connect.
  ASSERT_TRUE(test::PeerWrote(game, peer, "connect ", 2));
  const size_t connects = peer.CountLines("connect ");
  const size_t orderly = peer.CountLines("disconnect ", kOrderly);
  game.scene.Destroy(*game.channel);
  game.scene.Frame(0.001f);
  EXPECT_EQ(game.scene.Main<NetworkManager>(), nullptr);
  ASSERT_TRUE(test::PeerWrote(game, peer, "disconnect ", orderly + 1, kOrderly));
  EXPECT_EQ(peer.CountLines("connect "), connects);
}

}  // namespace
}  // namespace brindle
