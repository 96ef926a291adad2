#include "server/accept_loop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/log.h"

namespace brindle::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Before accepting again after a failure that no spare descriptor could get past.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Descriptors the process needs besides its connections: the store, the event loops, the log,
// the spares.
constexpr size_t kOtherDescriptors = 64;

int OpenSpare() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool IsOutOfDescriptors(const error_code& error) {
  return error == boost::system::errc::too_many_files_open ||
         error == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

void ThrottledWarning::Note(const std::function<std::string(size_t count)>& line) {
  ++count_;
  const auto now = std::chrono::steady_clock::now();
  if (logged_ != std::chrono::steady_clock::time_point{} && now - logged_ < interval_) return;
  LogWarning(line(count_));
  count_ = 0;
  logged_ = now;
}

AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, AcceptPolicy policy, Hooks hooks)
    : acceptor_(acceptor),
      policy_(std::move(policy)),
      hooks_(std::move(hooks)),
      retry_(acceptor.get_executor()),
      spare_(OpenSpare()) {}

AcceptLoop::~AcceptLoop() {
  if (spare_ >= 0) close(spare_);
}

void AcceptLoop::Start() {
  // Only the accept on the spare is synchronous, and it must never wait.
  error_code ignored;
  acceptor_.non_blocking(true, ignored);
  Accept();
}

void AcceptLoop::Stop() {
  error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

void AcceptLoop::Accept() {
  acceptor_.async_accept(hooks_.nextExecutor(),
                         [this](const error_code& error, tcp::socket socket) {
                           // Cancelled: the acceptor closed, and its owner may be gone.
                           if (error == asio::error::operation_aborted) return;
                           OnAccept(error, std::move(socket));
                         });
}

void AcceptLoop::OnAccept(const error_code& error, tcp::socket socket) {
  if (!acceptor_.is_open()) return;  // stopped
  if (IsOutOfDescriptors(error)) return OutOfDescriptors(error);
  if (error) {
    failed_.Note([&](size_t count) {
      return policy_.who + ": accept failed (" + error.message() + "), " + std::to_string(count) +
             " times since the last report";
    });
    return RetryLater();
  }
  if (hooks_.openConnections() >= policy_.maxConnections) {
    Refuse(socket);
    overCap_.Note([&](size_t count) {
      return policy_.who + ": refused " + std::to_string(count) + " connections over the cap of " +
             std::to_string(policy_.maxConnections);
    });
  } else {
    hooks_.serve(std::move(socket));
  }
  Accept();
}

void AcceptLoop::OutOfDescriptors(const error_code& error) {
  exhausted_.Note([&](size_t count) {
    return policy_.who + ": out of file descriptors (" + error.message() + "), " +
           std::to_string(count) +
           " times since the last report; new connections are refused until some close";
  });
  // The kernel refuses an accept for want of a descriptor before it looks for a connection, so
  // this comes also with none waiting: only a connection taken off the queue calls for the next.
  if (ShedOne()) return Accept();
  RetryLater();
}

bool AcceptLoop::ShedOne() {
  // Some connections closed since the spare was let go: take it back first.
  if (spare_ < 0) spare_ = OpenSpare();
  if (spare_ < 0) return false;
  close(spare_);
  error_code error;
  tcp::socket socket(acceptor_.get_executor());
  acceptor_.accept(socket, error);
  if (!error) Refuse(socket);
  // Another thread may take the descriptor meanwhile; then the next shed takes it back.
  spare_ = OpenSpare();
  return !error;
}

void AcceptLoop::Refuse(tcp::socket& socket) {
  error_code ignored;
  if (!policy_.refusal.empty()) {
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(policy_.refusal), ignored);
    // What the request sent already is read, so that the close does not reset the connection
    // before the peer has read the answer.
    std::array<char, 4096> scratch;
    socket.read_some(asio::buffer(scratch), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  socket.close(ignored);
}

void AcceptLoop::RetryLater() {
  retry_.expires_after(kRetryPause);
  retry_.async_wait([this](const error_code& error) {
    if (!error && acceptor_.is_open()) Accept();
  });
}

void FitDescriptorLimit(size_t connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t needed = connections + kOtherDescriptors;
  if (needed <= limit.rlim_cur) return;
  if (limit.rlim_max > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (needed <= limit.rlim_cur) return;
  }
  LogWarning("server: the connection caps need about " + std::to_string(needed) +
             " file descriptors, more than the " + std::to_string(limit.rlim_cur) +
             " this process may open (ulimit -n): past those, connections are refused; raise the "
             "limit or lower --max-connections and --max-web-connections");
}

}  // namespace brindle::server
