#pragma once
// The in-match panel, the view of InMatch: the score, whose turn it is with a shrinking
// turn-time bar for each side, the notices ("YOUR TURN", "GOALLL!!!", ...) and the position
// read-out. It holds no match logic; the match and the match server channel call it.
//
// Until the widget layer draws it, the panel keeps what it shows as plain values.

#include <optional>
#include <string>
#include <vector>

#include "net/records.h"
#include "ui/main_view.h"

namespace brindle {

class PukController;

class InGamePanelController final : public MainView {
 public:
  std::string UserScoreText = "0";
  std::string OpponentScoreText = "0";
  std::string DebugText;
  bool DebugAreaShown = false;  // the read-out is written only while it is shown
  float UserTurnTimeFill = 1;   // the turn-time bars, 1 full to 0 empty
  float OpponentTurnTimeFill = 1;
  bool UserTurnIndicator = false;
  bool OpponentTurnIndicator = false;
  std::string TurnNotificationText;
  int NotificationsShown = 0;  // times the notice animation was started

  // "on_game_prepared": keeps the record; both scores become "0".
  void SetupScoreBored(const OnGamePreparedModel& data);
  // "on_game_started".
  void GameReadyToStart() { ResetTurnTimers(); }
  void ShowPlayerTurn(int time);
  void ShowOtherPlayerTurn(int time);
  // A shot was taken: the bars freeze.
  void StopCountdown() { _timerRunning = false; }
  void ResetTurnTimers();
  void ShowNotification(const std::string& message);
  // The server's score after a turn, from the local side.
  void UpdateScore(const GameInfoModel& info);
  // A goal the local simulation saw: one more for the user (true) or the opponent, at once.
  void ShowInstantGoal(bool user);
  void WriteDebugPositionsText(const std::vector<PukController*>& puks);

  void Update() override;

  const std::optional<OnGamePreparedModel>& Data() const { return _data; }
  bool TimerRunning() const { return _timerRunning; }

 private:
  void StartTurn(bool user, int time, const char* notice);

  std::optional<OnGamePreparedModel> _data;
  int _turnTimer = 5;
  float _timeCountdownStarted = 0;
  bool _timerRunning = false;
};

}  // namespace brindle
