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
//
// Output the peer does not take is bounded: once what waits to be sent passes the output limit
// (a peer that stops reading its socket), the connection is dropped. Input costs what came, not
// what a frame header announces: the read buffer doubles only as bytes fill it, up to one frame
// of the longest message, and shrinks back once it is empty.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socketio/codec.h"
#include "server/arrived_body.h"

namespace brindle::sio {

class EngineSocket;

// Counts a connection for as long as it lives, in a count its server keeps (see
// EngineOptions::maxConnections); moves with the connection from HTTP to WebSocket.
class ConnectionTicket {
 public:
  explicit ConnectionTicket(std::shared_ptr<size_t> count) : count_(std::move(count)) { ++*count_; }
  ConnectionTicket(ConnectionTicket&&) noexcept = default;
  ConnectionTicket& operator=(ConnectionTicket&&) = delete;
  ~ConnectionTicket() {
    if (count_) --*count_;
  }

 private:
  std::shared_ptr<size_t> count_;  // shared, so a connection may outlive its server
};

class WsTransport : public std::enable_shared_from_this<WsTransport> {
 public:
  // `maxPayload`: bytes of one incoming message; `maxOutput`: bytes of output waiting to be sent.
  WsTransport(boost::beast::tcp_stream stream, ConnectionTicket ticket, size_t maxPayload,
              size_t maxOutput);

  // Answers the upgrade request; `done` gets the transport, or nothing when the handshake failed.
  void Accept(const server::HttpRequest& request,
              std::function<void(std::shared_ptr<WsTransport>)> done);
  // Starts reading; every message goes to `owner` from now on.
  void Attach(std::weak_ptr<EngineSocket> owner);

  // Queues one message: a binary one, or a text packet whose type character leads its body.
  void Write(std::string data, bool binary);
  void WriteText(char type, std::string body);
  // Sends what is queued at once, in a write of its own, and holds what is queued next for
  // `pause` (microseconds): a peer that takes one message per read of its socket, as some
  // clients do, then finds the messages that follow in a read of their own.
  void WriteApart(std::chrono::microseconds pause);
  // Closes (status 1000) once everything queued is written.
  void Close();

  // Bytes read and not handled yet (a frame whose rest is on its way), and the bytes reserved
  // for input, that buffer's and a fragmented message's: what the peer's input costs.
  size_t UnhandledInput() const { return end_ - begin_; }
  size_t InputMemory() const { return input_.capacity() + fragments_.capacity(); }

 private:
  // Waits until the socket has bytes to read. Only once a read has emptied it: where the reactor
  // reports a socket only when new bytes come, bytes already there would never be reported.
  void WaitForInput();
  // Reads what the socket holds, without blocking, and handles it.
  void ReadAvailable();
  void ReadFailed();
  // Handles every whole frame in the buffer; false once the transport is done.
  bool HandleFrames();
  bool HandleFrame(uint8_t opcode, bool fin, std::string_view payload);
  bool Deliver(std::string_view message, bool binary);
  // Closes with `status` after a violation by the peer; always false.
  bool Fail(uint16_t status, const char* why);
  void Queue(std::string header, std::string body);
  // Drops a connection whose output passed the limit: nothing more can go through it.
  void DropForOutput();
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
  ConnectionTicket ticket_;
  size_t maxPayload_;
  size_t maxOutput_;
  std::weak_ptr<EngineSocket> owner_;

  size_t inputLimit_;        // the most `input_` grows to: a frame of the longest message
  std::vector<char> input_;  // bytes read and not yet handled: [begin_, end_)
  size_t begin_ = 0, end_ = 0;
  std::string fragments_;  // a fragmented message so far
  uint8_t fragmentedOpcode_ = 0;

  std::vector<std::string> pending_;               // frame headers and payloads waiting to go
  std::vector<std::string> inFlight_;              // what the current write sends
  std::vector<boost::asio::const_buffer> gather_;  // `inFlight_` as the buffers of the write

  size_t pendingBytes_ = 0;   // in `pending_`
  size_t unsentBytes_ = 0;    // of the write under way, not yet taken by the kernel
  bool writing_ = false;      // a write is under way (or a pause after a write apart)
  bool held_ = false;         // pending output waits for the flush at the end of the handlers
  bool closeQueued_ = false;  // our close frame is queued or sent: nothing more goes out
  bool finished_ = false;     // the owner was told; the socket is shut or about to be
  bool dropped_ = false;      // closed for output over the limit
  boost::asio::steady_timer lingerTimer_;  // bounds the wait for the peer's close
  boost::asio::steady_timer pauseTimer_;   // ends the pause after a write apart
};

}  // namespace brindle::sio
