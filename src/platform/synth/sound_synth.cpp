#include "platform/synth/sound_synth.h"

// Sections: building blocks (sine table, noise, filters, envelopes, stereo buffer) - knocks and
// the flick - the crowd and the whistle - the menu theme - the clip table.

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <functional>
#include <string>

#include "platform/log.h"

namespace brindle {
namespace {

constexpr int kRate = 44100;  // frames per second
constexpr double kPi = 3.14159265358979323846;
constexpr float kMaxLengthSeconds = 600;

// ---- Building blocks --------------------------------------------------------------------------

// sin(2 pi cycles) from a table: the menu theme needs tens of millions of them, and std::sin
// would take most of a second. The phase is wrapped in 32-bit fixed point (|cycles| < 2^31).
constexpr int kSineBits = 12;
const std::array<float, (1 << kSineBits) + 1> kSineTable = [] {
  std::array<float, (1 << kSineBits) + 1> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<float>(std::sin(2 * kPi * static_cast<double>(i) / (1 << kSineBits)));
  }
  return table;
}();

inline float Sine(double cycles) {
  const auto phase = static_cast<uint32_t>(static_cast<int64_t>(cycles * 4294967296.0));
  const uint32_t i = phase >> (32 - kSineBits);
  const float frac = static_cast<float>(phase & ((1u << (32 - kSineBits)) - 1)) *
                     (1.0f / (1u << (32 - kSineBits)));
  return kSineTable[i] + (kSineTable[i + 1] - kSineTable[i]) * frac;
}

// White noise in [-1, 1) from a fixed seed (xorshift32), so every build makes the same clip.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
  float Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
  float Uniform(float lo, float hi) { return lo + (hi - lo) * 0.5f * (Next() + 1); }

 private:
  uint32_t state_;
};

// A second-order filter (the cookbook biquads, transposed direct form II).
class Biquad {
 public:
  enum class Kind { LowPass, HighPass, BandPass };  // band-pass: 0 dB at the centre
  Biquad(Kind kind, double hz, double q) { Tune(kind, hz, q); }

  // New coefficients, same state: for sweeps.
  void Tune(Kind kind, double hz, double q) {
    const double w = 2 * kPi * hz / kRate;
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
    switch (kind) {
      case Kind::LowPass:
        b0_ = b2_ = (1 - c) / 2 / a0;
        b1_ = (1 - c) / a0;
        break;
      case Kind::HighPass:
        b0_ = b2_ = (1 + c) / 2 / a0;
        b1_ = -(1 + c) / a0;
        break;
      case Kind::BandPass:
        b0_ = alpha / a0;
        b1_ = 0;
        b2_ = -alpha / a0;
        break;
    }
    a1_ = -2 * c / a0;
    a2_ = (1 - alpha) / a0;
  }

  float Process(float x) {
    const double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return static_cast<float>(y);
  }

 private:
  double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0, z1_ = 0, z2_ = 0;
};
using Kind = Biquad::Kind;

// First-order low-pass: smooths control signals (a crowd's swell and ebb).
class OnePole {
 public:
  explicit OnePole(double hz) : a_(static_cast<float>(1 - std::exp(-2 * kPi * hz / kRate))) {}
  float Process(float x) { return y_ += a_ * (x - y_); }

 private:
  float a_;
  float y_ = 0;
};

// A phase accumulator for tones whose pitch moves.
struct Phase {
  double cycles = 0;
  double Advance(double hz) {
    const double now = cycles;
    cycles += hz / kRate;
    if (cycles >= 1) cycles -= std::floor(cycles);
    return now;
  }
};

// A band-limited sawtooth (polyBLEP): the buzz of a voice before its formants shape it.
class Saw {
 public:
  float Next(double hz) {
    const double dt = hz / kRate, t = phase_.Advance(hz);
    double v = 2 * t - 1;
    if (t < dt) {
      const double x = t / dt;
      v -= x + x - x * x - 1;
    } else if (t > 1 - dt) {
      const double x = (t - 1) / dt;
      v -= x * x + x + x + 1;
    }
    return static_cast<float>(v);
  }

 private:
  Phase phase_;
};

