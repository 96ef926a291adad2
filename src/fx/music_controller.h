#pragma once
// The menu music and the game's one sound switch. The switch is kept under the preference key
// "mute" (1 = sound off), silences the music at once and every sound effect from then on.

#include "platform/audio.h"
#include "platform/component.h"

namespace brindle {

class MusicController final : public MainComponent<MusicController> {
 public:
  AudioSource* Source = nullptr;  // plays the music; its clip and looping are scene settings
  bool MuteSound = false;         // true while sound is switched off

  // Flips the switch, stores it, and stops or starts the music to match.
  void ToggleMute();
  void StopMusic();
  // Reads the stored switch into MuteSound.
  void CheckForMute();

  // Reads the switch, then starts the menu music unless sound is off.
  void Start() override;
};

}  // namespace brindle
