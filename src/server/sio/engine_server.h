#pragma once
// An Engine.IO v4 server on Boost.Beast: HTTP long-polling and WebSocket transports with the
// upgrade from one to the other, so the stock JavaScript client connects with its defaults.
//
// Everything runs on one thread: the io_context given to EngineServer must be run by exactly
// one thread, and every handler is called on it. So sessions need no locks, and a handler may
// send, close or look up sessions directly.
//
// Requests under a mounted path ("/socket.io/") carry EIO=4, transport=polling|websocket and,
// once the session is open, sid. Errors are answered as the stock server answers them: 400
// with {"code":N,"message":...} (0 transport unknown, 1 session id unknown, 2 bad handshake
// method, 3 bad request, 5 unsupported protocol version) and 413 for a body over maxPayload.
// A request that is not HTTP/1.x, or whose header (or chunk extensions and trailer) passes
// 8 KiB, is answered 400, 431 or 413 with no body, and its connection closed.
// A polling body that does not decode is answered 400 and ends its session.
//
// Limits: a connection over maxConnections is closed as soon as it is accepted; a new session
// over maxSessions is answered 503; a session whose unsent output passes maxOutput (a peer that
// does not read, or a polling client that does not poll) is dropped. A polling body costs what
// has come of it, whatever its Content-Length says (see server/arrived_body.h).
//
// Every session ends, whatever its client sends: one that does not answer a ping within
// pingTimeout ends, and only the answer to a ping the client has had counts (a pong sent blind
// or after the close changes nothing); one that is closing waits at most a ping interval for
// the poll that takes its close packet, and takes no new transport meanwhile.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/socketio/codec.h"
#include "server/accept_loop.h"

namespace brindle::sio {

struct EngineOptions {
  std::chrono::milliseconds pingInterval{25000};  // between the server's pings
  std::chrono::milliseconds pingTimeout{20000};   // a ping not answered by then closes
  size_t maxPayload = 1000000;  // bytes of one WebSocket message or one polling body
  bool cors = false;            // answer every origin (with credentials) and preflights
  std::chrono::milliseconds upgradeTimeout{10000};  // a probe not upgraded by then is dropped

  size_t maxOutput = 1 << 20;     // bytes of unsent output one session may hold
  size_t maxConnections = 10000;  // open TCP connections (HTTP and WebSocket)
  size_t maxSessions = 10000;     // open Engine.IO sessions
  // Begins every session id, such as "n2.": with several servers behind one balancer, it
  // sends each request of a polling session to the server that holds the session.
  std::string sessionPrefix;
};

class HttpSession;
class WsTransport;

// One Engine.IO connection, on polling or WebSocket.
class EngineSocket : public std::enable_shared_from_this<EngineSocket> {
 public:
  // A message's data is only valid during the call: it still lies in the transport's buffer.
  using MessageHandler = std::function<void(std::string_view data, bool binary)>;
  using CloseHandler = std::function<void(const std::string& reason)>;

  EngineSocket(boost::asio::io_context& io, std::string id, const EngineOptions& options);
  ~EngineSocket();

  const std::string& Id() const { return id_; }
  boost::asio::io_context& Io() { return io_; }
  bool IsOpen() const { return state_ == State::Open; }
  // Bytes of one WebSocket message or one polling body.
  size_t MaxPayload() const { return options_.maxPayload; }
  // "polling" or "websocket".
  const char* Transport() const { return ws_ ? "websocket" : "polling"; }

  void OnMessage(MessageHandler handler) { onMessage_ = std::move(handler); }
  void OnClose(CloseHandler handler) { onClose_ = std::move(handler); }

  // Queues a message (text, or binary with `binary`).
  void Send(std::string data, bool binary = false);
  // On a WebSocket, sends what is queued at once in a write of its own, and holds what follows
  // for `pause` (see WsTransport::WriteApart). Over polling every answer is one write anyway.
  void WriteApart(std::chrono::microseconds pause);
  // Sends what is queued and a close packet, then ends the session ("forced close"). A polling
  // session with no request in hand waits for the next one, unless `wait` is false, for a ping
  // interval at most. Without `wait` it also ends a session that is closing already.
  void Close(bool wait = true);
  // The WebSocket the session runs on; none over polling.
  const WsTransport* WebSocket() const { return ws_.get(); }

