#pragma once
// The match under way as this device holds it, in the form the web API's history gives a stored
// one (GetMatchModel): the bodies it set up from "on_game_prepared", then for each decided turn
// the shot it played, the verdict and its receipt. The server stores a match only once it has
// ended, so this is what the device replays during one (the last goal again); and each verdict's
// receipt is checked against the one the device computes from what it simulated itself.

#include <cstddef>
#include <optional>
#include <string>

#include "core/match_events.h"
#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle {

class MatchRecord {
 public:
  // A new match: its bodies as "on_game_prepared" placed them, no turns.
  void Begin(const OnGamePreparedModel& prepared);
  void Clear() { *this = MatchRecord(); }
  // The shot of the turn under way, as it was played on this device (the record as it travelled).
  void ShotPlayed(const PlayerActionModel& shot) { shot_ = shot; }
  // The verdict on the turn under way (`homeTurn`: the home side's turn): kept with the shot, and
  // its receipt checked against this device's own, computed from the bodies before the turn, the
  // shot and the verdict as `ownRest` left it (nothing: this device did not simulate the shot, so
  // it has no receipt of its own).
  TurnReceipt Decide(const TurnResultsModel& verdict, bool homeTurn,
                     const std::optional<SimulationResultModel>& ownRest, const PitchData& pitch);

  const GetMatchModel& Match() const { return match_; }
  // The bodies before the next turn: the last verdict's, else the start.
  const GamePositionsModel& Board() const;
  // The index in Match().turns of the turn that scored the last goal; nothing before one.
  std::optional<size_t> LastGoal() const { return lastGoal_; }

 private:
  GetMatchModel match_;
  std::optional<PlayerActionModel> shot_;
  std::optional<size_t> lastGoal_;
  bool full_ = false;  // kMaxStoredTurns were kept; later turns are checked, not kept
};

}  // namespace brindle
