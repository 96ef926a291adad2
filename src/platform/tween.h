#pragma once
// Tweens: a float, an entity's world position or its rotation, moved from a start to an end over
// a duration with an ease, advanced once per frame in the frame services slot. Each tween
// belongs to an entity and is dropped without its completion when that entity is destroyed.
// Tweens are independent: two that move the same thing both run, the later-made one applied last.
//
//   scene.Service<Tweens>().Value(entity, 34, 17.7f, 2, {.ease = Ease::InOutQuad,
//                                  .onUpdate = [&](float fov) { camera.FieldOfView = fov; }});

#include <cstdint>
#include <deque>
#include <functional>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "platform/scene.h"

namespace brindle {

enum class Ease { Linear, InQuad, OutQuad, InOutQuad };

// The eased progress for a linear progress `t` in [0, 1]; 0 and 1 map to exactly 0 and 1.
float ApplyEase(Ease ease, float t);

struct TweenOptions {
  float delay = 0;  // seconds before the tween starts to move
  Ease ease = Ease::Linear;
  // Every new value of a value tween; the eased progress in [0, 1] of the others.
  std::function<void(float)> onUpdate{};
  std::function<void()> onComplete{};  // once, after the last update
};

using TweenId = uint64_t;

class Tweens final : public FrameService {
 public:
  explicit Tweens(Scene&) {}

  // A float from `from` to `to`; the value reaches the caller through options.onUpdate.
  TweenId Value(Entity& owner, float from, float to, float durationSeconds,
                TweenOptions options = {});
  // The entity's world position, from where it is when the tween starts (after the delay).
  TweenId Move(Entity& target, glm::vec3 to, float durationSeconds, TweenOptions options = {});
  // The entity's world rotation, along the shorter arc, from where it is when the tween starts.
  TweenId Rotate(Entity& target, glm::quat to, float durationSeconds, TweenOptions options = {});

  // Drops a tween, or every tween of an entity, without calling their completions.
  void Cancel(TweenId id);
  void Cancel(const Entity& owner);
  bool IsTweening(const Entity& owner) const;
  size_t Count() const { return tweens_.size(); }

  void Advance(float deltaTime) override;
  void EntityDestroyed(Entity& entity) override { Cancel(entity); }

 private:
  enum class Kind { Value, Move, Rotate };
  struct Tween {
    TweenId id;
    Kind kind;
    Entity* owner;
    float duration;
    TweenOptions options;
    float fromValue = 0, toValue = 0;
    glm::vec3 fromPosition{0}, toPosition{0};
    glm::quat fromRotation{1, 0, 0, 0}, toRotation{1, 0, 0, 0};
    float elapsed = 0;
    bool started = false;
    bool finished = false;  // completed or cancelled; swept after the frame's pass
  };

  TweenId Add(Tween tween);
  void Step(Tween& tween, float deltaTime);

  // A deque, so callbacks that start new tweens leave the ones being stepped where they are.
  std::deque<Tween> tweens_;
  TweenId nextId_ = 1;
  bool advancing_ = false;
};

}  // namespace brindle
