#pragma once
// A match's turns as the store keeps them (MatchTurns): each verdict as it was sent, with the
// shot it was on and its receipt, and the bodies before the first of them. The match server
// records them as it decides the turns, and the storage benchmark as it plays its matches.
// They are held in the stores' compact form (compact_turns.h), about a seventh of the records'
// JSON text, and handed over so: the store writes them as they are.

#include <optional>
#include <utility>

#include "server/match/rules.h"
#include "server/store/store.h"
#include "wire/records.h"

namespace brindle::server {

// The bodies on `board` as the devices hold them, in a positions record: what a turn's receipt
// covers of the board before it.
GamePositionsModel BodiesModel(const Board& board);

class TurnHistory {
 public:
  // One decided turn: from `before`, the bodies as the turn began, by `shot` (null: it passed)
  // of the side `shooter`, to `verdict`, which carries its receipt; `score` after it.
  void Add(const GamePositionsModel& before, const PlayerActionModel* shot, Side shooter,
           const TurnResultsModel& verdict, const Score& score);
  // What was added, for the result, in the compact form; nothing when no turn was.
  std::optional<MatchTurns> Take() { return std::exchange(turns_, std::nullopt); }

 private:
  std::optional<MatchTurns> turns_;  // in the compact form
  GamePositionsModel roster_;        // the start, whose puks every verdict has
};

}  // namespace brindle::server
