/*
 * Plays the game's audio sources through the browser's Web Audio. A source's start, stop or volume
 * change is passed to its own numbered voice on the page, and its clip to a numbered buffer,
 * synthesised when first needed and then reused by name. Update works through the clips handed to
 * Prepare, and a source that starts before its clip's turn has it made on the spot. The page's
 * half lives in Module.brindleAudio, which Open must set up before a voice or buffer is touched.
 */
#include "platform/web/web_audio_output.h"

#include <emscripten.h>

#include "platform/log.h"
#include "platform/synth/sound_synth.h"

namespace brindle {

namespace {

// The page's side: one AudioContext, the clips' buffers by number, and a gain and a playing
// node per voice. The context is resumed by the first gesture that browsers count as the
// player's (they keep it suspended until then).
EM_JS(int, brindle_audio_open, (), {
  var Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return 0;
  var audio = {context : new Context(), buffers : {}, names : {}, voices : {}};
  Module.brindleAudio = audio;
  var unlock = function() {
    // The listeners stay after the first gesture, so a context that is suspended again later
    // resumes at the next one.
    if (audio.context.state != "running") audio.context.resume();
  };
  [ "pointerdown", "touchend", "mousedown", "keydown" ].forEach(
      function(name) { window.addEventListener(name, unlock, {capture : true, passive : true}); });
  return 1;
});
EM_JS(void, brindle_audio_close, (), {
  var audio = Module.brindleAudio;
  if (audio) audio.context.close();
  Module.brindleAudio = null;
});
// Interleaved 16-bit stereo frames at `pcm` become buffer `id`, the clip called `name`.
EM_JS(void, brindle_audio_buffer,
      (int id, const char* name, const short* pcm, int frames, int rate), {
        var audio = Module.brindleAudio;
        var buffer = audio.context.createBuffer(2, frames, rate);
        var left = buffer.getChannelData(0), right = buffer.getChannelData(1);
        var at = pcm >> 1;
        for (var i = 0; i < frames; ++i) {
          // `at` counts 16-bit units, not bytes, so frame 3 is read from at + 6 and at + 7.
          // Dividing by 32768 turns -32768 into -1 and 16384 into 0.5.
          left[i] = HEAP16[at + 2 * i] / 32768;
          right[i] = HEAP16[at + 2 * i + 1] / 32768;
        }
        audio.buffers[id] = buffer;
        audio.names[id] = UTF8ToString(name);
      });
EM_JS(void, brindle_audio_stop, (int voice), {
  var v = Module.brindleAudio.voices[voice];
  if (v && v.node) {
    try {
      v.node.stop();
    } catch (e) {
    }
    v.node = null;
  }
});
EM_JS(void, brindle_audio_volume, (int voice, float volume), {
  var v = Module.brindleAudio.voices[voice];
  if (v) v.gain.gain.value = volume;
});
EM_JS(void, brindle_audio_play, (int voice, int buffer, int loop, float volume), {
  var audio = Module.brindleAudio;
  var v = audio.voices[voice];
  if (!v) {
    // The gain outlives the nodes played through it, since a source node can be started just once
    // and each play needs a new one.
    v = {gain : audio.context.createGain(), node : null, buffer : 0};
    v.gain.connect(audio.context.destination);
    audio.voices[voice] = v;
  }
  if (v.node) {
    try {
      v.node.stop();
    } catch (e) {
    }
  }
  v.gain.gain.value = volume;
  var node = audio.context.createBufferSource();
  node.buffer = audio.buffers[buffer];
  node.loop = !!loop;
  node.connect(v.gain);
  node.onended = function() {
    // A replaced node's ended event arrives after its successor is stored. Without this comparison
    // it would clear the new node, and a later stop would leave that one sounding.
    if (v.node == node) v.node = null;
  };
  node.start();
  v.node = node;
  v.buffer = buffer;
});

}  // namespace

std::unique_ptr<WebAudioOutput> WebAudioOutput::Open() {
  if (!brindle_audio_open()) {
    LogWarning("sound: this browser has no Web Audio; the game runs silent");
    return nullptr;
  }
  return std::make_unique<WebAudioOutput>(Opened{});
}

WebAudioOutput::~WebAudioOutput() {
  brindle_audio_close();
}

void WebAudioOutput::Prepare(const std::deque<AudioClip>& clips) {
  toPrepare_ = clips;
}

void WebAudioOutput::Update() {
  if (toPrepare_.empty()) return;
  // One clip per call spreads the cost of synthesis over many calls; a clip already made costs a
  // lookup.
  BufferFor(toPrepare_.front());
  toPrepare_.pop_front();
}

int WebAudioOutput::BufferFor(const AudioClip& clip) {
  if (auto found = buffers_.find(clip.Name); found != buffers_.end()) return found->second;
  const std::optional<PcmClip> pcm = SynthesiseClip(clip.Name, clip.Length);
  int id = 0;
  if (pcm && pcm->Frames() > 0) {
    id = nextBuffer_++;
    brindle_audio_buffer(id, clip.Name.c_str(), pcm->samples.data(), int(pcm->Frames()),
                         pcm->sampleRate);
  } else {
    LogWarning("sound: the clip " + clip.Name + " cannot be made; it plays as silence");
  }
  // A failure is stored too, as 0, so a clip that can't be made is tried and warned about once.
  buffers_.emplace(clip.Name, id);
  return id;
}

int WebAudioOutput::VoiceFor(const AudioSource& source) {
  // The source's address is the key, so a restart reuses its voice and cuts its own earlier sound.
  auto [it, added] = voices_.try_emplace(&source, nextVoice_);
  if (added) ++nextVoice_;
  return it->second;
}

void WebAudioOutput::Started(const AudioSource& source) {
  if (!source.Clip()) return;
  const int voice = VoiceFor(source);
  const int buffer = BufferFor(*source.Clip());
  if (buffer == 0) {
    brindle_audio_stop(voice);  // whatever played there before is cut, as a restart would
    return;
  }
  brindle_audio_play(voice, buffer, source.Loop(), source.Volume());
}

void WebAudioOutput::Stopped(const AudioSource& source) {
  if (auto found = voices_.find(&source); found != voices_.end()) brindle_audio_stop(found->second);
}

void WebAudioOutput::VolumeChanged(const AudioSource& source) {
  // A source that has not started has no voice yet; Started reads its volume when it plays.
  if (auto found = voices_.find(&source); found != voices_.end()) {
    brindle_audio_volume(found->second, source.Volume());
  }
}

}  // namespace brindle
