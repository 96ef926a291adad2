/*
 * Keeps a scene's clips and turns play, stop and volume calls on a source into notices to the
 * scene's audio output. Nothing ticks here: whether a source still plays is worked out from the
 * game clock when asked. Stop and volume notices go out only while that answer is yes.
 */
#include "platform/audio.h"

#include <algorithm>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {

const AudioClip* Audio::AddClip(std::string name, float lengthSeconds) {
  if (const AudioClip* known = FindClip(name)) return known;
  return &clips_.emplace_back(AudioClip{std::move(name), std::max(0.0f, lengthSeconds)});
}

const AudioClip* Audio::FindClip(std::string_view name) const {
  for (const AudioClip& clip : clips_) {
    if (clip.Name == name) return &clip;
  }
  return nullptr;
}

void Audio::SetOutput(std::unique_ptr<AudioOutput> output) {
  output_ = output ? std::move(output) : std::make_unique<SilentAudioOutput>();
}

AudioSource::~AudioSource() {
  if (IsPlaying()) GetScene().Service<Audio>().Output().Stopped(*this);
}

void AudioSource::SetClip(const AudioClip* clip) {
  if (clip == clip_) return;
  // Must come before the new clip is stored: IsPlaying reads the clip's length, so a null clip on
  // a source still marked as playing would be dereferenced.
  Stop();
  clip_ = clip;
}

void AudioSource::SetVolume(float volume) {
  volume_ = volume >= 0 ? std::min(volume, 1.0f) : 0.0f;  // NaN counts as silent
  if (IsPlaying()) GetScene().Service<Audio>().Output().VolumeChanged(*this);
}

void AudioSource::Play() {
  if (!clip_) {
    LogWarning("audio source on " + GetEntity().Name() + " has no clip to play");
    return;
  }
  if (!IsActiveAndEnabled()) {
    LogWarning("cannot play an audio source on the inactive entity " + GetEntity().Name());
    return;
  }
  AudioOutput& output = GetScene().Service<Audio>().Output();
  if (IsPlaying()) output.Stopped(*this);
  playing_ = true;
  startedAt_ = GetScene().Time();
  output.Started(*this);
}

void AudioSource::Stop() {
  // Read before the flag is cleared; afterwards IsPlaying is false and the output would not hear
  // of the stop.
  const bool audible = IsPlaying();
  playing_ = false;
  if (audible) GetScene().Service<Audio>().Output().Stopped(*this);
}

bool AudioSource::IsPlaying() const {
  if (!playing_) return false;
  // A 2 second clip started at 10 plays at 11.9 and has ended at 12.
  return loop_ || GetScene().Time() - startedAt_ < clip_->Length;
}

}  // namespace brindle
