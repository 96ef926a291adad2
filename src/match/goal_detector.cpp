#include "match/goal_detector.h"

#include <array>
#include <string_view>

#include "fx/particle_controller.h"
#include "match/match_controller.h"
#include "platform/entity.h"
#include "platform/particles.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "ui/camera_controller.h"

namespace brindle {
namespace {

struct GoalColours {
  std::string_view system;
  glm::vec4 against;  // the ball went into the goal the local player defends
  glm::vec4 other;
};

constexpr glm::vec4 Rgba(int r, int g, int b, int a) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// "#FF898CFF" and the rest: red tones against, green tones otherwise.
constexpr std::array<GoalColours, 3> kGoalColours{{
    {"goal_particle", Rgba(0xFF, 0x89, 0x8C, 0xFF), Rgba(0x00, 0xFF, 0x0C, 0xFF)},
    {"red_particles", Rgba(0xFF, 0x80, 0x80, 0xC4), Rgba(0x80, 0xFF, 0xAB, 0xC4)},
    {"weirdos", Rgba(0xFF, 0xA3, 0x8E, 0xFF), Rgba(0xA5, 0xFF, 0x8E, 0xFF)},
}};

void PlayGoalEffect(const Scene& scene, glm::vec3 at, bool against) {
  if (!scene.Main<ParticleController>()) return;
  ParticleSystem* effect =
      scene.Main<ParticleController>()->GetAvailableParticle(ParticleType::Goal);
  if (!effect) return;
  effect->GetEntity().SetPosition(at);
  for (ParticleSystem* system : effect->GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    for (const GoalColours& colours : kGoalColours) {
      if (system->GetEntity().Name() == colours.system) {
        system->SetStartColor(against ? colours.against : colours.other);
      }
    }
  }
  effect->Play();
}

}  // namespace

void GoalDetector::OnTriggerEnter(Entity& other) {
  if (other.CompareTag("Puk")) {
    if (auto* puk = other.GetComponent<PukController>()) puk->IsInGoal = true;
    return;
  }
  if (!other.CompareTag("Ball")) return;
  MatchController* match = Main<MatchController>();
  const bool quiet = !match || match->TestMatch();
  const bool isAway = GetEntity().CompareTag("AwayGoal");
  const bool isHome = GetEntity().CompareTag("HomeGoal");
  const bool home = match && match->IsPlayingHome();
  const bool against = !quiet && ((home && isHome) || (!home && isAway));
  PlayGoalEffect(GetScene(), other.Position(), against);
  if (auto* ball = other.GetComponent<Ball>()) ball->ShowGoal();
  if (quiet) return;
  if (Main<CameraController>()) Main<CameraController>()->ShakeCamera();
  match->ReportGoal(GetEntity().Tag());
}

void GoalDetector::OnTriggerExit(Entity& other) {
  if (!other.CompareTag("Puk")) return;
  if (auto* puk = other.GetComponent<PukController>()) puk->IsInGoal = false;
}

}  // namespace brindle
