/*
 * Moves values, positions and rotations over time. The public starters fill in a tween and queue
 * it through Add; Advance then steps the queue once per call, in the order of creation, and sweeps
 * out what has finished. Cancelling marks tweens as finished, and they are erased at once or,
 * during a pass, by the sweep at its end.
 */
#include "platform/tween.h"

#include <algorithm>

#include "platform/entity.h"

namespace brindle {

float ApplyEase(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return 1 - (1 - t) * (1 - t);
    case Ease::InOutQuad:
      // The two halves meet at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 1 - 0.25 / 2 = 0.875.
      if (t < 0.5f) return 2 * t * t;
      return 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
  }
  return t;
}

TweenId Tweens::Value(Entity& owner, float from, float to, float durationSeconds,
                      TweenOptions options) {
  Tween tween{nextId_, Kind::Value, &owner, durationSeconds, std::move(options)};
  tween.fromValue = from;
  tween.toValue = to;
  return Add(std::move(tween));
}

TweenId Tweens::Move(Entity& target, glm::vec3 to, float durationSeconds, TweenOptions options) {
  Tween tween{nextId_, Kind::Move, &target, durationSeconds, std::move(options)};
  tween.toPosition = to;
  return Add(std::move(tween));
}

TweenId Tweens::Rotate(Entity& target, glm::quat to, float durationSeconds, TweenOptions options) {
  Tween tween{nextId_, Kind::Rotate, &target, durationSeconds, std::move(options)};
  tween.toRotation = to;
  return Add(std::move(tween));
}

TweenId Tweens::Add(Tween tween) {
  tween.duration = std::max(0.0f, tween.duration);
  tween.options.delay = std::max(0.0f, tween.options.delay);
  // The callers have already put the current `nextId_` into the tween, so it moves on here. Ids
  // start at 1.
  ++nextId_;
  tweens_.push_back(std::move(tween));
  return tweens_.back().id;
}

void Tweens::Cancel(TweenId id) {
  for (Tween& tween : tweens_) {
    if (tween.id == id) tween.finished = true;
  }
  // Erasing during a pass would shift the tweens under Advance's index and the reference Step
  // holds.
  if (!advancing_) std::erase_if(tweens_, [](const Tween& t) { return t.finished; });
}

void Tweens::Cancel(const Entity& owner) {
  for (Tween& tween : tweens_) {
    if (tween.owner == &owner) tween.finished = true;
  }
  if (!advancing_) std::erase_if(tweens_, [](const Tween& t) { return t.finished; });
}

bool Tweens::IsTweening(const Entity& owner) const {
  return std::any_of(tweens_.begin(), tweens_.end(),
                     [&](const Tween& t) { return t.owner == &owner && !t.finished; });
}

void Tweens::Advance(float deltaTime) {
  advancing_ = true;
  // Tweens started by callbacks during this pass take their first step next frame.
  const size_t count = tweens_.size();
  for (size_t i = 0; i < count; ++i) {
    if (!tweens_[i].finished) Step(tweens_[i], deltaTime);
  }
  advancing_ = false;
  std::erase_if(tweens_, [](const Tween& t) { return t.finished; });
}

// The delay counts as elapsed time: with a delay of 1 and a duration of 2, an elapsed time of 2 is
// halfway.
void Tweens::Step(Tween& tween, float deltaTime) {
  tween.elapsed += deltaTime;
  if (tween.elapsed < tween.options.delay) return;
  // The start is read when the delay is over, so whatever moved the entity in the meantime is
  // taken into account.
  if (!tween.started) {
    tween.started = true;
    tween.fromPosition = tween.owner->Position();
    tween.fromRotation = tween.owner->Rotation();
  }
  // A duration of zero would divide by zero; it finishes on the first step past the delay instead.
  const float linear =
      tween.duration > 0 ? (tween.elapsed - tween.options.delay) / tween.duration : 1.0f;
  const bool last = linear >= 1;
  const float eased = last ? 1.0f : ApplyEase(tween.options.ease, linear);
  float reported = eased;
  switch (tween.kind) {
    case Kind::Value:
      // The exact end value at the end, whatever rounding the blend would give.
      reported = last ? tween.toValue : tween.fromValue + (tween.toValue - tween.fromValue) * eased;
      break;
    case Kind::Move:
      tween.owner->SetPosition(last ? tween.toPosition
                                    : glm::mix(tween.fromPosition, tween.toPosition, eased));
      break;
    case Kind::Rotate:
      tween.owner->SetRotation(last ? tween.toRotation
                                    : glm::slerp(tween.fromRotation, tween.toRotation, eased));
      break;
  }
  if (last) tween.finished = true;  // before the callbacks, so they may cancel or restart freely
  if (tween.options.onUpdate) tween.options.onUpdate(reported);
  if (last && tween.options.onComplete) tween.options.onComplete();
}

}  // namespace brindle
