/*
 * Expands fixed control points into the lookup tables on Awake; until then each table holds a
 * single zero, so every read gives 0.
 */
#include "sim/custom_physics_manager.h"

#include <array>

namespace brindle {
namespace {

template <size_t N>
CurveValueResults Curve(const std::array<float, N>& speeds, const std::array<float, N>& values,
                        int size) {
  return PhysicsUtils::CalculateCurveValues(speeds, values, size);
}

}  // namespace

void CustomPhysicsManager::Awake() {
  PrecalculatePukPhysics();
  SetupBallPhysics();
}

void CustomPhysicsManager::PrecalculatePukPhysics() {
  PukDragValues = Curve<4>({0, 7, 20, 40}, {3.2f, 0.8f, 0.76f, 0.2f}, 100);
  PukAngularDragReducer = Curve<3>({0, 200, 400}, {1.0f, 0.7f, 0.6f}, 400);
}

void CustomPhysicsManager::SetupBallPhysics() {
  // Speed 4 lies between points 3 and 6 and reads 1.1.
  BallDragValues =
      Curve<7>({0, 2, 3, 6, 10, 20, 30}, {5.0f, 1.3f, 1.2f, 0.9f, 0.8f, 0.7f, 0.6f}, 100);
  BallAngularDragValues = Curve<3>({0, 5, 60}, {2.2f, 0.65f, 0.5f}, 400);
  BallSpinDragMultiplier = Curve<3>({0, 8, 60}, {0.1f, 0.8f, 1.0f}, 400);
  const auto quarter = static_cast<float>(MaxBallSpinDuration / 4);
  const auto full = static_cast<float>(MaxBallSpinDuration);
  // At the default 80 steps, quarter is 20: back spin starts at -1.3 and turns positive from step
  // 52, so the visible roll runs backwards, then forwards.
  BallBackSpinMultipliers = Curve<3>({0, quarter, full}, {-1.3f, -1.1f, 1.0f}, 400);
  BallTopSpinMultipliers = Curve<3>({0, quarter, full}, {1.5f, 1.0f, 1.0f}, 400);
}

}  // namespace brindle
