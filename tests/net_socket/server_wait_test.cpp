// The device's one bound on every wait for the match server, against the stock npm socket.io
// server (tests/peers/match_peer.js) scripted as a match server that withholds or spoils an
// event: in each state in which the device waits for the server, a silence of
// kServerWaitSeconds shows the network error, and each step of the match begins the wait anew;
// a spoiled event the match cannot go on without shows it at once; and the whole game restarts
// from the network-error panel. The game clock is stepped, so the long bound costs little.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/web_api_fixture.h"
#include "net_socket/match_peer.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::MatchPeer;
using test::Puk;
using test::Turn;

constexpr float kBound = NetworkManager::kServerWaitSeconds;

MatchFoundModel Found(const std::string& me) {
  MatchFoundModel data;
  data.playerA.id = me;
  data.playerA.avatar_id = 1;
  data.playerB.id = "them";
  data.playerB.avatar_id = 2;
  data.game_info.field_id = 1;
  return data;
}

OnGamePreparedModel Prepared(const std::string& me) {
  OnGamePreparedModel data;
  data.is_playing_home = true;
  data.game_info.puks = {Puk("p1", me, "0.5", "-5"), Puk("p2", "them", "-0.5", "5")};
  data.game_info.ball.x = "0";
  data.game_info.ball.y = "0";
  data.game_info.home_score = "0";
  data.game_info.away_score = "0";
  return data;
}

TurnResultsModel Verdict(const std::string& me) {
  TurnResultsModel data;
  data.result.puks = {Puk("p1", me, "1", "-6"), Puk("p2", "them", "-1", "6")};
  data.result.ballX = "0";
  data.result.ballY = "1";
  data.game_info.home_score = "0";
  data.game_info.away_score = "0";
  return data;
}

// Runs frames of game time up to `seconds`, in steps as long as the scene takes, polling the
// sockets each frame; stops early once `until` holds. Whether it held.
bool Advance(Scene& scene, float seconds, const std::function<bool()>& until = {}) {
  for (float passed = 0; passed < seconds;) {
    if (until && until()) return true;
    const float step = std::min(0.25f, seconds - passed);
    scene.Frame(step);
    passed += step;
    std::this_thread::sleep_for(1ms);
  }
  return until && until();
}

// --- The waits, one at a time, on the channel alone ---

// One device's match against the stand-in server, steered through a driver connection.
class WaitingMatch {
 public:
  static constexpr const char* kMe = "u-1";

  explicit WaitingMatch(MatchPeer& peer) : peer_(peer), game_(peer.Port()) {
    game_.users->SetUserId(kMe);
    marks_ = peer_.Lines().size();
  }
  // Leaves the stand-in server with every event of this device read, so the next match's
  // counts start clean.
  ~WaitingMatch() {
    game_.network->CloseConnection();
    game_.driver.reset();
    game_.RunUntil([&] { return peer_.CountLines("disconnect ") >= peer_.CountLines("connect "); });
  }

  bool Open() {
    if (!game_.Connect() || !game_.ConnectDriver(peer_)) return false;
    game_.network->RequestAGame(
        [this](const MatchFoundModel& data) { game_.match->MatchFound(data); }, false);
    return PeerGot("request_game");
  }
  test::ChannelScene& Game() { return game_; }
  bool ErrorShown() const {
    return game_.ui->GetGameState() == GameState::NetworkError &&
           game_.game->NetworkErrorCount() == 1;
  }
  // Relays `event` and waits until the game took it.
  bool Relay(const std::string& event, json args, const std::function<bool()>& taken) {
    game_.Relay(event, std::move(args));
    return game_.RunUntil(taken);
  }
  // Runs until the server has had `event` from this device.
  bool PeerGot(std::string_view event) {
    return game_.RunUntil([&] { return Count(event) > 0; });
  }
  size_t Count(std::string_view event) {
    const std::vector<std::string>& lines = peer_.Lines();
    size_t count = 0;
    for (size_t i = marks_; i < lines.size(); ++i) {
      count += lines[i].starts_with("event " + std::string(event) + " ");
    }
    return count;
  }

