// The SDL2_mixer output, heard through SDL's "disk" audio driver: what the scene's sources play
// is what the device gets, at their volume; a stopped, silenced or destroyed source goes quiet;
// each source keeps a channel of its own; and without a device the game runs silent.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/sdl/mixer_output.h"
#include "platform/synth/sound_synth.h"

namespace brindle {
namespace {

constexpr size_t kBufferSamples = 1024 * 2;  // one device buffer: 1024 frames of 16-bit stereo
constexpr size_t kBufferBytes = kBufferSamples * sizeof(int16_t);
// How far the file may lag what the mixer has done: the disk driver's stdio buffer and the
// buffer in flight, with room to spare.
constexpr size_t kLagBytes = 16 * kBufferBytes;

class MixerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("brindle-audio-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // a buffer each millisecond: faster than real time
    Reopen();
  }
  void TearDown() override {
    audio.SetOutput(nullptr);
    std::filesystem::remove(file_);
  }

  // A fresh device: the disk file starts again from nothing.
  void Reopen() {
    audio.SetOutput(nullptr);
    auto output = MixerAudioOutput::Open();
    ASSERT_TRUE(output) << SDL_GetError();
    mixer = output.get();
    audio.SetOutput(std::move(output));
  }

  size_t WrittenBytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    return error ? 0 : static_cast<size_t>(size);
  }
  // The device writes on its own thread; this waits for it (bounded, so a dead device fails
  // the test instead of hanging it).
  template <class Condition>
  bool WaitFor(Condition done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      SDL_Delay(1);
    }
    return false;
  }
  bool WaitForBytes(size_t bytes) {
    return WaitFor([&] { return WrittenBytes() >= bytes; });
  }

  // Everything the device has written so far, as interleaved 16-bit samples.
  std::vector<int16_t> Heard() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
  }
  // Closes the device, so the file is complete, and returns it.
  std::vector<int16_t> CloseAndHear() {
    audio.SetOutput(nullptr);
    mixer = nullptr;
    return Heard();
  }

  AudioSource& MakeSource(const std::string& clip, float length, bool loop) {
    Entity& entity = scene.CreateEntity("Source" + std::to_string(scene.EntityCount()));
    AudioSource& source = entity.AddComponent<AudioSource>();
    source.SetClip(audio.AddClip(clip, length));
    source.SetLoop(loop);
    return source;
  }

  std::filesystem::path file_;
  MemoryPreferences prefs;
  Scene scene{prefs};
  Audio& audio = scene.Service<Audio>();
  MixerAudioOutput* mixer = nullptr;
};

bool AllSilent(const std::vector<int16_t>& samples, size_t from, size_t to) {
  return std::all_of(samples.begin() + from, samples.begin() + to, [](int16_t s) { return !s; });
}

std::vector<int16_t> WithoutLeadingSilence(std::vector<int16_t> samples) {
  const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s; });
  samples.erase(samples.begin(), first - (first - samples.begin()) % 2);  // keep whole frames
  return samples;
}

TEST_F(MixerOutput, APlayedClipReachesTheDeviceAsSynthesisedAtTheSourcesVolume) {
  const auto clip = SynthesiseClip("puk_wall_hit", 0.25f);
  ASSERT_TRUE(clip);
  for (float volume : {1.0f, 0.5f, 0.2f}) {
    SCOPED_TRACE(volume);
    Reopen();
    AudioSource& source = MakeSource("puk_wall_hit", 0.25f, false);
    source.SetVolume(volume);
    source.Play();
    const int channel = mixer->ChannelOf(source);
    ASSERT_GE(channel, 0);
    ASSERT_TRUE(WaitFor([&] { return !Mix_Playing(channel); }));
    ASSERT_TRUE(WaitForBytes(WrittenBytes() + kLagBytes));
    const std::vector<int16_t> heard = WithoutLeadingSilence(CloseAndHear());

    // The mixer scales by volume / 128 with integer arithmetic.
    const int scale = static_cast<int>(volume * MIX_MAX_VOLUME + 0.5f);
    std::vector<int16_t> expected;
    for (int16_t s : clip->samples) expected.push_back(static_cast<int16_t>(s * scale / 128));
    expected = WithoutLeadingSilence(expected);
    ASSERT_GE(heard.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      worst = std::max(worst, std::abs(heard[i] - expected[i]));
    }
    EXPECT_LE(worst, 1);
    const size_t end = std::min(heard.size(), expected.size() + 2 * kBufferSamples);
    EXPECT_TRUE(AllSilent(heard, expected.size(), end)) << "a one-shot plays once";
  }
}

