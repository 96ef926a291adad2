// The screens around the match in the desktop window, as a new player meets them: the avatar a
// fresh profile shows, the avatar picker with every listed badge, and the privacy page's
// address where no browser opens it. Screenshots are kept beside the game test's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "core/user_manager.h"
#include "desktop_fixture.h"
#include "net/network_manager.h"
#include "platform/render.h"
#include "ui/end_game_panel_controller.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle {
namespace {

using namespace desktop_test;
using namespace std::chrono_literals;

class DesktopMenus : public DesktopGame {
 protected:
  StartScreenPanelController& Start() {
    return *scene().Main<MainUiController>()->GetViewController<StartScreenPanelController>(
        GameState::StartScreen);
  }
  void ToStartScreen() {
    ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
    RunFor(1.5f);
  }
  // The screen rect of `widget`, or of the first widget under it (an avatar button's template
  // root holds its widget tree).
  RectTransform::Rect RectOf(const Entity& widget) {
    const std::vector<RectTransform*> rects = widget.GetComponentsInChildren<RectTransform>();
    if (rects.empty()) {
      ADD_FAILURE() << widget.Name() << " is no widget";
      return {};
    }
    return rects.front()->ScreenRect(ScreenSize());
  }
  glm::vec2 MiddleOf(const Entity& widget) {
    const RectTransform::Rect r = RectOf(widget);
    return r.min + r.size / 2.0f;
  }
  // Distinct colours (to 5 bits a channel) within `rect`: a picture has many, a plain slot few.
  static size_t ColoursIn(const Image& image, const RectTransform::Rect& r) {
    std::set<int> colours;
    for (float y = r.min.y + 2; y < r.min.y + r.size.y - 2; y += 2) {
      for (float x = r.min.x + 2; x < r.min.x + r.size.x - 2; x += 2) {
        const glm::vec3 c = PixelAt(image, {x, y});
        colours.insert((int(c.r) >> 3) << 10 | (int(c.g) >> 3) << 5 | (int(c.b) >> 3));
      }
    }
    return colours.size();
  }

