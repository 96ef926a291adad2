// What a client can make the match server write to its log: event names that would forge a line
// or fill the log are written quoted and cut short, and a connection that keeps sending bad events
// gets a few lines, not one each. The client is a raw WebSocket, so it sends what no stock client
// would.

#include <bit>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"

#include "match_fixture.h"
#include "raw_peer.h"

namespace brindle::server::testing {
namespace {

using sio::testing::Frame;
using sio::testing::RawConnection;

using LogFloodTest = MatchServerFixture;

// The log as the standard error sink writes it, one "[level] text" per physical line.
std::vector<std::string> PhysicalLines(const LogCapture& log) {
  static const char* const kLevels[] = {"info", "warning", "error"};
  std::string written;
  for (const LogCapture::Line& line : log.Lines())
    written += "[" + std::string(kLevels[int(line.level)]) + "] " + line.text + "\n";
  std::vector<std::string> lines;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// An event with two arguments, which no event takes: each is refused with a warning.
std::string BadEvent(const std::string& name) {
  return Frame(0x81, "42" + nlohmann::json::array({name, 1, 2}).dump());
}

TEST_F(LogFloodTest, EventNamesAreQuotedAndABadConnectionGetsFewLines) {
  LogCapture log;  // read only after the server's thread has stopped
  StartServer();
  boost::asio::io_context io;
  RawConnection peer(io, server_->Port());
  ASSERT_TRUE(peer.Upgrade("/socket.io/?EIO=4&transport=websocket"));
  ASSERT_TRUE(peer.ReadFrame());  // the open packet
  peer.Send(Frame(0x81, "40"));
  const auto joined = peer.ReadFrame();
  ASSERT_TRUE(joined && joined->payload.starts_with("40{")) << (joined ? joined->payload : "");

  const std::string forged = "x)\n[error] store: the database is gone";
  constexpr int kFlood = 2000;
  std::string events = BadEvent(forged) + BadEvent(std::string(100000, 'y'));
  for (int i = 0; i < kFlood; ++i) events += BadEvent("bad\r\nevent " + std::to_string(i));
  // The pong to this ping leaves once every event before it has been handled.
  peer.Send(events + Frame(0x89, "done"));
  std::optional<sio::testing::ServerFrame> frame;
  while ((frame = peer.ReadFrame()) && frame->opcode != 0xA) {
  }
  ASSERT_TRUE(frame && frame->payload == "done");
  server_.reset();

  size_t warnings = 0;
  for (const std::string& line : PhysicalLines(log)) {
    EXPECT_FALSE(line.starts_with("[error] store:")) << line;
    EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    warnings += line.find("match server: event") != std::string::npos;
  }
  EXPECT_TRUE(log.Contains(R"(ignored ("x)\n[error] store: the database is gone"))"));
  EXPECT_TRUE(
      log.Contains(R"(ignored (")" + std::string(kLogQuoteBytes, 'y') + R"("...(100000 bytes)))"));
  // Of each of the two kinds (arguments refused, and events over the rate limit once its burst
  // is spent), the first few, then one at each doubling of their number.
  EXPECT_GE(warnings, 2 * LogLimiter::kInFull);
  EXPECT_LE(warnings,
            2 * (LogLimiter::kInFull + std::bit_width((kFlood + 2) / LogLimiter::kInFull)));
}

}  // namespace
}  // namespace brindle::server::testing
