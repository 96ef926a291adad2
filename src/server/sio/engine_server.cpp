/*
 * Serves Engine.IO sessions over HTTP long-polling and WebSocket on one port. An accepted
 * connection becomes an HttpSession, which reads one request at a time and hands it to
 * EngineServer::HandleRequest; that finds the EngineSocket named by `sid` or makes a new one. The
 * EngineSocket outlives single polls, queues packets while no transport can take them, and can
 * move from polling to a WebSocket after a probe. The server's map owns the sessions, whose timers
 * hold only weak pointers, and EngineSocket::End takes a session out of it. There are no locks, so
 * the handlers must not run at the same time.
 */
#include "server/sio/engine_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "platform/log.h"
#include "server/http_reader.h"
#include "server/sio/ws_transport.h"
#include "server/store/tokens.h"

namespace brindle::sio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::chrono::seconds kRequestTimeout{30};  // a request must arrive whole by then
// After refusing a request that was not read whole: what the peer still sends is read this long.
constexpr std::chrono::seconds kLingerTime{1};

// The query of a request target as name/value pairs; Engine.IO's parameters are plain.
std::map<std::string, std::string, std::less<>> ParseQuery(std::string_view query) {
  std::map<std::string, std::string, std::less<>> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // emplace keeps the first of a repeated name: "sid=a&sid=b" gives "a". A name without '=' gets
    // an empty value, which HandleRequest treats like a missing one.
    out.emplace(std::string(pair.substr(0, eq)),
                eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string NewSessionId() {
  // 15 bytes are 120 random bits, and being a multiple of three they encode to exactly 20
  // characters with no '=' padding.
  std::array<uint8_t, 15> bytes{};
  server::SecureRandomBytes(bytes);
  std::string id =
      EncodeBase64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The id comes back in the query of the session's later requests, where '+' and '/' can be
  // misread, so URL-safe characters take their place.
  for (char& c : id) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return id;
}

// ---- one HTTP connection: reads requests and answers them, or hands itself to a WebSocket ----

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, EngineServer& server, ConnectionTicket ticket)
      : stream_(std::move(socket)),
        reader_(stream_, {kMaxHeaderBytes, server.Options().maxPayload}),
        server_(server),
        ticket_(std::move(ticket)) {}

  void Read() {
    // What the last request held goes: an idle connection keeps nothing of it.
    request_ = {};
    // The clock starts before the first byte, so a kept-alive connection that sends no further
    // request runs out too.
    stream_.expires_after(kRequestTimeout);
    reader_.Read([self = shared_from_this()](server::ReadResult result) { self->OnRead(result); });
  }

  const server::HttpRequest& Request() const { return request_; }

  // Waits with no time-out: a long-poll is held until packets are ready. The connection is
  // watched meanwhile, so a client that goes away ends the wait at once through `gone`.
  void Hold(std::function<void()> gone) {
    stream_.expires_never();
    holding_ = true;
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), gone](beast::error_code ec) {
          // Respond() cancels this wait, which shows as an error. When the wait had already
          // finished but its handler was still queued, there is no error, and only `holding_`
          // tells that the poll has been answered.
          if (ec || !self->holding_) return;  // answered meanwhile
          char byte;
          // Readable means either bytes or the end of the stream. Peeking tells them apart and
          // leaves the byte for the next read, which would otherwise start in mid-request.
          self->stream_.socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
          self->holding_ = false;
          // Bytes would be a next request, read after this answer; nothing is the end.
          if (ec) gone();
        });
  }

  void Respond(http::status status, std::string body, std::string_view contentType) {
    if (std::exchange(holding_, false)) {
      beast::error_code ignored;
      stream_.socket().cancel(ignored);  // the watch of a held poll
    }
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, std::string(contentType));
    AddCors(*response);
    response->keep_alive(request_.keep_alive() && !closeAfter_);
    response->body() = std::move(body);
    response->prepare_payload();
    // Hold() switched the time-out off, and the write needs one again: a client that does not read
    // its answer must not keep the connection for ever.
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        // Closing with unread bytes can make TCP reset the connection and destroy
                        // the answer on its way, so a refused peer is drained first.
                        if (!ec && self->closeAfter_) return self->Linger();
                        if (ec || !response->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->Read();
                      });
  }

  // The message goes into the JSON unescaped, so it has to be plain text without quotes or
  // backslashes. `code` is the protocol's own error number, sent besides the HTTP status.
  void RespondError(http::status status, int code, std::string_view message) {
    Respond(status,
            "{\"code\":" + std::to_string(code) + ",\"message\":\"" + std::string(message) + "\"}",
            "application/json");
  }

  void RespondPreflight() {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::no_content,
                                                                        request_.version());
    AddCors(*response);
    response->set(http::field::access_control_allow_methods, "GET,HEAD,PUT,PATCH,POST,DELETE");
    if (auto it = request_.find(http::field::access_control_request_headers); it != request_.end())
      response->set(http::field::access_control_allow_headers, it->value());
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        if (!ec && response->keep_alive()) self->Read();
                      });
  }

  // The connection becomes a WebSocket; `done` gets it once the handshake is answered.
  void Upgrade(std::function<void(std::shared_ptr<WsTransport>)> done);

 private:
  void OnRead(server::ReadResult result) {
    if (result == server::ReadResult::Closed) return;  // gone or timed out: nothing to answer
    // Taken before the result is looked at, because even a refusal needs the request's version and
    // Origin for its answer.
    request_ = reader_.Release();
    if (result != server::ReadResult::Complete) {
      closeAfter_ = true;  // the rest of the request is never read
      Respond(server::RefusalFor(result).status, "", "text/plain");
      return;
    }
    server_.HandleRequest(shared_from_this());
  }

  // Closes once the peer has had a moment to read the refusal (see RequestReader::Drain).
  void Linger() {
    stream_.expires_after(kLingerTime);
    reader_.Drain([self = shared_from_this()] {
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  template <class Response>
  void AddCors(Response& response) {
    if (!server_.Options().cors) return;
    // Browsers reject "*" for requests with credentials, so a named origin is repeated back and
    // "*" is left for requests without one.
    if (auto it = request_.find(http::field::origin); it != request_.end()) {
      response.set(http::field::access_control_allow_origin, it->value());
      response.set(http::field::access_control_allow_credentials, "true");
    } else {
      response.set(http::field::access_control_allow_origin, "*");
    }
  }

  // reader_ is built on stream_, so stream_ has to be declared first: members are initialised in
  // this order.
  beast::tcp_stream stream_;
  server::RequestReader reader_;
  server::HttpRequest request_;
  EngineServer& server_;
  ConnectionTicket ticket_;  // handed to the WebSocket on an upgrade
  bool closeAfter_ = false;
  bool holding_ = false;  // a held poll's connection is being watched
};

// Gives the socket and the ticket away, so nothing may be read or answered on this session
// afterwards. The stream's time-out is switched off first, or the deadline of the HTTP read would
// cut off the WebSocket.
void HttpSession::Upgrade(std::function<void(std::shared_ptr<WsTransport>)> done) {
  stream_.expires_never();
  const EngineOptions& options = server_.Options();
  auto transport = std::make_shared<WsTransport>(std::move(stream_), std::move(ticket_),
                                                 options.maxPayload, options.maxOutput);
  transport->Accept(request_, std::move(done));
}

// ---- EngineSocket ----

EngineSocket::EngineSocket(asio::io_context& io, std::string id, const EngineOptions& options)
    : io_(io),
      id_(std::move(id)),
      options_(options),
      pingTimer_(io),
      pongTimer_(io),
      closeTimer_(io),
      upgradeTimer_(io) {}

EngineSocket::~EngineSocket() = default;

// Does nothing unless the session is open, so no message can follow the close packet that Close()
// queues.
void EngineSocket::Send(std::string data, bool binary) {
  if (state_ != State::Open) return;
  Queue({EioType::Message, std::move(data), binary});
}

void EngineSocket::WriteApart(std::chrono::microseconds pause) {
  if (ws_ && queue_.empty()) ws_->WriteApart(pause);
}

// On a WebSocket, or with a poll in hand, Queue() passes the close packet on at once and leaves
// the queue empty, so the session ends in this call even when `wait` is true. With no poll in hand
// the packet stays queued: `wait` false ends the session regardless, `wait` true starts the timer
// below.
void EngineSocket::Close(bool wait) {
  if (state_ == State::Closed) return;
  const bool closing = state_ == State::Closing;
  if (!closing) {
    state_ = State::Closing;
    Queue({EioType::Close, "", false});
  }
  // The close packet is out (or dropped with the rest), or not waited for: that is the end.
  if (!wait || queue_.empty()) return End("forced close");
  if (closing) return;  // its end is on its way already
  // Polling with no request in hand: the next GET carries the close; give it a ping's time.
  // Nothing but the end cancels this timer, whatever the client still sends.
  closeTimer_.expires_after(options_.pingInterval);
  closeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (auto self = weak.lock(); self && !ec) self->End("forced close");
  });
}

