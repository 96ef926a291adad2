#pragma once
// The sound and the particle burst of a contact, by how hard the contact was. Shared by the
// ball's and the puks' contact handling. A contact that began with no speed at all between its
// bodies is neither heard nor seen: it is a resting contact made again, as when the world is
// rebuilt for a shot, not a hit.

#include <glm/vec2.hpp>
#include <span>

#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"

namespace brindle {

// The value of the band that `impact` falls in: bands are split at `bounds` (ascending; each
// band includes its lower bound), so values has one entry more than bounds.
float BandValue(float impact, std::span<const float> bounds, std::span<const float> values);

// Impact speed of a contact: the larger absolute component of the relative velocity, the same
// component-wise key as the drag tables use.
float ImpactSpeed(glm::vec2 relativeVelocity);

// Plays `type` at `loudest` x min(1, impact / 30).
void PlayContactSound(const Scene& scene, SFXType type, float loudest, float impact);

// Takes a free effect of `type`, restarts it at `contactPoint` (at the ball's depth) and scales
// its systems by the value of `scales` for the band of `impact` (BandValue).
void PlayContactBurst(const Scene& scene, ParticleType type, float impact,
                      std::span<const float> bounds, std::span<const float> scales,
                      glm::vec2 contactPoint);

}  // namespace brindle
