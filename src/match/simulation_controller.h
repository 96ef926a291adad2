#pragma once
// Watches every shot's simulation from just after its impulse until the ball and every puk have
// stopped, then ends the simulation on the bodies and reports where they came to rest
// ("simulation_run_result"). Also builds that record on demand: for a goal, which is reported
// at once, and for the AI's request.

#include <optional>
#include <vector>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Ball;
class PukController;

class SimulationController final : public MainComponent<SimulationController> {
 public:
  SimulationController();

  static constexpr float SimulationStartDelay = 0.02f;  // seconds from the shot to the watch

  // A shot's simulation is being watched (the pitch's ShotState); the ball stops itself below
  // its threshold only then.
  bool SimulationRunning() const;

  // Arms the watch SimulationStartDelay seconds from now.
  void StartSimulation();
  void EnableSimulationFinishListener();
  void CheckForSimulationStop();
  // Ends the simulation and sends `data`, or the current positions when there is none. Refused,
  // with a warning, while no simulation is watched.
  void ReportSimulationStop(const std::optional<SimulationResultModel>& data = std::nullopt);
  SimulationResultModel GetSimulationResult() const;
  // What the last watched shot reported, until the next shot's watch arms; nothing before.
  const std::optional<SimulationResultModel>& LastReport() const { return _lastReport; }
  void ResetSimulationController();

  void FixedUpdate() override { CheckForSimulationStop(); }

  bool Reported() const { return _simulationReported; }

 private:
  void SetRunning(bool running);

  bool _simulationReported = false;
  std::optional<SimulationResultModel> _lastReport;
};

}  // namespace brindle
