#pragma once
// The view manager: one view per application state, shown while that state is current; other
// components change the state here and reach a state's panel through it. The camera's blur is
// on behind every state but InMatch.

#include <vector>

#include "core/game_state.h"
#include "platform/component.h"
#include "platform/entity.h"
#include "ui/main_view.h"
#include "wire/records.h"

namespace brindle {

class MainUiController final : public MainComponent<MainUiController> {
 public:
  // Makes `state` the current state: hides the old view and shows the new one. A request for the
  // current state does nothing; None hides the view and leaves the blur as it is.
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

  // Nothing in the game calls these two; they let a panel hold its entry until its data are in.
  void SetDataIsLoading(GameState state);
  void SetDataFinishedLoading(GameState state);
  void CheckForBlur();
  void SetMainViewStartingPosistions();

  void Start() override { SetMainViewStartingPosistions(); }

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
