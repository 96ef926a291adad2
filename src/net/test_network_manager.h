#pragma once
// A stand-alone connection test for a match server: placed in a scene, it connects to serverUrl
// as soon as it starts, writes what happens to the platform's log (in every build), and reads
// the payload of the test event "on_test" as a game-prepared record. It shares nothing with
// NetworkManager; the client's own reconnection stays on.

#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/socketio/client.h"

namespace brindle {

class TestNetworkManager final : public MainComponent<TestNetworkManager> {
 public:
  // The match server port that the default address uses.
  static constexpr int kDefaultPort = 4003;
  // "http://HOST:4003/socket.io/", HOST being the API host setting without its port (the
  // reference back-end serves the web API and the match server from one host).
  static std::string DefaultServerUrl();

  void Start() override { ConnectServer(); }

  // Connects to serverUrl; called again, it replaces the earlier connection.
  void ConnectServer();

  std::string serverUrl = DefaultServerUrl();  // may be changed before the component starts

 private:
  std::unique_ptr<SocketIoClient> _manager;  // closed when this component goes
};

}  // namespace brindle
