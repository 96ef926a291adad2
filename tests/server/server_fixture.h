#pragma once
// Helpers for the back-end's tests: a server on a free loopback port with its store in a fresh
// temporary directory, and HTTP requests to it through libcurl.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "server/server.h"
#include "server/settings.h"

namespace brindle::server::testing {

struct Reply {
  long status = 0;  // 0 when the request failed in transport
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;                  // sent as a form unless a Content-Type header says else
  std::vector<std::string> headers;  // "Name: value"
};

// One request on a new connection, at most 10 s. The path goes out exactly as written (no
// squashing of "..").
Reply Fetch(const Request& request);
inline Reply Get(const std::string& url) {
  return Fetch({"GET", url, "", {}});
}
inline Reply Post(const std::string& url, const std::string& body) {
  return Fetch({"POST", url, body, {}});
}

// Writes `bytes` to the port and returns everything read until the server closes; nothing if
// it has not closed after 10 s.
std::optional<std::string> SendRaw(uint16_t port, const std::string& bytes);

// Collects every log line while it lives, from any thread (LogCapture is for one thread).
class SharedLog {
 public:
  SharedLog()
      : previous_(SetLogSink([this](LogLevel, std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  ~SharedLog() { SetLogSink(std::move(previous_)); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

// A directory under the system's temporary folder, removed with everything in it.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline ServerSettings TestSettings(const std::filesystem::path& dataDirectory) {
  ServerSettings settings;
  settings.webPort = 0;  // free ports
  settings.socketPort = 0;
  settings.threads = 2;
  settings.dataDirectory = dataDirectory;
  settings.shutdownGrace = std::chrono::seconds(5);
  return settings;
}

// A started server; Base() is the web API's address ending in "/".
class RunningServer {
 public:
  explicit RunningServer(const std::filesystem::path& dataDirectory)
      : RunningServer(TestSettings(dataDirectory)) {}
  explicit RunningServer(const ServerSettings& settings)
      : server_(std::make_unique<Server>(settings)) {
    server_->Start();
  }
  Server& operator*() { return *server_; }
  Server* operator->() { return server_.get(); }
  std::string Base() const { return server_->Settings().publicUrl + "/"; }
  uint16_t Port() const { return server_->WebPort(); }
  void Stop() { server_->Stop(); }

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace brindle::server::testing