float Decay(float t, float tau) {
  return t < 0 ? 0 : std::exp(-t / tau);
}
// A linear rise over `attack` seconds, then an exponential decay with time constant `tau`.
float AttackDecay(float t, float attack, float tau) {
  if (t < 0) return 0;
  return t < attack ? t / attack : std::exp(-(t - attack) / tau);
}
// 0 before `from`, 1 after `to`, smooth between.
float Ramp(float t, float from, float to) {
  const float x = std::clamp((t - from) / (to - from), 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}
// 1 while a note is held (`held` seconds), then down to 0 over `release` seconds.
float Release(float t, float held, float release) {
  return 1 - Ramp(t, held, held + release);
}
double MidiHz(double note) {
  return 440 * std::exp2((note - 69) / 12);
}
// Equal-power gains for a pan from -1 (left) to 1 (right).
std::array<float, 2> PanGains(float pan) {
  const double angle = (std::clamp(pan, -1.0f, 1.0f) + 1) * kPi / 4;
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// A stereo mix in floats (full scale 1). A looping mix wraps what is written past its end onto
// its start, so a note that rings over the loop point goes on seamlessly; a one-shot drops it.
class Stereo {
 public:
  Stereo(size_t frames, bool loop) : left(frames), right(frames), loop_(loop) {}
  size_t Frames() const { return left.size(); }
  bool Loops() const { return loop_; }

  void Add(size_t frame, float l, float r) {
    if (frame >= Frames()) {
      if (!loop_ || Frames() == 0) return;
      frame %= Frames();
    }
    left[frame] += l;
    right[frame] += r;
  }
  void AddPanned(size_t frame, float mono, float pan) {
    const auto [l, r] = PanGains(pan);
    Add(frame, mono * l, mono * r);
  }

  std::vector<float> left, right;

 private:
  bool loop_;
};

// Renders `seconds` of a mono voice from `start`, panned, and unpanned into `send` (an effect's
// input) when given. `voice(t)` gets the time since start, once a frame, in order.
template <class Voice>
void AddVoice(Stereo& out, double start, double seconds, float pan, Voice&& voice,
              Stereo* send = nullptr) {
  const auto [l, r] = PanGains(pan);
  const auto first = static_cast<size_t>(std::llround(start * kRate));
  const auto count = static_cast<size_t>(std::llround(seconds * kRate));
  for (size_t n = 0; n < count; ++n) {
    const float v = voice(static_cast<float>(n) / kRate);
    out.Add(first + n, v * l, v * r);
    if (send) send->Add(first + n, v, v);
  }
}

// The room around the table: a few early reflections, crossing sides, so dry hits sound placed
// rather than inside the head. Delays in seconds.
void AddRoom(Stereo& out, float amount) {
  struct Tap {
    float delay, gain;
    bool cross;
  };
  constexpr Tap kTaps[] = {{0.0071f, 0.55f, true},
                           {0.0113f, 0.4f, false},
                           {0.0167f, 0.3f, true},
                           {0.0239f, 0.2f, false}};
  const Stereo dry = out;
  for (const Tap& tap : kTaps) {
    const auto lag = static_cast<size_t>(tap.delay * kRate);
    for (size_t i = lag; i < out.Frames(); ++i) {
      const float l = dry.left[i - lag], r = dry.right[i - lag];
      out.left[i] += amount * tap.gain * (tap.cross ? r : l);
      out.right[i] += amount * tap.gain * (tap.cross ? l : r);
    }
  }
}

// Fades a one-shot's edges (a channel that starts or stops at a non-zero sample clicks: 0.25 ms
// in, short enough to keep a knock's tick, and 5 ms out), scales the mix so its peak is `peakDb`
// dBFS and converts it to 16 bits.
PcmClip ToPcm(Stereo mix, float peakDb) {
  const size_t frames = mix.Frames();
  if (!mix.Loops()) {
    const size_t fadeIn = std::min<size_t>(kRate / 4000, frames);
    const size_t fadeOut = std::min<size_t>(kRate / 200, frames);
    for (size_t i = 0; i < frames; ++i) {
      float g = 1;
      if (i < fadeIn) g *= static_cast<float>(i) / fadeIn;
      if (frames - 1 - i < fadeOut) g *= Ramp(static_cast<float>(frames - 1 - i), 0, fadeOut);
      mix.left[i] *= g;
      mix.right[i] *= g;
    }
  }
  float peak = 0;
  for (size_t i = 0; i < frames; ++i) {
    peak = std::max({peak, std::abs(mix.left[i]), std::abs(mix.right[i])});
  }
  const float gain = peak > 0 ? std::pow(10.0f, peakDb / 20) / peak : 0;
  PcmClip clip;
  clip.samples.resize(frames * 2);
  const auto convert = [gain](float x) {
    return static_cast<int16_t>(std::lround(std::clamp(x * gain, -1.0f, 1.0f) * 32767));
  };
  for (size_t i = 0; i < frames; ++i) {
    clip.samples[2 * i] = convert(mix.left[i]);
    clip.samples[2 * i + 1] = convert(mix.right[i]);
  }
  return clip;
}

// ---- Knocks and the flick ---------------------------------------------------------------------

// One resonance of a struck body: frequency (Hz), level, decay time constant (s).
struct Mode {
  float hz, gain, tau;
};

// A struck body: its modes ring from the impact, over a short tick of filtered noise (the
// contact itself). A hollow body's modes start a little sharp and settle (`bend`).
struct Knock {
  std::vector<Mode> modes;
  Kind tickKind;
  float tickHz, tickGain, tickTau;
  float bend = 0, bendTau = 0.01f;
  float room = 0.25f;
};

Stereo RenderKnock(size_t frames, const Knock& knock, uint32_t seed) {
  Stereo out(frames, false);
  Noise noise(seed);
  Biquad tickL(knock.tickKind, knock.tickHz, 0.9), tickR(knock.tickKind, knock.tickHz, 0.9);
  std::vector<Phase> phases(knock.modes.size());
  for (size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float bend = 1 + knock.bend * Decay(t, knock.bendTau);
    float body = 0;
    for (size_t m = 0; m < knock.modes.size(); ++m) {
      const Mode& mode = knock.modes[m];
      body += mode.gain * Decay(t, mode.tau) * Sine(phases[m].Advance(mode.hz * bend));
    }
    // Each ear gets its own tick noise: the hit is centred but not flat.
    const float tick = knock.tickGain * Decay(t, knock.tickTau);
    out.Add(i, body + tick * tickL.Process(noise.Next()),
            body + tick * tickR.Process(noise.Next()));
  }
  AddRoom(out, knock.room);
  return out;
}

// Two hard plastic discs: bright, short, close-spaced high modes.
Stereo PukPukHit(size_t frames) {
  return RenderKnock(frames,
                     {.modes = {{1270, 1.0f, 0.030f},
                                {2130, 0.8f, 0.022f},
                                {3170, 0.6f, 0.016f},
                                {4460, 0.4f, 0.011f},
                                {6020, 0.25f, 0.007f}},
                      .tickKind = Kind::HighPass,
                      .tickHz = 2500,
                      .tickGain = 2.0f,
                      .tickTau = 0.0007f},
                     0x5eed0001);
}

// A puk on the ball: lower, rounder modes, a soft tick and a hollow "bock" that settles in pitch.
Stereo PukBallHit(size_t frames) {
  return RenderKnock(frames,
                     {.modes = {{240, 0.5f, 0.030f},
                                {560, 1.0f, 0.055f},
                                {1190, 0.45f, 0.034f},
                                {1930, 0.2f, 0.020f},
                                {2870, 0.08f, 0.012f}},
                      .tickKind = Kind::LowPass,
                      .tickHz = 2500,
                      .tickGain = 2.0f,
                      .tickTau = 0.0015f,
                      .bend = 0.07f,
                      .bendTau = 0.012f},
                     0x5eed0002);
}

// The wooden side wall: low-mid modes that wood damps fast, and a woody mid-band tick.
Stereo PukWallHit(size_t frames) {
  return RenderKnock(frames,
                     {.modes = {{185, 0.8f, 0.040f},
                                {410, 1.0f, 0.032f},
                                {760, 0.7f, 0.022f},
                                {1240, 0.45f, 0.014f},
                                {2080, 0.25f, 0.008f}},
                      .tickKind = Kind::BandPass,
                      .tickHz = 1400,
                      .tickGain = 5.0f,
                      .tickTau = 0.0012f,
                      .room = 0.35f},
                     0x5eed0003);
}

// A finger flicking a puk away: a fingernail tick, a soft low thump that drops in pitch as the
// push ends, and the air of the puk's start, swept down and across.
Stereo Shoot(size_t frames) {
  Stereo out(frames, false);
  Noise noise(0x5eed0004);
  Biquad tick(Kind::BandPass, 3500, 1.2);
  Biquad airL(Kind::BandPass, 2000, 1.4), airR(Kind::BandPass, 2000, 1.4);
  Phase thump;
  for (size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) / kRate;
    if (i % 16 == 0) {
      const double airHz = 450 + 1600 * std::exp(-t / 0.1);
      airL.Tune(Kind::BandPass, airHz, 1.4);
      airR.Tune(Kind::BandPass, airHz, 1.4);
    }
    const float tickV = 3.0f * Decay(t, 0.0008f) * tick.Process(noise.Next());
    const float td = t - 0.003f;
    const double thumpHz = 75 + 95 * std::exp(-std::max(td, 0.0f) / 0.02);
    const float thumpV =
        td < 0 ? 0 : AttackDecay(td, 0.003f, 0.045f) * Sine(thump.Advance(thumpHz));
    const float air = 3.5f * AttackDecay(t, 0.03f, 0.08f);
    const auto [l, r] = PanGains(-0.4f + 0.8f * Ramp(t, 0, 0.25f));
    const float mono = tickV + thumpV;
    out.Add(i, mono + air * l * airL.Process(noise.Next()),
            mono + air * r * airR.Process(noise.Next()));
  }
  AddRoom(out, 0.2f);
  return out;
}

// ---- The crowd and the whistle ----------------------------------------------------------------

// One person in the crowd: a buzz at `hz` from `onset` for `seconds`, pitch following
// `glide(t / seconds)`, loudness `shape(t / seconds)`.
struct Shout {
  float hz, onset, seconds, pan, gain;
};

// Many shouts summed, then shaped by vowel formants (Hz, level, Q): a crowd calling one vowel.
void AddShouts(Stereo& out, const std::vector<Shout>& shouts,
               const std::function<float(float)>& glide, const std::function<float(float)>& shape,
               const std::vector<std::array<float, 3>>& formants) {
  Stereo buzz(out.Frames(), false);
  for (const Shout& s : shouts) {
    Saw saw;
    Phase vibrato;
    const float vibratoHz = 4.5f + 2.0f * s.pan * s.pan;  // each voice wavers at its own rate
    const double heard = std::min<double>(s.seconds, buzz.Frames() / double(kRate) - s.onset);
    AddVoice(buzz, s.onset, std::max(heard, 0.0), s.pan, [&](float t) {
      const float x = t / s.seconds;
      const double hz = s.hz * glide(x) * (1 + 0.012 * Sine(vibrato.Advance(vibratoHz)));
      return s.gain * shape(x) * saw.Next(hz);
    });
  }
  for (const auto& [hz, level, q] : formants) {
    Biquad l(Kind::BandPass, hz, q), r(Kind::BandPass, hz, q);
    for (size_t i = 0; i < out.Frames(); ++i) {
      out.left[i] += level * l.Process(buzz.left[i]);
      out.right[i] += level * r.Process(buzz.right[i]);
    }
  }
}

// The roar under the voices: noise in a few bands, each ear its own, breathing slowly.
void AddRoar(Stereo& out, uint32_t seed, const std::vector<std::array<float, 3>>& bands,
             const std::function<float(float)>& envelope) {
  Noise noise(seed);
  std::vector<Biquad> l, r;
  for (const auto& [hz, level, q] : bands) {
    l.emplace_back(Kind::BandPass, hz, q);
    r.emplace_back(Kind::BandPass, hz, q);
  }
  OnePole ebbL(3), ebbR(3);
  for (size_t i = 0; i < out.Frames(); ++i) {
    const float env = envelope(static_cast<float>(i) / kRate);
    const float nl = noise.Next(), nr = noise.Next();
    // Smoothed noise moves the level by about +-30% a few times a second.
    const float ebbLeft = 1 + 30 * ebbL.Process(noise.Next());
    const float ebbRight = 1 + 30 * ebbR.Process(noise.Next());
    float sl = 0, sr = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
      sl += bands[b][1] * l[b].Process(nl);
      sr += bands[b][1] * r[b].Process(nr);
    }
    out.left[i] += env * ebbLeft * sl;
    out.right[i] += env * ebbRight * sr;
  }
}