  // Opens the picker and checks what a player sees in it: one button per listed avatar, each
  // whole inside the panel and the window, none over another, each with its picture drawn.
  std::vector<AvatarSelectButton*> OpenPicker(const char* shot) {
    Entity* avatar = FindByPath(Start().GetEntity(), "AvatarButton");
    EXPECT_NE(avatar, nullptr);
    if (!avatar) return {};
    Click(CentreOf(*avatar));
    RunFor(1.0f);
    const Image image = Shot(shot);
    std::vector<AvatarSelectButton*> buttons;
    for (AvatarSelectButton* button :
         Start().AvatarSelectParent->GetComponentsInChildren<AvatarSelectButton>()) {
      buttons.push_back(button);
    }
    const size_t listed = scene().Main<UserManager>()->GetAllAvatarData()->avatars.size();
    EXPECT_EQ(buttons.size(), listed);
    EXPECT_GE(listed, 8u) << "brindle-server lists eight avatars";
    const RectTransform::Rect panel = RectOf(*Start().AvatarSelectionPanel);
    const glm::vec2 size = ScreenSize();
    for (size_t i = 0; i < buttons.size(); ++i) {
      const RectTransform::Rect r = RectOf(buttons[i]->GetEntity());
      SCOPED_TRACE("button " + std::to_string(i));
      EXPECT_GE(r.min.x, std::max(panel.min.x, 0.0f) - 1);
      EXPECT_GE(r.min.y, std::max(panel.min.y, 0.0f) - 1);
      EXPECT_LE(r.min.x + r.size.x, std::min(panel.min.x + panel.size.x, size.x) + 1);
      EXPECT_LE(r.min.y + r.size.y, std::min(panel.min.y + panel.size.y, size.y) + 1);
      for (size_t j = 0; j < i; ++j) {
        const RectTransform::Rect o = RectOf(buttons[j]->GetEntity());
        const bool apart = r.min.x >= o.min.x + o.size.x || o.min.x >= r.min.x + r.size.x ||
                           r.min.y >= o.min.y + o.size.y || o.min.y >= r.min.y + r.size.y;
        EXPECT_TRUE(apart) << "over button " << j;
      }
      EXPECT_NE(buttons[i]->AvatarIcon->Texture, nullptr);
      EXPECT_GT(ColoursIn(image, RectOf(buttons[i]->AvatarIcon->GetEntity())), 12u)
          << "no picture drawn";
    }
    return buttons;
  }
};

TEST_F(DesktopMenus, ANewPlayerSeesTheDefaultAvatarAndPicksFromEveryListedBadge) {
  ToStartScreen();
  const Image start = Shot("m1_new_player.png");
  // The fresh profile shows the avatar the web API gives a new user; no lookup failed.
  EXPECT_FALSE(log_.Contains("Avatar id not found!"));
  EXPECT_EQ(scene().Main<UserManager>()->GetSelectedAvatarId(),
            scene().Main<NetworkManager>()->CurrentConfig->defaultAvatar);
  RawImage& own = *Start().UserAvatarImage;
  ASSERT_TRUE(own.GetEntity().ActiveInHierarchy());
  EXPECT_GT(ColoursIn(start, RectOf(own.GetEntity())), 12u) << "an empty avatar spot";

  // Every badge is there in the landscape window; the sixth is picked.
  std::vector<AvatarSelectButton*> buttons = OpenPicker("m2_picker.png");
  ASSERT_GE(buttons.size(), 6u);
  const AvatarListing sixth = buttons[5]->Listing();
  Click(MiddleOf(buttons[5]->GetEntity()));
  RunFor(0.5f);
  EXPECT_FALSE(Start().AvatarSelectionPanel->ActiveSelf());
  EXPECT_EQ(scene().Main<UserManager>()->GetSelectedAvatarId(), sixth.id);
  EXPECT_EQ(scene().Main<UserManager>()->GetUsersAvatarName(), sixth.name);

  // And in a phone-shaped window.
  desktop_->GetWindow().Resize({720, 1280});
  ASSERT_TRUE(RunUntil([&] { return ScreenSize().x < ScreenSize().y; }, 10s));
  RunFor(0.5f);
  buttons = OpenPicker("m3_phone_picker.png");
  ASSERT_GE(buttons.size(), 2u);
  const AvatarListing second = buttons[1]->Listing();
  Click(MiddleOf(buttons[1]->GetEntity()));
  RunFor(0.5f);
  EXPECT_EQ(scene().Main<UserManager>()->GetSelectedAvatarId(), second.id);
}

// Where xdg-open cannot start, or starts and finds no browser, the privacy page's address
// shows on the start screen instead.
TEST_F(DesktopMenus, PrivacyShowsItsAddressWhereNoBrowserOpensIt) {
  ToStartScreen();
  const fs::path bin = kShots / "no-browser-bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path empty = kShots / "empty-bin";
  fs::create_directories(empty);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";

  Entity* privacy = FindByPath(Start().GetEntity(), "PrivacyButton");
  ASSERT_NE(privacy, nullptr);
  Text& address = *Start().PrivacyAddressText;
  EXPECT_FALSE(address.GetEntity().ActiveSelf());
  const std::string url = Start().PrivacyPolicyUrl();
  int shot = 0;
  for (const fs::path& dir : {empty, bin}) {
    SCOPED_TRACE(dir.filename().string());
    address.text.clear();
    address.GetEntity().SetActive(false);
    setenv("PATH", dir.c_str(), 1);
    Click(CentreOf(*privacy));
    RunUntil([&] { return address.GetEntity().ActiveSelf(); }, 5s);
    setenv("PATH", path.c_str(), 1);
    RunFor(0.3f);
    ASSERT_TRUE(address.GetEntity().ActiveInHierarchy());
    EXPECT_NE(address.text.find(url), std::string::npos) << address.text;
    const Image image =
        Shot(++shot == 1 ? "m4_privacy_no_xdg_open.png" : "m5_privacy_no_browser.png");
    EXPECT_GT(BrightPixelsIn(image, address.GetEntity(), 150), 200) << "the address is not drawn";
  }
}

TEST_F(DesktopMenus, TheEndScreensExperienceAndLevelLinesReadAsOneBlock) {
  ToStartScreen();
  OnGamePreparedModel prepared;
  prepared.is_playing_home = true;
  scene().Main<MatchController>()->GamePreparedData = prepared;
  OnGameEnded ended;
  ended.game_info.home_score = 3;
  ended.game_info.home_is_winner = true;
  ended.game_info.home_old_exp = 230;
  ended.game_info.home_new_exp = 260;
  ended.game_info.home_old_lvl = 1;
  ended.game_info.home_new_lvl = 2;
  scene().Main<MainUiController>()->EndGame(ended);
  auto* end = scene().Main<MainUiController>()->GetViewController<EndGamePanelController>(
      GameState::EndMatch);
  ASSERT_NE(end, nullptr);
  ASSERT_TRUE(
      RunUntil([&] { return end->UserXPText->text.find("LEVEL UP!") != std::string::npos; }));
  RunFor(1.0f);
  EXPECT_EQ(end->UserXPText->text, "XP: 260 \n LEVEL: 2\n LEVEL UP!");
  const Image image = Shot("m6_end_screen_level_up.png");
  // The lines' ink, row by row: each run of inked rows is a line; their middles line up.
  const RectTransform::Rect r = RectOf(end->UserXPText->GetEntity());
  std::vector<float> middles;
  bool inLine = false;
  float lineMin = 0, lineMax = 0;
  for (float y = r.min.y + r.size.y; y >= r.min.y - 1; y -= 1) {
    float rowMin = 1e9f, rowMax = -1;
    for (float x = r.min.x; x < r.min.x + r.size.x; x += 1) {
      if (Luma(PixelAt(image, {x, y})) < 225) continue;
      rowMin = std::min(rowMin, x);
      rowMax = std::max(rowMax, x);
    }
    if (rowMax >= 0) {
      lineMin = inLine ? std::min(lineMin, rowMin) : rowMin;
      lineMax = inLine ? std::max(lineMax, rowMax) : rowMax;
      inLine = true;
    } else if (inLine) {
      middles.push_back((lineMin + lineMax) / 2);
      inLine = false;
    }
  }
  ASSERT_EQ(middles.size(), 3u) << "XP, LEVEL and LEVEL UP! on three lines";
  for (const float middle : middles) EXPECT_NEAR(middle, middles[0], 2.5f);
}

}  // namespace
}  // namespace brindle
