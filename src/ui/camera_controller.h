#pragma once
// Moves the one scene camera between its two situations: a slow flight along one of the menu
// paths behind the menus, and a fixed view of the pitch from the local player's end during a
// match. Also switches the blur behind the menus and shakes the camera when a goal is scored.
// The moves and the paths move this controller's own entity, so it sits on the camera's entity
// or on a parent of it.

#include <vector>

#include "platform/camera.h"
#include "platform/component.h"
#include "ui/camera_shake.h"

namespace brindle {

class CameraController final : public MainComponent<CameraController> {
 public:
  static constexpr float kMatchFieldOfView = 17.7f;  // degrees
  static constexpr float kMenuPathSpeed = 0.2f;      // path segments per second
  static constexpr float kZoomSeconds = 2.0f;        // the move and the zoom to the match view
  static constexpr float kTurnSeconds = 1.6f;        // the turn, done before the move

  Entity* InGameTargetHome = nullptr;  // camera placement for a match played as home
  Entity* IngameTargetAway = nullptr;  // the same as away
  // The menu paths: entities with a CameraPath, carrying (or given) a CameraPathAnimator.
  std::vector<Entity*> MenuPaths;
  brindle::CameraShake* CameraShake = nullptr;
  brindle::BlurEffect* BlurEffect = nullptr;
  Camera* MainCam = nullptr;  // its field of view is animated

  // Starts a menu flight on a path chosen at random.
  void ZoomToMenu();
  // Ends the menu flight and moves to the match view from the home or the away end.
  void ZoomToPitch(bool home);
  void ToggleBlur(bool on);
  // A short shake for a goal.
  void ShakeCamera();
  void OnFOVUpdate(float val);
  // Pauses the menu flight.
  void StopMenuCameraPan();

  Entity* ActivePath() const { return _currenActivePath; }

 private:
  Entity* _currenActivePath = nullptr;
};

}  // namespace brindle
