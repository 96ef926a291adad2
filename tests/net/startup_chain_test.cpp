// The start-up chain on the whole device scene against a fixture web API: each of its three
// requests failing shows the network error and stops the chain; a failed sign-in keeps the
// account for the next launch; a hostile avatar list and a slow picture do not stop the game.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "net/web_api_fixture.h"
#include "platform/log.h"
#include "scene/device_scene.h"
#include "ui/main_ui_controller.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle::test {
namespace {

using namespace std::chrono_literals;

TEST(StartUpChain, EachOfItsRequestsFailingShowsTheNetworkErrorAndStopsTheChain) {
  const std::vector<std::string> chain = {"/brindleapi/getconfig", "/brindleapi/authenticate",
                                          "/brindleapi/getAvatars"};
  for (size_t failing = 0; failing < chain.size(); ++failing) {
    SCOPED_TRACE(chain[failing]);
    FixtureWebApi api;
    api.Override(chain[failing], FixtureReply::Of(FixtureReply::Kind::CloseAtOnce));
    NetworkConfig::SetApiHostName(api.Origin().substr(std::string_view("http://").size()));
    MemoryPreferences prefs;
    Scene scene(prefs);
    BuildDeviceScene(scene, *LoadSceneData());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);

    LogCapture log;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scene.Main<MainUiController>()->GetGameState() != GameState::NetworkError &&
           std::chrono::steady_clock::now() < deadline) {
      scene.Frame(1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(scene.Main<MainUiController>()->GetGameState(), GameState::NetworkError);
    scene.Advance(1.0f);
    // Every step before the failed one ran once, none after it, and no start screen came.
    for (size_t step = 0; step < chain.size(); ++step) {
      EXPECT_EQ(api.RequestsFor(chain[step]).size(), step <= failing ? 1u : 0u) << chain[step];
    }
    EXPECT_EQ(scene.Main<MainUiController>()->GetGameState(), GameState::NetworkError);
    EXPECT_TRUE(log.Contains("Web request to "));
  }
}

// One launch of the game on `prefs`, the device's store, against `api`.
struct Launch {
  Launch(const FixtureWebApi& api, PreferenceStore& prefs) : scene(prefs) {
    NetworkConfig::SetApiHostName(api.Origin().substr(std::string_view("http://").size()));
    BuildDeviceScene(scene, *LoadSceneData());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
  }
  GameState State() const { return scene.Main<MainUiController>()->GetGameState(); }
  // Frames with game time about as fast as real time, so the game's own timers (the
  // matchmaking screen's, which its view arms when it is made) stay far off while the loopback
  // works; false when `done` did not come within 10 s.
  bool RunInRealTime(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scene.Frame(1.0f / 60);
      std::this_thread::sleep_for(16ms);
    }
    return true;
  }
  // Runs frames until the start-up chain ended, in the start screen or the network error.
  GameState StartUp() {
    RunFramesUntil(scene, [&] {
      return State() == GameState::StartScreen || State() == GameState::NetworkError;
    });
    return State();
  }

  Scene scene;
};

UserModel Stored(const PreferenceStore& prefs) {
  return FromJson<UserModel>(prefs.GetString("user", "")).value_or(UserModel("", 0));
}

// The web API answers one sign-in badly (the disk-full run's answer, or another user's record
// under a failing status), the others well. The launch it fails shows the network error and
// keeps the profile; the launch after it signs the same player in again.
TEST(StartUpChain, AFailedSignInKeepsThePlayersAccount) {
  struct BadSignIn {
    const char* what;
    FixtureReply reply;
  };
  const BadSignIn rows[] = {
      {"status 500 with an error record", {.status = 500, .body = R"({"error":"disk full"})"}},
      {"status 200 with an error record", {.body = R"({"error":"disk full"})"}},
      {"status 503 with another user's record",
       {.status = 503, .body = R"({"name":"x","token":"tok-x","id":"intruder","team":{}})"}},
  };
  for (const BadSignIn& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureWebApi api;
    // A web API that knows its users by token: no token, or an unknown one, is a new guest.
    std::map<std::string, std::string> users;
    int signIns = 0;
    api.AnswerWith("/brindleapi/authenticate", [&](const FixtureRequest& request) {
      if (++signIns == 2) return row.reply;
      std::string token =
          request.body.starts_with("token=") ? request.body.substr(6) : std::string();
      if (!users.contains(token)) {
        token = "tok-" + std::to_string(signIns);
        users[token] = "guest-" + std::to_string(signIns);
      }
      return FixtureReply{.body = R"({"name":"g","token":")" + token + R"(","id":")" +
                                  users[token] + R"(","team":{"exp":0,"lvl":1}})"};
    });
    MemoryPreferences prefs;

    ASSERT_EQ(Launch(api, prefs).StartUp(), GameState::StartScreen);
    const UserModel player = Stored(prefs);
    ASSERT_FALSE(player.UserId.empty());
    {
      LogCapture log;
      EXPECT_EQ(Launch(api, prefs).StartUp(), GameState::NetworkError);
      EXPECT_TRUE(log.Contains("/brindleapi/authenticate failed") ||
                  log.Contains("The authenticate answer is not the expected record"));
    }
    EXPECT_EQ(Stored(prefs).UserToken, player.UserToken);
    EXPECT_EQ(Stored(prefs).UserId, player.UserId);

    ASSERT_EQ(Launch(api, prefs).StartUp(), GameState::StartScreen);
    EXPECT_EQ(Stored(prefs).UserToken, player.UserToken);
    EXPECT_EQ(Stored(prefs).UserId, player.UserId);
    EXPECT_EQ(signIns, 3);
  }
}

