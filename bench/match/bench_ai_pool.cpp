// The AI's workers (AiPool): AI turns a second (ShotPlanner::Choose at the server's strength)
// and shot replays a second (ShotPlanner::Replay, a person's shot as the server checks it) with
// each number of workers, against one worker in the same run. The jobs come from many matches
// at once, each match's in its own lane, all given at the start: what is measured is how much
// the workers get through, not how soon one answer comes.
//
//   bench_ai_pool [--workers 1,2,4,8] [--matches M] [--turns T] [--replays R] [--rounds N]
//                 [--seed S]
//
// Pin it to the cores it may use (bench/match/ai_pool.sh does, from BRINDLE_BENCH_CORES): the
// ratios mean something only where each worker has a core to itself. Beside each rate is the
// process's CPU time per job: when it stays as with one worker, the workers cost each other
// nothing, and a rate short of linear means that other programs had the cores. With --rounds N
// the sweep runs N times and the median ratio of each number of workers is printed; on a shared
// machine one round can be off by a tenth.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/match/ai_pool.h"
#include "sim/scene_data.h"

namespace {

using namespace brindle;
using namespace brindle::server;
using Clock = std::chrono::steady_clock;

// Counts answers in from the workers' threads.
class Tally {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
};

struct Work {
  std::vector<Board> boards;        // where the AI is asked to shoot from
  std::vector<ShotToReplay> shots;  // persons' shots to replay
};

// Boards of random play from the kick-off, and a random shot from each.
Work MakeWork(const SceneData& scene, unsigned seed, size_t count) {
  ShotPlanner planner(scene, seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> angle(0, 6.2831853f), power(1, 6);
  const RuleSettings rules;
  Board board = KickOffBoard(rules, "home", "away");
  Work work;
  while (work.boards.size() < count) {
    const size_t puk = std::uniform_int_distribution<size_t>(0, board.puks.size() - 1)(random);
    const float a = angle(random);
    const glm::vec2 vector = glm::vec2{std::cos(a), std::sin(a)} * power(random);
    work.boards.push_back(board);
    work.shots.push_back({PukModels(board), board.ball, board.puks[puk].id, vector, std::nullopt});
    const ShotOutcome outcome = planner.Simulate(board, puk, vector);
    board = outcome.goalOf ? KickOffBoard(rules, "home", "away") : outcome.board;
    for (PukState& p : board.puks)
      if (planner.Pitch().InGoalArea(p.position)) p.position = KickOffSpot(rules, p.side, 0);
  }
  return work;
}

struct Rates {
  double turns = 0, replays = 0;      // a second
  double turnCpu = 0, replayCpu = 0;  // the process's CPU milliseconds per job
};

double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Rates Measure(const SceneData& scene, const Work& work, unsigned workers, size_t matches,
              size_t turns, size_t replays) {
  AiPool pool(scene, AiStrength{}, workers);
  std::vector<std::shared_ptr<AiLane>> lanes;
  for (size_t i = 0; i < matches; ++i) lanes.push_back(pool.NewLane(i + 1));
  Rates rates;
  {
    Tally done;
    const auto began = Clock::now();
    const double cpu = CpuMilliseconds();
    for (size_t i = 0; i < turns; ++i) {
      const Board& board = work.boards[i % work.boards.size()];
      lanes[i % matches]->Choose(board, i % 2 ? Side::Away : Side::Home, false,
                                 [&done](std::optional<AiShot>) { done.Add(); });
    }
    done.WaitFor(turns);
    rates.turns = double(turns) / std::chrono::duration<double>(Clock::now() - began).count();
    rates.turnCpu = (CpuMilliseconds() - cpu) / double(turns);
  }
  {
    Tally done;
    const auto began = Clock::now();
    const double cpu = CpuMilliseconds();
    for (size_t i = 0; i < replays; ++i)
      lanes[i % matches]->Replay(work.shots[i % work.shots.size()],
                                 [&done](std::optional<SimulationResultModel>) { done.Add(); });
    done.WaitFor(replays);
    rates.replays = double(replays) / std::chrono::duration<double>(Clock::now() - began).count();
    rates.replayCpu = (CpuMilliseconds() - cpu) / double(replays);
  }
  return rates;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<unsigned> ParseList(const std::string& text) {
  std::vector<unsigned> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    out.push_back(unsigned(std::max(1, std::atoi(item.c_str()))));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts = {1, 2, 4, 8};
  size_t matches = 64, turns = 192, replays = 6000;
  int rounds = 1;
  unsigned seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--workers") counts = ParseList(value);
    if (flag == "--matches") matches = size_t(std::max(1, std::atoi(value.c_str())));
    if (flag == "--turns") turns = size_t(std::max(1, std::atoi(value.c_str())));
    if (flag == "--replays") replays = size_t(std::max(1, std::atoi(value.c_str())));
    if (flag == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    if (flag == "--seed") seed = unsigned(std::strtoul(value.c_str(), nullptr, 10));
  }
  // One worker is every ratio's baseline, measured first in each round.
  counts.push_back(1);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  const auto scene = LoadSceneData();
  if (!scene) {
    std::fprintf(stderr, "the scene file cannot be read\n");
    return 1;
  }
  const Work work = MakeWork(*scene, seed, 64);
  std::printf("%zu matches, %zu AI turns and %zu replays a measurement\n", matches, turns, replays);
  // Per number of workers, one entry a round: rates and CPU per job, each against one worker's.
  std::map<unsigned, std::vector<double>> turnRatios, replayRatios, turnCpus, replayCpus;
  for (int round = 1; round <= rounds; ++round) {
    if (rounds > 1) std::printf("round %d of %d\n", round, rounds);
    std::printf("%8s %10s %8s %10s %12s %11s %8s %10s %14s\n", "workers", "turns/s", "x one",
                "of linear", "cpu ms/turn", "replays/s", "x one", "of linear", "cpu ms/replay");
    Rates one;
    for (const unsigned workers : counts) {
      const Rates r = Measure(*scene, work, workers, matches, turns, replays);
      if (workers == 1) one = r;
      const double turnRatio = r.turns / one.turns, replayRatio = r.replays / one.replays;
      turnRatios[workers].push_back(turnRatio);
      replayRatios[workers].push_back(replayRatio);
      turnCpus[workers].push_back(r.turnCpu / one.turnCpu);
      replayCpus[workers].push_back(r.replayCpu / one.replayCpu);
      std::printf("%8u %10.1f %7.2fx %10.2f %12.2f %11.0f %7.2fx %10.2f %14.3f\n", workers, r.turns,
                  turnRatio, turnRatio / workers, r.turnCpu, r.replays, replayRatio,
                  replayRatio / workers, r.replayCpu);
      std::fflush(stdout);
    }
  }
  if (rounds > 1) {
    std::printf("median of %d rounds:\n", rounds);
    for (const unsigned workers : counts)
      std::printf(
          "%8u workers: AI turns %.2fx one worker's (%.2f of linear, CPU a turn %.2fx), replays "
          "%.2fx (%.2f, CPU a replay %.2fx)\n",
          workers, Median(turnRatios[workers]), Median(turnRatios[workers]) / workers,
          Median(turnCpus[workers]), Median(replayRatios[workers]),
          Median(replayRatios[workers]) / workers, Median(replayCpus[workers]));
  }
  return 0;
}
