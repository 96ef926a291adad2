#pragma once
// The game's sounds, made by code: no sample files ship. Each clip the scene data names
// ("shoot", the three knocks, the two goal calls and the menu music) is synthesised on demand as
// 16-bit stereo PCM, which either back-end plays (SDL2_mixer on the desktop, Web Audio in the
// browser).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brindle {

struct PcmClip {
  std::vector<int16_t> samples;  // interleaved left, right
  int sampleRate = 44100;        // frames per second
  size_t Frames() const { return samples.size() / 2; }
};

// The clip called `name`, exactly `lengthSeconds` long (rounded to whole frames), so it ends when
// the game clock says it does. One-shots are full-strength hits that fade out over their last
// milliseconds; the source's volume scales them. "menu_theme" is a loop in whole bars whose end
// joins its start. Peaks sit near -3 dBFS and the same arguments give the same samples.
// Nothing (and a warning) for an unknown name or a length that is not a positive number of
// seconds below ten minutes.
std::optional<PcmClip> SynthesiseClip(std::string_view name, float lengthSeconds);

}  // namespace brindle
