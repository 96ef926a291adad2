#pragma once
// The Socket.IO client: one connection manager per address, speaking Engine.IO v4 / Socket.IO v5
// over WebSocket: Beast's natively (TLS with the server's certificate checked against the
// system's trust store when the address is https or wss), the browser's on the web.
//
// Nothing runs on a thread of its own: the network work and every handler run inside Poll(), so
// a client polled from the frame loop delivers its events on the main thread, in the order they
// arrived. In a browser, whose WebSocket reports between frames, the reports wait for that Poll;
// a page the browser hides or freezes is polled again when it shows, and what came meanwhile
// follows in order. SocketIoService (below) polls its clients once per frame.
//
// Built-in events, raised by the client itself and never taken from the server:
//   "connect"     the namespace accepted us (Sid() is set)
//   "error"       an attempt to connect failed: the server is not there, the attempt timed out,
//                 the TLS or WebSocket handshake failed, or the server refused the namespace
//                 (CONNECT_ERROR). Argument 0: the reason.
//   "disconnect"  an established connection ended. Argument 0: the reason, one of
//                 "io server disconnect", "io client disconnect", "ping timeout",
//                 "transport close", "transport error".
// The client reconnects on its own (when switched on) after a failed attempt or a lost
// connection, but not after the server refused or closed the namespace or after Close().
//
// The client's timers (connection time-out, heartbeat watch, reconnection back-off) run on real
// time, because they pace against a peer that lives in real time; the game clock may run faster
// (headless) or stall, and must not make a healthy connection look lost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene.h"

namespace brindle {

struct SocketIoOptions {
  bool autoConnect = true;        // start connecting when the client is made
  bool reconnection = true;       // try again, with back-off, after a failure or a lost connection
  bool autoDecodePayload = true;  // hand handlers the decoded arguments, not only the raw text
  int reconnectionAttempts = std::numeric_limits<int>::max();  // tries after a failure, in a row
  std::chrono::milliseconds reconnectionDelay{1000};           // first back-off; doubles each try
  std::chrono::milliseconds reconnectionDelayMax{5000};        // longest back-off
  double randomizationFactor = 0.5;  // each back-off varies by up to this fraction either way
  std::chrono::milliseconds timeout{20000};  // an attempt not connected by then fails
  std::string nsp = "/";                     // the namespace to join
  std::optional<uint64_t> jitterSeed;        // seeds the back-off's variation; random if unset
};

struct SocketIoEvent {
  std::string name;
  // The event's arguments (without the name). Filled when payload decoding is on, and always
  // for the built-in events.
  std::vector<nlohmann::json> args;
  // The server's event as it came: the JSON array text of name and arguments. Empty for the
  // built-in events.
  std::string payload;

  // Argument `index` when it is a JSON string; nullptr when it is missing or something else.
  const std::string* Text(size_t index = 0) const;
};

class SocketIoClient {
 public:
  using Handler = std::function<void(const SocketIoEvent&)>;

  // `url`: "http://host:port/socket.io/" and the like (http, https, ws, wss); the path is the
  // Engine.IO endpoint ("/socket.io/" when absent). An address that does not parse is reported
  // as an "error" when the client tries to connect.
  explicit SocketIoClient(std::string url, SocketIoOptions options = {});
  // Closes the connection as Close() does; no handler runs after this.
  ~SocketIoClient();
  SocketIoClient(const SocketIoClient&) = delete;
  SocketIoClient& operator=(const SocketIoClient&) = delete;

  // Adds a handler for the event; handlers of one event run in the order they were added.
  void On(std::string event, Handler handler);
  void Off(std::string_view event);

  // Starts connecting, unless connected or connecting already. While a reconnection waits for
  // its back-off, tries at once.
  void Open();
  // Leaves the namespace (DISCONNECT), then closes the WebSocket with a close frame. No
  // reconnection follows. When a connection was established, "disconnect" with
  // "io client disconnect" is delivered by the next Poll.
  void Close();

  // Sends an event with no argument, or with one string argument. While an attempt to connect is
  // under way the event waits and goes out once connected. Returns false, with a warning, when
  // it was dropped: the client is closed, the name is one the client raises itself, or the
  // packet exceeds the server's maxPayload.
  bool Emit(std::string_view event);
  bool Emit(std::string_view event, std::string_view text);
  // The server's acknowledgement: its arguments, decoded.
  using AckHandler = std::function<void(const std::vector<nlohmann::json>& args)>;
  // Emit, asking the server to acknowledge; `onAck` runs once, from Poll, when it does. One not
  // acknowledged when its connection ends is dropped and its handler never runs (the server's
  // answer could only come on that connection). At most kMaxPendingAcks wait at a time; more
  // are refused, as Emit refuses, with a warning.
  static constexpr size_t kMaxPendingAcks = 256;
  bool EmitWithAck(std::string_view event, std::string_view text, AckHandler onAck);

  bool Connected() const;
  // Connecting, connected or waiting to reconnect: an event emitted now will go out.
  bool Active() const;
  // The namespace session id while connected; empty otherwise.
  const std::string& Sid() const;
  const std::string& Url() const;

  // Runs the network work that is ready, with the handlers it brings; returns at once.
  // Returns how many completions ran.
  size_t Poll();
  // Waits up to `wait` for some network work to be ready, then runs all that is ready. For
  // tests and tools; the game polls once per frame instead. In a browser it does not wait.
  size_t PollFor(std::chrono::milliseconds wait);

  class Impl;

 private:
  friend class SocketIoService;
  std::shared_ptr<Impl> impl_;
};

// Polls every client it made once per frame, in the frame services slot, so their handlers run
// on the main thread with the rest of the frame. A client destroyed by its owner is kept here
// until its close handshake has finished, so the server sees an orderly leave. In a browser,
// while the page is hidden and has no frames, it keeps its clients' connections alive about
// once a second (pings answered, what arrives held for the next frame), so a player who looks
// away for a while finds the match where it was.
class SocketIoService final : public FrameService {
 public:
  explicit SocketIoService(Scene& scene);
  ~SocketIoService() override;

  std::unique_ptr<SocketIoClient> CreateClient(std::string url, SocketIoOptions options = {});
  void Advance(float deltaTime) override;
  // Clients still polled: live ones and those whose close is under way.
  size_t ClientCount() const { return clients_.size(); }

 private:
  std::vector<std::shared_ptr<SocketIoClient::Impl>> clients_;
  std::shared_ptr<void> keepAlive_;  // last member: it stops before the clients go
};

}  // namespace brindle
