/*
 * Drives a puk's body through a shot and turns its contacts into sounds and particles.
 * OnPlayerAction opens the window in which FixedUpdate rewrites the body's drag from lookup
 * tables, and OnSimulationEnded closes it. Contact handling does not depend on that window: on
 * entry the other body's tag picks the effect and the impact speed grades it, and on exit the spin
 * is changed.
 */
#include "physics/puk_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fx/sound_fx_controller.h"
#include "physics/contact_burst.h"
#include "physics/custom_physics_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"

namespace brindle {
namespace {

// Five bounds make six bands, so each scale list needs six entries. An impact of 17 lies between
// 15 and 20, the fourth band: scale 0.2 between puks, 0.3 at a wall.
constexpr std::array<float, 5> kPukBurstBounds{1, 8, 15, 20, 25};
constexpr std::array<float, 6> kPukPukBurstScales{0.0001f, 0.001f, 0.1f, 0.2f, 0.4f, 1.0f};
constexpr std::array<float, 6> kPukWallBurstScales{0.0001f, 0.001f, 0.2f, 0.3f, 0.4f, 1.0f};

}  // namespace

void PukController::FixedUpdate() {
  if (_enableCustomPhysics) ApplyDrag();
}

void PukController::ApplyDrag() {
  const CustomPhysicsManager* tables = CustomPhysicsManager::Instance;
  if (!tables || !PukBody) return;
  const glm::vec2 velocity = PukBody->Velocity();
  const float reducer =
      tables->PukAngularDragReducer.getValue(std::abs(PukBody->AngularVelocity()));
  const float drag =
      tables->PukDragValues.getValue(std::max(std::abs(velocity.x), std::abs(velocity.y)));
  // The reducer, looked up by spin, scales the linear drag alone; the angular drag takes the table
  // value as it is. A velocity of (3, -4) is looked up as 4, not as its length 5.
  PukBody->SetDrag(reducer * drag);
  PukBody->SetAngularDrag(drag);
}

void PukController::ApplyForceToPuk(glm::vec2 dir) {
  _gettingAimData = false;
  if (PukBody) PukBody->AddImpulse(dir);
}

void PukController::OnPlayerAction() {
  const glm::vec3 position = GetEntity().Position();
  startPosition = {position.x, position.y};
  _enableCustomPhysics = true;
}

void PukController::OnSimulationEnded() {
  if (PukBody) PukBody->SetVelocity({0, 0});
  // The drag last written stays on the body; from here on FixedUpdate just stops refreshing it.
  _enableCustomPhysics = false;
}

void PukController::TogglePukCollider(bool on) {
  if (PukCollider) PukCollider->SetColliderEnabled(on);
}

void PukController::PlayHitSound(const Collision2D& collision) {
  if (IsTestPuk || !collision.other) return;
  const std::string& tag = collision.other->Tag();
  SFXType type;
  float volume;
  if (tag == "Wall") {
    type = SFXType::PukWallHitHigh;
    volume = 0.05f;
  } else if (tag == "Puk") {
    type = SFXType::PukToPukHitHigh;
    volume = 0.3f;
  } else if (tag == "Ball") {
    type = SFXType::PukBallHitHigh;
    volume = 0.4f;
  } else {
    return;
  }
  if (!SoundFXController::Instance) {
    LogWarning("puk: no sound controller in the scene; hit sound skipped");
    return;
  }
  // Full level is reached at impact 30. An impact of 15 against a puk gives 0.5 x 0.3 = 0.15.
  const float level = std::min(1.0f, ImpactSpeed(collision.relativeVelocity) / 30);
  SoundFXController::Instance->PlaySFX(type, level * volume);
}

void PukController::OnCollisionEnter(const Collision2D& collision) {
  PlayHitSound(collision);
  // The burst reads points[0], so a contact without points ends here, after its sound.
  if (!collision.other || collision.pointCount == 0) return;
  const std::string& tag = collision.other->Tag();
  const float impact = ImpactSpeed(collision.relativeVelocity);
  if (tag == "Puk") {
    PlayContactBurst(ParticleType::PuckPuckHit,
                     BandValue(impact, kPukBurstBounds, kPukPukBurstScales), collision.points[0]);
  } else if (tag == "Wall") {
    PlayContactBurst(ParticleType::PuckWallHit,
                     BandValue(impact, kPukBurstBounds, kPukWallBurstScales), collision.points[0]);
  }
}

void PukController::OnCollisionExit(const Collision2D&) {
  if (PukBody) PukBody->SetAngularVelocity(PukBody->AngularVelocity() * 2);
}

}  // namespace brindle
