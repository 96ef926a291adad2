/*
 * Keeps the sound switch and the music source in step. The preference store holds the lasting
 * value and MuteSound is the copy that other code reads, so MuteSound can be relied on only once
 * Start or CheckForMute has run.
 */
#include "fx/music_controller.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {
constexpr const char* kMuteKey = "mute";

bool HasSource(const AudioSource* source) {
  if (!source) LogWarning("music controller has no audio source");
  return source != nullptr;
}
}  // namespace

void MusicController::Start() {
  CheckForMute();
  if (!MuteSound && HasSource(Source) && !Source->IsPlaying()) Source->Play();
}

void MusicController::CheckForMute() {
  // A key that was never stored reads as 0, so sound is on by default; a stored value other than 1
  // also means sound on.
  MuteSound = GetScene().Prefs().GetInt(kMuteKey, 0) == 1;
}

void MusicController::ToggleMute() {
  // The stored value decides the flip; MuteSound is written with it, so the two agree.
  PreferenceStore& prefs = GetScene().Prefs();
  MuteSound = prefs.GetInt(kMuteKey, 0) != 1;
  prefs.SetInt(kMuteKey, MuteSound ? 1 : 0);
  // The switch is already stored here, so a missing source costs only the music.
  if (!HasSource(Source)) return;
  if (MuteSound && Source->IsPlaying()) Source->Stop();
  if (!MuteSound && !Source->IsPlaying()) Source->Play();
}

void MusicController::StopMusic() {
  if (HasSource(Source)) Source->Stop();
}

}  // namespace brindle
