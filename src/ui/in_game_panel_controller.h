#pragma once
// The in-match panel, the view of InMatch: both avatars and levels, the score, whose turn it is
// with a shrinking turn-time bar for each side, the notices ("YOUR TURN", "GOALLL!!!", ...) and,
// while its area is shown, a read-out of every body's position and velocity. It holds no match
// logic; the match and the match server channel call it.

#include <optional>
#include <string>
#include <vector>

#include "net/records.h"
#include "ui/main_view.h"

namespace brindle {

class Animator;
class PukController;
class RawImage;
class Text;
class UiImage;

class InGamePanelController final : public MainView {
 public:
  Text* UserScoreText = nullptr;
  Text* OpponentScoreText = nullptr;
  Text* DebugText = nullptr;  // written only while its parent is active
  Text* UserLevel = nullptr;
  Text* OpponentLevel = nullptr;
  UiImage* UserTurnTimeImage = nullptr;  // the turn-time bars, filled 1 to 0
  UiImage* OpponentTurnTimeImage = nullptr;
  Entity* UserTurnIndicator = nullptr;
  Entity* OpponentTurnIndicator = nullptr;
  RawImage* UserAvatar = nullptr;
  RawImage* OpponentAvatar = nullptr;
  Animator* TurnNotificationAnimator = nullptr;  // "show"
  Text* TurnNotificationText = nullptr;

  // "on_game_prepared": keeps the record; both scores become "0".
  void SetupScoreBored(const OnGamePreparedModel& data);
  // "on_game_started".
  void GameReadyToStart() { ResetTurnTimers(); }
  void ShowPlayerTurn(int time);
  void ShowOtherPlayerTurn(int time);
  // Not called by the game: a bar without the indicators and the notice.
  void StartCountdown(int time);
  // A shot was taken: the bars freeze.
  void StopCountdown() { _timerRunning = false; }
  void ResetTurnTimers();
  void ShowNotification(const std::string& message);
  // The server's score after a turn, from the local side.
  void UpdateScore(const GameInfoModel& info);
  // A goal the local simulation saw: one more for the user (true) or the opponent, at once.
  void ShowInstantGoal(bool user);
  void WriteDebugPositionsText(const std::vector<PukController*>& puks);
  // The exit button.
  void ExitGame();

  void OnEnable() override;
  void Update() override;

  const std::optional<OnGamePreparedModel>& Data() const { return _data; }
  bool TimerRunning() const { return _timerRunning; }
  int NotificationsShown() const { return notificationsShown_; }

 private:
  void StartTurn(bool user, int time, const char* notice);

  std::optional<OnGamePreparedModel> _data;
  int _turnTimer = 5;
  float _timeCountdownStarted = 0;
  bool _timerRunning = false;
  int notificationsShown_ = 0;
};

}  // namespace brindle
