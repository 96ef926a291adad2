// The end-of-match screen on the device scene: the result from the local side, the final
// score, and the experience counted up one point a frame with the level-up line.

#include <gtest/gtest.h>

#include "match/match_controller.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "ui/end_game_panel_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle {
namespace {

constexpr float kFrame = 1.0f / 60;

// One row of the table at the bottom. `name` becomes the suffix of the generated test's name, so
// it must be unique and hold only letters, digits or underscores.
struct Ending {
  const char* name;
  bool home;
  GameEndInfo info;
  const char* result;
  const char* score;                   // the local side's, then the opponent's
  // Its length also sets how many frames the test runs, so a repeated last entry proves that the
  // count has stopped.
  std::vector<std::string> xpByFrame;  // UserXPText after each frame once shown; "" = untouched
};

// The arguments are positional runs of ints and bools, so a swapped pair still compiles. The three
// outcome flags are copied unchecked, which lets a row contradict itself, as the draw with both
// sides winning does.
GameEndInfo Info(int homeScore, int awayScore, bool homeWins, bool awayWins, bool draw, int oldExp,
                 int newExp, int oldLevel, int newLevel) {
  GameEndInfo info;
  info.home_score = homeScore;
  info.away_score = awayScore;
  info.home_is_winner = homeWins;
  info.away_is_winner = awayWins;
  info.is_draw = draw;
  // The local side's figures on both sides, so the table does not depend on the side.
  info.home_old_exp = info.away_old_exp = oldExp;
  info.home_new_exp = info.away_new_exp = newExp;
  info.home_old_lvl = info.away_old_lvl = oldLevel;
  info.home_new_lvl = info.away_new_lvl = newLevel;
  return info;
}

class EndScreen : public ::testing::TestWithParam<Ending> {};

TEST_P(EndScreen, ShowsTheResultTheScoreAndCountsTheExperience) {
  const Ending& e = GetParam();
  MemoryPreferences prefs;
  Scene scene(prefs);
  BuildDeviceScene(scene, *LoadSceneData());
  scene.Main<GameController>()->SetEnabled(false);  // no start-up chain
  OnGamePreparedModel prepared;
  prepared.is_playing_home = e.home;
  // Stored directly instead of playing a match up to its end. It has to be in place before
  // EndGame: with `home` false, a 1-3 result must read "3-1".
  scene.Main<MatchController>()->GamePreparedData = prepared;
  // Lets the components start before the screen is used, and runs before the renderer is set so
  // that this frame is not recorded.
  scene.Frame(kFrame);

  auto* end = scene.Main<MainUiController>()->GetViewController<EndGamePanelController>(
      GameState::EndMatch);
  ASSERT_NE(end, nullptr);
  // Cleared so that "" in a row means the screen wrote nothing, whatever text the scene was built
  // with.
  end->UserXPText->text = "";
  scene.Main<MainUiController>()->EndGame(OnGameEnded{e.info});
  EXPECT_EQ(scene.Main<MainUiController>()->GetGameState(), GameState::EndMatch);
  // Result and score are checked before another frame runs, so EndGame itself must have set them;
  // the experience alone is followed frame by frame.
  EXPECT_EQ(end->ResultText->text, e.result);
  EXPECT_EQ(end->UserScoreText->text + "-" + end->OpponentScoreText->text, e.score);
  // What each drawn frame shows: the view comes on in the next frame with its first point.
  std::vector<std::string> seen;
  scene.SetRenderer([&](Scene&) { seen.push_back(end->UserXPText->text); });
  for (size_t i = 0; i < e.xpByFrame.size(); ++i) scene.Frame(kFrame);
  // Comparing whole vectors also checks that each frame was drawn exactly once.
  EXPECT_EQ(seen, e.xpByFrame);
}

// Going from 40 to 45 takes five frames, 41 to 45; the sixth either repeats 45 or, when the level
// rose, shows the new level with the level-up line. Equal experience and level leave the text
// alone. A drop from 45 to 40 is not counted down: the first frame keeps the old 45 beside the new
// level.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndScreen,
    ::testing::Values(Ending{"DrawWhateverTheFlags",
                             true,
                             Info(1, 1, true, true, true, 40, 40, 2, 2),
                             "DRAW",
                             "1-1",
                             {"", ""}},
                      Ending{"HomeNotWinningLoses",
                             true,
                             Info(0, 0, false, false, false, 40, 40, 2, 2),
                             "YOU LOST",
                             "0-0",
                             {""}},
                      Ending{"AwayWinsSeenFromAway",
                             false,
                             Info(1, 3, false, true, false, 40, 45, 3, 3),
                             "YOU WON",
                             "3-1",
                             {"XP: 41 \n LEVEL: 3", "XP: 42 \n LEVEL: 3", "XP: 43 \n LEVEL: 3",
                              "XP: 44 \n LEVEL: 3", "XP: 45 \n LEVEL: 3", "XP: 45 \n LEVEL: 3"}},
                      Ending{"LevelUpAfterTheCount",
                             true,
                             Info(3, 1, true, false, false, 40, 45, 3, 4),
                             "YOU WON",
                             "3-1",
                             {"XP: 41 \n LEVEL: 3", "XP: 42 \n LEVEL: 3", "XP: 43 \n LEVEL: 3",
                              "XP: 44 \n LEVEL: 3", "XP: 45 \n LEVEL: 3",
                              "XP: 45 \n LEVEL: 4\n LEVEL UP!"}},
                      Ending{"LessExperienceWithALevelUpOnlyShowsTheLevel",
                             true,
                             Info(0, 3, false, true, false, 45, 40, 3, 4),
                             "YOU LOST",
                             "0-3",
                             {"XP: 45 \n LEVEL: 4\n LEVEL UP!"}}),
    [](const ::testing::TestParamInfo<Ending>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace brindle
