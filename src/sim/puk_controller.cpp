/*
 * Places a puk from its record and carries it through a shot. OnPlayerAction has to come first: it
 * notes the start place and turns on the drag tables. ApplyForceToPuk then gives the impulse,
 * FixedUpdate sets new drag on each step, and OnSimulationEnded turns the tables off again.
 * Snapshot reads the outcome back for the report.
 */
#include "sim/puk_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/tween.h"
#include "sim/contacts.h"
#include "sim/custom_physics_manager.h"
#include "wire/number_text.h"

namespace brindle {
namespace {

constexpr float kSlideSeconds = 0.5f;

}  // namespace

bool PukController::SetupPuk(const PukModel& puk) {
  if (PlayerAvatarImage) PlayerAvatarImage->GetEntity().SetActive(false);
  // Placing comes before the identity is taken, so a record with an unreadable position leaves the
  // old PukId and OwnerUserId in force.
  if (!PositionPuk(puk)) return false;
  OwnerUserId = puk.player_id;
  PukId = puk.id;
  IsTestPuk = puk.TestPuk;
  return true;
}

bool PukController::PositionPuk(const PukModel& puk) {
  const std::optional<glm::vec3> position = puk.GetPukPosition();
  if (!position) {
    LogWarning("puk '" + puk.id + "': its position is not a number; not placed");
    return false;
  }
  GetEntity().SetPosition(*position);
  // A puk always lies flat on the pitch: of the record's turn only the part about the pitch's
  // normal (zRot) is the puk's; the other two are the wire's way of laying a disc down, and a
  // record that tilted it would stand it on its edge. A puk is round: one whose turn did not
  // come through still plays, as it was made.
  if (puk.GetPukRotation()) {
    // zRot is dereferenced without a check of its own, so this relies on GetPukRotation giving a
    // value only when zRot parses.
    GetEntity().SetRotation(AngleAxis(*ParseNumberText(puk.zRot), {0, 0, 1}));
  } else {
    LogWarning("puk '" + puk.id + "': its rotation is not a number; left unturned");
  }
  return true;
}

// On false, `done` is dropped without being called, so the caller has to carry on by itself.
bool PukController::AnimatePukMovement(const PukModel& puk, std::function<void()> done) {
  const std::optional<glm::vec3> position = puk.GetPukPosition();
  if (!position) {
    LogWarning("puk '" + puk.id + "': the slide's position is not a number; not moved");
    return false;
  }
  GetScene().Service<Tweens>().Move(GetEntity(), *position, kSlideSeconds,
                                    {.onComplete = std::move(done)});
  return true;
}

PukSnapshot PukController::Snapshot() const {
  const Entity& entity = GetEntity();
  PukSnapshot snapshot;
  snapshot.pukId = PukId;
  snapshot.ownerUserId = OwnerUserId;
  snapshot.position = entity.Position();
  snapshot.startPosition = {startPosition, 0};
  snapshot.rotation = entity.Rotation();
  snapshot.isInGoal = IsInGoal;
  snapshot.wasInGoal = WasInGoal;
  return snapshot;
}

void PukController::FixedUpdate() {
  if (_enableCustomPhysics) ApplyDrag();
}

// Spin scales the linear drag only; the angular drag gets the table value unscaled. The speed
// looked up is the larger axis component, not the length: a velocity of (3, -4) looks up 4, not 5.
void PukController::ApplyDrag() {
  const CustomPhysicsManager* tables = Main<CustomPhysicsManager>();
  if (!tables || !PukBody) return;
  const glm::vec2 velocity = PukBody->Velocity();
  const float reducer =
      tables->PukAngularDragReducer.getValue(std::abs(PukBody->AngularVelocity()));
  const float drag =
      tables->PukDragValues.getValue(std::max(std::abs(velocity.x), std::abs(velocity.y)));
  PukBody->SetDrag(reducer * drag);
  PukBody->SetAngularDrag(drag);
}

void PukController::ApplyForceToPuk(glm::vec2 dir) {
  if (PukBody) PukBody->AddImpulse(dir);
}

void PukController::OnPlayerAction() {
  const glm::vec3 position = GetEntity().Position();
  startPosition = {position.x, position.y};
  _enableCustomPhysics = true;
}

// Only the linear velocity is zeroed. The body keeps the drag values that the last ApplyDrag set.
void PukController::OnSimulationEnded() {
  if (PukBody) PukBody->SetVelocity({0, 0});
  _enableCustomPhysics = false;
}

void PukController::TogglePukCollider(bool on) {
  if (PukCollider) PukCollider->SetColliderEnabled(on);
}

void PukController::OnCollisionEnter(const Collision2D& collision) {
  GetScene().Service<ContactSignal>().Raise(
      {BodyContact::Body::Puk, collision, ImpactSpeed(collision.relativeVelocity), IsTestPuk});
}

// Doubles the spin as each contact ends, keeping its direction: -3 becomes -6, and 0 stays 0.
void PukController::OnCollisionExit(const Collision2D&) {
  if (PukBody) PukBody->SetAngularVelocity(PukBody->AngularVelocity() * 2);
}

}  // namespace brindle
