// The turn cycle on the device: the server opens turns, a shot comes from the local player's
// release, the opponent (relayed by the server) or the server's AI, and becomes one impulse on
// one puk in the next physics step, which also arms the simulation watch.

#include <glm/geometric.hpp>

#include "core/debugger.h"
#include "core/match_events.h"
#include "match/match_controller.h"
#include "match/puk_aim.h"
#include "match/simulation_controller.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "wire/number_text.h"

namespace brindle {
namespace {

NetworkManager* Network(const Scene& scene, std::string_view what) {
  if (!scene.Main<NetworkManager>()) {
    LogWarning(std::string(what) + " not sent: no NetworkManager in the scene");
  }
  return scene.Main<NetworkManager>();
}

std::string PairText(glm::vec2 v) {
  return "(" + FormatNumberText(v.x) + ", " + FormatNumberText(v.y) + ")";
}

}  // namespace

void MatchController::RequestTurn(const TurnStartModel& data) {
  if (Paused) return;
  if (!MatchLive()) {
    LogWarning("a turn with no match on the pitch; ignored");
    return;
  }
  UserTurnTaken = false;
  IsUserTurn = true;
  if (AiRequested && Main<SimulationController>()) {
    if (NetworkManager* network = Network(GetScene(), "'on_request_ai_shot'")) {
      network->RequestAiShot(Main<SimulationController>()->GetSimulationResult());
    }
  }
  SetupTurnTimers(data.turn_timout);
}

void MatchController::WaitForTurn(const TurnStartModel& data) {
  if (Paused) return;
  if (!MatchLive()) {
    LogWarning("the opponent's turn with no match on the pitch; ignored");
    return;
  }
  for (PukController* puk : _puks) {
    if (PukAim* aim = AimOf(*puk)) aim->IsSelected = false;
  }
  IsUserTurn = false;
  SetupTurnTimers(data.turn_timout);
}

void MatchController::SetupTurnTimers(int turnTime) {
  MatchEvents& events = GetScene().Service<MatchEvents>();
  (IsUserTurn ? events.UserTurnOpened : events.OpponentTurnOpened).Raise(turnTime);
}

void MatchController::UserAction(const PlayerActionModel& data) {
  if (Paused) return;
  SettleBeforeShot();
  const std::optional<glm::vec2> shot = data.GetShotVector();
  if (!shot) {
    LogWarning("a local shot whose vector is not a number; dropped");
    return;
  }
  if (TestMatch()) {
    ActionTaken();
    RegisterAction(*shot, data.pukId);
    return;
  }
  UserTurnTaken = true;
  ActionTaken();
  RegisterAction(*shot, data.pukId);
  Record.ShotPlayed(data);
  // The shot leaves at once, before its impulse is applied in the next physics step.
  if (NetworkManager* network = Network(GetScene(), "'on_action_performed'"))
    network->SendPlayerAction(data);
}

std::optional<glm::vec2> MatchController::AiShotVector(const PlayerActionModel& data) {
  const std::optional<glm::vec2> target = data.GetShotVector();
  PukController* puk = GetPukById(data.pukId);
  if (!target || !OnWorldScale(*target) || !puk) {
    LogWarning("an AI shot for puk '" + data.pukId +
               "' with no such live puk or no target on "
               "the pitch; ignored");
    return std::nullopt;
  }
  const glm::vec2 from(puk->GetEntity().Position());
  return NormalisedOrZero(*target - from) * GetRandomForceMultiplier();
}

void MatchController::OtherPlayerAction(const PlayerActionModel& data) {
  SettleBeforeShot();
  std::optional<glm::vec2> shot;
  if (data.ai) {
    shot = AiShotVector(data);
  } else {
    shot = data.GetShotVector();
    if (!shot || !OnWorldScale(*shot) || !GetPukById(data.pukId)) {
      LogWarning("the opponent's shot for puk '" + data.pukId +
                 "' names no live puk or no usable vector; ignored");
      shot.reset();
    }
  }
  if (!shot) return;
  if (IsLocalUsersPuk(*GetPukById(data.pukId))) {
    LogWarning("the opponent's shot names the local player's puk '" + data.pukId + "'; ignored");
    return;
  }
  ActionTaken();
  RegisterAction(*shot, data.pukId);
  Record.ShotPlayed(data);
}

void MatchController::UserActionAi(const PlayerActionModel& data) {
  SettleBeforeShot();
  const std::optional<glm::vec2> target = data.GetShotVector();
  PukController* puk = GetPukById(data.pukId);
  if (!target || !puk) {
    LogWarning("the AI's shot for puk '" + data.pukId +
               "' names no live puk or no target; ignored");
    return;
  }
  if (!IsLocalUsersPuk(*puk)) {
    LogWarning("the AI's shot for the local side names the opponent's puk '" + data.pukId +
               "'; ignored");
    return;
  }
  const std::optional<glm::vec2> shot = AiShotVector(data);
  if (!shot) return;
  AbsoluteAimPosition = *target;
  PukAimPosition = glm::vec2(puk->GetEntity().Position());
  UserTurnTaken = true;
  ActionTaken();
  RegisterAction(*shot, data.pukId);
  Record.ShotPlayed(data);
  // The record goes out as it came, so the opponent's device converts it with its own factor.
  if (NetworkManager* network = Network(GetScene(), "'on_action_performed'"))
    network->SendPlayerAction(data);
}

void MatchController::SettleBeforeShot() {
  // Every shot is aimed and played from the last verdict's places, as on every other device and
  // the server: new puks and a new ball there, whatever became of the old ones since (slides
  // back still under way or nearly done, a ball that met a resting puk and took spin from it).
  if (!_latestPositionsModel) return;
  SettlePuks();
  if (const std::optional<glm::vec3> ball = _latestPositionsModel->GetBallPosition())
    CreateBall({ball->x, ball->y, BallStartPosition.z});
}

void MatchController::RegisterAction(glm::vec2 dir, const std::string& pukID) {
  Debugger::I("register action " + pukID + " ---- " + PairText(dir), LogType::MATCH);
  _actionNeeded = true;
  _pukToEffect = pukID;
  _dirToApply = dir * ShotPowerMultiplier;
  // Every device and the server play the shot from a world made afresh from the same bodies, so
  // that they reach the same bits whatever each pitch went through before.
  GetScene().Physics().Rebuild();
}

float MatchController::GetRandomForceMultiplier() {
  return GetScene().GetRandom().Range(2.5f, 3.0f);
}

void MatchController::ActionTaken() {
  if (Main<Ball>()) Main<Ball>()->OnPlayerAction();
  for (PukController* puk : _puks) puk->OnPlayerAction();
  TogglePukColliders(true);
  GetScene().Service<MatchEvents>().ShotTaken.Raise();
}

void MatchController::TogglePukColliders(bool on) {
  for (PukController* puk : _puks) puk->TogglePukCollider(on);
}

void MatchController::Pause() {
  LogInfo("pause game");
  Paused = true;
}

void MatchController::Resume() {
  LogInfo("resume game");
  Paused = false;
}

void MatchController::GetAimData(const AimDataModel& data) {
  PukController* puk = GetPukById(data.pukId);
  if (!puk) {
    LogWarning("an aim report for puk '" + data.pukId + "', which is not on the pitch; ignored");
    return;
  }
  if (PukAim* aim = AimOf(*puk)) aim->GetOtherAimData(data);
}

bool MatchController::IsAPukSelected() const {
  for (const PukController* puk : _puks) {
    if (const PukAim* aim = AimOf(*puk); aim && aim->IsSelected) return true;
  }
  return false;
}

void MatchController::FixedUpdate() {
  if (_actionNeeded) ApplyRegisteredShot();
  GetScene().Service<MatchEvents>().MatchStepped.Raise();
}

void MatchController::ApplyRegisteredShot() {
  _actionNeeded = false;
  PukController* puk = GetPukById(_pukToEffect);
  if (!puk) {
    // Registered for a puk that a verdict has since replaced, or typed by hand.
    LogWarning("a registered shot for puk '" + _pukToEffect +
               "', which is not on the pitch; "
               "dropped");
    return;
  }
  if (PukAim* aim = AimOf(*puk)) aim->EndOtherAim();
  puk->ApplyForceToPuk(_dirToApply);
  if (!TestMatch() && Main<SimulationController>()) {
    Main<SimulationController>()->StartSimulation();
  }
}

}  // namespace brindle