// Answers the handshake directly, past the queue, so the client learns its id before any message.
// The list of upgrades names websocket, which tells the client it may send a probe; StartWebSocket
// leaves that list empty.
void EngineSocket::StartPolling(std::shared_ptr<HttpSession> handshakeRequest) {
  const Handshake handshake{id_,
                            {"websocket"},
                            options_.pingInterval.count(),
                            options_.pingTimeout.count(),
                            int64_t(options_.maxPayload)};
  const EioPacket open{EioType::Open, EncodeHandshake(handshake), false};
  handshakeRequest->Respond(boost::beast::http::status::ok, EncodePayload({&open, 1}),
                            "text/plain; charset=UTF-8");
  SchedulePing();
}

void EngineSocket::StartWebSocket(std::shared_ptr<WsTransport> transport) {
  ws_ = std::move(transport);
  // Attached by weak pointer before the first write, so the transport can reach the session from
  // the start without keeping it alive.
  ws_->Attach(weak_from_this());
  const Handshake handshake{id_,
                            {},
                            options_.pingInterval.count(),
                            options_.pingTimeout.count(),
                            int64_t(options_.maxPayload)};
  Queue({EioType::Open, EncodeHandshake(handshake), false});
  SchedulePing();
}

void EngineSocket::HandlePollGet(std::shared_ptr<HttpSession> request) {
  if (ws_ || poll_) {
    // A second long-poll at once, or polling after the upgrade: the client is confused.
    request->RespondError(boost::beast::http::status::bad_request, 3, "Bad request");
    // Only a second poll ends the session, and End() answers the first with a close packet. A poll
    // after the upgrade just gets the error, and the WebSocket carries on.
    if (poll_) End("transport error");
    return;
  }
  // `held` is only compared, never followed: if another poll has taken the place of this one, its
  // loss no longer matters. Hold() comes before the move below, which empties `request`.
  request->Hold([weak = weak_from_this(), held = request.get()] {
    auto self = weak.lock();
    if (!self || self->poll_.get() != held) return;
    // Dropped first, or End() would write an answer to a connection that is gone.
    self->poll_.reset();
    self->End("transport error");  // the poll's connection closed before its answer
  });
  poll_ = std::move(request);
  if (probeAnswered_ && queue_.empty()) {
    // The client is upgrading and waits for this poll to finish.
    Queue({EioType::Noop, "", false});
    return;
  }
  Flush();
  // A closing session whose poll was used up has just sent its close packet, so it need not wait
  // for the timer.
  if (state_ == State::Closing && !poll_) End("forced close");
}

