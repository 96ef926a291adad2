#pragma once
// The WebSocket transport of the Engine.IO server. Beast answers the opening handshake; after
// that the frames are read and written here, straight on the socket: reads take whatever the
// kernel holds, so several small frames cost one system call, and every message queued while a
// write is under way leaves in one gathered write. Messages queued while the handlers that the
// reactor found ready together run, to any connection, are held until those handlers are done,
// then leave in one write per connection and one system call for all (see SendBatch): a peer
// whose events arrive together gets its answers together.
//
// Client frames are checked as RFC 6455 asks of a server: masked, no reserved bits (no
// extension is negotiated), known opcodes, control frames whole and short, continuation frames
// only inside a fragmented message, text in UTF-8, and no message above the payload limit.
// A violation closes with the matching status (1002, 1007, 1009). Pings are answered; a close
// frame is answered and ends the transport.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socketio/codec.h"

namespace brindle::sio {

class EngineSocket;

class WsTransport : public std::enable_shared_from_this<WsTransport> {
 public:
  WsTransport(boost::beast::tcp_stream stream, size_t maxPayload);

  // Answers the upgrade request; `done` gets the transport, or nothing when the handshake failed.
  void Accept(const boost::beast::http::request<boost::beast::http::string_body>& request,
              std::function<void(std::shared_ptr<WsTransport>)> done);
  // Starts reading; every message goes to `owner` from now on.
  void Attach(std::weak_ptr<EngineSocket> owner);

  // Queues one message: a binary one, or a text packet whose type character leads its body.
  void Write(std::string data, bool binary);
  void WriteText(char type, std::string body);
  // Closes (status 1000) once everything queued is written.
  void Close();

 private:
  void Read();
  void OnRead(const boost::system::error_code& ec, size_t bytes);
  // Handles every whole frame in the buffer; false once the transport is done.
  bool HandleFrames();
  bool HandleFrame(uint8_t opcode, bool fin, std::string_view payload);
  bool Deliver(std::string_view message, bool binary);
  // Closes with `status` after a violation by the peer; always false.
  bool Fail(uint16_t status, const char* why);
  void Queue(std::string header, std::string body);
  // Keeps the transport's output for the flush at the end of the current handlers.
  void Hold();
  // The flush: writes what is pending of every transport held, in one batch of sends.
  class HeldFlush {
   public:
    HeldFlush() = default;
    HeldFlush(HeldFlush&& other) noexcept;
    ~HeldFlush();
    void operator()();

   private:
    bool armed_ = true;  // not run yet
  };
  boost::asio::ip::tcp::socket& Socket();
  // Moves what is pending into the write about to be made.
  void StartWrite();
  // The result of that write: bytes sent or -errno.
  void Sent(ssize_t result);
  void WriteDone();
  void WriteFailed();
  void SendClose(uint16_t status);
  void Finish(const char* reason);

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;  // for the handshake only
  size_t maxPayload_;
  std::weak_ptr<EngineSocket> owner_;

  std::vector<char> input_;  // bytes read and not yet handled: [begin_, end_)
  size_t begin_ = 0, end_ = 0;
  std::string fragments_;  // a fragmented message so far
  uint8_t fragmentedOpcode_ = 0;

  std::vector<std::string> pending_;               // frame headers and payloads waiting to go
  std::vector<std::string> inFlight_;              // what the current write sends
  std::vector<boost::asio::const_buffer> gather_;  // `inFlight_` as the buffers of the write
  bool writing_ = false;
  bool held_ = false;         // pending output waits for the flush at the end of the handlers
  bool closeQueued_ = false;  // our close frame is queued or sent: nothing more goes out
  bool finished_ = false;     // the owner was told; the socket is shut or about to be
  boost::asio::steady_timer lingerTimer_;  // bounds the wait for the peer's close
};

}  // namespace brindle::sio
