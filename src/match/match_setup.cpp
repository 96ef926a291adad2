// Setting up a match on the device: the server's records, the pictures, the ball and the puks,
// the switch into the match view, and tearing the pitch down again.

#include "core/debugger.h"
#include "core/match_events.h"
#include "core/user_manager.h"
#include "match/match_controller.h"
#include "match/puk_aim.h"
#include "match/simulation_controller.h"
#include "net/network_manager.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"

namespace brindle {

std::optional<PlayerFoundInfo> MatchController::Player(bool local) const {
  if (!MatchFoundData) {
    LogWarning("match: no match found yet; no player record");
    return std::nullopt;
  }
  const std::string localId =
      Main<UserManager>() ? Main<UserManager>()->GetUserId().value_or("") : "";
  const bool aIsLocal = MatchFoundData->playerA.IsLocalUser(localId);
  return aIsLocal == local ? MatchFoundData->playerA : MatchFoundData->playerB;
}

void MatchController::BeginMatch() {
  // Until now a lost connection may have been the last match's channel closing; from here on it
  // is this match's, and it ends the match in the network error.
  MatchEnded = false;
  MatchFoundData.reset();
  GamePreparedData.reset();
}

void MatchController::MatchFound(const MatchFoundModel& data) {
  MatchFoundData = data;
}

bool MatchController::OnPitch(glm::vec3 position) const {
  if (!OnWorldScale(position)) return false;
  // A little slack for a body that the physics left touching a wall.
  constexpr float kSlack = 1;
  return PitchExtent == glm::vec2(0) || (std::abs(position.x) <= PitchExtent.x + kSlack &&
                                         std::abs(position.y) <= PitchExtent.y + kSlack);
}

void MatchController::MatchPrepared(const OnGamePreparedModel& data) {
  if (MatchLive() && !_puks.empty()) {
    LogWarning("a new match was prepared while one is on the pitch; the old pitch is cleared");
  }
  DestroyBall();
  DestroyPuks();
  _latestPositionsModel.reset();  // the last match's places are not this one's
  GamePreparedData = data;
  Record.Begin(data);
  if (TestMatch()) {
    ReadyToStartGame();
    return;
  }
  LoadGameAssets([this] { GetScene().Service<MatchEvents>().MatchAssetsLoaded.Raise(); });
}

void MatchController::LoadGameAssets(std::function<void()> callback) {
  LoadAvatarTextures([this, callback = std::move(callback)]() mutable {
    LoadAndApplyPitchTexture(std::move(callback));
  });
}

void MatchController::LoadAvatarTextures(std::function<void()> callback) {
  NetworkManager* network = Main<NetworkManager>();
  UserManager* users = Main<UserManager>();
  if (!network || !users) {
    LogWarning("match: no NetworkManager or UserManager to load the avatars; going on without");
    callback();
    return;
  }
  // The pictures only fill the image cache, from which the puks and panels take them later.
  // An avatar the list does not name has no picture to wait for: the chain goes on without it
  // rather than stall the match until the matchmaking time-out.
  auto fetch = [network](const std::optional<std::string>& name, std::function<void()> then) {
    if (!name) {
      LogWarning("match: an avatar with no known picture; going on without it");
      then();
      return;
    }
    network->GetAvatarTexture(name, [then = std::move(then)](const auto&) { then(); });
  };
  const std::optional<std::string> opponent = OpponentsAvatarName(GetScene());
  fetch(users->GetUsersAvatarName(),
        [fetch, opponent, alive = LifeToken(), callback = std::move(callback)]() mutable {
          if (alive.expired()) return;
          fetch(opponent, [alive, callback = std::move(callback)] {
            if (!alive.expired()) callback();
          });
        });
}

void MatchController::LoadAndApplyPitchTexture(std::function<void()> callback) {
  if (!Main<NetworkManager>() || !MatchFoundData) {
    LogWarning("match: no NetworkManager or match record for the pitch image; going on without");
    callback();
    return;
  }
  Main<NetworkManager>()->GetFieldTexture(
      MatchFoundData->game_info.field_id,
      [this, alive = LifeToken(),
       callback = std::move(callback)](const std::shared_ptr<const Image>& image) {
        if (alive.expired()) return;
        if (FieldMeshRenderer) FieldMeshRenderer->MainTextureImage = image;
        callback();
      });
}

void MatchController::ReadyToStartGame() {
  if (!GamePreparedData) {
    LogWarning("ReadyToStartGame: no game was prepared");
    return;
  }
  SetupInitialObjects();
  MatchEnded = false;
  GetScene().Service<MatchEvents>().PitchSetUp.Raise(GamePreparedData->is_playing_home);
  if (TestMatch()) return;
  if (!Main<NetworkManager>()) {
    LogWarning("'ready_to_start' not sent: no NetworkManager in the scene");
    return;
  }
  Main<NetworkManager>()->ReadyToStart();
}

void MatchController::SetupInitialObjects() {
  if (const std::optional<glm::vec3> ball = GamePreparedData->game_info.ball.GetBallPosition()) {
    CreateBall({ball->x, ball->y, BallStartPosition.z});
  } else {
    LogWarning("the prepared ball's position is not a number; no ball");
  }
  CreatePuks(*GamePreparedData);
}

void MatchController::GameStarting() {
  GetScene().Service<MatchEvents>().GameStarted.Raise();
}

void MatchController::ResetMatchController() {
  if (Main<SimulationController>()) Main<SimulationController>()->ResetSimulationController();
  DestroyBall();
  DestroyPuks();
  UserTurnTaken = true;
  IsUserTurn = false;
  AiRequested = false;
  IsFirstMove = true;
}

void MatchController::CreatePuks(const OnGamePreparedModel& data) {
  for (const PukModel& model : data.game_info.puks) AddPuk(model);
}

void MatchController::AddPuk(const PukModel& model) {
  // A puk the match could not tell from another, or could not place, is left out: every shot,
  // aim and verdict names puks by id.
  if (model.id.empty()) {
    LogWarning("a puk record without an id; left out");
    return;
  }
  for (const PukController* puk : _puks) {
    if (puk->PukId == model.id) {
      LogWarning("a second puk record with the id '" + model.id + "'; left out");
      return;
    }
  }
  if (MatchFoundData && model.player_id != MatchFoundData->playerA.id &&
      model.player_id != MatchFoundData->playerB.id) {
    LogWarning("puk '" + model.id + "' belongs to '" + model.player_id +
               "', who does not play this match; left out");
    return;
  }
  const std::optional<glm::vec3> position = model.GetPukPosition();
  if (!position || !OnPitch(*position)) {
    LogWarning("puk '" + model.id + "': its position is not a place on the pitch; left out");
    return;
  }
  Entity* entity = GetScene().Instantiate(PukTemplate, *position);
  PukController* puk = entity ? entity->GetComponent<PukController>() : nullptr;
  if (!puk) {
    LogWarning("the puk template '" + PukTemplate + "' made no puk");
    if (entity) GetScene().Destroy(*entity);
    return;
  }
  if (!puk->SetupPuk(model)) {
    GetScene().Destroy(*entity);
    return;
  }
  ShowPukOwner(*puk);
  _puks.push_back(puk);
}

void MatchController::CreateBall(glm::vec3 position) {
  glm::quat bodyRotation{1, 0, 0, 0};
  glm::quat sphereRotation{1, 0, 0, 0};
  if (const Ball* old = Main<Ball>()) {
    bodyRotation = old->GetEntity().Rotation();
    if (old->Ball3DBody) sphereRotation = old->Ball3DBody->Rotation();
  }
  if (!OnPitch(position)) {
    LogWarning("the ball's position is not a place on the pitch; the ball stays where it is");
    return;
  }
  Debugger::I("Repositioning Ball", LogType::MATCH);
  DestroyBall();
  Entity* entity = GetScene().Instantiate(BallTemplate, position, bodyRotation);
  Ball* ball = entity ? entity->GetComponent<Ball>() : nullptr;
  if (!ball) {
    LogWarning("the ball template '" + BallTemplate + "' made no ball");
    return;
  }
  // The visible sphere's spin carries over, so the ball does not jump round at every turn.
  if (ball->Ball3DBody) ball->Ball3DBody->SetRotation(sphereRotation);
}

// The entities go at the end of the frame, but their bodies leave the simulation at once: the
// new bodies made in their place this frame must not meet them in a physics step before then.
void MatchController::RemoveEntity(Entity& entity) {
  entity.SetActive(false);
  GetScene().Destroy(entity);
}

void MatchController::DestroyBall() {
  if (Ball* ball = Main<Ball>()) RemoveEntity(ball->GetEntity());
}

void MatchController::DestroyPuks() {
  for (PukController* puk : _puks) RemoveEntity(puk->GetEntity());
  _puks.clear();
  _pukCache.clear();
  // The slides of those puks end with them, unreported.
  _animationsRunning = 0;
}

PukController* MatchController::GetPukById(std::string_view id) {
  if (const auto cached = _pukCache.find(id); cached != _pukCache.end()) return cached->second;
  for (PukController* puk : _puks) {
    if (puk->PukId == id) {
      _pukCache.emplace(std::string(id), puk);
      return puk;
    }
  }
  return nullptr;
}

std::optional<std::string> OpponentsAvatarName(const Scene& scene) {
  const MatchController* match = scene.Main<MatchController>();
  if (!match) {
    LogWarning("no match; no opponent's avatar");
    return std::nullopt;
  }
  const UserManager* users = scene.Main<UserManager>();
  const std::optional<PlayerFoundInfo> opponent = match->GetOpponentPlayer();
  if (!opponent || !users) return std::nullopt;
  return users->GetAvatarNameById(opponent->avatar_id);
}

}  // namespace brindle
