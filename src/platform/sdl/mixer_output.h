#pragma once
// The desktop sound: an AudioOutput that plays the scene's sources through SDL2_mixer, each
// clip synthesised from its name and length (sound_synth.h) the first time it plays, or ahead
// of that on worker threads (Prepare).

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio.h"
#include "platform/synth/sound_synth.h"

struct Mix_Chunk;

namespace brindle {

class MixerAudioOutput final : public AudioOutput {
 public:
  // Opens the audio device (44100 Hz, 16-bit stereo) through SDL's audio subsystem, or gives
  // nothing (and a warning) when there is none, so the game runs silent. One output at a time:
  // it owns the mixer until it is destroyed.
  static std::unique_ptr<MixerAudioOutput> Open();
  ~MixerAudioOutput() override;
  MixerAudioOutput(const MixerAudioOutput&) = delete;
  MixerAudioOutput& operator=(const MixerAudioOutput&) = delete;

  // Each source plays on a mixer channel of its own, so a restart cuts its previous sound and
  // never another source's. A clip that cannot be synthesised plays as silence (one warning).
  void Started(const AudioSource& source) override;
  void Stopped(const AudioSource& source) override;
  void VolumeChanged(const AudioSource& source) override;

  // The mixer channel that `source` plays on; -1 before it first played.
  int ChannelOf(const AudioSource& source) const;

  // Synthesises `clips` on worker threads, so no frame waits for them: the menu music takes a
  // third of a second to make. A short clip asked for before it is ready is waited for; a long
  // one starts once it is ready, at the first Update after that.
  void Prepare(const std::deque<AudioClip>& clips);
  // Once a frame: long clips that have become ready start on the sources that asked for them.
  void Update();

 private:
  struct Opened {};  // only Open makes outputs

 public:
  explicit MixerAudioOutput(Opened) {}

 private:
  struct ChunkDeleter {
    void operator()(Mix_Chunk* chunk) const;
  };
  struct Sound {
    float length = 0;              // seconds, as the clip had when it was made
    std::vector<int16_t> samples;  // the chunk plays from here; it must outlive the chunk
    std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk;  // null for a clip that cannot be made
  };

  struct Waiting {
    std::string clip;
    bool loop;
    float volume;
  };

  // nullptr while a long clip is still being made (or when it cannot be made).
  Mix_Chunk* ChunkFor(const AudioClip& clip);
  Mix_Chunk* Made(const std::string& name, float length, std::optional<PcmClip> pcm);
  int ChannelFor(const AudioSource& source);
  void Play(int channel, Mix_Chunk* chunk, bool loop, float volume, const std::string& name);

  std::map<std::string, Sound, std::less<>> sounds_;  // by clip name
  struct Making {
    float length;  // seconds, as asked for
    std::future<std::optional<PcmClip>> pcm;
  };
  std::map<std::string, Making, std::less<>> making_;  // clips being made on worker threads
  // Sources asked to play a long clip that is still being made; removed when they stop.
  std::unordered_map<const AudioSource*, Waiting> waiting_;
  // Keys are only compared, never followed: a source destroyed while playing is stopped by its
  // destructor first, and a new source at a freed address may take over the old channel.
  std::unordered_map<const AudioSource*, int> channels_;
  int allocatedChannels_ = 0;
};

}  // namespace brindle