TEST_F(MixerOutput, ALoopingSourceRepeatsItsClipWithoutAGap) {
  const auto clip = SynthesiseClip("puk_ball_hit", 0.25f);
  ASSERT_TRUE(clip);
  AudioSource& source = MakeSource("puk_ball_hit", 0.25f, true);
  source.Play();
  const size_t clipBytes = clip->samples.size() * 2;
  ASSERT_TRUE(WaitFor([&] { return WithoutLeadingSilence(Heard()).size() * 2 > 4 * clipBytes; }));
  const std::vector<int16_t> heard = CloseAndHear();
  const size_t lead = heard.size() - WithoutLeadingSilence(heard).size();
  const std::vector<int16_t> expected = WithoutLeadingSilence(clip->samples);
  const size_t skipped = clip->samples.size() - expected.size();  // the clip's own first zeros
  for (int lap = 0; lap < 3; ++lap) {
    SCOPED_TRACE(lap);
    const size_t from = lead - skipped + lap * clip->samples.size();
    EXPECT_TRUE(std::equal(clip->samples.begin(), clip->samples.end(), heard.begin() + from));
  }
}

// Clips made ahead on worker threads: a knock asked for at once still sounds at once (it is
// waited for), the music starts once it is made, at an Update, and a source stopped before then
// stays quiet.
TEST_F(MixerOutput, PreparedClipsPlayWhenMadeAndAStoppedWaiterStaysQuiet) {
  AudioSource& knock = MakeSource("puk_puk_hit", 0.3f, false);
  AudioSource& music = MakeSource("menu_theme", 64, true);
  AudioSource& quiet = MakeSource("goal_for", 12, false);  // long enough to wait to be made
  mixer->Prepare(audio.Clips());
  knock.Play();
  EXPECT_TRUE(Mix_Playing(mixer->ChannelOf(knock)));
  music.Play();
  quiet.Play();
  quiet.Stop();
  ASSERT_TRUE(WaitFor([&] {
    mixer->Update();
    return Mix_Playing(mixer->ChannelOf(music)) != 0;
  }));
  ASSERT_TRUE(WaitFor([&] {  // the cheer is made by now, and still not played
    mixer->Update();
    return WrittenBytes() > 4 * kLagBytes;
  }));
  for (int i = 0; i < 50; ++i) mixer->Update();
  EXPECT_FALSE(Mix_Playing(mixer->ChannelOf(quiet)));
  const size_t musicFrom = WrittenBytes() / 2;
  ASSERT_TRUE(WaitForBytes(WrittenBytes() + kLagBytes));
  const std::vector<int16_t> heard = CloseAndHear();
  EXPECT_FALSE(AllSilent(heard, musicFrom, heard.size())) << "the music is not heard";
}

TEST_F(MixerOutput, NothingPlayedIsSilence) {
  AudioSource& source = MakeSource("shoot", 0.4f, true);
  source.SetVolume(0.8f);  // set up, never played
  ASSERT_TRUE(WaitForBytes(8 * kLagBytes));
  const std::vector<int16_t> heard = CloseAndHear();
  EXPECT_TRUE(AllSilent(heard, 0, heard.size()));
}

