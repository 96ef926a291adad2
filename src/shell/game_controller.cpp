#include "shell/game_controller.h"

#include <string>

#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "shell/call_journal.h"
#include "shell/debugger.h"

namespace brindle {

void GameController::HandleNetworkError() {
  ++networkErrorCount_;
  Debugger::W("Network error", LogType::MATCH);
}

void GameController::HandleDissconnect() {
  // Only recorded; showing the network error unless the match has ended comes with the match.
  GetScene().Service<CallJournal>().Record("GameController::HandleDissconnect");
}

void GameController::MatchEnded() {
  GetScene().Service<CallJournal>().Record("GameController::MatchEnded");
  if (NetworkManager::Instance == nullptr) {
    LogWarning("MatchEnded: no NetworkManager holds the match server channel");
    return;
  }
  NetworkManager::Instance->CloseConnection();
}

void GameController::RestartGame(float delaySeconds) {
  // Only recorded; the restart itself comes with the start-up chain and the views.
  GetScene().Service<CallJournal>().Record("GameController::RestartGame",
                                           std::to_string(delaySeconds));
}

}  // namespace brindle