// The crowd's joy at a goal: a roar that swells up with the goal, voices rising on "yeah", and
// claps scattered through it, all dying away by the end.
Stereo GoalFor(size_t frames) {
  const float length = static_cast<float>(frames) / kRate;
  Stereo out(frames, false);
  Noise noise(0x5eed0005);
  const auto swell = [length](float t) {
    return Ramp(t, 0, 0.35f) * (0.8f + 0.2f * Ramp(t, 0.3f, 1.2f)) *
           (1 - Ramp(t, length * 0.55f, length));
  };
  AddRoar(out, 0x5eed0006, {{450, 1.6f, 0.8f}, {1100, 1.3f, 0.9f}, {2600, 0.6f, 1.2f}}, swell);

  std::vector<Shout> shouts;
  for (int i = 0; i < 30; ++i) {
    shouts.push_back({.hz = noise.Uniform(170, 430),
                      .onset = noise.Uniform(0, 0.35f) * (i % 3 == 2 ? 3.0f : 1.0f),
                      .seconds = noise.Uniform(0.7f, 1.8f),
                      .pan = noise.Uniform(-0.8f, 0.8f),
                      .gain = noise.Uniform(0.5f, 1.0f)});
  }
  AddShouts(
      out, shouts, [](float x) { return 1 + 0.25f * Ramp(x, 0, 0.12f) - 0.15f * Ramp(x, 0.6f, 1); },
      [](float x) { return Ramp(x, 0, 0.08f) * (1 - 0.3f * x) * (1 - Ramp(x, 0.7f, 1)); },
      {{750, 0.9f, 4}, {1250, 0.7f, 5}, {2600, 0.3f, 6}});

  // Claps: short bursts of band-passed noise, each hand its own pitch and place.
  for (int i = 0; i < 48; ++i) {
    const float at = noise.Uniform(0.3f, length * 0.8f);
    const float gain = 6 * noise.Uniform(0.4f, 1.0f) * swell(at);
    Biquad band(Kind::BandPass, noise.Uniform(900, 2000), 1.8);
    AddVoice(out, at, 0.05, noise.Uniform(-0.9f, 0.9f), [&](float t) {
      return gain * AttackDecay(t, 0.0005f, 0.008f) * band.Process(noise.Next());
    });
  }
  return out;
}

