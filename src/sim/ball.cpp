#include "sim/ball.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <glm/geometric.hpp>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/scene.h"
#include "platform/trig.h"
#include "sim/contacts.h"
#include "sim/custom_physics_manager.h"
#include "sim/shot.h"

namespace brindle {
namespace {

float SpeedKey(glm::vec2 velocity) {
  return std::max(std::abs(velocity.x), std::abs(velocity.y));
}

// How far a glancing puk hit turns the ball further from the puk's direction of travel.
float CurveAngle(float theta) {
  if (theta > 30 && theta < 90) return std::min(30.0f, (theta - 30) / 60 * 30 + 1);
  if (theta > -90 && theta < -30) return std::max(-30.0f, (theta + 30) / 60 * 30 - 1);
  return 0;
}

}  // namespace

float Ball::_radius() const {
  return BallCollider ? BallCollider->Radius() : 0.0f;
}

void Ball::Start() {
  lastPosition = GetEntity().Position();
}

void Ball::FixedUpdate() {
  if (!Ball2DBody) return;
  const CustomPhysicsManager* tables = Main<CustomPhysicsManager>();
  if (!tables) {
    if (!warnedNoTables_) LogWarning("ball: no physics tables in the scene; custom motion off");
    warnedNoTables_ = true;
    return;
  }
  FakeRotateBall();
  lastPosition = GetEntity().Position();
  // The stop test comes before the curve force: a ball stopped here must stay stopped through
  // this step's solve, or its own spin would set it rolling again at a speed just above zero and
  // a shot with a spinning ball would never come to rest. The drag key is 0 either way.
  if (const ShotState* shot = Main<ShotState>(); shot && shot->Running) {
    StopBallIfBellowMagnitudeThreshold();
  }
  if (_enableCustomPhysics) {
    ApplyNonLiniarDrag();
    ApplySpinCurve();
  }
}

void Ball::FakeRotateBall() {
  const float r = _radius();
  if (r == 0) return;
  const CustomPhysicsManager& tables = *Main<CustomPhysicsManager>();
  const int step = currentSpinStep;
  float multiplier = 1.0f;
  if (step <= tables.MaxBallSpinDuration) {
    const auto key = static_cast<float>(step);
    multiplier = _spinDirection > 0 ? tables.BallTopSpinMultipliers.getValue(key)
                                    : tables.BallBackSpinMultipliers.getValue(key);
  }
  ++currentSpinStep;

  // Previous minus current: the reverse of the displacement, which with "down" into the pitch
  // gives the axis of a forward roll.
  const glm::vec3 movement = (lastPosition - GetEntity().Position()) * multiplier;
  const float m = glm::length(movement);
  if (m == 0 || !Ball3DBody) return;
  const glm::vec3 axis = glm::cross(_ballDown, movement);
  if (glm::length(axis) < 1e-12f) return;
  const float angle = m / r * 180.0f / kPi;
  Ball3DBody->SetRotation(AngleAxis(angle, axis) * Ball3DBody->Rotation());
}

void Ball::ApplyNonLiniarDrag() {
  const CustomPhysicsManager& tables = *Main<CustomPhysicsManager>();
  const float key = SpeedKey(Ball2DBody->Velocity());
  Ball2DBody->SetDrag(goalIsMade ? dragWhenGoalIsMade : tables.BallDragValues.getValue(key));
  Ball2DBody->SetAngularDrag(tables.BallAngularDragValues.getValue(key));
}

void Ball::ApplySpinCurve() {
  const CustomPhysicsManager& tables = *Main<CustomPhysicsManager>();
  const glm::vec2 velocity = Ball2DBody->Velocity();
  const float m = tables.BallSpinDragMultiplier.getValue(SpeedKey(velocity));
  const glm::vec3 d(NormalisedOrZero(velocity), 0.0f);
  const float omega = Ball2DBody->AngularVelocity();
  const float factor = m * (BallSpinModifier * (omega / 200));
  // The ball sits off the pitch plane, so p x (p + d) has a planar part at right angles to the
  // path: positive spin pulls left, most strongly on lines of travel through the origin.
  const glm::vec3 p = GetEntity().Position();
  const glm::vec3 n = NormalisedOrZero(glm::cross(p, p + d));
  const glm::vec3 force = factor * -n;
  Ball2DBody->AddForce({force.x, force.y});
}

void Ball::StopBallIfBellowMagnitudeThreshold() {
  if (glm::length(Ball2DBody->Velocity()) < MagnitudeThreshold) Ball2DBody->SetVelocity({0, 0});
}

void Ball::OnPlayerAction() {
  const glm::vec3 position = GetEntity().Position();
  startPosition = {position.x, position.y};
  _enableCustomPhysics = true;
}

void Ball::OnSimulationEnded() {
  if (Ball2DBody) {
    Ball2DBody->SetDrag(Ball2DBody->Drag() * 5);
    Ball2DBody->SetAngularDrag(Ball2DBody->AngularDrag() * 5);
  }
  _enableCustomPhysics = false;
}

void Ball::ShowGoal() {
  goalIsMade = true;
  GetEntity().SetActive(false);
}

void Ball::OnRepositioned() {
  goalIsMade = false;
}

void Ball::ResetBall() {
  GetEntity().SetActive(true);
  if (Ball2DBody) Ball2DBody->SetVelocity({0, 0});
  GetEntity().SetPosition({0, 0, -0.6f});
}

glm::vec2 Ball::Rotate(glm::vec2 pivot, glm::vec2 target, float angle) {
  const glm::vec2 d = target - pivot;
  const float a = angle * kDegToRad;
  const float c = Cos(a);
  const float s = Sin(a);
  return {pivot.x + d.x * c + d.y * s, pivot.y + d.y * c - d.x * s};
}

void Ball::OnCollisionEnter(const Collision2D& collision) {
  if (!collision.other) return;
  const std::string& tag = collision.other->Tag();
  const float impact = ImpactSpeed(collision.relativeVelocity);
  const bool wall = tag == "Wall";
  const bool puk = tag == "Puk";

  if (wall || tag == "Pole") {
    _spinDirection = impact > 8 ? -_spinDirection : 1.0f;
    currentSpinStep = 0;
  } else if (puk) {
    _spinDirection = 1.0f;
    currentSpinStep = 0;
    if (collision.pointCount > 0 && collision.otherBody && Ball2DBody) {
      const glm::vec3 q = collision.other->Position();
      const glm::vec2 h = NormalisedOrZero(collision.points[0] - glm::vec2(q.x, q.y));
      const glm::vec2 u = NormalisedOrZero(collision.otherBody->Velocity());
      const float curve = CurveAngle(SignedAngle(h, u));
      if (curve != 0) Ball2DBody->SetVelocity(Rotate({0, 0}, Ball2DBody->Velocity(), curve));
    }
  } else {
    return;
  }
  GetScene().Service<ContactSignal>().Raise({BodyContact::Body::Ball, collision, impact});
}

}  // namespace brindle
