#include "fx/rotate_object.h"

#include "platform/entity.h"
#include "platform/math.h"
#include "platform/scene.h"

namespace brindle {

void RotateObject::Update() {
  if (!_shouldRotate) return;
  Entity& entity = GetEntity();
  // Turning about the entity's own axis composes on the right of its local rotation.
  entity.SetLocalRotation(entity.LocalRotation() *
                          AngleAxis(speed * GetScene().DeltaTime(), {0, 1, 0}));
}

}  // namespace brindle
