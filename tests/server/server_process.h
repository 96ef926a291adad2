#pragma once
// brindle-server as a process of its own, with its standard error in a pipe for the tests to
// read; killed if a test leaves it running. The test program defines BRINDLE_SERVER_PROGRAM, the
// program run unless another is given. With `files`, the program starts with that limit of
// file descriptors (prlimit(1) sets RLIMIT_NOFILE, as `ulimit -n` would).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace brindle::server::testing {

// RLIMIT_NOFILE: the soft limit in force and the hard one it may be raised to.
struct FileLimit {
  unsigned soft = 0;
  unsigned hard = 0;
};

class ServerProcess {
 public:
  // `arguments` follow the program's name.
  explicit ServerProcess(std::vector<std::string> arguments,
                         std::optional<FileLimit> files = std::nullopt,
                         std::string program = BRINDLE_SERVER_PROGRAM) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    arguments.insert(arguments.begin(), program);
    if (files) {
      const std::string limit = std::to_string(files->soft) + ":" + std::to_string(files->hard);
      arguments.insert(arguments.begin(), {"prlimit", "--nofile=" + limit, "--"});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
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
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads standard error until `pattern` matches it or the program ends; at most 60 s.
  std::optional<std::smatch> WaitFor(const std::regex& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      if (std::regex_search(output_, match, pattern)) return match;
      if (ReadSome(500) == Read::End) break;
    }
    return std::nullopt;
  }
  // The same for a plain text.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (output_.find(text) != std::string::npos) return true;
      if (ReadSome(500) == Read::End) break;
    }
    return output_.find(text) != std::string::npos;
  }

  // True while the program runs (it has not exited or been killed).
  bool Alive() {
    ReadSome(0);
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  // The exit status after the program ended by itself, reading its output to the end; nothing
  // if it is still running after `bound`.
  std::optional<int> WaitForExit(std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (ReadSome(100) == Read::Data) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ReadSome(100);
    }
    return std::nullopt;
  }
  // The exit status after SIGTERM, as WaitForExit.
  std::optional<int> Terminate() {
    Signal(SIGTERM);
    return WaitForExit();
  }
  void Signal(int signal) { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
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

}  // namespace brindle::server::testing