// A referee's pea whistle, two short blasts, then the crowd's disappointed "ooh" sinking away.
Stereo GoalAgainst(size_t frames) {
  const float length = static_cast<float>(frames) / kRate;
  Stereo out(frames, false);
  Noise noise(0x5eed0007);
  constexpr std::array<std::array<float, 2>, 2> kBlasts = {{{0.02f, 0.2f}, {0.3f, 0.52f}}};
  Phase tone, pea;
  Biquad breath(Kind::BandPass, 3100, 3);
  const auto whistleEnd = static_cast<size_t>(0.6 * kRate);
  for (size_t i = 0; i < std::min(frames, whistleEnd); ++i) {
    const float t = static_cast<float>(i) / kRate;
    float blast = 0, sinceOnset = 0;
    for (const auto& [from, to] : kBlasts) {
      const float b = Ramp(t, from, from + 0.012f) * (1 - Ramp(t, to - 0.025f, to));
      if (b > blast) {
        blast = b;
        sinceOnset = t - from;
      }
    }
    // The pea rattling in the chamber warbles pitch and level ~40 times a second.
    const float rattle = Sine(pea.Advance(41));
    const double hz = 2950 * (1 + 0.03 * rattle) * (1 - 0.04 * Decay(sinceOnset, 0.02f));
    const double ph = tone.Advance(hz);
    const float v = (Sine(ph) + 0.15f * Sine(2 * ph)) * (0.75f + 0.25f * rattle) +
                    0.8f * breath.Process(noise.Next());
    out.AddPanned(i, 0.55f * blast * v, 0.1f);
  }
  AddRoom(out, 0.3f);

  const auto groan = [length](float t) {
    return Ramp(t, 0.55f, 1.1f) * (1 - Ramp(t, 1.3f, length));
  };
  AddRoar(out, 0x5eed0008, {{330, 1.4f, 0.8f}, {800, 0.5f, 1.0f}}, groan);
  std::vector<Shout> shouts;
  for (int i = 0; i < 26; ++i) {
    shouts.push_back({.hz = noise.Uniform(120, 290),
                      .onset = noise.Uniform(0.55f, 0.85f),
                      .seconds = noise.Uniform(1.2f, 1.8f),
                      .pan = noise.Uniform(-0.8f, 0.8f),
                      .gain = noise.Uniform(0.5f, 1.0f)});
  }
  AddShouts(
      out, shouts, [](float x) { return 1.12f - 0.25f * Ramp(x, 0.1f, 1); },
      [](float x) { return Ramp(x, 0, 0.2f) * (1 - Ramp(x, 0.45f, 1)); },
      {{330, 1.0f, 5}, {800, 0.45f, 6}, {2300, 0.1f, 8}});
  return out;
}

