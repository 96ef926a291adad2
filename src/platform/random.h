#pragma once
// The one seedable random source. Its own generator and conversions (not <random>'s
// distributions, whose results differ between standard libraries), so a seed gives the same
// numbers on every device and on the server.

#include <cstdint>
#include <glm/vec3.hpp>

namespace brindle {

class Random {
 public:
  explicit Random(uint64_t seed = 0x9e3779b97f4a7c15ull) { Seed(seed); }

  void Seed(uint64_t seed);
  uint32_t NextBits();

  // Uniform in [0, 1).
  float Value();
  // Uniform integer in [min, max); min when the range is empty.
  int Range(int min, int max);
  // Uniform float in [min, max].
  float Range(float min, float max);
  // Uniform point inside the unit sphere.
  glm::vec3 InsideUnitSphere();

 private:
  uint64_t state_ = 0;
  uint64_t increment_ = 0;
};

}  // namespace brindle
