/*
 * Splits a server address into the parts a WebSocket connection needs and formats them again as a
 * Host header and a request target. Parsing works from the outside in (scheme, fragment,
 * authority, then path and query) and returns nothing at the first part it can't accept. The
 * formatting methods check nothing themselves.
 */
#include "platform/socketio/socket_url.h"

#include <algorithm>
#include <cctype>

namespace brindle {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 0x7f can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

uint16_t DefaultPort(bool secure) {
  return secure ? 443 : 80;
}

}  // namespace

std::string SocketEndpoint::HostHeader() const {
  std::string header;
  if (host.find(':') != std::string::npos) {  // an IPv6 literal goes back into its brackets
    header.append(1, '[').append(host).append(1, ']');
  } else {
    header = host;
  }
  // With TLS, port 443 gives "host" and port 4003 gives "host:4003".
  if (port != DefaultPort(secure)) header.append(1, ':').append(std::to_string(port));
  return header;
}

std::string SocketEndpoint::Target() const {
  std::string target = path + "?EIO=4&transport=websocket";
  // The query "a=1" on the default path gives "/socket.io/?EIO=4&transport=websocket&a=1".
  if (!query.empty()) target.append(1, '&').append(query);
  return target;
}

std::optional<SocketEndpoint> ParseSocketUrl(std::string_view url) {
  SocketEndpoint endpoint;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(url.substr(0, schemeEnd));
  if (scheme == "https" || scheme == "wss") {
    endpoint.secure = true;
  } else if (scheme != "http" && scheme != "ws") {
    return std::nullopt;
  }

  std::string_view rest = url.substr(schemeEnd + 3);
  if (const size_t fragment = rest.find('#'); fragment != std::string_view::npos) {
    rest = rest.substr(0, fragment);
  }
  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view pathAndQuery =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    endpoint.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 literal without brackets is refused: "fe80::1" splits into host "fe80" and port
    // ":1", which is not a number.
    const size_t colon = authority.find(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    }
  }
  if (endpoint.host.empty()) return std::nullopt;

  endpoint.port = DefaultPort(endpoint.secure);
  if (!portText.empty()) {
    // Five digits reach 99999 at most, so the sum below can't overflow before its range is
    // checked.
    if (portText.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    endpoint.port = static_cast<uint16_t>(value);
  }

  // Without a '?' this is npos, and the substr below takes everything as the path.
  const size_t queryStart = pathAndQuery.find('?');
  endpoint.path = std::string(pathAndQuery.substr(0, queryStart));
  if (queryStart != std::string_view::npos)
    endpoint.query = std::string(pathAndQuery.substr(queryStart + 1));
  if (endpoint.path.empty()) endpoint.path = "/socket.io/";
  // The address is written into a request line: no control characters or spaces.
  for (const std::string* part : {&endpoint.host, &endpoint.path, &endpoint.query}) {
    for (unsigned char c : *part) {
      if (c <= ' ' || c == 0x7f) return std::nullopt;
    }
  }
  return endpoint;
}

}  // namespace brindle
