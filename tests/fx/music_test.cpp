// The music and the stored mute switch.
#include <gtest/gtest.h>

#include <optional>

#include "fx/music_controller.h"
#include "platform/entity.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Starts from empty preferences, so each test begins unmuted with the theme playing.
class Music : public ::testing::Test {
 protected:
  // Builds the controller and runs the first frame, which starts it.
  MusicController& Build() {
    Entity& entity = scene.CreateEntity("Music");
    auto& music = entity.AddComponent<MusicController>();
    music.Source = &entity.AddComponent<AudioSource>();
    music.Source->SetClip(scene.Service<Audio>().AddClip("menu_theme", 64));
    music.Source->SetLoop(true);
    scene.Frame(1.0f / 60);
    return music;
  }

  // Declared before the scene, which reads and writes it: members are built in this order and
  // destroyed in reverse, so the preferences outlive the scene.
  MemoryPreferences prefs;
  Scene scene{prefs};
};

// Only exactly 1 means muted; 2 and -1 start with sound like 0 or no value. Each case needs its
// own scene, with the value stored before the first frame starts the controller. The -99 only
// labels the case without a value in a failure message.
TEST(MusicStart, StoredMuteOfOneStartsMutedAndSilent) {
  const struct {
    std::optional<int> stored;
    bool muted;
  } cases[] = {{std::nullopt, false}, {0, false}, {1, true}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    MemoryPreferences prefs;
    if (c.stored) prefs.SetInt("mute", *c.stored);
    Scene scene(prefs);
    Entity& entity = scene.CreateEntity("Music");
    auto& music = entity.AddComponent<MusicController>();
    music.Source = &entity.AddComponent<AudioSource>();
    music.Source->SetClip(scene.Service<Audio>().AddClip("menu_theme", 64));
    scene.Frame(1.0f / 60);
    EXPECT_EQ(music.MuteSound, c.muted) << c.stored.value_or(-99);
    EXPECT_EQ(music.Source->IsPlaying(), !c.muted) << c.stored.value_or(-99);
  }
}

TEST_F(Music, ToggleTwiceReturnsToTheFirstStateWithTheMusicPlaying) {
  MusicController& music = Build();
  music.ToggleMute();
  EXPECT_TRUE(music.MuteSound);
  // The fallback -1 tells a value really written from a missing key, which matters most for the 0
  // below.
  EXPECT_EQ(prefs.GetInt("mute", -1), 1);
  EXPECT_FALSE(music.Source->IsPlaying());

  music.ToggleMute();
  EXPECT_FALSE(music.MuteSound);
  EXPECT_EQ(prefs.GetInt("mute", -1), 0);
  EXPECT_TRUE(music.Source->IsPlaying());
  // 100 runs past the clip's length of 64, so a source that did not loop would have stopped.
  scene.Advance(100);  // the theme loops
  EXPECT_TRUE(music.Source->IsPlaying());
}

// StopMusic leaves the mute switch alone, so the first toggle mutes music that is already silent
// and the second must start it, not merely resume what was playing before.
TEST_F(Music, UnmutingAfterTheMatchStoppedTheMusicStartsItAgain) {
  MusicController& music = Build();
  music.StopMusic();
  EXPECT_FALSE(music.Source->IsPlaying());
  music.ToggleMute();
  EXPECT_FALSE(music.Source->IsPlaying());
  music.ToggleMute();
  EXPECT_TRUE(music.Source->IsPlaying());
}

// ToggleMute flips the stored value, not the MuteSound member. Here the member is false and the
// store says 1, so the flip gives 0 and the member stays false; flipping the member would have
// given true and 1.
TEST_F(Music, TheStoredValueDecidesTheFlip) {
  MusicController& music = Build();
  ASSERT_FALSE(music.MuteSound);
  prefs.SetInt("mute", 1);  // written behind the controller's back
  music.ToggleMute();
  EXPECT_FALSE(music.MuteSound);
  EXPECT_EQ(prefs.GetInt("mute", -1), 0);
}

}  // namespace
}  // namespace brindle
