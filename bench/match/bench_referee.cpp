// What checking a shot costs the server: the CPU time of playing a person's shot as a device
// plays it (ShotPlanner::Replay, a board set up from records and the shot run to rest), and of
// checking an AI shot's report against the devices' power range (ShotPlanner::CheckAiShot). The
// baseline, measured in the same run, is one look-ahead shot of the AI's own planning
// (ShotPlanner::Simulate), which plays on bodies it puts in place rather than on new ones.
//
//   bench_referee [--shots N] [--seed S]
//
// The shots are random: a random own puk of a random side, a random direction, a power of 1 to
// 6, from boards that earlier shots of the run left.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "server/match/ai.h"
#include "sim/scene_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figure {
  std::vector<double> ms;
  double Mean() const {
    double sum = 0;
    for (double v : ms) sum += v;
    return ms.empty() ? 0 : sum / double(ms.size());
  }
  double Percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace brindle;
  using namespace brindle::server;
  int shots = 300;
  unsigned long seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--shots") shots = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const auto scene = LoadSceneData();
  if (!scene) {
    std::fprintf(stderr, "the scene file cannot be read\n");
    return 1;
  }
  ShotPlanner planner(*scene, seed);
  std::mt19937 random{static_cast<uint32_t>(seed)};
  std::uniform_real_distribution<float> angle(0, 6.2831853f), power(1, 6),
      aiPower(kAiPowerMin, kAiPowerMax);
  const RuleSettings rules;
  Board board = KickOffBoard(rules, "home", "away");
  Figure simulate, replay, aiCheck;
  int reproduced = 0, aiChecks = 0;
  for (int i = 0; i < shots; ++i) {
    const size_t puk = std::uniform_int_distribution<size_t>(0, board.puks.size() - 1)(random);
    const float a = angle(random);
    const glm::vec2 direction{std::cos(a), std::sin(a)};
    const glm::vec2 vector = direction * power(random);

    auto began = Clock::now();
    const ShotOutcome outcome = planner.Simulate(board, puk, vector);
    simulate.ms.push_back(Milliseconds(Clock::now() - began));

    const ShotToReplay shot{PukModels(board), board.ball, board.puks[puk].id, vector, std::nullopt};
    began = Clock::now();
    const auto result = planner.Replay(shot);
    replay.ms.push_back(Milliseconds(Clock::now() - began));

    // Every tenth shot is also an AI shot, its report made at a power a device may draw.
    if (i % 10 == 0) {
      ShotToReplay ai = shot;
      ai.aiTarget = board.puks[puk].position + direction * 10.0f;
      const auto report = planner.Replay(ai, aiPower(random));
      began = Clock::now();
      const AiShotCheck check = planner.CheckAiShot(ai, {report});
      aiCheck.ms.push_back(Milliseconds(Clock::now() - began));
      reproduced += check.reproduced[0];
      ++aiChecks;
    }
    // The next shot from where this one left the bodies, or from the kick-off after a goal.
    board = outcome.goalOf ? KickOffBoard(rules, "home", "away") : outcome.board;
    for (PukState& p : board.puks)
      if (planner.Pitch().InGoalArea(p.position)) p.position = KickOffSpot(rules, p.side, 0);
    (void)result;
  }
  const double base = simulate.Mean();
  std::printf("%-34s %8s %8s %8s %10s\n", "per shot", "mean ms", "p50 ms", "p99 ms", "of base");
  auto line = [&](const char* name, Figure& f) {
    const double mean = f.Mean();
    std::printf("%-34s %8.3f %8.3f %8.3f %9.2fx\n", name, mean, f.Percentile(0.5),
                f.Percentile(0.99), base > 0 ? mean / base : 0);
  };
  line("AI look-ahead shot (baseline)", simulate);
  line("person's shot, replayed", replay);
  line("AI shot's report, checked", aiCheck);
  std::printf("%d shots; %d of %d AI reports found in the power range\n", shots, reproduced,
              aiChecks);
  return 0;
}
