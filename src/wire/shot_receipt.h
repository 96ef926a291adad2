#pragma once
// A turn's receipt: a short fingerprint of a turn as the server decided it. The server sends it
// with the verdict ("on_turn_success", TurnResultsModel::receipt) and keeps it with the match,
// so a device, or anyone who reads the match's history, can tell that they hold the same turn
// as the server: the same bodies before it, the same shot, the same verdict, the same physics.
// It guards against mix-ups and corruption, not forgery: anyone can compute one.
//
// The receipt is 64-bit FNV-1a over a sequence of texts, as 16 lower-case hex digits. Each text
// enters as its length in decimal digits, a colon and its bytes, exactly as it travelled (number
// texts are not reparsed); a flag is the text "1" or "0", a count its decimal digits. In order:
//   "brindle-turn-receipt-1", the physics version;
//   "before": the ball's x and y, the number of puks, and per puk its id, player_id, x, y, xRot,
//     yRot and zRot: the bodies as the devices hold them before the turn (from the verdict
//     before it, or from "on_game_prepared" for the first turn);
//   "shot": "none" for a turn that passed, else "ai" (X and Y are the AI's target) or "vector"
//     (X and Y are the shot vector), then pukId, X and Y;
//   "after": the verdict's positions record, every field: ballX, ballY, goalMade, goalBy,
//     foulGoal, the number of puks, and per puk id, player_id, x, y, xRot, yRot, zRot, start_x,
//     start_y, is_in_goal, was_in_goal and TestPuk.

#include <string>
#include <string_view>

#include "wire/records.h"

namespace brindle {

// The physics this build plays shots with: the rest state of the pinned scripted shot
// (tests/scene/scripted_shot.h, kScriptedShotRestHash), which a change of the motion model or of
// the scene data changes; its test fails until this follows it.
inline constexpr std::string_view kPhysicsVersion = "97eb2bab63a4391f";

// The receipt of a turn from `before` to the verdict `after`; `shot` is null for a turn that
// passed. Only the bodies of `before` count (its puks and ball), not its goal flags.
std::string ShotReceipt(const GamePositionsModel& before, const PlayerActionModel* shot,
                        const GamePositionsModel& after,
                        std::string_view physicsVersion = kPhysicsVersion);

}  // namespace brindle
