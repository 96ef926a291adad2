// The web transport: the browser's WebSocket (emscripten/websocket.h). The browser reports its
// events from its own event loop, between frames; they are queued here and delivered by the next
// Poll, so the client's logic sees them on the main thread in order, as it does natively.
#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <deque>
#include <map>
#include <utility>

#include "platform/socketio/transport.h"

namespace brindle::socketio_detail {
namespace {

class BrowserLoop;

class BrowserTransport final : public Transport {
 public:
  BrowserTransport(BrowserLoop& loop, const SocketEndpoint& endpoint, Listener& listener)
      : loop_(&loop), endpoint_(endpoint), listener_(&listener) {}
  ~BrowserTransport() override { Release(); }

  void Open() override;
  void Send(std::string frame) override {
    if (socket_ <= 0) return;
    if (!open_) {
      outbox_.push_back(std::move(frame));
      return;
    }
    emscripten_websocket_send_utf8_text(socket_, frame.c_str());
  }
  // The browser sends what it has buffered before its close frame, so a close and an abort
  // differ only in what was still waiting for the upgrade.
  void Close() override {
    listener_ = nullptr;
    outbox_.clear();
    Release();
  }
  void Abort() override { Close(); }

  void Opened() {
    open_ = true;
    for (const std::string& frame : outbox_)
      emscripten_websocket_send_utf8_text(socket_, frame.c_str());
    outbox_.clear();
    if (listener_) listener_->OnTransportOpen();
  }
  void Received(const std::string& frame, bool binary, bool tooLarge) {
    if (!listener_) return;
    if (tooLarge) return Failed("a message larger than the client takes", false);
    listener_->OnTransportFrame(frame, binary);
  }
  void Errored() { errored_ = true; }
  void Closed(bool clean, unsigned short code) {
    const std::string what =
        std::string(open_ ? "the WebSocket closed" : "the WebSocket did not open") + " (code " +
        std::to_string(code) + ")";
    Failed(what, clean && !errored_);
  }

 private:
  void Failed(const std::string& error, bool peerClosed) {
    Listener* listener = std::exchange(listener_, nullptr);
    Release();
    if (listener) listener->OnTransportFailed(error, peerClosed);
  }
  void Release();

  BrowserLoop* loop_;
  SocketEndpoint endpoint_;
  Listener* listener_;  // null once the owner has let go (Close, Abort) or was told of a failure
  EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
  std::deque<std::string> outbox_;  // sent before the upgrade finished
  bool open_ = false;
  bool errored_ = false;
};

class BrowserLoop final : public TransportLoop {
 public:
  enum class Kind { Open, Message, Error, Close };
  struct Report {
    Report(EMSCRIPTEN_WEBSOCKET_T from, Kind what) : socket(from), kind(what) {}
    EMSCRIPTEN_WEBSOCKET_T socket;
    Kind kind;
    std::string data;
    bool binary = false;
    bool tooLarge = false;  // the message was over the bound and not kept
    bool clean = false;
    unsigned short code = 0;
  };

  std::shared_ptr<Transport> Connect(const SocketEndpoint& endpoint, Transport::Listener& listener,
                                     std::chrono::milliseconds) override {
    return std::make_shared<BrowserTransport>(*this, endpoint, listener);
  }

  size_t Poll() override {
    size_t ran = 0;
    // Only what arrived before: a handler's own work waits for the next poll.
    std::deque<Report> arrived = std::exchange(reports_, {});
    for (Report& report : arrived) {
      auto it = live_.find(report.socket);
      if (it == live_.end()) continue;  // its transport is gone
      BrowserTransport& transport = *it->second;
      ++ran;
      switch (report.kind) {
        case Kind::Open:
          transport.Opened();
          break;
        case Kind::Message:
          transport.Received(report.data, report.binary, report.tooLarge);
          break;
        case Kind::Error:
          transport.Errored();
          break;
        case Kind::Close:
          transport.Closed(report.clean, report.code);
          break;
      }
    }
    return ran;
  }
  // The browser cannot be waited on: its events come only once control returns to it.
  size_t Wait(std::chrono::milliseconds) override { return Poll(); }

