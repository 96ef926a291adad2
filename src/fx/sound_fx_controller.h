#pragma once
// The game's short sounds (hits, the shot, goals), played by type on a small fixed pool of
// sources. A sound asked for again while it plays restarts on its source; when every source is
// busy with other sounds the new one is dropped. Silent while the mute switch is on.

#include <glm/vec2.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/component.h"

namespace brindle {

enum class SFXType {
  PukWallHitHigh = 0,
  PukBallHitHigh = 1,
  PukToPukHitHigh = 2,
  BallWallHigh = 3,
  Shoot = 4,
  MusicLevel1 = 5,
  GameStarts = 6,
  GoalFor = 7,
  GoalAgainst = 8,
  GoalNearHit = 9,
  Background1 = 10,
  Background2 = 11,
};

// The type named by its enumerator's name ("PukWallHitHigh"); nothing for another text.
std::optional<SFXType> ParseSFXType(std::string_view name);

// One entry of the sound table.
struct SFX {
  SFXType Type;
  const AudioClip* Clip = nullptr;  // owned by the scene's Audio
};

class SoundFXController final : public MainComponent<SoundFXController> {
 public:
  std::vector<SFX> SoundFX;           // the sound table; the first entry of a type counts
  std::vector<AudioSource*> Sources;  // the playback pool, in a fixed order

  // Plays the sound of `type` at `volume` (0 to 1) under the pool rules above.
  void PlaySFX(SFXType type, float volume);
  // The local player's shot, louder for a harder shot: the larger of |x| / 200 and |y| / 200
  // of the shot vector, at most 1.
  void OnPlayerShoot(glm::vec2 dir);
  void GoalFor();
  void GoalAgainst();
  // A match is about to start; nothing to prepare.
  void ReadyToStart() {}
  // The first entry of `type`, or nullptr.
  const SFX* GetSFXByType(SFXType type) const;
};

}  // namespace brindle
