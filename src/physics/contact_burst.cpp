/*
 * Turns the strength of a contact into a hit sound and a particle burst. ImpactSpeed reduces a
 * relative velocity to one number; the sound scales its volume by such an impact, while the burst
 * picks its scale through BandValue. An impact of zero or less gives neither.
 */
#include "physics/contact_burst.h"

#include <algorithm>
#include <cmath>

#include "physics/ball.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/particles.h"
#include "platform/scene.h"

namespace brindle {

// The bounds must ascend and values must not be empty. A bound belongs to the band above it: with
// bounds {5, 10} and values {1, 2, 3}, an impact of 5 gives 2.
float BandValue(float impact, std::span<const float> bounds, std::span<const float> values) {
  size_t band = 0;
  while (band < bounds.size() && impact >= bounds[band]) ++band;
  return values[std::min(band, values.size() - 1)];
}

float ImpactSpeed(glm::vec2 relativeVelocity) {
  // The larger axis, not the length: (3, -4) gives 4, not 5.
  return std::max(std::abs(relativeVelocity.x), std::abs(relativeVelocity.y));
}

void PlayContactSound(const Scene& scene, SFXType type, float loudest, float impact) {
  if (impact <= 0) return;
  if (!scene.Main<SoundFXController>()) {
    LogWarning("contact: no sound controller in the scene; hit sound skipped");
    return;
  }
  // Volume grows linearly up to an impact of 30: with loudest 0.8, an impact of 15 gives 0.4.
  scene.Main<SoundFXController>()->PlaySFX(type, loudest * std::min(1.0f, impact / 30));
}

void PlayContactBurst(const Scene& scene, ParticleType type, float impact,
                      std::span<const float> bounds, std::span<const float> scales,
                      glm::vec2 contactPoint) {
  if (impact <= 0 || !scene.Main<ParticleController>()) return;
  const float scale = BandValue(impact, bounds, scales);
  ParticleSystem* effect = scene.Main<ParticleController>()->GetAvailableParticle(type);
  if (!effect) return;
  if (effect->IsPlaying()) effect->Stop();
  // The contact point is 2D, so the depth comes from the ball, or is 0 without one.
  const float z = scene.Main<Ball>() ? scene.Main<Ball>()->GetEntity().Position().z : 0.0f;
  effect->GetEntity().SetPosition({contactPoint.x, contactPoint.y, z});
  for (ParticleSystem* system : effect->GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    if (system->GetEntity().Name() == "red_particles") {
      system->SetStartSizeMultiplier(scale * 0.1f);
      system->SetStartLifetime(scale * 0.2f);
      system->SetStartSpeed(scale * 15.0f);
    } else {
      system->SetStartSizeMultiplier(scale * 0.2f);
    }
  }
  effect->Play();
}

}  // namespace brindle
