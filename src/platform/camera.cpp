/*
 * Converts between screen pixels and world space, finds the main camera and moves an entity along
 * a curve of points. A path player joins the scene's CameraPaths service in Awake, and the service
 * steps it while it is active and enabled. Each step advances the progress, which Apply splits
 * into a segment and a fraction to set position, rotation and field of view. Apply checks nothing
 * itself: Play and Step first make sure that there is a path with points and an object to move.
 */
#include "platform/camera.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/math.h"

namespace brindle {
namespace {

glm::vec3 CatmullRom(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  // Gives p1 at t = 0 and p2 at t = 1. The outer points only shape the slopes there, (p2 - p0) / 2
  // and (p3 - p1) / 2, which neighbouring segments share, so the motion has no kink at a point.
  return 0.5f * ((2.0f * p1) + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                 (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

// Half the view's height and width at unit distance in front of the camera.
glm::vec2 HalfViewAtUnitDistance(float fieldOfView, glm::vec2 screenSize) {
  // At 60 degrees this is tan(30) = 0.577; on a 1920 x 1080 screen the half width is then 1.026.
  const float halfHeight = std::tan(fieldOfView * 0.5f * kDegToRad);
  return {halfHeight * screenSize.x / screenSize.y, halfHeight};
}

}  // namespace

Ray Camera::ScreenPointToRay(glm::vec2 screen, glm::vec2 screenSize) const {
  const Entity& entity = GetEntity();
  const glm::quat rotation = entity.Rotation();
  // -1 .. 1 across the screen, scaled to the view's extent one unit ahead.
  const glm::vec2 view =
      (2.0f * screen / screenSize - 1.0f) * HalfViewAtUnitDistance(FieldOfView, screenSize);
  // The centre pixel gives (0, 0, 1), straight ahead; the rotation then turns the camera's own
  // axes into world axes.
  const glm::vec3 direction = rotation * glm::vec3(view.x, view.y, 1);
  return {entity.Position(), glm::normalize(direction)};
}

std::optional<glm::vec3> Camera::ScreenToWorldOnPlane(glm::vec2 screen, glm::vec2 screenSize,
                                                      float planeZ) const {
  const Ray ray = ScreenPointToRay(screen, screenSize);
  if (std::abs(ray.direction.z) < 1e-6f) return std::nullopt;
  // The direction has unit length, so t is the distance along the ray: from z = -10 looking
  // straight along +z, the plane z = 0 lies at t = 10.
  const float t = (planeZ - ray.origin.z) / ray.direction.z;
  if (t < 0) return std::nullopt;
  return ray.origin + t * ray.direction;
}

std::optional<glm::vec2> Camera::WorldToScreen(glm::vec3 world, glm::vec2 screenSize) const {
  const Entity& entity = GetEntity();
  // In the camera's own axes z is the depth. Dividing by it below makes distant things smaller, so
  // depths at or near zero have to be turned away first.
  const glm::vec3 local = glm::inverse(entity.Rotation()) * (world - entity.Position());
  if (local.z <= 1e-6f) return std::nullopt;
  const glm::vec2 view =
      glm::vec2(local.x, local.y) / (local.z * HalfViewAtUnitDistance(FieldOfView, screenSize));
  // Maps -1 .. 1 to 0 .. screenSize. Points outside the view are not clamped and give pixels
  // beyond the screen's edges.
  return (view + 1.0f) * 0.5f * screenSize;
}

Camera* Camera::Main(const Scene& scene) {
  for (Entity* entity : scene.FindAllWithTag("MainCamera")) {
    if (!entity->ActiveInHierarchy()) continue;
    Camera* camera = entity->GetComponent<Camera>();
    if (camera && camera->Enabled()) return camera;
  }
  return nullptr;
}

CameraPaths::CameraPaths(Scene& scene) {
  scene.Service<Animators>();  // camera paths advance after the tweens and the animators
}

void CameraPaths::Advance(float deltaTime) {
  // With the count taken up front and access by index, a player added during the loop does not
  // upset it and waits for the next frame.
  const size_t count = players_.size();
  for (size_t i = 0; i < count; ++i) {
    if (players_[i]->IsActiveAndEnabled()) players_[i]->Step(deltaTime);
  }
}

void CameraPaths::EntityDestroyed(Entity& entity) {
  // The entity's own players go first, so the loop below visits only those that stay and may still
  // point at the entity.
  std::erase_if(players_, [&](CameraPathAnimator* p) { return &p->GetEntity() == &entity; });
  for (CameraPathAnimator* player : players_) {
    if (player->AnimatedObject == &entity) {
      player->AnimatedObject = nullptr;
      // Without its object a player cannot go on. Losing just the camera does not stop it, as
      // Apply then looks for one on or below the object.
      player->playing_ = false;
    }
    if (player->AnimatedCamera && &player->AnimatedCamera->GetEntity() == &entity) {
      player->AnimatedCamera = nullptr;
    }
  }
}

void CameraPathAnimator::Awake() {
  GetScene().Service<CameraPaths>().Add(*this);
}

void CameraPathAnimator::Start() {
  if (PlayOnStart) Play();
}

const CameraPath* CameraPathAnimator::Path() const {
  return GetEntity().GetComponent<CameraPath>();
}

void CameraPathAnimator::Play() {
  const CameraPath* path = Path();
  if (!path || path->Points.empty() || !AnimatedObject) {
    LogWarning("camera path on " + GetEntity().Name() +
               (AnimatedObject ? " has no points" : " has no node to move"));
    return;
  }
  // Progress survives only a pause. A path that has finished, or is still playing, starts over
  // from the first point.
  if (!paused_) progress_ = 0;
  paused_ = false;
  playing_ = true;
  Apply();
}

void CameraPathAnimator::Pause() {
  if (!playing_) return;
  playing_ = false;
  paused_ = true;
}

void CameraPathAnimator::Step(float deltaTime) {
  if (!playing_) return;
  const CameraPath* path = Path();
  if (!path || path->Points.empty() || !AnimatedObject) {
    playing_ = false;
    return;
  }
  // Progress counts segments, so four points end at 3. The check above rules out an empty path,
  // whose size minus one would wrap around.
  const auto last = static_cast<float>(path->Points.size() - 1);
  progress_ += std::max(0.0f, Speed) * deltaTime;
  if (progress_ >= last) {
    if (Mode == CameraPathMode::Loop && last > 0) {
      // Keeps the overshoot so that looping loses no travel: with last = 3, a progress of 3.2
      // becomes 0.2. A path of one point has last = 0, which cannot be a divisor, and ends at once
      // in either mode.
      progress_ = std::fmod(progress_, last);
    } else {
      progress_ = last;
      playing_ = false;
    }
  }
  Apply();
}

void CameraPathAnimator::Apply() {
  const std::vector<CameraPathPoint>& points = Path()->Points;
  const size_t n = points.size();
  // Held to the last segment so that the end has a point after it: with four points, progress 3
  // gives segment 2 and t = 1. A single point gives segment 0 and t = 0.
  const auto segment = std::min(static_cast<size_t>(progress_), n > 1 ? n - 2 : 0);
  const float t = n > 1 ? progress_ - static_cast<float>(segment) : 0.0f;
  const CameraPathPoint& a = points[segment];
  const CameraPathPoint& b = points[std::min(segment + 1, n - 1)];
  // The first and last segments have no outer neighbour, so the end point itself stands in for it.
  const CameraPathPoint& before = points[segment > 0 ? segment - 1 : segment];
  const CameraPathPoint& after = points[std::min(segment + 2, n - 1)];

  // At a point exactly, its own values, free of the blends' rounding.
  const bool atB = t >= 1;
  AnimatedObject->SetPosition(
      t == 0 ? a.Position
      : atB  ? b.Position
             : CatmullRom(before.Position, a.Position, b.Position, after.Position, t));
  if (Orientation == CameraPathOrientation::Path) {
    const glm::quat from = QuatFromEuler(a.Rotation);
    AnimatedObject->SetRotation(t == 0 ? from
                                : atB  ? QuatFromEuler(b.Rotation)
                                       : glm::slerp(from, QuatFromEuler(b.Rotation), t));
  }
  if (AnimateFieldOfView) {
    Camera* camera = AnimatedCamera;
    if (!camera) {
      const auto cameras = AnimatedObject->GetComponentsInChildren<Camera>();
      camera = cameras.empty() ? nullptr : cameras.front();
    }
    if (camera) {
      camera->FieldOfView =
          atB ? b.FieldOfView : a.FieldOfView + (b.FieldOfView - a.FieldOfView) * t;
    }
  }
}

}  // namespace brindle
