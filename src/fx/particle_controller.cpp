#include "fx/particle_controller.h"

#include <algorithm>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {

std::optional<ParticleType> ParseParticleType(std::string_view name) {
  static constexpr std::string_view kNames[] = {"PuckWallHit", "PuckPuckHit", "BallPuckHit",
                                                "BallWallHit", "Goal"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return static_cast<ParticleType>(i);
  }
  return std::nullopt;
}

ParticleEffectController::~ParticleEffectController() {
  // A copy should live as long as the pool; should one be destroyed, the pool forgets it.
  if (ParticleController* pool = Main<ParticleController>()) {
    std::erase(pool->ParticleEffectPool, this);
  }
}

void ParticleController::CreatePool() {
  for (size_t i = 0; i < ParticleEffectTemplates.size(); ++i) {
    const ParticleType type = ParticleEffectTemplates[i].Type;
    for (int copy = 0; copy < InitialPoolSize; ++copy) {
      if (ParticleEffectController* effect = CreateEffectController(type)) {
        ParticleEffectPool.push_back(effect);
      }
    }
  }
}

ParticleEffectController* ParticleController::CreateEffectController(ParticleType type) {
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
  if (!effect->ParticleSystem) {
    const auto systems = copy->GetComponentsInChildren<brindle::ParticleSystem>();
    if (!systems.empty()) effect->ParticleSystem = systems.front();
  }
  copy->SetActive(false);
  return effect;
}

ParticleSystem* ParticleController::GetAvailableParticle(ParticleType type) {
  ParticleEffectController* chosen = nullptr;
  for (ParticleEffectController* effect : ParticleEffectPool) {
    if (effect->Type == type && !effect->GetEntity().ActiveSelf()) chosen = effect;
  }
  if (!chosen) {
    chosen = CreateEffectController(type);
    if (!chosen) return nullptr;
    ParticleEffectPool.push_back(chosen);
  }
  chosen->GetEntity().SetActive(true);
  if (!chosen->ParticleSystem) {
    LogWarning("particle effect " + chosen->GetEntity().Name() + " has no particle system");
  }
  return chosen->ParticleSystem;
}

}  // namespace brindle
