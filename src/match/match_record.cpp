/*
 * Builds the match turn by turn: Begin lays down the starting bodies, and each Decide closes a
 * turn by pairing the shot waiting in shot_ with the server's verdict. Board links the turns,
 * since one verdict's places are the next turn's starting point. A shot must be stored before its
 * verdict is decided, or the turn counts as a pass.
 */
#include "match/match_record.h"

#include "platform/log.h"
#include "sim/match_replay.h"
#include "wire/shot_receipt.h"

namespace brindle {

void MatchRecord::Begin(const OnGamePreparedModel& prepared) {
  Clear();
  match_.physics = std::string(kPhysicsVersion);
  match_.start.puks = prepared.game_info.puks;
  match_.start.ballX = prepared.game_info.ball.x;
  match_.start.ballY = prepared.game_info.ball.y;
}

const GamePositionsModel& MatchRecord::Board() const {
  return match_.turns.empty() ? match_.start : match_.turns.back().verdict;
}

TurnReceipt MatchRecord::Decide(const TurnResultsModel& verdict, bool homeTurn,
                                const std::optional<SimulationResultModel>& ownRest,
                                const PitchData& pitch) {
  // Taking the shot out empties shot_, so a following turn without one does not inherit it.
  const std::optional<PlayerActionModel> shot = std::exchange(shot_, std::nullopt);
  // This refers into match_, so the receipts are computed before emplace_back, which may move the
  // turns.
  const GamePositionsModel& before = Board();
  // The server's own count of the match's turns, as its history numbers them, when it sends one.
  const int number = verdict.ts > 0 ? verdict.ts : static_cast<int>(match_.turns.size()) + 1;
  TurnReceipt check{number, verdict.receipt, std::nullopt};
  if (!shot) {
    check.device =
        ShotReceipt(before, nullptr, VerdictAsRested(verdict.result, StoodStill(before), pitch));
  } else if (ownRest) {
    check.device = ShotReceipt(before, &*shot, VerdictAsRested(verdict.result, *ownRest, pitch));
  }

  if (match_.turns.size() >= kMaxStoredTurns) {
    if (!std::exchange(full_, true))
      LogWarning("the match's record holds " + std::to_string(kMaxStoredTurns) +
                 " turns; later ones are not kept for replays");
    return check;
  }
  StoredTurnModel& turn = match_.turns.emplace_back();
  turn.turn = check.turn;
  turn.side = homeTurn ? "home" : "away";
  turn.kind = !shot ? "pass" : shot->ai ? "ai" : "shot";
  if (shot) {
    turn.puk_id = shot->pukId;
    turn.x = shot->X;
    turn.y = shot->Y;
  }
  turn.verdict = verdict.result;
  turn.receipt = verdict.receipt;
  // Counted after the append: a goal in the third kept turn gives index 2.
  if (verdict.result.goalMade) lastGoal_ = match_.turns.size() - 1;
  return check;
}

}  // namespace brindle
