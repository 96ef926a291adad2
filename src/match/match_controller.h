#pragma once
// The course of one match: setup from the server's records, the turns, the shots and the
// server's verdicts. For now its entry points only record their calls, so the match server
// channel's dispatch can be watched; the match itself comes with the pitch set-up and the turns.

#include <optional>

#include "net/records.h"
#include "platform/component.h"
#include "platform/log.h"
#include "shell/user_manager.h"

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

  // The local user's and the opponent's player records of the current match; nothing (and a
  // warning) before a match was found. Defined here, so the shell's profile lookups reach them
  // without the match library depending on the shell.
  std::optional<PlayerFoundInfo> GetMyPlayer() const { return Player(true); }
  std::optional<PlayerFoundInfo> GetOpponentPlayer() const { return Player(false); }

  // The current match-found record.
  std::optional<MatchFoundModel> MatchFoundData;

 private:
  template <class Model>
  void RecordCall(const char* call, const Model& data);

  std::optional<PlayerFoundInfo> Player(bool local) const {
    if (!MatchFoundData) {
      LogWarning("match: no match found yet; no player record");
      return std::nullopt;
    }
    const std::string localId =
        UserManager::Instance ? UserManager::Instance->GetUserId().value_or("") : "";
    const bool aIsLocal = MatchFoundData->playerA.IsLocalUser(localId);
    return aIsLocal == local ? MatchFoundData->playerA : MatchFoundData->playerB;
  }
};

}  // namespace brindle
