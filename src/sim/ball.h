#pragma once
// The ball: a circle body whose motion the game shapes every physics step (drag tables, a
// sideways curve force from its spin, a stop below a threshold while a shot is watched), and
// whose visible sphere rolls by the distance travelled. Contacts set the visual spin, widen
// glancing puk hits and show a sound and a burst.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "platform/component.h"

namespace brindle {

class Body2D;

class Ball final : public MainComponent<Ball> {
 public:
  Body2D* Ball2DBody = nullptr;
  Entity* Ball3DBody = nullptr;    // the visible sphere; only its orientation is used
  Body2D* BallCollider = nullptr;  // the body's circle; its radius is the ball's
  float BallSpinModifier = 0;      // strength of the curve force
  float dragWhenGoalIsMade = 2.5f;
  glm::vec3 lastPosition{0};
  int currentSpinStep = 0;  // physics steps since the last spin-changing contact
  bool goalIsMade = false;
  glm::vec2 startPosition{0};  // where the ball stood when the last shot was taken
  static constexpr float MagnitudeThreshold = 0.1f;

  void Start() override;
  void FixedUpdate() override;
  void OnCollisionEnter(const Collision2D& collision) override;

  void OnPlayerAction();
  void OnSimulationEnded();
  void ShowGoal();
  void OnRepositioned();
  void ResetBall();

  // `target` turned clockwise by `angle` degrees about `pivot`.
  static glm::vec2 Rotate(glm::vec2 pivot, glm::vec2 target, float angle);

  float SpinDirection() const { return _spinDirection; }
  bool CustomPhysicsEnabled() const { return _enableCustomPhysics; }

 private:
  float _radius() const;
  void FakeRotateBall();
  void ApplyNonLiniarDrag();
  void ApplySpinCurve();
  void StopBallIfBellowMagnitudeThreshold();

  glm::vec3 _ballDown{0, 0, 1};  // into the pitch: the "down" of the rolling
  float _spinDirection = 1.0f;   // > 0 top spin, otherwise back spin
  bool _enableCustomPhysics = true;
  bool warnedNoTables_ = false;
};

}  // namespace brindle
