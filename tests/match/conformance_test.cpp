// The match server's Socket.IO implementation in conformance mode, checked from outside by the
// stock socket.io-client and raw Engine.IO requests (tests/peers/sio_conformance_check.js),
// among them every case the official Socket.IO and Engine.IO server suites found failing.

#include "match_fixture.h"

namespace brindle::server::testing {
namespace {

using ConformanceTest = MatchServerFixture;

TEST_F(ConformanceTest, StockClientAndRawEngineIoChecksPass) {
  MatchServerSettings settings;
  settings.port = 0;
  settings.conformance = true;
  StartServer(settings);
  brindle::testing::NodeProcess check(
      brindle::testing::SourceRoot() + "/tests/peers/sio_conformance_check.js",
      {"--port", std::to_string(server_->Port())});
  const auto lines = RunToEnd(check, 60s);
  EXPECT_EQ(Count(lines, "fail"), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "ok "), 19) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "done"), 1);
}

}  // namespace
}  // namespace brindle::server::testing
