/*
 * Keeps the API host name and the local web root in one process-wide settings object and builds
 * the web API base addresses from them. Values from the environment, the command line and the
 * setters pass the same checks before they are stored, so the builders join strings without
 * checking again. A refused value leaves the previous one in place. NetworkManager copies the
 * finished addresses in its constructor, so settings have to be loaded before it is made; a later
 * change does not reach it.
 */
#include "net/network_config.h"

#include <cstdlib>

#include "core/build_settings.h"
#include "platform/log.h"

namespace brindle {
namespace {

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// The five-character limit also keeps the sum from overflowing: the largest value reached is
// 99999, which the range check then refuses. Leading zeros pass, so "00080" counts as 80.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

// A host name or address with an optional port, and nothing that would change the rest of an
// address built around it (no '/', '@', '?', '#', spaces).
bool IsHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // A close below 2 means empty brackets, "[]". For "[::1]:8080" close is 4, the characters
    // checked are "::1" and the rest is ":8080".
    if (close == std::string_view::npos || close < 2) return false;
    for (const char c : host.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && IsPort(rest.substr(1));
  }
  // Splitting at the first colon refuses an IPv6 address without brackets: "::1" leaves ":1" as
  // the port, which is not all digits.
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (!IsPort(port)) return false;
  }
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsHostCharacter(c)) return false;
  }
  return true;
}

bool IsWebRoot(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("http://")) {
    rest = address.substr(7);
  } else if (address.starts_with("https://")) {
    rest = address.substr(8);
  } else {
    return false;
  }
  if (rest.size() < 2 || rest.back() != '/') return false;
  for (const char c : rest) {
    // Without the cast, bytes above 127 would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '@') return false;
  }
  return IsHost(rest.substr(0, rest.find('/')));
}

// Expects a host that passed IsHost. The search starts at the closing bracket, so the colons
// within "[::1]" do not count as a port, while the one in "[::1]:8080" does.
bool HasPort(std::string_view host) {
  const size_t close = host.rfind(']');
  return host.find(':', close == std::string_view::npos ? 0 : close) != std::string_view::npos;
}

bool AcceptHost(std::string_view host, std::string_view current) {
  if (IsHost(host)) return true;
  LogWarning("The API host setting is not a host name; keeping " + std::string(current));
  return false;
}

bool AcceptWebRoot(std::string_view address, std::string_view current) {
  if (IsWebRoot(address)) return true;
  LogWarning("The local address setting is not an http address ending in /; keeping " +
             std::string(current));
  return false;
}

struct Settings {
  std::string apiHost{NetworkConfig::kDefaultApiHost};
  std::string localHostAddress{NetworkConfig::kDefaultLocalHostAddress};
};

// Takes the settings as a parameter because it also runs inside the initializer of
// CurrentSettings, which must not be entered again from there.
void ApplyEnvironment(Settings& settings) {
  const char* host = std::getenv("BRINDLE_API_HOST");
  if (host && AcceptHost(host, settings.apiHost)) settings.apiHost = host;
  const char* address = std::getenv("BRINDLE_LOCAL_ADDRESS");
  if (address && AcceptWebRoot(address, settings.localHostAddress)) {
    settings.localHostAddress = address;
  }
}

// Made from the environment on first use, so a program that never calls LoadSettings still
// follows it.
Settings& CurrentSettings() {
  static Settings settings = [] {
    Settings fromEnvironment;
    ApplyEnvironment(fromEnvironment);
    return fromEnvironment;
  }();
  return settings;
}

// "--name=value" or "--name value" at args[i]; advances i past a separate value.
bool OptionValue(int argc, const char* const* argv, int& i, std::string_view name,
                 std::string_view& value) {
  const std::string_view arg = argv[i];
  if (!arg.starts_with(name)) return false;
  // What follows the name decides: "--api-hostname=x" leaves "name=x" and is no match, and a bare
  // name as the last argument has no value and is ignored.
  const std::string_view rest = arg.substr(name.size());
  if (rest.starts_with("=")) {
    value = rest.substr(1);
    return true;
  }
  if (rest.empty() && i + 1 < argc) {
    value = argv[++i];
    return true;
  }
  return false;
}

}  // namespace

void NetworkConfig::LoadSettings(int argc, const char* const* argv) {
  // Applied again even if the first use already read the environment, so it also replaces values
  // set earlier through the setters.
  ApplyEnvironment(CurrentSettings());
  for (int i = 1; i < argc; ++i) {
    std::string_view value;
    if (OptionValue(argc, argv, i, "--api-host", value)) {
      SetApiHostName(value);
    } else if (OptionValue(argc, argv, i, "--local-address", value)) {
      SetLocalHostAddress(value);
    }
  }
}

bool NetworkConfig::IsHostName(std::string_view host) {
  return IsHost(host);
}

bool NetworkConfig::SetApiHostName(std::string_view host) {
  Settings& settings = CurrentSettings();
  if (!AcceptHost(host, settings.apiHost)) return false;
  settings.apiHost = host;
  return true;
}

bool NetworkConfig::SetLocalHostAddress(std::string_view address) {
  Settings& settings = CurrentSettings();
  if (!AcceptWebRoot(address, settings.localHostAddress)) return false;
  settings.localHostAddress = address;
  return true;
}

std::string NetworkConfig::ApiHostName() {
  return CurrentSettings().apiHost;
}

std::string NetworkConfig::DevHost() {
  const std::string host = ApiHostName();
  const std::string port = HasPort(host) ? "" : ":" + std::to_string(kDevPort);
  return "http://" + host + port + std::string(kApiPath);
}

std::string NetworkConfig::ReleaseHost() {
  return "https://" + ApiHostName() + std::string(kApiPath);
}

std::string NetworkConfig::ApiHost() {
  return TarqBuildSettings::DevBuild ? DevHost() : ReleaseHost();
}

std::string NetworkConfig::LocalHostAddress() {
  return CurrentSettings().localHostAddress;
}

}  // namespace brindle
