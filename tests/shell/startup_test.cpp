// The application's start-up chain, restart and back button on the whole device scene, against
// brindle-server in a process of its own (or, for the network errors, a port where none listens).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <set>
#include "core/build_settings.h"
#include "core/user_manager.h"
#include "device/back_end.h"
#include "fx/music_controller.h"
#include "match/match_controller.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/device.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "shell/game_controller.h"
#include "socketio/node_peer.h"
#include "ui/leaderboard_panel.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"
#include "ui/overlays.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

// The whole device scene against `apiHost`, with its preferences in `prefs`.
struct Device {
  explicit Device(const std::string& apiHost, PreferenceStore* store = nullptr)
      : scene(store ? *store : prefs) {
    NetworkConfig::SetApiHostName(apiHost);
    BuildDeviceScene(scene, *LoadSceneData());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
  }
  MainUiController& ui() { return *scene.Main<MainUiController>(); }
  GameState State() { return ui().GetGameState(); }

  // Frames of 1/60 s of game time, each about as long in real time, until `done` or 20 s.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scene.Frame(1.0f / 60);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Indices of the lines that hold `fragment`, in order.
  std::vector<size_t> LinesWith(std::string_view fragment) {
    std::vector<size_t> at;
    for (size_t i = 0; i < log.Lines().size(); ++i) {
      if (log.Lines()[i].text.find(fragment) != std::string::npos) at.push_back(i);
    }
    return at;
  }

  StartScreenPanelController& Start() {
    return *ui().GetViewController<StartScreenPanelController>(GameState::StartScreen);
  }
  // A press on the start screen's widget at `path`, once the screen is in.
  bool Press(std::string_view path) {
    Entity* widget = FindByPath(Start().GetEntity(), path);
    return widget && PressWidget(scene, *widget);
  }

  LogCapture log;
  MemoryPreferences prefs;
  Scene scene;
};

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::BackEnd>(BRINDLE_SERVER_PROGRAM,
                                                 std::vector<std::string>{"--threads", "2"});
    ASSERT_FALSE(server_->ApiHost().empty()) << "brindle-server did not start";
  }
  std::unique_ptr<testing::BackEnd> server_;
};

