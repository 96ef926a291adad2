#include "platform/sdl/mixer_output.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/synth/sound_synth.h"

namespace brindle {
namespace {

constexpr int kSampleRate = 44100;  // the rate the clips are synthesised at
constexpr int kChunkFrames = 1024;  // ~23 ms of latency between a hit and its sound
constexpr int kFirstChannels = 16;  // the scene has six sources; more are added on demand
// A clip this long or shorter is waited for when it is asked for before it is ready: a knock
// must sound with its hit. A longer one (music) may start a moment late.
constexpr float kWaitForSeconds = 5;

int MixerVolume(float volume) {
  return std::clamp(static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)), 0, MIX_MAX_VOLUME);
}

}  // namespace

void MixerAudioOutput::ChunkDeleter::operator()(Mix_Chunk* chunk) const {
  Mix_FreeChunk(chunk);
}

std::unique_ptr<MixerAudioOutput> MixerAudioOutput::Open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    LogWarning(std::string("sound: no audio, the game runs silent: ") + SDL_GetError());
    return nullptr;
  }
  // No changes allowed: where the device differs, SDL converts, so the mixer runs at the
  // clips' own rate and format (Mix_OpenAudio would take a 48 kHz device's rate and play every
  // clip fast and short).
  if (Mix_OpenAudioDevice(kSampleRate, AUDIO_S16SYS, 2, kChunkFrames, nullptr, 0) != 0) {
    LogWarning(std::string("sound: no audio device, the game runs silent: ") + Mix_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  auto output = std::make_unique<MixerAudioOutput>(Opened{});
  output->allocatedChannels_ = Mix_AllocateChannels(kFirstChannels);
  return output;
}

MixerAudioOutput::~MixerAudioOutput() {
  making_.clear();  // waits for the workers still making clips
  Mix_HaltChannel(-1);
  sounds_.clear();  // the chunks go before the mixer that plays them
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MixerAudioOutput::Started(const AudioSource& source) {
  if (!source.Clip()) return;
  const int channel = ChannelFor(source);
  if (channel < 0) return;
  Mix_Chunk* chunk = ChunkFor(*source.Clip());
  if (!chunk) {
    Mix_HaltChannel(channel);  // whatever played there before is cut, as a restart would
    if (making_.contains(source.Clip()->Name)) {
      waiting_[&source] = {source.Clip()->Name, source.Loop(), source.Volume()};
    }
    return;
  }
  waiting_.erase(&source);
  Play(channel, chunk, source.Loop(), source.Volume(), source.Clip()->Name);
}

void MixerAudioOutput::Play(int channel, Mix_Chunk* chunk, bool loop, float volume,
                            const std::string& name) {
  Mix_Volume(channel, MixerVolume(volume));
  if (Mix_PlayChannel(channel, chunk, loop ? -1 : 0) < 0) {
    LogWarning("sound: cannot play " + name + ": " + Mix_GetError());
  }
}

void MixerAudioOutput::Stopped(const AudioSource& source) {
  waiting_.erase(&source);
  if (const int channel = ChannelOf(source); channel >= 0) Mix_HaltChannel(channel);
}

void MixerAudioOutput::VolumeChanged(const AudioSource& source) {
  if (auto it = waiting_.find(&source); it != waiting_.end()) it->second.volume = source.Volume();
  if (const int channel = ChannelOf(source); channel >= 0) {
    Mix_Volume(channel, MixerVolume(source.Volume()));
  }
}

int MixerAudioOutput::ChannelOf(const AudioSource& source) const {
  const auto it = channels_.find(&source);
  return it == channels_.end() ? -1 : it->second;
}

void MixerAudioOutput::Prepare(const std::deque<AudioClip>& clips) {
  for (const AudioClip& clip : clips) {
    if (sounds_.contains(clip.Name) || making_.contains(clip.Name)) continue;
    making_.emplace(clip.Name, Making{clip.Length, std::async(std::launch::async, SynthesiseClip,
                                                              clip.Name, clip.Length)});
  }
}

void MixerAudioOutput::Update() {
  for (auto it = making_.begin(); it != making_.end();) {
    if (it->second.pcm.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    const std::string name = it->first;
    const float length = it->second.length;
    std::optional<PcmClip> pcm = it->second.pcm.get();
    it = making_.erase(it);
    Mix_Chunk* chunk = Made(name, length, std::move(pcm));
    for (auto w = waiting_.begin(); w != waiting_.end();) {
      if (w->second.clip != name) {
        ++w;
        continue;
      }
      if (chunk) Play(ChannelOf(*w->first), chunk, w->second.loop, w->second.volume, name);
      w = waiting_.erase(w);
    }
  }
}

Mix_Chunk* MixerAudioOutput::ChunkFor(const AudioClip& clip) {
  if (auto it = making_.find(clip.Name); it != making_.end()) {
    if (clip.Length > kWaitForSeconds &&
        it->second.pcm.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return nullptr;  // Update starts it once it is made
    }
    const float length = it->second.length;
    std::optional<PcmClip> pcm = it->second.pcm.get();
    making_.erase(it);
    if (length == clip.Length) return Made(clip.Name, length, std::move(pcm));
  }
  if (const auto it = sounds_.find(clip.Name); it != sounds_.end()) {
    if (it->second.length == clip.Length) return it->second.chunk.get();
    // The chunk stops (Mix_FreeChunk halts its channels) before its samples are freed.
    it->second.chunk.reset();
    sounds_.erase(it);
  }
  return Made(clip.Name, clip.Length, SynthesiseClip(clip.Name, clip.Length));
}

Mix_Chunk* MixerAudioOutput::Made(const std::string& name, float length,
                                  std::optional<PcmClip> pcm) {
  Sound& sound = sounds_[name];
  sound.length = length;
  sound.chunk.reset();
  if (!pcm) return nullptr;  // SynthesiseClip has warned; the clip stays silent from now on
  sound.samples = std::move(pcm->samples);
  sound.chunk.reset(Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(sound.samples.data()),
                                      static_cast<Uint32>(sound.samples.size() * sizeof(int16_t))));
  if (!sound.chunk) LogWarning("sound: cannot load " + name + ": " + Mix_GetError());
  return sound.chunk.get();
}

int MixerAudioOutput::ChannelFor(const AudioSource& source) {
  if (const int known = ChannelOf(source); known >= 0) return known;
  const auto channel = static_cast<int>(channels_.size());
  if (channel >= allocatedChannels_) {
    allocatedChannels_ = Mix_AllocateChannels(std::max(kFirstChannels, 2 * allocatedChannels_));
  }
  if (channel >= allocatedChannels_) {
    LogWarning("sound: no mixer channel left for a source");
    return -1;
  }
  channels_.emplace(&source, channel);
  return channel;
}

}  // namespace brindle
