// The start-up chain against a fixture web API whose one request fails in transport: each of
// the three shows the network error, and the chain stops there.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/web_api_fixture.h"
#include "platform/log.h"
#include "scene/device_scene.h"
#include "ui/main_ui_controller.h"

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
    while (MainUiController::Instance->GetGameState() != GameState::NetworkError &&
           std::chrono::steady_clock::now() < deadline) {
      scene.Frame(1.0f / 60);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(MainUiController::Instance->GetGameState(), GameState::NetworkError);
    scene.Advance(1.0f);
    // Every step before the failed one ran once, none after it, and no start screen came.
    for (size_t step = 0; step < chain.size(); ++step) {
      EXPECT_EQ(api.RequestsFor(chain[step]).size(), step <= failing ? 1u : 0u) << chain[step];
    }
    EXPECT_EQ(MainUiController::Instance->GetGameState(), GameState::NetworkError);
    EXPECT_TRUE(log.Contains("Web request to "));
  }
}

}  // namespace
}  // namespace brindle::test
