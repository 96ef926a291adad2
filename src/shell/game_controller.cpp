#include "shell/game_controller.h"

#include "shell/debugger.h"

namespace brindle {

void GameController::HandleNetworkError() {
  ++networkErrorCount_;
  Debugger::W("Network error", LogType::MATCH);
}

}  // namespace brindle
