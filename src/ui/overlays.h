#pragma once
// What sits over or beside the views: the full-screen fade the game plays at start-up and at a
// restart, the toast (a short message that slides in and out by itself), and the restart
// button of the network-error view. Their animations are scene data; these only fire the
// triggers.

#include <string>

#include "platform/component.h"

namespace brindle {

class Animator;
class Entity;
class Text;

class FadeController final : public MainComponent<FadeController> {
 public:
  brindle::Animator* Animator = nullptr;  // "fadein" and "fadeout"

  // The fade's image is switched on from the start, so the first frame is already covered.
  void Awake() override;
  void FadeIn();
  void FadeOut();
};

class ToastManager final : public MainComponent<ToastManager> {
 public:
  ToastManager();

  Text* ToastText = nullptr;
  brindle::Animator* Animator = nullptr;  // "in" and "out"

  // Shows `msg` for `time` seconds.
  void ShowToast(const std::string& msg, float time);
  void HideToast();
};

// On the view of NetworkError, beside its plain MainView.
class NetworkErrorPanelController final : public Component {
 public:
  Entity* RestartButton = nullptr;
  Text* MessageText = nullptr;  // names the address the game could not reach, once one failed

  void OnEnable() override;
  // The restart button: hidden at once, so it cannot be pressed twice.
  void RestartGame();
};

}  // namespace brindle
