// The synthesised clips: every clip the scene data names comes out at its exact length, loud
// enough to hear and clear of clipping, clean at its edges, shaped like the sound it stands for,
// and the same every time; the menu theme loops without a seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/assets.h"
#include "platform/log.h"
#include "platform/synth/sound_synth.h"

namespace brindle {
namespace {

struct SceneClip {
  std::string name;
  float length;  // seconds
  bool loop;
};

// The clips as the game will ask for them: the "sound" section of the scene data.
std::vector<SceneClip> ReadSceneClips() {
  const auto text = ReadTextFile(AssetPath("scene.json"));
  if (!text) return {};
  const auto sound = nlohmann::json::parse(*text).at("sound");
  std::vector<SceneClip> clips;
  for (const auto& effect : sound.at("effects")) {
    const auto& clip = effect.at("clip");
    clips.push_back({clip.at("name"), clip.at("length"), clip.value("loop", false)});
  }
  const auto& music = sound.at("music");
  clips.push_back({music.at("name"), music.at("length"), music.value("loop", false)});
  return clips;
}

double Db(double amplitude) {
  return 20 * std::log10(std::max(amplitude, 1e-9));
}

// Root mean square of both channels over frames [from, to), as a fraction of full scale.
double Rms(const PcmClip& clip, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(clip.samples[i]) * clip.samples[i];
  return to > from ? std::sqrt(sum / (2.0 * (to - from))) / 32768 : 0;
}

// Loudness in consecutive windows of `seconds`, in dBFS.
std::vector<double> Profile(const PcmClip& clip, double seconds) {
  const auto window = static_cast<size_t>(seconds * clip.sampleRate);
  std::vector<double> db;
  for (size_t from = 0; from + window <= clip.Frames(); from += window) {
    db.push_back(Db(Rms(clip, from, from + window)));
  }
  return db;
}

class SynthesisedClips : public ::testing::Test {
 protected:
  // Synthesised once for the suite: the 64-second theme is slow in a sanitised debug build.
  static void SetUpTestSuite() {
    scene = ReadSceneClips();
    for (const SceneClip& clip : scene) {
      if (auto pcm = SynthesiseClip(clip.name, clip.length)) made.emplace(clip.name, *pcm);
    }
  }
  static void TearDownTestSuite() {
    scene.clear();
    made.clear();
  }
  static const PcmClip& Made(const std::string& name) { return made.at(name); }

