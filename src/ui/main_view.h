#pragma once
// The base of every panel: the component on a view's root object. It names the state it belongs
// to and brings the view in and out, through its animator ("in" and "out") or by switching its
// object on and off.

#include "core/game_state.h"
#include "platform/component.h"

namespace brindle {

class Animator;

class MainView : public Component {
 public:
  MainView();

  static constexpr float HideSeconds = 1.0f;  // the exit animation's time before the switch-off
  static constexpr float DataPollSeconds = 0.25f;  // how often a waiting entry looks at DataLoaded

  GameState ViewType = GameState::None;  // set by the scene
  Animator* ViewAnimator = nullptr;      // plays "in" and "out"
  bool Animates = false;    // enters and leaves through its animator, else is switched on and off
  bool Toggles = false;     // a request to show it while it is active hides it instead
  bool DataLoaded = false;  // the entry animation waits for it
  bool Top = false;         // starts moved up by twice its height
  bool Left = false;        // starts moved left by twice its width

  void ShowView();
  void HideView();
  void SetStartingPosition();
  void SetActiveDelay();
  void ShowDelay();

 private:
  Routine HideDelay();
  void Trigger(const char* name);
};

}  // namespace brindle
