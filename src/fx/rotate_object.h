#pragma once
// Turns its entity steadily about the entity's own vertical (y) axis while started.

#include "platform/component.h"

namespace brindle {

class RotateObject final : public Component {
 public:
  float speed = 0;  // degrees per second

  void StartRotation() { _shouldRotate = true; }
  void StopRotation() { _shouldRotate = false; }
  bool IsRotating() const { return _shouldRotate; }

  void Update() override;

 private:
  bool _shouldRotate = false;
};

}  // namespace brindle
