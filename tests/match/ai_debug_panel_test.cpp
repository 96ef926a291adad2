// The AI debug panel of development builds: pause and resume, positions pasted as JSON, and a
// shot typed by hand, on the device scene.

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "match/ai_debug_panel_controller.h"
#include "match/device_fixture.h"
#include "platform/widgets.h"

namespace brindle::test {
namespace {

// Starts a two-a-side match on the device scene and finds the debug panel in it. The tests then
// call the panel's own handlers, after filling its text fields where needed, and read the outcome
// from the match, the button's caption or the log.
class AiDebugPanel : public DeviceMatch {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test body from running, so the bodies use panel
    // without a null check.
    if (!TarqBuildSettings::DevBuild) GTEST_SKIP() << "the panel exists in development builds";
    StartTwoAside();
    panel = scene.Main<AIDebugPanelController>();
    ASSERT_NE(panel, nullptr);
  }
  AIDebugPanelController* panel = nullptr;
};

TEST_F(AiDebugPanel, PauseTwiceReturnsToTheRunningMatch) {
  panel->TogglePauseGame();
  EXPECT_TRUE(match->IsPaused());
  EXPECT_EQ(panel->PauseButtonText->text, "Resume/nMatch");
  panel->TogglePauseGame();
  EXPECT_FALSE(match->IsPaused());
  EXPECT_EQ(panel->PauseButtonText->text, "Pause/nMatch");
}

TEST_F(AiDebugPanel, PastedPositionsTakeTheirOwnersFromThePreparedLayout) {
  const std::vector<PukController*> before = match->GetCurrentPucks();
  ASSERT_GE(before.size(), 2u);
  GamePositionsModel pasted;
  for (size_t k = 0; k < 2; ++k) {
    // Puts the two pucks at (-2, -4) and (2, -4), under an owner that must not survive the paste.
    pasted.puks.push_back(
        PukRecord(before[k]->PukId, "someone-else", {static_cast<float>(k) * 4 - 2, -4}));
  }
  pasted.ballX = "1";
  pasted.ballY = "2";
  panel->JsonInputField->Text = ToJson(pasted);
  panel->ApplyJson();
  scene.Frame(kFrameSeconds);
  const std::vector<PukController*>& after = match->GetCurrentPucks();
  ASSERT_EQ(after.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(after[k]->OwnerUserId, match->GamePreparedData->game_info.puks[k].player_id);
    EXPECT_EQ(glm::vec2(after[k]->GetEntity().Position()),
              glm::vec2(static_cast<float>(k) * 4 - 2, -4));
  }
}

TEST_F(AiDebugPanel, TextThatDoesNotFitAppliesNothing) {
  const std::vector<PukController*> before = match->GetCurrentPucks();
  GamePositionsModel tooMany;
  // The <= makes one record more than the match has pucks: for 4 pucks, ids x0 to x4.
  for (size_t k = 0; k <= before.size(); ++k) {
    tooMany.puks.push_back(PukRecord("x" + std::to_string(k), kMe, {0, 0}));
  }
  for (const std::string& text : {std::string("{not json"), ToJson(tooMany)}) {
    // Cleared for each text, so the single warning counted below belongs to this text alone.
    log.Clear();
    panel->JsonInputField->Text = text;
    panel->ApplyJson();
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u) << text;
    // Compares pointers: the same controllers in the same order, not their positions.
    EXPECT_EQ(match->GetCurrentPucks(), before) << text;
  }
}

TEST_F(AiDebugPanel, ATypedShotRegistersSixtyTimesTheVectorForThatPuk) {
  const std::string id = match->GetCurrentPucks().front()->PukId;
  panel->XInput->Text = "1";
  panel->YInput->Text = "0";
  panel->IDinput->Text = id;
  panel->MakeShot();
  EXPECT_TRUE(match->ActionPending());
  EXPECT_EQ(match->PendingPuk(), id);
  EXPECT_EQ(match->PendingImpulse(), glm::vec2(60, 0));
  // Numbers that are not numbers fire nothing.
  scene.Frame(kFrameSeconds);
  // The frame above must use up the first shot, or ActionPending would still be true from it at
  // the last check.
  panel->XInput->Text = "one";
  panel->MakeShot();
  EXPECT_FALSE(match->ActionPending());
}

}  // namespace
}  // namespace brindle::test
