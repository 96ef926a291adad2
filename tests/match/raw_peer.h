#pragma once
// A raw peer of the Engine.IO server: HTTP requests and WebSocket frames written byte by byte on
// a plain socket, and what the server answers read back as it comes, so tests can send what no
// well-behaved client would.

#include <boost/asio.hpp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace brindle::sio::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr char kMaskKey[4] = {0x12, 0x34, 0x56, 0x78};

// The header of one client frame of `length` bytes, masked with kMaskKey unless told otherwise.
inline std::string FrameHeader(uint8_t first, uint64_t length, bool masked = true) {
  std::string header(1, char(first));
  const char maskBit = masked ? char(0x80) : 0;
  if (length < 126) {
    header += char(maskBit | char(length));
  } else if (length <= 0xffff) {
    header += char(maskBit | 126);
    header += char(length >> 8);
    header += char(length & 0xff);
  } else {
    header += char(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) header += char((length >> shift) & 0xff);
  }
  if (masked) header.append(kMaskKey, 4);
  return header;
}

// Payload bytes as they follow such a header, the first at `offset` in the payload.
inline std::string MaskedPayload(std::string_view payload, size_t offset = 0) {
  std::string masked(payload);
  for (size_t i = 0; i < masked.size(); ++i) masked[i] ^= kMaskKey[(offset + i) & 3];
  return masked;
}

// One client frame.
inline std::string Frame(uint8_t first, std::string_view payload, bool masked = true) {
  return FrameHeader(first, payload.size(), masked) +
         (masked ? MaskedPayload(payload) : std::string(payload));
}

struct ServerFrame {
  uint8_t opcode = 0;
  std::string payload;
  uint16_t CloseStatus() const {
    return payload.size() >= 2 ? uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1])) : 0;
  }
};

// A raw client connection: the WebSocket handshake, frames written as given, frames read back.
class RawConnection {
 public:
  // A `receiveBuffer` in bytes keeps the window the server may fill small.
  RawConnection(asio::io_context& io, uint16_t port, int receiveBuffer = 0) : socket_(io) {
    if (receiveBuffer) {
      socket_.open(tcp::v4());
      socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const timeval timeout{5, 0};  // a server that stays silent fails the test, not hangs it
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  // Sends the upgrade request for `target`; the status line and headers of the answer.
  std::optional<std::string> UpgradeAnswer(const std::string& target) {
    Send("GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return ReadHead();
  }
  // True once the server switched protocols.
  bool Upgrade(const std::string& target) {
    const auto head = UpgradeAnswer(target);
    return head && head->starts_with("HTTP/1.1 101");
  }

  struct Answer {
    int status = 0;
    std::string body;
  };
  // One HTTP request on a connection that closes after it, sent; its answer read later.
  void SendRequest(const std::string& method, const std::string& target,
                   const std::string& body = "") {
    Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::optional<Answer> ReadAnswer() {
    const auto head = ReadHead();
    if (!head || !head->starts_with("HTTP/1.1 ")) return std::nullopt;
    const int status = std::atoi(head->c_str() + 9);
    while (Fill()) {
    }
    return Answer{status, std::exchange(input_, {})};
  }
  std::optional<Answer> Call(const std::string& method, const std::string& target,
                             const std::string& body = "") {
    SendRequest(method, target, body);
    return ReadAnswer();
  }
  // The answer's body.
  std::optional<std::string> Request(const std::string& method, const std::string& target,
                                     const std::string& body = "") {
    const auto answer = Call(method, target, body);
    if (!answer) return std::nullopt;
    return answer->body;
  }

  void Send(const std::string& bytes) {
    if (!TrySend(bytes)) throw std::runtime_error("the connection broke while sending");
  }
  // For a peer the server may drop while it writes: false once the connection broke.
  bool TrySend(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      boost::system::error_code ec;
      sent += socket_.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
      if (ec && ec != asio::error::interrupted) return false;
    }
    return true;
  }

  // The next frame from the server; nothing once the connection ends.
  std::optional<ServerFrame> ReadFrame() {
    if (!Need(2)) return std::nullopt;
    size_t length = uint8_t(input_[1]) & 0x7F, header = 2;
    if (length == 126) {
      if (!Need(4)) return std::nullopt;
      length = size_t(uint8_t(input_[2])) << 8 | uint8_t(input_[3]);
      header = 4;
    } else if (length == 127) {
      if (!Need(10)) return std::nullopt;
      length = 0;
      for (int i = 2; i < 10; ++i) length = length << 8 | uint8_t(input_[i]);
      header = 10;
    }
    if (!Need(header + length)) return std::nullopt;
    ServerFrame frame{uint8_t(input_[0] & 0x0F), input_.substr(header, length)};
    input_.erase(0, header + length);
    return frame;
  }

  // Reads frames until a close frame; its status, or 0 when the connection ended without one.
  uint16_t CloseStatus() {
    while (auto frame = ReadFrame())
      if (frame->opcode == 0x8) return frame->CloseStatus();
    return 0;
  }

  bool Ends() {
    while (Fill()) {
    }
    return ended_;
  }

  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  bool Fill() {
    char chunk[4096];
    boost::system::error_code ec;
    size_t n;
    // A read with a receive time-out is not restarted after an interruption, and this thread is
    // interrupted with no signal once the io_uring tests have run on it: read again.
    do n = socket_.read_some(asio::buffer(chunk), ec);
    while (ec == asio::error::interrupted);
    ended_ = ec == asio::error::eof || ec == asio::error::connection_reset;
    if (ec) return false;
    input_.append(chunk, n);
    return true;
  }
  bool Need(size_t bytes) {
    while (input_.size() < bytes)
      if (!Fill()) return false;
    return true;
  }
  // The status line and headers of an answer; what follows them stays in `input_`.
  std::optional<std::string> ReadHead() {
    size_t end;
    while ((end = input_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return std::nullopt;
    std::string head = input_.substr(0, end);
    input_.erase(0, end + 4);
    return head;
  }

  tcp::socket socket_;
  std::string input_;
  bool ended_ = false;
};

}  // namespace brindle::sio::testing
