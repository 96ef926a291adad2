#pragma once
// The course of one match: setup from the server's records, the turns, the shots and the
// server's verdicts. For now its entry points only record their calls, so the match server
// channel's dispatch can be watched; the match itself comes with the pitch set-up and the turns.

#include "net/records.h"
#include "platform/component.h"

namespace brindle {

class MatchController final : public MainComponent<MatchController> {
 public:
  // "match_found", through the start screen's game-found callback.
  void MatchFound(const MatchFoundModel& data);
  // "on_game_prepared": the puks, the ball, the local side and the players.
  void MatchPrepared(const OnGamePreparedModel& data);
  // "on_game_started".
  void GameStarting();
  // "on_request_move_action": the local player's turn.
  void RequestTurn(const TurnStartModel& data);
  // "on_request_wait_action": the opponent's turn.
  void WaitForTurn(const TurnStartModel& data);
  // "on_other_player_action": the opponent's shot.
  void OtherPlayerAction(const PlayerActionModel& data);
  // "requested_ai_shot": the AI's shot, played as the local player's.
  void UserActionAi(const PlayerActionModel& data);
  // "on_other_player_aiming": the opponent's live aim.
  void GetAimData(const AimDataModel& data);
  // "on_turn_success": the server's verdict on the turn.
  void TurnComplete(const TurnResultsModel& turnResult);
  // "on_game_ended".
  void MatchOver(const OnGameEnded& data);

 private:
  template <class Model>
  void RecordCall(const char* call, const Model& data);
};

}  // namespace brindle
