#pragma once
// The WebSocket under one Engine.IO connection, and the loop that delivers its completions. The
// client's protocol logic (client.cpp) sees only these two interfaces, so one logic runs over
// Beast natively (transport_beast.cpp, plain or TLS) and over the browser's WebSocket on the web
// (transport_browser.cpp). Either way every completion runs inside the loop's Poll or Wait, on
// the thread that polls, in the order the network reported it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socketio/socket_url.h"

namespace brindle::socketio_detail {

// The longest message the client takes from a server; a longer one ends the connection as a
// transport error. The game's largest (a match's snapshot) is a few kilobytes.
inline constexpr size_t kMaxMessageBytes = 16u << 20;

class Transport {
 public:
  struct Listener {
    virtual ~Listener() = default;
    // The WebSocket upgrade succeeded.
    virtual void OnTransportOpen() = 0;
    // One whole message; the view is valid during the call only.
    virtual void OnTransportFrame(std::string_view frame, bool binary) = 0;
    // The connection failed to open or ended without our asking. `peerClosed` tells an orderly
    // end by the server (close frame or end of stream) from an error; `error` says what happened.
    virtual void OnTransportFailed(std::string_view error, bool peerClosed) = 0;
  };

  virtual ~Transport() = default;

  virtual void Open() = 0;
  // Frames sent before the upgrade wait and go out in order once it is done.
  virtual void Send(std::string frame) = 0;
  // Sends what is queued, then a close frame. The listener hears nothing more.
  virtual void Close() = 0;
  // Drops the connection at once. The listener hears nothing more.
  virtual void Abort() = 0;
};

class TransportLoop {
 public:
  virtual ~TransportLoop() = default;

  // A transport to the endpoint, not yet opened. `openTimeout` bounds the WebSocket upgrade
  // where the transport can tell it apart (the client's own attempt time-out bounds it anyway).
  // The transport may outlive the caller's reference until its close has finished.
  virtual std::shared_ptr<Transport> Connect(const SocketEndpoint& endpoint,
                                             Transport::Listener& listener,
                                             std::chrono::milliseconds openTimeout) = 0;
  // Runs the completions that are ready; returns how many ran.
  virtual size_t Poll() = 0;
  // Waits up to `wait` for a completion, then runs all that are ready. Returns how many ran.
  virtual size_t Wait(std::chrono::milliseconds wait) = 0;
};

// The build's loop: Beast's natively, the browser's on the web.
std::unique_ptr<TransportLoop> MakeTransportLoop();

// Calls `tick` about once a second while the page is hidden, when the browser stops its frames
// but still runs its timers, until the returned handle goes; natively, where frames go on, never
// (and the handle is empty).
std::shared_ptr<void> WhileHidden(std::function<void()> tick);

}  // namespace brindle::socketio_detail
