// The AI's strength, measured by simulation: whole matches under the match rules against a bot
// that shoots a random own puk in a random direction with a random power.
//
//   bench_ai_strength [--candidates N] [--matches M] [--seed S]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/match/strength.h"
#include "sim/scene_data.h"

int main(int argc, char** argv) {
  using namespace brindle;
  using namespace brindle::server;
  AiStrength strength;
  int matches = 50;
  unsigned long seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--candidates") strength.candidates = std::atoi(argv[i + 1]);
    if (flag == "--matches") matches = std::atoi(argv[i + 1]);
    if (flag == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const auto scene = LoadSceneData();
  if (!scene) {
    std::fprintf(stderr, "the scene file cannot be read\n");
    return 1;
  }
  ShotPlanner planner(*scene, seed);
  const StrengthResult r = PlayAgainstRandomBot(planner, strength, RuleSettings{}, matches);
  std::printf(
      "AI (%d candidates) against a random bot: %d matches, %d won (%.0f%%), %d drawn, "
      "%d lost; goals %d:%d\n",
      strength.candidates, r.matches, r.aiWins, 100.0 * r.aiWins / r.matches, r.draws, r.botWins,
      r.aiGoals, r.botGoals);
  return 0;
}
