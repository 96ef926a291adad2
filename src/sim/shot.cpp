/*
 * Decides when a shot has come to rest, ends it and reports where the bodies stand. BodiesAtRest
 * is more than a query: it zeroes slow puks as it looks, so calling it changes the simulation.
 */
#include "sim/shot.h"

#include <glm/geometric.hpp>

#include "platform/entity.h"
#include "platform/physics2d.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "wire/number_text.h"

namespace brindle {

bool BodiesAtRest(const Ball* ball, std::span<PukController* const> puks) {
  // A moving ball returns before the puk loop, so slow puks aren't stopped in that step.
  if (ball && ball->Ball2DBody && ball->GetEntity().ActiveInHierarchy() &&
      glm::length(ball->Ball2DBody->Velocity()) > 0) {
    return false;
  }
  bool allStopped = true;
  for (PukController* puk : puks) {
    if (!puk->PukBody) continue;
    const glm::vec2 velocity = puk->PukBody->Velocity();
    // Judged on the speed before the stop below: a puk at 0.05 is zeroed but still gives false,
    // and a later call that finds it at zero can give true.
    const bool moving = glm::dot(velocity, velocity) >= kMovingSpeedSquared;
    if (glm::length(velocity) < kPukStopSpeed) puk->PukBody->SetVelocity({0, 0});
    allStopped = allStopped && !moving;
  }
  return allStopped;
}

void EndShot(Scene& scene, Ball* ball, std::span<PukController* const> puks) {
  if (ShotState* shot = scene.Main<ShotState>()) shot->Running = false;
  if (ball) ball->OnSimulationEnded();
  for (PukController* puk : puks) puk->OnSimulationEnded();
}

// Without a ball, the four ball fields keep their defaults.
SimulationResultModel SimulationResultOf(std::span<PukController* const> puks, const Ball* ball) {
  SimulationResultModel result;
  result.puks.reserve(puks.size());
  for (const PukController* puk : puks) result.puks.emplace_back(puk->Snapshot());
  if (ball) {
    const glm::vec3 position = ball->GetEntity().Position();
    result.ballX = FormatNumberText(position.x);
    result.ballY = FormatNumberText(position.y);
    result.ballX_start = FormatNumberText(ball->startPosition.x);
    result.ballY_start = FormatNumberText(ball->startPosition.y);
  }
  return result;
}

}  // namespace brindle
