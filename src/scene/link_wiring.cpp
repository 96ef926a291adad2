/*
 * Passes on what the scene's LinkEvents raise to the match, the in-match panel, the view manager
 * and the game's shell. WireLink subscribes, and at each event the receiver is looked up afresh,
 * so nothing here keeps a pointer to a component. Connect serves the events that share one pattern
 * of finding, warning and calling; the others have listeners of their own. The listeners hold a
 * reference to the scene, which must outlive them.
 */
#include "scene/link_wiring.h"

#include <functional>
#include <string>
#include <string_view>

#include "core/link_events.h"
#include "match/match_controller.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "shell/game_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle {
namespace {

// The three finders share this signature so that Connect can take any of them. A null result tells
// Connect to drop the event for this receiver.
MatchController* Match(const Scene& scene, std::string_view event) {
  if (scene.Main<MatchController>() == nullptr) {
    LogWarning("'" + std::string(event) + "' arrived with no MatchController to take it");
  }
  return scene.Main<MatchController>();
}

GameController* Game(const Scene& scene, std::string_view event) {
  if (scene.Main<GameController>() == nullptr) {
    LogWarning("'" + std::string(event) + "' arrived with no GameController to take it");
  }
  return scene.Main<GameController>();
}

InGamePanelController* InMatchPanel(const Scene& scene, std::string_view event) {
  if (scene.Main<MainUiController>() == nullptr) {
    LogWarning("'" + std::string(event) + "' arrived with no view manager to reach the panel");
    return nullptr;
  }
  // The result may be null even with a view manager present, and Connect then skips the call as
  // well.
  return scene.Main<MainUiController>()->GetViewController<InGamePanelController>(
      GameState::InMatch);
}

// Each raise of `signal` finds its receiver with `find` (which warns, naming `event`, when there
// is none) and hands it the signal's arguments: `act` is the receiver's method, or a call that
// takes the receiver first.
template <class Find, class Act, class... Args>
void Connect(Scene& scene, Signal<Args...>& signal, Find find, std::string_view event, Act act) {
  // The event name is captured as a view, not as a copy of its text, so callers must pass text
  // that lives as long as the listener, such as the string literals below.
  signal.AddListener([&scene, find, event, act](Args... args) {
    // std::invoke lets one line serve both forms: a method pointer is called on the receiver, and
    // a lambda gets the receiver as its first argument.
    if (auto* receiver = find(scene, event)) std::invoke(act, *receiver, args...);
  });
}

}  // namespace

void WireLink(Scene& scene) {
  LinkEvents& link = scene.Service<LinkEvents>();
  // A missing match is passed over silently here, unlike in the events that go through Connect.
  link.channelOpening.AddListener([&scene] {
    if (MatchController* match = scene.Main<MatchController>()) match->BeginMatch();
  });
  // Each event reaches its receivers in this order.
  Connect(scene, link.matchPrepared, Match, "on_game_prepared", &MatchController::MatchPrepared);
  // Added after the match's own listener, so the match has handled the preparation before the
  // score board is set up.
  Connect(scene, link.matchPrepared, InMatchPanel, "on_game_prepared",
          &InGamePanelController::SetupScoreBoard);
  Connect(scene, link.matchStarted, Match, "on_game_started", &MatchController::GameStarting);
  Connect(scene, link.turnToTake, Match, "on_request_move_action", &MatchController::RequestTurn);
  Connect(scene, link.turnToWait, Match, "on_request_wait_action", &MatchController::WaitForTurn);
  Connect(scene, link.otherPlayerActed, Match, "on_other_player_action",
          &MatchController::OtherPlayerAction);
  // The score first, so the display is right before the match moves the bodies.
  Connect(scene, link.turnVerdict, InMatchPanel, "on_turn_success",
          [](InGamePanelController& panel, const TurnResultsModel& data) {
            panel.UpdateScore(data.game_info);
          });
  Connect(scene, link.turnVerdict, Match, "on_turn_success", &MatchController::TurnComplete);
  Connect(scene, link.matchEnded, Match, "on_game_ended", &MatchController::MatchOver);
  // MatchEnded takes no arguments, so the lambda drops the event's data. It runs after the match
  // has handled the same event in MatchOver.
  Connect(scene, link.matchEnded, Game, "on_game_ended",
          [](GameController& game, const OnGameEnded&) { game.MatchEnded(); });
  Connect(scene, link.otherPlayerAimed, Match, "on_other_player_aiming",
          &MatchController::GetAimData);
  Connect(scene, link.disconnected, Game, "disconnect", &GameController::HandleDisconnect);
  Connect(scene, link.aiShot, Match, "requested_ai_shot", &MatchController::UserActionAi);

  // What the link found itself.
  link.networkError.AddListener([&scene] {
    if (GameController* game = scene.Main<GameController>()) {
      game->HandleNetworkError();
    } else {
      LogWarning("Network error with no GameController to show it");
    }
  });
  // This failure goes straight to the view manager and shows the NetworkError view, while
  // networkError above is left to the GameController.
  link.connectError.AddListener([&scene] {
    if (MainUiController* ui = scene.Main<MainUiController>()) {
      ui->UpdateGameState(GameState::NetworkError);
    } else {
      LogWarning("A match server connection error with no view manager to show it");
    }
  });
  // The delay is passed on unchanged, in seconds.
  link.connectTimedOut.AddListener([&scene](float restartDelaySeconds) {
    if (GameController* game = scene.Main<GameController>()) {
      game->RestartGame(restartDelaySeconds);
    } else {
      LogWarning("The match server connection timed out with no GameController to restart");
    }
  });
}

}  // namespace brindle
