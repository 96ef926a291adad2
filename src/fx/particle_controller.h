#pragma once
// A pool of ready-made particle effects, one kind per type, so contacts and goals show an effect
// without building one each time. The pool starts with two copies of each template and grows by
// one whenever no effect of the requested type is free. An effect is free while its entity is
// switched off; each effect switches itself off when it has finished playing (its particle
// system's stop action). Copies are never destroyed.

#include <glm/vec3.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/particles.h"

namespace brindle {

enum class ParticleType {
  PuckWallHit = 0,
  PuckPuckHit = 1,
  BallPuckHit = 2,
  BallWallHit = 3,
  Goal = 4,
};

// The type named by its enumerator's name ("PuckWallHit"); nothing for another text.
std::optional<ParticleType> ParseParticleType(std::string_view name);

// On the root of each effect copy.
class ParticleEffectController final : public Component {
 public:
  ParticleType Type = ParticleType::PuckWallHit;
  // The effect's main particle system, handed to callers; its children are the effect's other
  // systems.
  brindle::ParticleSystem* ParticleSystem = nullptr;

  ~ParticleEffectController() override;
};

// One row of the template table: the scene's object template that builds effects of `Type`.
struct ParticleEffectTemplate {
  ParticleType Type;
  std::string Template;
};

class ParticleController final : public MainComponent<ParticleController> {
 public:
  static constexpr int InitialPoolSize = 2;  // copies made per template at start

  std::vector<ParticleEffectTemplate> ParticleEffectTemplates;  // the first of a type counts
  // Every copy made so far, in creation order; children of this controller's entity.
  std::vector<ParticleEffectController*> ParticleEffectPool;

  // A free effect of `type`, already switched on: of the free ones the last in pool order, or
  // a new copy when none is free. nullptr (and a warning) only when no template makes `type`.
  brindle::ParticleSystem* GetAvailableParticle(ParticleType type);
  // A free goal effect at `at`, red when the goal counts against the local player, green
  // otherwise; nothing when no template makes one.
  void PlayGoalEffect(glm::vec3 at, bool against);
  // Two copies of every template, in table order.
  void CreatePool();
  // One switched-off copy of the first template of `type`, at this controller's world
  // placement and under its entity; nullptr (and a warning) when it cannot be made.
  ParticleEffectController* CreateEffectController(ParticleType type);

  void Start() override { CreatePool(); }
};

}  // namespace brindle
