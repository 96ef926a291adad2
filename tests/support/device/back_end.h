#pragma once
// brindle-server in a process of its own, on free loopback ports with a scratch data directory
// that goes with it: the back-end the whole-match tests and the device benchmarks play against.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "socketio/node_peer.h"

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

 private:
  std::filesystem::path data_;
  bool ownsData_ = false;
  std::unique_ptr<ChildProcess> process_;
  std::string apiHost_;
};

}  // namespace brindle::testing
