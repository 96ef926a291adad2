// The matchmaking screen on the device scene: the reveal of the opponent for 1.9 s once the
// match is set up, the 30 s time-out of the search and the cancel, on the virtual clock.

#include <gtest/gtest.h>

#include "match/match_controller.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"

namespace brindle {
namespace {

class Matchmaking : public ::testing::Test {
 protected:
  Matchmaking() {
    BuildDeviceScene(scene, *LoadSceneData());
    scene.Main<GameController>()->SetEnabled(false);  // no start-up chain
    OnGamePreparedModel prepared;
    prepared.game_info.ball.x = "0";
    prepared.game_info.ball.y = "0";
    scene.Main<MatchController>()->GamePreparedData = prepared;
    screen = scene.Main<MainUiController>()->GetViewController<MatchmakerPanelController>(
        GameState::Matchmaker);
    scene.Frame(1.0f / 60);
  }
  // Shows the screen and returns the game time at which it came on.
  float Search() {
    scene.Main<MainUiController>()->UpdateGameState(GameState::Matchmaker);
    scene.Frame(1.0f / 60);
    return scene.Time();
  }
  GameState State() const { return scene.Main<MainUiController>()->GetGameState(); }
  // A restart schedules the start-up chain; the test takes it back, as no server is there.
  bool Restarted() const {
    const bool restarted = scene.Main<GameController>()->IsInvoking("InitialiseGame");
    scene.Main<GameController>()->CancelInvoke("InitialiseGame");
    return restarted;
  }

  MemoryPreferences prefs;
  Scene scene{prefs};
  MatchmakerPanelController* screen = nullptr;
};

TEST_F(Matchmaking, AnOpponentFoundStartsTheMatchAfterTheRevealWhenEverItComes) {
  // Found at once: the show still waits for its first second, then 0.5 + 0.4 + 1.0 s (each
  // wait ends on a frame, so a frame or two later).
  ASSERT_NE(screen, nullptr);
  Search();
  screen->MatchFound();
  scene.Advance(2.8f);
  EXPECT_EQ(State(), GameState::Matchmaker);
  scene.Advance(0.4f);
  EXPECT_EQ(State(), GameState::InMatch);
  EXPECT_FALSE(Restarted());
}

TEST_F(Matchmaking, FoundLateTheRevealTakesOnePointNineSecondsAndTheTimeOutIsCancelled) {
  Search();
  scene.Advance(20);
  screen->MatchFound();
  scene.Advance(1.85f);
  EXPECT_EQ(State(), GameState::Matchmaker);
  scene.Advance(0.35f);
  EXPECT_EQ(State(), GameState::InMatch);
  scene.Advance(15);  // past the 30 s of the search
  EXPECT_FALSE(Restarted());
  EXPECT_FALSE(screen->TimedOut());
}

TEST_F(Matchmaking, NoOpponentWithinThirtySecondsRestartsAndALateRevealStartsNothing) {
  Search();
  scene.Advance(29.9f);
  EXPECT_FALSE(Restarted());
  scene.Advance(0.2f);
  EXPECT_TRUE(screen->TimedOut());
  EXPECT_TRUE(Restarted());
  EXPECT_EQ(State(), GameState::None);
  screen->ReportFinished();
  EXPECT_NE(State(), GameState::InMatch);
  // Shown again once it has gone, the screen starts a new search with a new time-out.
  scene.Advance(1.5f);
  Search();
  EXPECT_FALSE(screen->TimedOut());
  EXPECT_FALSE(screen->Found());
  scene.Advance(29.5f);
  EXPECT_EQ(State(), GameState::Matchmaker);
}

TEST_F(Matchmaking, CancelRestartsAtOnceWithoutTheTimeOut) {
  Search();
  scene.Advance(3);
  screen->CancelMatchMaking();
  EXPECT_TRUE(Restarted());
  EXPECT_FALSE(screen->TimedOut());
  EXPECT_EQ(State(), GameState::None);
}

// A cancelled search leaves nothing behind: neither its time-out nor the end of its reveal
// reaches the screens that follow.
TEST_F(Matchmaking, ACancelledSearchLeavesNoTimeOutForTheNextSearch) {
  const float first = Search();
  scene.Advance(5);
  screen->CancelMatchMaking();
  EXPECT_TRUE(Restarted());
  scene.Advance(1.5f);  // the screen's exit
  const float second = Search();
  scene.Advance(first + 30.5f - scene.Time());  // past the first search's 30 s
  EXPECT_FALSE(screen->TimedOut());
  EXPECT_FALSE(Restarted());
  EXPECT_EQ(State(), GameState::Matchmaker);
  scene.Advance(second + 30.5f - scene.Time());  // the second search's own time-out still runs
  EXPECT_TRUE(screen->TimedOut());
  EXPECT_TRUE(Restarted());
}

TEST_F(Matchmaking, ACancelDuringTheRevealStartsNoMatch) {
  Search();
  scene.Advance(2);
  screen->MatchFound();
  scene.Advance(1.5f);  // half a second of the reveal still to come, within the screen's 1 s exit
  screen->CancelMatchMaking();
  EXPECT_TRUE(Restarted());
  scene.Advance(3);
  EXPECT_EQ(State(), GameState::None);
  EXPECT_FALSE(screen->TimedOut());
  EXPECT_TRUE(screen->Cancelled());
}

TEST_F(Matchmaking, ASearchLeftForANetworkErrorLeavesNoTimeOut) {
  Search();
  scene.Advance(5);
  scene.Main<MainUiController>()->UpdateGameState(GameState::NetworkError);
  scene.Advance(30);
  EXPECT_FALSE(screen->TimedOut());
  EXPECT_EQ(State(), GameState::NetworkError);
}

}  // namespace
}  // namespace brindle
