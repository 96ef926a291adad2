// What a binary packet may make the Socket.IO server keep: its attachments together hold one
// message's worth at most, however many the packet announces. A raw WebSocket client sends them.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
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

constexpr size_t kMaxPayload = 1000;

// The frames a client that joined "/" receives after sending a binary event that announces
// `announced` attachments, followed by `sent` of them, each of `bytes` bytes.
std::vector<testing::ServerFrame> AfterAttachments(int announced, int sent, size_t bytes) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  EngineOptions options;
  options.maxPayload = kMaxPayload;
  EngineServer engine(io, {asio::ip::make_address("127.0.0.1"), 0}, options);
  SioServer server(engine, "/socket.io/", 5s);
  std::vector<std::string> events;
  server.Of("/", [&events](std::shared_ptr<SioSocket> socket) {
    socket->OnEvent([&events](const std::string& event, const Args&, const AckFunction&) {
      events.push_back(event);
    });
  });
  engine.Start();
  std::thread runner([&io] { io.run(); });

  asio::io_context clientIo;
  std::vector<testing::ServerFrame> frames;
  {
    RawConnection peer(clientIo, engine.Port());
    EXPECT_TRUE(peer.Upgrade("/socket.io/?EIO=4&transport=websocket"));
    peer.ReadFrame();  // the open packet
    peer.Send(Frame(0x81, "40"));
    peer.ReadFrame();  // the CONNECT answer
    std::string placeholders;
    for (int i = 0; i < announced; ++i)
      placeholders += ",{\"_placeholder\":true,\"num\":" + std::to_string(i) + "}";
    std::string packet =
        Frame(0x81, "45" + std::to_string(announced) + "-[\"e\"" + placeholders + "]");
    for (int i = 0; i < sent; ++i) packet += Frame(0x82, std::string(bytes, char('a' + i)));
    peer.Send(packet + Frame(0x89, "after"));
    // Until the connection ends, or the pong shows that everything before it was handled and
    // nothing more comes.
    while (auto frame = peer.ReadFrame()) {
      frames.push_back(*frame);
      if (frame->opcode == 0xA || frame->opcode == 0x8) break;
    }
  }
  asio::post(io, [&] {
    engine.Stop();
    work.reset();
  });
  runner.join();
  if (announced == sent) {
    EXPECT_EQ(events, std::vector<std::string>{"e"});
  }
  return frames;
}

TEST(SioAttachments, TogetherTheyMayHoldOneMessage) {
  // Two of 500 bytes: the event arrives, and the connection goes on.
  const auto whole = AfterAttachments(2, 2, kMaxPayload / 2);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole.back().opcode, 0xA);

  // Three announced, and two of 600 bytes sent: closed as soon as they pass one message's worth,
  // rather than kept while the third is awaited.
  const auto over = AfterAttachments(3, 2, kMaxPayload * 6 / 10);
  ASSERT_GE(over.size(), 2u);
  EXPECT_EQ(over[over.size() - 2].payload, "1");  // the Engine.IO close packet
  EXPECT_EQ(over.back().opcode, 0x8);
  EXPECT_EQ(over.back().CloseStatus(), 1000);
}

}  // namespace
}  // namespace brindle::sio
