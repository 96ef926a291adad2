#include "ui/end_game_panel_controller.h"

#include "match/match_controller.h"
#include "shell/game_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle {

bool EndGamePanelController::IsHome() const {
  return MatchController::Instance && MatchController::Instance->IsPlayingHome();
}

void EndGamePanelController::Continue() {
  HideView();
  if (GameController::Instance) GameController::Instance->RestartGame(2);
}

void EndGamePanelController::ShowEndGameScreen(const OnGameEnded& data) {
  _data = data.game_info;
  SetupData();
  if (MainUiController::Instance) MainUiController::Instance->UpdateGameState(GameState::EndMatch);
}

void EndGamePanelController::SetupData() {
  const GameEndInfo& d = *_data;
  const bool home = IsHome();
  if (d.is_draw) {
    ResultText = "DRAW";
  } else {
    ResultText = (home && d.home_is_winner) || (!home && d.away_is_winner) ? "YOU WON" : "YOU LOST";
  }
  UserScoreText = std::to_string(home ? d.home_score : d.away_score);
  OpponentScoreText = std::to_string(home ? d.away_score : d.home_score);
}

}  // namespace brindle
