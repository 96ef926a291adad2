/*
 * Keeps one view on screen for the current application state. UpdateGameState looks views up by
 * their ViewType, sends the old one out, brings the new one in and then sets the blur; the other
 * methods use the same lookup to reach a view or its panel.
 */
#include "ui/main_ui_controller.h"

#include <string>

#include "platform/log.h"
#include "platform/scene.h"
#include "ui/camera_controller.h"
#include "ui/end_game_panel_controller.h"

namespace brindle {

void MainUiController::UpdateGameState(GameState state) {
  if (state == _currentGameState) return;
  auto hideCurrent = [this] {
    // Nothing is on screen in None, and a lookup for it could log a needless warning.
    if (_currentGameState == GameState::None) return;
    if (MainView* current = GetMainView(_currentGameState)) current->HideView();
  };
  if (state == GameState::None) {
    hideCurrent();
    _currentGameState = GameState::None;
    return;
  }
  hideCurrent();
  // A state without a view stops here: the old state stays recorded, its view on its way out.
  MainView* next = GetMainView(state);
  if (!next) return;
  next->ShowView();
  // Recorded before CheckForBlur, which decides from the current state.
  _currentGameState = state;
  CheckForBlur();
}

void MainUiController::SetDataIsLoading(GameState state) {
  if (MainView* view = GetMainView(state)) view->DataLoaded = false;
}

void MainUiController::SetDataFinishedLoading(GameState state) {
  if (MainView* view = GetMainView(state)) view->DataLoaded = true;
}

void MainUiController::CheckForBlur() {
  // Without a camera controller the blur is skipped and the state change still stands.
  if (!Main<CameraController>()) return;
  Main<CameraController>()->ToggleBlur(_currentGameState != GameState::InMatch);
}

void MainUiController::SetMainViewStartingPosistions() {
  for (MainView* view : MainViews) {
    if (view) view->SetStartingPosition();
  }
}

// Changes no state itself; without the panel the figures are dropped and a warning is logged.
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
