#pragma once
// The accept loop of both ports, the web API's and the match server's. It hands each new
// connection to its server, or refuses it when the server already holds its cap of them.
//
// When the process runs out of file descriptors (EMFILE, ENFILE) the kernel keeps the waiting
// connection in the backlog, and accepting again at once fails again at once. Instead, a spare
// descriptor kept for this is let go for a moment, to accept the waiting connection and refuse
// it as politely as at the cap; without a spare the loop pauses before it tries again. Trouble
// of each kind is logged at most once per ten seconds, with how often it happened.
//
// Everything runs on the acceptor's executor: a strand where several threads run its io_context.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace brindle::server {

// Counts an event that may recur often, and logs it as a warning at most once per interval with
// how often it happened since the line before. Not thread-safe: one executor.
class ThrottledWarning {
 public:
  static constexpr std::chrono::seconds kInterval{10};
  explicit ThrottledWarning(std::chrono::steady_clock::duration interval = kInterval)
      : interval_(interval) {}

  // Counts one event; when a line is due, logs `line(count)`.
  void Note(const std::function<std::string(size_t count)>& line);

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point logged_{};
  size_t count_ = 0;  // since the last line
};

struct AcceptPolicy {
  std::string who;  // begins the log lines: "web", "engine.io"
  size_t maxConnections = 0;
  // Sent to a refused connection, without reading from it, before it is closed; it must be
  // small enough for an empty send buffer (a short HTTP answer). Empty: closed at once.
  std::string refusal;
};

class AcceptLoop {
 public:
  struct Hooks {
    // Where the next connection's socket runs (its own strand, or the io_context itself).
    std::function<boost::asio::any_io_executor()> nextExecutor;
    std::function<size_t()> openConnections;  // now, counted against the cap
    std::function<void(boost::asio::ip::tcp::socket)> serve;
  };

  // `acceptor` is open and listening, and outlives the loop.
  AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, AcceptPolicy policy, Hooks hooks);
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  void Start();
  // Closes the acceptor: nothing is accepted after this.
  void Stop();

 private:
  void Accept();
  void OnAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void OutOfDescriptors(const boost::system::error_code& error);
  // Accepts one waiting connection on the spare descriptor and refuses it; false when there is
  // no spare, none was waiting, or the accept failed anyway.
  bool ShedOne();
  void Refuse(boost::asio::ip::tcp::socket& socket);
  void RetryLater();

  boost::asio::ip::tcp::acceptor& acceptor_;
  AcceptPolicy policy_;
  Hooks hooks_;
  boost::asio::steady_timer retry_;
  int spare_ = -1;  // a descriptor on /dev/null, held for the moment there is none left
  ThrottledWarning overCap_;
  ThrottledWarning exhausted_;
  ThrottledWarning failed_;
};

// Makes room for `connections` (the caps of both ports) and a reserve for the rest of the
// process among the file descriptors it may open: the soft limit (RLIMIT_NOFILE) is raised
// towards the hard one as far as they need, as a desktop's 1024 would not hold the default caps.
// Warns when even the hard limit is short: the caps then cannot all be reached, and connections
// past the limit are refused as out of descriptors.
void FitDescriptorLimit(size_t connections);

}  // namespace brindle::server
