#pragma once
// The server's AI: for each of its shots it plays candidate (puk, direction) pairs on the
// project's headless pitch (the same scene data, bodies and motion model as the devices) and
// picks the one that leaves its side best off. Its shot travels as a target point; the devices
// turn it into a shot of power 2.5 to 3.0 (drawn on each device) towards that point, so the AI
// judges its candidates across that range.
//
// A planner keeps a headless pitch of its own, so any number work at once on as many threads;
// the match server keeps one on each of its workers (AiPool). What a planner chooses depends on
// the board and its random source only: reseeded, it chooses again as it did.

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server/match/rules.h"
#include "sim/shot_replay.h"

namespace brindle {
class PitchSimulation;
}

namespace brindle::server {

struct AiStrength {
  int candidates = 120;          // shots judged per turn (each costs about 0.5 ms)
  float aimNoiseDegrees = 1.0f;  // spread of the chosen direction: higher plays worse
};

struct AiShot {
  std::string pukId;
  glm::vec2 target{0};  // the point on the pitch the AI aims at
};

// What the server makes of the reports of an AI shot.
struct AiShotCheck {
  std::vector<bool> reproduced;                 // per report: some power in the range gives it
  std::vector<float> gaps;                      // per report: the nearest a power came
  std::optional<SimulationResultModel> middle;  // the shot at the middle power, when none was
};

struct ShotOutcome {
  Board board;
  std::optional<Side> goalOf;  // the ball went into this side's goal
};

class ShotPlanner {
 public:
  ShotPlanner(const SceneData& scene, uint64_t seed);
  ~ShotPlanner();
  ShotPlanner(const ShotPlanner&) = delete;
  ShotPlanner& operator=(const ShotPlanner&) = delete;

  // The AI's shot for `side`. Nothing when the side has no puk on the board.
  std::optional<AiShot> Choose(const Board& board, Side side, bool firstMove,
                               const AiStrength& strength);
  // Plays one shot vector (direction times power) from `board` until every body rests or the
  // ball enters a goal.
  ShotOutcome Simulate(const Board& board, size_t pukIndex, glm::vec2 shotVector);

  // The shot played as a device plays it, on a board set up from the records as a device sets
  // it up from a verdict, until every body rests or the ball enters a goal; the report a device
  // would send. An AI shot goes towards its target with `aiPower`. Nothing when the board or the
  // puk is not one a device would play.
  std::optional<SimulationResultModel> Replay(const ShotToReplay& shot, float aiPower = 0);
  // Which reports of an AI shot some power in the devices' range reproduces. When none is, the
  // shot at the middle power.
  AiShotCheck CheckAiShot(const ShotToReplay& shot,
                          const std::vector<std::optional<SimulationResultModel>>& reports);

  const PitchBounds& Pitch() const { return pitch_; }
  std::mt19937_64& Random() { return random_; }

 private:
  float Judge(const ShotOutcome& outcome, Side side, bool firstMove) const;
  PitchSimulation& SimulationFor(size_t puks);
  PitchSimulation& Simulation();
  // The nearest any power in the devices' range comes to `report`.
  float NearestReportGap(const ShotToReplay& shot, const SimulationResultModel& report);

  SceneData scene_;
  PitchBounds pitch_;
  std::unique_ptr<PitchSimulation> simulation_;
  size_t simulationPuks_ = 0;
  std::mt19937_64 random_;
};

}  // namespace brindle::server
