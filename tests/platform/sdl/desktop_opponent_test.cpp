// The opponent named on screen in the desktop window: against brindle-server's AI the
// matchmaking screen, once the AI is found, and the in-match panel both draw its name and the
// "AI" badge. Screenshots are kept beside the game test's.

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "ui/matchmaker_panel_controller.h"

namespace brindle {
namespace {

using namespace desktop_test;
using namespace std::chrono_literals;

class DesktopOpponent : public DesktopGame {
 protected:
  // The badge is on and drawn: its middle, clear of the "AI" letters, has the badge's blue.
  void ExpectBadgeDrawn(const Image& image, const OpponentLabel& label) {
    ASSERT_NE(label.AiBadge, nullptr);
    ASSERT_NE(label.Name, nullptr);
    EXPECT_TRUE(label.AiBadge->ActiveInHierarchy());
    EXPECT_EQ(label.Name->text, "Brindle AI");
    EXPECT_GT(BrightPixelsIn(image, label.Name->GetEntity(), 180), 100) << "no name drawn";
    const RectTransform::Rect r =
        label.AiBadge->GetComponent<RectTransform>()->ScreenRect(ScreenSize());
    const glm::vec3 edge = PixelAt(image, r.min + glm::vec2(r.size.x * 0.12f, r.size.y * 0.5f));
    EXPECT_GT(edge.b, edge.r * 1.5f)
        << "no badge drawn: " << edge.r << "," << edge.g << "," << edge.b;
  }
};

TEST_F(DesktopOpponent, TheAiIsNamedAndBadgedOnTheSearchAndInTheMatch) {
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
  RunFor(1.5f);
  Entity& startView =
      scene().Main<MainUiController>()->GetMainView(GameState::StartScreen)->GetEntity();
  Entity* connect = FindByPath(startView, "ConnectButton");
  ASSERT_NE(connect, nullptr);
  Click(CentreOf(*connect));
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::Matchmaker; }));
  auto& search = *scene().Main<MainUiController>()->GetViewController<MatchmakerPanelController>(
      GameState::Matchmaker);
  ASSERT_TRUE(RunUntil([&] { return search.Found(); }, 60s));
  RunFor(0.5f);  // the reveal is under way; the screen has faded in
  ExpectBadgeDrawn(Shot("o1_matchmaking_ai.png"), search.Opponent);

  ASSERT_TRUE(RunUntil([&] { return State() == GameState::InMatch; }, 60s));
  RunFor(2.0f);
  auto& panel = *scene().Main<MainUiController>()->GetViewController<InGamePanelController>(
      GameState::InMatch);
  ExpectBadgeDrawn(Shot("o2_in_match_ai.png"), panel.Opponent);
}

}  // namespace
}  // namespace brindle
