// The in-match panel on the device scene during a match: the levels, the turn-time bar of the
// side whose turn it is, frozen by a shot, the seconds left, the notices and the instant goal
// count.

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "match/ai_debug_panel_controller.h"
#include "match/device_fixture.h"
#include "platform/animator.h"
#include "platform/widgets.h"

namespace brindle::test {
namespace {

class InMatchPanel : public DeviceMatch {};

TEST_F(InMatchPanel, ShowsTheLevelsAndTheBarOfTheSideWhoseTurnItIs) {
  StartTwoAside();
  MatchFoundModel found;
  found.playerA.id = kOpponent;
  found.playerA.lvl = 7;
  found.playerB.id = kMe;
  found.playerB.lvl = 3;
  // The levels are read again each time the panel comes on; this match's are the ones above.
  match->MatchFound(found);
  panel->GetEntity().SetActive(false);
  panel->GetEntity().SetActive(true);
  EXPECT_EQ(panel->UserLevel->text, "3");
  EXPECT_EQ(panel->OpponentLevel->text, "7");

  // Halfway through a 10 s turn of the opponent, their bar is at one half; ours stays full.
  Deliver([&] { match->WaitForTurn(TurnOf(10)); });
  scene.Advance(5.0f);
  EXPECT_NEAR(panel->OpponentTurnTimeImage->FillAmount, 0.5f, 0.01f);
  EXPECT_EQ(panel->UserTurnTimeImage->FillAmount, 1.0f);
  EXPECT_TRUE(panel->OpponentTurnIndicator->ActiveSelf());
  EXPECT_FALSE(panel->UserTurnIndicator->ActiveSelf());

  // A shot freezes the bar where it was; once the time is up it is no longer written.
  Deliver([&] { match->OtherPlayerAction(PlayerActionModel("o1", {0, -1})); });
  const float frozen = panel->OpponentTurnTimeImage->FillAmount;
  scene.Advance(1.0f);
  EXPECT_EQ(panel->OpponentTurnTimeImage->FillAmount, frozen);
}

// A notice that must be read whole plays its whole animation before the next notice (the turn's,
// moments after a goal's) replaces it; a turn's notice gives way at once.
TEST_F(InMatchPanel, AGoalsNoticeIsReadWholeBeforeTheNextTurnsNotice) {
  StartTwoAside();
  float show = 0;
  for (const AnimatorState& state : panel->TurnNotificationAnimator->States)
    if (state.Name == "show") show = state.Length;
  ASSERT_GT(show, 1.5f) << "a notice is on screen too briefly to read";
  struct Case {
    const char* first;
    bool held;
  };
  for (const Case c : {Case{"GOALLL!!!", true}, Case{"FOUL!", true}, Case{"TIME UP!", true},
                       Case{"YOUR TURN", false}}) {
    SCOPED_TRACE(c.first);
    scene.Advance(show);  // whatever came before has been read
    panel->ShowNotification(c.first);
    scene.Advance(0.2f);
    const int shown = panel->NotificationsShown();
    panel->ShowNotification("OPPONENTS TURN");
    scene.Advance(show - 0.3f);
    EXPECT_EQ(panel->TurnNotificationText->text, c.held ? c.first : "OPPONENTS TURN");
    scene.Advance(0.2f);
    EXPECT_EQ(panel->TurnNotificationText->text, "OPPONENTS TURN");
    EXPECT_EQ(panel->NotificationsShown(), shown + 1);
    EXPECT_EQ(panel->TurnNotificationAnimator->CurrentState(), "show");
  }
}

// The seconds left count down on the side whose turn it is, and a local turn that runs out
// unplayed says so; one that was played does not.
TEST_F(InMatchPanel, TheTurnCountsDownAndATurnThatRunsOutUnplayedIsSaid) {
  StartTwoAside();
  Deliver([&] { match->RequestTurn(TurnOf(10)); });
  EXPECT_TRUE(panel->UserTurnIndicator->ActiveSelf());
  EXPECT_EQ(panel->UserTurnSeconds->text, "10");
  scene.Advance(3.5f);
  EXPECT_EQ(panel->UserTurnSeconds->text, "7");
  scene.Advance(7.0f);
  EXPECT_EQ(panel->UserTurnSeconds->text, "0");
  EXPECT_EQ(panel->TurnNotificationText->text, "TIME UP!");

  scene.Advance(3);
  Deliver([&] { match->RequestTurn(TurnOf(4)); });
  Deliver([&] { match->UserAction(PlayerActionModel("m1", {0, 2})); });
  scene.Advance(5);
  EXPECT_EQ(panel->TurnNotificationText->text, "YOUR TURN");
}

TEST_F(InMatchPanel, TheAiShotIsAskedForFromTheDebugPanelsButton) {
  StartTwoAside();
  const size_t before = Sent("on_request_ai_shot");
  if (scene.Main<AIDebugPanelController>()) scene.Main<AIDebugPanelController>()->RequestAIShot();
  EXPECT_EQ(Sent("on_request_ai_shot"), before + (TarqBuildSettings::DevBuild ? 1u : 0u));
}

TEST_F(InMatchPanel, TheDebugReadOutListsTheBallThenEachPukWithTheSameLabels) {
  StartTwoAside();
  Entity* area = panel->DebugText->GetEntity().Parent();
  ASSERT_NE(area, nullptr);
  area->SetActive(true);
  scene.Frame(kFrameSeconds);
  const std::string& text = panel->DebugText->text;
  EXPECT_EQ(text.rfind("BALL   |  X0  |  Y0  |  VX:0  |  VY0\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nPuk m1  |  X0  |  Y-12  |  VX:0  |  VY0"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPuk o2  |  X-8  |  Y12  |  VX:0  |  VY0"), std::string::npos) << text;
}

}  // namespace
}  // namespace brindle::test
