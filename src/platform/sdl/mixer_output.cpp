#include "platform/sdl/mixer_output.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/sdl/sound_synth.h"

namespace brindle {
namespace {

constexpr int kSampleRate = 44100;  // the rate the clips are synthesised at
constexpr int kChunkFrames = 1024;  // ~23 ms of latency between a hit and its sound
constexpr int kFirstChannels = 16;  // the scene has six sources; more are added on demand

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
  Mix_HaltChannel(-1);
  sounds_.clear();  // the chunks go before the mixer that plays them
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MixerAudioOutput::Started(const AudioSource& source) {
  if (!source.Clip()) return;
  Mix_Chunk* chunk = ChunkFor(*source.Clip());
  const int channel = chunk ? ChannelFor(source) : -1;
  if (channel < 0) return;
  Mix_Volume(channel, MixerVolume(source.Volume()));
  if (Mix_PlayChannel(channel, chunk, source.Loop() ? -1 : 0) < 0) {
    LogWarning("sound: cannot play " + source.Clip()->Name + ": " + Mix_GetError());
  }
}

void MixerAudioOutput::Stopped(const AudioSource& source) {
  if (const int channel = ChannelOf(source); channel >= 0) Mix_HaltChannel(channel);
}

void MixerAudioOutput::VolumeChanged(const AudioSource& source) {
  if (const int channel = ChannelOf(source); channel >= 0) {
    Mix_Volume(channel, MixerVolume(source.Volume()));
  }
}

int MixerAudioOutput::ChannelOf(const AudioSource& source) const {
  const auto it = channels_.find(&source);
  return it == channels_.end() ? -1 : it->second;
}

Mix_Chunk* MixerAudioOutput::ChunkFor(const AudioClip& clip) {
  if (const auto it = sounds_.find(clip.Name); it != sounds_.end()) {
    if (it->second.length == clip.Length) return it->second.chunk.get();
    // The chunk stops (Mix_FreeChunk halts its channels) before its samples are freed.
    it->second.chunk.reset();
    sounds_.erase(it);
  }
  Sound& sound = sounds_[clip.Name];
  sound.length = clip.Length;
  std::optional<PcmClip> pcm = SynthesiseClip(clip.Name, clip.Length);
  if (!pcm) return nullptr;  // SynthesiseClip has warned; the clip stays silent from now on
  sound.samples = std::move(pcm->samples);
  sound.chunk.reset(Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(sound.samples.data()),
                                      static_cast<Uint32>(sound.samples.size() * sizeof(int16_t))));
  if (!sound.chunk) LogWarning("sound: cannot load " + clip.Name + ": " + Mix_GetError());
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
