#pragma once
// The worker threads that plan the AI's turns and play the server's own copies of the shots.
// Each worker owns a ShotPlanner, and with it a headless pitch of its own, so they all work at
// once.
//
// A match hands its jobs to a lane of its own (AiLane). A lane's jobs run one at a time in the
// order given, each on whichever worker is free, so a match's answers come back in the order it
// asked for them; the lanes of different matches run side by side. Each job's randomness is
// drawn from its lane's source when the job is given, and the worker's planner is seeded with it
// before it runs the job, so what the AI plays depends on the lane's seed and the jobs given to
// the lane, never on which worker plays it or on how many workers there are.
//
// Every job is answered once: with its result; with "nothing" (no shot, no result, no report
// reproduced) when it throws; and with the same, unplayed, when the pool stops before a worker
// took it up. An answer runs on a worker thread, or at once on the giving thread for a job given
// to a stopped pool: post it to where it belongs, and never wait on a worker.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "server/match/ai.h"

namespace brindle::server {

class AiLane;

class AiPool {
 public:
  // `workers` threads, each with its own planner; 0: one per core this process may run on.
  AiPool(const SceneData& scene, AiStrength strength, unsigned workers);
  // Answers every job not yet begun with "nothing", lets the running ones finish, and joins
  // every worker.
  ~AiPool();
  AiPool(const AiPool&) = delete;
  AiPool& operator=(const AiPool&) = delete;

  unsigned Workers() const { return unsigned(workers_.size()); }
  // A new lane whose jobs draw their randomness from `seed`. It may outlive the pool: once the
  // pool has stopped, what it is given is answered with "nothing" at once.
  std::shared_ptr<AiLane> NewLane(uint64_t seed);

  // What the workers and the lanes share; the lanes keep it for as long as they live.
  struct Queue;

 private:
  void Work(const SceneData& scene);
  void Stop();

  std::shared_ptr<Queue> queue_;
  std::vector<std::thread> workers_;
};

// One match's line of jobs. Safe to use from any thread; jobs given from several threads at
// once run in the order the lane took them.
class AiLane : public std::enable_shared_from_this<AiLane> {
 public:
  // The AI's shot for `side` (ShotPlanner::Choose); nothing when the side has none.
  void Choose(Board board, Side side, bool firstMove,
              std::function<void(std::optional<AiShot>)> done);
  // The server's own result of a person's shot (ShotPlanner::Replay); nothing when it could not
  // be played.
  void Replay(ShotToReplay shot, std::function<void(std::optional<SimulationResultModel>)> done);
  // ShotPlanner::CheckAiShot; "nothing" is no report reproduced and no middle result.
  void CheckAiShot(ShotToReplay shot, std::vector<std::optional<SimulationResultModel>> reports,
                   std::function<void(AiShotCheck)> done);

  // A job as the workers run it: with the planner, or with none when it is not to be played.
  using Job = std::function<void(ShotPlanner*)>;

  AiLane(std::shared_ptr<AiPool::Queue> queue, uint64_t seed);

 private:
  friend class AiPool;
  template <class Answer, class Work>
  void Give(const char* failure, Work work, Answer nothing, std::function<void(Answer)> done);
  void Give(Job job);

  std::shared_ptr<AiPool::Queue> queue_;
  // Under the queue's mutex:
  std::mt19937_64 seeds_;
  std::deque<std::pair<uint64_t, Job>> jobs_;  // (the planner's seed for it, the job)
  bool queued_ = false;  // in the queue's line of lanes, or one of its jobs is running
};

}  // namespace brindle::server
