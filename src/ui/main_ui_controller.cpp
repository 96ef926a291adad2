#include "ui/main_ui_controller.h"

#include <string>

#include "platform/log.h"
#include "platform/scene.h"
#include "shell/call_journal.h"
#include "ui/end_game_panel_controller.h"

namespace brindle {

void MainUiController::UpdateGameState(GameState state) {
  if (state == _currentGameState) return;
  // Hiding the old view and showing the new one come with the views.
  GetScene().Service<CallJournal>().Record("MainUiController::UpdateGameState",
                                           std::string(GameStateName(state)));
  _currentGameState = state;
}

void MainUiController::EndGame(const OnGameEnded& data) {
  if (auto* panel = GetViewController<EndGamePanelController>(GameState::EndMatch)) {
    panel->ShowEndGameScreen(data);
  }
}

MainView* MainUiController::GetMainView(GameState state) const {
  for (MainView* view : MainViews) {
    if (view != nullptr && view->ViewType == state) return view;
  }
  LogWarning("MAIN VEIW NOT IMPLEMENTED: " + std::string(GameStateName(state)));
  return nullptr;
}

void MainUiController::WarnNoController(GameState state) {
  LogWarning("The view of " + std::string(GameStateName(state)) +
             " has no panel of the type asked for");
}

}  // namespace brindle
