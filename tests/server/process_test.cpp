// The brindle-server program itself: it starts from its settings, serves, and on SIGTERM
// closes idle connections, finishes, closes the store cleanly and exits 0.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "net/records.h"
#include "server/store/sqlite_store.h"
#include "server_fixture.h"

extern char** environ;

namespace brindle::server::testing {
namespace {

// The program with its standard error in a pipe; killed if a test leaves it running.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    arguments.insert(arguments.begin(), BRINDLE_SERVER_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, BRINDLE_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    stderr_ = pipeEnds[0];
  }

  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) close(stderr_);
  }

  // Reads standard error until `pattern` matches it or the program ends; at most 60 s.
  std::optional<std::smatch> WaitForOutput(const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      if (std::regex_search(output_, match, pattern)) return match;
      if (ReadSome(500) == Read::End) break;
    }
    return std::nullopt;
  }

  // The exit status after the program ended by itself, reading its output to the end; nothing
  // if it is still running after 60 s.
  std::optional<int> WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && ReadSome(500) != Read::End) {
    }
    int status = 0;
    for (int tries = 0; tries < 600; ++tries) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(100 * 1000);
    }
    return std::nullopt;
  }

  void Signal(int signal) { kill(pid_, signal); }
  const std::string& Output() const { return output_; }

 private:
  enum class Read { Data, Nothing, End };

  // Waits at most `waitMs` for more output.
  Read ReadSome(int waitMs) {
    pollfd ready{stderr_, POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0) return Read::Nothing;
    char buffer[4096];
    const ssize_t got = read(stderr_, buffer, sizeof buffer);
    if (got <= 0) return Read::End;
    output_.append(buffer, size_t(got));
    return Read::Data;
  }

  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string output_;
};

TEST(ServerProcessTest, TerminationIsCleanAndLosesNothing) {
  TempDirectory data;
  ServerProcess server({"--web-port", "0", "--socket-port", "0", "--threads", "2", "--data-dir",
                        data.Path().string()});
  const auto started =
      server.WaitForOutput(std::regex(R"(web API at (http://127\.0\.0\.1:\d+/brindleapi/))"));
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
  const auto started = server.WaitForOutput(std::regex(R"(match server on port (\d+))"));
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
