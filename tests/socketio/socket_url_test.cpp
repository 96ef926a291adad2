#include "platform/socketio/socket_url.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(SocketUrl, ReadsTheAddressesTheGameConfigures) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    uint16_t port;
    std::string hostHeader;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"http://match.example:4003/socket.io/", false, "match.example", 4003, "match.example:4003",
       "/socket.io/?EIO=4&transport=websocket"},
      {"https://match.example/socket.io/", true, "match.example", 443, "match.example",
       "/socket.io/?EIO=4&transport=websocket"},
      {"HTTP://127.0.0.1:80", false, "127.0.0.1", 80, "127.0.0.1",
       "/socket.io/?EIO=4&transport=websocket"},
      {"wss://[::1]:8443/rt/?room=2#top", true, "::1", 8443, "[::1]:8443",
       "/rt/?EIO=4&transport=websocket&room=2"},
      {"ws://localhost?x=1", false, "localhost", 80, "localhost",
       "/socket.io/?EIO=4&transport=websocket&x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto endpoint = ParseSocketUrl(c.url);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->secure, c.secure);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->HostHeader(), c.hostHeader);
    EXPECT_EQ(endpoint->Target(), c.target);
  }
}

TEST(SocketUrl, RefusesWhatIsNoServerAddress) {
  for (std::string_view bad :
       {"", "match.example:4003", "ftp://match.example/", "http://", "http://:4003/",
        "http://host:0/", "http://host:65536/", "http://host:12a/", "http://host:/",
        "http://user:secret@host/", "http://[::1/", "http://[::1]x/", "http://host/a b",
        "http://host/\r\nX-Injected: 1"}) {
    EXPECT_FALSE(ParseSocketUrl(bad)) << bad;
  }
}

}  // namespace
}  // namespace brindle
