/*
 * Plays whole matches in a loop and adds up the results. Each turn takes a shot from the planner
 * or a random one, runs it through Simulate and hands the outcome to Judge, whose board and
 * progress start the next turn. Both sides draw from the planner's one random generator, so a
 * change in the draws of one shifts those of the other.
 */
#include "server/match/strength.h"

#include <cmath>

namespace brindle::server {

StrengthResult PlayAgainstRandomBot(ShotPlanner& planner, const AiStrength& strength,
                                    const RuleSettings& rules, int matches) {
  StrengthResult result;
  std::uniform_real_distribution<float> unit(0, 1);
  const PitchBounds& pitch = planner.Pitch();
  for (int m = 0; m < matches; ++m) {
    // Home opens each match, so swapping sides shares out the opening turn, equally when the
    // number of matches is even.
    const Side aiSide = m % 2 == 0 ? Side::Home : Side::Away;
    Board board = KickOffBoard(rules, "home", "away");
    MatchProgress progress;
    Side shooter = Side::Home;
    for (bool over = false; !over; shooter = Opponent(shooter)) {
      size_t puk = 0;
      glm::vec2 shot{0};
      if (shooter == aiSide) {
        const auto choice = planner.Choose(board, shooter, progress.firstMove, strength);
        // Without a choice puk stays 0 and the shot zero, and the turn is still simulated and
        // judged.
        for (size_t i = 0; choice && i < board.puks.size(); ++i)
          if (board.puks[i].id == choice->pukId) puk = i;
        // The device's conversion: towards the target with a power from its range.
        const glm::vec2 delta = choice ? choice->target - board.puks[puk].position : glm::vec2(0);
        const float length = std::sqrt(delta.x * delta.x + delta.y * delta.y);
        const float power = kAiPowerMin + (kAiPowerMax - kAiPowerMin) * unit(planner.Random());
        // A target on top of the puk gives no direction and would divide by zero, so the shot
        // stays zero.
        if (length > 1e-5f) shot = delta / length * power;
      } else {
        std::vector<size_t> own;
        for (size_t i = 0; i < board.puks.size(); ++i)
          if (board.puks[i].side == shooter) own.push_back(i);
        // With 5 own puks a draw of 0.5 gives 2.5, so index 2. Should rounding bring the product
        // to 5, the modulo wraps it to 0.
        puk = own[size_t(unit(planner.Random()) * float(own.size())) % own.size()];
        const float angle = unit(planner.Random()) * 6.2831853f;
        const float power = unit(planner.Random()) * pitch.maxShotPower;
        shot = {std::cos(angle) * power, std::sin(angle) * power};
      }
      const ShotOutcome outcome = planner.Simulate(board, puk, shot);
      ShotReport report{outcome.board, outcome.goalOf,
                        std::vector<bool>(outcome.board.puks.size(), false)};
      const Verdict verdict = Judge(board, progress, shooter, report, rules, pitch, "home", "away");
      board = verdict.board;
      progress = verdict.progress;
      over = verdict.matchOver;
    }
    const int ai = aiSide == Side::Home ? progress.score.home : progress.score.away;
    const int bot = aiSide == Side::Home ? progress.score.away : progress.score.home;
    ++result.matches;
    result.aiGoals += ai;
    result.botGoals += bot;
    if (ai > bot)
      ++result.aiWins;
    else if (ai == bot)
      ++result.draws;
    else
      ++result.botWins;
  }
  return result;
}

}  // namespace brindle::server