  static inline std::vector<SceneClip> scene;
  static inline std::map<std::string, PcmClip> made;
};

TEST_F(SynthesisedClips, EveryClipOfTheSceneDataIsMadeAtItsExactLengthAndAHealthyLevel) {
  ASSERT_EQ(scene.size(), 7u) << "six effects and the music in assets/scene.json";
  for (const SceneClip& clip : scene) {
    SCOPED_TRACE(clip.name);
    ASSERT_TRUE(made.contains(clip.name));
    const PcmClip& pcm = Made(clip.name);
    EXPECT_EQ(pcm.sampleRate, 44100);
    EXPECT_EQ(pcm.samples.size() % 2, 0u);
    EXPECT_EQ(pcm.Frames(), static_cast<size_t>(std::llround(clip.length * 44100.0)));
    int peak = 0;
    double sum[2] = {0, 0};
    for (size_t i = 0; i < pcm.samples.size(); ++i) {
      peak = std::max(peak, std::abs(int(pcm.samples[i])));
      sum[i % 2] += pcm.samples[i];
    }
    // Headroom below clipping, but not so quiet that the player strains to hear it.
    EXPECT_LE(Db(peak / 32768.0), -2.5);
    EXPECT_GE(Db(peak / 32768.0), -6.5);
    for (double s : sum) EXPECT_LT(std::abs(s / pcm.Frames()), 0.005 * 32768) << "no DC offset";
    // Both ears hear it: a clip silent on one side would be a channel mix-up.
    for (int side = 0; side < 2; ++side) {
      double energy = 0;
      for (size_t i = side; i < pcm.samples.size(); i += 2) {
        energy += double(pcm.samples[i]) * pcm.samples[i];
      }
      EXPECT_GT(Db(std::sqrt(energy / pcm.Frames()) / 32768), -40) << "side " << side;
    }
  }
}

TEST_F(SynthesisedClips, OneShotsStartAndEndAtSilenceSoAChannelNeverClicks) {
  for (const SceneClip& clip : scene) {
    if (clip.loop) continue;
    SCOPED_TRACE(clip.name);
    const PcmClip& pcm = Made(clip.name);
    const size_t n = pcm.samples.size();
    for (size_t i : {size_t{0}, size_t{1}, n - 2, n - 1}) EXPECT_LE(std::abs(pcm.samples[i]), 2);
    // A fade, not a cut: the last millisecond is far below the clip's loudest moment.
    const size_t ms = 44;
    const std::vector<double> profile = Profile(pcm, 0.01);
    EXPECT_LT(Db(Rms(pcm, pcm.Frames() - ms, pcm.Frames())),
              *std::max_element(profile.begin(), profile.end()) - 30);
  }
}

// Each clip shaped like the thing it stands for; a clip made by the wrong recipe, or an
// envelope that rings on or never swells, fails here.
TEST_F(SynthesisedClips, EachClipHasTheShapeOfItsSound) {
  for (const char* knock : {"shoot", "puk_puk_hit", "puk_ball_hit", "puk_wall_hit"}) {
    SCOPED_TRACE(knock);
    const std::vector<double> db = Profile(Made(knock), 0.01);
    const auto loudest = std::max_element(db.begin(), db.end()) - db.begin();
    EXPECT_LT(loudest, 4) << "a hit is loudest at once";
    EXPECT_LT(db[db.size() * 3 / 4], db[loudest] - 25) << "and has died away by the last quarter";
  }

  // The crowd's cheer swells: its loudest moment comes well after the start, and it fades out.
  const std::vector<double> cheer = Profile(Made("goal_for"), 0.1);
  const auto cheerPeak = std::max_element(cheer.begin(), cheer.end()) - cheer.begin();
  EXPECT_GE(cheerPeak, 3);
  EXPECT_GT(cheer[cheerPeak], cheer[0] + 6);
  EXPECT_LT(cheer.back(), cheer[cheerPeak] - 25);

  // Two short whistle blasts with a gap between them, then the crowd's "ooh", louder than a
  // murmur, that sinks away.
  const std::vector<double> against = Profile(Made("goal_against"), 0.02);
  const double whistle = *std::max_element(against.begin(), against.begin() + 25);
  int blasts = 0;
  bool sounding = false;
  for (size_t i = 0; i < 25; ++i) {  // the first half second
    const bool now = against[i] > whistle - 20;
    blasts += now && !sounding;
    sounding = now;
  }
  EXPECT_EQ(blasts, 2);
  const double ooh = *std::max_element(against.begin() + 40, against.end());
  EXPECT_GT(ooh, -25);
  EXPECT_LT(against.back(), ooh - 25);

  // The plastic-on-plastic knock is the brightest of the three knocks; the wooden wall the
  // dullest. Zero crossings per second stand in for brightness.
  const auto crossings = [](const PcmClip& pcm) {
    int count = 0;
    for (size_t i = 2; i < pcm.samples.size(); i += 2) {
      count += (pcm.samples[i] >= 0) != (pcm.samples[i - 2] >= 0);
    }
    return count / (pcm.Frames() / 44100.0);
  };
  EXPECT_GT(crossings(Made("puk_puk_hit")), crossings(Made("puk_ball_hit")));
  EXPECT_GT(crossings(Made("puk_ball_hit")), crossings(Made("puk_wall_hit")));
}

TEST_F(SynthesisedClips, TheMenuThemeJoinsItsEndToItsStartAndPlaysThroughout) {
  const SceneClip& music = scene.back();
  ASSERT_TRUE(music.loop);
  const PcmClip& theme = Made(music.name);
  const std::vector<double> db = Profile(theme, 1.0);
  // Music all the way (but for the breath before the loop point), not a few notes and silence.
  for (size_t i = 0; i + 2 < db.size(); ++i) EXPECT_GT(db[i], -35) << "second " << i;

  // Across the loop point the wave moves no more than it does in the half millisecond around
  // it: a note cut off at the end, or a tail that does not carry over to the start, would jump.
  const size_t n = theme.Frames();
  for (int side = 0; side < 2; ++side) {
    const auto at = [&](size_t frame) { return int(theme.samples[2 * (frame % n) + side]); };
    int nearby = 0;
    for (size_t i = n - 11; i < n + 11; ++i) {
      if (i != n - 1) nearby = std::max(nearby, std::abs(at(i + 1) - at(i)));
    }
    EXPECT_LE(std::abs(at(0) - at(n - 1)), nearby + 2) << "side " << side;
  }
}

TEST(SoundSynthesis, TheSameArgumentsGiveTheSameSamples) {
  for (const auto& [name, length] :
       std::vector<std::pair<const char*, float>>{{"goal_for", 2.5f}, {"shoot", 0.4f}}) {
    const auto first = SynthesiseClip(name, length), second = SynthesiseClip(name, length);
    ASSERT_TRUE(first && second) << name;
    EXPECT_TRUE(first->samples == second->samples) << name;
  }
}

TEST(SoundSynthesis, AnyPositiveLengthIsMetExactly) {
  // The game's clock ends a clip by its length from the scene data, whatever that says.
  for (const char* name : {"shoot", "puk_wall_hit", "goal_against", "menu_theme"}) {
    for (float length : {0.001f, 0.05f, 3.3f}) {
      const auto clip = SynthesiseClip(name, length);
      ASSERT_TRUE(clip) << name << " " << length;
      EXPECT_EQ(clip->Frames(), static_cast<size_t>(std::llround(length * 44100.0)))
          << name << " " << length;
    }
  }
}

TEST(SoundSynthesis, AnUnknownNameOrUnusableLengthGivesNothingAndOneWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, float> cases[] = {
      {"no_such_clip", 1}, {"", 1},        {"Shoot", 0.4f}, {"shoot", 0},
      {"shoot", -1},       {"shoot", nan}, {"shoot", inf},  {"menu_theme", 1e9f}};
  for (const auto& [name, length] : cases) {
    LogCapture log;
    EXPECT_FALSE(SynthesiseClip(name, length).has_value()) << name << " " << length;
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u) << name << " " << length;
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

}  // namespace
}  // namespace brindle
