#pragma once
// The scene camera, its full-screen blur and the camera path player.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <vector>

#include "platform/scene.h"

namespace brindle {

// A half-line in world space.
struct Ray {
  glm::vec3 origin;
  glm::vec3 direction;  // unit length
};

// A perspective camera at its entity's world position. With R the entity's world rotation it
// looks along R * (0, 0, 1); screen up is R * (0, 1, 0) and screen right is R * (1, 0, 0).
// Screen points are pixels from the bottom-left corner with y up (a back-end whose window
// counts from the top flips y); the aspect ratio is the screen's width / height.
class Camera final : public Component {
 public:
  float FieldOfView = 60;  // vertical, degrees

  // The ray from the camera through `screen` on a screen of `screenSize` pixels.
  Ray ScreenPointToRay(glm::vec2 screen, glm::vec2 screenSize) const;
  // Where that ray meets the plane z = planeZ; nothing when it runs parallel to the plane or
  // the plane lies behind the camera.
  std::optional<glm::vec3> ScreenToWorldOnPlane(glm::vec2 screen, glm::vec2 screenSize,
                                                float planeZ) const;
  // The pixel at which `world` appears; nothing for a point behind the camera (or at it).
  std::optional<glm::vec2> WorldToScreen(glm::vec3 world, glm::vec2 screenSize) const;

  // The camera the scene is seen through: the first active entity tagged "MainCamera" whose
  // Camera is enabled. nullptr when there is none.
  static Camera* Main(const Scene& scene);
};

// The blur behind the menus: on while the component is enabled.
class BlurEffect final : public Component {
 public:
  float Strength = 1;  // blur radius in screen pixels at 1080 lines
};

struct CameraPathPoint {
  glm::vec3 Position;  // world units
  glm::vec3 Rotation;  // Euler degrees, the engine's convention
  float FieldOfView;   // vertical, degrees
};

// A prepared camera path: the points it passes through, in order.
class CameraPath final : public Component {
 public:
  std::vector<CameraPathPoint> Points;
};

enum class CameraPathMode {
  Once,  // played one time through; the node stays at the last point
  Loop,  // starts again from the first point at the end
};

enum class CameraPathOrientation {
  None,  // the node's rotation is left alone
  Path,  // the points' rotations drive the node's rotation
};

// Plays the CameraPath on its own entity: moves `AnimatedObject` through the points on a smooth
// curve (Catmull-Rom for the positions, shortest-arc blends for the rotations, linear for the
// field of view), advanced once per frame in the frame services slot (after the animators).
class CameraPathAnimator final : public Component {
 public:
  Entity* AnimatedObject = nullptr;  // the node the path moves
  // Whose field of view follows the path; without one, the first camera on AnimatedObject or
  // below it.
  Camera* AnimatedCamera = nullptr;
  // Path segments per second; a segment is the stretch between two neighbouring points, so a
  // path of n points takes (n - 1) / Speed seconds.
  float Speed = 1;
  CameraPathMode Mode = CameraPathMode::Once;
  CameraPathOrientation Orientation = CameraPathOrientation::Path;
  bool AnimateFieldOfView = false;
  bool PlayOnStart = false;

  // Resumes a paused path; otherwise starts from the first point, placing the node there at once.
  void Play();
  // Stops where it is; the next Play goes on from here.
  void Pause();
  bool IsPlaying() const { return playing_; }
  bool IsPaused() const { return paused_; }
  // Position on the path in segments: 0 at the first point, n - 1 at the last.
  float Progress() const { return progress_; }

  // Moves along the path by `deltaTime` seconds of travel.
  void Step(float deltaTime);

  void Awake() override;
  void Start() override;

 private:
  friend class CameraPaths;
  void Apply();
  const CameraPath* Path() const;

  bool playing_ = false;
  bool paused_ = false;
  float progress_ = 0;
};

// Steps every live path player once per frame, in the order they woke.
class CameraPaths final : public FrameService {
 public:
  explicit CameraPaths(Scene& scene);
  void Add(CameraPathAnimator& player) { players_.push_back(&player); }
  void Advance(float deltaTime) override;
  void EntityDestroyed(Entity& entity) override;

 private:
  std::vector<CameraPathAnimator*> players_;
};

}  // namespace brindle
