#include "server/match/ai_pool.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "platform/log.h"
#include "server/run_loop.h"

namespace brindle::server {
namespace {

// The cores this process may run on: under taskset or a container's CPU set, fewer than the
// machine has, and a worker more than them would only take turns with the others.
unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
    return unsigned(CPU_COUNT(&cores));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct AiPool::Queue {
  explicit Queue(AiStrength s) : strength(s) {}
  const AiStrength strength;
  std::mutex mutex;
  std::condition_variable wake;
  // Lanes with a job waiting and none running, in the order they came to have one.
  std::deque<std::shared_ptr<AiLane>> lanes;
  bool stopping = false;
};

AiPool::AiPool(const SceneData& scene, AiStrength strength, unsigned workers)
    : queue_(std::make_shared<Queue>(strength)) {
  if (workers == 0) workers = UsableCores();
  workers_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this, scene] { Work(scene); });
  } catch (...) {
    Stop();  // the workers already started, when another could not be
    throw;
  }
}

AiPool::~AiPool() {
  Stop();
}

void AiPool::Stop() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::shared_ptr<AiLane> AiPool::NewLane(uint64_t seed) {
  return std::make_shared<AiLane>(queue_, seed);
}

void AiPool::Work(const SceneData& scene) {
  NameThisThread("brindle-ai");
  // Every job reseeds it, so the seed it starts with is never drawn on.
  ShotPlanner planner(scene, 0);
  Queue& queue = *queue_;
  std::unique_lock lock(queue.mutex);
  for (;;) {
    queue.wake.wait(lock, [&] { return queue.stopping || !queue.lanes.empty(); });
    // Stopping, the workers still take every job waiting, to answer it unplayed.
    if (queue.lanes.empty()) return;
    std::shared_ptr<AiLane> lane = std::move(queue.lanes.front());
    queue.lanes.pop_front();
    auto [seed, job] = std::move(lane->jobs_.front());
    lane->jobs_.pop_front();
    const bool play = !queue.stopping;
    lock.unlock();
    planner.Random().seed(seed);
    try {
      job(play ? &planner : nullptr);
    } catch (const std::exception& failure) {
      // Only the answer itself can throw here (say, posting it ran out of memory).
      LogWarning(std::string("ai: an answer could not be given: ") + failure.what());
    }
    job = nullptr;  // its captures go outside the lock, whatever their destructors do
    lock.lock();
    // The lane's next job waits behind the other lanes' first ones.
    if (lane->jobs_.empty())
      lane->queued_ = false;
    else
      queue.lanes.push_back(std::move(lane));
  }
}

AiLane::AiLane(std::shared_ptr<AiPool::Queue> queue, uint64_t seed)
    : queue_(std::move(queue)), seeds_(seed) {}

void AiLane::Give(Job job) {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->stopping) {
      jobs_.emplace_back(seeds_(), std::move(job));
      if (!queued_) {
        queued_ = true;
        queue_->lanes.push_back(shared_from_this());
      }
      queue_->wake.notify_one();
      return;
    }
  }
  job(nullptr);
}

template <class Answer, class Work>
void AiLane::Give(const char* failure, Work work, Answer nothing,
                  std::function<void(Answer)> done) {
  Give([failure, work = std::move(work), nothing = std::move(nothing),
        done = std::move(done)](ShotPlanner* planner) mutable {
    std::optional<Answer> answer;
    if (planner) {
      try {
        answer = work(*planner);
      } catch (const std::exception& thrown) {
        LogWarning(std::string(failure) + thrown.what());
      }
    }
    done(answer ? std::move(*answer) : std::move(nothing));
  });
}

void AiLane::Choose(Board board, Side side, bool firstMove,
                    std::function<void(std::optional<AiShot>)> done) {
  Give(
      "ai: a shot could not be planned: ",
      [board = std::move(board), side, firstMove, strength = queue_->strength](
          ShotPlanner& planner) { return planner.Choose(board, side, firstMove, strength); },
      std::optional<AiShot>(), std::move(done));
}

void AiLane::Replay(ShotToReplay shot,
                    std::function<void(std::optional<SimulationResultModel>)> done) {
  Give(
      "referee: a shot could not be played: ",
      [shot = std::move(shot)](ShotPlanner& planner) { return planner.Replay(shot); },
      std::optional<SimulationResultModel>(), std::move(done));
}

void AiLane::CheckAiShot(ShotToReplay shot,
                         std::vector<std::optional<SimulationResultModel>> reports,
                         std::function<void(AiShotCheck)> done) {
  const size_t count = reports.size();
  Give(
      "referee: an AI shot could not be checked: ",
      [shot = std::move(shot), reports = std::move(reports)](ShotPlanner& planner) {
        return planner.CheckAiShot(shot, reports);
      },
      AiShotCheck{std::vector<bool>(count, false),
                  std::vector<float>(count, std::numeric_limits<float>::infinity()), std::nullopt},
      std::move(done));
}

}  // namespace brindle::server
