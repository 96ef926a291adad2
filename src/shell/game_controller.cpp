/*
 * Leads the game from start-up to the start screen and back. Configuration, sign-in and the avatar
 * list are requested in turn, each from the callback of the one before, so a callback that does
 * not come stops the chain there. A restart request closes the match channel, clears the shown
 * state and schedules the same chain again. Components are looked up in the scene at each use, and
 * a missing one has its step skipped.
 */
#include "shell/game_controller.h"

#include <string>

#include "core/app_requests.h"
#include "core/debugger.h"
#include "core/user_manager.h"
#include "match/match_controller.h"
#include "net/network_manager.h"
#include "platform/device.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "ui/camera_controller.h"
#include "ui/leaderboard_panel.h"
#include "ui/main_ui_controller.h"
#include "ui/overlays.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

NetworkManager* Network(const Scene& scene, const char* step) {
  if (!scene.Main<NetworkManager>()) {
    LogWarning(std::string(step) + ": no NetworkManager in the scene");
  }
  return scene.Main<NetworkManager>();
}

void ShowState(const Scene& scene, GameState state) {
  if (scene.Main<MainUiController>()) scene.Main<MainUiController>()->UpdateGameState(state);
}

}  // namespace

GameController::GameController() {
  // Invoke finds methods by these strings, so they must match the names passed to it in
  // RestartGame and Update.
  RegisterMethod("InitialiseGame", [this] { InitialiseGame(); });
  RegisterMethod("ResetQuitListener", [this] { ResetQuitListener(); });
}

GameController::~GameController() {
  // The listener captures this without a life check, so it must be gone before the object is.
  GetScene().Service<AppRequests>().RestartGame.RemoveListener(restartListener_);
}

void GameController::Awake() {
  // The screens ask for a restart; the application's life is this component's.
  restartListener_ = GetScene().Service<AppRequests>().RestartGame.AddListener(
      [this](float delaySeconds) { RestartGame(delaySeconds); });
  Device& device = GetScene().Service<Device>();
  device.KeepScreenOn();
  device.SetTargetFrameRate(60);
}

void GameController::InitialiseGame() {
  GetConfig();
  // Without waiting for the configuration: the menu's look comes up at once.
  if (Main<FadeController>()) Main<FadeController>()->FadeIn();
  if (Main<CameraController>()) {
    Main<CameraController>()->ZoomToMenu();
    Main<CameraController>()->ToggleBlur(true);
  }
}

void GameController::GetConfig() {
  if (NetworkManager* network = Network(GetScene(), "start-up")) {
    // The reply may arrive after this component is destroyed; the expired token then stops the
    // callback before it touches this. The later requests do the same.
    network->GetConfigRequest([this, alive = LifeToken()] {
      if (!alive.expired()) Authenticate();
    });
  }
}

void GameController::Authenticate() {
  if (NetworkManager* network = Network(GetScene(), "start-up")) {
    network->Authenticate([this, alive = LifeToken()] {
      if (!alive.expired()) SetupAvatars();
    });
  }
}

void GameController::SetupAvatars() {
  // After the first start-up the list of that start-up is still kept, so the start screen need
  // not wait for the new one.
  if (_gotAvatars) LoadMainMenu();
  NetworkManager* network = Network(GetScene(), "start-up");
  if (!network) return;
  network->GetAvatars([this, alive = LifeToken()](const GetAvatarsModel& avatars) {
    if (alive.expired()) return;
    if (Main<UserManager>()) Main<UserManager>()->SetupAvatars(avatars);
    _gotAvatars = true;
    // On a repeated start-up this shows the start screen a second time, now with the new list in
    // place.
    LoadMainMenu();
  });
}

void GameController::LoadMainMenu() {
  ShowState(GetScene(), GameState::StartScreen);
}

void GameController::RestartGame(float delaySeconds) {
  // Before the channel closes, so the disconnect that may follow is not taken for an error.
  if (Main<MatchController>()) Main<MatchController>()->MatchEnded = true;
  if (Main<NetworkManager>()) Main<NetworkManager>()->CloseConnection();
  if (Main<FadeController>()) Main<FadeController>()->FadeOut();
  ShowState(GetScene(), GameState::None);
  if (Main<MatchController>()) Main<MatchController>()->ResetMatchController();
  // The delay leaves time between the fade-out begun above and the fade-in that InitialiseGame
  // starts.
  Invoke("InitialiseGame", delaySeconds);
}

void GameController::HandleNetworkError() {
  ++networkErrorCount_;
  Debugger::W("Network error", LogType::MATCH);
  ShowState(GetScene(), GameState::NetworkError);
}

void GameController::HandleDisconnect() {
  // RestartGame sets this flag before closing the channel, so a disconnect after it is ignored;
  // any other counts as a network error.
  if (Main<MatchController>() && Main<MatchController>()->MatchEnded) return;
  HandleNetworkError();
}

void GameController::MatchEnded() {
  if (Main<NetworkManager>() == nullptr) {
    LogWarning("MatchEnded: no NetworkManager holds the match server channel");
    return;
  }
  Main<NetworkManager>()->CloseConnection();
}

// Closes at most one view per call, the replay before the leaderboard, and returns whether it did.
bool GameController::CloseOpenView() {
  if (ReplayViewer* replay = Main<ReplayViewer>(); replay && replay->Playing()) {
    replay->Back();
    return true;
  }
  if (LeaderboardPanel* board = Main<LeaderboardPanel>(); board && board->IsOpen()) {
    board->Close();
    return true;
  }
  return false;
}

void GameController::Update() {
  if (!GetScene().Service<Input>().GetKeyDown(Key::Escape)) return;
  // A press that closes a view neither quits nor starts the exit prompt.
  if (CloseOpenView()) return;
  if (_showingCloseGameToast) {
    GetScene().Service<Device>().Quit();
    return;
  }
  if (Main<ToastManager>()) {
    Main<ToastManager>()->ShowToast("Press back again to exit", _backButtonQuitTime);
  }
  // The flag set below turns the next Escape into a quit; the reset is timed to match the toast's
  // duration.
  Invoke("ResetQuitListener", _backButtonQuitTime);
  _showingCloseGameToast = true;
}

}  // namespace brindle
