/*
 * Reduces a contact's velocity to one speed: (3, -9) gives 9.
 */
#include "sim/contacts.h"

#include <algorithm>
#include <cmath>

namespace brindle {

float ImpactSpeed(glm::vec2 relativeVelocity) {
  return std::max(std::abs(relativeVelocity.x), std::abs(relativeVelocity.y));
}

}  // namespace brindle
