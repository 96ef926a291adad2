#pragma once
// The particle burst at a contact point, sized by how hard the contact was. Shared by the
// ball's and the puks' contact handling.

#include <glm/vec2.hpp>
#include <span>

#include "fx/particle_controller.h"

namespace brindle {

// The value of the band that `impact` falls in: bands are split at `bounds` (ascending; each
// band includes its lower bound), so values has one entry more than bounds.
float BandValue(float impact, std::span<const float> bounds, std::span<const float> values);

// Impact speed of a contact: the larger absolute component of the relative velocity, the same
// component-wise key as the drag tables use.
float ImpactSpeed(glm::vec2 relativeVelocity);

// Takes a free effect of `type`, restarts it at `contactPoint` (at the ball's depth) and scales
// its systems by `scale`.
void PlayContactBurst(ParticleType type, float scale, glm::vec2 contactPoint);

}  // namespace brindle
