// The WebSocket transport's frame reader against a raw client that writes frames byte by byte:
// what a server must do with fragments, pings and close frames, and how it closes on every kind
// of broken frame; the upgrade from polling that never completes; the limits on output, on
// connections and on sessions; what input costs. The Engine.IO echo answers each message with the
// same message.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "raw_peer.h"
#include "server/sio/engine_server.h"
#include "server/sio/ws_transport.h"

namespace brindle::sio {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::Frame;
using testing::RawConnection;
using testing::ServerFrame;

constexpr size_t kMaxPayload = 200;
constexpr size_t kMaxOutput = 64 * 1024;
constexpr size_t kAnswerBytes = 160;  // of each echo frame in the slow reader's tests

// An Engine.IO echo on its own thread, and a raw WebSocket client for it.
class WsTransportTest : public ::testing::Test {
 protected:
  static constexpr auto kUpgradeTimeout = 200ms;

  virtual EngineOptions Options() const {
    EngineOptions options;
    options.maxPayload = kMaxPayload;
    options.maxOutput = kMaxOutput;
    options.upgradeTimeout = kUpgradeTimeout;
    return options;
  }

  void SetUp() override {
    engine_.emplace(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), Options());
    engine_->Mount("/engine.io/", [this](std::shared_ptr<EngineSocket> socket) {
      sockets_.push_back(socket);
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

  // Runs `read` on the server's thread, where its state lives; its result.
  template <class Read>
  auto OnServer(Read read) {
    std::promise<decltype(read())> result;
    asio::post(io_, [&] { result.set_value(read()); });
    return result.get_future().get();
  }
  size_t Sessions() {
    return OnServer([this] { return engine_->SessionCount(); });
  }
  size_t Connections() {
    return OnServer([this] { return engine_->ConnectionCount(); });
  }

  // A polling session's id, from a new handshake.
  std::string OpenPollingSession() {
    const auto open = RawConnection(clientIo_, engine_->Port())
                          .Request("GET", "/engine.io/?EIO=4&transport=polling");
    if (!open || !open->starts_with("0{\"sid\":\"")) {
      ADD_FAILURE() << "no handshake: " << open.value_or("no answer");
      return "";
    }
    return open->substr(9, open->find('"', 9) - 9);
  }
  std::optional<RawConnection::Answer> Call(const std::string& method, const std::string& target,
                                            const std::string& body = "") {
    return RawConnection(clientIo_, engine_->Port()).Call(method, target, body);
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
  std::vector<std::weak_ptr<EngineSocket>> sockets_;  // every session, on the server's thread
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

// Messages of up to 1 MB, and an echo that may hold two of them.
class WsLongMessageTest : public WsTransportTest {
 protected:
  static constexpr size_t kLongest = 1000000;
  EngineOptions Options() const override {
    EngineOptions options = WsTransportTest::Options();
    options.maxPayload = kLongest;
    options.maxOutput = 2 * kLongest + 1024;
    return options;
  }

  // The memory the fixture client's transport holds for its input, once `unhandled` bytes of
  // it have come and wait there (for 5 s at most).
  size_t InputMemoryWhenHolding(size_t unhandled) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      const auto [held, memory] = OnServer([this] {
        const auto socket = sockets_.front().lock();
        const WsTransport* ws = socket ? socket->WebSocket() : nullptr;
        return ws ? std::pair(ws->UnhandledInput(), ws->InputMemory())
                  : std::pair<size_t, size_t>{};
      });
      if (held == unhandled || std::chrono::steady_clock::now() > until) {
        EXPECT_EQ(held, unhandled);
        return memory;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

// A header that announces a long frame reserves nothing: the buffer grows only as the frame's
// bytes come, and gives the room back once the message is handled.
TEST_F(WsLongMessageTest, InputCostsWhatCameNotWhatTheHeaderAnnounced) {
  const std::string message = "4" + std::string(kLongest - 1, 'x');
  const std::string header = testing::FrameHeader(0x81, message.size());
  ASSERT_EQ(header.size(), 14u);
  Send(header);
  EXPECT_LT(InputMemoryWhenHolding(header.size()), 64u * 1024);

  const size_t quarter = message.size() / 4;
  Send(testing::MaskedPayload(message.substr(0, quarter)));
  const size_t came = header.size() + quarter;
  EXPECT_LE(InputMemoryWhenHolding(came), 2 * came + 16 * 1024);

  Send(testing::MaskedPayload(message.substr(quarter), quarter));
  const auto echo = ReadFrame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->payload.size(), message.size());
  EXPECT_EQ(echo->payload, message);
  EXPECT_LT(InputMemoryWhenHolding(0), 64u * 1024);
}

// A polling body likewise: what its Content-Length announces is only checked against the limit.
TEST(ArrivedStringBody, GrowsWithTheBytesThatCome) {
  namespace http = boost::beast::http;
  const auto feed = [](http::request_parser<server::ArrivedStringBody>& parser,
                       std::string_view bytes) {
    boost::beast::error_code ec;
    while (!bytes.empty() && !ec) bytes.remove_prefix(parser.put(asio::buffer(bytes), ec));
    return ec;
  };
  const auto head = [](size_t length) {
    return "POST /engine.io/?EIO=4&transport=polling&sid=s HTTP/1.1\r\nHost: h\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  constexpr size_t kLength = 1000000;
  http::request_parser<server::ArrivedStringBody> parser;
  parser.body_limit(kLength);
  ASSERT_FALSE(feed(parser, head(kLength)));
  ASSERT_FALSE(feed(parser, "4abcdefghi"));
  EXPECT_LT(parser.get().body().capacity(), 1024u);
  ASSERT_FALSE(feed(parser, std::string(kLength - 10, 'x')));
  EXPECT_TRUE(parser.is_done());
  EXPECT_EQ(parser.get().body(), "4abcdefghi" + std::string(kLength - 10, 'x'));

  http::request_parser<server::ArrivedStringBody> over;
  over.body_limit(kLength - 1);
  EXPECT_EQ(feed(over, head(kLength)), http::error::body_limit);
}

// The most a socket's send buffer grows to: what the kernel may hold for a peer that does not
// read, on top of the peer's own small window.
size_t KernelSendBufferMax() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  size_t min = 0, initial = 0, max = 0;
  return file >> min >> initial >> max ? max : size_t(4) << 20;
}

// A peer with a small window that sends `messages` frames and reads nothing until it is done.
// Then it reads: the number of answers that arrived, each checked whole and in order, up to
// the end of the connection.
int SendAllThenRead(RawConnection& slow, int messages) {
  const auto message = [](int i) {
    const std::string number = std::to_string(i);
    return "4" + number + std::string(kAnswerBytes - 5 - number.size(), 'x');  // 4 header bytes
  };
  std::string frames;
  for (int i = 0; i < messages; ++i) frames += Frame(0x81, message(i));
  slow.TrySend(frames);  // a dropped peer sees its writes fail
  int received = 0;
  while (auto echo = slow.ReadFrame()) {
    if (echo->opcode == 0x8) break;
    EXPECT_EQ(echo->payload, message(received)) << received;
    if (echo->payload != message(received) || ++received == messages) break;
  }
  return received;
}

// Twice what the kernel may hold: the answers pile up in the server, past any socket buffer.
int MessagesPastTheKernel() {
  return int(2 * (KernelSendBufferMax() + kMaxOutput) / kAnswerBytes);
}

TEST_F(WsTransportTest, APeerThatStopsReadingIsDroppedOnceItsOutputPassesTheLimit) {
  RawConnection slow(clientIo_, engine_->Port(), 4096);
  ASSERT_TRUE(slow.Upgrade("/engine.io/?EIO=4&transport=websocket"));
  ASSERT_TRUE(slow.ReadFrame());  // the open packet
  const int messages = MessagesPastTheKernel();
  EXPECT_LT(SendAllThenRead(slow, messages), messages);
  EXPECT_EQ(ClosedSessions(1), std::vector<std::string>{"transport error"});
}

// The same peer, where the limit is above what it is sent: the answers that the kernel does not
// take leave through an asynchronous write, and all of them arrive once the peer reads.
class WsRoomyOutputTest : public WsTransportTest {
 protected:
  EngineOptions Options() const override {
    EngineOptions options = WsTransportTest::Options();
    options.maxOutput = size_t(MessagesPastTheKernel() + 1) * kAnswerBytes;
    return options;
  }
};

TEST_F(WsRoomyOutputTest, APeerThatStopsReadingGetsEverythingUnderTheLimitOnceItReads) {
  RawConnection slow(clientIo_, engine_->Port(), 4096);
  ASSERT_TRUE(slow.Upgrade("/engine.io/?EIO=4&transport=websocket"));
  ASSERT_TRUE(slow.ReadFrame());  // the open packet
  const int messages = MessagesPastTheKernel();
  EXPECT_EQ(SendAllThenRead(slow, messages), messages);
  EXPECT_EQ(Sessions(), 2u);  // the fixture's and this one, both open
}

// A server among several: each session id names it, and a request with the id reaches the
// session as ever.
class WsNodeTest : public WsTransportTest {
 protected:
  EngineOptions Options() const override {
    EngineOptions options = WsTransportTest::Options();
    options.sessionPrefix = "n2.";
    return options;
  }
};

TEST_F(WsNodeTest, SessionIdsBeginWithTheNodesPrefix) {
  const std::string sid = OpenPollingSession();
  EXPECT_TRUE(sid.starts_with("n2.")) << sid;
  EXPECT_GT(sid.size(), 3 + 16u);  // and the random part after it
  const auto answer = Call("POST", "/engine.io/?EIO=4&transport=polling&sid=" + sid, "4hi");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok");
}

// A polling client that stops polling: its answers wait in the session, up to the limit.
TEST_F(WsTransportTest, APollingSessionThatIsNotPolledIsDroppedPastTheOutputLimit) {
  const std::string sid = OpenPollingSession();
  const std::string polling = "/engine.io/?EIO=4&transport=polling&sid=" + sid;
  const std::string body = "4" + std::string(kMaxPayload - 1, 'x');  // 200 bytes queued
  size_t accepted = 0;
  while (accepted <= kMaxOutput / kMaxPayload + 1) {
    const auto answer = Call("POST", polling, body);
    ASSERT_TRUE(answer);
    if (answer->body != "ok") {
      EXPECT_EQ(answer->body, "{\"code\":1,\"message\":\"Session ID unknown\"}");
      break;
    }
    ++accepted;
  }
  // The echo that passed the limit was the last one taken.
  EXPECT_EQ(accepted, kMaxOutput / kMaxPayload + 1);
  EXPECT_EQ(ClosedSessions(1), std::vector<std::string>{"transport error"});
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

// An upgrade that is started and never finished: once the upgrade time-out passes the probe is
// closed, the session goes on over polling, and a later upgrade completes.
class WsUnfinishedUpgradeTest : public WsTransportTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(WsUnfinishedUpgradeTest, TheProbeIsDroppedAndPollingGoesOn) {
  const bool probes = GetParam();  // the probe sends its ping and never the upgrade packet
  const std::string sid = OpenPollingSession();
  const std::string polling = "/engine.io/?EIO=4&transport=polling&sid=" + sid;
  RawConnection held(clientIo_, engine_->Port());
  held.SendRequest("GET", polling);

  RawConnection probe(clientIo_, engine_->Port());
  ASSERT_TRUE(probe.Upgrade("/engine.io/?EIO=4&transport=websocket&sid=" + sid));
  if (probes) {
    probe.Send(Frame(0x81, "2probe"));
    const auto answer = probe.ReadFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload, "3probe");
    // The poll in hand ends with a no-op, so the client can finish the upgrade.
    const auto noop = held.ReadAnswer();
    ASSERT_TRUE(noop);
    EXPECT_EQ(noop->body, "6");
  }
  EXPECT_EQ(probe.CloseStatus(), 1000);
  EXPECT_TRUE(probe.Ends());

  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("POST", polling, "4still here"),
            "ok");
  const auto poll = probes ? Call("GET", polling) : held.ReadAnswer();
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->body, "4still here");

  RawConnection upgrade(clientIo_, engine_->Port());
  ASSERT_TRUE(upgrade.Upgrade("/engine.io/?EIO=4&transport=websocket&sid=" + sid));
  upgrade.Send(Frame(0x81, "2probe"));
  const auto answer = upgrade.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, "3probe");
  upgrade.Send(Frame(0x81, "5") + Frame(0x81, "4over the websocket"));
  const auto echo = upgrade.ReadFrame();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->payload, "4over the websocket");
}

INSTANTIATE_TEST_SUITE_P(Upgrade, WsUnfinishedUpgradeTest, ::testing::Values(false, true),
                         [](const auto& test) {
                           return std::string(test.param ? "ProbeNeverUpgrades" : "SilentProbe");
                         });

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

// Caps of four connections and two sessions; the fixture's client holds one of each.
class EngineCapsTest : public WsTransportTest {
 protected:
  static constexpr size_t kMaxConnections = 4, kMaxSessions = 2;
  EngineOptions Options() const override {
    EngineOptions options = WsTransportTest::Options();
    options.maxConnections = kMaxConnections;
    options.maxSessions = kMaxSessions;
    return options;
  }
};

TEST_F(EngineCapsTest, AConnectionOverTheCapIsClosedAtOnce) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (size_t i = 1; i < kMaxConnections; ++i)
    idle.push_back(std::make_unique<RawConnection>(clientIo_, engine_->Port()));
  RawConnection over(clientIo_, engine_->Port());
  EXPECT_TRUE(over.Ends());  // closed, not answered: well before its 5 s read time-out

