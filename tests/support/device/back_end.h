#pragma once
// brindle-server in a process of its own, on free loopback ports with a scratch data directory
// that goes with it: the back-end the whole-match tests and the device benchmarks play against.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.h"
#include "socketio/node_peer.h"
#include "wire/records.h"

namespace brindle::testing {

class BackEnd {
 public:
  // `program` is brindle-server; `settings` are added to the ports and the data directory, and
  // win over them. With `dataDirectory` the store lives there and outlives this back-end.
  BackEnd(const std::string& program, const std::vector<std::string>& settings,
          const std::filesystem::path& dataDirectory = {});
  ~BackEnd();
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  // "127.0.0.1:PORT" of its web API; empty when it did not start within a minute.
  const std::string& ApiHost() const { return apiHost_; }
  // Where its store lives (brindle.sqlite3 in it).
  const std::filesystem::path& DataDirectory() const { return data_; }
  // The match server's port; 0 when it did not start.
  int SocketPort() const { return socketPort_; }
  // Reads the server's log until `count` of its lines hold `text`, or `timeout` passes; the
  // lines that hold it.
  std::vector<std::string> WaitForLines(std::string_view text, size_t count,
                                        std::chrono::milliseconds timeout);

 private:
  std::filesystem::path data_;
  bool ownsData_ = false;
  std::unique_ptr<ChildProcess> process_;
  std::string apiHost_;
  int socketPort_ = 0;
};

// The body of the web API's answer to `route` (a path under /brindleapi/) with `form`, sent as
// `method`; nothing when it did not finish within 10 s or its status is not 2xx.
std::optional<std::string> WebAnswer(const std::string& apiHost, HttpMethod method,
                                     std::string_view route, HttpForm form);

// The web API's answer to "authenticate" with `token` (a new guest for none).
std::optional<AuthenticationModel> Authenticate(const std::string& apiHost,
                                                const std::string& token);

}  // namespace brindle::testing
