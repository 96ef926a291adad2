// brindle: the game client. It opens the desktop window by default; `brindle --headless` runs
// the whole client without one: the start-up against the web API, the start screen, matches and
// the end screen, on a clock that can run faster than real time.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/headless_history.h"
#include "app/headless_player.h"
#include "app/headless_replayer.h"
#include "core/build_settings.h"
#include "match/device_player.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/sdl/desktop.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "sim/scene_data.h"
#include "ui/main_ui_controller.h"

namespace {

constexpr const char* kUsage =
    "usage: brindle [--headless] [options]\n"
    "  --headless          run without a window, sound or display\n"
    "  --window WxH        the window's size in screen points (default 1280x720)\n"
    "  --api-host HOST     the web API's host, HOST or HOST:PORT: a name, an IPv4 address or\n"
    "                      a bracketed IPv6 address, and a port from 1 to 65535; no http://\n"
    "                      and no path (default 127.0.0.1:7000, the local brindle-server);\n"
    "                      also BRINDLE_API_HOST. One on this machine is reached over plain\n"
    "                      HTTP (brindle-server speaks no TLS), any other over HTTPS in a\n"
    "                      release build and over HTTP in a development build\n"
    "  --play N            play N matches by pressing the start screen's buttons, then exit 0\n"
    "                      (in the window too: a demo)\n"
    "  --ai                switch the AI on before connecting (the AI makes this side's shots)\n"
    "  --speed K           run the game clock K times faster than real time during matches\n"
    "                      (default 1); the start-up and the search run in real time, as the\n"
    "                      server's waits do\n"
    "  --seed N            the seed of the player's choices (default 1)\n"
    "  --profile NAME      keep this player's profile and settings apart from the default one\n"
    "                      (letters, digits, - and _), so a second window is a second player\n"
    "  --replay MATCH_ID   (with --headless) sign in as the profile, fetch that match of its\n"
    "                      history, play every stored turn again and check each turn's rest\n"
    "                      and receipt: one line a turn, then exit 0 when every turn agrees\n"
    "                      and 1 otherwise\n"
    "  --history           (with --headless) sign in as the profile and list its whole match\n"
    "                      history, every page of it: one line a match, newest first\n"
    "  --help              this text\n"
    "The log goes to standard error, one line a channel message. Exits 1 on a network error,\n"
    "2 on a bad argument.\n";

// Which build this is, and the other one: `bash scripts/play` plays a release build,
// `bash scripts/play --dev` a development build.
const char* BuildNote() {
  return brindle::TarqBuildSettings::DevBuild ? "This is a development build: the DEV button and "
                                                "its test match, the AI debug panel\n"
                                                "in matches with the AI switch on, and the channel "
                                                "log. `bash scripts/play` plays the\n"
                                                "release build (CMake -DBRINDLE_DEV_BUILD=OFF).\n"
                                              : "This is a release build. `bash scripts/play "
                                                "--dev` plays a development build (CMake\n"
                                                "-DBRINDLE_DEV_BUILD=ON): the DEV button and its "
                                                "test match, the AI debug panel and\n"
                                                "the channel log.\n";
}

constexpr const char* kHostForm =
    "Expected HOST or HOST:PORT: a name, an IPv4 address or a bracketed IPv6 address, and a\n"
    "port from 1 to 65535, with no http:// and no path (for example 127.0.0.1:7000,\n"
    "play.example.org or [::1]:7000).\n";

struct Options {
  bool headless = false;
  glm::ivec2 window{1280, 720};
  std::string apiHost = "127.0.0.1:7000";
  int play = 0;
  bool ai = false;
  float speed = 1;
  uint64_t seed = 1;
  std::string profile;   // empty: the default profile
  std::string replay;    // empty: no match to replay
  bool history = false;  // list the profile's match history
};

// A profile name becomes part of a file name: letters, digits, '-' and '_' only.
bool IsProfileName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// Whether a host setting names this machine: "localhost", 127.x.x.x or [::1], with any port.
bool IsThisMachine(std::string_view host) {
  if (host.starts_with("[::1]")) return true;
  const std::string_view name = host.substr(0, host.find(':'));
  const bool dotted = std::all_of(name.begin(), name.end(),
                                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  return name == "localhost" || (name.starts_with("127.") && dotted);
}

bool Parse(int argc, char** argv, Options& o) {
  if (const char* host = std::getenv("BRINDLE_API_HOST"); host && *host) o.apiHost = host;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--ai") {
      o.ai = true;
    } else if (arg == "--api-host" && (v = value())) {
      o.apiHost = v;
    } else if (arg == "--play" && (v = value())) {
      o.play = std::atoi(v);
    } else if (arg == "--speed" && (v = value())) {
      o.speed = std::strtof(v, nullptr);
    } else if (arg == "--window" && (v = value())) {
      if (std::sscanf(v, "%dx%d", &o.window.x, &o.window.y) != 2) return false;
    } else if (arg == "--profile" && (v = value()) && IsProfileName(v)) {
      o.profile = v;
    } else if (arg == "--replay" && (v = value()) && *v) {
      o.replay = v;
    } else if (arg == "--history") {
      o.history = true;
    } else if (arg == "--seed" && (v = value())) {
      o.seed = std::strtoull(v, nullptr, 10);
    } else {
      return false;
    }
  }
  // A replay plays nothing and shows nothing: it is a headless run of its own.
  if (!o.replay.empty() && (!o.headless || o.play > 0)) return false;
  if (o.history && (!o.headless || o.play > 0 || !o.replay.empty())) return false;
  return o.speed > 0 && o.play >= 0 && o.window.x > 0 && o.window.y > 0;
}

