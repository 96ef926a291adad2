#pragma once
// The web API's HTTP/1.1 listener on Boost.Beast: keep-alive connections, one strand each, any
// number of I/O threads. Requests larger than the limits are answered 413/431, malformed ones
// 400, and the connection closed; a request must arrive whole within the request time-out. A
// connection over the cap is answered 503 and closed at once (see AcceptLoop).
//
// Shutdown: BeginShutdown stops accepting and asks every connection to finish. A connection
// that is answering a request writes its answer (with "Connection: close") and closes; an idle
// one closes at once. WaitForConnections then tells when they are all gone.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "server/accept_loop.h"
#include "server/web/web_api.h"

namespace brindle::server {

struct HttpLimits {
  size_t maxBodyBytes = 8 * 1024;
  // Also the budget of a chunked body's extensions and trailer; at most 32 KiB.
  size_t maxHeaderBytes = 8 * 1024;
  std::chrono::seconds requestTimeout{30};  // also the idle time-out of a kept-alive connection
  size_t maxConnections = 10000;            // open at once
};

class ConnectionRegistry;

class HttpServer {
 public:
  // Binds and listens at once, so the port is known when this returns. Throws
  // boost::system::system_error when the address cannot be bound.
  HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
             HttpLimits limits);
  ~HttpServer();

  uint16_t Port() const { return port_; }

  // Starts accepting, answering with `api`, which must outlive the io_context's handlers.
  void Start(const WebApi& api);
  void BeginShutdown();
  // True when every connection has closed within `timeout`.
  bool WaitForConnections(std::chrono::milliseconds timeout);

 private:
  void Serve(boost::asio::ip::tcp::socket socket);
  // Closes the connections past their deadline, once a second, for as long as the server lives.
  void Sweep();

  boost::asio::io_context& io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer sweepTimer_;
  const WebApi* api_ = nullptr;
  HttpLimits limits_;
  uint16_t port_ = 0;
  std::shared_ptr<ConnectionRegistry> connections_;
  AcceptLoop accepting_;
};

}  // namespace brindle::server
