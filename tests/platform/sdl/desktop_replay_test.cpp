// The receipts and the replay in the desktop window: a match against brindle-server's AI played
// with the mouse, the in-match panel's receipt line drawn, then the end screen's WATCH AGAIN:
// the stored match on the pitch, its puks drawn where the replay's pitch has them, the replay's
// controls inside the window, in the landscape and in the phone-shaped window, and BACK to the
// end screen. Screenshots are kept beside the game test's.

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "ui/end_game_panel_controller.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

using namespace desktop_test;

class DesktopReplay : public DesktopGame {
 protected:
  RectTransform::Rect RectOf(const Entity& entity) {
    return entity.GetComponent<RectTransform>()->ScreenRect(ScreenSize());
  }
  bool InWindow(const Entity& entity) {
    const RectTransform::Rect r = RectOf(entity);
    const glm::vec2 size = ScreenSize();
    return r.min.x >= -1 && r.min.y >= -1 && r.min.x + r.size.x <= size.x + 1 &&
           r.min.y + r.size.y <= size.y + 1;
  }

  // WATCH AGAIN until the first shot is under way; then the replay as a player sees it.
  void WatchAgainAndLook(const char* shot) {
    auto* end = scene().Main<MainUiController>()->GetViewController<EndGamePanelController>(
        GameState::EndMatch);
    ReplayViewer& viewer = *scene().Main<ReplayViewer>();
    Click(CentreOf(*FindByPath(end->GetEntity(), "WatchAgainButton")));
    ASSERT_TRUE(RunUntil([&] { return viewer.Playing(); }, 20s)) << "no replay began";
    ASSERT_TRUE(RunUntil([&] { return viewer.Playback()->UnderWay(); }, 20s));
    RunFor(2.5f);  // the camera's move to the pitch
    const Image image = Shot(shot);
    EXPECT_GT(Sharpness(image), 0) << "nothing drawn";
    // The stand-ins are drawn where the replay's pitch has its puks: the local side's blue.
    int bluePuks = 0;
    for (const PukController* puk : viewer.Playback()->Pitch().Puks()) {
      const glm::vec3 top = puk->GetEntity().Position() + glm::vec3(1.3f, 0, -0.9f);
      const glm::vec3 c = PixelAt(image, OnScreen(top));
      if (c.b > c.r * 1.3f && c.b > c.g * 1.1f) ++bluePuks;
    }
    EXPECT_GE(bluePuks, 3) << "the replay's puks are not drawn where they stand";
    for (const char* path : {"Head/Status", "SpeedButton", "BackButton"}) {
      Entity& widget = *FindByPath(*viewer.Bar, path);
      EXPECT_TRUE(InWindow(widget)) << path << " leaves the window";
      EXPECT_GT(BrightPixelsIn(image, widget, 150), 20) << path << " is not drawn";
    }
    // The speed button steps 1x, 2x, 4x and round again; the choice stays for the next replay.
    const float before = viewer.Speed();
    Click(CentreOf(*FindByPath(*viewer.Bar, "SpeedButton")));
    EXPECT_EQ(viewer.Speed(), before == 4 ? 1 : before * 2);
    EXPECT_EQ(viewer.SpeedLabel->text, std::to_string(int(viewer.Speed())) + "x");
    Click(CentreOf(*FindByPath(*viewer.Bar, "BackButton")));
    EXPECT_FALSE(viewer.Playing());
    RunFor(0.5f);
    EXPECT_EQ(State(), GameState::EndMatch);
    EXPECT_TRUE(end->GetEntity().ActiveInHierarchy());
  }
};

TEST_F(DesktopReplay, TheReceiptIsDrawnAndTheMatchIsWatchedAgainOnThePitch) {
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
  RunFor(1.5f);
  Entity& start =
      scene().Main<MainUiController>()->GetMainView(GameState::StartScreen)->GetEntity();
  Click(CentreOf(*FindByPath(start, "ConnectButton")));
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::InMatch; }, 60s));
  MatchController& match = *scene().Main<MatchController>();
  auto* panel = scene().Main<MainUiController>()->GetViewController<InGamePanelController>(
      GameState::InMatch);
  int turn = 0;
  bool receiptSeen = false;
  while (State() == GameState::InMatch) {
    ASSERT_TRUE(RunUntil(
        [&] { return State() != GameState::InMatch || (match.IsUserTurn && !match.UserTurnTaken); },
        90s));
    if (State() != GameState::InMatch) break;
    if (!receiptSeen && !panel->ReceiptText->text.empty()) {
      receiptSeen = true;
      const Image image = Shot("r1_receipt.png");
      // The opponent's AI shot's: this device's own beside it (which the watch-again test
      // checks against the stored one).
      EXPECT_TRUE(panel->ReceiptText->text.find("\nMATCHES THIS DEVICE") != std::string::npos ||
                  panel->ReceiptText->text.find("\nTHIS DEVICE: ") != std::string::npos)
          << panel->ReceiptText->text;
      EXPECT_TRUE(InWindow(panel->ReceiptText->GetEntity()));
      EXPECT_GT(BrightPixelsIn(image, panel->ReceiptText->GetEntity(), 150), 50)
          << "the receipt is not drawn";
    }
    ShootAtTheBall(turn++);
  }
  EXPECT_TRUE(receiptSeen) << "no receipt before the match ended";
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::EndMatch; }, 30s));
  RunFor(1.5f);

  WatchAgainAndLook("r2_replay.png");
  desktop_->GetWindow().Resize({390, 844});
  ASSERT_TRUE(RunUntil([&] { return ScreenSize().x < ScreenSize().y; }, 10s));
  RunFor(0.5f);
  WatchAgainAndLook("r3_phone_replay.png");
}

}  // namespace
}  // namespace brindle
