// The leaderboard in the desktop window against brindle-server with more players than it lists:
// opened from the start screen, the top players a page at a time and the player's own rank,
// every row and button inside the window and the panel, in the landscape window and in the
// phone-shaped one. Screenshots are kept beside the game test's.

#include <gtest/gtest.h>

#include "core/user_manager.h"
#include "desktop_fixture.h"
#include "ui/leaderboard_panel.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle {
namespace {

using namespace desktop_test;

class DesktopLeaderboard : public DesktopGame {
 protected:
  LeaderboardPanel& Board() {
    auto* start = scene().Main<MainUiController>()->GetViewController<StartScreenPanelController>(
        GameState::StartScreen);
    return *FindByPath(start->GetEntity(), "LeaderboardPanel")->GetComponent<LeaderboardPanel>();
  }
  RectTransform::Rect RectOf(const Entity& entity) {
    return entity.GetComponent<RectTransform>()->ScreenRect(ScreenSize());
  }
  static bool Inside(const RectTransform::Rect& inner, const RectTransform::Rect& outer) {
    constexpr float kSlack = 1;  // pixels of rounding
    return inner.min.x >= outer.min.x - kSlack && inner.min.y >= outer.min.y - kSlack &&
           inner.min.x + inner.size.x <= outer.min.x + outer.size.x + kSlack &&
           inner.min.y + inner.size.y <= outer.min.y + outer.size.y + kSlack;
  }
  static bool Apart(const RectTransform::Rect& a, const RectTransform::Rect& b) {
    return a.min.x >= b.min.x + b.size.x || b.min.x >= a.min.x + a.size.x ||
           a.min.y >= b.min.y + b.size.y || b.min.y >= a.min.y + a.size.y;
  }

  // What a player sees of the page: every shown row, text and button inside the panel and the
  // window, no two rows over one another, and the rows' ink drawn.
  void ExpectPageFits(const char* shot) {
    RunFor(0.3f);
    const Image image = Shot(shot);
    LeaderboardPanel& board = Board();
    const RectTransform::Rect window{{0, 0}, ScreenSize()};
    const RectTransform::Rect panel = RectOf(board.GetEntity());
    EXPECT_TRUE(Inside(panel, window)) << "the panel leaves the window";
    std::vector<const Entity*> shown;
    for (const LeaderboardPanel::Row& row : board.Rows)
      if (row.entity->ActiveInHierarchy()) shown.push_back(row.entity);
    if (board.Me.entity->ActiveInHierarchy()) shown.push_back(board.Me.entity);
    if (!board.StatusText->text.empty()) shown.push_back(&board.StatusText->GetEntity());
    for (Entity* button :
         {board.PreviousButton, board.NextButton, FindByPath(board.GetEntity(), "BackButton")})
      if (button->ActiveInHierarchy()) shown.push_back(button);
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(shown[i]->Name());
      const RectTransform::Rect r = RectOf(*shown[i]);
      EXPECT_TRUE(Inside(r, panel)) << "outside the panel";
      EXPECT_TRUE(Inside(r, window)) << "outside the window";
      for (const RectTransform* part : shown[i]->GetComponentsInChildren<RectTransform>())
        EXPECT_TRUE(Inside(part->ScreenRect(ScreenSize()), window)) << part->GetEntity().Name();
      for (size_t j = 0; j < i; ++j) EXPECT_TRUE(Apart(r, RectOf(*shown[j]))) << shown[j]->Name();
      EXPECT_GT(BrightPixelsIn(image, *shown[i], 150), 20) << "nothing drawn";
    }
  }

  // The ranks the page's rows show, top to bottom.
  std::vector<std::string> Ranks() {
    std::vector<std::string> ranks;
    for (const LeaderboardPanel::Row& row : Board().Rows)
      if (row.entity->ActiveInHierarchy()) ranks.push_back(row.rank->text);
    return ranks;
  }
  static std::vector<std::string> Counting(int from, int to) {
    std::vector<std::string> ranks;
    for (int rank = from; rank <= to; ++rank) ranks.push_back(std::to_string(rank));
    return ranks;
  }
};

TEST_F(DesktopLeaderboard, TheTopPlayersAndTheOwnRankFitTheDesktopAndThePhoneWindow) {
  // More players than the leaderboard lists.
  for (int i = 0; i < 55; ++i)
    ASSERT_TRUE(testing::Authenticate(server_->ApiHost(), "")) << "guest " << i;
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
  RunFor(1.5f);
  auto* start = scene().Main<MainUiController>()->GetViewController<StartScreenPanelController>(
      GameState::StartScreen);
  Click(CentreOf(*FindByPath(start->GetEntity(), "LeaderboardButton")));
  ASSERT_TRUE(RunUntil([&] { return Board().Board().has_value(); }, 10s)) << "nothing came";
  LeaderboardPanel& board = Board();
  ASSERT_EQ(board.Board()->players.size(), kMaxLeaders);
  EXPECT_EQ(board.Pages(), 5u);
  EXPECT_EQ(Ranks(), Counting(1, 10));
  EXPECT_EQ(board.PageText->text, "1-10 OF 50");
  // The player's own row: their rank, and the name the web API gave them.
  const RankedPlayerModel& me = board.Board()->me;
  EXPECT_GT(me.rank, 0);
  EXPECT_EQ(board.Me.rank->text, std::to_string(me.rank));
  EXPECT_EQ(std::optional(me.id), scene().Main<UserManager>()->GetUserId());
  EXPECT_EQ(board.Me.name->text, CutName(me.name, LeaderboardPanel::kLongestName));
  EXPECT_FALSE(board.PreviousButton->ActiveSelf());
  ExpectPageFits("l1_leaderboard.png");

  for (int page = 2; page <= 5; ++page) Click(CentreOf(*board.NextButton));
  EXPECT_EQ(Ranks(), Counting(41, 50));
  EXPECT_FALSE(board.NextButton->ActiveSelf());
  ExpectPageFits("l2_leaderboard_last_page.png");

  // The phone-shaped window of `brindle --window 390x844`.
  desktop_->GetWindow().Resize({390, 844});
  ASSERT_TRUE(RunUntil([&] { return ScreenSize().x < ScreenSize().y; }, 10s));
  Click(CentreOf(*board.PreviousButton));
  EXPECT_EQ(Ranks(), Counting(31, 40));
  ExpectPageFits("l3_phone_leaderboard.png");

  Click(CentreOf(*FindByPath(board.GetEntity(), "BackButton")));
  EXPECT_FALSE(board.GetEntity().ActiveSelf());
  EXPECT_EQ(State(), GameState::StartScreen);

  // Without the web API the panel says so, lists no one, and the start screen stays.
  server_.reset();
  Click(CentreOf(*FindByPath(start->GetEntity(), "LeaderboardButton")));
  ASSERT_TRUE(RunUntil([&] { return board.StatusText->text == LeaderboardPanel::kFailed; }, 10s));
  EXPECT_TRUE(Ranks().empty());
  EXPECT_FALSE(board.Me.entity->ActiveSelf());
  RunFor(0.5f);
  EXPECT_EQ(State(), GameState::StartScreen);
  ExpectPageFits("l4_phone_leaderboard_failed.png");
}

}  // namespace
}  // namespace brindle
