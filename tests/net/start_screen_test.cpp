// The start screen on the whole device scene against a fixture web API: the avatar of a new
// player and the level after a restart, as the player sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/web_api_fixture.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "ui/main_ui_controller.h"
#include "ui/overlays.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle::test {
namespace {

using namespace std::chrono_literals;

class StartScreen : public ::testing::Test {
 protected:
  void Launch() {
    NetworkConfig::SetApiHostName(api.Origin().substr(std::string_view("http://").size()));
    scene = std::make_unique<Scene>(prefs);
    BuildDeviceScene(*scene, *LoadSceneData());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
    ASSERT_TRUE(ShowsStartScreen());
    screen = scene->Main<MainUiController>()->GetViewController<StartScreenPanelController>(
        GameState::StartScreen);
    ASSERT_NE(screen, nullptr);
  }
  GameState State() const { return scene->Main<MainUiController>()->GetGameState(); }
  // The start screen is the state and its view has come on and started (frames after the
  // state).
  bool ShowsStartScreen() {
    const MainView* view = scene->Main<MainUiController>()->GetMainView(GameState::StartScreen);
    const bool on = RunUntil(
        [&] { return State() == GameState::StartScreen && view->GetEntity().ActiveSelf(); });
    for (int frame = 0; frame < 3; ++frame) scene->Frame(1.0f / 60);
    return on;
  }
  // Frames of 1/60 s, each about as long in real time, until `done` or 10 s.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scene->Frame(1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  static std::string Authentication(int level) {
    return R"({"name":"guest","token":"t-1","id":"u-1","team":{"exp":5,"lvl":)" +
           std::to_string(level) + "}}";
  }

  LogCapture log;
  FixtureWebApi api;
  MemoryPreferences prefs;
  std::unique_ptr<Scene> scene;
  StartScreenPanelController* screen = nullptr;
};

TEST_F(StartScreen, ANewPlayerShowsTheConfiguredDefaultAvatarUntilPickingOne) {
  Launch();  // the fixture's configuration names avatar 1, "owl"
  EXPECT_EQ(scene->Main<UserManager>()->GetSelectedAvatarId(), 1);
  EXPECT_EQ(scene->Main<UserManager>()->GetUsersAvatarName(), "owl");
  ASSERT_TRUE(RunUntil([&] { return screen->UserAvatarImage->GetEntity().ActiveSelf(); }));
  EXPECT_NE(screen->UserAvatarImage->Texture, nullptr);
  EXPECT_FALSE(log.Contains("Avatar id not found!")) << "a fresh profile has an avatar";
  // Nothing is stored for the player until they pick: the profile still says "never chose".
  EXPECT_NE(prefs.GetString(UserManager::PrefsUserKey, "").find(R"("SelectedAvatar":0)"),
            std::string::npos);

  scene->Main<UserManager>()->SetSelectedAvatar(3);
  EXPECT_EQ(scene->Main<UserManager>()->GetUsersAvatarName(), "elk");
  // An id that no listing has is still reported.
  scene->Main<UserManager>()->SetSelectedAvatar(9);
  EXPECT_FALSE(scene->Main<UserManager>()->GetUsersAvatarName());
  EXPECT_TRUE(log.Contains("Avatar id not found!: 9"));
}

TEST_F(StartScreen, TheLevelOfTheLatestAuthenticationShowsAfterARestart) {
  api.Override("/brindleapi/authenticate", {.body = Authentication(1)});
  Launch();
  EXPECT_EQ(screen->UserLevelText->text, "1");
  // The match ended with a level-up; the web API has stored level 2 when CONTINUE restarts.
  api.Override("/brindleapi/authenticate", {.body = Authentication(2)});
  scene->Main<GameController>()->RestartGame(2);
  ASSERT_EQ(State(), GameState::None);
  // Off for the restart, then on again.
  const Entity& view = screen->GetEntity();
  ASSERT_TRUE(RunUntil([&] { return !view.ActiveSelf(); }));
  ASSERT_TRUE(ShowsStartScreen());
  ASSERT_EQ(scene->Main<UserManager>()->GetUserLevel(), 2);
  EXPECT_EQ(screen->UserLevelText->text, "2");
}

// The matchmaking screen's 30 s time-out belongs to a search. Started when the scene was built,
// it went off 30 s after launch, and a player still on the start screen, or just searching,
// went back through the start-up without a word.
TEST_F(StartScreen, AWaitOnTheStartScreenNeverRestartsTheGame) {
  Launch();
  const auto configs = [&] {
    size_t count = 0;
    for (const LogCapture::Line& line : log.Lines()) {
      count += line.text.find("Getting the Config") != std::string::npos;
    }
    return count;
  };
  ASSERT_EQ(configs(), 1u);
  for (int second = 0; second < 40; ++second) scene->Advance(1.0f);
  EXPECT_EQ(State(), GameState::StartScreen);
  EXPECT_FALSE(scene->Main<GameController>()->IsInvoking("InitialiseGame"));
  EXPECT_EQ(configs(), 1u) << "the start-up ran again";
}

TEST(NetworkErrorPanel, NamesTheAddressTheGameCouldNotReach) {
  LogCapture log;
  MemoryPreferences prefs;
  NetworkConfig::SetApiHostName("127.0.0.1:1");  // nothing listens on port 1
  Scene scene(prefs);
  BuildDeviceScene(scene, *LoadSceneData());
  NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
  MainView* view = scene.Main<MainUiController>()->GetMainView(GameState::NetworkError);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!view->GetEntity().ActiveSelf() && std::chrono::steady_clock::now() < deadline) {
    scene.Frame(1.0f / 60);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(view->GetEntity().ActiveSelf());
  const auto* panel = view->GetEntity().GetComponent<NetworkErrorPanelController>();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->MessageText, nullptr);
  EXPECT_NE(panel->MessageText->text.find("http://127.0.0.1:1/brindleapi/getconfig"),
            std::string::npos)
      << panel->MessageText->text;
}

}  // namespace
}  // namespace brindle::test
