#pragma once
// The server's AI: for each of its shots it plays candidate (puk, direction) pairs on the
// project's headless pitch (the same scene data, bodies and motion model as the devices) and
// picks the one that leaves its side best off. Its shot travels as a target point; the devices
// turn it into a shot of power 2.5 to 3.0 (drawn on each device) towards that point, so the AI
// judges its candidates across that range.
//
// The pitch's main components live in process-wide slots, so only one ShotPlanner may work at
// a time in a process: the match server gives it one worker thread of its own (AiWorker).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "server/match/rules.h"

namespace brindle {
class PitchSimulation;
}

namespace brindle::server {

struct AiStrength {
  int candidates = 120;          // shots judged per turn (each costs about 0.5 ms)
  float aimNoiseDegrees = 1.0f;  // spread of the chosen direction: higher plays worse
};

// The devices' range of an AI shot's power, in the puk's power units.
inline constexpr float kAiPowerMin = 2.5f;
inline constexpr float kAiPowerMax = 3.0f;

struct AiShot {
  std::string pukId;
  glm::vec2 target{0};  // the point on the pitch the AI aims at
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

  const PitchBounds& Pitch() const { return pitch_; }
  std::mt19937_64& Random() { return random_; }

 private:
  float Judge(const ShotOutcome& outcome, Side side, bool firstMove) const;
  PitchSimulation& SimulationFor(size_t puks);

  SceneData scene_;
  PitchBounds pitch_;
  std::unique_ptr<PitchSimulation> simulation_;
  size_t simulationPuks_ = 0;
  std::mt19937_64 random_;
};

// One thread that owns a ShotPlanner and answers requests in order.
class AiWorker {
 public:
  AiWorker(const SceneData& scene, AiStrength strength, uint64_t seed);
  ~AiWorker();
  AiWorker(const AiWorker&) = delete;
  AiWorker& operator=(const AiWorker&) = delete;

  // `done` runs on the worker thread with the shot (or nothing); post it where it belongs.
  void Submit(Board board, Side side, bool firstMove,
              std::function<void(std::optional<AiShot>)> done);

 private:
  void Run(SceneData scene, uint64_t seed);

  AiStrength strength_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(ShotPlanner&)>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace brindle::server
