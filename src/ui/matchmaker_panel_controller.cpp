#include "ui/matchmaker_panel_controller.h"

#include "match/match_controller.h"
#include "platform/log.h"

namespace brindle {

MatchmakerPanelController::MatchmakerPanelController() {
  RegisterMethod("ReportFinished", [this] { ReportFinished(); });
}

void MatchmakerPanelController::MatchFound() {
  _matchFound = true;
  Invoke("ReportFinished", RevealSeconds);
}

void MatchmakerPanelController::ReportFinished() {
  _matchFound = false;
  if (!MatchController::Instance) {
    LogWarning("matchmaking: no MatchController to start the match");
    return;
  }
  MatchController::Instance->ReadyToStartGame();
}

}  // namespace brindle