bool EngineSocket::HandlePollPost(std::string_view body) {
  // The whole body is decoded before any packet is handled, so a malformed one has no partial
  // effect.
  const auto packets = DecodePayload(body);
  if (!packets) {
    End("parse error");
    return false;
  }
  for (const EioPacket& packet : *packets) {
    // A packet may end the session, by a close or through its handler; the rest of the body is
    // then dropped and the request is still answered with "ok".
    if (state_ == State::Closed) break;
    HandlePacket(packet.type, packet.data, packet.binary);
  }
  return true;
}

void EngineSocket::HandleProbe(std::shared_ptr<WsTransport> probe) {
  if (state_ != State::Open || ws_ || probe_) {
    probe->Close();
    return;
  }
  probe_ = std::move(probe);
  probe_->Attach(weak_from_this());
  upgradeTimer_.expires_after(options_.upgradeTimeout);
  upgradeTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (auto self = weak.lock(); self && !ec) self->DropProbe();
  });
}

void EngineSocket::DropProbe() {
  // The upgrade timer may still be running. If it fires with no probe, this test makes it do
  // nothing, and a new probe resets it. The session itself goes on polling.
  if (!probe_) return;
  probe_->Close();
  probe_.reset();
  probeAnswered_ = false;
}

void EngineSocket::HandleWsFrame(WsTransport* from, EioType type, std::string_view data,
                                 bool binary) {
  // A frame can end the session and so remove the server's reference; this one keeps the object
  // alive until the method returns.
  auto keep = shared_from_this();
  if (probe_ && from == probe_.get()) {
    if (state_ != State::Open) {
      DropProbe();  // a session closing takes no new transport
    } else if (type == EioType::Ping && data == "probe" && !binary) {
      // The upgrade takes three steps: the client's ping "probe" is answered with a pong, a held
      // poll is released by a no-op, and the client then sends the upgrade packet. An upgrade
      // without an answered probe falls through to DropProbe().
      probe_->Write(EncodeFrame({EioType::Pong, "probe", false}), false);
      probeAnswered_ = true;
      if (poll_ && queue_.empty()) Queue({EioType::Noop, "", false});
    } else if (type == EioType::Upgrade && probeAnswered_) {
      upgradeTimer_.cancel();
      // From here Flush() picks the WebSocket, so packets queued during the change go out there,
      // in order.
      ws_ = std::move(probe_);
      probeAnswered_ = false;
      if (poll_) {
        // The poll in hand ends with a no-op; everything else goes out on the WebSocket.
        const EioPacket noop{EioType::Noop, "", false};
        poll_->Respond(boost::beast::http::status::ok, EncodePayload({&noop, 1}),
                       "text/plain; charset=UTF-8");
        poll_.reset();
      }
      Flush();
    } else {
      DropProbe();
    }
    return;
  }
  if (ws_ && from == ws_.get()) HandlePacket(type, data, binary);
}

