// The native transport: Beast's WebSocket over TCP, or over TLS with the server's certificate
// checked against the system's trust store, all on one io_context that the client polls.
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/socketio/transport.h"

namespace brindle::socketio_detail {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A close frame and a plain end of stream both count as an orderly end. So does stream_truncated,
// which is how TLS reports a TCP end that came without its close_notify.
bool IsPeerClose(const error_code& error) {
  return error == websocket::error::closed || error == net::error::eof ||
         error == net::ssl::error::stream_truncated;
}

// Each pending operation's handler holds a shared pointer from Self(), so the transport lives
// until its last handler has run or been destroyed, even after the owner drops it. It must
// therefore be made with make_shared.
template <class Stream>
class WebSocketTransport final : public Transport,
                                 public std::enable_shared_from_this<WebSocketTransport<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // streamArgs build the stream itself: the io_context for a plain one, the io_context and the TLS
  // context for a secure one.
  template <class... StreamArgs>
  WebSocketTransport(net::io_context& io, const SocketEndpoint& endpoint, Listener& listener,
                     std::chrono::milliseconds openTimeout, StreamArgs&&... streamArgs)
      : resolver_(io),
        ws_(std::forward<StreamArgs>(streamArgs)...),
        endpoint_(endpoint),
        listener_(&listener),
        openTimeout_(openTimeout) {}

  // Starts a chain in which each completion starts the next step: resolve, connect, TLS handshake
  // if secure, upgrade, then the read loop. An error at any step ends in Fail.
  void Open() override {
    resolver_.async_resolve(
        endpoint_.host, std::to_string(endpoint_.port),
        [self = Self()](const error_code& error, const tcp::resolver::results_type& results) {
          self->OnResolved(error, results);
        });
  }

  // Beast allows one write at a time, so a frame sent during a write only joins the queue and
  // WriteNext picks it up. Appending to a deque leaves its elements in place, so the buffer being
  // written stays valid.
  void Send(std::string frame) override {
    if (aborted_ || closeRequested_) return;
    outbox_.push_back(std::move(frame));
    if (open_ && !writing_) WriteNext();
  }

  void Close() override {
    listener_ = nullptr;
    if (aborted_ || closeRequested_) return;
    // Before the upgrade there is no WebSocket to close, so the attempt is aborted and frames
    // still queued are lost.
    if (!open_) {
      Abort();
      return;
    }
    closeRequested_ = true;
    // With a write under way, WriteNext starts the close once the queue is empty.
    if (!writing_) StartClose();
  }

  void Abort() override {
    listener_ = nullptr;
    if (aborted_) return;
    aborted_ = true;
    resolver_.cancel();
    // Closing the socket cancels its pending operations. Their handlers still run in a later poll,
    // find no listener and let go of the transport.
    beast::get_lowest_layer(ws_).close();
  }

 private:
  std::shared_ptr<WebSocketTransport> Self() { return this->shared_from_this(); }

