// The WebSocket transport's frame reader against a raw client that writes frames byte by byte:
// what a server must do with fragments, pings and close frames, and how it closes on every kind
// of broken frame. The Engine.IO echo answers each message with the same message.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

  // Sends the upgrade request for `target`; true once the server switched protocols.
  bool Upgrade(const std::string& target) {
    Send("GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const auto head = ReadHead();
    return head && head->rfind("HTTP/1.1 101", 0) == 0;
  }

  // One HTTP request on a connection that closes after it; the answer's body.
  std::optional<std::string> Request(const std::string& method, const std::string& target,
                                     const std::string& body = "") {
    Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    if (!ReadHead()) return std::nullopt;
    while (Fill()) {
    }
    return std::exchange(input_, {});
  }

  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next frame from the server; nothing once the connection ends.
  std::optional<ServerFrame> ReadFrame() {
    if (!Need(2)) return std::nullopt;
    size_t length = uint8_t(input_[1]) & 0x7F, header = 2;
    if (length == 126) {
      if (!Need(4)) return std::nullopt;
      length = size_t(uint8_t(input_[2])) << 8 | uint8_t(input_[3]);
      header = 4;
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
    const size_t n = socket_.read_some(asio::buffer(chunk), ec);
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

// An Engine.IO echo on its own thread, and a raw WebSocket client for it.
class WsTransportTest : public ::testing::Test {
 protected:
  static constexpr auto kUpgradeTimeout = 200ms;

  void SetUp() override {
    EngineOptions options;
    options.maxPayload = kMaxPayload;
    options.upgradeTimeout = kUpgradeTimeout;
    engine_.emplace(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), options);
    engine_->Mount("/engine.io/", [this](std::shared_ptr<EngineSocket> socket) {
      std::weak_ptr<EngineSocket> weak = socket;
      socket->OnMessage([weak](std::string_view data, bool binary) {
        if (auto self = weak.lock()) self->Send(std::string(data), binary);
      });
      socket->OnClose([this](const std::string& reason) {
        std::lock_guard lock(closedLock_);
        closed_.push_back(reason);
        closedChanged_.notify_all();
      });
    });
    engine_->Start();
    runner_ = std::thread([this] { io_.run(); });

    client_.emplace(clientIo_, engine_->Port());
    ASSERT_TRUE(client_->Upgrade("/engine.io/?EIO=4&transport=websocket"));
    const auto open = client_->ReadFrame();
    ASSERT_TRUE(open && open->opcode == 1 && open->payload.starts_with("0{")) << "no open packet";
  }

  void TearDown() override {
    client_.reset();  // else the server lingers for our close
    asio::post(io_, [this] {
      engine_->Stop();
      work_.reset();
    });
    runner_.join();
  }

  // The reasons of the sessions closed so far, once there are `count` of them (or after 5 s).
  std::vector<std::string> ClosedSessions(size_t count) {
    std::unique_lock lock(closedLock_);
    closedChanged_.wait_for(lock, 5s, [&] { return closed_.size() >= count; });
    return closed_;
  }

  void Send(const std::string& bytes) { client_->Send(bytes); }
  std::optional<ServerFrame> ReadFrame() { return client_->ReadFrame(); }
  uint16_t CloseStatus() { return client_->CloseStatus(); }
  // The server ends the connection once its close frame is out and the peer has had its say:
  // at once, and well before the 5 s it allows a peer that never answers.
  bool ConnectionEnds() {
    const auto start = std::chrono::steady_clock::now();
    const bool ended = client_->Ends();
    return ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::optional<EngineServer> engine_;
  std::thread runner_;
  asio::io_context clientIo_;
  std::optional<RawConnection> client_;
  std::mutex closedLock_;
  std::condition_variable closedChanged_;
  std::vector<std::string> closed_;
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

// A read that leaves room in the buffer has emptied the socket, and the next one waits for more
// bytes: a frame whose rest comes later is still read, and so is what follows a read that
// filled the whole buffer.
TEST_F(WsTransportTest, FramesAreReadWhenTheirRestComesLaterOrFillsTheBuffer) {
  const std::string split = Frame(0x81, "4the rest comes later");
  Send(split.substr(0, 9));
  std::this_thread::sleep_for(100ms);  // the server reads the first part on its own
  Send(split.substr(9));
  const auto whole = ReadFrame();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->payload, "4the rest comes later");

  std::string many;  // more than one read's worth of frames in one write
  for (int i = 0; i < 40; ++i) many += Frame(0x81, "4" + std::to_string(i) + std::string(150, 'x'));
  Send(many);
  for (int i = 0; i < 40; ++i) {
    const auto echo = ReadFrame();
    ASSERT_TRUE(echo) << i;
    EXPECT_EQ(echo->payload, "4" + std::to_string(i) + std::string(150, 'x'));
  }
}

// A peer that sends much and reads nothing until it is done, through a small window: the
// answers pile up beyond what one send takes, the rest leaves through an asynchronous write,
// and all of it arrives whole and in order once the peer reads.
TEST_F(WsTransportTest, APeerThatStopsReadingGetsEverythingOnceItReads) {
  RawConnection slow(clientIo_, engine_->Port(), 4096);
  ASSERT_TRUE(slow.Upgrade("/engine.io/?EIO=4&transport=websocket"));
  ASSERT_TRUE(slow.ReadFrame());  // the open packet
  const auto message = [](int i) { return "4" + std::to_string(i) + std::string(150, 'x'); };
  constexpr int kMessages = 5000;
  std::string frames;
  for (int i = 0; i < kMessages; ++i) frames += Frame(0x81, message(i));
  slow.Send(frames);
  for (int i = 0; i < kMessages; ++i) {
    const auto echo = slow.ReadFrame();
    ASSERT_TRUE(echo) << i;
    ASSERT_EQ(echo->payload, message(i));
  }
}

TEST_F(WsTransportTest, ACloseFrameIsAnsweredAndEndsTheConnection) {
  Send(Frame(0x88, std::string("\x03\xe8", 2)));
  EXPECT_EQ(CloseStatus(), 1000);
  EXPECT_TRUE(ConnectionEnds());
}

// Answers to the frames of one read are held until all of them are handled: they still leave
// whole and in order, ahead of a close that the same read ends with, clean or forced.
TEST_F(WsTransportTest, AnswersToOneReadLeaveInOrderAheadOfItsClose) {
  const std::pair<std::string, uint16_t> endings[] = {
      {Frame(0x88, std::string("\x03\xe8", 2)), 1000}, {Frame(0x81, "4hi", false), 1002}};
  for (const auto& [ending, status] : endings) {
    RawConnection client(clientIo_, engine_->Port());
    ASSERT_TRUE(client.Upgrade("/engine.io/?EIO=4&transport=websocket"));
    ASSERT_TRUE(client.ReadFrame());  // the open packet
    client.Send(Frame(0x81, "4one") + Frame(0x89, "ping") + Frame(0x81, "4two") + ending);
    std::vector<std::string> answers;
    while (auto frame = client.ReadFrame()) {
      if (frame->opcode == 0x8) {
        EXPECT_EQ(frame->CloseStatus(), status);
        break;
      }
      answers.push_back(frame->payload);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"4one", "ping", "4two"})) << status;
    EXPECT_TRUE(client.Ends());
  }
}

TEST_F(WsTransportTest, AProbeThatNeverUpgradesIsDroppedAndPollingGoesOn) {
  const auto open = RawConnection(clientIo_, engine_->Port())
                        .Request("GET", "/engine.io/?EIO=4&transport=polling");
  ASSERT_TRUE(open && open->starts_with("0{\"sid\":\"")) << open.value_or("no answer");
  const std::string sid = open->substr(9, open->find('"', 9) - 9);
  const std::string polling = "/engine.io/?EIO=4&transport=polling&sid=" + sid;

  RawConnection probe(clientIo_, engine_->Port());
  ASSERT_TRUE(probe.Upgrade("/engine.io/?EIO=4&transport=websocket&sid=" + sid));
  probe.Send(Frame(0x81, "2probe"));
  const auto answer = probe.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, "3probe");
  // No "5" follows: once the upgrade time-out passes the probe is closed...
  EXPECT_EQ(probe.CloseStatus(), 1000);
  EXPECT_TRUE(probe.Ends());
  // ...and the session carries on over polling.
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("POST", polling, "4still here"),
            "ok");
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("GET", polling), "4still here");
}

TEST_F(WsTransportTest, APollingClientThatLeavesDuringAHeldPollEndsItsSession) {
  const auto open = RawConnection(clientIo_, engine_->Port())
                        .Request("GET", "/engine.io/?EIO=4&transport=polling");
  ASSERT_TRUE(open && open->starts_with("0{\"sid\":\"")) << open.value_or("no answer");
  const std::string sid = open->substr(9, open->find('"', 9) - 9);
  {
    RawConnection held(clientIo_, engine_->Port());
    held.Send("GET /engine.io/?EIO=4&transport=polling&sid=" + sid +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }  // gone before any answer; the heartbeat is 25 s away
  EXPECT_EQ(ClosedSessions(1), std::vector<std::string>{"transport error"});
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port())
                .Request("POST", "/engine.io/?EIO=4&transport=polling&sid=" + sid, "4late"),
            "{\"code\":1,\"message\":\"Session ID unknown\"}");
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
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace brindle::sio
