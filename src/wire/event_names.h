#pragma once
// The match server's events by name: one list that the device's link and the server both use,
// so neither can name an event the other does not know.

#include <string_view>

namespace brindle::events {

// From the server to the devices.
inline constexpr std::string_view kMatchFound = "match_found";
inline constexpr std::string_view kGamePrepared = "on_game_prepared";
inline constexpr std::string_view kGameStarted = "on_game_started";
inline constexpr std::string_view kRequestMoveAction = "on_request_move_action";
inline constexpr std::string_view kRequestWaitAction = "on_request_wait_action";
inline constexpr std::string_view kOtherPlayerAction = "on_other_player_action";
inline constexpr std::string_view kOtherPlayerAiming = "on_other_player_aiming";
inline constexpr std::string_view kTurnSuccess = "on_turn_success";
inline constexpr std::string_view kRequestedAiShot = "requested_ai_shot";
inline constexpr std::string_view kGameEnded = "on_game_ended";

// From the devices to the server.
inline constexpr std::string_view kRequestGame = "request_game";
inline constexpr std::string_view kReadyToStart = "ready_to_start";
inline constexpr std::string_view kUserAiming = "on_user_aiming";
inline constexpr std::string_view kActionPerformed = "on_action_performed";
inline constexpr std::string_view kSimulationRunResult = "simulation_run_result";
inline constexpr std::string_view kRequestAiShot = "on_request_ai_shot";
inline constexpr std::string_view kReadyForNextTurn = "ready_for_next_turn";

}  // namespace brindle::events
