#pragma once
// The seven speed-indexed tables of the game's motion model, built once at creation and read by
// the ball and the puks every physics step.

#include "platform/component.h"
#include "sim/curve_value_results.h"

namespace brindle {

class CustomPhysicsManager final : public MainComponent<CustomPhysicsManager> {
 public:
  // The spin duration shapes two of the tables, so it is fixed before they are built.
  explicit CustomPhysicsManager(int maxBallSpinDuration = 80)
      : MaxBallSpinDuration(maxBallSpinDuration) {}

  void Awake() override;

  CurveValueResults PukDragValues{1};
  CurveValueResults PukAngularDragReducer{1};
  CurveValueResults BallDragValues{1};
  CurveValueResults BallAngularDragValues{1};
  CurveValueResults BallSpinDragMultiplier{1};
  CurveValueResults BallBackSpinMultipliers{1};
  CurveValueResults BallTopSpinMultipliers{1};
  // Physics steps over which the ball's visual spin multiplier applies after a contact.
  int MaxBallSpinDuration;

 private:
  void PrecalculatePukPhysics();
  void SetupBallPhysics();
};

}  // namespace brindle
