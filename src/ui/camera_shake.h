#pragma once
// A short shake of its entity: random offsets of up to `shakeAmount` around where the entity
// stood when the shake began, then back to exactly that spot.

#include <glm/vec3.hpp>

#include "platform/component.h"

namespace brindle {

class CameraShake final : public Component {
 public:
  float shakeDuration = 0;   // seconds of shaking left
  bool shaking = false;      // a shake has started and the entity is not back yet
  float shakeAmount = 0.2f;  // the largest offset of a shake step, in world units
  float decreaseFactor = 1;  // how fast shakeDuration runs down relative to frame time
  glm::vec3 originalPos{0};  // the entity's local position when the shake started

  // Shakes for `frames` seconds.
  void Shake(float frames);

  void Update() override;
};

}  // namespace brindle
