#include "match/simulation_controller.h"

#include <glm/geometric.hpp>

#include "match/match_controller.h"
#include "net/network_manager.h"
#include "net/number_text.h"
#include "physics/ball.h"
#include "physics/puk_controller.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"
#include "shell/debugger.h"

namespace brindle {
namespace {

constexpr std::string_view kArmMethod = "EnableSimulationFinishListener";

const std::vector<PukController*>& LivePuks(const Scene& scene) {
  static const std::vector<PukController*> none;
  return scene.Main<MatchController>() ? scene.Main<MatchController>()->GetCurrentPucks() : none;
}

}  // namespace

SimulationController::SimulationController() {
  RegisterMethod(std::string(kArmMethod), [this] { EnableSimulationFinishListener(); });
}

void SimulationController::StartSimulation() {
  Debugger::I("MATCH simulation started", LogType::MATCH);
  // Until the watch arms, a previous simulation that was already reported stays idle.
  Invoke(kArmMethod, SimulationStartDelay);
}

void SimulationController::EnableSimulationFinishListener() {
  _simulationReported = false;
  SimulationRunning = true;
}

bool SimulationController::BallIsStopped() const {
  // Without a ball nothing can still be rolling; the report then carries the puks alone.
  const Ball* ball = Main<Ball>();
  if (!ball || !ball->Ball2DBody) return true;
  return glm::length(ball->Ball2DBody->Velocity()) <= 0;
}

void SimulationController::CheckForSimulationStop() {
  if (!SimulationRunning || _simulationReported || !BallIsStopped()) return;
  bool allStopped = true;
  for (PukController* puk : LivePuks(GetScene())) {
    if (!puk->PukBody) continue;
    const glm::vec2 velocity = puk->PukBody->Velocity();
    // A puk brought to rest here still counts as moving in this step, so the report waits for
    // a step in which nothing moved.
    const bool moving = glm::dot(velocity, velocity) >= 9.9999994e-11f;
    if (glm::length(puk->PukBody->Velocity()) < 0.1f) puk->PukBody->SetVelocity({0, 0});
    allStopped = allStopped && !moving;
  }
  if (allStopped) ReportSimulationStop();
}

void SimulationController::ReportSimulationStop(const std::optional<SimulationResultModel>& data) {
  if (!SimulationRunning) {
    Debugger::W("Tried to report simulation stop, but simulation not running! WTF!!!",
                LogType::MATCH);
    return;
  }
  Debugger::I("Report simulation stop", LogType::MATCH);
  _simulationReported = true;
  SimulationRunning = false;
  if (Main<Ball>()) Main<Ball>()->OnSimulationEnded();
  for (PukController* puk : LivePuks(GetScene())) puk->OnSimulationEnded();
  const SimulationResultModel result = data ? *data : GetSimulationResult();
  if (!Main<NetworkManager>()) {
    LogWarning("simulation result not sent: no NetworkManager in the scene");
    return;
  }
  Main<NetworkManager>()->SendSimulationRunResult(result);
}

SimulationResultModel SimulationResultOf(const std::vector<PukController*>& puks,
                                         const Ball* ball) {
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

SimulationResultModel SimulationController::GetSimulationResult() const {
  return SimulationResultOf(LivePuks(GetScene()), Main<Ball>());
}

void SimulationController::ResetSimulationController() {
  // A shot whose watch has not armed yet must not arm it on an empty pitch.
  CancelInvoke(kArmMethod);
  _simulationReported = true;
  SimulationRunning = false;
}

}  // namespace brindle
