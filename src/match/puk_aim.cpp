// Picking, aiming with one or two fingers, the power by the finger's distance, the release, the
// drawn aim and the aim reports both ways; and the puk's look and picture by its owner.

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <limits>

#include "core/match_events.h"
#include "core/user_manager.h"
#include "match/match_controller.h"
#include "match/puk_aim.h"
#include "net/network_manager.h"
#include "platform/animator.h"
#include "platform/camera.h"
#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/render.h"
#include "sim/puk_controller.h"
#include "sim/scene_data.h"
#include "wire/number_text.h"

namespace brindle {
namespace {

// A release this close to a screen edge (as a fraction of the screen) cancels the aim: a
// finger that slid off the glass did not mean to shoot.
constexpr float kEdgeMargin = 0.005f;

float IndicatorScale(float power, float maxPower) {
  return (power / maxPower + 1) * 1.25f;
}

// The shot indicator mesh (platform/gl/meshes.h): its shaft starts at x = 0.35, its point is
// at x = 1 and its head is 0.24 across; the chevron that runs along it is 0.1 long.
constexpr float kArtTail = 0.35f, kArtTip = 1.0f, kArtHeadWidth = 0.24f, kChevronArtLength = 0.1f;
// The running chevron's length on the pitch, world units.
constexpr float kChevronLength = 0.5f;

}  // namespace

PukAim::PukAim() {
  RegisterMethod("ReportAimingAndPower", [this] { ReportAimingAndPower(); });
}

PukController& PukAim::Puk() const {
  // BuildPuk adds the PukController to the same entity right after the aim (AddPukAim), so it is
  // there before any frame; it is looked up once, not in every frame's checks.
  if (!puk_) puk_ = GetEntity().GetComponent<PukController>();
  return *puk_;
}

bool PukAim::IsTestPuk() const {
  return Puk().IsTestPuk;
}

PukAim* AimOf(const PukController& puk) {
  return puk.GetEntity().GetComponent<PukAim>();
}

bool IsLocalUsersPuk(const PukController& puk) {
  const UserManager* users = puk.Main<UserManager>();
  return users && !puk.OwnerUserId.empty() && puk.OwnerUserId == users->GetUserId().value_or("");
}

void ShowPukOwner(PukController& puk) {
  const bool local = IsLocalUsersPuk(puk);
  if (puk.PukMeshRenderer)
    puk.PukMeshRenderer->MainTexture = local ? puk.HomeTexture : puk.AwayTexture;
  const UserManager* users = puk.Main<UserManager>();
  NetworkManager* network = puk.Main<NetworkManager>();
  if (!puk.PlayerAvatarImage || !users || !network) return;
  const std::optional<std::string> name =
      local ? users->GetUsersAvatarName() : OpponentsAvatarName(puk.GetScene());
  // A puk rebuilt after a turn may be gone before a slow download completes.
  network->GetAvatarTexture(
      name, [&puk, alive = puk.LifeToken()](const std::shared_ptr<const Image>& image) {
        if (alive.expired()) return;
        puk.PlayerAvatarImage->Texture = image;
        Entity& picture = puk.PlayerAvatarImage->GetEntity();
        const MatchController* match = puk.Main<MatchController>();
        if (match && !match->IsPlayingHome()) {
          // Seen from the away end the pitch is turned half round; so is the picture.
          glm::vec3 angles = picture.EulerAngles();
          angles.z = -angles.z;
          picture.SetEulerAngles(angles);
        }
        picture.SetActive(true);
      });
}

void PukAim::InitPuk() {
  _mainCamera = Camera::Main(GetScene());
  if (AimDataSendRate <= 0) {
    LogWarning("puk: no aim report rate set; its aim is not reported");
    return;
  }
  InvokeRepeating("ReportAimingAndPower", 0, AimDataSendRate);
}

bool PukAim::MayBePicked() const {
  if (IsTestPuk()) return true;
  const MatchController* match = Main<MatchController>();
  return match && !match->UserTurnTaken && match->IsUserTurn && IsLocalUsersPuk(Puk()) &&
         !match->AiRequested && !match->PitchInReplay;
}

void PukAim::OnPointerDown() {
  if (!MayBePicked()) {
    // The pitch is on the screen a moment before the turn opens; a finger that went down on
    // an own puk then and is still on it when the turn opens takes the puk (PickHeldPress).
    _refusedPress = true;
    return;
  }
  Pick();
}

void PukAim::Pick() {
  _refusedPress = false;
  _multitouch = false;
  IsSelected = true;
}

void PukAim::PickHeldPress() {
  if (!_refusedPress) return;
  const Input& input = GetScene().Service<Input>();
  if (!input.PointerHeld() || input.PointerUp()) {
    _refusedPress = false;
    return;
  }
  const MatchController* match = Main<MatchController>();
  if (_mouseOver && MayBePicked() && !(match && match->IsAPukSelected())) Pick();
}

void PukAim::Update() {
  PickHeldPress();
  ListenForInput();
  ShowShotIndicator();
  ShowTurnIndicator();
}

void PukAim::ListenForInput() {
  if (!IsSelected) return;
  const Input& input = GetScene().Service<Input>();
  if (!input.PointerUp()) return;
  if (ReleaseCancels(input.PointerPosition())) {
    IsSelected = false;
    return;
  }
  // With a second finger still down the aim goes on; the shot waits for the last release.
  if (input.TouchCount() <= 1) FirePlayer();
}

bool PukAim::ReleaseCancels(glm::vec2 screen) const {
  const glm::vec2 size = GetScene().Service<Input>().ScreenSize();
  const float x = screen.x / size.x;
  const float y = screen.y / size.y;
  return _mouseOver || y > 1 - kEdgeMargin || x < kEdgeMargin || x > 1 - kEdgeMargin ||
         y < kEdgeMargin;
}

void PukAim::ShowShotIndicator() {
  if (!ShotPowerIndicator) return;
  // Where letting go cancels, no arrow promises a shot.
  const bool aiming = IsSelected && !ReleaseCancels(GetScene().Service<Input>().PointerPosition());
  ShotPowerIndicator->SetActive(aiming || (!IsSelected && _gettingAimData));
  if (!IsSelected) return;
  RotateShotIndicator();
  WorkoutShotPower();
}

std::optional<glm::vec2> PukAim::ConvertTouchToWorldPos(glm::vec2 screen) const {
  if (!_mainCamera) return std::nullopt;
  const glm::vec2 size = GetScene().Service<Input>().ScreenSize();
  const std::optional<glm::vec3> world =
      _mainCamera->ScreenToWorldOnPlane(screen, size, GetEntity().Position().z);
  if (!world) return std::nullopt;
  return glm::vec2(*world);
}

float PukAim::IndicatorAngle() const {
  return ShotPowerIndicator ? ShotPowerIndicator->EulerAngles().z : 0.0f;
}

void PukAim::RotateShotIndicator() {
  const std::vector<Touch>& touches = GetScene().Service<Input>().Touches();
  if (touches.empty()) {
    _multitouch = false;
    return;
  }
  const glm::vec2 puk(GetEntity().Position());
  float angle;
  if (touches.size() == 1 && !_multitouch) {
    const std::optional<glm::vec2> p = ConvertTouchToWorldPos(touches[0].position);
    if (!p) return;
    angle = AimAngleOffset + std::atan2(p->y - puk.y, p->x - puk.x) * kRadToDeg;
  } else {
    // Two fingers turn the aim by their movement; once begun, this lasts until no finger is
    // down, so lifting one of two keeps turning with the other.
    if (touches.size() >= 2) _multitouch = true;
    angle = IndicatorAngle();
    for (const Touch& touch : touches) {
      angle += WorkOutReletaveTouchVector(touch.position, touch.deltaPosition);
    }
  }
  ShotPowerIndicator->SetRotation(AngleAxis(angle, {0, 0, 1}));
}

float PukAim::WorkOutReletaveTouchVector(glm::vec2 touchPosition, glm::vec2 movement) const {
  const std::optional<glm::vec2> p = ConvertTouchToWorldPos(touchPosition);
  if (!p) return 0;
  const glm::vec2 puk(GetEntity().Position());
  const float a = p->x > puk.x ? movement.x : -movement.x;
  const float b = p->y > puk.y ? movement.y : -movement.y;
  const float amount = (a + b) / 10;
  // The away end sees the pitch turned half round, so the same finger turns the other way.
  const MatchController* match = Main<MatchController>();
  return match && !match->IsPlayingHome() ? -amount : amount;
}

void PukAim::WorkoutShotPower() {
  const glm::vec2 puk(GetEntity().Position());
  float nearest = std::numeric_limits<float>::infinity();
  for (const Touch& touch : GetScene().Service<Input>().Touches()) {
    if (const std::optional<glm::vec2> p = ConvertTouchToWorldPos(touch.position)) {
      nearest = std::min(nearest, glm::distance(*p, puk));
    }
  }
  _shotPower = std::clamp(nearest / DragForPower(1), 0.0f, MaxShotPower);
  ShowPower(_shotPower);
}

float PukAim::DragForPower(float power) const {
  // Without a longer drag set, the finger's distance is the power.
  const float perPower = FullPowerDrag > MaxShotPower ? FullPowerDrag / MaxShotPower : 1.0f;
  return power * perPower;
}

void PukAim::ShowPower(float power) {
  const float scale = IndicatorScale(power, MaxShotPower);
  AnimateAimArrow(scale);
  SetIndicatorScale(scale);
  LayAimArrow(power, scale);
}

void PukAim::LayAimArrow(float power, float scale) {
  if (!ShotPowerArt || MaxShotPower <= 0 || scale <= 0) return;
  const float length =
      AimArrowLength.x + (AimArrowLength.y - AimArrowLength.x) * (power / MaxShotPower);
  const float along = length / (kArtTip - kArtTail);  // world units per mesh unit
  const float across = AimArrowWidth / kArtHeadWidth;
  // Under the indicator every length is `scale` times longer; the art undoes that.
  ShotPowerArt->SetLocalPosition({(AimArrowStart - kArtTail * along) / scale, 0, 0});
  ShotPowerArt->SetLocalScale({along / scale, across / scale, 1});
  if (AimArrowAnimator) {
    const float chevron = kChevronLength / kChevronArtLength;
    AimArrowAnimator->GetEntity().SetLocalScale({chevron / along, chevron / across, 1});
  }
}

void PukAim::AnimateAimArrow(float scale) {
  if (AimArrowAnimator) AimArrowAnimator->SetFloat("speed", scale / MaxShotPower);
}

void PukAim::SetIndicatorScale(float scale) {
  if (ShotPowerIndicator) ShotPowerIndicator->SetLocalScale({scale, scale, 1});
}

void PukAim::ShowTurnIndicator() {
  if (!TurnIndicator) return;
  if (IsTestPuk()) {
    TurnIndicator->SetActive(!IsSelected);
    return;
  }
  const MatchController* match = Main<MatchController>();
  // The turn's flags first: the owner's test reads the stored profile.
  TurnIndicator->SetActive(match && match->IsUserTurn && !match->UserTurnTaken &&
                           !match->IsAPukSelected() && IsLocalUsersPuk(Puk()));
}

void PukAim::ReportAimingAndPower() {
  // The opponent's indicator goes away after two missed reports.
  if (GetScene().Time() - _timeOfLastAimData > 2 * AimDataSendRate) _gettingAimData = false;
  if (!IsSelected || IsTestPuk()) return;
  if (!Main<NetworkManager>()) {
    LogWarning("aim not reported: no NetworkManager in the scene");
    return;
  }
  Main<NetworkManager>()->SendAimingData(AimDataModel(Puk().PukId, IndicatorAngle(), _shotPower));
}

void PukAim::GetOtherAimData(const AimDataModel& data) {
  _timeOfLastAimData = GetScene().Time();
  _gettingAimData = true;
  LogInfo("Reciving Aim Data | id: " + Puk().PukId + " | power: " + FormatNumberText(data.power) +
          " | aim: " + FormatNumberText(data.angle));
  if (!std::isfinite(data.angle) || !std::isfinite(data.power)) {
    LogWarning("puk '" + Puk().PukId + "': an aim report that is not a number; not drawn");
    return;
  }
  // The opponent's puk has the same bound on its power as ours.
  const float power = std::clamp(data.power, 0.0f, MaxShotPower);
  if (power != data.power) {
    LogWarning("puk '" + Puk().PukId +
               "': an aim report beyond the power's bounds; drawn at the bound");
  }
  if (!ShotPowerIndicator) return;
  glm::vec3 angles = ShotPowerIndicator->EulerAngles();
  angles.z = data.angle;
  ShotPowerIndicator->SetEulerAngles(angles);
  ShowPower(power);
}

void PukAim::FirePlayer() {
  SetIndicatorScale(1);
  IsSelected = false;
  glm::vec3 direction{0};
  if (AimTransform) {
    direction = NormalisedOrZero(AimTransform->Position() - GetEntity().Position());
  }
  const glm::vec2 shot = _shotPower * glm::vec2(direction);
  if (IsTestPuk()) {
    _gettingAimData = false;
    Puk().ApplyForceToPuk(shot * MatchController::ShotPowerMultiplier);
    return;
  }
  if (!Main<MatchController>()) {
    LogWarning("puk: a shot with no MatchController to take it");
    return;
  }
  Main<MatchController>()->UserAction(PlayerActionModel(Puk().PukId, shot));
  GetScene().Service<MatchEvents>().PlayerShot.Raise(shot);
}

void AddPukAim(Entity& root, const PukData& puk) {
  Scene& s = root.GetScene();
  // The aim: an indicator turned towards the shot and scaled by the power, with the point the
  // shot goes towards one unit out along it, and an arrow that runs faster with more power.
  // The arrow's art is laid in the pitch's units whatever the indicator's scale (the aim does
  // it as the power changes), from the rim along the shot.
  Entity& indicator = s.CreateEntity("ShotPowerIndicator", &root);
  Entity& aim = s.CreateEntity("AimTransform", &indicator);
  aim.SetLocalPosition({1, 0, 0});
  Entity& art = s.CreateEntity("ShotPowerArt", &indicator);
  art.AddComponent<MeshRenderer>("shot_indicator", "shot_indicator");
  Entity& arrow = s.CreateEntity("AimArrow", &art);
  arrow.AddComponent<MeshRenderer>("aim_arrow", "aim_arrow");
  Animator& arrowAnimator = arrow.AddComponent<Animator>();
  arrowAnimator.States = {{.Name = "run",
                           .Length = 1,
                           .Loop = true,
                           .SpeedParameter = "speed",
                           .Tracks = {{"localPosition.x", {{0, 0.4f}, {1, 0.95f}}}}}};
  indicator.SetActive(false);

  Entity& turn = s.CreateEntity("TurnIndicator", &root);
  turn.SetLocalScale({puk.radius, puk.radius, 1});
  turn.AddComponent<MeshRenderer>("turn_indicator", "turn_indicator");
  turn.SetActive(false);

  PukAim& controller = root.AddComponent<PukAim>();
  controller.MaxShotPower = puk.maxShotPower;
  controller.FullPowerDrag = puk.fullPowerDrag;
  controller.ShotPowerIndicator = &indicator;
  controller.TurnIndicator = &turn;
  controller.AimArrowAnimator = &arrowAnimator;
  controller.AimAngleOffset = puk.aimAngleOffset;
  controller.AimTransform = &aim;
  controller.AimDataSendRate = puk.aimDataSendRate;
  controller.ShotPowerArt = &art;
  controller.AimArrowStart = puk.aimArrowStart;
  controller.AimArrowLength = puk.aimArrowLength;
  controller.AimArrowWidth = puk.aimArrowWidth;
}

}  // namespace brindle