// ---- The menu theme ---------------------------------------------------------------------------

constexpr int kBeatsPerBar = 4;
constexpr int kBarsPerPhrase = 4;

struct Note {
  float beat, beats;  // start within the phrase, length
  int midi;
};

// A melody written as "E5:1.5 D5:.5 r:1 | ...": pitch and octave (or r for a rest), a colon, the
// length in beats; bars are split by "|" only for the reader.
std::vector<Note> ParseScore(std::string_view score) {
  constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  std::vector<Note> notes;
  float beat = 0;
  size_t at = 0;
  while (at < score.size()) {
    const size_t end = std::min(score.find(' ', at), score.size());
    const std::string_view token = score.substr(at, end - at);
    at = end + 1;
    if (token.empty() || token == "|") continue;
    const size_t colon = token.find(':');
    assert(colon != std::string_view::npos);
    const float beats = std::stof(std::string(token.substr(colon + 1)));
    if (token[0] != 'r') {
      const bool sharp = token[1] == '#';
      const int octave = token[sharp ? 2 : 1] - '0';
      notes.push_back({beat, beats, 12 * (octave + 1) + kSemitones[token[0] - 'A'] + sharp});
    }
    beat += beats;
  }
  assert(beat == kBeatsPerBar * kBarsPerPhrase);
  return notes;
}