// Every way the game silences a looping source: the device goes quiet at once (within what was
// already on its way) and stays quiet.
TEST_F(MixerOutput, AStoppedSilencedOrDestroyedSourceGoesQuiet) {
  struct Case {
    const char* how;
    void (*silence)(Scene&, AudioSource&);
  };
  const Case cases[] = {
      {"stopped", [](Scene&, AudioSource& s) { s.Stop(); }},
      {"volume 0", [](Scene&, AudioSource& s) { s.SetVolume(0); }},
      {"another clip",
       [](Scene& owner, AudioSource& s) {
         s.SetClip(owner.Service<Audio>().AddClip("no_such_clip", 1));
       }},
      {"entity off", [](Scene&, AudioSource& s) { s.GetEntity().SetActive(false); }},
      {"destroyed",
       [](Scene& owner, AudioSource& s) {
         owner.Destroy(s.GetEntity());
         owner.Frame(1.0f / 60);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Reopen();
    AudioSource& source = MakeSource("shoot", 0.4f, true);
    source.Play();
    const int channel = mixer->ChannelOf(source);
    ASSERT_TRUE(WaitFor([&] {
      const std::vector<int16_t> heard = Heard();
      return !AllSilent(heard, 0, heard.size());
    }));
    c.silence(scene, source);
    if (std::string(c.how) != "volume 0") {
      EXPECT_FALSE(Mix_Playing(channel));
    }
    const size_t quietFrom = WrittenBytes() + kLagBytes;
    ASSERT_TRUE(WaitForBytes(quietFrom + 4 * kLagBytes));
    const std::vector<int16_t> heard = CloseAndHear();
    EXPECT_TRUE(AllSilent(heard, quietFrom / 2, heard.size()));
  }
}

TEST_F(MixerOutput, EachSourceKeepsAChannelOfItsOwnSoARestartCutsOnlyItself) {
  AudioSource& first = MakeSource("shoot", 0.4f, true);
  AudioSource& second = MakeSource("puk_puk_hit", 0.3f, true);
  first.Play();
  const int channel = mixer->ChannelOf(first);
  first.Play();  // a restart: the same channel, the earlier sound cut
  EXPECT_EQ(mixer->ChannelOf(first), channel);
  EXPECT_EQ(Mix_Playing(-1), 1);
  second.Play();
  EXPECT_NE(mixer->ChannelOf(second), channel);
  EXPECT_EQ(Mix_Playing(-1), 2);
  first.SetVolume(0.25f);
  EXPECT_EQ(Mix_Volume(channel, -1), 32);
  second.Stop();
  EXPECT_EQ(Mix_Playing(-1), 1);
  EXPECT_TRUE(Mix_Playing(channel));

  // More sources than the channels the mixer started with all play at once.
  std::vector<AudioSource*> many;
  for (int i = 0; i < 40; ++i) many.push_back(&MakeSource("puk_ball_hit", 0.25f, true));
  for (AudioSource* source : many) source->Play();
  EXPECT_EQ(Mix_Playing(-1), 41);
}

TEST_F(MixerOutput, AClipThatCannotBeMadeIsSilentWithOneWarning) {
  LogCapture log;
  AudioSource& source = MakeSource("no_such_clip", 1, true);
  source.Play();
  source.Play();
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
  EXPECT_EQ(Mix_Playing(-1), 0);
  ASSERT_TRUE(WaitForBytes(4 * kLagBytes));
  const std::vector<int16_t> heard = CloseAndHear();
  EXPECT_TRUE(AllSilent(heard, 0, heard.size()));
}

TEST(MixerOutputWithoutDevice, GivesNothingAndAWarningAndLeavesSdlAudioClosed) {
  struct Case {
    const char* driver;
    const char* file;  // where the disk driver would write
  };
  const Case cases[] = {{"no_such_driver", "/tmp/unused.raw"},
                        {"disk", "/no/such/folder/audio.raw"}};  // a device that cannot open
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    setenv("SDL_DISKAUDIOFILE", c.file, 1);
    LogCapture log;
    EXPECT_EQ(MixerAudioOutput::Open(), nullptr);
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO));
  }
}

}  // namespace
}  // namespace brindle
