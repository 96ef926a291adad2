// Sound effects on the headless audio back-end: the pool's restart, free-source and drop
// rules, the mute switch, the shot volume and the sound table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/music_controller.h"
#include "fx/sound_fx_controller.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Records what would have been heard, to show the back-end hook sees every start and stop.
class RecordingOutput final : public AudioOutput {
 public:
  // The log is kept by reference, so the vector passed in must outlive this object.
  explicit RecordingOutput(std::vector<std::string>& log) : log_(log) {}
  void Started(const AudioSource& s) override { log_.push_back("start " + s.Clip()->Name); }
  void Stopped(const AudioSource& s) override { log_.push_back("stop " + s.Clip()->Name); }
  void VolumeChanged(const AudioSource&) override {}

 private:
  std::vector<std::string>& log_;
};

// Two sources are the smallest pool that shows all three rules: a repeat stays on its own source,
// a second sound takes the next one, and a third finds no room.
class SoundEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    Entity& entity = scene.CreateEntity("SoundFX");
    sfx = &entity.AddComponent<SoundFXController>();
    for (int i = 0; i < 2; ++i) sources.push_back(&entity.AddComponent<AudioSource>());
    // The order of this list is the pool's search order; the tests read sources[0] as the first
    // one tried.
    sfx->Sources = sources;
    // GameStarts, GoalNearHit and Background1 are left out on purpose, because later tests need
    // types the table does not hold.
    sfx->SoundFX = {{SFXType::PukWallHitHigh, wall},    {SFXType::PukBallHitHigh, ballHit},
                    {SFXType::PukToPukHitHigh, pukHit}, {SFXType::Shoot, shoot},
                    {SFXType::GoalFor, goalFor},        {SFXType::GoalAgainst, goalAgainst}};
    scene.Frame(1.0f / 60);
  }

  std::vector<std::string> heard;  // outlives the scene, whose output may write to it
  MemoryPreferences prefs;
  // Members are built in the order they are declared: the scene needs prefs, audio comes from the
  // scene, and the clips come from audio. Moving one above what it uses would read an unbuilt
  // object.
  Scene scene{prefs};
  Audio& audio = scene.Service<Audio>();
  const AudioClip* wall = audio.AddClip("wall", 0.5f);
  const AudioClip* ballHit = audio.AddClip("ball", 1.0f);
  const AudioClip* pukHit = audio.AddClip("puk", 1.0f);
  const AudioClip* shoot = audio.AddClip("shoot", 0.3f);
  const AudioClip* goalFor = audio.AddClip("goal_for", 2.5f);
  const AudioClip* goalAgainst = audio.AddClip("goal_against", 2.5f);
  SoundFXController* sfx = nullptr;
  std::vector<AudioSource*> sources;
};

TEST_F(SoundEffects, ASoundAskedForAgainRestartsOnItsOwnSourceAtTheNewVolume) {
  audio.SetOutput(std::make_unique<RecordingOutput>(heard));
  sfx->PlaySFX(SFXType::PukWallHitHigh, 0.3f);
  EXPECT_EQ(sources[0]->Clip(), wall);
  EXPECT_FLOAT_EQ(sources[0]->Volume(), 0.3f);

  // The wall clip lasts 0.5 s, so at 0.4 s it is still playing and the second call has to restart
  // it. The new end is 0.4 + 0.5 = 0.9 s: the check at 0.7 s finds it playing, the one at 1.0 s
  // finds it over.
  scene.Advance(0.4f);
  sfx->PlaySFX(SFXType::PukWallHitHigh, 0.8f);
  EXPECT_FLOAT_EQ(sources[0]->Volume(), 0.8f);
  EXPECT_FALSE(sources[1]->IsPlaying());  // no second source taken
  scene.Advance(0.3f);                    // past the end of the first start: the restart plays on
  EXPECT_TRUE(sources[0]->IsPlaying());
  scene.Advance(0.3f);
  EXPECT_FALSE(sources[0]->IsPlaying());
  // The restart is heard as a stop followed by a start. The clip running out at 0.9 s adds no
  // further "stop wall".
  EXPECT_EQ(heard, (std::vector<std::string>{"start wall", "stop wall", "start wall"}));
}

TEST_F(SoundEffects, OtherSoundsTakeTheFirstFreeSourceAndABusyPoolDropsTheNewOne) {
  sfx->PlaySFX(SFXType::PukWallHitHigh, 0.2f);
  sfx->PlaySFX(SFXType::PukBallHitHigh, 0.4f);
  EXPECT_EQ(sources[0]->Clip(), wall);
  EXPECT_EQ(sources[1]->Clip(), ballHit);

  sfx->PlaySFX(SFXType::PukToPukHitHigh, 1.0f);  // every source busy with another clip
  for (AudioSource* source : sources) {
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_NE(source->Clip(), pukHit);
  }
  // The dropped sound asked for volume 1.0, so unchanged volumes show that it touched neither
  // source.
  EXPECT_FLOAT_EQ(sources[0]->Volume(), 0.2f);
  EXPECT_FLOAT_EQ(sources[1]->Volume(), 0.4f);

  // At 0.6 s the 0.5 s wall clip is over and the 1.0 s ball clip is not, which leaves exactly one
  // free source.
  scene.Advance(0.6f);  // the wall hit has ended and freed the first source
  sfx->PlaySFX(SFXType::PukToPukHitHigh, 1.0f);
  EXPECT_EQ(sources[0]->Clip(), pukHit);
  EXPECT_TRUE(sources[0]->IsPlaying());
  EXPECT_EQ(sources[1]->Clip(), ballHit);
}

