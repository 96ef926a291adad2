#pragma once
// The address of a Socket.IO server as the game configures it ("http://host:4003/socket.io/")
// and the WebSocket request that opens an Engine.IO v4 connection there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

struct SocketEndpoint {
  bool secure = false;  // https or wss: TLS with the certificate checked against the host
  std::string host;     // name or address, without the brackets of an IPv6 literal
  uint16_t port = 0;
  std::string path;   // the Engine.IO endpoint, "/socket.io/" when the address names none
  std::string query;  // extra query parameters from the address, without '?'

  // The value of the Host header: the host, and the port when it is not the scheme's default.
  std::string HostHeader() const;
  // The request target of the WebSocket upgrade.
  std::string Target() const;
};

// Accepts http, https, ws and wss addresses; nothing for anything else (no user info, a port in
// 1..65535, a non-empty host).
std::optional<SocketEndpoint> ParseSocketUrl(std::string_view url);

}  // namespace brindle
