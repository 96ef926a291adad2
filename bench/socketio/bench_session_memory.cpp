// What WebSocket sessions cost brindle-server in memory: N sessions that each sent a frame header
// announcing a long message (14 bytes) and then nothing, against N idle sessions in the same run,
// and what is left once each set has closed. Memory must follow the bytes that came, so the two
// sets should cost about the same.
//
//   bench_session_memory [--sessions N] [--announce BYTES] [--server PATH]
//
// For each set it starts brindle-server of its own (this build's, or PATH) on free ports with its
// caps raised above N, so that neither set finds the memory the other left; raises the open-file
// limit of both processes to its hard limit, opens the sessions with raw sockets and reads the
// server's VmRSS from /proc/PID/status once it settles. Prints the RSS at start, with the
// sessions open and after they closed, and the ratios of the announcing set to the idle one.
// The announced length defaults to the server's payload limit (1,000,000 bytes); N to 5000.

#include <sys/resource.h>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "match/raw_peer.h"
#include "server/server_process.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using brindle::server::testing::ServerProcess;
using brindle::sio::testing::RawConnection;

double RssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// The RSS once it has stopped changing for a moment (10 s at most), reading the server's log
// meanwhile so that it never waits on a full pipe.
double SettledRssMiB(ServerProcess& server) {
  double last = -1;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);
    server.Alive();
    const double now = RssMiB(server.Pid());
    if (now == last) return now;
    last = now;
  }
  return last;
}

// N WebSocket sessions on raw sockets; each sends `after` once its upgrade is answered.
std::vector<std::unique_ptr<RawConnection>> OpenSessions(asio::io_context& io, uint16_t port,
                                                         int count, const std::string& after) {
  std::vector<std::unique_ptr<RawConnection>> sessions;
  for (int i = 0; i < count; ++i) {
    try {
      auto session = std::make_unique<RawConnection>(io, port);
      if (!session->Upgrade("/socket.io/?EIO=4&transport=websocket"))
        throw std::runtime_error("the upgrade was refused");
      if (!after.empty()) session->Send(after);
      sessions.push_back(std::move(session));
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "bench_session_memory: session %d not opened: %s\n", i, failure.what());
      break;
    }
  }
  return sessions;
}

struct Figures {
  double started = 0, open = 0, closed = 0;  // RSS in MiB
};

// A server of its own for one set of sessions: its RSS once started, with the sessions open,
// and after they closed.
std::optional<Figures> Measure(const std::string& program, const char* name, int sessions,
                               const std::string& after) {
  const auto data =
      std::filesystem::temp_directory_path() / ("bench-session-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  const std::string caps = std::to_string(sessions + 100);
  ServerProcess server({"--data-dir", data.string(), "--web-port", "0", "--socket-port", "0",
                        "--threads", "1", "--max-connections", caps, "--max-sessions", caps},
                       std::nullopt, program);
  const auto port = server.WaitFor(std::regex("match server on port (\\d+)"));
  if (!port) {
    std::fprintf(stderr, "bench_session_memory: the server did not start:\n%s\n",
                 server.Output().c_str());
    return std::nullopt;
  }
  Figures figures;
  figures.started = SettledRssMiB(server);
  asio::io_context io;
  auto open = OpenSessions(io, uint16_t(std::stoi((*port)[1])), sessions, after);
  figures.open = SettledRssMiB(server);
  const size_t opened = open.size();
  open.clear();
  figures.closed = SettledRssMiB(server);
  std::printf("%-20s %12.1f %12.1f %16.1f %14.1f\n", name, figures.started, figures.open,
              (figures.open - figures.started) * 1024 / double(opened), figures.closed);
  std::fflush(stdout);
  server.Terminate();
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = 5000;
  uint64_t announce = 1000000;
  std::string server = BRINDLE_SERVER_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--sessions") sessions = std::max(1, std::stoi(value));
    if (flag == "--announce") announce = std::stoull(value);
    if (flag == "--server") server = value;
  }
  // Both ends hold a socket per session; the server inherits the limit.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < rlim_t(sessions + 100))
    std::fprintf(stderr, "bench_session_memory: only %lu open files allowed; fewer sessions open\n",
                 static_cast<unsigned long>(files.rlim_cur));

  std::printf("%d sessions; the announcing ones each sent a header of a %llu-byte frame\n",
              sessions, static_cast<unsigned long long>(announce));
  std::printf("%-20s %12s %12s %16s %14s\n", "", "started MiB", "open MiB", "KiB per session",
              "closed MiB");
  const auto idle = Measure(server, "idle", sessions, "");
  const auto announcing =
      Measure(server, "announcing", sessions, brindle::sio::testing::FrameHeader(0x81, announce));
  if (!idle || !announcing) return 1;
  std::printf("announcing / idle: %.2f (RSS with the sessions open), %.2f (RSS they added)\n",
              announcing->open / idle->open,
              (announcing->open - announcing->started) / (idle->open - idle->started));
  return 0;
}
