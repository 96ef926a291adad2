#pragma once
// The course of one match on the device: the set-up from the server's records (or the offline
// test match), the turns, the three kinds of shot (the local player's, the opponent's and the
// AI's) applied as one impulse in the next physics step, the server's verdict after each turn,
// goals and fouls, and the end of the match.
//
// The operations live in three files: match_setup.cpp (records, images, the pitch objects),
// turn_flow.cpp (turns and shots) and turn_results.cpp (verdicts, goals, the end).

#include <cmath>
#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "match/match_record.h"
#include "platform/component.h"
#include "sim/scene_data.h"
#include "wire/records.h"

namespace brindle {

// Positions, targets and shot vectors beyond this many world units cannot come from this pitch;
// finite but huge numbers from outside would overflow the physics into infinities.
inline constexpr float kWorldScale = 1000;
template <class Vector>
bool OnWorldScale(const Vector& v) {
  for (int i = 0; i < Vector::length(); ++i) {
    if (!(std::abs(v[i]) <= kWorldScale)) return false;
  }
  return true;
}

class Entity;
class MeshRenderer;
class PukController;
class Scene;

class MatchController final : public MainComponent<MatchController> {
 public:
  // The factor from a shot vector to its impulse; the scene sets it from its data.
  static inline float ShotPowerMultiplier = 60;

  // Only the depth is used: every ball is made at this distance from the pitch plane.
  glm::vec3 BallStartPosition{0, 0, -0.81f};
  std::string PukTemplate;                    // object template of one puk, with a PukController
  std::string BallTemplate;                   // object template of the ball, with a Ball
  MeshRenderer* FieldMeshRenderer = nullptr;  // the pitch mesh; it gets the pitch image
  bool UserTurnTaken = true;                  // the local side has shot in the current turn
  bool IsUserTurn = false;                    // the local side's turn is open
  bool AiRequested = false;                   // the server's AI makes the local side's shots
  bool IsFirstMove = true;                    // the next shot is the first after a kick-off
  std::optional<MatchFoundModel> MatchFoundData;
  std::optional<OnGamePreparedModel> GamePreparedData;
  // Set when a match ends or the game restarts, cleared when a new match server channel opens
  // (BeginMatch) and when a pitch is set up: a match server disconnect while it is false is a
  // network error.
  bool MatchEnded = false;
  glm::vec2 AbsoluteAimPosition{0};  // the last AI target point, for inspection
  glm::vec2 PukAimPosition{0};       // where the puk of the last AI shot stood
  // How far from the centre a body can stand, in world units: the inner faces of the side
  // walls (x) and the backs of the goal boxes (y). A place the server sends beyond it is
  // refused: a body there would sit outside the walls for the rest of the match. Zero: no bound.
  glm::vec2 PitchExtent{0};
  // The pitch as the referee rules it (the playing area), for the receipts' check; the scene
  // sets it from its data.
  PitchData PlayingPitch{};
  // The match under way as this device holds it: its turns and their receipts.
  MatchRecord Record;
  // A replay is drawn over the pitch: no puk may be picked until it ends.
  bool PitchInReplay = false;

  bool TestMatch() const { return MatchFoundData && MatchFoundData->TestMatch; }
  bool IsPaused() const { return Paused; }
  // Whether the local user plays home; false before a match was prepared.
  bool IsPlayingHome() const { return GamePreparedData && GamePreparedData->is_playing_home; }
  // A pitch is set up and its match has not ended: turns and verdicts have a match to act on.
  bool MatchLive() const { return GamePreparedData && !MatchEnded; }
  // Whether a body may stand at `position` (see PitchExtent).
  bool OnPitch(glm::vec3 position) const;

  // --- Set-up (match_setup.cpp) ---