  // One of the others makes a request and leaves: its place is free again.
  const auto answer = idle.back()->Call("GET", "/nowhere/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  const auto served = Call("GET", "/engine.io/?EIO=4&transport=polling");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(Connections(), kMaxConnections - 1);  // the client and two idle ones
}

TEST_F(EngineCapsTest, ANewSessionOverTheCapIsAnswered503) {
  const std::string sid = OpenPollingSession();
  ASSERT_EQ(Sessions(), kMaxSessions);
  const auto polling = Call("GET", "/engine.io/?EIO=4&transport=polling");
  ASSERT_TRUE(polling);
  EXPECT_EQ(polling->status, 503);
  const auto websocket = RawConnection(clientIo_, engine_->Port())
                             .UpgradeAnswer("/engine.io/?EIO=4&transport=websocket");
  ASSERT_TRUE(websocket);
  EXPECT_TRUE(websocket->starts_with("HTTP/1.1 503")) << *websocket;
  // The sessions there go on; once one of them ends, a new one may open.
  const std::string session = "/engine.io/?EIO=4&transport=polling&sid=" + sid;
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("POST", session, "4on"), "ok");
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("GET", session), "4on");
  EXPECT_EQ(RawConnection(clientIo_, engine_->Port()).Request("POST", session, "1"), "ok");
  EXPECT_FALSE(OpenPollingSession().empty());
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