  void Track(EMSCRIPTEN_WEBSOCKET_T socket, BrowserTransport* transport) {
    live_[socket] = transport;
  }
  void Forget(EMSCRIPTEN_WEBSOCKET_T socket) { live_.erase(socket); }
  void Queue(Report report) { reports_.push_back(std::move(report)); }

 private:
  std::map<EMSCRIPTEN_WEBSOCKET_T, BrowserTransport*> live_;
  std::deque<Report> reports_;
};

EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent* event, void* loop) {
  static_cast<BrowserLoop*>(loop)->Queue({event->socket, BrowserLoop::Kind::Open});
  return EM_TRUE;
}

EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* event, void* loop) {
  BrowserLoop::Report report{event->socket, BrowserLoop::Kind::Message};
  // A text message comes with a terminating zero that is not part of it.
  const size_t bytes = event->isText && event->numBytes > 0 ? event->numBytes - 1 : event->numBytes;
  report.binary = !event->isText;
  report.tooLarge = bytes > kMaxMessageBytes;
  if (!report.tooLarge) report.data.assign(reinterpret_cast<const char*>(event->data), bytes);
  static_cast<BrowserLoop*>(loop)->Queue(std::move(report));
  return EM_TRUE;
}

EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent* event, void* loop) {
  static_cast<BrowserLoop*>(loop)->Queue({event->socket, BrowserLoop::Kind::Error});
  return EM_TRUE;
}

EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* event, void* loop) {
  BrowserLoop::Report report{event->socket, BrowserLoop::Kind::Close};
  report.clean = event->wasClean;
  report.code = event->code;
  static_cast<BrowserLoop*>(loop)->Queue(std::move(report));
  return EM_TRUE;
}

void BrowserTransport::Open() {
  if (socket_ != 0) return;
  const std::string url = std::string(endpoint_.secure ? "wss://" : "ws://") +
                          endpoint_.HostHeader() + endpoint_.Target();
  EmscriptenWebSocketCreateAttributes attributes;
  emscripten_websocket_init_create_attributes(&attributes);
  attributes.url = url.c_str();
  const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attributes);
  if (socket <= 0) {
    // Reported from the next poll, as the browser's own failures are.
    socket_ = -1;
    loop_->Track(socket_, this);
    loop_->Queue({socket_, BrowserLoop::Kind::Close});
    return;
  }
  socket_ = socket;
  loop_->Track(socket_, this);
  emscripten_websocket_set_onopen_callback(socket_, loop_, OnOpen);
  emscripten_websocket_set_onmessage_callback(socket_, loop_, OnMessage);
  emscripten_websocket_set_onerror_callback(socket_, loop_, OnError);
  emscripten_websocket_set_onclose_callback(socket_, loop_, OnClose);
}

void BrowserTransport::Release() {
  if (socket_ == 0) return;
  loop_->Forget(socket_);
  if (socket_ > 0) {
    // Deleting takes the handlers off the browser's socket, so nothing reaches this transport
    // after it; the browser still finishes the close handshake on its own.
    emscripten_websocket_close(socket_, 1000, "");
    emscripten_websocket_delete(socket_);
  }
  socket_ = 0;
}

}  // namespace

std::unique_ptr<TransportLoop> MakeTransportLoop() {
  return std::make_unique<BrowserLoop>();
}

std::shared_ptr<void> WhileHidden(std::function<void()> tick) {
  class Ticker {
   public:
    explicit Ticker(std::function<void()> tick) : tick_(std::move(tick)) {
      interval_ = emscripten_set_interval(&Ticker::Tick, 1000.0, this);
    }
    ~Ticker() { emscripten_clear_interval(interval_); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

   private:
    static void Tick(void* user) {
      if (EM_ASM_INT({ return document.hidden ? 1 : 0; })) static_cast<Ticker*>(user)->tick_();
    }
    std::function<void()> tick_;
    long interval_ = 0;
  };
  return std::make_shared<Ticker>(std::move(tick));
}

}  // namespace brindle::socketio_detail
