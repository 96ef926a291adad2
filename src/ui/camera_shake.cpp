#include "ui/camera_shake.h"

#include "platform/entity.h"
#include "platform/scene.h"

namespace brindle {

void CameraShake::Shake(float frames) {
  // A shake that starts during another keeps the first one's rest position; taking the shaken
  // position instead would leave the camera off its spot for good.
  if (!shaking) originalPos = GetEntity().LocalPosition();
  shaking = true;
  shakeDuration = frames;
}

void CameraShake::Update() {
  Entity& entity = GetEntity();
  if (shakeDuration > 0) {
    entity.SetLocalPosition(originalPos + GetScene().GetRandom().InsideUnitSphere() * shakeAmount);
    shakeDuration -= GetScene().DeltaTime() * decreaseFactor;
  } else if (shaking) {
    shaking = false;
    shakeDuration = 0;
    entity.SetLocalPosition(originalPos);
  }
}

}  // namespace brindle