  // ---- for the server and the transports ----
  void StartPolling(std::shared_ptr<HttpSession> handshakeRequest);
  void StartWebSocket(std::shared_ptr<WsTransport> transport);
  void HandlePollGet(std::shared_ptr<HttpSession> request);
  // The body of a polling POST; false when it does not decode, which ends the session.
  bool HandlePollPost(std::string_view body);
  void HandleProbe(std::shared_ptr<WsTransport> probe);
  void HandleWsFrame(WsTransport* from, EioType type, std::string_view data, bool binary);
  void HandleTransportClosed(WsTransport* from, const std::string& reason);
  void OnEnded(std::function<void()> done) { onEnded_ = std::move(done); }

 private:
  enum class State { Open, Closing, Closed };
  void HandlePacket(EioType type, std::string_view data, bool binary);
  // Closes a WebSocket that probes for the upgrade; the session goes on over polling.
  void DropProbe();
  void Queue(EioPacket packet);
  // Ends a session whose output passed the limit, in a handler of its own.
  void DropForOutput();
  void WriteToWebSocket(EioPacket& packet);
  void Flush();
  // The queue went to the client: a ping in it now waits for its pong.
  void HandedOver();
  void SchedulePing();
  void End(const std::string& reason);

  boost::asio::io_context& io_;
  std::string id_;
  EngineOptions options_;
  State state_ = State::Open;
  std::deque<EioPacket> queue_;
  size_t queuedBytes_ = 0;              // of the packets in `queue_`
  std::shared_ptr<HttpSession> poll_;   // a GET waiting for packets
  std::shared_ptr<WsTransport> ws_;     // the WebSocket, once upgraded or opened directly
  std::shared_ptr<WsTransport> probe_;  // a WebSocket probing for the upgrade
  bool probeAnswered_ = false;
  bool pingQueued_ = false;    // a ping waits in `queue_` for the client's next poll
  bool awaitingPong_ = false;  // a ping reached the client and its pong has not come
  boost::asio::steady_timer pingTimer_;
  boost::asio::steady_timer pongTimer_;
  boost::asio::steady_timer closeTimer_;  // ends a closing session whose client does not poll
  boost::asio::steady_timer upgradeTimer_;
  MessageHandler onMessage_;
  CloseHandler onClose_;
  std::function<void()> onEnded_;
};

using ConnectionHandler = std::function<void(std::shared_ptr<EngineSocket>)>;

class EngineServer {
 public:
  // Binds at once (port 0 picks a free one). Throws boost::system::system_error.
  EngineServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               EngineOptions options);
  ~EngineServer();
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  // Serves Engine.IO under `path` (with trailing slash, e.g. "/socket.io/"). Before Start.
  void Mount(std::string path, ConnectionHandler onConnection);
  void Start();
  // Stops accepting and closes every session. On the server's thread.
  void Stop();

  uint16_t Port() const { return port_; }
  const EngineOptions& Options() const { return options_; }
  size_t SessionCount() const { return sessions_.size(); }
  size_t ConnectionCount() const { return *connections_; }

  // ---- for the HTTP sessions ----
  void HandleRequest(std::shared_ptr<HttpSession> session);

 private:
  void Accept();
  std::shared_ptr<EngineSocket> NewSession();
  // Logs refused sessions, at most once in a while, with their number since the last line.
  void NoteSessionRefused();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  EngineOptions options_;
  uint16_t port_ = 0;
  bool stopped_ = false;
  std::map<std::string, ConnectionHandler> mounts_;
  std::unordered_map<std::string, std::shared_ptr<EngineSocket>> sessions_;
  std::shared_ptr<size_t> connections_ = std::make_shared<size_t>(0);  // open, by their tickets
  server::ThrottledWarning sessionsRefused_;
  std::optional<server::AcceptLoop> accepting_;  // from Start
};

// A random session or socket id: 20 URL-safe characters from the secure random source.
std::string NewSessionId();

}  // namespace brindle::sio
