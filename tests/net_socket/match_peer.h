#pragma once
// The match server channel's test bed: a game scene with the components that the channel calls,
// the stand-in match server tests/peers/match_peer.js on an ephemeral loopback port, and a
// driver connection that makes that server emit events to the game.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "core/user_manager.h"
#include "match/match_controller.h"
#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/socketio/client.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "socketio/node_peer.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle::test {

using namespace std::chrono_literals;

// Every wait ends in milliseconds when things work; the bound only stops a broken run.
constexpr std::chrono::milliseconds kBound = 10s;

class MatchPeer {
 public:
  MatchPeer()
      : process_(testing::SourceRoot() + "/tests/peers/match_peer.js", std::vector<std::string>{}) {
    if (auto line = process_.WaitForLine("listening ", 20s)) {
      port_ = static_cast<uint16_t>(std::stoi(line->substr(10)));
    }
  }
  bool Running() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  std::string Url(std::string_view query = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/socket.io/" + std::string(query);
  }
  // Every line the peer has written so far.
  const std::vector<std::string>& Lines() {
    while (process_.ReadLine(0ms)) {
    }
    return process_.Lines();
  }
  // How many lines so far start with `prefix` and hold `part`.
  size_t CountLines(std::string_view prefix, std::string_view part = "") {
    size_t count = 0;
    for (const std::string& line : Lines()) {
      count += line.starts_with(prefix) && line.find(part) != std::string::npos;
    }
    return count;
  }
  // Every "event NAME ARGS" line so far, as (name, args).
  std::vector<std::pair<std::string, nlohmann::json>> Events() {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (const std::string& line : Lines()) {
      if (!line.starts_with("event ")) continue;
      const size_t space = line.find(' ', 6);
      events.emplace_back(line.substr(6, space - 6), nlohmann::json::parse(line.substr(space + 1)));
    }
    return events;
  }

 private:
  testing::NodeProcess process_;
  uint16_t port_ = 0;
};

// A puk record at a place, a quarter turned, as the match server writes them.
inline PukModel Puk(std::string id, std::string owner, std::string x, std::string y) {
  PukModel puk;
  puk.id = std::move(id);
  puk.player_id = std::move(owner);
  puk.x = std::move(x);
  puk.y = std::move(y);
  puk.xRot = "0";
  puk.yRot = "0";
  puk.zRot = "90";
  return puk;
}

// A turn request of `seconds`.
inline TurnStartModel Turn(int seconds) {
  TurnStartModel turn;
  turn.turn_timout = seconds;
  return turn;
}

inline uint16_t DeadPort() {
  return testing::FreeLoopbackPort();
}

// The scene the channel lives in: the whole device scene (the shell, the channel, the match,
// the view manager with its panels), its match server address set by hand.
struct ChannelScene {
  explicit ChannelScene(uint16_t port) {
    BuildDeviceScene(scene, *LoadSceneData());
    game = scene.Main<GameController>();
    // The channel is what is tested: no start-up chain of web requests.
    game->SetEnabled(false);
    users = scene.Main<UserManager>();
    match = scene.Main<MatchController>();
    ui = scene.Main<MainUiController>();
    panel = ui->GetViewController<InGamePanelController>(GameState::InMatch);
    network = scene.Main<NetworkManager>();
    channel = &network->GetEntity();
    ConfigModel config;
    config.socketUrl = "http://127.0.0.1";
    config.socketPort = port;
    network->CurrentConfig = config;
  }

  // Steps the scene by short frames (1 ms of game time each, about the real time they take) so
  // the socket clients' handlers run on this thread, until `done` or the bound.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scene.Frame(0.001f);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Runs frames for `wait` of real time, to show that nothing more arrives.
  void RunFor(std::chrono::milliseconds wait) {
    RunUntil([] { return false; }, wait);
  }

  // Opens the channel and waits for its callback.
  bool Connect() {
    std::optional<bool> result;
    network->ConnectToMatchServer([&result](bool connected) { result = connected; });
    return RunUntil([&] { return result.has_value(); }) && *result;
  }

  // A connection of the test's own to the match peer, which relays the events it asks for to
  // the game's connection.
  bool ConnectDriver(const MatchPeer& peer) {
    SocketIoOptions options;
    options.reconnection = false;
    driver = scene.Service<SocketIoService>().CreateClient(peer.Url("?driver=1"), options);
    return RunUntil([&] { return driver->Connected(); });
  }
  // Makes the peer emit `event` with `args` to the game.
  void Relay(std::string_view event, nlohmann::json args = nlohmann::json::array()) {
    driver->Emit("relay", nlohmann::json{{"event", event}, {"args", std::move(args)}}.dump());
  }

  MemoryPreferences prefs;
  Scene scene{prefs};
  GameController* game = nullptr;
  UserManager* users = nullptr;
  MatchController* match = nullptr;
  MainUiController* ui = nullptr;
  InGamePanelController* panel = nullptr;
  Entity* channel = nullptr;
  NetworkManager* network = nullptr;
  std::unique_ptr<SocketIoClient> driver;
};

// Runs frames until the peer has written `count` lines that start with `prefix` and hold `part`.
template <class Game>
bool PeerWrote(Game& game, MatchPeer& peer, std::string_view prefix, size_t count = 1,
               std::string_view part = "") {
  return game.RunUntil([&] { return peer.CountLines(prefix, part) >= count; });
}

inline bool HasLine(const LogCapture& log, std::string_view text) {
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.text == text) return true;
  }
  return false;
}

inline size_t LineCount(const LogCapture& log, std::string_view text) {
  size_t count = 0;
  for (const LogCapture::Line& line : log.Lines()) count += line.text == text;
  return count;
}

// A channel line ("INCOMING -- ...") is written in development builds only.
#define EXPECT_CHANNEL_LINE(log, text) \
  EXPECT_EQ(::brindle::test::HasLine(log, text), ::brindle::TarqBuildSettings::DevBuild) << (text)

}  // namespace brindle::test
