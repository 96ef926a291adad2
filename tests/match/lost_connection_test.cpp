// A headless device plays a whole match against brindle-server, then meets a lost connection in
// the set-up of its next match, from the stock npm socket.io server (tests/peers/match_peer.js)
// that stands in as the second match's server: the device shows the network error instead of
// waiting for ever.

#include <gtest/gtest.h>

#include "device/back_end.h"
#include "device/device_session.h"
#include "net_socket/match_peer.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(LostConnection, InTheSetUpOfTheSecondMatchShowsTheNetworkError) {
  // A short match against a quick AI: the first match only has to end.
  testing::BackEnd server(BRINDLE_SERVER_PROGRAM, {"--ai-pause", "0", "--ai-candidates", "8",
                                                   "--turn-limit", "4", "--threads", "2"});
  ASSERT_FALSE(server.ApiHost().empty()) << "brindle-server did not start";
  test::MatchPeer peer;
  ASSERT_TRUE(peer.Running()) << "node or tests/peers/node_modules missing";

  testing::DeviceSession device(
      {.apiHost = server.ApiHost(), .seed = 5, .requestAi = true, .speed = 20});
  ASSERT_TRUE(device.PlayMatch(120s)) << "the first match did not reach its end";

  // The second match's server is the stand-in, steered through a driver connection.
  device.GetScene().Main<NetworkManager>()->CurrentConfig->socketUrl = "http://127.0.0.1";
  device.GetScene().Main<NetworkManager>()->CurrentConfig->socketPort = peer.Port();
  SocketIoOptions options;
  options.reconnection = false;
  const std::unique_ptr<SocketIoClient> driver =
      device.GetScene().Service<SocketIoService>().CreateClient(peer.Url("?driver=1"), options);
  enum class Step { Searching, Found, Dropped } step = Step::Searching;
  bool networkError = false;
  const std::optional<OnGameEnded> second = device.PlayMatch(30s, [&] {
    MatchController& match = *device.GetScene().Main<MatchController>();
    if (step == Step::Searching && driver->Connected() &&
        peer.CountLines("event request_game") > 0) {
      MatchFoundModel found;
      found.playerA.id = device.GetScene().Main<UserManager>()->GetUserId().value_or("");
      found.playerB.id = "them";
      driver->Emit("relay",
                   json{{"event", "match_found"}, {"args", json::array({ToJson(found)})}}.dump());
      step = Step::Found;
    } else if (step == Step::Found && match.MatchFoundData) {
      // The set-up has begun: the server is gone before it prepared the match.
      driver->Emit("drop_players");
      step = Step::Dropped;
    }
    networkError = networkError || device.GetScene().Main<MainUiController>()->GetGameState() ==
                                       GameState::NetworkError;
  });
  EXPECT_EQ(step, Step::Dropped);
  EXPECT_FALSE(second);
  EXPECT_TRUE(networkError) << "the lost connection went unnoticed";
  EXPECT_EQ(device.GetScene().Main<GameController>()->NetworkErrorCount(), 1);
}

}  // namespace
}  // namespace brindle
