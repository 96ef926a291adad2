#include "platform/particles.h"

#include <algorithm>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {

float ParticleSystem::Now() const {
  return GetScene().Time();
}

void ParticleSystem::Play() {
  if (!IsActiveAndEnabled()) {
    LogWarning("cannot play the particle system " + GetEntity().Name() + " while it is inactive");
    return;
  }
  for (ParticleSystem* system : GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    system->PlaySelf();
  }
}

void ParticleSystem::PlaySelf() {
  // A system that ran out by itself keeps playing_ set, but IsPlaying then fails on the clock, so
  // it can start again.
  if (!IsActiveAndEnabled() || IsPlaying()) return;
  const float now = Now();
  playing_ = true;
  awaitingFinish_ = true;
  playStart_ = now;
  emissionEnd_ = now + duration_;
  lifetimeAtPlay_ = startLifetime_;
  aliveUntil_ = emissionEnd_ + lifetimeAtPlay_;
}

void ParticleSystem::Stop() {
  for (ParticleSystem* system : GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    system->StopSelf();
  }
}

void ParticleSystem::StopSelf() {
  if (!playing_) return;
  playing_ = false;
  // With duration 5 and lifetime 2, a play at 10 ends at 15 and 17; stopping at 12 gives 12 and
  // 14, stopping at 16 changes neither.
  emissionEnd_ = std::min(emissionEnd_, Now());
  aliveUntil_ = std::min(aliveUntil_, emissionEnd_ + lifetimeAtPlay_);
}

bool ParticleSystem::IsPlaying() const {
  return playing_ && Now() < aliveUntil_;
}

bool ParticleSystem::IsAlive(bool withChildren) const {
  if (!withChildren) return Now() < aliveUntil_;
  // The walk below counts this system too (when its entity is on): while it lives, as it does
  // for most of the frames in which a finished effect's Update asks, no walk is needed.
  if (GetEntity().ActiveSelf() && Now() < aliveUntil_) return true;
  for (const ParticleSystem* system : GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    if (system->IsAlive(false)) return true;
  }
  return false;
}

float ParticleSystem::PlaybackTime() const {
  return IsPlaying() ? Now() - playStart_ : 0.0f;
}

void ParticleSystem::Update() {
  // Without awaitingFinish_, a system that has never played would count as finished and switch its
  // entity off.
  if (stopAction_ != ParticleStopAction::Disable || !awaitingFinish_ || IsAlive()) return;
  awaitingFinish_ = false;
  GetEntity().SetActive(false);
}

void ParticleSystem::OnDisable() {
  // Switching the entity off clears its particles, as a hidden effect shows nothing.
  playing_ = false;
  awaitingFinish_ = false;
  aliveUntil_ = std::min(aliveUntil_, Now());
}

}  // namespace brindle
