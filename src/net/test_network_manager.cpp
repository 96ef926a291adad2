/*
 * Builds a default address from the API host and opens a Socket.IO client whose handlers only
 * write to the log. ConnectServer registers the handlers before its own call to Open. The client
 * belongs to _manager, so a second call replaces it.
 */
#include "net/test_network_manager.h"

#include <optional>

#include "net/network_config.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "wire/records.h"

namespace brindle {
namespace {

// "name", "name:port", "[v6]" or "[v6]:port" without the port.
std::string WithoutPort(const std::string& host) {
  // The brackets stay, because a v6 address has colons of its own; without a ']', npos + 1 wraps
  // to 0 and the result is empty.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

}  // namespace

std::string TestNetworkManager::DefaultServerUrl() {
  return "http://" + WithoutPort(NetworkConfig::ApiHostName()) + ":" +
         std::to_string(kDefaultPort) + "/socket.io/";
}

void TestNetworkManager::ConnectServer() {
  LogInfo("OUTGOING connecting to server");
  // Automatic connection and reconnection on (the client's defaults).
  SocketIoOptions options;
  options.autoDecodePayload = true;
  _manager = GetScene().Service<SocketIoService>().CreateClient(serverUrl, options);
  _manager->On("connect", [](const SocketIoEvent&) { LogInfo("INCOMING connected to server"); });
  _manager->On("error",
               [](const SocketIoEvent&) { LogInfo("INCOMING Error connecting to server"); });
  _manager->On("on_test", [](const SocketIoEvent& event) {
    LogInfo("INCOMING on_test");
    const std::string* text = event.Text();
    std::string error;
    // A missing text skips the parsing, so error stays empty and the warning ends without a
    // reason.
    if (text == nullptr || !FromJson<OnGamePreparedModel>(*text, &error)) {
      LogWarning("on_test: the payload is not a game-prepared record" +
                 (error.empty() ? std::string() : " (" + error + ")"));
      return;
    }
    LogInfo("data " + *text);
  });
  // Opens once, whether the automatic connection or this call comes first.
  _manager->Open();
}

}  // namespace brindle
