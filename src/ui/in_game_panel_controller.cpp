/*
 * Turns calls from the match into widget text, bar fills and notices. StartTurn sets the
 * indicators, hands the notice to ShowNotification and restarts the countdown, which Update then
 * measures against game time on every frame. The score is held in the scene's MatchState as
 * optional counts: UpdateScore replaces them with the server's, and ShowInstantGoal adds to them
 * between those updates. The opponent's label is worked out again whenever the panel is enabled or
 * a prepared match arrives, because its two sources can come in either order. Widget pointers may
 * be null, and a missing one just goes unwritten.
 */
#include "ui/in_game_panel_controller.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/app_requests.h"
#include "core/match_state.h"
#include "match/match_controller.h"
#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "ui/avatar_pictures.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

// Gives the shortest text that reads back as the same float, whatever the locale: 0.5f becomes
// "0.5". The buffer is not null-terminated, so the string is built from the end pointer.
std::string Number(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

// A missing body reads as zero velocity, so the line keeps its shape.
std::string ReadOut(const Entity& entity, const Body2D* body) {
  const glm::vec3 p = entity.Position();
  const glm::vec2 v = body ? body->Velocity() : glm::vec2(0);
  return "  |  X" + Number(p.x) + "  |  Y" + Number(p.y) + "  |  VX:" + Number(v.x) + "  |  VY" +
         Number(v.y);
}

void SetText(Text* text, std::string value) {
  if (text) text->text = std::move(value);
}

void SetFill(UiImage* image, float fill) {
  if (image) image->FillAmount = fill;
}

}  // namespace

void InGamePanelController::OnEnable() {
  DataLoaded = true;
  ShowMatchAvatars(*this, UserAvatar, OpponentAvatar);
  ShowOpponent();
  // Levels come only from the match-found record; until that is there, the level texts keep what
  // they had.
  if (!Main<MatchController>() || !Main<MatchController>()->MatchFoundData) return;
  const std::optional<PlayerFoundInfo> me = Main<MatchController>()->GetMyPlayer();
  const std::optional<PlayerFoundInfo> opponent = Main<MatchController>()->GetOpponentPlayer();
  if (me) SetText(UserLevel, std::to_string(me->lvl));
  if (opponent) SetText(OpponentLevel, std::to_string(opponent->lvl));
}

void InGamePanelController::OnDisable() {
  // A notice still waiting belongs to the match that is over.
  waitingNotice_.reset();
  // With the hold at 0, the first notice after the panel is enabled again is shown at once.
  noticeHeldUntil_ = 0;
}

void InGamePanelController::SetupScoreBoard(const OnGamePreparedModel& data) {
  // Stored first, since ShowOpponent below and later UpdateScore read the side from it.
  _data = data;
  SetText(ReceiptText, "");
  if (LastGoalButton) LastGoalButton->SetActive(false);
  GetScene().Service<MatchState>().score = {};
  SetText(UserScoreText, "0");
  SetText(OpponentScoreText, "0");
  ShowOpponent();
}

// Merges two records. A non-empty name from the match-found record wins over the team's name,
// while the AI flag is set if either record has it. With a team named "Red" and a found opponent
// with no name, the label stays "Red".
void InGamePanelController::ShowOpponent() {
  std::string name;
  bool ai = false;
  if (_data) {
    const PlayerModel& team = _data->is_playing_home ? _data->away_team : _data->home_team;
    name = team.name;
    ai = team.is_ai;
  }
  const MatchController* match = Main<MatchController>();
  if (const std::optional<PlayerFoundInfo> opponent =
          match && match->MatchFoundData ? match->GetOpponentPlayer() : std::nullopt) {
    if (!opponent->name.empty()) name = opponent->name;
    ai = ai || opponent->is_ai;
  }
  Opponent.Show(name, ai);
}

