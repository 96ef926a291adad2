#include "ui/camera_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/scene.h"
#include "platform/tween.h"

namespace brindle {

void CameraController::ZoomToMenu() {
  _matchTarget = nullptr;
  if (MenuPaths.empty()) {
    LogWarning("camera: no menu paths to fly");
    return;
  }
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
  StopMenuCameraPan();
  Entity& self = GetEntity();
  Tweens& tweens = GetScene().Service<Tweens>();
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
  _matchTarget = target;
  _framedFor = GetScene().Service<Input>().ScreenSize();
  _settledAt = GetScene().Time() + kZoomSeconds;
  tweens.Move(self, FramedPosition(*target, _framedFor), kZoomSeconds, eased);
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

glm::vec3 CameraController::FramedPosition(const Entity& target, glm::vec2 screenSize) const {
  const glm::quat rotation = target.Rotation();
  const glm::vec3 right = rotation * glm::vec3(1, 0, 0);
  const glm::vec3 up = rotation * glm::vec3(0, 1, 0);
  const glm::vec3 forward = rotation * glm::vec3(0, 0, 1);
  const glm::vec3 from = target.Position();
  // Without a pitch to frame, or a screen to frame it on, the target's own place.
  if (PitchBoundsMin == PitchBoundsMax || screenSize.x <= 0 || screenSize.y <= 0) return from;
  // Tangents of the half-angles the pitch may fill, up and across.
  const float tanUp = std::tan(kMatchFieldOfView * 0.5f * kDegToRad) * MatchViewFill;
  const float tanAcross = tanUp * screenSize.x / screenSize.y;

  // The box's corners in the target's own axes: across, up and along the view.
  std::array<glm::vec3, 8> corners;
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 p{(i & 1 ? PitchBoundsMax : PitchBoundsMin).x,
                      (i & 2 ? PitchBoundsMax : PitchBoundsMin).y,
                      (i & 4 ? PitchBoundsMax : PitchBoundsMin).z};
    corners[size_t(i)] = {glm::dot(p - from, right), glm::dot(p - from, up),
                          glm::dot(p - from, forward)};
  }
  // Moving the camera `a` along the view and `b` up keeps a corner c in the frustum while
  // a <= c.z - (c.y - b) / tanUp (top), a <= c.z + (c.y - b) / tanUp (bottom) and
  // a <= c.z - |c.x| / tanAcross (sides): the closest camera that sees every corner.
  constexpr float kFar = std::numeric_limits<float>::infinity();
  float top = kFar, bottom = kFar, sides = kFar;
  for (const glm::vec3& c : corners) {
    top = std::min(top, c.z - c.y / tanUp);
    bottom = std::min(bottom, c.z + c.y / tanUp);
    sides = std::min(sides, c.z - std::abs(c.x) / tanAcross);
  }
  float along = (top + bottom) / 2;
  float raise = (bottom - top) * tanUp / 2;
  if (sides < along) {
    // The width binds (an upright screen): as close as the sides allow, and the pitch centred
    // between the bottom and the reserve at the top, where the lowest and the highest corner
    // lie as far inside as each other.
    along = sides;
    const float middle = -MatchViewTopReserve * tanUp / MatchViewFill;  // a slope
    auto imbalance = [&](float b) {
      float high = -kFar, low = kFar;
      for (const glm::vec3& c : corners) {
        const float slope = (c.y - b) / (c.z - along);
        high = std::max(high, slope);
        low = std::min(low, slope);
      }
      return high + low - 2 * middle;
    };
    // Bisection over a span far wider than any pitch, in world units.
    float below = raise - 1000, above = raise + 1000;
    for (int i = 0; i < 60; ++i) {
      const float mid = (below + above) / 2;
      (imbalance(mid) > 0 ? below : above) = mid;
    }
    raise = (below + above) / 2;
  }
  return from + forward * along + up * raise;
}

void CameraController::Update() {
  if (!_matchTarget || GetScene().Time() < _settledAt) return;
  const glm::vec2 size = GetScene().Service<Input>().ScreenSize();
  if (size == _framedFor) return;
  _framedFor = size;
  GetEntity().SetPosition(FramedPosition(*_matchTarget, size));
}

}  // namespace brindle