void EngineSocket::HandleTransportClosed(WsTransport* from, const std::string& reason) {
  // Losing a probe costs only the upgrade; losing the WebSocket costs the session.
  if (probe_ && from == probe_.get()) return DropProbe();
  if (ws_ && from == ws_.get()) End(reason);
}

void EngineSocket::HandlePacket(EioType type, std::string_view data, bool binary) {
  switch (type) {
    case EioType::Pong:
      // Only the answer to a ping the client has had counts: a pong sent blind, or one after
      // the close, would otherwise put the session's end off for as long as they came.
      if (state_ != State::Open || !awaitingPong_) break;
      awaitingPong_ = false;
      pongTimer_.cancel();
      // The interval counts from the pong, not from the ping, so a slow answer puts the next ping
      // back.
      SchedulePing();
      break;
    case EioType::Message:
      if (state_ == State::Open && onMessage_) {
        // The session's boundary: a handler that throws ends this session, not the server.
        try {
          onMessage_(data, binary);
        } catch (const std::exception& failure) {
          // What it says may quote what the client sent.
          LogError("engine.io: a handler failed; closing its session: " +
                   LogQuote(failure.what(), kLogQuoteBytes * 4));
          Close(false);
        }
      }
      break;
    case EioType::Close:
      if (poll_) {
        // The client's own poll, still held, ends with a no-op, as the stock server ends it.
        const EioPacket noop{EioType::Noop, "", false};
        // poll_ is emptied before the answer, so End() finds no poll and sends no second one.
        auto poll = std::move(poll_);
        poll_.reset();
        poll->Respond(boost::beast::http::status::ok, EncodePayload({&noop, 1}),
                      "text/plain; charset=UTF-8");
      }
      End("transport close");
      break;
    default:
      break;  // pings, upgrades and no-ops mean nothing on an established transport
  }
}

