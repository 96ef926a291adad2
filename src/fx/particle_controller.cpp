/*
 * Builds the effect copies and lends them out by type. An entity's active flag is the whole
 * bookkeeping: off means free, and GetAvailableParticle switches a copy on to claim it, then
 * returns its particle system for the caller to place and play. CreateEffectController only builds
 * a copy; its callers, CreatePool and GetAvailableParticle, add it to the pool.
 */
#include "fx/particle_controller.h"

#include <algorithm>
#include <array>
#include <glm/vec4.hpp>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {

std::optional<ParticleType> ParseParticleType(std::string_view name) {
  // The index is cast to the enum, so the names must stay in the order of the enumerators' values:
  // "BallPuckHit" at index 2 is ParticleType 2.
  static constexpr std::string_view kNames[] = {"PuckWallHit", "PuckPuckHit", "BallPuckHit",
                                                "BallWallHit", "Goal"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return static_cast<ParticleType>(i);
  }
  return std::nullopt;
}

namespace {

struct GoalColours {
  std::string_view system;
  glm::vec4 against;  // the ball went into the goal the local player defends
  glm::vec4 other;
};

// Scales 0-255 channels to 0-1, so an alpha of 0xC4 (196) becomes about 0.77.
constexpr glm::vec4 Rgba(int r, int g, int b, int a) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// "#FF898CFF" and the rest: red tones against, green tones otherwise.
constexpr std::array<GoalColours, 3> kGoalColours{{
    {"goal_particle", Rgba(0xFF, 0x89, 0x8C, 0xFF), Rgba(0x00, 0xFF, 0x0C, 0xFF)},
    {"red_particles", Rgba(0xFF, 0x80, 0x80, 0xC4), Rgba(0x80, 0xFF, 0xAB, 0xC4)},
    {"weirdos", Rgba(0xFF, 0xA3, 0x8E, 0xFF), Rgba(0xA5, 0xFF, 0x8E, 0xFF)},
}};

}  // namespace

ParticleEffectController::~ParticleEffectController() {
  // A copy should live as long as the pool; should one be destroyed, the pool forgets it.
  if (ParticleController* pool = Main<ParticleController>()) {
    // Otherwise the pool would keep a dangling pointer, and the next GetAvailableParticle would
    // read it.
    std::erase(pool->ParticleEffectPool, this);
  }
}

void ParticleController::PlayGoalEffect(glm::vec3 at, bool against) {
  brindle::ParticleSystem* effect = GetAvailableParticle(ParticleType::Goal);
  if (!effect) return;
  effect->GetEntity().SetPosition(at);
  for (brindle::ParticleSystem* system :
       effect->GetEntity().GetComponentsInChildren<brindle::ParticleSystem>()) {
    // Systems are matched by entity name; one without a row keeps its colour. Both outcomes set a
    // colour, so a reused copy doesn't show that of the previous goal.
    for (const GoalColours& colours : kGoalColours) {
      if (system->GetEntity().Name() == colours.system) {
        system->SetStartColor(against ? colours.against : colours.other);
      }
    }
  }
  effect->Play();
}

void ParticleController::CreatePool() {
  for (size_t i = 0; i < ParticleEffectTemplates.size(); ++i) {
    const ParticleType type = ParticleEffectTemplates[i].Type;
    for (int copy = 0; copy < InitialPoolSize; ++copy) {
      // A copy that cannot be made is left out, so the pool holds no null entries from here.
      if (ParticleEffectController* effect = CreateEffectController(type)) {
        ParticleEffectPool.push_back(effect);
      }
    }
  }
}

ParticleEffectController* ParticleController::CreateEffectController(ParticleType type) {
  // The first row of a type wins. Two rows of one type would give four copies at start, all built
  // from the first row's template.
  auto row = std::find_if(ParticleEffectTemplates.begin(), ParticleEffectTemplates.end(),
                          [&](const ParticleEffectTemplate& t) { return t.Type == type; });
  if (row == ParticleEffectTemplates.end()) {
    LogWarning("no particle effect template for particle type " +
               std::to_string(static_cast<int>(type)));
    return nullptr;
  }
  Entity& self = GetEntity();
  Entity* copy = GetScene().Instantiate(row->Template, self.Position(), self.Rotation(), &self);
  if (!copy) return nullptr;  // the scene has warned about the unknown template
  auto* effect = copy->GetComponent<ParticleEffectController>();
  if (!effect) effect = &copy->AddComponent<ParticleEffectController>();
  effect->Type = type;  // the table decides which requests a copy serves
  // A main system already set on the copy is kept; otherwise the first one found becomes the main
  // one.
  if (!effect->ParticleSystem) {
    const auto systems = copy->GetComponentsInChildren<brindle::ParticleSystem>();
    if (!systems.empty()) effect->ParticleSystem = systems.front();
  }
  // Switched off is what marks the new copy as free.
  copy->SetActive(false);
  return effect;
}

ParticleSystem* ParticleController::GetAvailableParticle(ParticleType type) {
  ParticleEffectController* chosen = nullptr;
  for (ParticleEffectController* effect : ParticleEffectPool) {
    // There is no break, so the last free copy wins: with copies 0 and 1 free, 1 is lent first,
    // then 0, and a third request while both are on builds a new one.
    if (effect->Type == type && !effect->GetEntity().ActiveSelf()) chosen = effect;
  }
  if (!chosen) {
    chosen = CreateEffectController(type);
    if (!chosen) return nullptr;
    // Joining the pool lets later requests reuse this copy once it has switched itself off.
    ParticleEffectPool.push_back(chosen);
  }
  chosen->GetEntity().SetActive(true);
  if (!chosen->ParticleSystem) {
    LogWarning("particle effect " + chosen->GetEntity().Name() + " has no particle system");
  }
  return chosen->ParticleSystem;
}

}  // namespace brindle