void InGamePanelController::StartTurn(bool user, int time, const char* notice) {
  if (UserTurnIndicator) UserTurnIndicator->SetActive(user);
  if (OpponentTurnIndicator) OpponentTurnIndicator->SetActive(!user);
  ShowNotification(notice);
  StartCountdown(time);
}

// Starts from full bars and the present game time, and re-arms the time-up notice for the new
// turn. Elapsed time is later taken as a difference from this start, so nothing has to be counted
// down frame by frame.
void InGamePanelController::StartCountdown(int time) {
  ResetTurnTimers();
  _turnTimer = time;
  _timeCountdownStarted = GetScene().Time();
  _timerRunning = true;
  timeUpSaid_ = false;
  ShowSecondsLeft(static_cast<float>(time));
}

void InGamePanelController::ShowPlayerTurn(int time) {
  StartTurn(true, time, "YOUR TURN");
}

void InGamePanelController::ShowOtherPlayerTurn(int time) {
  StartTurn(false, time, "OPPONENTS TURN");
}

void InGamePanelController::ResetTurnTimers() {
  SetFill(UserTurnTimeImage, 1);
  SetFill(OpponentTurnTimeImage, 1);
}

// During a hold the message is stored, not shown, and replaces one stored earlier, so only the
// latest is kept. With a hold until 12.0, "YOUR TURN" arriving at 11.5 is stored.
void InGamePanelController::ShowNotification(const std::string& message) {
  if (GetScene().Time() < noticeHeldUntil_) {
    waitingNotice_ = message;
    return;
  }
  PresentNotice(message);
}

void InGamePanelController::PresentNotice(const std::string& message) {
  ++notificationsShown_;
  waitingNotice_.reset();
  noticeHeldUntil_ = 0;
  if (TurnNotificationAnimator) {
    TurnNotificationAnimator->SetTrigger("show");
    if (message == kGoalNotice || message == kFoulNotice || message == kTimeUpNotice) {
      for (const AnimatorState& state : TurnNotificationAnimator->States) {
        // The hold lasts as long as the state named "show": shown at 20 s with a length of 1.5, it
        // ends at 21.5. Without an animator or such a state it stays 0 and the next notice
        // replaces this one at once.
        if (state.Name == "show") noticeHeldUntil_ = GetScene().Time() + state.Length;
      }
    }
  }
  SetText(TurnNotificationText, message);
}

void InGamePanelController::ShowSecondsLeft(float seconds) {
  // Whole seconds, rounded up: "1" until the time is up.
  const std::string text = std::to_string(static_cast<int>(std::ceil(std::max(seconds, 0.0f))));
  // Both sides get the same figure, so this need not know whose turn it is.
  SetText(UserTurnSeconds, text);
  SetText(OpponentTurnSeconds, text);
}

namespace {

// The server's score text as a count of goals; nothing when it is not one.
std::optional<int> GoalCount(const std::string& text) {
  int goals = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), goals);
  // Parsing stops at the first character that is not a digit, so the end must be checked too: "3"
  // gives 3, while "3a", " 3", an empty text and a number too large for int give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return goals;
}

}  // namespace

// Overwrites goals added by ShowInstantGoal rather than adding to them, so a goal seen locally is
// not counted twice. With home "2" and away "1", a user playing away sees 1 for themselves and 2
// for the opponent. The text is shown as sent even when it is not a count, but the stored count is
// then empty.
void InGamePanelController::UpdateScore(const GameInfoModel& info) {
  const bool home = _data && _data->is_playing_home;
  const std::string& user = home ? info.home_score : info.away_score;
  const std::string& opponent = home ? info.away_score : info.home_score;
  GetScene().Service<MatchState>().score = {GoalCount(user), GoalCount(opponent)};
  SetText(UserScoreText, user);
  SetText(OpponentScoreText, opponent);
}

