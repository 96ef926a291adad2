/*
 * Gives each reported contact its sound and its particle burst, both graded by impact speed. One
 * listener on the scene's contact signal sends the report down the ball path or the puk path, and
 * the tag of the other entity then picks the sound, the effect type and the scale table. Sound and
 * burst are separate steps, so a contact can have one without the other. The controllers are
 * looked up again at each contact, so a scene that lacks one loses only that one's effects.
 */
#include "fx/contact_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/particles.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/contacts.h"

namespace brindle {
namespace {

// Burst scales by impact speed; bands split at these speeds.
constexpr std::array<float, 7> kBallBurstBounds{1, 2, 5, 8, 15, 20, 25};
// The size jumps where the band changes: an impact of 7.9 reaches the bounds 1, 2 and 5 and gets
// 0.001, while 8 also reaches the fourth bound and gets 0.3.
constexpr std::array<float, 8> kBallWallBurstScales{0.0001f, 0.001f, 0.001f, 0.001f,
                                                    0.3f,    0.3f,   0.4f,   1.0f};
constexpr std::array<float, 8> kBallPukBurstScales{0.01f, 0.01f, 0.03f, 0.4f,
                                                   0.4f,  0.6f,  0.8f,  1.0f};
// Puk contacts use coarser bands than the ball's. An impact of 10 passes 1 and 8, so it takes the
// third scale: 0.1 against a puk, 0.2 against a wall.
constexpr std::array<float, 5> kPukBurstBounds{1, 8, 15, 20, 25};
constexpr std::array<float, 6> kPukPukBurstScales{0.0001f, 0.001f, 0.1f, 0.2f, 0.4f, 1.0f};
constexpr std::array<float, 6> kPukWallBurstScales{0.0001f, 0.001f, 0.2f, 0.3f, 0.4f, 1.0f};

// Plays `type` at `loudest` x min(1, impact / 30).
void PlayContactSound(const Scene& scene, SFXType type, float loudest, float impact) {
  if (impact <= 0) return;
  if (!scene.Main<SoundFXController>()) {
    LogWarning("contact: no sound controller in the scene; hit sound skipped");
    return;
  }
  // With loudest 0.4, an impact of 15 plays at 0.2, and 30 or more plays at 0.4.
  scene.Main<SoundFXController>()->PlaySFX(type, loudest * std::min(1.0f, impact / 30));
}

// Takes a free effect of `type`, restarts it at `contactPoint` (at the ball's depth) and scales
// its systems by the value of `scales` for the band of `impact` (BandValue).
void PlayContactBurst(const Scene& scene, ParticleType type, float impact,
                      std::span<const float> bounds, std::span<const float> scales,
                      glm::vec2 contactPoint) {
  if (impact <= 0 || !scene.Main<ParticleController>()) return;
  const float scale = BandValue(impact, bounds, scales);
  // The pool hands the effect over already switched on, so only placing, scaling and playing are
  // left to do here.
  ParticleSystem* effect = scene.Main<ParticleController>()->GetAvailableParticle(type);
  if (!effect) return;
  if (effect->IsPlaying()) effect->Stop();
  const float z = scene.Main<Ball>() ? scene.Main<Ball>()->GetEntity().Position().z : 0.0f;
  effect->GetEntity().SetPosition({contactPoint.x, contactPoint.y, z});
  // Each value is set from the scale alone, so a reused copy keeps nothing of its last burst. At
  // scale 0.4 the red particles get size 0.04, lifetime 0.08 and speed 6, the other systems size
  // 0.08.
  for (ParticleSystem* system : effect->GetEntity().GetComponentsInChildren<ParticleSystem>()) {
    if (system->GetEntity().Name() == "red_particles") {
      system->SetStartSizeMultiplier(scale * 0.1f);
      system->SetStartLifetime(scale * 0.2f);
      system->SetStartSpeed(scale * 15.0f);
    } else {
      system->SetStartSizeMultiplier(scale * 0.2f);
    }
  }
  effect->Play();
}

// A wall gives sound and burst, a pole sound only, a puk burst only: the sound of ball against puk
// belongs to the puk's own report, in PlayPukHitSound.
void ShowBallContact(const Scene& scene, const BodyContact& contact) {
  const Collision2D& collision = contact.collision;
  const std::string& tag = collision.other->Tag();
  const bool wall = tag == "Wall";
  const bool puk = tag == "Puk";
  if (wall || tag == "Pole") {
    PlayContactSound(scene, SFXType::PukWallHitHigh, 0.05f, contact.impact);
  } else if (!puk) {
    return;
  }
  // The sound comes before this check, so a wall contact without a point is still heard.
  if (collision.pointCount == 0) {
    LogWarning("ball: contact without a contact point; no burst");
    return;
  }
  if (wall) {
    PlayContactBurst(scene, ParticleType::BallWallHit, contact.impact, kBallBurstBounds,
                     kBallWallBurstScales, collision.points[0]);
  } else if (puk) {
    PlayContactBurst(scene, ParticleType::BallPuckHit, contact.impact, kBallBurstBounds,
                     kBallPukBurstScales, collision.points[0]);
  }
}

void PlayPukHitSound(const Scene& scene, const BodyContact& contact) {
  // The test puk is silenced here only; ShowPukContact still goes on to its burst.
  if (contact.testPuk || !contact.collision.other) return;
  const std::string& tag = contact.collision.other->Tag();
  SFXType type;
  float volume;
  if (tag == "Wall") {
    type = SFXType::PukWallHitHigh;
    volume = 0.05f;
  } else if (tag == "Puk") {
    type = SFXType::PukToPukHitHigh;
    volume = 0.3f;
  } else if (tag == "Ball") {
    type = SFXType::PukBallHitHigh;
    volume = 0.4f;
  } else {
    return;
  }
  PlayContactSound(scene, type, volume, contact.impact);
}

// The ball has no branch for a burst here because ShowBallContact draws that one; a second would
// double it.
void ShowPukContact(const Scene& scene, const BodyContact& contact) {
  PlayPukHitSound(scene, contact);
  const Collision2D& collision = contact.collision;
  if (!collision.other || collision.pointCount == 0) return;
  const std::string& tag = collision.other->Tag();
  if (tag == "Puk") {
    PlayContactBurst(scene, ParticleType::PuckPuckHit, contact.impact, kPukBurstBounds,
                     kPukPukBurstScales, collision.points[0]);
  } else if (tag == "Wall") {
    PlayContactBurst(scene, ParticleType::PuckWallHit, contact.impact, kPukBurstBounds,
                     kPukWallBurstScales, collision.points[0]);
  }
}

}  // namespace

// Counts the bounds that the impact has reached and uses the count as index: with bounds 1, 8, 15
// an impact of 8 gives band 1. The clamp keeps a short value list in range, but the list must not
// be empty, since size() - 1 would wrap around.
float BandValue(float impact, std::span<const float> bounds, std::span<const float> values) {
  size_t band = 0;
  while (band < bounds.size() && impact >= bounds[band]) ++band;
  return values[std::min(band, values.size() - 1)];
}

void ShowContactEffects(Scene& scene) {
  // The handle is dropped, so this listener is not removed here, and a second call for the same
  // scene would play every effect twice. The scene is held by reference and must outlive the
  // listener's last call.
  scene.Service<ContactSignal>().AddListener([&scene](const BodyContact& contact) {
    if (contact.body == BodyContact::Body::Ball) {
      ShowBallContact(scene, contact);
    } else {
      ShowPukContact(scene, contact);
    }
  });
}

}  // namespace brindle
