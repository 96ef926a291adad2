#pragma once
// The sound and the particle burst of each contact of the ball and the puks, by how hard the
// contact was. A contact that began with no speed at all between its bodies is neither heard
// nor seen: it is a resting contact made again, as when the world is rebuilt for a shot, not a
// hit.

#include <span>

namespace brindle {

class Scene;

// Listens to the scene's contacts (sim/contacts.h) from now on.
void ShowContactEffects(Scene& scene);

// The value of the band that `impact` falls in: bands are split at `bounds` (ascending; each
// band includes its lower bound), so values has one entry more than bounds.
float BandValue(float impact, std::span<const float> bounds, std::span<const float> values);

}  // namespace brindle
