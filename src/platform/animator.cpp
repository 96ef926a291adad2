/*
 * Plays keyframed states on entities. Once a frame the service steps its active animators; a step
 * may consume a trigger to change state, then advances the state's clock and samples its tracks at
 * that time. Results go straight to the entity's local position or scale, or into a map of named
 * values for others to read.
 */
#include "platform/animator.h"

#include <algorithm>
#include <cmath>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "platform/tween.h"

namespace brindle {
namespace {

float Sample(const std::vector<AnimationKey>& keys, float time) {
  if (keys.empty()) return 0;
  if (time <= keys.front().Time) return keys.front().Value;
  for (size_t i = 1; i < keys.size(); ++i) {
    // The strict comparison means a.Time <= time < b.Time, so the division below never meets a
    // zero width, even with two keys at one time. Keys (1, 10) and (3, 20) at 2.5 give 10 + 10 *
    // 1.5 / 2 = 17.5.
    if (time < keys[i].Time) {
      const AnimationKey& a = keys[i - 1];
      const AnimationKey& b = keys[i];
      return a.Value + (b.Value - a.Value) * (time - a.Time) / (b.Time - a.Time);
    }
  }
  return keys.back().Value;
}

// 0, 1 or 2 for `prefix` followed by "x", "y" or "z"; -1 otherwise.
int AxisOf(std::string_view property, std::string_view prefix) {
  // The exact length leaves one character after the prefix, so "localScale.y" gives 1 and a longer
  // name falls through to the plain values.
  if (property.size() != prefix.size() + 1 || !property.starts_with(prefix)) return -1;
  const int axis = property.back() - 'x';
  return axis >= 0 && axis < 3 ? axis : -1;
}

}  // namespace

Animators::Animators(Scene& scene) {
  scene.Service<Tweens>();  // tweens advance before animators
}

void Animators::Advance(float deltaTime) {
  // Animators that wake during the pass take their first step next frame.
  const size_t count = animators_.size();
  // Indexed because an animator waking during a step appends to this vector, which could
  // invalidate iterators.
  for (size_t i = 0; i < count; ++i) {
    if (animators_[i]->IsActiveAndEnabled()) animators_[i]->Step(deltaTime);
  }
}

void Animators::EntityDestroyed(Entity& entity) {
  // The list holds plain pointers, so an entity's animators must leave it before they are
  // destroyed.
  std::erase_if(animators_, [&](Animator* a) { return &a->GetEntity() == &entity; });
}

void Animator::Awake() {
  GetScene().Service<Animators>().Add(*this);
}

void Animator::OnDisable() {
  state_ = 0;
  stateTime_ = 0;
  triggers_.clear();
}

void Animator::SetTrigger(std::string_view name) {
  // Setting a trigger again before it is used adds nothing: it still fires once.
  if (!IsTriggerSet(name)) triggers_.emplace_back(name);
}

void Animator::ResetTrigger(std::string_view name) {
  std::erase(triggers_, name);
}

bool Animator::IsTriggerSet(std::string_view name) const {
  return std::find(triggers_.begin(), triggers_.end(), name) != triggers_.end();
}

void Animator::SetFloat(std::string_view name, float value) {
  floats_.insert_or_assign(std::string(name), value);
}

float Animator::GetFloat(std::string_view name) const {
  auto it = floats_.find(name);
  return it == floats_.end() ? 0.0f : it->second;
}

std::string_view Animator::CurrentState() const {
  // The index can lie past the end when States has been replaced by a shorter list since the last
  // step.
  return state_ < States.size() ? std::string_view(States[state_].Name) : std::string_view();
}

float Animator::Value(std::string_view property) const {
  auto it = values_.find(property);
  return it == values_.end() ? 0.0f : it->second;
}

void Animator::Step(float deltaTime) {
  if (States.empty()) return;
  // List order is priority. Of two set triggers the earlier transition fires now, and the other
  // stays set for a later step.
  for (const AnimatorTransition& transition : Transitions) {
    if (!IsTriggerSet(transition.Trigger)) continue;
    // Used up before the target is looked up, so a misspelled state warns once per trigger and not
    // every frame.
    ResetTrigger(transition.Trigger);
    auto target = std::find_if(States.begin(), States.end(),
                               [&](const AnimatorState& s) { return s.Name == transition.To; });
    if (target == States.end()) {
      LogWarning("animator on " + GetEntity().Name() + " has no state '" + transition.To + "'");
      continue;
    }
    state_ = static_cast<size_t>(target - States.begin());
    stateTime_ = 0;
    break;  // one transition per step
  }
  if (state_ >= States.size()) state_ = 0;  // the states were replaced meanwhile
  const AnimatorState& state = States[state_];
  // A named parameter that was never set reads 0, which holds the state still until SetFloat is
  // called.
  const float rate = state.SpeedParameter.empty() ? 1.0f : GetFloat(state.SpeedParameter);
  stateTime_ += deltaTime * rate;
  if (state.Loop && state.Length > 0) {
    stateTime_ = std::fmod(stateTime_, state.Length);
    // fmod keeps the sign, so backward playback needs this: with length 2, going from 0.5 by -1
    // gives -0.5, which wraps to 1.5.
    if (stateTime_ < 0) stateTime_ += state.Length;
  } else {
    // A state that does not loop stops at either end but is still applied every step, so it keeps
    // overwriting the properties it animates.
    stateTime_ = std::clamp(stateTime_, 0.0f, state.Length);
  }
  Apply();
}

void Animator::Apply() {
  Entity& entity = GetEntity();
  for (const AnimationTrack& track : States[state_].Tracks) {
    const float value = Sample(track.Keys, stateTime_);
    if (const int axis = AxisOf(track.Property, "localPosition."); axis >= 0) {
      // Reading the whole vector first keeps the other two axes, so separate tracks can drive x
      // and y together.
      glm::vec3 position = entity.LocalPosition();
      position[axis] = value;
      entity.SetLocalPosition(position);
    } else if (const int scaleAxis = AxisOf(track.Property, "localScale."); scaleAxis >= 0) {
      glm::vec3 scale = entity.LocalScale();
      scale[scaleAxis] = value;
      entity.SetLocalScale(scale);
    } else {
      // The value stays after a change to a state without this track, until another track writes
      // it.
      values_.insert_or_assign(track.Property, value);
    }
  }
}

}  // namespace brindle