  // A new match server channel opens for a new match: it has not ended, and the last match's
  // records are not its own.
  void BeginMatch();
  // "match_found", through the start screen's game-found callback: only kept.
  void MatchFound(const MatchFoundModel& data);
  // "on_game_prepared": clears the pitch, keeps the record and loads the match's pictures.
  void MatchPrepared(const OnGamePreparedModel& data);
  // The end of the matchmaking screen's reveal: the pitch objects, the camera, the view.
  void ReadyToStartGame();
  // "on_game_started".
  void GameStarting();
  // The game restarts: no watch, no pitch objects, the turn flags as at creation.
  void ResetMatchController();
  // The live puk of that id; nullptr when no live puk has it.
  PukController* GetPukById(std::string_view id);
  // The local user's and the opponent's player records; nothing (and a warning) before a
  // match was found. With neither record the local user's, "mine" is playerB.
  std::optional<PlayerFoundInfo> GetMyPlayer() const { return Player(true); }
  std::optional<PlayerFoundInfo> GetOpponentPlayer() const { return Player(false); }
  // The live puks in creation order: the list itself.
  const std::vector<PukController*>& GetCurrentPucks() const { return _puks; }
  void CreateBall(glm::vec3 position);
  void DestroyBall();
  void DestroyPuks();

  // --- Turns and shots (turn_flow.cpp) ---

  void RequestTurn(const TurnStartModel& data);
  void WaitForTurn(const TurnStartModel& data);
  void SetupTurnTimers(int turnTime);
  // The local player's release.
  void UserAction(const PlayerActionModel& data);
  // "on_other_player_action".
  void OtherPlayerAction(const PlayerActionModel& data);
  // "requested_ai_shot": the AI's shot for the local side.
  void UserActionAi(const PlayerActionModel& data);
  // One impulse of dir x ShotPowerMultiplier for the puk, in the next physics step; a newer
  // registration replaces one not yet applied.
  void RegisterAction(glm::vec2 dir, const std::string& pukID);
  // Uniform in [2.5, 3.0].
  float GetRandomForceMultiplier();
  void ActionTaken();
  void TogglePukColliders(bool on);
  void Pause();
  void Resume();
  // "on_other_player_aiming".
  void GetAimData(const AimDataModel& data);
  bool IsAPukSelected() const;

  // --- Verdicts, goals and the end (turn_results.cpp) ---

  // "on_turn_success".
  void TurnComplete(const TurnResultsModel& turnResult);
  // Keeps the turn in Record and checks its receipt against this device's own.
  void CheckReceipt(const TurnResultsModel& turnResult);
  void RepositionObjects(const GamePositionsModel& positionsModel);
  void AnimateBackToPositions(const std::vector<PukModel>& puks);
  void ReCreatePuks(const std::vector<PukModel>& puks);
  void ObjectAnimationStarted() { ++_animationsRunning; }
  // Puts new puks at the last verdict's places, ending any slides.
  void SettlePuks();
  void SettleBeforeShot();
  void ObjectAnimationFinished();
  // The goal detector saw the ball enter the goal area of that tag.
  void ReportGoal(const std::string& goalTag);
  void ShowFoul();
  void ShowGoalFor();
  void ShowGoalAgainst();
  // "on_game_ended".
  void MatchOver(const OnGameEnded& data);

  void FixedUpdate() override;

  // Inspection for tests and the debug read-out.
  bool ActionPending() const { return _actionNeeded; }
  glm::vec2 PendingImpulse() const { return _dirToApply; }
  const std::string& PendingPuk() const { return _pukToEffect; }
  int AnimationsRunning() const { return _animationsRunning; }

 private:
  std::optional<PlayerFoundInfo> Player(bool local) const;
  void LoadGameAssets(std::function<void()> callback);
  void LoadAvatarTextures(std::function<void()> callback);
  void LoadAndApplyPitchTexture(std::function<void()> callback);
  void SetupInitialObjects();
  void CreatePuks(const OnGamePreparedModel& data);
  void AddPuk(const PukModel& model);
  // The AI's target turned into a shot vector from the puk's place: length 2.5 to 3.0.
  std::optional<glm::vec2> AiShotVector(const PlayerActionModel& data);
  void ApplyRegisteredShot();
  void RemoveEntity(Entity& entity);

  glm::vec2 _dirToApply{0};
  std::string _pukToEffect;
  bool _actionNeeded = false;
  std::vector<PukController*> _puks;  // the entities are destroyed only through DestroyPuks
  std::map<std::string, PukController*, std::less<>> _pukCache;
  bool Paused = false;
  std::optional<GamePositionsModel> _latestPositionsModel;
  int _animationsRunning = 0;
};

// The avatar name of the scene's current match's opponent; nothing (and a warning) without a
// match or before one was found.
std::optional<std::string> OpponentsAvatarName(const Scene& scene);

}  // namespace brindle
