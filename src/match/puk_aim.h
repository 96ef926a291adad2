#pragma once
// Picking and aiming one puk: the local player picks an own puk on their turn, aims it with one
// or two fingers, sets the power by the finger's distance from the puk and lets go; the aim is
// drawn on the puk and reported to the match server while aiming, and the opponent's reported
// aim is drawn on the opponent's puk. It sits beside the puk's PukController (the motion).

#include <glm/vec2.hpp>
#include <optional>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Animator;
class Camera;
class Entity;
class PukController;
struct PukData;

class PukAim final : public Component {
 public:
  PukAim();

  bool IsSelected = false;  // the local player is aiming this puk
  float MaxShotPower = 0;   // the power's bound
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

  void Start() override { InitPuk(); }
  void Update() override;
  void OnPointerDown() override;
  void OnPointerEnter() override { _mouseOver = true; }
  void OnPointerExit() override { _mouseOver = false; }
  void InitPuk();
  void ReportAimingAndPower();
  // The opponent's aim report for this puk.
  void GetOtherAimData(const AimDataModel& data);
  // The opponent's aim is no longer drawn: their shot was taken.
  void EndOtherAim() { _gettingAimData = false; }
  // The shot on release: a shot vector of the power along the aim.
  void FirePlayer();

  bool GettingAimData() const { return _gettingAimData; }
  float ShotPower() const { return _shotPower; }
  bool MultiTouch() const { return _multitouch; }
  // The indicator's angle about the pitch normal, in [0, 360).
  float IndicatorAngle() const;
  // The finger's distance from the puk's centre, world units, that gives `power`.
  float DragForPower(float power) const;

 private:
  PukController& Puk() const;
  bool IsTestPuk() const;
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
  bool _gettingAimData = false;
  float _timeOfLastAimData = 0;
  mutable PukController* puk_ = nullptr;  // this entity's motion, found on first use
};

// The aim of a puk, from `root` (its PukController's entity): this puk's PukAim, or nullptr.
PukAim* AimOf(const PukController& puk);

// Adds the aim's parts (the indicator with its arrow, the turn indicator) and the PukAim to a
// puk's root while the puk is built (BuildPuk's dress step).
void AddPukAim(Entity& root, const PukData& puk);

// Whether the puk is the local user's (the profile's user id).
bool IsLocalUsersPuk(const PukController& puk);

// Dresses a puk set up from its record for its owner: the look follows the owner, not the side
// (the local player's puks always look like home), and the owner's avatar is put on it once it
// has arrived.
void ShowPukOwner(PukController& puk);

}  // namespace brindle
