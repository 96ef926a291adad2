// Acknowledgements the server asks for, answered (or not) by the stock socket.io-client
// (tests/peers/ack_client.js), over each transport.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "server/sio/sio_server.h"
#include "socketio/node_peer.h"

namespace brindle::sio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the callbacks received, by the event that asked.
struct Answers {
  std::mutex lock;
  std::map<std::string, std::vector<std::optional<Args>>> byEvent;
  std::promise<void> allIn;
  // One answer each for "ask", "ask-bin", "ignore" and "left". A surplus answer takes the count to
  // -1, so the promise is not set twice and the extra entry shows in that event's vector size.
  int expected = 4;

  // The callback keeps a pointer to this object and takes the lock itself, so the caller must not
  // hold the lock when invoking it.
  AckCallback For(const std::string& event) {
    return [this, event](std::optional<Args> answer) {
      std::lock_guard guard(lock);
      byEvent[event].push_back(std::move(answer));
      if (--expected == 0) allIn.set_value();
    };
  }
};

class ServerAskedAck : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerAskedAck, AnswersArriveOnceAndSilenceEndsInNothing) {
  boost::asio::io_context io;
  // Keeps io.run() from returning while no handler is pending; it is reset at shutdown.
  auto work = boost::asio::make_work_guard(io);
  // Port 0 lets the system choose a free port, which the client is later given from engine.Port().
  EngineServer engine(io, {boost::asio::ip::make_address("127.0.0.1"), 0}, EngineOptions{});
  SioServer server(engine, "/socket.io/", 5s);
  Answers answers;
  server.Of("/", [&answers](std::shared_ptr<SioSocket> socket) {
    socket->EmitWithAck("ask", {1, "two"}, answers.For("ask"), 10s);
    socket->EmitWithAck("ask-bin", {}, answers.For("ask-bin"), 10s);
    // Unanswered: the time-out gives nothing. Then, once that is in, one that is still waiting
    // when the client leaves gives nothing too, long before its own time-out.
    std::weak_ptr<SioSocket> weak = socket;
    socket->EmitWithAck(
        "ignore", {},
        [&answers, weak](std::optional<Args> answer) {
          answers.For("ignore")(std::move(answer));
          if (auto self = weak.lock()) {
            // Registered before "bye" goes out, so it is already waiting when the client leaves.
            // Its 60 s exceed the test's 20 s wait, so a time-out cannot stand in for the
            // disconnect.
            self->EmitWithAck("ignore", {}, answers.For("left"), 60s);
            self->Emit("bye");
          }
        },
        300ms);
  });
  engine.Start();
  std::thread runner([&io] { io.run(); });

  brindle::testing::NodeProcess client(
      brindle::testing::SourceRoot() + "/tests/peers/ack_client.js",
      {"--port", std::to_string(engine.Port()), "--transports", GetParam()});
  // Kept for an assertion after the join: returning early here would destroy a joinable thread and
  // terminate the process.
  const bool allIn = answers.allIn.get_future().wait_for(20s) == std::future_status::ready;
  // Posted so that the engine stops on the thread that runs its handlers.
  boost::asio::post(io, [&] {
    engine.Stop();
    work.reset();
  });
  runner.join();
  while (client.ReadLine(100ms)) {
  }
  ASSERT_TRUE(allIn) << ::testing::PrintToString(client.Lines()) << " "
                     << ::testing::PrintToString(answers.byEvent);

  std::lock_guard guard(answers.lock);
  ASSERT_EQ(answers.byEvent["ask"].size(), 1u);
  EXPECT_EQ(answers.byEvent["ask"][0], (Args{1, "two", "answered"}));
  ASSERT_EQ(answers.byEvent["ask-bin"].size(), 1u);
  EXPECT_EQ(answers.byEvent["ask-bin"][0], (Args{json::binary({1, 2, 3})}));
  ASSERT_EQ(answers.byEvent["ignore"].size(), 1u);
  // No value at all, which differs from an acknowledgement with an empty argument list.
  EXPECT_FALSE(answers.byEvent["ignore"][0].has_value());
  ASSERT_EQ(answers.byEvent["left"].size(), 1u);
  EXPECT_FALSE(answers.byEvent["left"][0].has_value());
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerAskedAck, ::testing::Values("websocket", "polling"));

}  // namespace
}  // namespace brindle::sio