TEST_F(StartUp, TheFirstStartShowsTheStartScreenAfterConfigAuthenticationAndAvatarsInOrder) {
  Device device(server_->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  // Everything the start screen needs was there when it came.
  EXPECT_TRUE(device.scene.Main<NetworkManager>()->CurrentConfig);
  EXPECT_TRUE(device.scene.Main<UserManager>()->GetUserId());
  ASSERT_TRUE(device.scene.Main<UserManager>()->GetAllAvatarData());
  EXPECT_FALSE(device.scene.Main<UserManager>()->GetAllAvatarData()->avatars.empty());
  // The screen stays on, the frame rate is capped, the menu is blurred.
  EXPECT_TRUE(device.scene.Service<brindle::Device>().ScreenKeptOn());
  EXPECT_EQ(device.scene.Service<brindle::Device>().TargetFrameRate(), 60);
  if (TarqBuildSettings::DevBuild) {
    const auto config = device.LinesWith("Got Config");
    const auto auth = device.LinesWith("Authentication Result");
    const auto avatars = device.LinesWith("Got Avatars");
    ASSERT_EQ(config.size(), 1u);
    ASSERT_EQ(auth.size(), 1u);
    ASSERT_EQ(avatars.size(), 1u);
    EXPECT_LT(config[0], auth[0]);
    EXPECT_LT(auth[0], avatars[0]);
  }
}

TEST_F(StartUp, ARestartShowsTheStartScreenRightAfterAuthenticationWithTheSameUser) {
  Device device(server_->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  const std::optional<std::string> user = device.scene.Main<UserManager>()->GetUserId();

  device.scene.Main<GameController>()->RestartGame(1);
  EXPECT_EQ(device.State(), GameState::None);
  EXPECT_TRUE(device.scene.Main<MatchController>()->MatchEnded);
  const size_t listsBefore = device.LinesWith("Got Avatars").size();
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  // The kept list serves this start screen; the new one is still on its way.
  if (TarqBuildSettings::DevBuild) {
    EXPECT_EQ(device.LinesWith("Got Avatars").size(), listsBefore);
  }
  EXPECT_EQ(device.scene.Main<UserManager>()->GetUserId(), user);
  ASSERT_TRUE(device.RunUntil([&] {
    return device.LinesWith("Got Avatars").size() > listsBefore || !TarqBuildSettings::DevBuild;
  }));
  device.scene.Advance(0.5f);
  EXPECT_EQ(device.State(), GameState::StartScreen);
}

TEST_F(StartUp, PickingAnAvatarReplacesThePictureAndTheChoiceIsKept) {
  Device device(server_->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  device.scene.Advance(0.5f);  // the screen's entry
  const std::vector<AvatarListing>& avatars =
      device.scene.Main<UserManager>()->GetAllAvatarData()->avatars;
  ASSERT_GE(avatars.size(), 2u);

  // The avatar button opens the selection with one button per listed avatar, in list order.
  ASSERT_TRUE(device.Press("AvatarButton"));
  Entity* panel = FindByPath(device.Start().GetEntity(), "AvatarSelectionPanel");
  ASSERT_TRUE(panel->ActiveInHierarchy());
  const std::vector<AvatarSelectButton*> buttons =
      panel->GetComponentsInChildren<AvatarSelectButton>();
  ASSERT_EQ(buttons.size(), avatars.size());
  for (size_t i = 0; i < avatars.size(); ++i) EXPECT_EQ(buttons[i]->Listing().id, avatars[i].id);

  // Choosing one closes the panel, stores the choice and shows its picture.
  buttons[1]->Clicked();
  EXPECT_FALSE(panel->ActiveInHierarchy());
  EXPECT_EQ(device.scene.Main<UserManager>()->GetSelectedAvatarId(), avatars[1].id);
  ASSERT_TRUE(device.RunUntil([&] {
    const RawImage* picture = device.Start().UserAvatarImage;
    return picture->Texture && picture->GetEntity().ActiveSelf();
  }));
  // Pressed twice, the avatar button opens and then closes the panel.
  ASSERT_TRUE(device.Press("AvatarButton"));
  ASSERT_TRUE(device.Press("AvatarButton"));
  EXPECT_FALSE(panel->ActiveInHierarchy());
}

// While the server looks for an opponent the matchmaking screen flips through the cached
// avatars; once the AI is found as the opponent it stops on the AI's picture and starts the match.
TEST_F(StartUp, TheSearchFlipsThroughTheAvatarsAndStopsOnTheOpponents) {
  server_.reset();
  server_ = std::make_unique<testing::BackEnd>(
      BRINDLE_SERVER_PROGRAM,
      std::vector<std::string>{"--threads", "2", "--ai-wait", "2", "--ai-pause", "0"});
  ASSERT_FALSE(server_->ApiHost().empty());
  Device device(server_->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  device.scene.Advance(0.5f);
  ASSERT_TRUE(device.Press("ConnectButton"));
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::Matchmaker; }));
  auto* screen = device.ui().GetViewController<MatchmakerPanelController>(GameState::Matchmaker);
  // The pictures shown while searching are cached avatars, and more than one of them.
  const std::vector<std::shared_ptr<const Image>> cached =
      device.scene.Main<NetworkManager>()->GetAllAvatars();
  std::set<const Image*> shown;
  ASSERT_TRUE(device.RunUntil([&] {
    if (const Image* picture = screen->OpponentAvatar->Texture.get()) shown.insert(picture);
    return screen->Found();
  }));
  EXPECT_GE(shown.size(), 2u);
  for (const Image* picture : shown) {
    EXPECT_TRUE(std::any_of(cached.begin(), cached.end(),
                            [&](const auto& image) { return image.get() == picture; }));
  }
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::InMatch; }));
  EXPECT_EQ(screen->OpponentAvatar->Texture, screen->OpponentAvatarTex);
  EXPECT_NE(screen->OpponentAvatarTex, nullptr);
}

TEST_F(StartUp, TheSwitchesAndTheAddressOutliveTheProgramAndPrivacyOpensItsPage) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("brindle-prefs-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  {
    FilePreferences prefs(file);
    Device device(server_->ApiHost(), &prefs);
    ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
    device.scene.Advance(0.5f);
    EXPECT_FALSE(device.Start().RequestAiToggle->IsOn());
    Entity* address = FindByPath(device.Start().GetEntity(), "ServerUrl");
    ASSERT_TRUE(TypeIntoWidget(device.scene, *address, "play.example.org"));
    ASSERT_TRUE(device.Press("RequestAi"));
    ASSERT_TRUE(device.Press("MuteButton"));
    EXPECT_EQ(device.Start().MuteButton->Sprite, device.Start().MuteOnSprite);
    ASSERT_TRUE(device.Press("PrivacyButton"));
    ASSERT_EQ(device.scene.Service<brindle::Device>().OpenedUrls().size(), 1u);
    EXPECT_TRUE(
        device.scene.Service<brindle::Device>().OpenedUrls()[0].ends_with("/brindleapi/privacy"));
    // Connecting stores the address and the switch before the connection's answer.
    ASSERT_TRUE(device.Press("ConnectButton"));
    EXPECT_EQ(prefs.GetInt("aiRequest", 0), 1);
  }
  // The next launch reads them back.
  FilePreferences prefs(file);
  Device device(server_->ApiHost(), &prefs);
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  device.scene.Advance(0.5f);
  EXPECT_TRUE(device.Start().RequestAiToggle->IsOn());
  EXPECT_EQ(device.Start().ServerUrlText->Text, "play.example.org");
  EXPECT_TRUE(device.scene.Main<MusicController>()->MuteSound);
  std::filesystem::remove(file);
}