void EngineSocket::Queue(EioPacket packet) {
  // On a WebSocket nothing waits: the packet goes straight to the transport.
  if (ws_ && queue_.empty()) {
    WriteToWebSocket(packet);
    return HandedOver();
  }
  // The extra byte stands for the packet's type, so empty packets count too. With a maxOutput of
  // 10, waiting texts of 4 and 5 bytes count 5 + 6 = 11, which drops the session.
  queuedBytes_ += packet.data.size() + 1;
  queue_.push_back(std::move(packet));
  if (!poll_ && !ws_ && queuedBytes_ > options_.maxOutput) return DropForOutput();
  Flush();
}

void EngineSocket::DropForOutput() {
  LogWarning("engine.io: dropping a session that does not take its output (over " +
             std::to_string(options_.maxOutput) + " bytes waiting)");
  state_ = State::Closing;  // takes nothing more
  queue_.clear();
  queuedBytes_ = 0;
  // Posted and not called, so the callbacks of End() do not run inside the Send() that filled the
  // queue; until then the closing state turns further messages away.
  asio::post(io_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->End("transport error");
  });
}

// A binary message goes as a bare frame, since the frame's kind already marks it; text is led by
// its type character. The data is moved out, so the packet is spent.
void EngineSocket::WriteToWebSocket(EioPacket& packet) {
  if (packet.binary)
    ws_->Write(std::move(packet.data), true);
  else
    ws_->WriteText(static_cast<char>(packet.type), std::move(packet.data));
}

void EngineSocket::Flush() {
  if (state_ == State::Closed || queue_.empty()) return;
  if (ws_) {
    // The queue is emptied before the first write, so nothing that happens during a write can send
    // a packet twice.
    auto packets = std::move(queue_);
    queue_.clear();
    queuedBytes_ = 0;
    // A write may end the session (a transport over its output limit): stop there.
    for (EioPacket& packet : packets) {
      if (!ws_) break;
      WriteToWebSocket(packet);
    }
    HandedOver();
  } else if (poll_) {
    // One answer carries all the waiting packets, as a poll can be answered only once. With
    // neither transport at hand they stay queued.
    std::vector<EioPacket> packets(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
    queue_.clear();
    queuedBytes_ = 0;
    auto poll = std::move(poll_);
    poll_.reset();
    poll->Respond(boost::beast::http::status::ok, EncodePayload(packets),
                  "text/plain; charset=UTF-8");
    HandedOver();
  }
}

void EngineSocket::HandedOver() {
  // A ping counts as sent only when a transport takes it. On polling it may sit in the queue
  // first, and a pong in that time is ignored.
  if (std::exchange(pingQueued_, false)) awaitingPong_ = true;
}

void EngineSocket::SchedulePing() {
  pingTimer_.expires_after(options_.pingInterval);
  pingTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec || self->state_ != State::Open) return;
    self->pingQueued_ = true;
    self->Queue({EioType::Ping, "", false});
    // Runs from the queueing of the ping, so a polling client that fetches nothing for pingTimeout
    // is ended as well.
    self->pongTimer_.expires_after(self->options_.pingTimeout);
    self->pongTimer_.async_wait([weak](const boost::system::error_code& ec2) {
      if (auto s = weak.lock(); s && !ec2) s->End("ping timeout");
    });
  });
}

