#include "ui/in_game_panel_controller.h"

#include "platform/scene.h"
#include "shell/call_journal.h"

namespace brindle {

// Both only record the call; the panel's texts come with the views.

void InGamePanelController::SetupScoreBored(const OnGamePreparedModel& data) {
  GetScene().Service<CallJournal>().Record("InGamePanelController::SetupScoreBored", ToJson(data));
}

void InGamePanelController::UpdateScore(const GameInfoModel& info) {
  GetScene().Service<CallJournal>().Record("InGamePanelController::UpdateScore", ToJson(info));
}

}  // namespace brindle
