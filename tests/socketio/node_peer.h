#pragma once
// Node.js peers for the Socket.IO tests and benchmarks: a child process whose lifetime is tied to
// the object that started it. The child is killed and reaped on destruction, and the peers exit
// by themselves when their standard input closes, so even a crashed test leaves none behind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::testing {

// The source tree: $BRINDLE_ROOT, or the tree this program was built from.
std::string SourceRoot();

// A loopback port where nothing listens: one the system just handed out and took back.
uint16_t FreeLoopbackPort();

// A program run with its standard input and output piped to this process.
class ChildProcess {
 public:
  // `words` is the program (looked up on the PATH) and its arguments; with `withErrors` its
  // standard error joins the piped output, so its log can be read too.
  explicit ChildProcess(std::vector<std::string> words, bool withErrors = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running() const { return pid_ > 0; }
  // The next line of the child's output, waiting at most `timeout`; nothing on time-out or when
  // the child has closed its output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix` and returns it; nothing when `timeout` passed.
  std::optional<std::string> WaitForLine(std::string_view prefix,
                                         std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Reads the child's output to its end and waits for it to exit: its exit status, or nothing
  // when it did not end within `timeout` (or was killed by a signal).
  std::optional<int> ExitStatus(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // the child's standard input
  int output_ = -1;  // the child's standard output
  std::string pending_;
  std::vector<std::string> lines_;
};

class NodeProcess : public ChildProcess {
 public:
  // Runs `node script args...`.
  NodeProcess(const std::string& script, const std::vector<std::string>& args);
};

// tests/peers/sio_server.js on an ephemeral loopback port.
class SioServerPeer {
 public:
  // `args` are the script's options (see the script); the port is chosen unless "--port" is given.
  // Running() is false when the server did not come up (node or tests/peers/node_modules missing).
  explicit SioServerPeer(std::vector<std::string> args = {});

  bool Running() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT/socket.io/", or with another scheme and host.
  std::string Url(std::string_view scheme = "http", std::string_view host = "127.0.0.1") const;
  NodeProcess& Process() { return *process_; }

 private:
  std::unique_ptr<NodeProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace brindle::testing
