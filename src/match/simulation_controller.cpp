/*
 * A shot passes through here in stages: StartSimulation schedules the watch, the delayed call
 * marks the shot as running, and the check in every physics step then waits for the bodies to
 * rest. Reporting ends the shot on the bodies, keeps the result and sends it. The running flag
 * lives in the scene's ShotState, shared with other code, while the reported flag is held here.
 */
#include "match/simulation_controller.h"

#include <glm/geometric.hpp>

#include "core/debugger.h"
#include "match/match_controller.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "sim/shot.h"
#include "wire/number_text.h"

namespace brindle {
namespace {

constexpr std::string_view kArmMethod = "EnableSimulationFinishListener";

// With no match controller this refers to a static empty list, so the returned reference stays
// valid and callers see no puks.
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
  _lastReport.reset();
  // Until the watch arms, a previous simulation that was already reported stays idle.
  Invoke(kArmMethod, SimulationStartDelay);
}

bool SimulationController::SimulationRunning() const {
  const ShotState* shot = Main<ShotState>();
  return shot && shot->Running;
}

void SimulationController::SetRunning(bool running) {
  if (ShotState* shot = Main<ShotState>()) shot->Running = running;
}

void SimulationController::EnableSimulationFinishListener() {
  _simulationReported = false;
  SetRunning(true);
}

// The reported flag limits this check to one report per arming, whatever the running flag says
// afterwards.
void SimulationController::CheckForSimulationStop() {
  if (!SimulationRunning() || _simulationReported) return;
  if (BodiesAtRest(Main<Ball>(), LivePuks(GetScene()))) ReportSimulationStop();
}

void SimulationController::ReportSimulationStop(const std::optional<SimulationResultModel>& data) {
  if (!SimulationRunning()) {
    Debugger::W("Tried to report simulation stop, but simulation not running! WTF!!!",
                LogType::MATCH);
    return;
  }
  Debugger::I("Report simulation stop", LogType::MATCH);
  _simulationReported = true;
  // The shot is ended before the positions are read, so a result built here describes the bodies
  // as EndShot left them.
  EndShot(GetScene(), Main<Ball>(), LivePuks(GetScene()));
  const SimulationResultModel result = data ? *data : GetSimulationResult();
  // Stored ahead of the network check, so LastReport has the result even when it can't be sent.
  _lastReport = result;
  if (!Main<NetworkManager>()) {
    LogWarning("simulation result not sent: no NetworkManager in the scene");
    return;
  }
  Main<NetworkManager>()->SendSimulationRunResult(result);
}

SimulationResultModel SimulationController::GetSimulationResult() const {
  return SimulationResultOf(LivePuks(GetScene()), Main<Ball>());
}

void SimulationController::ResetSimulationController() {
  // A shot whose watch has not armed yet must not arm it on an empty pitch.
  CancelInvoke(kArmMethod);
  // Marked as reported although nothing was sent, which keeps the check idle until the next arming
  // clears the flag.
  _simulationReported = true;
  SetRunning(false);
  _lastReport.reset();
}

}  // namespace brindle
