#pragma once
// The WebSocket under one Engine.IO connection, plain or over TLS (Beast). One frame is written
// at a time; frames sent meanwhile wait in order. Every completion runs inside the owner's
// io_context poll, and each pending operation keeps the transport alive, so the owner may drop
// its reference at any time.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socketio/socket_url.h"

namespace brindle::socketio_detail {

class Transport {
 public:
  struct Listener {
    virtual ~Listener() = default;
    // The WebSocket upgrade succeeded.
    virtual void OnTransportOpen() = 0;
    // One whole message; the view is valid during the call only.
    virtual void OnTransportFrame(std::string_view frame, bool binary) = 0;
    // The connection failed to open or ended without our asking. `peerClosed` tells an orderly
    // end by the server (close frame or end of stream) from an error.
    virtual void OnTransportFailed(const boost::system::error_code& error, bool peerClosed) = 0;
  };

  virtual ~Transport() = default;

  virtual void Open() = 0;
  virtual void Send(std::string frame) = 0;
  // Sends what is queued, then a close frame. The listener hears nothing more.
  virtual void Close() = 0;
  // Drops the connection at once. The listener hears nothing more.
  virtual void Abort() = 0;
};

// `tls` is used for secure endpoints and must outlive every pending operation (it lives beside
// the io_context). `openTimeout` bounds the WebSocket upgrade.
std::shared_ptr<Transport> MakeTransport(boost::asio::io_context& io,
                                         boost::asio::ssl::context* tls,
                                         const SocketEndpoint& endpoint,
                                         Transport::Listener& listener,
                                         std::chrono::milliseconds openTimeout);

}  // namespace brindle::socketio_detail
