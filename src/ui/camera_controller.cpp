/*
 * Moves the camera's entity either with a path animator or with tweens, and remembers the path in
 * flight in _currenActivePath. ZoomToMenu sets that pointer, and ZoomToPitch clears it through
 * StopMenuCameraPan before any tween starts. Blur, shake and field of view go through pointers
 * that may be null; then a warning is logged and nothing changes.
 */
#include "ui/camera_controller.h"

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "platform/tween.h"

namespace brindle {

void CameraController::ZoomToMenu() {
  if (MenuPaths.empty()) {
    LogWarning("camera: no menu paths to fly");
    return;
  }
  // The indexing below relies on Range leaving out its upper bound: three paths give 0, 1 or 2.
  const int index = GetScene().GetRandom().Range(0, static_cast<int>(MenuPaths.size()));
  Entity* path = MenuPaths[static_cast<size_t>(index)];
  if (!path) {
    LogWarning("camera: menu path " + std::to_string(index) + " is missing");
    return;
  }
  // Only one flight may drive the camera: a path still flying from an earlier call would
  // otherwise go on moving it, on into the match view.
  if (_currenActivePath && _currenActivePath != path) {
    if (auto* previous = _currenActivePath->GetComponent<CameraPathAnimator>()) previous->Pause();
  }
  _currenActivePath = path;

  auto* animator = path->GetComponent<CameraPathAnimator>();
  if (!animator) animator = &path->AddComponent<CameraPathAnimator>();
  // Every setting is written before Play, so an animator just added and one reused from an earlier
  // flight start alike.
  animator->AnimatedObject = &GetEntity();
  animator->AnimatedCamera = MainCam;
  animator->Speed = kMenuPathSpeed;
  animator->SetEnabled(true);
  animator->Mode = CameraPathMode::Once;
  animator->PlayOnStart = false;
  animator->Orientation = CameraPathOrientation::Path;
  animator->AnimateFieldOfView = true;
  animator->Play();
}

void CameraController::StopMenuCameraPan() {
  if (!_currenActivePath) {
    LogError("cannot stop camera pan. no camera path currently active");
    return;
  }
  if (auto* animator = _currenActivePath->GetComponent<CameraPathAnimator>()) animator->Pause();
  // Forgetting the path makes a second stop end in the error above instead of pausing again.
  _currenActivePath = nullptr;
}

void CameraController::ZoomToPitch(bool home) {
  // With no flight active this logs an error and returns, and the move to the pitch goes ahead all
  // the same.
  StopMenuCameraPan();
  Entity& self = GetEntity();
  Tweens& tweens = GetScene().Service<Tweens>();
  // The zoom needs no target: when the side has none, the field of view still runs to its match
  // value while the entity is given no move.
  if (MainCam) {
    tweens.Value(self, MainCam->FieldOfView, kMatchFieldOfView, kZoomSeconds,
                 {.delay = 0,
                  .ease = Ease::InOutQuad,
                  .onUpdate = [this](float fov) { OnFOVUpdate(fov); },
                  .onComplete = {}});
  } else {
    LogWarning("camera: no main camera to zoom");
  }
  Entity* target = home ? InGameTargetHome : IngameTargetAway;
  if (!target) {
    LogWarning(std::string("camera: no match view target for the ") + (home ? "home" : "away") +
               " side");
    return;
  }
  const TweenOptions eased{.delay = 0, .ease = Ease::InOutQuad, .onUpdate = {}, .onComplete = {}};
  tweens.Move(self, target->Position(), kZoomSeconds, eased);
  tweens.Rotate(self, target->Rotation(), kTurnSeconds, eased);
}

void CameraController::ToggleBlur(bool on) {
  if (!BlurEffect) {
    LogWarning("camera: no blur effect to switch");
    return;
  }
  BlurEffect->SetEnabled(on);
}

void CameraController::ShakeCamera() {
  if (!CameraShake) {
    LogWarning("camera: no camera shake");
    return;
  }
  CameraShake->Shake(0.25f);
}

void CameraController::OnFOVUpdate(float val) {
  if (!MainCam) {
    LogWarning("camera: no main camera for the field of view");
    return;
  }
  MainCam->FieldOfView = val;
}

}  // namespace brindle
