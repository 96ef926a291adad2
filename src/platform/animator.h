#pragma once
// Animators: small keyframed property animations driven by triggers and float parameters,
// advanced once per frame in the frame services slot (after the tweens).
//
// A trigger stays set until a transition uses it (at the animator's next step) or it is reset.
// Transitions lead from any state; firing one enters its state from its start, also when that
// state is already playing. Switching the animator's entity off returns it to its entry state
// and clears its triggers; float parameters keep their values.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene.h"

namespace brindle {

struct AnimationKey {
  float Time;  // seconds from the start of the state
  float Value;
};

struct AnimationTrack {
  // "localPosition.x", ".y", ".z" or "localScale.x", ".y", ".z" of the animator's entity; any
  // other name is a value that other components read with Animator::Value (an image's "alpha").
  std::string Property;
  std::vector<AnimationKey> Keys;  // ascending time; linear between keys, held before and after
};

struct AnimatorState {
  std::string Name;
  float Length = 0;  // seconds
  bool Loop = false;
  std::string SpeedParameter;  // a float parameter that multiplies the playback rate; or none
  std::vector<AnimationTrack> Tracks;
};

struct AnimatorTransition {
  std::string Trigger;
  std::string To;  // a state's name
};

class Animator final : public Component {
 public:
  std::vector<AnimatorState> States;  // the first is the entry state
  std::vector<AnimatorTransition> Transitions;

  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  bool IsTriggerSet(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;  // 0 for a parameter never set

  // The playing state's name; empty without states.
  std::string_view CurrentState() const;
  float StateTime() const { return stateTime_; }  // seconds into the playing state
  // The last value an animation wrote to a value property; 0 when none did.
  float Value(std::string_view property) const;

  // One step of `deltaTime` seconds: take a pending transition, advance, write the properties.
  void Step(float deltaTime);

  void Awake() override;
  void OnDisable() override;

 private:
  void Apply();

  size_t state_ = 0;
  float stateTime_ = 0;
  std::vector<std::string> triggers_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, float, std::less<>> values_;
};

// Steps every live animator once per frame, in the order they woke.
class Animators final : public FrameService {
 public:
  explicit Animators(Scene& scene);
  void Add(Animator& animator) { animators_.push_back(&animator); }
  void Advance(float deltaTime) override;
  void EntityDestroyed(Entity& entity) override;

 private:
  std::vector<Animator*> animators_;
};

}  // namespace brindle
