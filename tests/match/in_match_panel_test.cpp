// The in-match panel on the device scene during a match: the levels, the turn-time bar of the
// side whose turn it is, frozen by a shot, and the instant goal count.

#include <gtest/gtest.h>

#include "match/ai_debug_panel_controller.h"
#include "match/device_fixture.h"
#include "platform/widgets.h"
#include "shell/build_settings.h"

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

TEST_F(InMatchPanel, TheAiShotIsAskedForFromTheDebugPanelsButton) {
  StartTwoAside();
  const size_t before = Sent("on_request_ai_shot");
  if (AIDebugPanelController::Instance) AIDebugPanelController::Instance->RequestAIShot();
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
