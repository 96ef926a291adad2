#pragma once
// One puk. Its motion (puk_controller.cpp): the shot's impulse, the drag tables between a shot
// and the end of its simulation, the reactions to contacts, the set-up from the server's record
// and the slide to a position the server sends. Its input (puk_aiming.cpp): the local player
// picks an own puk on their turn, aims it with one or two fingers, sets the power by the
// finger's distance from the puk and lets go; the aim is drawn on the puk and reported to the
// match server while aiming, and the opponent's reported aim is drawn on the opponent's puk.

#include <glm/vec2.hpp>
#include <optional>
#include <string>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Animator;
class Body2D;
class Camera;
class Entity;
class MeshRenderer;
class RawImage;

class PukController final : public Component {
 public:
  PukController();

  std::string PukId;
  std::string OwnerUserId;
  Body2D* PukBody = nullptr;
  bool IsSelected = false;  // the local player is aiming this puk
  bool IsInGoal = false;    // the puk lies in a goal area (the goal detector keeps it)
  bool WasInGoal = false;
  MeshRenderer* PukMeshRenderer = nullptr;
  RawImage* PlayerAvatarImage = nullptr;  // the owner's avatar, hidden until it has arrived
  std::string HomeTexture;                // the look of the local player's puks
  std::string AwayTexture;                // the look of the opponent's puks
  Body2D* PukCollider = nullptr;
  bool IsTestPuk = false;  // a puk of the offline test match: no turn checks, no reports
  float MaxShotPower = 0;  // the power's bound
  // World units between the finger and the puk's centre for full power; the power grows in
  // proportion up to there. Longer than MaxShotPower, so a shot's strength is the player's
  // choice on a screen of any size and not a flick that is nearly always full.
  float FullPowerDrag = 0;
  Entity* ShotPowerIndicator = nullptr;  // turned to the aim, scaled by the power
  Entity* TurnIndicator = nullptr;       // shown while the local player may pick this puk
  Animator* AimArrowAnimator = nullptr;  // its float "speed" follows the power
  float AimAngleOffset = 0;        // degrees added to the finger's direction for the indicator
  Entity* AimTransform = nullptr;  // on the indicator: the shot goes from the centre towards it
  float AimDataSendRate = 0;       // seconds between aim reports
  // The aim arrow's art (the shot indicator mesh) under the indicator, laid in world units from
  // AimArrowStart out from the centre along the shot, AimArrowLength.x long at no power to
  // AimArrowLength.y at full power, AimArrowWidth across its head.
  Entity* ShotPowerArt = nullptr;
  float AimArrowStart = 0;
  glm::vec2 AimArrowLength{0};
  float AimArrowWidth = 0;
  glm::vec2 startPosition{0};  // where the puk stood when the last shot was taken

  // --- Motion, set-up and contacts (puk_controller.cpp) ---

  void FixedUpdate() override;
  void OnCollisionEnter(const Collision2D& collision) override;
  void OnCollisionExit(const Collision2D& collision) override;

  // Places the puk from the record and takes its identity, look and avatar. False (with a
  // warning, and the puk left as it was) when the record's position does not parse.
  bool SetupPuk(const PukModel& puk);
  bool PositionPuk(const PukModel& puk);
  void ApplyPukMap();
  void ApplyAvatarTexture();
  // Slides the puk to the record's place within 0.5 s, then tells the match. False (and no
  // slide) when the record's position does not parse.
  bool AnimatePukMovement(const PukModel& puk);
  void OnAnimationComplete();
  // Adds `dir` to the body as an instantaneous impulse.
  void ApplyForceToPuk(glm::vec2 dir);
  void OnPlayerAction();
  void OnSimulationEnded();
  void TogglePukCollider(bool on);
  // The puk as its record reports it.
  PukSnapshot Snapshot() const;
  bool IsLocalUser() const;

  // --- Input and aim (puk_aiming.cpp) ---

  void Start() override { InitPuk(); }
  void Update() override;
  void OnPointerDown() override;
  void OnPointerEnter() override { _mouseOver = true; }
  void OnPointerExit() override { _mouseOver = false; }
  void InitPuk();
  void ReportAimingAndPower();
  // The opponent's aim report for this puk.
  void GetOtherAimData(const AimDataModel& data);
  // The shot on release: a shot vector of the power along the aim.
  void FirePlayer();

  bool CustomPhysicsEnabled() const { return _enableCustomPhysics; }
  bool GettingAimData() const { return _gettingAimData; }
  float ShotPower() const { return _shotPower; }
  bool MultiTouch() const { return _multitouch; }
  // The indicator's angle about the pitch normal, in [0, 360).
  float IndicatorAngle() const;
  // The finger's distance from the puk's centre, world units, that gives `power`.
  float DragForPower(float power) const;

 private:
  void ApplyDrag();
  void ListenForInput();
  void ShowShotIndicator();
  void ShowTurnIndicator();
  void RotateShotIndicator();
  void WorkoutShotPower();
  void AnimateAimArrow(float scale);
  void SetIndicatorScale(float scale);
  // The indicator, its arrow and the arrow's speed for `power`.
  void ShowPower(float power);
  void LayAimArrow(float power, float scale);
  // A release at `screen` (pixels) would cancel the aim: on the puk or at a screen edge.
  bool ReleaseCancels(glm::vec2 screen) const;
  std::optional<glm::vec2> ConvertTouchToWorldPos(glm::vec2 screen) const;
  float WorkOutReletaveTouchVector(glm::vec2 touchPosition, glm::vec2 movement) const;
  bool MayBePicked() const;
  void Pick();
  void PickHeldPress();

  bool _mouseOver = false;
  bool _refusedPress = false;  // the pointer went down on this puk before it might be picked
  Camera* _mainCamera = nullptr;
  bool _multitouch = false;
  float _shotPower = 0;
  bool _enableCustomPhysics = false;
  bool _gettingAimData = false;
  float _timeOfLastAimData = 0;
};

}  // namespace brindle