// Frames of 1/60 s of game time, paced so the game clock runs `speed` times real time during a
// match, and in real time around it and whenever the device waits for the server in it: the
// server's waits (the connection, the search for an opponent before the AI steps in, the
// opponent's turn, the verdict) are real time, and a faster clock would end the client's 10 s
// connection time-out, 30 s search or wait for the server first, again and again.
int RunHeadless(brindle::Scene& scene, const Options& options, brindle::HeadlessPlayer* player,
                const brindle::HeadlessReplayer* replayer,
                const brindle::HeadlessHistory* history) {
  using namespace brindle;
  constexpr double kFrameSeconds = 1.0 / Scene::kTargetFrameRate;
  auto due = std::chrono::steady_clock::now();
  const Device& device = scene.Service<Device>();
  while (!device.QuitRequested()) {
    scene.Frame(1.0f / Scene::kTargetFrameRate);
    if (player && player->Done()) return 0;
    if (replayer && replayer->AllAgree()) return *replayer->AllAgree() ? 0 : 1;
    if (history && history->Listed()) return *history->Listed() ? 0 : 1;
    const GameState state = scene.Main<MainUiController>()->GetGameState();
    if (state == GameState::NetworkError) {
      const std::string address =
          scene.Main<NetworkManager>() ? scene.Main<NetworkManager>()->UnreachedAddress() : "";
      LogError("brindle: a network error" +
               (address.empty() ? "" : " (could not reach " + address + ")") + "; stopping");
      return 1;
    }
    const bool serverPaced =
        scene.Main<NetworkManager>() && scene.Main<NetworkManager>()->AwaitingServer();
    const double speed = state == GameState::InMatch && !serverPaced ? options.speed : 1.0;
    due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kFrameSeconds / speed));
    std::this_thread::sleep_until(due);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brindle;
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(BuildNote(), stdout);
      return 0;
    }
  }
  if (!Parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!NetworkConfig::IsHostName(options.apiHost)) {
    std::fprintf(stderr, "brindle: the API host '%s' is not a host name.\n%s",
                 options.apiHost.c_str(), kHostForm);
    return 2;
  }
  NetworkConfig::SetApiHostName(options.apiHost);
  // brindle-server speaks plain HTTP, and a release build's https address would never reach
  // one on this machine: there the web API is reached as in a development build.
  const bool localServer = !TarqBuildSettings::DevBuild && IsThisMachine(options.apiHost);
  if (localServer) NetworkConfig::SetLocalHostAddress(NetworkConfig::DevHost());

  FilePreferences prefs(UserDataDirectory() / (options.profile.empty()
                                                   ? std::string("preferences.json")
                                                   : "preferences-" + options.profile + ".json"));
  Scene scene(prefs, options.seed);
  const std::optional<SceneData> data = LoadSceneData();
  if (!data) {
    std::fputs("brindle: the scene data cannot be read (set BRINDLE_ASSETS to its folder)\n",
               stderr);
    return 1;
  }
  BuildDeviceScene(scene, *data);
  if (localServer && scene.Main<NetworkManager>())
    scene.Main<NetworkManager>()->SetUseLocalHost(true);
  HeadlessPlayer* player = nullptr;
  if (options.play > 0) {
    scene.CreateEntity("DevicePlayer").AddComponent<DevicePlayer>(options.seed);
    player = &scene.CreateEntity("HeadlessPlayer")
                  .AddComponent<HeadlessPlayer>(options.play, options.ai);
    player->OnMatchEnded = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
  }

  HeadlessReplayer* replayer = nullptr;
  if (!options.replay.empty()) {
    replayer = &scene.CreateEntity("HeadlessReplayer")
                    .AddComponent<HeadlessReplayer>(options.replay, *data);
    replayer->OnLine = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
  }

  HeadlessHistory* history = nullptr;
  if (options.history) {
    history = &scene.CreateEntity("HeadlessHistory").AddComponent<HeadlessHistory>();
    history->OnLine = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
  }

  if (!options.headless) {
    DesktopOptions desktopOptions;
    desktopOptions.window.size = options.window;
    std::unique_ptr<Desktop> desktop = Desktop::Open(scene, desktopOptions);
    if (!desktop) {
      std::fputs("brindle: cannot open a window (no display?); try --headless\n", stderr);
      return 1;
    }
    // The player closes the window to stop; a network error waits on its restart button.
    desktop->Run([player] { return !player || !player->Done(); });
    return 0;
  }
  return RunHeadless(scene, options, player, replayer, history);
}
