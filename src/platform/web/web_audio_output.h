#pragma once
// The browser's sound: an AudioOutput that plays the scene's sources through Web Audio, each
// clip synthesised from its name and length (platform/synth) the first time it plays, or ahead
// of that, one clip a frame (Prepare). Browsers start a page's sound only after the player's
// first touch, click or key; until then the clips play silently, as the game clock says.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/audio.h"

namespace brindle {

class WebAudioOutput final : public AudioOutput {
 public:
  // The page's audio context, or nothing (and a warning) when the browser has no Web Audio, so
  // the game runs silent. One output at a time.
  static std::unique_ptr<WebAudioOutput> Open();
  ~WebAudioOutput() override;
  WebAudioOutput(const WebAudioOutput&) = delete;
  WebAudioOutput& operator=(const WebAudioOutput&) = delete;

  // Each source plays on a voice of its own, so a restart cuts its previous sound and never
  // another source's. A clip that cannot be synthesised plays as silence (one warning).
  void Started(const AudioSource& source) override;
  void Stopped(const AudioSource& source) override;
  void VolumeChanged(const AudioSource& source) override;

  // Makes `clips` ahead of their first use, one a frame in Update, so no frame makes them all.
  void Prepare(const std::deque<AudioClip>& clips);
  // Once a frame.
  void Update();

 private:
  struct Opened {};

 public:
  explicit WebAudioOutput(Opened) {}

 private:
  // The clip's buffer number in the page, made on first use; 0 when it cannot be made.
  int BufferFor(const AudioClip& clip);
  int VoiceFor(const AudioSource& source);

  std::map<std::string, int, std::less<>> buffers_;  // by clip name
  std::deque<AudioClip> toPrepare_;
  // Keys are only compared, never followed: a source destroyed while playing is stopped by its
  // destructor first.
  std::unordered_map<const AudioSource*, int> voices_;
  int nextBuffer_ = 1;
  int nextVoice_ = 1;
};

}  // namespace brindle
