#pragma once
// The in-match panel, the view of InMatch: both avatars and levels, the opponent's name with the
// "AI" badge when the server's AI plays, the score, whose turn it is
// with a shrinking turn-time bar for each side, the notices ("YOUR TURN", "GOALLL!!!", ...) and,
// while its area is shown, a read-out of every body's position and velocity. It holds no match
// logic; the match and the match server channel call it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/match_events.h"
#include "ui/main_view.h"
#include "ui/opponent_label.h"
#include "wire/records.h"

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
  OpponentLabel Opponent;
  UiImage* UserTurnTimeImage = nullptr;  // the turn-time bars, filled 1 to 0
  UiImage* OpponentTurnTimeImage = nullptr;
  Entity* UserTurnIndicator = nullptr;
  Entity* OpponentTurnIndicator = nullptr;
  RawImage* UserAvatar = nullptr;
  RawImage* OpponentAvatar = nullptr;
  Animator* TurnNotificationAnimator = nullptr;  // "show"
  Text* TurnNotificationText = nullptr;
  // The seconds left of the running turn, in the side's turn indicator.
  Text* UserTurnSeconds = nullptr;
  Text* OpponentTurnSeconds = nullptr;
  // The last turn's receipt, and whether this device computed the same.
  Text* ReceiptText = nullptr;
  // Shown once the match has a goal to see again.
  Entity* LastGoalButton = nullptr;

  // Notices that must be read whole: one of them plays its whole "show" animation before a
  // later notice replaces it (a turn's notice comes moments after a goal's).
  static constexpr std::string_view kGoalNotice = "GOALLL!!!";
  static constexpr std::string_view kFoulNotice = "FOUL!";
  // Said when the local player's turn time runs out before a shot.
  static constexpr std::string_view kTimeUpNotice = "TIME UP!";

  // "on_game_prepared": keeps the record; both scores become "0".
  void SetupScoreBoard(const OnGamePreparedModel& data);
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
  // The last turn's receipt beside this device's own.
  void ShowReceipt(const TurnReceipt& receipt);
  // After each verdict: the last-goal button shows once the match has a goal.
  void ShowLastGoalButton();
  // The last-goal button.
  void WatchLastGoal();

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  const std::optional<OnGamePreparedModel>& Data() const { return _data; }
  bool TimerRunning() const { return _timerRunning; }
  int NotificationsShown() const { return notificationsShown_; }

 private:
  void StartTurn(bool user, int time, const char* notice);
  // From "match_found" and "on_game_prepared", whichever came: either may say the AI plays.
  void ShowOpponent();
  void PresentNotice(const std::string& message);
  void ShowSecondsLeft(float seconds);

  std::optional<OnGamePreparedModel> _data;
  int _turnTimer = 5;
  float _timeCountdownStarted = 0;
  bool _timerRunning = false;
  int notificationsShown_ = 0;
  float noticeHeldUntil_ = 0;                 // game time a notice to be read whole ends
  std::optional<std::string> waitingNotice_;  // the latest notice that came during it
  bool timeUpSaid_ = false;                   // the running turn's time-up notice went out
};

}  // namespace brindle
