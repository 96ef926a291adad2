#pragma once
// The view manager: one view per application state; other components change the state here and
// reach a state's panel through it. For now it keeps the state and finds the views; hiding and
// showing them, their animations and the camera blur come with the views.

#include <vector>

#include "net/records.h"
#include "platform/component.h"
#include "platform/entity.h"
#include "ui/game_state.h"
#include "ui/main_view.h"

namespace brindle {

class MainUiController final : public MainComponent<MainUiController> {
 public:
  // Makes `state` the current state; a request for the current state does nothing.
  void UpdateGameState(GameState state);
  // "on_game_ended": the end-of-match screen shows the figures.
  void EndGame(const OnGameEnded& data);
  GameState GetGameState() const { return _currentGameState; }

  // The first of MainViews whose ViewType is `state`; nullptr, with a warning, when there is none.
  MainView* GetMainView(GameState state) const;
  // The panel component of type T on the view of `state`; nullptr, with a warning, when there is
  // no such view or it carries no T.
  template <class T>
  T* GetViewController(GameState state) const;

  // Every view of the scene, set by the scene. The views outlive this component.
  std::vector<MainView*> MainViews;

 private:
  static void WarnNoController(GameState state);

  GameState _currentGameState = GameState::None;
};

template <class T>
T* MainUiController::GetViewController(GameState state) const {
  MainView* view = GetMainView(state);
  if (view == nullptr) return nullptr;
  T* controller = view->GetEntity().GetComponent<T>();
  if (controller == nullptr) WarnNoController(state);
  return controller;
}

}  // namespace brindle
