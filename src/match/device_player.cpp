#include "match/device_player.h"

#include "match/puk_aim.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <vector>

#include "match/match_controller.h"
#include "platform/camera.h"
#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/tween.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"

namespace brindle {
namespace {

constexpr int kFinger = 0;
// Presses and releases keep this far (as a fraction of the screen) from its edges, where a
// release cancels the aim.
constexpr float kScreenMargin = 0.02f;

glm::vec2 Rotated(glm::vec2 v, float degrees) {
  const float a = degrees * kDegToRad;
  return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
}

}  // namespace

void DevicePlayer::Start() {
  StartRoutine(Play());
}

Routine DevicePlayer::Play() {
  for (;;) {
    co_await EndOfFrame{};
    Tick();
  }
}

bool DevicePlayer::TurnOpen() const {
  const MatchController* match = Main<MatchController>();
  return match && match->IsUserTurn && !match->UserTurnTaken && !match->AiRequested &&
         !match->IsPaused();
}

bool DevicePlayer::CameraSettled() const {
  // Aiming while the camera still flies to the pitch would shift the aim under the finger. The
  // flight moves the camera's rig: the lens's entity or one of its ancestors.
  const Camera* camera = Camera::Main(GetScene());
  if (!camera) return false;
  const Tweens& tweens = GetScene().Service<Tweens>();
  for (const Entity* e = &camera->GetEntity(); e; e = e->Parent()) {
    if (tweens.IsTweening(*e)) return false;
  }
  return true;
}

void DevicePlayer::Tick() {
  Input& input = GetScene().Service<Input>();
  switch (phase_) {
    case Phase::Idle:
      if (!TurnOpen() || !CameraSettled()) return;
      thinkUntil_ = GetScene().Time() + ThinkSeconds;
      phase_ = Phase::Thinking;
      return;
    case Phase::Thinking: {
      if (!TurnOpen()) {
        phase_ = Phase::Idle;
        return;
      }
      if (GetScene().Time() < thinkUntil_) return;
      const std::optional<Plan> plan = ChooseShot();
      if (!plan) {
        LogWarning("device player: no shot it can make from here; waiting");
        thinkUntil_ = GetScene().Time() + ThinkSeconds;
        return;
      }
      plan_ = *plan;
      input.TouchDown(kFinger, plan_.from);
      frame_ = 0;
      phase_ = Phase::Dragging;
      return;
    }
    case Phase::Dragging:
      ++frame_;
      if (frame_ <= DragFrames) {
        const float t = static_cast<float>(frame_) / static_cast<float>(DragFrames);
        input.TouchMove(kFinger, plan_.from + (plan_.to - plan_.from) * t);
        return;
      }
      input.TouchUp(kFinger);
      phase_ = Phase::Released;
      return;
    case Phase::Released:
      // The release reaches the puk in the next frame; the turn is then taken, or the aim was
      // refused (the turn closed under the finger) and the next turn starts afresh.
      ++shotsMade_;
      phase_ = Phase::Idle;
      return;
  }
}

std::optional<DevicePlayer::Plan> DevicePlayer::ChooseShot() {
  const MatchController* match = Main<MatchController>();
  const Ball* ball = Main<Ball>();
  if (!match || !ball) return std::nullopt;
  std::vector<PukController*> own;
  for (PukController* puk : match->GetCurrentPucks()) {
    if (IsLocalUsersPuk(*puk)) own.push_back(puk);
  }
  if (own.empty()) return std::nullopt;

  // Hit the ball from behind, on the line from the opponent's goal through it.
  const glm::vec2 ballAt(ball->GetEntity().Position());
  const char* goalTag = match->IsPlayingHome() ? "AwayGoal" : "HomeGoal";
  const std::vector<Entity*> goals = GetScene().FindAllWithTag(goalTag);
  const glm::vec2 goal = goals.empty() ? glm::vec2(0) : glm::vec2(goals.front()->Position());
  const glm::vec2 target = ballAt + NormalisedOrZero(ballAt - goal) * 1.5f;

  // Mostly the puk nearest the ball, sometimes another; then the others, if that one's shot
  // cannot be drawn on the screen.
  std::sort(own.begin(), own.end(), [&](const PukController* a, const PukController* b) {
    return glm::distance(glm::vec2(a->GetEntity().Position()), ballAt) <
           glm::distance(glm::vec2(b->GetEntity().Position()), ballAt);
  });
  if (own.size() > 1 && random_.Value() < 0.3f) {
    std::swap(own[0], own[static_cast<size_t>(random_.Range(1, static_cast<int>(own.size())))]);
  }
  for (PukController* puk : own) {
    if (std::optional<Plan> plan = Aim(*puk, target)) return plan;
  }
  return std::nullopt;
}

std::optional<DevicePlayer::Plan> DevicePlayer::Aim(PukController& puk, glm::vec2 target) {
  const Camera* camera = Camera::Main(GetScene());
  const PukAim* aim = AimOf(puk);
  if (!camera || !aim || aim->MaxShotPower <= 0) return std::nullopt;
  const glm::vec2 screen = GetScene().Service<Input>().ScreenSize();
  auto onScreen = [&](glm::vec3 world) -> std::optional<glm::vec2> {
    const std::optional<glm::vec2> p = camera->WorldToScreen(world, screen);
    if (!p) return std::nullopt;
    const glm::vec2 f = *p / screen;
    if (f.x < kScreenMargin || f.x > 1 - kScreenMargin || f.y < kScreenMargin ||
        f.y > 1 - kScreenMargin) {
      return std::nullopt;
    }
    return p;
  };
  const glm::vec3 at = puk.GetEntity().Position();
  const std::optional<glm::vec2> from = onScreen(at);
  if (!from) return std::nullopt;

  const glm::vec2 shot =
      Rotated(NormalisedOrZero(target - glm::vec2(at)), random_.Range(-8.0f, 8.0f));
  // The finger goes the way the indicator's offset turns away from the shot, and its distance
  // gives the power; it must end off the puk, or the release cancels the aim.
  const glm::vec2 finger = Rotated(shot, -aim->AimAngleOffset);
  const float radius = puk.PukBody ? puk.PukBody->Radius() : 0.0f;
  const float least = std::min(aim->MaxShotPower, radius + 0.5f);
  float power = random_.Range(0.55f, 1.05f) * aim->MaxShotPower;
  for (; power >= least; power -= 0.5f) {
    const glm::vec2 end = glm::vec2(at) + finger * std::max(aim->DragForPower(power), least);
    if (const std::optional<glm::vec2> to = onScreen({end, at.z})) return Plan{&puk, *from, *to};
  }
  return std::nullopt;
}

}  // namespace brindle
