#pragma once
// A shot on the pitch, from its impulse to its rest: whether one is in flight, the one test of
// rest that the device's watch, the headless pitch and the server's AI share, and its end.

#include <span>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Ball;
class PukController;
class Scene;

// A body moves while its squared speed is at least this, in (world units per second)^2: about
// (1e-5 units per second)^2, below which the drag tables' damping never brings a body to zero.
inline constexpr float kMovingSpeedSquared = 9.9999994e-11f;
// A puk slower than this, in world units per second, is stopped by the rest test. It still
// counts as moving in that step, so rest is seen in a step in which nothing moved.
inline constexpr float kPukStopSpeed = 0.1f;

// Whether a shot is in flight on this scene's pitch. The ball stops itself below its threshold
// only while one is.
class ShotState final : public MainComponent<ShotState> {
 public:
  bool Running = false;
};

// One step's rest test: the ball (none, or switched off, counts as still) has no speed and no
// puk moved; each puk slower than kPukStopSpeed is stopped on the way.
bool BodiesAtRest(const Ball* ball, std::span<PukController* const> puks);

// The end of a shot on the bodies: no shot in flight, and the ball and each puk drop the shot's
// motion.
void EndShot(Scene& scene, Ball* ball, std::span<PukController* const> puks);

// Where the puks (in their order) and the ball stand now, as a shot's report carries it; no goal.
SimulationResultModel SimulationResultOf(std::span<PukController* const> puks, const Ball* ball);

}  // namespace brindle
