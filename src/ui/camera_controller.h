#pragma once
// Moves the one scene camera between its two situations: a slow flight along one of the menu
// paths behind the menus, and a fixed view of the pitch from the local player's end during a
// match. Also switches the blur behind the menus and shakes the camera when a goal is scored.
// The moves and the paths move this controller's own entity, so it sits on the camera's entity
// or on a parent of it.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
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
  // What the match view keeps in sight: the pitch with its walls and goals, world units; none
  // (min equal to max) leaves the match view at its targets' places.
  glm::vec3 PitchBoundsMin{0};
  glm::vec3 PitchBoundsMax{0};
  // The share of the screen's height (landscape) or width (portrait) the pitch fills.
  float MatchViewFill = 1;
  // When the width binds (portrait), the share of the screen's height at the top the pitch
  // keeps clear of, for the in-match panel's heads; the pitch is centred in the rest.
  float MatchViewTopReserve = 0;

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

  // Where the camera stands to see the pitch from `target`'s direction, at the match view's
  // field of view, on a screen of `screenSize` pixels: the target's rotation kept, moved along
  // its view and up so the pitch fills MatchViewFill of the screen's tighter axis, centred
  // (below MatchViewTopReserve when the width binds).
  glm::vec3 FramedPosition(const Entity& target, glm::vec2 screenSize) const;

  Entity* ActivePath() const { return _currenActivePath; }

  // Keeps the match view framed when the screen changes shape.
  void Update() override;

 private:
  Entity* _currenActivePath = nullptr;
  Entity* _matchTarget = nullptr;  // the match view's target while the camera is there
  float _settledAt = 0;            // game time when the move to the match view ends
  glm::vec2 _framedFor{0};         // the screen size the match view was framed for
};

}  // namespace brindle