void EngineSocket::End(const std::string& reason) {
  if (state_ == State::Closed) return;
  // onEnded_ erases the session from the server's map, which may hold the last reference.
  auto keep = shared_from_this();
  // Comes before the state changes, because Flush() does nothing on a closed session; a close
  // packet still queued gets its last chance here.
  Flush();
  state_ = State::Closed;
  pingTimer_.cancel();
  pongTimer_.cancel();
  closeTimer_.cancel();
  upgradeTimer_.cancel();
  if (poll_) {
    const EioPacket close{EioType::Close, "", false};
    poll_->Respond(boost::beast::http::status::ok, EncodePayload({&close, 1}),
                   "text/plain; charset=UTF-8");
    poll_.reset();
  }
  if (ws_) ws_->Close();
  if (probe_) probe_->Close();
  ws_.reset();
  probe_.reset();
  queue_.clear();
  queuedBytes_ = 0;
  // The server forgets the session before the application hears of its end. Each callback is
  // cleared as it is called, so it runs at most once and what it captured is let go.
  if (onEnded_) std::exchange(onEnded_, nullptr)();
  if (onClose_) std::exchange(onClose_, nullptr)(reason);
  onMessage_ = nullptr;
}

// ---- EngineServer ----

EngineServer::EngineServer(asio::io_context& io, const tcp::endpoint& endpoint,
                           EngineOptions options)
    : io_(io), acceptor_(io), options_(options) {
  // Throws when the address cannot be opened or bound. Listening starts here, so port_ holds the
  // real port, even for a requested 0, before Start() accepts anything.
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

EngineServer::~EngineServer() = default;

// The path must end in '/', because HandleRequest adds one before it looks: a mount at
// "/engine.io" would never be found. A second mount of a path replaces the first.
void EngineServer::Mount(std::string path, ConnectionHandler onConnection) {
  mounts_[std::move(path)] = std::move(onConnection);
}

void EngineServer::Start() {
  Accept();
}

void EngineServer::Stop() {
  if (stopped_) return;
  // Set first: an upgrade whose handshake ends later sees it and makes no session.
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // Each Close() erases its session from sessions_ through onEnded_, which would break a loop over
  // that map, so the loop runs over the moved-out one.
  auto sessions = std::move(sessions_);
  sessions_.clear();
  for (auto& [id, session] : sessions) session->Close(false);
}

void EngineServer::Accept() {
  accepting_.emplace(
      acceptor_, server::AcceptPolicy{"engine.io", options_.maxConnections, ""},
      server::AcceptLoop::Hooks{[this] { return asio::any_io_executor(io_.get_executor()); },
                                [this] { return *connections_; },
                                [this](tcp::socket socket) {
                                  beast::error_code ignored;
                                  socket.set_option(tcp::no_delay(true), ignored);
                                  // Stored nowhere: the callbacks of its pending reads and writes
                                  // own it. It refers back to this server, which therefore has to
                                  // outlive its connections.
                                  std::make_shared<HttpSession>(std::move(socket), *this,
                                                                ConnectionTicket(connections_))
                                      ->Read();
                                }});
  accepting_->Start();
}

std::shared_ptr<EngineSocket> EngineServer::NewSession() {
  std::string id = options_.sessionPrefix + NewSessionId();
  auto session = std::make_shared<EngineSocket>(io_, id, options_);
  sessions_[id] = session;
  session->OnEnded([this, id] { sessions_.erase(id); });
  return session;
}

void EngineServer::NoteSessionRefused() {
  sessionsRefused_.Note([this](size_t count) {
    return "engine.io: refused " + std::to_string(count) + " sessions over the cap of " +
           std::to_string(options_.maxSessions);
  });
}

void EngineServer::HandleRequest(std::shared_ptr<HttpSession> session) {
  const auto& request = session->Request();
  const std::string_view target(request.target().data(), request.target().size());
  const size_t question = target.find('?');
  std::string path(target.substr(0, question));
  // Makes "/socket.io?EIO=4" and "/socket.io/?EIO=4" reach the same mount.
  if (!path.ends_with('/')) path += '/';
  const auto mount = mounts_.find(path);
  if (mount == mounts_.end() || stopped_) {
    session->Respond(http::status::not_found, "Not Found", "text/plain");
    return;
  }
  if (request.method() == http::verb::options) {
    if (options_.cors) {
      session->RespondPreflight();
    } else {
      session->RespondError(http::status::bad_request, 2, "Bad handshake method");
    }
    return;
  }
  const auto query =
      ParseQuery(question == std::string_view::npos ? "" : target.substr(question + 1));
  const auto param = [&query](std::string_view name) -> std::string {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  if (param("EIO") != "4") {
    session->RespondError(http::status::bad_request, 5, "Unsupported protocol version");
    return;
  }
  const std::string transport = param("transport");
  if (transport != "polling" && transport != "websocket") {
    session->RespondError(http::status::bad_request, 0, "Transport unknown");
    return;
  }
  const bool upgrade = websocket::is_upgrade(request);
  const std::string sid = param("sid");
  if (!sid.empty()) {
    const auto it = sessions_.find(sid);
    if (it == sessions_.end()) {
      session->RespondError(http::status::bad_request, 1, "Session ID unknown");
      return;
    }
    // A reference of its own, since handling the request can end the session and erase its entry.
    std::shared_ptr<EngineSocket> socket = it->second;
    if (transport == "websocket") {
      if (!upgrade) {
        session->RespondError(http::status::bad_request, 3, "Bad request");
        return;
      }
      // The handshake finishes later and the session may end meanwhile, so the callback holds it
      // weakly and closes a probe that comes too late.
      std::weak_ptr<EngineSocket> weak = socket;
      session->Upgrade([weak](std::shared_ptr<WsTransport> probe) {
        if (!probe) return;
        if (auto upgrading = weak.lock()) {
          upgrading->HandleProbe(std::move(probe));
        } else {
          probe->Close();
        }
      });
      return;
    }
    if (request.method() == http::verb::get) {
      socket->HandlePollGet(std::move(session));
    } else if (request.method() == http::verb::post) {
      if (socket->HandlePollPost(request.body())) {
        session->Respond(http::status::ok, "ok", "text/html");
      } else {
        session->RespondError(http::status::bad_request, 3, "Bad request");
      }
    } else {
      session->RespondError(http::status::bad_request, 2, "Bad handshake method");
    }
    return;
  }
  const ConnectionHandler& handler = mount->second;
  // Only a new session is measured against the cap; requests with a known sid have returned above.
  if (sessions_.size() >= options_.maxSessions) {
    session->Respond(http::status::service_unavailable, "Too many sessions", "text/plain");
    NoteSessionRefused();
    return;
  }
  if (transport == "websocket") {
    if (!upgrade) {
      session->RespondError(http::status::bad_request, 3, "Bad request");
      return;
    }
    session->Upgrade([this, handler](std::shared_ptr<WsTransport> websocket) {
      if (!websocket || stopped_) return;
      if (sessions_.size() >= options_.maxSessions) {  // others came during the handshake
        websocket->Close();
        NoteSessionRefused();
        return;
      }
      auto socket = NewSession();
      // Started before the handler runs, so the open packet goes ahead of whatever the handler
      // sends.
      socket->StartWebSocket(std::move(websocket));
      handler(socket);
    });
    return;
  }
  if (request.method() != http::verb::get) {
    session->RespondError(http::status::bad_request, 2, "Bad handshake method");
    return;
  }
  auto socket = NewSession();
  // The open packet uses up this request, so what the handler sends waits in the queue for the
  // client's first poll.
  socket->StartPolling(std::move(session));
  handler(socket);
}

}  // namespace brindle::sio
