#include "server/sio/ws_transport.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <span>
#include <utility>

#include "platform/json/utf8.h"
#include "platform/log.h"
#include "server/sio/engine_server.h"
#include "server/sio/send_batch.h"

namespace brindle::sio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2;
constexpr uint8_t kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr size_t kReadChunk = 4096;     // the read buffer of a connection that sends small frames
constexpr size_t kMaxFrameHeader = 14;  // with a 64-bit length and the masking key
constexpr std::chrono::seconds kLinger{5};  // for the peer's close after ours, at most

// The header of one unmasked server-to-client frame.
std::string FrameHeader(uint8_t opcode, size_t length) {
  std::string header(1, char(0x80 | opcode));
  if (length < 126) {
    header += char(length);
  } else if (length <= 0xffff) {
    header += char(126);
    header += char(length >> 8);
    header += char(length & 0xff);
  } else {
    header += char(127);
    for (int shift = 56; shift >= 0; shift -= 8) header += char((uint64_t(length) >> shift) & 0xff);
  }
  return header;
}

// Undoes the client's masking in place, eight bytes at a time.
void Unmask(char* payload, size_t length, const uint8_t* key) {
  uint32_t key32;
  std::memcpy(&key32, key, 4);
  const uint64_t key64 = uint64_t(key32) << 32 | key32;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, payload + i, 8);
    word ^= key64;
    std::memcpy(payload + i, &word, 8);
  }
  for (; i < length; ++i) payload[i] = char(payload[i] ^ key[i & 3]);
}

// The transports with output waiting for the end of the handlers that the reactor found ready
// together (handlers of one io_context, on one thread, never nest).
thread_local std::vector<std::shared_ptr<WsTransport>> held;

}  // namespace

WsTransport::WsTransport(beast::tcp_stream stream, ConnectionTicket ticket, size_t maxPayload,
                         size_t maxOutput)
    : ws_(std::move(stream)),
      ticket_(std::move(ticket)),
      maxPayload_(maxPayload),
      maxOutput_(maxOutput),
      inputLimit_(std::max(kReadChunk, maxPayload + kMaxFrameHeader)),
      input_(kReadChunk),
      lingerTimer_(ws_.get_executor()),
      pauseTimer_(ws_.get_executor()) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Reads and writes are tried here, in the handlers: they must not block.
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().non_blocking(true, ignored);
}

void WsTransport::Accept(const server::HttpRequest& request,
                         std::function<void(std::shared_ptr<WsTransport>)> done) {
  ws_.async_accept(request, [self = shared_from_this(), done](beast::error_code ec) {
    done(ec ? nullptr : self);
  });
}

void WsTransport::Attach(std::weak_ptr<EngineSocket> owner) {
  owner_ = std::move(owner);
  // Bytes may have come while the handshake's answer went out, and their arrival may have been
  // reported before anything waited for it: try a read first, once the caller is done.
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->ReadAvailable(); });
}

void WsTransport::Write(std::string data, bool binary) {
  if (closeQueued_) return;
  // The header is made first: the order in which arguments are evaluated is the compiler's.
  std::string header = FrameHeader(binary ? kBinary : kText, data.size());
  Queue(std::move(header), std::move(data));
}

void WsTransport::WriteText(char type, std::string body) {
  if (closeQueued_) return;
  // The type character rides with the frame header, so the body is not copied.
  std::string header = FrameHeader(kText, body.size() + 1);
  header.push_back(type);
  Queue(std::move(header), std::move(body));
}

