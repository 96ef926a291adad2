#pragma once
// Measures the AI by simulation: whole matches under the match rules against a bot that shoots
// a random own puk in a random direction with a random power, every shot played on the
// headless pitch the devices use.

#include <cstdint>

#include "server/match/ai.h"

namespace brindle::server {

struct StrengthResult {
  int matches = 0;
  int aiWins = 0;
  int draws = 0;
  int botWins = 0;
  int aiGoals = 0;
  int botGoals = 0;
};

// The AI plays home in even matches and away in odd ones.
StrengthResult PlayAgainstRandomBot(ShotPlanner& planner, const AiStrength& strength,
                                    const RuleSettings& rules, int matches);

}  // namespace brindle::server