// A list of 200,000 avatars: the first kMaxAvatars are kept and downloaded, never more than a
// few at a time, and the game goes on to its start screen.
TEST(StartUpChain, AHugeAvatarListIsCutAndItsPicturesComeAFewAtATime) {
  constexpr int kListed = 200'000;
  FixtureWebApi api;
  std::string list = R"({"avatars":[)";
  for (int i = 1; i <= kListed; ++i) {
    if (i > 1) list += ',';
    list += R"({"name":"a)" + std::to_string(i) + R"(","id":)" + std::to_string(i) + "}";
  }
  list += "]}";
  api.Override("/brindleapi/getAvatars", {.body = list});
  MemoryPreferences prefs;
  Launch game(api, prefs);
  LogCapture log;

  size_t mostAtOnce = 0;
  auto settled = [&] {
    mostAtOnce = std::max(mostAtOnce, game.scene.Service<HttpClient>().InFlight());
    return game.scene.Main<NetworkManager>()->GetAllAvatars().size() == NetworkManager::kMaxAvatars;
  };
  ASSERT_TRUE(game.RunInRealTime([&] { return game.State() == GameState::StartScreen; }));
  const size_t inFlightAtTheStartScreen = game.scene.Service<HttpClient>().InFlight();
  ASSERT_TRUE(game.RunInRealTime(settled));
  RunFrames(game.scene, 30);

  EXPECT_LE(inFlightAtTheStartScreen, NetworkManager::kMaxImageDownloads);
  EXPECT_LE(mostAtOnce, NetworkManager::kMaxImageDownloads);
  size_t pictures = 0;
  for (const FixtureRequest& request : api.Requests()) {
    pictures += request.target.starts_with("/img/avatars/");
  }
  EXPECT_EQ(pictures, NetworkManager::kMaxAvatars);
  EXPECT_EQ(game.scene.Main<UserManager>()->GetAllAvatarData()->avatars.size(),
            NetworkManager::kMaxAvatars);
  EXPECT_TRUE(log.Contains("The avatar list has 200000 entries; only the first 64 are kept"));
  EXPECT_EQ(game.State(), GameState::StartScreen);
  EXPECT_EQ(game.scene.Main<GameController>()->NetworkErrorCount(), 0);
}

// A picture that dribbles in at a byte a second: the game reaches its start screen, the slow
// picture is given up and left missing without the network error, and pictures still come.
TEST(StartUpChain, ASlowPictureIsLeftMissingAndTheGameGoesOn) {
  FixtureWebApi api;
  api.Override("/img/avatars/owl",
               {.kind = FixtureReply::Kind::Dribble, .body = MakePng(8, 8, 1, 2, 3)});
  MemoryPreferences prefs;
  Launch game(api, prefs);
  // Short bounds for the test: the client's own time-outs hold for every request.
  game.scene.Service<HttpClient>().SetTimeouts({.connectSeconds = 2.0f, .requestSeconds = 1.5f});
  LogCapture log;
  ASSERT_EQ(game.StartUp(), GameState::StartScreen);
  ASSERT_TRUE(game.RunInRealTime([&] { return log.Contains("/img/avatars/owl is left missing"); }));
  EXPECT_EQ(game.State(), GameState::StartScreen);
  EXPECT_EQ(game.scene.Main<GameController>()->NetworkErrorCount(), 0);

  std::shared_ptr<const Image> fox;
  game.scene.Main<NetworkManager>()->GetAvatarTexture(std::string("fox"),
                                                      [&](const auto& image) { fox = image; });
  ASSERT_TRUE(game.RunInRealTime([&] { return fox != nullptr; }));
  EXPECT_NE(fox, NetworkManager::PlaceholderImage());
  EXPECT_EQ(game.State(), GameState::StartScreen);
  EXPECT_EQ(game.scene.Main<GameController>()->NetworkErrorCount(), 0);
}

}  // namespace
}  // namespace brindle::test
