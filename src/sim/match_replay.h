#pragma once
// A stored match (the web API's getMatch) played again on the headless pitch, turn by turn, as a
// device would have played it: each turn's board set from the verdict before it (from the
// match's start for the first), its stored shot played, and the rest compared with the stored
// verdict, text for text; and each turn's receipt computed again from the stored texts. An AI
// shot's power was each device's own, so it counts as replayed when some power in the devices'
// range reproduces its verdict.

#include <string>
#include <vector>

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

// Every stored turn of `match`, in order, played again on a pitch of `scene`.
std::vector<ReplayedTurn> ReplayMatch(const SceneData& scene, const GetMatchModel& match);

// One line for the turn: "turn N (side kind): agrees" or "...: differs: A; B".
std::string ReplayLine(const ReplayedTurn& turn);

}  // namespace brindle
