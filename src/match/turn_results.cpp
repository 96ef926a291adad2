// The end of each turn and of the match on the device: the server's verdict places every body,
// a goal seen by the local simulation is shown and reported at once, and the end of the match
// clears the pitch for the end-of-match screen.

#include "core/debugger.h"
#include "core/match_events.h"
#include "match/match_controller.h"
#include "match/simulation_controller.h"
#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "sim/puk_controller.h"

namespace brindle {

void MatchController::TurnComplete(const TurnResultsModel& turnResult) {
  if (Paused) return;
  if (!MatchLive()) {
    LogWarning("a turn result with no match on the pitch; ignored");
    return;
  }
  IsFirstMove = turnResult.result.foulGoal || turnResult.result.goalMade;
  CheckReceipt(turnResult);
  IsUserTurn = false;
  RepositionObjects(turnResult.result);
  // Answered at once, while the slides back may still run.
  if (Main<NetworkManager>()) {
    Main<NetworkManager>()->SendReadyForNextTurn();
  } else {
    LogWarning("'ready_for_next_turn' not sent: no NetworkManager in the scene");
  }
  GetScene().Service<MatchEvents>().TurnCompleted.Raise();
}

void MatchController::CheckReceipt(const TurnResultsModel& turnResult) {
  // Whose turn it was: the local side's while its turn is open, else the opponent's.
  const bool homeTurn = IsUserTurn == IsPlayingHome();
  const SimulationController* watch = Main<SimulationController>();
  const TurnReceipt check =
      Record.Decide(turnResult, homeTurn, watch ? watch->LastReport() : std::nullopt, PlayingPitch);
  // A server that sends no receipts (they are an extension) is not a mismatch.
  if (check.device && !check.server.empty() && !check.Matches()) {
    LogWarning("turn " + std::to_string(check.turn) + ": the verdict's receipt " + check.server +
               " is not this device's " + *check.device);
  }
  GetScene().Service<MatchEvents>().ReceiptChecked.Raise(check);
}

void MatchController::RepositionObjects(const GamePositionsModel& positionsModel) {
  Debugger::I("MATCH Reposition Objects: " + ToJson(positionsModel), LogType::MATCH);
  _latestPositionsModel = positionsModel;
  bool slideBack = positionsModel.goalMade;
  for (const PukModel& puk : positionsModel.puks) slideBack = slideBack || puk.was_in_goal;
  if (slideBack) {
    AnimateBackToPositions(positionsModel.puks);
  } else {
    DestroyPuks();
    ReCreatePuks(positionsModel.puks);
  }
  if (const std::optional<glm::vec3> ball = positionsModel.GetBallPosition()) {
    CreateBall({ball->x, ball->y, BallStartPosition.z});
  } else {
    LogWarning("the verdict's ball position is not a number; the ball stays where it is");
  }
}

void MatchController::AnimateBackToPositions(const std::vector<PukModel>& puks) {
  TogglePukColliders(false);
  for (const PukModel& record : puks) {
    // A record for no live puk has nothing to slide; the rebuild after the slides makes it.
    PukController* puk = GetPukById(record.id);
    const std::optional<glm::vec3> place = record.GetPukPosition();
    if (!puk || !place || !OnPitch(*place)) {
      LogWarning("no slide for puk '" + record.id +
                 "': no such live puk or no place on the "
                 "pitch");
      continue;
    }
    const auto slid = [this, alive = LifeToken()] {
      if (!alive.expired()) ObjectAnimationFinished();
    };
    if (puk->AnimatePukMovement(record, slid)) ObjectAnimationStarted();
  }
  // Nothing slid: the puks are rebuilt at once, as after the last slide.
  if (_animationsRunning == 0) {
    DestroyPuks();
    ReCreatePuks(puks);
  }
}

void MatchController::ObjectAnimationFinished() {
  // The slide of a puk that has since been replaced ends unheard.
  if (_animationsRunning <= 0) return;
  --_animationsRunning;
  if (_animationsRunning != 0) return;
  SettlePuks();
}

void MatchController::SettlePuks() {
  // The puks that slid into place are replaced by new ones there: colliders on, no goal mark.
  DestroyPuks();
  if (_latestPositionsModel) ReCreatePuks(_latestPositionsModel->puks);
}

void MatchController::ReCreatePuks(const std::vector<PukModel>& puks) {
  for (const PukModel& record : puks) AddPuk(record);
}

void MatchController::ReportGoal(const std::string& goalTag) {
  if (Paused) return;
  Debugger::I("report goal: " + goalTag, LogType::MATCH);
  if (!Main<SimulationController>()) {
    LogWarning("a goal with no simulation watch in the scene; not reported");
    return;
  }
  SimulationResultModel result = Main<SimulationController>()->GetSimulationResult();
  result.isAwayGoal = goalTag == "AwayGoal";
  result.isHomeGoal = goalTag == "HomeGoal";
  const bool home = IsPlayingHome();
  GetScene().Service<MatchEvents>().GoalSeen.Raise((home && result.isAwayGoal) ||
                                                   (!home && result.isHomeGoal));
  if (IsFirstMove) {
    ShowFoul();
  } else if ((home && result.isHomeGoal) || (!home && result.isAwayGoal)) {
    result.isOwnGoal = true;
    ShowGoalAgainst();
  } else {
    ShowGoalFor();
  }
  Main<SimulationController>()->ReportSimulationStop(result);
}

void MatchController::ShowFoul() {
  GetScene().Service<MatchEvents>().FoulCommitted.Raise();
}

void MatchController::ShowGoalFor() {
  GetScene().Service<MatchEvents>().GoalScored.Raise(true);
}

void MatchController::ShowGoalAgainst() {
  GetScene().Service<MatchEvents>().GoalScored.Raise(false);
}

void MatchController::MatchOver(const OnGameEnded& data) {
  MatchEnded = true;
  // A shot still being watched has nothing left to report on.
  if (Main<SimulationController>()) Main<SimulationController>()->ResetSimulationController();
  _actionNeeded = false;
  DestroyPuks();
  DestroyBall();
  GetScene().Service<MatchEvents>().MatchOver.Raise(data);
}

}  // namespace brindle
