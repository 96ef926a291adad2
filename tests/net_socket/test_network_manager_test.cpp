// The socket test client against the stock npm socket.io server: its default address, its log
// lines (written in every build), the "on_test" event, and closing when it goes.

#include "net/test_network_manager.h"

#include <gtest/gtest.h>

#include "net/network_config.h"
#include "net_socket/match_peer.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HasLine;
using test::MatchPeer;

TEST(TestNetworkManagerAddress, IsTheHostSettingOnPort4003) {
  EXPECT_EQ(TestNetworkManager::DefaultServerUrl(), "http://localhost:4003/socket.io/");
  ASSERT_TRUE(NetworkConfig::SetApiHostName("match.example.org:7001"));
  EXPECT_EQ(TestNetworkManager::DefaultServerUrl(), "http://match.example.org:4003/socket.io/");
  ASSERT_TRUE(NetworkConfig::SetApiHostName("[::1]:7001"));
  EXPECT_EQ(TestNetworkManager::DefaultServerUrl(), "http://[::1]:4003/socket.io/");
  NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
}

// The component in a scene of its own, aimed at `url` before it starts.
struct TestClientScene {
  explicit TestClientScene(std::string url) {
    entity = &scene.CreateEntity("SocketTest");
    client = &entity->AddComponent<TestNetworkManager>();
    client->serverUrl = std::move(url);
  }
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + test::kBound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scene.Frame(0.001f);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  MemoryPreferences prefs;
  Scene scene{prefs};
  Entity* entity = nullptr;
  TestNetworkManager* client = nullptr;
  std::unique_ptr<SocketIoClient> driver;
};

// The information lines, without the client's own diagnostics.
std::vector<std::string> InfoTexts(const LogCapture& log) {
  std::vector<std::string> texts;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.level == LogLevel::Info && !line.text.starts_with("socket.io:")) {
      texts.push_back(line.text);
    }
  }
  return texts;
}

TEST(TestNetworkManager, ConnectsOnStartAndReadsTheTestEvent) {
  MatchPeer peer;
  ASSERT_TRUE(peer.Running());
  LogCapture log;
  TestClientScene test(peer.Url());
  ASSERT_TRUE(test.RunUntil([&] { return HasLine(log, "INCOMING connected to server"); }));
  EXPECT_EQ(log.Lines().front().text, "OUTGOING connecting to server");

  SocketIoOptions options;
  options.reconnection = false;
  test.driver = test.scene.Service<SocketIoService>().CreateClient(peer.Url("?driver=1"), options);
  const std::string prepared = R"({"game_info":{"home_score":"0","away_score":"0"},)"
                               R"("is_playing_home":false,"home_team":{"name":"Åsa"}})";
  auto relay = [&](const json& args) {
    test.driver->Emit("relay", json{{"event", "on_test"}, {"args", args}}.dump());
  };
  relay(json::array({prepared}));
  relay(json::array({"[1, 2"}));  // not a game-prepared record
  relay(json::array({prepared}));
  ASSERT_TRUE(test.RunUntil([&] { return test::LineCount(log, "data " + prepared) == 2; }));

  // The valid records give both lines, the invalid one only the first (and a warning).
  const std::vector<std::string> lines = InfoTexts(log);
  const auto first = std::find(lines.begin(), lines.end(), "INCOMING on_test");
  const std::vector<std::string> expected = {"INCOMING on_test", "data " + prepared,
                                             "INCOMING on_test", "INCOMING on_test",
                                             "data " + prepared};
  EXPECT_EQ(std::vector<std::string>(first, lines.end()), expected);
  EXPECT_TRUE(log.Contains("on_test: the payload is not a game-prepared record"));
  EXPECT_EQ(test::LineCount(log, "INCOMING on_test"), 3u);
  // Started once: the automatic connection and the explicit open made one connection.
  EXPECT_EQ(peer.CountLines("connect "), 1u);

  // Going away closes the connection in an orderly way.
  test.scene.Destroy(*test.entity);
  ASSERT_TRUE(test::PeerWrote(test, peer, "disconnect ", 1, "client namespace disconnect"));
}

TEST(TestNetworkManager, LogsConnectionErrorsWhileItsReconnectionGoesOn) {
  LogCapture log;
  TestClientScene test("http://127.0.0.1:" + std::to_string(test::DeadPort()) + "/socket.io/");
  // The first failure at once, the next after the client's own back-off (about a second).
  ASSERT_TRUE(test.RunUntil(
      [&] { return test::LineCount(log, "INCOMING Error connecting to server") >= 2; }));
  EXPECT_EQ(log.Lines().front().text, "OUTGOING connecting to server");
  EXPECT_FALSE(HasLine(log, "INCOMING connected to server"));
}

}  // namespace
}  // namespace brindle
