// The brindle-server program itself: it starts from its settings, serves, and on SIGTERM
// closes idle connections, finishes, closes the store cleanly and exits 0.

#include <signal.h>

#include <chrono>
#include <regex>

#include "server/store/sqlite_store.h"
#include "server_fixture.h"
#include "server_process.h"
#include "wire/records.h"

namespace brindle::server::testing {
namespace {

TEST(ServerProcessTest, TerminationIsCleanAndLosesNothing) {
  TempDirectory data;
  ServerProcess server({"--web-port", "0", "--socket-port", "0", "--threads", "2", "--data-dir",
                        data.Path().string()});
  const auto started =
      server.WaitFor(std::regex(R"(web API at (http://127\.0\.0\.1:\d+/brindleapi/))"));
  ASSERT_TRUE(started) << server.Output();
  const std::string base = (*started)[1];

  const auto auth = FromJson<AuthenticationModel>(Post(base + "authenticate", "").body);
  ASSERT_TRUE(auth);
  ASSERT_EQ(Post(base + "setavatar", "token=" + auth->token + "&avatar_id=6").status, 200);

  // An idle kept-alive connection must not hold the shutdown up.
  const uint16_t port = uint16_t(std::stoi(base.substr(base.rfind(':') + 1)));
  std::optional<std::string> idleAnswer;
  std::thread idle([port, &idleAnswer] { idleAnswer = SendRaw(port, ""); });

  server.Signal(SIGTERM);
  const std::optional<int> status = server.WaitForExit();
  idle.join();
  EXPECT_EQ(idleAnswer, "") << "the idle connection was not closed";
  ASSERT_TRUE(status) << server.Output();
  EXPECT_EQ(*status, 0) << server.Output();
  EXPECT_NE(server.Output().find("server: stopped"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Output().find("did not finish"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Output().find(auth->token), std::string::npos);

  // Closed cleanly: the write-ahead log is folded into the file, and the user is there.
  const auto file = data.Path() / "brindle.sqlite3";
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  SqliteStore store(file);
  const std::optional<User> user = store.FindUserByToken(HashToken(auth->token));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, auth->id);
  EXPECT_EQ(user->avatarId, 6);
}

// The match server's caps come from the program's settings: with room for one Engine.IO session,
// a second handshake is answered 503 while the first session is open.
TEST(ServerProcessTest, TheMatchServerTakesItsCapsFromTheSettings) {
  TempDirectory data;
  ServerProcess server({"--web-port", "0", "--socket-port", "0", "--threads", "1", "--max-sessions",
                        "1", "--data-dir", data.Path().string()});
  const auto started = server.WaitFor(std::regex(R"(match server on port (\d+))"));
  ASSERT_TRUE(started) << server.Output();
  const uint16_t port = uint16_t(std::stoi((*started)[1]));
  const std::string handshake =
      "GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Connection: close\r\n\r\n";
  const auto first = SendRaw(port, handshake);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("HTTP/1.1 200")) << *first;
  const auto second = SendRaw(port, handshake);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("HTTP/1.1 503")) << *second;
}

TEST(ServerProcessTest, WrongSettingsStopTheStart) {
  TempDirectory data;
  ServerProcess server({"--web-port", "http", "--data-dir", data.Path().string()});
  const std::optional<int> status = server.WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_NE(server.Output().find("invalid value of --web-port"), std::string::npos)
      << server.Output();
}

}  // namespace
}  // namespace brindle::server::testing
