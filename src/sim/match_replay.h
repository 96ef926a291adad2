#pragma once
// A stored match (the web API's getMatch) played again on the headless pitch, turn by turn, as a
// device would have played it, whole (ReplayMatch) or one step at a time to be drawn
// (MatchPlayback): each turn's board set from the verdict before it (from the
// match's start for the first), its stored shot played, and the rest compared with the stored
// verdict, text for text; and each turn's receipt computed again from the stored texts. An AI
// shot's power was each device's own, so it counts as replayed when some power in the devices'
// range reproduces its verdict.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sim/pitch_simulation.h"
#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle {

struct ReplayedTurn {
  int turn = 0;      // the stored turn number
  std::string side;  // whose turn, as stored
  std::string kind;  // "shot", "ai" or "pass", as stored
  // What differs, one entry a field ("turn 3 ... puk h2 x: stored 1.5, replayed 1.25"); none
  // when the turn agrees.
  std::vector<std::string> differences;

  bool Agrees() const { return differences.empty(); }
};

// Stored turns played again one physics step at a time, so that a device can draw them as they
// go: each turn's board set from the verdict before it, its shot taken, and once the bodies rest
// the turn compared with its stored verdict and receipt. A turn that passed, or whose shot cannot
// be played, is decided as it begins.
class MatchPlayback {
 public:
  static constexpr size_t kAll = std::numeric_limits<size_t>::max();

  // The turns [first, end) of `match`, in order.
  MatchPlayback(const SceneData& scene, GetMatchModel match, size_t first = 0, size_t end = kAll);
  ~MatchPlayback();
  MatchPlayback(const MatchPlayback&) = delete;
  MatchPlayback& operator=(const MatchPlayback&) = delete;

  // Begins the next turn (its board and shot, no step), or runs one physics step of the turn
  // under way, deciding it when its bodies come to rest. False, doing nothing, once every turn
  // was played.
  bool Step();
  bool Done() const { return next_ >= end_; }
  // Whether a turn's shot is being played.
  bool UnderWay() const { return underWay_; }
  // The turns decided so far, in order.
  const std::vector<ReplayedTurn>& Played() const { return played_; }
  // How many turns this playback plays.
  size_t TurnCount() const { return end_ - first_; }
  // The stored turn under way, else the last decided; nullptr before the first began.
  const StoredTurnModel* Current() const;
  const GetMatchModel& Match() const { return match_; }
  // The pitch the turns are played on: the bodies to draw.
  PitchSimulation& Pitch() { return pitch_; }
  const PitchSimulation& Pitch() const { return pitch_; }

 private:
  const GamePositionsModel& Before(size_t turn) const;
  void BeginTurn();
  void EndTurn(const std::optional<SimulationResultModel>& rest);

  SceneData scene_;
  GetMatchModel match_;
  PitchSimulation pitch_;
  std::unique_ptr<PitchSimulation> search_;  // an AI shot's powers are tried here, not on pitch_
  size_t next_;                              // the turn under way or to begin next
  size_t end_;
  size_t first_;
  bool underWay_ = false;
  bool aiReproduced_ = false;  // the AI shot under way is played at a power that reproduces it
  int steps_ = 0;              // of the shot under way
  ReplayedTurn current_;
  std::vector<ReplayedTurn> played_;
};

// Every stored turn of `match`, in order, played again on a pitch of `scene`.
std::vector<ReplayedTurn> ReplayMatch(const SceneData& scene, const GetMatchModel& match);

// `verdict` with every text that a replay compares with a shot's rest (the goal; the ball's and
// the puks' places where the referee left them; every puk's turn) taken from `rest`, as the
// referee rules it on `pitch`: the verdict a device that simulated the shot holds. Its receipt
// equals the verdict's exactly when the rest agrees with it.
GamePositionsModel VerdictAsRested(const GamePositionsModel& verdict,
                                   const SimulationResultModel& rest, const PitchData& pitch);
// The rest of a turn that passed: the bodies of `before` where they stood.
SimulationResultModel StoodStill(const GamePositionsModel& before);

// One line for the turn: "turn N (side kind): agrees" or "...: differs: A; B".
std::string ReplayLine(const ReplayedTurn& turn);

}  // namespace brindle
