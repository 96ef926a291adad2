#pragma once
// The channel log of development builds: "CHANNEL -- message" lines to the platform's log.
// Release builds write nothing through it. No caller may pass a text that holds the user token.

#include <string_view>

namespace brindle {

// The log channel; the numbers are the stored values.
enum class LogType : int {
  Default = 0,   // no prefix
  INCOMING = 1,  // what arrives from the servers, and requests that fetch data
  OUTGOING = 2,  // what goes to the match server, image requests, connection attempts
  MATCH = 3,     // the course of a match
  USERDATA = 4,  // changes to the stored profile
};

class Debugger {
 public:
  Debugger() = delete;

  // An information line, in development builds only.
  static void I(std::string_view message, LogType channel);
  // A warning line, in development builds only.
  static void W(std::string_view message, LogType channel);
};

}  // namespace brindle