TEST_F(SoundEffects, MutedNothingPlaysAndSoundsAlreadyPlayingRunOut) {
  Entity& musicEntity = scene.CreateEntity("Music");
  auto& music = musicEntity.AddComponent<MusicController>();
  music.Source = &musicEntity.AddComponent<AudioSource>();
  sfx->PlaySFX(SFXType::PukWallHitHigh, 0.5f);
  // The mute switch is flipped on the music controller, and the test never hands that controller
  // to sfx; the effects have to follow it all the same.
  music.ToggleMute();
  ASSERT_TRUE(music.MuteSound);

  // The wall hit has 0.2 s left here, so a restart that slipped through would show twice: as
  // volume 1.0, and as an end at 0.8 s in place of 0.5 s.
  scene.Advance(0.3f);
  sfx->PlaySFX(SFXType::PukBallHitHigh, 1.0f);
  sfx->PlaySFX(SFXType::PukWallHitHigh, 1.0f);  // would restart the wall hit when not muted
  sfx->GoalFor();
  EXPECT_FALSE(sources[1]->IsPlaying());
  EXPECT_TRUE(sources[0]->IsPlaying());
  EXPECT_FLOAT_EQ(sources[0]->Volume(), 0.5f);
  scene.Advance(0.3f);  // the wall hit ends at 0.5 s, as first started
  EXPECT_FALSE(sources[0]->IsPlaying());
}

// The sign of an axis does not count: (100, -300) gives 300 / 200 = 1.5, cut to 1, and (-50, 20)
// gives 50 / 200 = 0.25.
TEST_F(SoundEffects, ShotVolumeIsTheLargerAxisOver200AtMostOne) {
  const struct {
    glm::vec2 dir;
    float volume;
  } cases[] = {{{100, -300}, 1.0f}, {{100, 50}, 0.5f}, {{-50, 20}, 0.25f},
               {{10, -150}, 0.75f}, {{0, 0}, 0.0f},    {{-900, 0}, 1.0f}};
  // No time passes between the cases, so the shot clip is still playing at each call and restarts
  // on the first source. That is why the second one is still idle after the loop.
  for (const auto& c : cases) {
    sfx->OnPlayerShoot(c.dir);
    EXPECT_EQ(sources[0]->Clip(), shoot);
    EXPECT_FLOAT_EQ(sources[0]->Volume(), c.volume) << c.dir.x << ", " << c.dir.y;
  }
  EXPECT_FALSE(sources[1]->IsPlaying());
}

TEST_F(SoundEffects, GoalsPlayAtFullVolumeAndTheTableFindsTheFirstEntry) {
  sfx->GoalFor();
  sfx->GoalAgainst();
  EXPECT_EQ(sources[0]->Clip(), goalFor);
  EXPECT_EQ(sources[1]->Clip(), goalAgainst);
  EXPECT_FLOAT_EQ(sources[0]->Volume(), 1.0f);
  EXPECT_FLOAT_EQ(sources[1]->Volume(), 1.0f);

  // The second entry for this type names another clip, so a lookup that returned the last match
  // would give ballHit.
  sfx->SoundFX.push_back({SFXType::PukWallHitHigh, ballHit});
  ASSERT_NE(sfx->GetSFXByType(SFXType::PukWallHitHigh), nullptr);
  EXPECT_EQ(sfx->GetSFXByType(SFXType::PukWallHitHigh)->Clip, wall);
  EXPECT_EQ(sfx->GetSFXByType(SFXType::GameStarts), nullptr);
}

// There are two ways to have no sound, no table entry and an entry with a null clip. Each must
// warn once, which makes two warnings.
TEST_F(SoundEffects, ATypeWithoutASoundWarnsAndPlaysNothing) {
  LogCapture log;
  sfx->PlaySFX(SFXType::GoalNearHit, 1.0f);
  sfx->SoundFX.push_back({SFXType::Background1, nullptr});
  sfx->PlaySFX(SFXType::Background1, 1.0f);
  EXPECT_EQ(log.Count(LogLevel::Warning), 2u);
  for (AudioSource* source : sources) EXPECT_FALSE(source->IsPlaying());
}

TEST(SoundTypeNames, EveryTypeParsesFromItsNameAndNothingElseDoes) {
  EXPECT_EQ(ParseSFXType("PukWallHitHigh"), SFXType::PukWallHitHigh);
  EXPECT_EQ(ParseSFXType("Shoot"), SFXType::Shoot);
  EXPECT_EQ(ParseSFXType("GoalAgainst"), SFXType::GoalAgainst);
  EXPECT_EQ(ParseSFXType("Background2"), SFXType::Background2);
  // Names are matched with their case, so "shoot" is not Shoot.
  EXPECT_EQ(ParseSFXType("shoot"), std::nullopt);
  EXPECT_EQ(ParseSFXType(""), std::nullopt);
}

}  // namespace
}  // namespace brindle
