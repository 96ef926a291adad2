#pragma once
// The state machine behind SocketIoClient: one Engine.IO session at a time on one WebSocket,
// one Socket.IO namespace on it, and the timers around them. Shared with SocketIoService, which
// keeps an Impl alive after its client is gone until the close has finished. It knows no
// network library: the transport loop (transport.h) brings the WebSocket's completions, and the
// timers are due times checked whenever the client is polled.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/socketio/client.h"
#include "platform/socketio/codec.h"
#include "platform/socketio/socket_url.h"
#include "platform/socketio/transport.h"

namespace brindle {

namespace socketio_detail {

// A one-shot timer on real time; a cancelled or restarted one never fires its earlier wait.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  void Start(std::chrono::milliseconds after, std::function<void()> fire);
  void Cancel();
  // Fires it when it is due at `now`; true when it fired.
  bool FireIfDue(Clock::time_point now);
  std::optional<Clock::time_point> Due() const { return due_; }

 private:
  std::optional<Clock::time_point> due_;
  std::function<void()> fire_;
};

}  // namespace socketio_detail

class SocketIoClient::Impl final : public socketio_detail::Transport::Listener {
 public:
  Impl(std::string url, SocketIoOptions options);
  ~Impl() override;

  void On(std::string event, Handler handler);
  void Off(std::string_view event);
  void Open();
  void Close();
  bool Emit(std::string_view event, std::optional<std::string_view> text, AckHandler onAck = {});

  bool Connected() const { return state_ == State::Connected; }
  bool Active() const { return state_ != State::Closed; }
  const std::string& Sid() const { return sid_; }
  const std::string& Url() const { return url_; }

  size_t Poll();
  size_t PollFor(std::chrono::milliseconds wait);
  // Keeps the connection alive between frames (a hidden page): the network work runs, pings
  // are answered and timers fire, but what would reach a handler is held, in order, for the
  // next Poll. Beyond kMaxHeld held deliveries it does nothing, and the connection may lapse.
  void KeepAlive();
  static constexpr size_t kMaxHeld = 4096;

  // The owner let go: no handler runs from now on, and the connection is closed.
  void Detach();
  // Detached, and no transport is still finishing its close.
  bool Finished() const;

 private:
  enum class State {
    Closed,       // no connection, none planned
    Opening,      // resolving, connecting, TLS and WebSocket handshakes
    Handshaking,  // WebSocket open, waiting for the Engine.IO open packet
    Joining,      // Engine.IO open, waiting for the namespace's CONNECT answer
    Connected,
    Waiting,  // a reconnection waits for its back-off
  };
  struct PendingEmit {
    std::string event;
    std::string frame;
    std::optional<uint64_t> ackId;  // with its handler in `acks_`
  };

  void OnTransportOpen() override;
  void OnTransportFrame(std::string_view frame, bool binary) override;
  void OnTransportFailed(std::string_view error, bool peerClosed) override;

  void StartAttempt();
  void OnEngineOpen(const sio::EioPacket& packet);
  void OnMessage(const sio::EioPacket& packet);
  void OnJoined(const sio::SioPacket& packet);
  void OnRefused(const sio::SioPacket& packet);
  void OnServerDisconnect();
  void OnEvent(sio::SioPacket packet, std::string_view dataText);
  void OnAck(sio::SioPacket packet);
  // Drops the acknowledgements the server can no longer send: those of emits that went out.
  void DropSentAcks();
  // Drops the emits waiting for the connection, with their acknowledgements.
  void DropBuffered();

  // The session ended on its own: "disconnect" when it had connected, otherwise "error".
  void ConnectionEnded(const std::string& reason);
  void FailAttempt(const std::string& reason);
  void RetryOrStop();
  void ReleaseTransport(bool orderly);
  void WatchHeartbeat();
  std::chrono::milliseconds NextBackoff();

  void SendPacket(const sio::SioPacket& packet);
  bool SendFrame(const std::string& event, std::string frame);

  void Dispatch(const SocketIoEvent& event);
  void DispatchBuiltIn(std::string name, std::string reason);
  void PostBuiltIn(std::string name, std::string reason);
  // Runs the posted events and the timers that are due; returns how many ran.
  size_t RunDue();
  // How long a wait may last before a posted event or a timer is due.
  std::chrono::milliseconds UntilDue(std::chrono::milliseconds longest) const;

  // Declared first so it is destroyed last: transports still closing belong to it.
  std::unique_ptr<socketio_detail::TransportLoop> loop_;
  std::deque<std::function<void()>> posted_;  // run by the next Poll, in order
  std::deque<std::function<void()>> held_;    // deliveries kept by KeepAlive for the next Poll
  bool holding_ = false;                      // inside KeepAlive

  std::string url_;
  std::optional<SocketEndpoint> endpoint_;
  SocketIoOptions options_;
  Random jitter_;

  State state_ = State::Closed;
  std::shared_ptr<socketio_detail::Transport> transport_;
  std::vector<std::weak_ptr<socketio_detail::Transport>> closing_;
  sio::Handshake handshake_;
  std::string sid_;
  int failures_ = 0;                 // failed attempts since the last connection: the back-off step
  uint32_t pendingAttachments_ = 0;  // binary frames of a dropped binary packet still to skip
  std::deque<PendingEmit> buffered_;     // emitted before the namespace answered
  std::map<uint64_t, AckHandler> acks_;  // by acknowledgement id, sent or buffered
  uint64_t nextAckId_ = 0;

  socketio_detail::Deadline attemptDeadline_;
  socketio_detail::Deadline heartbeatDeadline_;
  socketio_detail::Deadline reconnectDeadline_;

  std::map<std::string, std::vector<std::shared_ptr<const Handler>>, std::less<>> handlers_;
  bool detached_ = false;
};

}  // namespace brindle
