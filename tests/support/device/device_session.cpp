#include "device/device_session.h"

#include <time.h>

#include <cstdio>
#include <thread>

#include "core/user_manager.h"
#include "match/device_player.h"
#include "match/match_controller.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "ui/end_game_panel_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle::testing {
namespace {

// The OUTGOING line that SendSimulationRunResult writes (development builds).
constexpr std::string_view kResultLine = "OUTGOING --  simulation run result: ";

}  // namespace

DeviceSession::DeviceSession(DeviceOptions options)
    : options_(std::move(options)), scene_(prefs_, options_.seed) {
  previousSink_ = SetLogSink([this](LogLevel, std::string_view line) {
    if (line.starts_with(kResultLine)) results_.emplace_back(line.substr(kResultLine.size()));
    if (options_.echoLog)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  NetworkConfig::SetApiHostName(options_.apiHost);
  BuildDeviceScene(scene_, *LoadSceneData());
  // The session walks the start-up itself and drives the match directly, so what it measures
  // and compares is the match, not the screens (brindle --headless plays through those).
  scene_.Main<GameController>()->SetEnabled(false);
  scene_.CreateEntity("DevicePlayer").AddComponent<DevicePlayer>(options_.seed);
  paceDue_ = std::chrono::steady_clock::now();
}

DeviceSession::~DeviceSession() {
  SetLogSink(std::move(previousSink_));
}

int DeviceSession::ShotsMade() const {
  const Entity* player = scene_.Find("DevicePlayer");
  return player ? player->GetComponent<DevicePlayer>()->ShotsMade() : 0;
}

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void DeviceSession::Frame() {
  constexpr float kFrame = 1.0f / Scene::kTargetFrameRate;
  const double before = frameCosts_ ? ThreadCpuSeconds() : 0;
  scene_.Frame(kFrame);
  if (frameCosts_) frameCosts_->push_back(ThreadCpuSeconds() - before);
  // While the device waits for the server, whose waits run in real time, so does its clock: the
  // device's own bound on that wait must not pass sooner than the server's.
  const NetworkManager* network = scene_.Main<NetworkManager>();
  const double speed = network && network->AwaitingServer() ? 1.0 : options_.speed;
  paceDue_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kFrame / speed));
  std::this_thread::sleep_until(paceDue_);
}

void DeviceSession::Idle(int frames) {
  for (int i = 0; i < frames; ++i) Frame();
}

bool DeviceSession::RunUntil(const std::function<bool()>& done,
                             std::chrono::steady_clock::time_point deadline,
                             const std::function<void()>& eachFrame) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (scene_.Main<GameController>()->NetworkErrorCount() > 0) return false;
    Frame();
    if (eachFrame) eachFrame();
  }
  return true;
}

bool DeviceSession::StartUp(std::chrono::steady_clock::time_point deadline) {
  // The start-up chain: configuration, then the token, then the avatar list.
  bool ready = false;
  NetworkManager& network = *scene_.Main<NetworkManager>();
  network.GetConfigRequest([&] {
    network.Authenticate([&] {
      network.GetAvatars([&](const GetAvatarsModel& avatars) {
        scene_.Main<UserManager>()->SetupAvatars(avatars);
        if (!avatars.avatars.empty()) {
          scene_.Main<UserManager>()->SetSelectedAvatar(avatars.avatars.front().id);
        }
        ready = true;
      });
    });
  });
  return RunUntil([&] { return ready; }, deadline, {});
}

std::optional<OnGameEnded> DeviceSession::PlayMatch(std::chrono::seconds bound,
                                                    const std::function<void()>& eachFrame) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  results_.clear();
  if (!startedUp_ && !(startedUp_ = StartUp(deadline))) return std::nullopt;

  MatchController& match = *scene_.Main<MatchController>();
  NetworkManager& network = *scene_.Main<NetworkManager>();
  // The start screen's part: the AI switch, the connection, the request.
  match.AiRequested = options_.requestAi;
  const bool requestAi = options_.requestAi;
  network.ConnectToMatchServer([this, &network, requestAi](bool connected) {
    if (!connected) return;
    // The matchmaking screen's reveal starts the match once its pictures are in.
    scene_.Main<MainUiController>()->UpdateGameState(GameState::Matchmaker);
    network.RequestAGame(
        [this](const MatchFoundModel& data) { scene_.Main<MatchController>()->MatchFound(data); },
        requestAi);
  });
  auto* end = scene_.Main<MainUiController>()->GetViewController<EndGamePanelController>(
      GameState::EndMatch);
  const bool ended = RunUntil(
      [&] {
        return match.MatchEnded &&
               scene_.Main<MainUiController>()->GetGameState() == GameState::EndMatch;
      },
      deadline, eachFrame);

  network.CloseConnection();
  if (options_.keepEndScreen) {
    if (!ended || !end->Data()) return std::nullopt;
    return OnGameEnded{*end->Data()};
  }
  // The restart's part: the channel closed, the pitch and the turn flags reset.
  match.MatchEnded = true;
  match.ResetMatchController();
  scene_.Main<MainUiController>()->UpdateGameState(GameState::None);
  if (!ended || !end->Data()) return std::nullopt;
  return OnGameEnded{*end->Data()};
}

}  // namespace brindle::testing