 private:
  MatchPeer& peer_;
  test::ChannelScene game_;
  size_t marks_ = 0;  // the peer's lines before this match
};

// One state in which the device waits for the server, how to bring the match there from the
// one before, and whether the device has anything of its own to do in it.
struct WaitingState {
  const char* what;
  std::function<bool(WaitingMatch&)> enter;
  bool awaitingServer;  // only the server can move the match on
};

const std::vector<WaitingState>& States() {
  using M = WaitingMatch;
  static const std::vector<WaitingState> states = {
      {"the match found, the pitch to come",
       [](M& m) {
         return m.Relay("match_found", json::array({ToJson(Found(M::kMe))}),
                        [&] { return m.Game().match->MatchFoundData.has_value(); });
       },
       true},
      {"ready to start, the start to come",
       [](M& m) {
         if (!m.Relay("on_game_prepared", json::array({ToJson(Prepared(M::kMe))}),
                      [&] { return m.Game().match->GamePreparedData.has_value(); })) {
           return false;
         }
         // The matchmaking screen would start the match after its show.
         m.Game().match->ReadyToStartGame();
         return m.PeerGot("ready_to_start");
       },
       true},
      {"started, a turn to come",
       [](M& m) {
         return m.Relay("on_game_started", json::array(),
                        [&] { return m.Game().panel->UserTurnTimeImage->FillAmount == 1; });
       },
       true},
      {"the opponent's turn, the shot to come",
       [](M& m) {
         return m.Relay("on_request_wait_action", json::array({ToJson(Turn(20))}), [&] {
           return m.Game().panel->TurnNotificationText->text == "OPPONENTS TURN";
         });
       },
       true},
      {"the shot reported, the verdict to come",
       [](M& m) {
         m.Game().Relay("on_other_player_action",
                        json::array({ToJson(PlayerActionModel("p2", {0.5f, -0.5f}))}));
         // The device plays the shot out and reports where everything came to rest.
         return Advance(m.Game().scene, 20, [&] { return m.Count("simulation_run_result") > 0; });
       },
       true},
      {"the verdict placed, the next turn or the end to come",
       [](M& m) {
         m.Game().Relay("on_turn_success", json::array({ToJson(Verdict(M::kMe))}));
         return m.PeerGot("ready_for_next_turn");
       },
       true},
      // The player's own turn: the server's turn timer ends it if the player does not shoot.
      {"the local turn, the player to shoot",
       [](M& m) {
         return m.Relay("on_request_move_action", json::array({ToJson(Turn(20))}),
                        [&] { return m.Game().match->IsUserTurn; });
       },
       false},
  };
  return states;
}

class ServerWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Running()) << "node or tests/peers/node_modules missing";
  }
  MatchPeer peer;
};

// Each state has the bound: a silence of the bound after the state began shows the network
// error, and not much less does.
TEST_F(ServerWaitTest, EachWaitingStateEndsInTheNetworkErrorAfterTheBound) {
  for (const WaitingState& state : States()) {
    SCOPED_TRACE(state.what);
    LogCapture log;
    WaitingMatch match(peer);
    ASSERT_TRUE(match.Open());
    for (const WaitingState& step : States()) {
      ASSERT_TRUE(step.enter(match)) << step.what;
      if (&step == &state) break;
    }
    EXPECT_EQ(match.Game().network->AwaitingServer(), state.awaitingServer);
    Scene& scene = match.Game().scene;
    Advance(scene, kBound * 0.9f);
    EXPECT_FALSE(match.ErrorShown()) << "shown before the bound";
    ASSERT_TRUE(Advance(scene, kBound * 0.2f, [&] { return match.ErrorShown(); }));
    EXPECT_TRUE(log.Contains("The match server sent nothing for 90 s"));
  }
}