void InGamePanelController::ShowInstantGoal(bool user) {
  Text* score = user ? UserScoreText : OpponentScoreText;
  if (!score) return;
  Score& state = GetScene().Service<MatchState>().score;
  std::optional<int>& goals = user ? state.user : state.opponent;
  // Without a count there is nothing to add to, and adding one to the largest int would be
  // undefined behaviour; the shown score then stays as it is.
  if (!goals || *goals == std::numeric_limits<int>::max()) {
    LogWarning("in-match panel: the score '" + score->text +
               "' is not a count of goals; not added");
    return;
  }
  score->text = std::to_string(++*goals);
}

void InGamePanelController::WriteDebugPositionsText(const std::vector<PukController*>& puks) {
  if (!DebugText) return;
  const Entity* area = DebugText->GetEntity().Parent();
  // Tested before any text is built, so a hidden read-out costs almost nothing per call.
  if (!area || !area->ActiveInHierarchy()) return;
  const Ball* ball = Main<Ball>();
  std::string text = ball ? "BALL " + ReadOut(ball->GetEntity(), ball->Ball2DBody) : "BALL";
  for (const PukController* puk : puks) {
    text += "\nPuk " + puk->PukId + ReadOut(puk->GetEntity(), puk->PukBody);
  }
  DebugText->text = std::move(text);
}

void InGamePanelController::ExitGame() {
  GetScene().Service<AppRequests>().RestartGame.Raise(1);
}

void InGamePanelController::ShowReceipt(const TurnReceipt& receipt) {
  if (!ReceiptText) return;
  const std::string turn = "TURN " + std::to_string(receipt.turn) + " RECEIPT ";
  if (receipt.server.empty()) {
    ReceiptText->text = turn + "NONE";
  } else if (!receipt.device) {
    ReceiptText->text = turn + receipt.server + "\nNOT SIMULATED ON THIS DEVICE";
  } else if (receipt.Matches()) {
    ReceiptText->text = turn + receipt.server + "\nMATCHES THIS DEVICE";
  } else {
    // The device's value can be read here because the branch for a missing one comes earlier; keep
    // that order.
    ReceiptText->text = turn + receipt.server + "\nTHIS DEVICE: " + *receipt.device;
  }
  // A receipt that differs stands out; one that matches stays in the background.
  ReceiptText->Color = receipt.Matches() ? glm::vec4(1, 1, 1, 0.7f) : glm::vec4(1, 0.48f, 0.31f, 1);
}

void InGamePanelController::ShowLastGoalButton() {
  const MatchController* match = Main<MatchController>();
  if (LastGoalButton) LastGoalButton->SetActive(match && match->Record.LastGoal().has_value());
}

void InGamePanelController::WatchLastGoal() {
  if (ReplayViewer* viewer = Main<ReplayViewer>()) viewer->WatchLastGoal();
}

void InGamePanelController::Update() {
  if (waitingNotice_ && GetScene().Time() >= noticeHeldUntil_) PresentNotice(*waitingNotice_);
  // Also keeps a turn time of 0 or less from reaching the division below. After StopCountdown the
  // bars and seconds keep their last values.
  if (!_timerRunning || _turnTimer <= 0) return;
  const float elapsed = GetScene().Time() - _timeCountdownStarted;
  const MatchController* match = Main<MatchController>();
  const bool userTurn = match && match->IsUserTurn;
  if (elapsed >= static_cast<float>(_turnTimer)) {
    ShowSecondsLeft(0);
    // A turn that ran out unplayed is said, not just skipped.
    if (userTurn && !match->UserTurnTaken && !timeUpSaid_) {
      timeUpSaid_ = true;
      ShowNotification(std::string(kTimeUpNotice));
    }
    return;
  }
  // The share of the turn still left: 2.5 s into a 10 s turn gives 0.75, with "8" as the seconds.
  // Only the bar of the side to play shrinks; the other stays full from the reset.
  const float fill = (static_cast<float>(_turnTimer) - elapsed) / static_cast<float>(_turnTimer);
  SetFill(userTurn ? UserTurnTimeImage : OpponentTurnTimeImage, fill);
  ShowSecondsLeft(static_cast<float>(_turnTimer) - elapsed);
}

}  // namespace brindle