void WsTransport::WriteApart(std::chrono::microseconds pause) {
  if (writing_ || pending_.empty()) return;  // a write under way already keeps the rest apart
  StartWrite();
  thread_local std::vector<iovec> buffers;
  buffers.clear();
  for (const asio::const_buffer& piece : gather_)
    buffers.push_back({const_cast<void*>(piece.data()), piece.size()});
  msghdr message{};
  message.msg_iov = buffers.data();
  message.msg_iovlen = std::min(buffers.size(), SendBatch::kMaxBuffers);
  ssize_t sent;
  do sent = ::sendmsg(Socket().native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (sent < 0 && errno == EINTR);
  const ssize_t result = sent < 0 ? -errno : sent;
  Sent(result);
  if (result < 0 || writing_) return;  // it failed, or its rest goes asynchronously
  // Sent whole: what comes next waits as if this write were still under way.
  writing_ = true;
  pauseTimer_.expires_after(pause);
  pauseTimer_.async_wait(
      [self = shared_from_this()](const boost::system::error_code&) { self->WriteDone(); });
}

void WsTransport::Close() {
  finished_ = true;  // the owner is the one closing: it needs no word back
  owner_.reset();
  SendClose(1000);
}

// ---- reading ----

void WsTransport::WaitForInput() {
  Socket().async_wait(asio::ip::tcp::socket::wait_read,
                      [self = shared_from_this()](const boost::system::error_code& ec) {
                        if (ec) return self->ReadFailed();
                        self->ReadAvailable();
                      });
}

void WsTransport::ReadAvailable() {
  if (begin_ > 0) {
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The buffer grows with the bytes that came, never with the length a header announces: it
  // doubles once they fill it, up to one whole frame of the longest message. What is left
  // unhandled is less than one frame, so there is always room.
  if (input_.size() - end_ < kReadChunk && input_.size() < inputLimit_)
    input_.resize(std::min(std::max(2 * input_.size(), end_ + kReadChunk), inputLimit_));
  const size_t room = input_.size() - end_;
  boost::system::error_code ec;
  const size_t bytes = Socket().read_some(asio::buffer(input_.data() + end_, room), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitForInput();
  if (ec) return ReadFailed();
  end_ += bytes;
  auto keep = shared_from_this();  // the handlers may let the transport go
  // Once closing, what the peer still sends is read only to reach its end.
  if (finished_ || !HandleFrames()) begin_ = end_;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // What a long message needed goes back once it is handled.
    if (input_.size() > kReadChunk) input_ = std::vector<char>(kReadChunk);
  }
  // A read that left room has emptied the socket: the next bytes will be reported. One that
  // filled the buffer may have left more; it is read after the other connections' turn.
  if (bytes < room) return WaitForInput();
  asio::post(ws_.get_executor(), [self = std::move(keep)] { self->ReadAvailable(); });
}

void WsTransport::ReadFailed() {
  Finish(dropped_ ? "transport error" : "transport close");
  lingerTimer_.cancel();
  pauseTimer_.cancel();
  boost::system::error_code ignored;
  Socket().close(ignored);
}

bool WsTransport::HandleFrames() {
  while (end_ - begin_ >= 2) {
    const size_t available = end_ - begin_;
    auto* frame = reinterpret_cast<uint8_t*>(input_.data() + begin_);
    const bool fin = frame[0] & 0x80;
    const uint8_t opcode = frame[0] & 0x0F;
    if (frame[0] & 0x70) return Fail(1002, "reserved bits set");
    if (!(frame[1] & 0x80)) return Fail(1002, "unmasked client frame");
    uint64_t length = frame[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (available < 4) break;
      length = uint64_t(frame[2]) << 8 | frame[3];
      header = 4;
    } else if (length == 127) {
      if (available < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = length << 8 | frame[i];
      header = 10;
    }
    const bool control = opcode & 0x8;
    if (control && (!fin || length > 125)) return Fail(1002, "bad control frame");
    const size_t sofar = opcode == kContinuation ? fragments_.size() : 0;
    if (!control && (length > maxPayload_ || sofar + length > maxPayload_))
      return Fail(1009, "message too big");
    header += 4;                             // the masking key
    if (available < header + length) break;  // the rest of the frame is still on its way
    char* payload = input_.data() + begin_ + header;
    Unmask(payload, length, frame + header - 4);
    begin_ += header + length;
    if (!HandleFrame(opcode, fin, std::string_view(payload, length))) return false;
  }
  return true;
}

bool WsTransport::HandleFrame(uint8_t opcode, bool fin, std::string_view payload) {
  switch (opcode) {
    case kClose:
      if (payload.size() == 1) return Fail(1002, "bad close frame");
      SendClose(1000);
      Finish("transport close");
      return false;
    case kPing:
      if (!closeQueued_) Queue(FrameHeader(kPong, payload.size()), std::string(payload));
      return true;
    case kPong:
      return true;
    case kText:
    case kBinary:
      if (fragmentedOpcode_) return Fail(1002, "a new message inside a fragmented one");
      if (fin) return Deliver(payload, opcode == kBinary);
      fragmentedOpcode_ = opcode;
      fragments_.assign(payload);
      return true;
    case kContinuation: {
      if (!fragmentedOpcode_) return Fail(1002, "continuation outside a message");
      fragments_.append(payload);
      if (!fin) return true;
      const std::string message = std::move(fragments_);
      const bool binary = fragmentedOpcode_ == kBinary;
      fragments_.clear();
      fragmentedOpcode_ = 0;
      return Deliver(message, binary);
    }
    default:
      return Fail(1002, "unknown opcode");
  }
}

bool WsTransport::Deliver(std::string_view message, bool binary) {
  if (!binary && !IsUtf8(message)) return Fail(1007, "text that is not UTF-8");
  auto owner = owner_.lock();
  if (!owner) return false;
  // The usual text packet is handed on where it lies; only base64 needs a decoded copy.
  if (!binary && !message.empty() && message[0] >= '0' && message[0] <= '6') {
    owner->HandleWsFrame(this, static_cast<EioType>(message[0]), message.substr(1), false);
  } else if (const auto packet = DecodeFrame(message, binary)) {
    owner->HandleWsFrame(this, packet->type, packet->data, packet->binary);
  } else {
    Finish("parse error");
    return false;
  }
  return !finished_;
}

bool WsTransport::Fail(uint16_t status, const char* why) {
  LogWarning(std::string("websocket: closing a connection: ") + why);
  SendClose(status);
  Finish("transport error");
  return false;
}

// ---- writing ----

void WsTransport::Queue(std::string header, std::string body) {
  pendingBytes_ += header.size() + body.size();
  pending_.push_back(std::move(header));
  if (!body.empty()) pending_.push_back(std::move(body));
  if (pendingBytes_ + unsentBytes_ > maxOutput_) return DropForOutput();
  Hold();
}

void WsTransport::DropForOutput() {
  LogWarning("websocket: dropping a connection that does not take its output (over " +
             std::to_string(maxOutput_) + " bytes waiting)");
  closeQueued_ = true;  // no close frame: it would wait behind what the peer does not take
  dropped_ = true;
  pending_.clear();
  pendingBytes_ = 0;
  lingerTimer_.cancel();
  pauseTimer_.cancel();
  boost::system::error_code ignored;
  Socket().close(ignored);  // a write under way ends with an error, and so does the read
  // The owner hears of it in a handler of its own, not inside the send that passed the limit.
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Finish("transport error"); });
}

// Output waits until the handlers that became ready with this one have run: a peer whose events
// arrive together gets its answers in one write, and the writes of all of them leave in one
// system call. The flush is posted behind those handlers. Should the io_context go before it
// runs, it still lets the transports go, while their sockets can still be closed.
void WsTransport::Hold() {
  if (writing_ || held_) return;
  held_ = true;
  if (held.empty()) asio::post(ws_.get_executor(), HeldFlush{});
  held.push_back(shared_from_this());
}

WsTransport::HeldFlush::HeldFlush(HeldFlush&& other) noexcept
    : armed_(std::exchange(other.armed_, false)) {}

WsTransport::HeldFlush::~HeldFlush() {
  if (armed_) held.clear();
}

void WsTransport::HeldFlush::operator()() {
  armed_ = false;
  std::vector<std::shared_ptr<WsTransport>> transports;
  transports.swap(held);
  thread_local std::vector<iovec> buffers;
  SendBatch& batch = SendBatch::ForThisThread();
  size_t sending = 0;
  for (const auto& transport : transports) {
    transport->held_ = false;
    if (transport->writing_ || transport->pending_.empty()) continue;
    transport->StartWrite();
    buffers.clear();
    for (const asio::const_buffer& piece : transport->gather_)
      buffers.push_back({const_cast<void*>(piece.data()), piece.size()});
    batch.Add(transport->Socket().native_handle(), buffers);
    transports[sending++] = transport;  // those writing now, at the front, in the batch's order
  }
  const std::span<const ssize_t> results = batch.Send();
  for (size_t i = 0; i < sending; ++i) transports[i]->Sent(results[i]);
}

asio::ip::tcp::socket& WsTransport::Socket() {
  return beast::get_lowest_layer(ws_).socket();
}

void WsTransport::StartWrite() {
  writing_ = true;
  unsentBytes_ = std::exchange(pendingBytes_, 0);
  inFlight_.clear();
  inFlight_.swap(pending_);
  gather_.clear();
  for (const std::string& piece : inFlight_) gather_.push_back(asio::buffer(piece));
}

void WsTransport::Sent(ssize_t result) {
  if (result < 0 && result != -EAGAIN && result != -EWOULDBLOCK) return WriteFailed();
  // Nearly every write leaves whole at once: made so, it needs no operation, allocation or
  // completion of Asio's. Only what the kernel does not take now goes to an asynchronous write.
  size_t written = result < 0 ? 0 : size_t(result);
  auto unsent = gather_.begin();
  for (; unsent != gather_.end() && written >= unsent->size(); ++unsent) written -= unsent->size();
  if (unsent == gather_.end()) return WriteDone();
  *unsent += written;
  gather_.erase(gather_.begin(), unsent);
  unsentBytes_ = asio::buffer_size(gather_);
  // A span, so the write holds a view of `gather_` rather than a copy of it.
  asio::async_write(Socket(), std::span<const asio::const_buffer>(gather_),
                    [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                      if (error) return self->WriteFailed();
                      self->WriteDone();
                    });
}

void WsTransport::WriteDone() {
  writing_ = false;
  unsentBytes_ = 0;
  inFlight_.clear();
  if (!pending_.empty()) return Hold();
  if (closeQueued_) {
    // Our close is out: no more data from us; the peer's close or end follows on the read side.
    boost::system::error_code ignored;
    Socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

void WsTransport::WriteFailed() {
  writing_ = false;
  unsentBytes_ = 0;
  inFlight_.clear();
  pending_.clear();
  pendingBytes_ = 0;
  // A stream that lost bytes cannot go on. The read side ends the connection: it sees the
  // breakage itself, or the end this shutdown makes when the send failed on our side.
  boost::system::error_code ignored;
  Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void WsTransport::SendClose(uint16_t status) {
  if (closeQueued_) return;
  std::string body{char(status >> 8), char(status & 0xff)};
  closeQueued_ = true;  // before the write, which may be done before Queue returns
  std::string header = FrameHeader(kClose, body.size());  // before `body` is moved from
  Queue(std::move(header), std::move(body));
  // A peer that never closes its side must not hold the connection open.
  lingerTimer_.expires_after(kLinger);
  lingerTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
}

void WsTransport::Finish(const char* reason) {
  if (finished_) return;
  finished_ = true;
  auto owner = owner_.lock();
  owner_.reset();
  if (owner) owner->HandleTransportClosed(this, reason);
}

}  // namespace brindle::sio
