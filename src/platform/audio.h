#pragma once
// Audio sources and clips. Whether a source is playing is decided by the game clock on every
// back-end (a clip plays for its length from the moment it starts), so the game behaves the same
// with and without a sound card; an AudioOutput only mirrors the starts and stops as sound.

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/component.h"

namespace brindle {

struct AudioClip {
  std::string Name;  // the sound's name; the desktop back-end loads its samples by it
  float Length = 0;  // seconds
};

class AudioSource;

// Where the sound goes. The headless back-end's output makes none.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // `source` starts its clip from the beginning, at its volume, looped or not.
  virtual void Started(const AudioSource& source) = 0;
  // `source` is cut off before its clip has ended (a clip that ran out brings no call).
  virtual void Stopped(const AudioSource& source) = 0;
  virtual void VolumeChanged(const AudioSource& source) = 0;
};

class SilentAudioOutput final : public AudioOutput {
 public:
  void Started(const AudioSource&) override {}
  void Stopped(const AudioSource&) override {}
  void VolumeChanged(const AudioSource&) override {}
};

// The scene's audio: its clips (owned here, at stable addresses for the scene's life) and its
// output. Reached through Scene::Service<Audio>().
class Audio {
 public:
  explicit Audio(Scene&) {}

  // Adds a clip, or returns the one already known by that name.
  const AudioClip* AddClip(std::string name, float lengthSeconds);
  // nullptr when no clip has that name.
  const AudioClip* FindClip(std::string_view name) const;
  // Every clip, in the order they were added.
  const std::deque<AudioClip>& Clips() const { return clips_; }

  AudioOutput& Output() { return *output_; }
  // Replaces the output; nullptr restores the silent one.
  void SetOutput(std::unique_ptr<AudioOutput> output);

 private:
  std::deque<AudioClip> clips_;
  std::unique_ptr<AudioOutput> output_ = std::make_unique<SilentAudioOutput>();
};

class AudioSource final : public Component {
 public:
  ~AudioSource() override;

  // Changing the clip stops the source when it plays another one.
  void SetClip(const AudioClip* clip);
  const AudioClip* Clip() const { return clip_; }
  // 0 (silent) to 1 (full); values outside are clamped.
  void SetVolume(float volume);
  float Volume() const { return volume_; }
  // A looping source plays until it is stopped.
  void SetLoop(bool loop) { loop_ = loop; }
  bool Loop() const { return loop_; }

  // Starts the clip from the beginning, also when it is already playing. Without a clip, or on
  // an inactive entity, nothing starts (and a warning is written).
  void Play();
  void Stop();
  bool IsPlaying() const;

  void OnDisable() override { Stop(); }

 private:
  const AudioClip* clip_ = nullptr;
  float volume_ = 1;
  bool loop_ = false;
  bool playing_ = false;  // started and not stopped; the clock decides when the clip has ended
  float startedAt_ = 0;   // game time of the last Play
};

}  // namespace brindle
