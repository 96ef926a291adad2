// Sessions that misbehave as an attacker would, over raw polling requests and a raw WebSocket
// probe, against a Socket.IO server with short heartbeats and a cap of three sessions: whatever
// they send, every one of them ends within a heartbeat, and new sessions may open again. Each
// joins "/", where the application keeps its client in a cycle with the socket, as the match
// server does, which only the session's end breaks: a session that never ended would show under
// LeakSanitizer.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "server/sio/sio_server.h"

namespace brindle::sio {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Frame;
using testing::RawConnection;

class SessionEndTest;

struct Misbehaviour {
  const char* name;
  // Done once to each session, just after it joined "/".
  std::function<void(SessionEndTest&, const std::string& sid)> once;
  // Done to each session again and again until the sessions end.
  std::function<void(SessionEndTest&, const std::string& sid)> meanwhile;
};

// What the application keeps of a client: its socket, held for as long as the client is there.
struct Player {
  std::shared_ptr<SioSocket> socket;
};

class SessionEndTest : public ::testing::TestWithParam<Misbehaviour> {
 public:
  static constexpr size_t kMaxSessions = 3;

  std::optional<RawConnection::Answer> Poll(const std::string& method, const std::string& sid,
                                            const std::string& body = "") {
    return RawConnection(clientIo_, engine_->Port())
        .Call(method, "/socket.io/?EIO=4&transport=polling&sid=" + sid, body);
  }
  // A WebSocket that probes for the upgrade of session `sid` and has been answered; kept open
  // until the test ends.
  RawConnection& Probe(const std::string& sid) {
    probes_.push_back(std::make_unique<RawConnection>(clientIo_, engine_->Port()));
    RawConnection& probe = *probes_.back();
    EXPECT_TRUE(probe.Upgrade("/socket.io/?EIO=4&transport=websocket&sid=" + sid));
    probe.Send(Frame(0x81, "2probe"));
    const auto answer = probe.ReadFrame();
    EXPECT_TRUE(answer && answer->payload == "3probe");
    return probe;
  }

 protected:
  void SetUp() override {
    EngineOptions options;
    options.pingInterval = 500ms;
    options.pingTimeout = 500ms;
    options.maxSessions = kMaxSessions;
    engine_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), options);
    sio_.emplace(*engine_, "/socket.io/", 5s);
    sio_->Of("/", [this](std::shared_ptr<SioSocket> socket) {
      auto player = std::make_shared<Player>(Player{socket});
      socket->OnEvent([player](const std::string&, const Args&, const AckFunction&) {});
      socket->OnDisconnect([this, player](const std::string&) { ++left_; });
    });
    engine_->Start();
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override { Stop(); }

  void Stop() {
    if (!runner_.joinable()) return;
    probes_.clear();
    asio::post(io_, [this] {
      engine_->Stop();
      work_.reset();
    });
    runner_.join();
  }

  // A new polling session: its id, or nothing when the server refused it.
  std::optional<std::string> Open() {
    const auto open = RawConnection(clientIo_, engine_->Port())
                          .Call("GET", "/socket.io/?EIO=4&transport=polling");
    if (!open || open->status != 200 || !open->body.starts_with("0{\"sid\":\""))
      return std::nullopt;
    return open->body.substr(9, open->body.find('"', 9) - 9);
  }
  // A new polling session that joined "/".
  std::string Join() {
    const auto sid = Open();
    if (!sid) {
      ADD_FAILURE() << "no session";
      return "";
    }
    const auto joined = Poll("POST", *sid, "40");
    EXPECT_TRUE(joined && joined->body == "ok");
    const auto connected = Poll("GET", *sid);
    EXPECT_TRUE(connected && connected->body.starts_with("40{\"sid\":")) << *sid;
    return *sid;
  }

  size_t Sessions() {
    std::promise<size_t> count;
    asio::post(io_, [&] { count.set_value(engine_->SessionCount()); });
    return count.get_future().get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::optional<EngineServer> engine_;
  std::optional<SioServer> sio_;
  std::thread runner_;
  asio::io_context clientIo_;
  std::vector<std::unique_ptr<RawConnection>> probes_;
  size_t left_ = 0;  // clients that left "/", on the server's thread
};

TEST_P(SessionEndTest, EverySessionEndsAndNewOnesOpenAgain) {
  std::vector<std::string> sessions;
  for (size_t i = 0; i < kMaxSessions; ++i) sessions.push_back(Join());
  EXPECT_FALSE(Open()) << "the cap did not hold";
  for (const std::string& sid : sessions) GetParam().once(*this, sid);

  // A heartbeat is 1 s; 5 s is for a machine that is very slow indeed.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (Sessions() > 0 && std::chrono::steady_clock::now() < until) {
    if (GetParam().meanwhile)
      for (const std::string& sid : sessions) GetParam().meanwhile(*this, sid);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Sessions(), 0u);
  for (size_t i = 0; i < kMaxSessions; ++i) EXPECT_TRUE(Open()) << i;
}

// "4garbage" does not decode as Socket.IO: the server closes the session, and its close packet
// waits for a poll that never comes.
void SendUndecodable(SessionEndTest& test, const std::string& sid) {
  const auto answer = test.Poll("POST", sid, "4garbage");
  EXPECT_TRUE(answer && answer->body == "ok");
}

// A server that stops ends every session, those that are closing too.
TEST_F(SessionEndTest, StoppingEndsSessionsThatAreClosing) {
  for (size_t i = 0; i < kMaxSessions; ++i) {
    const std::string sid = Join();
    if (i > 0) SendUndecodable(*this, sid);  // the first stays open
  }
  Stop();
  EXPECT_EQ(left_, kMaxSessions);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SessionEndTest,
    ::testing::Values(
        // Then a no-op, an upgrade and a pong, none of which a closing session heeds.
        Misbehaviour{"UndecodableThenNoopUpgradeAndPong",
                     [](SessionEndTest& test, const std::string& sid) {
                       SendUndecodable(test, sid);
                       const auto answer = test.Poll("POST", sid,
                                                     "6\x1e"
                                                     "5\x1e"
                                                     "3");
                       EXPECT_TRUE(answer && answer->body == "ok");
                     },
                     nullptr},
        // Pongs without end, and never a poll that would fetch the ping they claim to answer.
        Misbehaviour{
            "PongsSentBlind", [](SessionEndTest&, const std::string&) {},
            [](SessionEndTest& test, const std::string& sid) { test.Poll("POST", sid, "3"); }},
        // A probe answered while the session was open finishes the upgrade once it is closing,
        // and answers pings on the new transport.
        Misbehaviour{"UpgradeWhileClosing",
                     [](SessionEndTest& test, const std::string& sid) {
                       RawConnection& probe = test.Probe(sid);
                       SendUndecodable(test, sid);
                       probe.Send(Frame(0x81, "5") + Frame(0x81, "3"));
                     },
                     nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace brindle::sio