// Each step of the match begins the wait anew: a match whose every step comes within the bound
// never shows the error, however long it runs; the last step's silence then does.
TEST_F(ServerWaitTest, EachStepBeginsTheWaitAnew) {
  WaitingMatch match(peer);
  ASSERT_TRUE(match.Open());
  Scene& scene = match.Game().scene;
  for (const WaitingState& step : States()) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.enter(match));
    Advance(scene, kBound * 0.7f);
    ASSERT_FALSE(match.ErrorShown());
  }
  EXPECT_TRUE(Advance(scene, kBound * 0.4f, [&] { return match.ErrorShown(); }));
}

// The end of the match and closing the channel end the wait: no error comes after them.
TEST_F(ServerWaitTest, TheEndAndAClosedChannelWaitForNothing) {
  {
    WaitingMatch match(peer);
    ASSERT_TRUE(match.Open());
    for (const WaitingState& step : States()) ASSERT_TRUE(step.enter(match)) << step.what;
    OnGameEnded ended;
    ended.game_info.home_score = 3;
    ASSERT_TRUE(match.Relay("on_game_ended", json::array({ToJson(ended)}),
                            [&] { return !match.Game().network->HasConnection(); }));
    EXPECT_FALSE(match.Game().network->AwaitingServer());
    Advance(match.Game().scene, kBound * 1.5f);
    EXPECT_EQ(match.Game().ui->GetGameState(), GameState::EndMatch);
    EXPECT_EQ(match.Game().game->NetworkErrorCount(), 0);
  }
  WaitingMatch match(peer);
  ASSERT_TRUE(match.Open());
  ASSERT_TRUE(States().front().enter(match));
  match.Game().network->CloseConnection();
  Advance(match.Game().scene, kBound * 1.5f);
  EXPECT_EQ(match.Game().game->NetworkErrorCount(), 0);
}

// --- The whole game: a spoiled or withheld event, and the restart from the error ---

// The whole device scene with its start-up chain, against a fixture web API whose configuration
// names the stand-in match server; the test presses the buttons.
class WholeGame {
 public:
  explicit WholeGame(MatchPeer& peer) : peer_(peer), scene_(prefs_) {
    const std::string web = api_.Origin();
    api_.Override("/getconfig", {.body = R"({"socketPort":)" + std::to_string(peer.Port()) +
                                         R"(,"socketUrl":"http://127.0.0.1","avatarUrl":")" + web +
                                         R"(/img/avatars","defaultAvatar":1,"fieldUrl":")" + web +
                                         R"(/img/fields"})"});
    // Release builds use the HTTPS address; the local-machine switch keeps this on loopback.
    NetworkConfig::SetLocalHostAddress(web + "/");
    BuildDeviceScene(scene_, *LoadSceneData());
    NetworkConfig::SetLocalHostAddress(NetworkConfig::kDefaultLocalHostAddress);
    scene_.Main<NetworkManager>()->SetUseLocalHost(true);
    SocketIoOptions options;
    options.reconnection = false;
    driver_ = scene_.Service<SocketIoService>().CreateClient(peer.Url("?driver=1"), options);
  }
  ~WholeGame() {
    scene_.Main<NetworkManager>()->CloseConnection();
    driver_.reset();
    RunFor(5, [&] { return peer_.CountLines("disconnect ") >= peer_.CountLines("connect "); });
  }

  GameState State() const { return scene_.Main<MainUiController>()->GetGameState(); }
  int Errors() const { return scene_.Main<GameController>()->NetworkErrorCount(); }
  std::string Me() const { return scene_.Main<UserManager>()->GetUserId().value_or(""); }

