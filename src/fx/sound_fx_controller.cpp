/*
 * Plays short sounds by type on the sources in Sources. Shots, goals and contacts all go through
 * PlaySFX, so the mute switch and the sharing of sources are handled in one place. PlaySFX finds
 * the clip in the table, then looks for a source already playing it, and only then for an idle
 * one.
 */
#include "fx/sound_fx_controller.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fx/music_controller.h"
#include "platform/log.h"

namespace brindle {

std::optional<SFXType> ParseSFXType(std::string_view name) {
  // The index becomes the enum value, so this order must match SFXType: "Shoot" at index 4 is
  // SFXType 4.
  static constexpr std::string_view kNames[] = {
      "PukWallHitHigh", "PukBallHitHigh", "PukToPukHitHigh", "BallWallHigh",
      "Shoot",          "MusicLevel1",    "GameStarts",      "GoalFor",
      "GoalAgainst",    "GoalNearHit",    "Background1",     "Background2"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return static_cast<SFXType>(i);
  }
  return std::nullopt;
}

void SoundFXController::PlaySFX(SFXType type, float volume) {
  if (Main<MusicController>() && Main<MusicController>()->MuteSound) return;
  const SFX* entry = GetSFXByType(type);
  if (!entry || !entry->Clip) {
    LogWarning("no sound clip for sound type " + std::to_string(static_cast<int>(type)));
    return;
  }
  // A sound already playing restarts where it is, so quick repeats are heard as one.
  for (AudioSource* source : Sources) {
    // The clip is compared, not the type, so two types that share a clip also share a source. The
    // restart takes the new volume, even a quieter one.
    if (source && source->IsPlaying() && source->Clip() == entry->Clip) {
      source->Stop();
      source->SetVolume(volume);
      source->Play();
      return;
    }
  }
  // This needs its own pass: taking an idle source earlier in the list at once could start a
  // second copy of a sound that a later source is playing.
  for (AudioSource* source : Sources) {
    if (source && !source->IsPlaying()) {
      source->SetClip(entry->Clip);
      source->SetVolume(volume);
      source->Play();
      return;
    }
  }
  // Every source is busy with another sound: this one is dropped.
}

void SoundFXController::OnPlayerShoot(glm::vec2 dir) {
  // A shot of (100, -40) gives 0.5 and 0.2, so it plays at 0.5.
  const float volume =
      std::max(std::min(1.0f, std::abs(dir.x) / 200), std::min(1.0f, std::abs(dir.y) / 200));
  PlaySFX(SFXType::Shoot, volume);
}

void SoundFXController::GoalFor() {
  PlaySFX(SFXType::GoalFor, 1);
}

void SoundFXController::GoalAgainst() {
  PlaySFX(SFXType::GoalAgainst, 1);
}

// The pointer leads into SoundFX and holds only until that table is changed.
const SFX* SoundFXController::GetSFXByType(SFXType type) const {
  auto it = std::find_if(SoundFX.begin(), SoundFX.end(),
                         [&](const SFX& sfx) { return sfx.Type == type; });
  return it == SoundFX.end() ? nullptr : &*it;
}

}  // namespace brindle
