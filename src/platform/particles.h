#pragma once
// Particle systems. A system's name is its entity's name; its child systems are the
// ParticleSystem components on its entity's descendants. Play and Stop act on the system and
// its child systems together. The playing state runs against the game clock: a system emits for
// its duration and is alive until its last particle, emitted at the end, has lived its lifetime.
// The renderer draws from the start values and PlaybackTime.

#include <glm/vec4.hpp>

#include "platform/component.h"

namespace brindle {

enum class ParticleStopAction {
  None,
  Disable,  // switch the entity off once the system and its child systems have finished
};

class ParticleSystem final : public Component {
 public:
  // Start values: they shape the particles emitted from the next Play on.
  void SetDuration(float seconds) { duration_ = seconds > 0 ? seconds : 0; }
  float Duration() const { return duration_; }
  void SetStartLifetime(float seconds) { startLifetime_ = seconds > 0 ? seconds : 0; }
  float StartLifetime() const { return startLifetime_; }
  void SetStartSpeed(float unitsPerSecond) { startSpeed_ = unitsPerSecond; }
  float StartSpeed() const { return startSpeed_; }
  // Multiplies the particles' start size (world units).
  void SetStartSizeMultiplier(float multiplier) { startSizeMultiplier_ = multiplier; }
  float StartSizeMultiplier() const { return startSizeMultiplier_; }
  // Red, green, blue, alpha in [0, 1].
  void SetStartColor(glm::vec4 color) { startColor_ = color; }
  glm::vec4 StartColor() const { return startColor_; }
  void SetStopAction(ParticleStopAction action) { stopAction_ = action; }
  ParticleStopAction StopAction() const { return stopAction_; }

  // Starts this system and its child systems; one that is already playing goes on. A system
  // on an inactive entity does not start (a warning for this one, silence for the children).
  void Play();
  // Stops emitting here and in the child systems; particles already out live on.
  void Stop();
  // Emitting, or particles of this system's current play still alive; false once stopped.
  bool IsPlaying() const;
  // This system, or with `withChildren` any of its child systems, still has particles out.
  bool IsAlive(bool withChildren = true) const;
  // Seconds since the current play began; 0 when not playing.
  float PlaybackTime() const;

  void Update() override;
  void OnDisable() override;

 private:
  void PlaySelf();
  void StopSelf();
  float Now() const;

  float duration_ = 1;
  float startLifetime_ = 1;
  float startSpeed_ = 1;
  float startSizeMultiplier_ = 1;
  glm::vec4 startColor_{1, 1, 1, 1};
  ParticleStopAction stopAction_ = ParticleStopAction::None;

  bool playing_ = false;
  bool awaitingFinish_ = false;  // played since the entity was last switched off by the stop action
  float playStart_ = 0;          // game times
  float emissionEnd_ = 0;
  float aliveUntil_ = 0;
  float lifetimeAtPlay_ = 0;  // particles keep the lifetime they were emitted with
};

}  // namespace brindle