  void OnResolved(const error_code& error, const tcp::resolver::results_type& results) {
    // A success already queued when Abort ran still arrives here, hence the check of aborted_
    // beside the error. Fail then reports nothing, because Abort has cleared the listener.
    if (error || aborted_) return Fail(error);
    // This deadline is not renewed before Upgrade, so the TCP connection and the TLS handshake
    // share one openTimeout_. Name resolution comes before it and is not covered.
    beast::get_lowest_layer(ws_).expires_after(openTimeout_);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = Self()](const error_code& connectError, const tcp::endpoint&) {
          self->OnConnected(connectError);
        });
  }

  void OnConnected(const error_code& error) {
    if (error || aborted_) return Fail(error);
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      error_code notAnAddress;
      net::ip::make_address(endpoint_.host, notAnAddress);
      // Server Name Indication carries host names only, never address literals.
      if (notAnAddress && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint_.host.c_str())) {
        return Fail(
            error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
      }
      tls.set_verify_mode(net::ssl::verify_peer);
      // verify_peer checks the certificate chain only. Without this callback, a valid certificate
      // issued for another host would pass.
      tls.set_verify_callback(net::ssl::host_name_verification(endpoint_.host));
      tls.async_handshake(net::ssl::stream_base::client,
                          [self = Self()](const error_code& tlsError) {
                            if (tlsError || self->aborted_) return self->Fail(tlsError);
                            self->Upgrade();
                          });
    } else {
      Upgrade();
    }
  }

  void Upgrade() {
    // From here the websocket stream keeps its own time: the open deadline for the upgrade and
    // the close handshake, none while idle (the Engine.IO heartbeat watches that).
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = openTimeout_;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    // A longer message makes the read fail, which ends the connection through Fail.
    ws_.read_message_max(kMaxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "brindle-socketio");
    }));
    ws_.async_handshake(endpoint_.HostHeader(), endpoint_.Target(),
                        [self = Self()](const error_code& error) { self->OnUpgraded(error); });
  }

  void OnUpgraded(const error_code& error) {
    if (error || aborted_) return Fail(error);
    // Set before the listener is called, so a frame it sends from the callback starts writing at
    // once, oldest queued frame first.
    open_ = true;
    if (listener_) listener_->OnTransportOpen();
    // The listener may have aborted in its callback. After a mere Close the reads must still
    // start, to receive the server's close frame.
    if (aborted_) return;
    Read();
    if (!outbox_.empty() && !writing_) WriteNext();
  }

  void Read() {
    ws_.async_read(readBuffer_,
                   [self = Self()](const error_code& error, size_t) { self->OnRead(error); });
  }

  void OnRead(const error_code& error) {
    if (error) return Fail(error);
    if (listener_) {
      const auto data = readBuffer_.cdata();
      listener_->OnTransportFrame(
          std::string_view(static_cast<const char*>(data.data()), data.size()), ws_.got_binary());
    }
    // Consumed only after the listener returns, since its view points into this buffer.
    readBuffer_.consume(readBuffer_.size());
    // After Close the reads go on, so the server's close frame completes the close handshake.
    if (!aborted_) Read();
  }

  void WriteNext() {
    if (outbox_.empty()) {
      writing_ = false;
      if (closeRequested_) StartClose();
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [self = Self()](const error_code& error, size_t) {
      if (error) return self->Fail(error);
      // The frame stays at the front until its write completes, because the write refers to its
      // bytes without copying them.
      self->outbox_.pop_front();
      self->WriteNext();
    });
  }

  void StartClose() {
    // The result is ignored: whether or not the server answered the close, the socket is closed
    // next.
    ws_.async_close(websocket::close_code::normal, [self = Self()](const error_code&) {
      self->aborted_ = true;
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  void Fail(const error_code& error) {
    // A lost connection can fail both the pending read and the pending write. Taking the listener
    // out first means only the first failure is reported.
    Listener* listener = std::exchange(listener_, nullptr);
    if (!aborted_) {
      aborted_ = true;
      resolver_.cancel();
      beast::get_lowest_layer(ws_).close();
    }
    if (listener) listener->OnTransportFailed(error.message(), IsPeerClose(error));
  }

  tcp::resolver resolver_;
  Stream ws_;
  SocketEndpoint endpoint_;
  Listener* listener_;  // null once the owner has let go (Close, Abort) or was told of a failure
  std::chrono::milliseconds openTimeout_;
  beast::flat_buffer readBuffer_;
  std::deque<std::string> outbox_;  // the front one is being written while `writing_`
  bool open_ = false;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool aborted_ = false;  // the socket is closed; no new operation starts
};

class BeastLoop final : public TransportLoop {
 public:
  std::shared_ptr<Transport> Connect(const SocketEndpoint& endpoint, Transport::Listener& listener,
                                     std::chrono::milliseconds openTimeout) override {
    if (endpoint.secure) {
      return std::make_shared<WebSocketTransport<TlsStream>>(io_, endpoint, listener, openTimeout,
                                                             io_, Tls());
    }
    return std::make_shared<WebSocketTransport<PlainStream>>(io_, endpoint, listener, openTimeout,
                                                             io_);
  }

  size_t Poll() override {
    // An io_context that runs out of work stops, and then runs nothing more until it is restarted.
    if (io_.stopped()) io_.restart();
    return io_.poll();
  }

  size_t Wait(std::chrono::milliseconds wait) override {
    if (io_.stopped()) io_.restart();
    // Zero means either that the time ran out with work still pending, or that there was no work,
    // in which case the context is stopped.
    const size_t ran = io_.run_one_for(wait);
    if (ran == 0 && io_.stopped()) {
      // Nothing pending at all: wait out the time anyway, so polling loops do not spin.
      std::this_thread::sleep_for(wait);
      return 0;
    }
    // The completion just run may have been the last work and stopped the context. If two more are
    // ready, the result is 1 + 2 = 3.
    if (io_.stopped()) io_.restart();
    return ran + io_.poll();
  }

 private:
  // Made on the first secure connection and shared by later ones. If the trust store fails to
  // load, that is only logged here; peer verification stays on.
  net::ssl::context& Tls() {
    if (!tls_) {
      tls_.emplace(net::ssl::context::tls_client);
      tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                        net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                        net::ssl::context::no_tlsv1_1);
      error_code error;
      tls_->set_default_verify_paths(error);
      if (error) {
        LogWarning("socket.io: the system's trusted certificates did not load: " + error.message());
      }
    }
    return *tls_;
  }

  // Declared first so it is destroyed last: pending TLS streams refer to it.
  std::optional<net::ssl::context> tls_;
  // The hint of 1 tells Asio that a single thread runs this context.
  net::io_context io_{1};
};

}  // namespace

// Transports use the loop's io_context, so the loop must outlive them.
std::unique_ptr<TransportLoop> MakeTransportLoop() {
  return std::make_unique<BeastLoop>();
}

std::shared_ptr<void> WhileHidden(std::function<void()>) {
  return nullptr;
}

}  // namespace brindle::socketio_detail
