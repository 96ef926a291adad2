#include "server/web/http_server.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "platform/log.h"
#include "server/http_reader.h"

namespace brindle::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// How often the deadlines of all connections are checked: a time-out fires up to this late.
constexpr auto kSweepInterval = std::chrono::seconds(1);

namespace {

// What a connection over the cap is sent, before anything is read from it.
std::string BusyAnswer() {
  const std::string body = R"({"error":"too many connections"})";
  return "HTTP/1.1 503 Service Unavailable\r\nServer: brindle-server\r\n"
         "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

class HttpSession;

class ConnectionRegistry {
 public:
  // False once shutdown has begun: the new connection must close instead.
  bool Add(HttpSession* session, std::weak_ptr<HttpSession> handle) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    sessions_.emplace(session, std::move(handle));
    return true;
  }

  void Remove(HttpSession* session) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
    if (sessions_.empty()) empty_.notify_all();
  }

  size_t Count() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  void StopAll();
  // Closes every connection whose deadline has passed.
  void CloseExpired(Clock::time_point now);

  bool WaitUntilEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return empty_.wait_for(lock, timeout, [this] { return sessions_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_map<HttpSession*, std::weak_ptr<HttpSession>> sessions_;
  bool stopping_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, const WebApi& api, HttpLimits limits,
              std::shared_ptr<ConnectionRegistry> registry)
      : stream_(std::move(socket)),
        reader_(stream_, {limits.maxHeaderBytes, limits.maxBodyBytes}),
        api_(api),
        limits_(limits),
        registry_(std::move(registry)) {}

  ~HttpSession() { registry_->Remove(this); }

  void Start() {
    if (!registry_->Add(this, weak_from_this())) return;  // closes as the last handle goes
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::Read, shared_from_this()));
  }

  // True when the connection has had longer than its limit for the step it is in.
  bool Late(Clock::time_point now) const {
    const Clock::rep deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != 0 && deadline <= now.time_since_epoch().count();
  }

  void CloseIfLate(Clock::time_point now) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), now] {
      if (self->Late(now)) self->Close();  // unless a new step began meanwhile
    });
  }

  // Finish the request in hand, if any, then close.
  void Stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (!self->writing_) self->Close();
    });
  }

 private:
  void Read() {
    SetDeadline(limits_.requestTimeout);
    reader_.Read(beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
  }

  void OnRead(ReadResult result) {
    if (result == ReadResult::Closed) return Close();
    if (result != ReadResult::Complete) {
      const Refusal refusal = RefusalFor(result);
      return Answer(WebApi::Error(refusal.status, refusal.reason, 11), false);
    }

    const HttpRequest& request = reader_.Request();
    const bool keepAlive = request.keep_alive();
    writing_ = true;  // an answer is on its way: a stop waits for it
    try {
      // A sign-in is answered from the store's thread once its token is stored, the rest at
      // once; either way the answer is written on this connection's strand.
      api_.Handle(request, [self = shared_from_this(), keepAlive](HttpResponse response) {
        asio::dispatch(self->stream_.get_executor(),
                       [self, keepAlive, response = std::move(response)]() mutable {
                         response.keep_alive(keepAlive);
                         self->Answer(std::move(response), true);
                       });
      });
    } catch (const std::exception& failure) {
      // The connection's boundary: the API answers its own failures with 500, so this is
      // what failed around them (memory, say). Only this connection goes.
      LogError(std::string("web: a request handler failed; closing its connection: ") +
               LogQuote(failure.what()));
      return Close();
    }
  }

  // `requestComplete`: the whole request was read, so the connection may carry another.
  void Answer(HttpResponse response, bool requestComplete) {
    if (!requestComplete || stopping_) response.keep_alive(false);
    response_ = std::move(response);
    writing_ = true;
    SetDeadline(limits_.requestTimeout);
    http::async_write(
        stream_, response_,
        beast::bind_front_handler(&HttpSession::OnWrite, shared_from_this(), requestComplete));
  }

  void OnWrite(bool requestComplete, error_code error, size_t) {
    writing_ = false;
    if (error) return Close();
    if (!requestComplete) return Linger();
    if (!response_.keep_alive() || stopping_) return Close();
    Read();
  }

  // After refusing a request that was not read to its end: stop sending, and read what the
  // peer still sends for a moment, so closing does not reset the connection before the peer
  // has read the answer.
  void Linger() {
    SetDeadline(std::chrono::seconds(1));
    reader_.Drain([self = shared_from_this()] { self->Close(); });
  }

  // Deadlines are checked by the server's sweep rather than a timer per operation: arming a
  // timer on every read and write serialises all threads on the timer queue and halves the
  // throughput on many cores.
  void SetDeadline(Clock::duration limit) {
    deadline_.store((Clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  RequestReader reader_;
  HttpResponse response_;
  const WebApi& api_;
  const HttpLimits limits_;
  std::shared_ptr<ConnectionRegistry> registry_;
  bool writing_ = false;
  bool stopping_ = false;
  std::atomic<Clock::rep> deadline_{0};  // 0: none yet
};

void ConnectionRegistry::StopAll() {
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [session, handle] : sessions_)
      if (auto alive = handle.lock()) live.push_back(std::move(alive));
  }
  for (auto& session : live) session->Stop();
}

void ConnectionRegistry::CloseExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<HttpSession>> late;
  {
    std::lock_guard lock(mutex_);
    for (auto& [session, handle] : sessions_)
      if (auto alive = handle.lock(); alive && alive->Late(now)) late.push_back(std::move(alive));
  }
  for (auto& session : late) session->CloseIfLate(now);
}

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, HttpLimits limits)
    : io_(io),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      sweepTimer_(strand_),
      limits_(limits),
      connections_(std::make_shared<ConnectionRegistry>()),
      accepting_(acceptor_, {"web", limits.maxConnections, BusyAnswer()},
                 {[this] { return asio::any_io_executor(asio::make_strand(io_)); },
                  [this] { return connections_->Count(); },
                  [this](tcp::socket socket) { Serve(std::move(socket)); }}) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

HttpServer::~HttpServer() {
  error_code ignored;
  sweepTimer_.cancel(ignored);
}

void HttpServer::Start(const WebApi& api) {
  api_ = &api;
  asio::dispatch(strand_, [this] {
    accepting_.Start();
    Sweep();
  });
}

void HttpServer::Sweep() {
  sweepTimer_.expires_after(kSweepInterval);
  sweepTimer_.async_wait([this](const error_code& error) {
    if (error) return;  // cancelled: the server is being destroyed
    connections_->CloseExpired(Clock::now());
    Sweep();
  });
}

void HttpServer::Serve(tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<HttpSession>(std::move(socket), *api_, limits_, connections_)->Start();
}

void HttpServer::BeginShutdown() {
  asio::dispatch(strand_, [this] { accepting_.Stop(); });
  connections_->StopAll();
}

bool HttpServer::WaitForConnections(std::chrono::milliseconds timeout) {
  return connections_->WaitUntilEmpty(timeout);
}

}  // namespace brindle::server