struct Chord {
  int bass;                   // MIDI note
  std::array<int, 4> voices;  // MIDI notes, low to high
};
constexpr Chord kCmaj9{36, {52, 55, 59, 62}};
constexpr Chord kAm7{33, {52, 55, 57, 60}};
constexpr Chord kFmaj7{41, {53, 57, 60, 64}};
constexpr Chord kG6{43, {55, 59, 62, 64}};
constexpr Chord kEm7{40, {52, 55, 59, 62}};

struct Phrase {
  std::array<Chord, kBarsPerPhrase> chords;
  const char* melody;  // nullptr: none
  bool arpeggio, shaker;
};

// I - vi - IV - V, and a IV - V - iii - vi bridge, ending on V so the loop resolves into its
// own start.
constexpr std::array<Chord, 4> kVerse{kCmaj9, kAm7, kFmaj7, kG6};
constexpr std::array<Chord, 4> kBridge{kFmaj7, kG6, kEm7, kAm7};
const Phrase kPhrases[] = {
    {kVerse, nullptr, true, false},
    {kVerse,
     "E5:1.5 D5:.5 C5:1 G4:1 | A4:1.5 C5:.5 E5:2 | F5:1 E5:.5 D5:.5 C5:1 A4:1 | "
     "B4:1.5 C5:.5 D5:2",
     false, false},
    {kVerse,
     "E5:1.5 G5:.5 E5:1 D5:1 | C5:1.5 D5:.5 E5:1 A4:1 | A4:1 C5:1 F5:1.5 E5:.5 | "
     "D5:1 B4:1 G4:2",
     true, true},
    {kBridge,
     "A4:1 C5:1 F5:1 E5:1 | D5:1.5 B4:.5 D5:1 G5:1 | G5:1.5 E5:.5 D5:1 B4:1 | "
     "C5:1.5 B4:.5 A4:2",
     true, true},
    {kVerse,
     "E5:1.5 D5:.5 C5:1 G4:1 | A4:1.5 C5:.5 E5:2 | F5:1 E5:.5 D5:.5 C5:1 A4:1 | "
     "B4:1.5 C5:.5 D5:2",
     true, true},
    {kBridge,
     "F5:1.5 G5:.5 A5:1 G5:1 | F5:1 E5:1 D5:1 B4:1 | E5:1.5 D5:.5 E5:1 G5:1 | "
     "A5:2 G5:1 E5:1",
     true, true},
};
// The last phrase: the tune winds down and the last chord dies before the loop point.
const Phrase kClosing{kVerse, "E5:2 D5:1 C5:1 | C5:1.5 A4:.5 C5:2 | A4:1 C5:1 D5:2 | B4:1 G4:1 r:2",
                      false, false};

// An exponential fall with time constant `tau` seconds, stepped once a frame: the music's many
// notes decay without an exp() per sample.
class Fall {
 public:
  explicit Fall(float tau) : step_(std::exp(-1.0f / (tau * kRate))) {}
  float Next() {
    const float v = value_;
    value_ *= step_;
    return v;
  }

 private:
  float value_ = 1;
  float step_;
};

// A note's loudness: a linear attack, an exponential decay, and a release once the note has been
// held `held` seconds. Next(t) is called once a frame.
class NoteEnvelope {
 public:
  NoteEnvelope(float attack, float tau, float held, float release)
      : attack_(attack), held_(held), release_(release), fall_(tau) {}
  float Next(float t) {
    const float level = t < attack_ ? t / attack_ : fall_.Next();
    return level * Release(t, held_, release_);
  }

 private:
  float attack_, held_, release_;
  Fall fall_;
};