// The server dies in the middle of a match: the device shows the network error at once, with no
// crash; once the server is back, the error panel's restart leads to the start screen with the
// same user, and a new match starts.
TEST(ServerLost, TheMatchEndsInTheNetworkErrorAndTheRestartPlaysAgain) {
  const std::string web = std::to_string(testing::FreeLoopbackPort());
  const std::string socket = std::to_string(testing::FreeLoopbackPort());
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("brindle-lost-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  const std::vector<std::string> settings = {"--web-port", web, "--socket-port",   socket,
                                             "--ai-pause", "0", "--ai-candidates", "8"};
  auto server = std::make_unique<testing::BackEnd>(BRINDLE_SERVER_PROGRAM, settings, data);
  ASSERT_FALSE(server->ApiHost().empty()) << "brindle-server did not start";

  Device device(server->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  device.scene.Advance(0.5f);
  const std::optional<std::string> user = device.scene.Main<UserManager>()->GetUserId();
  ASSERT_TRUE(device.Press("RequestAi"));
  ASSERT_TRUE(device.Press("ConnectButton"));
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::InMatch; }));

  server.reset();  // killed
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::NetworkError; }));

  server = std::make_unique<testing::BackEnd>(BRINDLE_SERVER_PROGRAM, settings, data);
  ASSERT_FALSE(server->ApiHost().empty()) << "brindle-server did not start again";
  device.scene.Advance(1.5f);  // the error view's entry
  Entity* restart = device.scene.Find("RestartButton");
  ASSERT_NE(restart, nullptr);
  ASSERT_TRUE(PressWidget(device.scene, *restart));
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  EXPECT_EQ(device.scene.Main<UserManager>()->GetUserId(), user);
  device.scene.Advance(1.5f);
  ASSERT_TRUE(device.Press("ConnectButton"));
  EXPECT_TRUE(device.RunUntil([&] { return device.State() == GameState::InMatch; }));
  server.reset();
  std::filesystem::remove_all(data);
}

TEST(StartUpWithoutServer, TheNetworkErrorPanelsButtonRestartsTheChain) {
  // Nothing listens at first: the configuration fails and the error panel shows its button.
  Device device("127.0.0.1:1");
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::NetworkError; }));
  Entity* button = device.scene.Find("RestartButton");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->ActiveInHierarchy());
  EXPECT_TRUE(device.log.Contains("Web request to "));
  // The button hides at once and the restart runs the chain again (failing again here).
  button->GetComponent<Button>()->Click();
  EXPECT_FALSE(button->ActiveSelf());
  EXPECT_EQ(device.State(), GameState::None);
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::NetworkError; }));
  EXPECT_TRUE(button->ActiveInHierarchy());
}

TEST(BackButton, ASecondPressWithinThreeSecondsQuits) {
  Device device("127.0.0.1:1");
  device.scene.Frame(1.0f / 60);
  Input& input = device.scene.Service<Input>();
  brindle::Device& services = device.scene.Service<brindle::Device>();
  const Text& toast = *device.scene.Find("ToastText")->GetComponent<Text>();

  input.PressKey(Key::Escape);
  device.scene.Frame(1.0f / 60);
  EXPECT_EQ(toast.text, "Press back again to exit");
  EXPECT_FALSE(services.QuitRequested());
  // After the window has closed a press only shows the toast again.
  device.scene.Advance(3.5f);
  input.PressKey(Key::Escape);
  device.scene.Frame(1.0f / 60);
  EXPECT_FALSE(services.QuitRequested());
  device.scene.Advance(2.9f);
  input.PressKey(Key::Escape);
  device.scene.Frame(1.0f / 60);
  EXPECT_TRUE(services.QuitRequested());
}

// A view shown over a screen is what the back button closes first; only then does it ask to quit.
TEST_F(StartUp, TheBackButtonClosesTheLeaderboardBeforeAskingToQuit) {
  Device device(server_->ApiHost());
  ASSERT_TRUE(device.RunUntil([&] { return device.State() == GameState::StartScreen; }));
  Input& input = device.scene.Service<Input>();
  const Text& toast = *device.scene.Find("ToastText")->GetComponent<Text>();
  LeaderboardPanel* board = device.scene.Main<LeaderboardPanel>();
  ASSERT_NE(board, nullptr);
  // The start screen takes presses once it has come in.
  ASSERT_TRUE(device.RunUntil([&] { return device.Press("LeaderboardButton"); }));
  ASSERT_TRUE(device.RunUntil([&] { return board->Board().has_value(); }));
  ASSERT_TRUE(board->IsOpen());

  input.PressKey(Key::Escape);
  device.scene.Frame(1.0f / 60);
  EXPECT_FALSE(board->IsOpen());
  EXPECT_NE(toast.text, "Press back again to exit");
  EXPECT_EQ(device.State(), GameState::StartScreen);
  input.PressKey(Key::Escape);
  device.scene.Frame(1.0f / 60);
  EXPECT_EQ(toast.text, "Press back again to exit");
  EXPECT_FALSE(device.scene.Service<brindle::Device>().QuitRequested());
}

}  // namespace
}  // namespace brindle