  // Frames of 1/60 s, with real pauses so the loopback moves, for up to `seconds` of game time
  // or until `until` holds; whether it held.
  bool RunFor(float seconds, const std::function<bool()>& until) {
    for (float passed = 0; passed < seconds; passed += 1.0f / 60) {
      if (until()) return true;
      scene_.Frame(1.0f / 60);
      std::this_thread::sleep_for(2ms);
    }
    return until();
  }
  bool Reach(GameState state, float seconds = 10) {
    return RunFor(seconds, [&] { return State() == state; });
  }
  // A press on a button once its view has come in.
  bool Press(const char* name) {
    scene_.Advance(1.5f);
    Entity* button = scene_.Find(name);
    return button && PressWidget(scene_, *button);
  }
  // From the start screen to a match found, its pitch `prepared` (a record's text).
  bool FindMatch(const std::string& prepared) {
    const size_t requests = peer_.CountLines("event request_game");
    if (!Press("ConnectButton")) return false;
    if (!RunFor(10, [&] {
          return driver_->Connected() && peer_.CountLines("event request_game") > requests;
        })) {
      return false;
    }
    Relay("match_found", json::array({ToJson(Found(Me()))}));
    Relay("on_game_prepared", json::array({prepared}));
    return true;
  }
  void Relay(std::string_view event, json args = json::array()) {
    driver_->Emit("relay", json{{"event", event}, {"args", std::move(args)}}.dump());
  }
  bool PeerGot(std::string_view event, size_t count) {
    return RunFor(10, [&] { return peer_.CountLines("event " + std::string(event)) >= count; });
  }
  Scene& GetScene() { return scene_; }

 private:
  MatchPeer& peer_;
  test::FixtureWebApi api_;
  MemoryPreferences prefs_;
  Scene scene_;
  std::unique_ptr<SocketIoClient> driver_;
};

// A spoiled "on_game_prepared", a withheld "on_game_ended" and a spoiled one, one match after
// another in one run: each shows the network error (a spoiled one at once, a withheld one after
// the bound), and the error panel's restart leads back to the start screen and the next match.
TEST_F(ServerWaitTest, ASpoiledOrWithheldEventEndsInTheErrorAndTheGameRestartsFromIt) {
  WholeGame game(peer);
  LogCapture log;
  ASSERT_TRUE(game.Reach(GameState::StartScreen));

  // The pitch spoiled: nothing to set up the match with.
  ASSERT_TRUE(game.FindMatch(R"({"game_info":7,"is_playing_home":"yes"})"));
  ASSERT_TRUE(game.RunFor(2, [&] { return game.State() == GameState::NetworkError; }));
  EXPECT_EQ(game.Errors(), 1);
  EXPECT_TRUE(log.Contains("'on_game_prepared' could not be read"));
  ASSERT_TRUE(game.Press("RestartButton"));
  ASSERT_TRUE(game.Reach(GameState::StartScreen));

  // A match played up to its last verdict; then the server sends nothing more.
  ASSERT_TRUE(game.FindMatch(ToJson(Prepared(game.Me()))));
  ASSERT_TRUE(game.Reach(GameState::InMatch));
  ASSERT_TRUE(game.PeerGot("ready_to_start", 1));
  game.Relay("on_game_started");
  game.Relay("on_request_wait_action", json::array({ToJson(Turn(20))}));
  game.Relay("on_turn_success", json::array({ToJson(Verdict(game.Me()))}));
  ASSERT_TRUE(game.PeerGot("ready_for_next_turn", 1));
  Advance(game.GetScene(), kBound * 0.9f);
  EXPECT_EQ(game.State(), GameState::InMatch);
  ASSERT_TRUE(Advance(game.GetScene(), kBound * 0.2f,
                      [&] { return game.State() == GameState::NetworkError; }));
  EXPECT_EQ(game.Errors(), 2);
  ASSERT_TRUE(game.Press("RestartButton"));
  ASSERT_TRUE(game.Reach(GameState::StartScreen));

  // The end spoiled: the match cannot be shown as over.
  ASSERT_TRUE(game.FindMatch(ToJson(Prepared(game.Me()))));
  ASSERT_TRUE(game.Reach(GameState::InMatch));
  ASSERT_TRUE(game.PeerGot("ready_to_start", 2));
  game.Relay("on_game_started");
  game.Relay("on_game_ended", json::array({R"({"game_info":{"home_score":"three"}})"}));
  ASSERT_TRUE(game.RunFor(2, [&] { return game.State() == GameState::NetworkError; }));
  EXPECT_EQ(game.Errors(), 3);
  EXPECT_TRUE(log.Contains("'on_game_ended' could not be read"));
  ASSERT_TRUE(game.Press("RestartButton"));
  ASSERT_TRUE(game.Reach(GameState::StartScreen));
}

}  // namespace
}  // namespace brindle
