/*
 * Fills the end-of-match screen from a stored result and counts the local player's XP up on it.
 * ShowEndGameScreen stores the result and writes the texts before it switches the game state;
 * OnEnable starts the count if this result's count has not finished.
 */
#include "ui/end_game_panel_controller.h"

#include "core/app_requests.h"
#include "match/match_controller.h"
#include "platform/widgets.h"
#include "ui/avatar_pictures.h"
#include "ui/main_ui_controller.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

std::string XpText(int exp, int level) {
  return "XP: " + std::to_string(exp) + " \n LEVEL: " + std::to_string(level);
}

}  // namespace

// Without a match controller this is false, so the away side is taken as the local one.
bool EndGamePanelController::IsHome() const {
  return Main<MatchController>() && Main<MatchController>()->IsPlayingHome();
}

// Reads `_data` unchecked, so a result must be stored first. Home and away swap here, leaving
// callers to deal only with own and opponent's values.
EndGamePanelController::Side EndGamePanelController::LocalSide() const {
  const GameEndInfo& d = *_data;
  if (IsHome()) {
    return {d.home_score,   d.away_score,   d.home_old_lvl,
            d.home_new_lvl, d.home_old_exp, d.home_new_exp};
  }
  return {d.away_score,   d.home_score,   d.away_old_lvl,
          d.away_new_lvl, d.away_old_exp, d.away_new_exp};
}

void EndGamePanelController::ShowEndGameScreen(const OnGameEnded& data) {
  _data = data.game_info;
  // Cleared before the state changes, so that a panel enabled by the change counts the new result.
  _counted = false;
  SetupData();
  if (Main<MainUiController>()) Main<MainUiController>()->UpdateGameState(GameState::EndMatch);
}

void EndGamePanelController::SetupData() {
  const GameEndInfo& d = *_data;
  const bool home = IsHome();
  if (ResultText) {
    if (d.is_draw) {
      ResultText->text = "DRAW";
    } else {
      const bool won = (home && d.home_is_winner) || (!home && d.away_is_winner);
      ResultText->text = won ? "YOU WON" : "YOU LOST";
    }
  }
  const Side side = LocalSide();
  if (UserScoreText) UserScoreText->text = std::to_string(side.score);
  if (OpponentScoreText) OpponentScoreText->text = std::to_string(side.opponentScore);
  ShowMatchAvatars(*this, UserAvatarImage, OpponentAvatarImage);
}

void EndGamePanelController::OnEnable() {
  DataLoaded = true;
  if (!_counted) StartUserXPAnimations();
}

void EndGamePanelController::StartUserXPAnimations() {
  if (_data) StartRoutine(AnimateXpAmount());
}

Routine EndGamePanelController::AnimateXpAmount() {
  const Side side = LocalSide();
  int counted = side.oldExp;
  // One point a frame: from 120 to 123 takes three frames, all showing the old level. With no XP
  // gained the loop writes nothing.
  while (counted < side.newExp) {
    ++counted;
    if (UserXPText) UserXPText->text = XpText(counted, side.oldLevel);
    co_await EndOfFrame{};
  }
  if (side.newLevel > side.oldLevel && UserXPText) {
    UserXPText->text = XpText(counted, side.newLevel) + "\n LEVEL UP!";
  }
  // Set only once the count is through; enabling the panel after that leaves the final text
  // standing.
  _counted = true;
}

void EndGamePanelController::WatchAgain() {
  if (ReplayViewer* viewer = Main<ReplayViewer>()) viewer->WatchMatchAgain();
}

void EndGamePanelController::Continue() {
  HideView();
  GetScene().Service<AppRequests>().RestartGame.Raise(2);
}

}  // namespace brindle