// Electric piano: two-operator FM whose brightness fades as the note rings, with a quick
// bell-like partial on the attack.
class Piano {
 public:
  Piano(double hz, float held) : hz_(hz), envelope_(0.004f, 1.4f, held, 0.3f) {}
  float operator()(float t) {
    const double ct = hz_ * t;
    const float index = 0.3f + 1.4f * brightness_.Next();  // radians of phase modulation
    float v = Sine(ct + index / (2 * kPi) * Sine(ct));
    if (const float bell = bell_.Next(); bell > 1e-3f) v += 0.1f * bell * Sine(7 * ct);
    return v * envelope_.Next(t);
  }

 private:
  double hz_;
  NoteEnvelope envelope_;
  Fall brightness_{0.3f}, bell_{0.06f};
};

// Round bass: the fundamental with a little second and third harmonic for small speakers.
class Bass {
 public:
  Bass(double hz, float held) : hz_(hz), envelope_(0.01f, 0.9f, held, 0.08f) {}
  float operator()(float t) {
    const double ct = hz_ * t;
    return (Sine(ct) + 0.3f * Sine(2 * ct) + 0.1f * Sine(3 * ct)) * envelope_.Next(t);
  }

 private:
  double hz_;
  NoteEnvelope envelope_;
};

// A soft mallet for the arpeggio: FM that starts woody and rings pure.
class Mallet {
 public:
  Mallet(double hz, float held) : hz_(hz), envelope_(0.002f, 0.35f, held, 0.1f) {}
  float operator()(float t) {
    const double ct = hz_ * t;
    return Sine(ct + 0.25f * wood_.Next() * Sine(3 * ct)) * envelope_.Next(t);
  }

 private:
  double hz_;
  NoteEnvelope envelope_;
  Fall wood_{0.04f};
};

// The tune: a breathy flute-like tone whose vibrato creeps in once the note has sounded a
// moment, as a player's would.
class Lead {
 public:
  Lead(double hz, float held) : hz_(hz), held_(held) {}
  float operator()(float t) {
    const double bend = 1 + 0.004 * Ramp(t, 0.2f, 0.5f) * Sine(vibrato_.Advance(5.2));
    const double ph = phase_.Advance(hz_ * bend);
    const float v = Sine(ph) + 0.2f * Sine(2 * ph) + 0.07f * Sine(3 * ph);
    return v * Ramp(t, 0, 0.04f) * (0.75f + 0.25f * fall_.Next()) * Release(t, held_, 0.12f);
  }

 private:
  double hz_;
  float held_;
  Phase phase_, vibrato_;
  Fall fall_{0.5f};
};

// A voice at `gain` of its full level.
template <class Voice>
auto Scaled(float gain, Voice voice) {
  return [gain, voice](float t) mutable { return gain * voice(t); };
}

