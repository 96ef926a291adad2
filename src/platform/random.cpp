/*
 * Steps a 64-bit linear congruential state and scrambles its old value into 32 bits, from which
 * the float, integer and sphere draws are derived.
 */
#include "platform/random.h"

#include <glm/geometric.hpp>

namespace brindle {

// PCG32 (O'Neill): small state, good statistics, same sequence everywhere.
void Random::Seed(uint64_t seed) {
  state_ = 0;
  increment_ = (seed << 1u) | 1u;
  NextBits();
  state_ += seed;
  NextBits();
}

uint32_t Random::NextBits() {
  const uint64_t old = state_;
  state_ = old * 6364136223846793005ull + increment_;
  const auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rotation = static_cast<uint32_t>(old >> 59u);
  // The mask makes the left shift 0 when rotation is 0; a shift by 32 would be undefined.
  return (xorshifted >> rotation) | (xorshifted << ((-rotation) & 31u));
}

float Random::Value() {
  return static_cast<float>(NextBits() >> 8) * (1.0f / 16777216.0f);
}

int Random::Range(int min, int max) {
  if (max <= min) return min;
  const auto span = static_cast<uint64_t>(static_cast<int64_t>(max) - min);
  // Scales 32 bits onto the span, max excluded: for 1 to 7, bits of 2^31 give 1 + 3 = 4.
  return static_cast<int>(min + static_cast<int64_t>((uint64_t{NextBits()} * span) >> 32));
}

float Random::Range(float min, float max) {
  // Dividing by 2^24 - 1 lets t reach 1, so max itself can come out.
  const float t = static_cast<float>(NextBits() >> 8) * (1.0f / 16777215.0f);
  return min + (max - min) * t;
}

glm::vec3 Random::InsideUnitSphere() {
  for (;;) {
    const glm::vec3 p(Range(-1.0f, 1.0f), Range(-1.0f, 1.0f), Range(-1.0f, 1.0f));
    if (glm::dot(p, p) <= 1.0f) return p;
  }
}

}  // namespace brindle
