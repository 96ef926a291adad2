#include "ui/in_game_panel_controller.h"

#include <charconv>
#include <limits>

#include "match/match_controller.h"
#include "physics/ball.h"
#include "physics/puk_controller.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"
#include "platform/scene.h"

namespace brindle {
namespace {

std::string Number(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}

std::string ReadOut(const Entity& entity, const Body2D* body) {
  const glm::vec3 p = entity.Position();
  const glm::vec2 v = body ? body->Velocity() : glm::vec2(0);
  return "  |  X" + Number(p.x) + "  |  Y" + Number(p.y) + "  |  VX:" + Number(v.x) + "  |  VY" +
         Number(v.y);
}

}  // namespace

void InGamePanelController::SetupScoreBored(const OnGamePreparedModel& data) {
  _data = data;
  UserScoreText = "0";
  OpponentScoreText = "0";
}

void InGamePanelController::StartTurn(bool user, int time, const char* notice) {
  UserTurnIndicator = user;
  OpponentTurnIndicator = !user;
  ShowNotification(notice);
  ResetTurnTimers();
  _turnTimer = time;
  _timeCountdownStarted = GetScene().Time();
  _timerRunning = true;
}

void InGamePanelController::ShowPlayerTurn(int time) {
  StartTurn(true, time, "YOUR TURN");
}

void InGamePanelController::ShowOtherPlayerTurn(int time) {
  StartTurn(false, time, "OPPONENTS TURN");
}

void InGamePanelController::ResetTurnTimers() {
  UserTurnTimeFill = 1;
  OpponentTurnTimeFill = 1;
}

void InGamePanelController::ShowNotification(const std::string& message) {
  ++NotificationsShown;
  TurnNotificationText = message;
}

void InGamePanelController::UpdateScore(const GameInfoModel& info) {
  const bool home = _data && _data->is_playing_home;
  UserScoreText = home ? info.home_score : info.away_score;
  OpponentScoreText = home ? info.away_score : info.home_score;
}

void InGamePanelController::ShowInstantGoal(bool user) {
  std::string& text = user ? UserScoreText : OpponentScoreText;
  int goals = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), goals);
  if (error != std::errc() || end != text.data() + text.size() ||
      goals == std::numeric_limits<int>::max()) {
    LogWarning("in-match panel: the score '" + text +
               "' is not a count of goals; the goal is not "
               "added");
    return;
  }
  text = std::to_string(goals + 1);
}

void InGamePanelController::WriteDebugPositionsText(const std::vector<PukController*>& puks) {
  if (!DebugAreaShown) return;
  const Ball* ball = Ball::Instance;
  DebugText = "BALL" + (ball ? ReadOut(ball->GetEntity(), ball->Ball2DBody) : std::string());
  for (const PukController* puk : puks) {
    DebugText += "\nPuk " + puk->PukId + ReadOut(puk->GetEntity(), puk->PukBody);
  }
}

void InGamePanelController::Update() {
  if (!_timerRunning || _turnTimer <= 0) return;
  const float elapsed = GetScene().Time() - _timeCountdownStarted;
  if (elapsed >= static_cast<float>(_turnTimer)) return;
  const bool userTurn = MatchController::Instance && MatchController::Instance->IsUserTurn;
  const float fill = (static_cast<float>(_turnTimer) - elapsed) / static_cast<float>(_turnTimer);
  (userTurn ? UserTurnTimeFill : OpponentTurnTimeFill) = fill;
}

}  // namespace brindle
