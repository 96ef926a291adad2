#pragma once
// Where the web API lives. The API host name and the local machine's address are settings:
// the environment (BRINDLE_API_HOST, BRINDLE_LOCAL_ADDRESS), then the command line
// (--api-host=NAME, --local-address=URL), else the defaults below.

#include <string>
#include <string_view>

namespace brindle {

class NetworkConfig {
 public:
  NetworkConfig() = delete;

  // Our reference back-end on this machine.
  static constexpr std::string_view kDefaultApiHost = "localhost";
  static constexpr std::string_view kDefaultLocalHostAddress = "http://localhost/";
  static constexpr int kDevPort = 7000;
  static constexpr std::string_view kApiPath = "/brindleapi/";

  // Reads the environment, then the command line (later wins). Values that are not a host name
  // (letters, digits, '.', '-', an optional ":port", or a bracketed IPv6 address) or not an
  // http(s) address ending in "/" are refused with a warning and the earlier value stays.
  static void LoadSettings(int argc, const char* const* argv);
  // Whether `host` is a host name as SetApiHostName takes it; nothing is logged.
  static bool IsHostName(std::string_view host);
  static bool SetApiHostName(std::string_view host);
  static bool SetLocalHostAddress(std::string_view address);

  // The host name, possibly with a port that then replaces the ports below.
  static std::string ApiHostName();
  // "http://HOST:7000/brindleapi/"
  static std::string DevHost();
  // "https://HOST/brindleapi/"
  static std::string ReleaseHost();
  // DevHost in development builds, else ReleaseHost.
  static std::string ApiHost();
  // The local machine's web root over plain HTTP, ending in "/".
  static std::string LocalHostAddress();
};

}  // namespace brindle