Stereo MenuTheme(size_t frames) {
  const double length = static_cast<double>(frames) / kRate;
  // Whole phrases, at the tempo nearest 100 beats a minute that fits them into the length.
  constexpr int kBeatsPerPhrase = kBeatsPerBar * kBarsPerPhrase;
  const int phrases =
      std::max(1, static_cast<int>(std::lround(length * 100 / 60 / kBeatsPerPhrase)));
  const double beat = length / (phrases * kBeatsPerPhrase);  // seconds
  Stereo dry(frames, true), echo(frames, true);
  Noise noise(0x5eed0009);

  for (int p = 0; p < phrases; ++p) {
    const Phrase& phrase = p == phrases - 1 ? kClosing : kPhrases[p % std::size(kPhrases)];
    const double phraseStart = p * kBeatsPerPhrase * beat;
    for (int bar = 0; bar < kBarsPerPhrase; ++bar) {
      const Chord& chord = phrase.chords[bar];
      const double barStart = phraseStart + bar * kBeatsPerBar * beat;
      const auto at = [&](double beats) { return barStart + beats * beat; };
      const bool last = &phrase == &kClosing && bar == kBarsPerPhrase - 1;
      // Comping: a chord on the one, held, and a lighter one on the "and" of three; the last
      // bar only holds the first, so it has died away by the loop point.
      struct Strike {
        float beat, beats, velocity;
      };
      const std::vector<Strike> strikes =
          last ? std::vector<Strike>{{0, 2, 0.8f}}
               : std::vector<Strike>{{0, 2.5f, 1}, {2.5f, 1.5f, 0.6f}};
      for (const Strike& s : strikes) {
        const auto held = static_cast<float>(s.beats * beat);
        for (int v = 0; v < 4; ++v) {
          // A slight strum, low to high, and the voices spread across the stereo field.
          AddVoice(dry, at(s.beat) + 0.012 * v, held + 0.3, -0.45f + 0.3f * v,
                   Scaled(0.2f * s.velocity, Piano(MidiHz(chord.voices[v]), held)));
        }
      }
      // The root on the one; then, but for the last bar, the root again and the fifth on three.
      const auto rootHeld = static_cast<float>((last ? 2 : 1.4) * beat);
      AddVoice(dry, at(0), rootHeld + 0.08, 0, Scaled(0.5f, Bass(MidiHz(chord.bass), rootHeld)));
      if (!last) {
        const auto held = static_cast<float>(0.4 * beat);
        AddVoice(dry, at(1.5), held + 0.08, 0, Scaled(0.4f, Bass(MidiHz(chord.bass), held)));
        const auto fifthHeld = static_cast<float>(1.8 * beat);
        AddVoice(dry, at(2), fifthHeld + 0.08, 0,
                 Scaled(0.4f, Bass(MidiHz(chord.bass + 7), fifthHeld)));
      }
      if (phrase.arpeggio) {
        constexpr int kPattern[] = {0, 1, 2, 3, 2, 3, 1, 2};  // chord voices, an octave up
        for (int eighth = 0; eighth < 2 * kBeatsPerBar; ++eighth) {
          const auto held = static_cast<float>(0.45 * beat);
          AddVoice(dry, at(eighth / 2.0), held + 0.1, eighth % 2 ? 0.55f : -0.55f,
                   Scaled(eighth % 2 ? 0.06f : 0.085f,
                          Mallet(MidiHz(chord.voices[kPattern[eighth]] + 12), held)),
                   &echo);
        }
      }
      if (phrase.shaker) {
        for (int eighth = 0; eighth < 2 * kBeatsPerBar; ++eighth) {
          Biquad hiss(Kind::HighPass, 6000, 0.7);
          const float gain = eighth % 2 ? 0.11f : 0.06f;  // leaning on the off-beats
          AddVoice(dry, at(eighth / 2.0), 0.08, 0.3f, [&](float t) {
            return gain * AttackDecay(t, 0.004f, 0.018f) * hiss.Process(noise.Next());
          });
        }
      }
    }
    if (!phrase.melody) continue;
    for (const Note& note : ParseScore(phrase.melody)) {
      const auto held = static_cast<float>(note.beats * beat) - 0.03f;
      AddVoice(dry, phraseStart + note.beat * beat, held + 0.12, 0,
               Scaled(0.3f, Lead(MidiHz(note.midi), held)), &echo);
    }
  }

  // Ping-pong echo, three sixteenths apart, darkening as it repeats. It runs round the loop
  // twice and keeps the second lap, so the echoes at the start are those of the end.
  const auto lag = static_cast<size_t>(std::lround(0.75 * beat * kRate));
  std::vector<float> lineL(lag), lineR(lag);
  OnePole darkL(3000), darkR(3000);
  size_t at = 0;
  for (int lap = 0; lap < 2; ++lap) {
    for (size_t i = 0; i < frames; ++i) {
      const float l = lineL[at], r = lineR[at];
      lineL[at] = 0.5f * echo.left[i] + 0.4f * darkL.Process(r);
      lineR[at] = 0.4f * darkR.Process(l);
      if (lap == 1) {
        dry.left[i] += 0.35f * l;
        dry.right[i] += 0.35f * r;
      }
      at = (at + 1) % lag;
    }
  }
  return dry;
}

// ---- The clip table ---------------------------------------------------------------------------

struct ClipMaker {
  std::string_view name;
  Stereo (*render)(size_t frames);
  float peakDb;
};
constexpr ClipMaker kClips[] = {
    {"shoot", Shoot, -3},
    {"puk_puk_hit", PukPukHit, -3},
    {"puk_ball_hit", PukBallHit, -3},
    {"puk_wall_hit", PukWallHit, -3},
    {"goal_for", GoalFor, -3},
    {"goal_against", GoalAgainst, -3},
    {"menu_theme", MenuTheme, -5},
};

}  // namespace

std::optional<PcmClip> SynthesiseClip(std::string_view name, float lengthSeconds) {
  if (!(lengthSeconds > 0 && lengthSeconds <= kMaxLengthSeconds)) {
    LogWarning("sound: clip " + std::string(name) + " cannot be " + std::to_string(lengthSeconds) +
               " seconds long");
    return std::nullopt;
  }
  for (const ClipMaker& maker : kClips) {
    if (maker.name != name) continue;
    const auto frames = static_cast<size_t>(std::llround(double(lengthSeconds) * kRate));
    return ToPcm(maker.render(frames), maker.peakDb);
  }
  LogWarning("sound: no clip is called " + std::string(name));
  return std::nullopt;
}

}  // namespace brindle
