#pragma once
// A headless pitch for running shots to rest without a match around them: the same scene data,
// bodies and motion model as the devices, for the server's AI, the determinism tests and the
// benchmarks.

#include <cstdint>
#include <glm/vec2.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preferences.h"
#include "platform/scene.h"
#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle {

class Ball;
class PukController;

struct PukPlacement {
  std::string id;
  std::string owner;
  glm::vec2 position;
};

class PitchSimulation {
 public:
  explicit PitchSimulation(const SceneData& data, uint64_t seed = 1);

  Scene& GetScene() { return scene_; }
  Ball& GetBall() { return *ball_; }
  const std::vector<PukController*>& Puks() const { return puks_; }
  PukController* FindPuk(std::string_view id) const;

  void PlaceBall(glm::vec2 position);
  PukController& AddPuk(const PukPlacement& placement);
  // Puts new puks and a new ball on the pitch in place of the old ones, the way a device does on
  // a verdict: each puk from its record (place and turn read from its number texts), in the
  // records' order, then the ball at `ball`. False, with nothing changed, when a record names no
  // place.
  bool SetBoard(const std::vector<PukModel>& puks, glm::vec2 ball);
  // Where the bodies stand now as a device reports a shot: the puks in their order, and the goal
  // the ball entered, if any.
  SimulationResultModel Result() const;

  // Takes a shot the way the match does: every body is told, and the puk gets the shot vector
  // times the power multiplier as an impulse in the next physics step. False for an unknown puk.
  bool Shoot(std::string_view pukId, glm::vec2 shotVector);
  // Steps until the ball and every puk have stopped, the ball has entered a goal area (the shot
  // ends there, as on a device), or `maxSteps` have run; the number of steps run.
  int RunUntilRest(int maxSteps = 3000);
  // One step of RunUntilRest: true (the shot ended on the bodies) once they rest or the ball
  // entered a goal area.
  bool StepShot();
  // Ends the shot on the bodies, as a rest or a goal does.
  void EndShot();
  // The tag of the goal area ("HomeGoal" or "AwayGoal") the ball entered since the last shot.
  const std::optional<std::string>& Goal() const { return goal_; }
  // Whether the puk lies in a goal area now.
  bool InGoalArea(const PukController& puk) const;
  // One physics step inside a frame of exactly one step.
  void Step();
  bool AtRest();

  // A hash of every body's position and velocity bits: equal only for bit-identical states.
  uint64_t StateHash() const;

 private:
  SceneData data_;
  MemoryPreferences prefs_;
  Scene scene_;
  friend class GoalAreaWatch;

  Ball* ball_ = nullptr;
  std::vector<PukController*> puks_;
  std::optional<std::string> goal_;
  std::vector<const Entity*> inGoalArea_;
};

}  // namespace brindle
