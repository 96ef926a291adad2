// The WebSocket transport's frame reader against a raw client that writes frames byte by byte:
// what a server must do with fragments, pings and close frames, and how it closes on every kind
// of broken frame. The Engine.IO echo answers each message with the same message.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <optional>
#include <string>
#include <thread>

#include "server/sio/engine_server.h"

namespace brindle::sio {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr size_t kMaxPayload = 200;

// One client frame, masked with a fixed key.
std::string Frame(uint8_t first, std::string_view payload, bool masked = true) {
  std::string frame(1, char(first));
  const char maskBit = masked ? char(0x80) : 0;
  if (payload.size() < 126) {
    frame += char(maskBit | char(payload.size()));
  } else {
    frame += char(maskBit | 126);
    frame += char(payload.size() >> 8);
    frame += char(payload.size() & 0xff);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i)
    frame += masked ? char(payload[i] ^ key[i & 3]) : payload[i];
  return frame;
}

struct ServerFrame {
  uint8_t opcode = 0;
  std::string payload;
  uint16_t CloseStatus() const {
    return payload.size() >= 2 ? uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1])) : 0;
  }
};

// An Engine.IO echo on its own thread, and a raw WebSocket client for it.
class WsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions options;
    options.maxPayload = kMaxPayload;
    engine_.emplace(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), options);
    engine_->Mount("/engine.io/", [](std::shared_ptr<EngineSocket> socket) {
      std::weak_ptr<EngineSocket> weak = socket;
      socket->OnMessage([weak](std::string_view data, bool binary) {
        if (auto self = weak.lock()) self->Send(std::string(data), binary);
      });
    });
    engine_->Start();
    runner_ = std::thread([this] { io_.run(); });

    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), engine_->Port()));
    const timeval timeout{5, 0};  // a server that stays silent fails the test, not hangs it
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    asio::write(socket_, asio::buffer(std::string(
                             "GET /engine.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n")));
    boost::system::error_code ec;
    asio::read_until(socket_, asio::dynamic_buffer(input_), "\r\n\r\n", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(input_.rfind("HTTP/1.1 101", 0), 0u) << input_;
    input_.erase(0, input_.find("\r\n\r\n") + 4);
    const auto open = ReadFrame();
    ASSERT_TRUE(open && open->opcode == 1 && open->payload.starts_with("0{")) << "no open packet";
  }

  void TearDown() override {
    boost::system::error_code ignored;
    socket_.close(ignored);  // else the server lingers for our close
    asio::post(io_, [this] {
      engine_->Stop();
      work_.reset();
    });
    runner_.join();
  }

  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next frame from the server; nothing once the connection ends.
  std::optional<ServerFrame> ReadFrame() {
    auto need = [this](size_t bytes) {
      while (input_.size() < bytes) {
        char chunk[4096];
        boost::system::error_code ec;
        const size_t n = socket_.read_some(asio::buffer(chunk), ec);
        if (ec) return false;
        input_.append(chunk, n);
      }
      return true;
    };
    if (!need(2)) return std::nullopt;
    size_t length = uint8_t(input_[1]) & 0x7F, header = 2;
    if (length == 126) {
      if (!need(4)) return std::nullopt;
      length = size_t(uint8_t(input_[2])) << 8 | uint8_t(input_[3]);
      header = 4;
    }
    if (!need(header + length)) return std::nullopt;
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

  bool ConnectionEnds() {
    while (ReadFrame()) {
    }
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::optional<EngineServer> engine_;
  std::thread runner_;
  asio::io_context clientIo_;
  tcp::socket socket_{clientIo_};
  std::string input_;
};

TEST_F(WsTransportTest, FragmentsJoinAndPingsAreAnsweredBetweenThem) {
  Send(Frame(0x01, "4hel") + Frame(0x89, "are you there") + Frame(0x00, "lo, ") +
       Frame(0x80, "world"));
  const auto pong = ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "are you there");
  const auto echo = ReadFrame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->opcode, 0x1);
  EXPECT_EQ(echo->payload, "4hello, world");
  // A message of exactly the limit passes; one byte more closes.
  const std::string longest = "4" + std::string(kMaxPayload - 1, 'x');
  Send(Frame(0x81, longest));
  const auto back = ReadFrame();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, longest);
}

TEST_F(WsTransportTest, ACloseFrameIsAnsweredAndEndsTheConnection) {
  Send(Frame(0x88, std::string("\x03\xe8", 2)));
  EXPECT_EQ(CloseStatus(), 1000);
  EXPECT_TRUE(ConnectionEnds());
}

struct BrokenFrame {
  const char* name;
  std::string bytes;
  uint16_t status;
};

class WsBrokenFrameTest : public WsTransportTest,
                          public ::testing::WithParamInterface<BrokenFrame> {};

TEST_P(WsBrokenFrameTest, ClosesWithItsStatus) {
  Send(GetParam().bytes);
  EXPECT_EQ(CloseStatus(), GetParam().status);
  EXPECT_TRUE(ConnectionEnds());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WsBrokenFrameTest,
    ::testing::Values(
        BrokenFrame{"Unmasked", Frame(0x81, "4hi", false), 1002},
        BrokenFrame{"ReservedBits", Frame(0xC1, "4hi"), 1002},
        BrokenFrame{"UnknownOpcode", Frame(0x83, "4hi"), 1002},
        BrokenFrame{"FragmentedPing", Frame(0x09, "x"), 1002},
        BrokenFrame{"LongPing", Frame(0x89, std::string(126, 'x')), 1002},
        BrokenFrame{"ContinuationWithoutStart", Frame(0x80, "4hi"), 1002},
        BrokenFrame{"NewMessageInsideFragments", Frame(0x01, "4h") + Frame(0x81, "4i"), 1002},
        BrokenFrame{"TextNotUtf8", Frame(0x81, "4\xC0\xAF"), 1007},
        BrokenFrame{"TextWithSurrogate", Frame(0x81, "4\xED\xA0\x80"), 1007},
        BrokenFrame{"OverLimit", Frame(0x81, std::string(kMaxPayload + 1, '4')), 1009},
        BrokenFrame{"FragmentsOverLimit",
                    Frame(0x01, std::string(kMaxPayload, '4')) + Frame(0x80, "x"), 1009}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindle::sio
