/*
 * Collects a match's decided turns in compact form. The first Add fixes the starting bodies, and
 * each verdict is then compacted against them.
 */
#include "server/match/turn_history.h"

#include "server/store/compact_turns.h"
#include "wire/number_text.h"
#include "wire/shot_receipt.h"

namespace brindle::server {

GamePositionsModel BodiesModel(const Board& board) {
  GamePositionsModel bodies;
  bodies.puks = PukModels(board);
  bodies.ballX = FormatNumberText(board.ball.x);
  bodies.ballY = FormatNumberText(board.ball.y);
  return bodies;
}

void TurnHistory::Add(const GamePositionsModel& before, const PlayerActionModel* shot, Side shooter,
                      const TurnResultsModel& verdict, const Score& score) {
  // The first turn kept: after the kick-off, or where a snapshot left the bodies when this node
  // took the match over.
  if (!turns_) {
    // Set before any verdict is compacted, since the call below takes it as reference. Once Take
    // has emptied turns_, the next Add starts here again with a new roster.
    roster_ = before;
    turns_ = MatchTurns{CompactRecord(before, nullptr), std::string(kPhysicsVersion), {}, true};
  }
  StoredTurn turn;
  turn.turn = verdict.ts;
  turn.homeTurn = shooter == Side::Home;
  // A passed turn keeps StoredTurn's defaults for kind, puk and vector.
  if (shot) {
    turn.kind = shot->ai ? TurnKind::AiTarget : TurnKind::Vector;
    turn.pukId = shot->pukId;
    turn.x = shot->X;
    turn.y = shot->Y;
  }
  turn.verdict = CompactRecord(verdict.result, &roster_);
  turn.homeScore = score.home;
  turn.awayScore = score.away;
  turn.receipt = verdict.receipt;
  turns_->turns.push_back(std::move(turn));
}

}  // namespace brindle::server
