// brindle-server at the ends of its connections, as a process of its own: out of file
// descriptors under a small `ulimit -n`, and over the web API's cap of connections. Both ports
// refuse what they cannot take at once, log the trouble a bounded number of times, and serve
// again once the flood is gone.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server_fixture.h"
#include "server_process.h"

namespace brindle::server::testing {
namespace {

using namespace std::chrono_literals;

// A connection that sends nothing, closed when it goes.
class IdleConnection {
 public:
  explicit IdleConnection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~IdleConnection() {
    if (fd_ >= 0) close(fd_);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool Connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

// The program on free ports, and where it serves once it has started.
class LimitedServer : public ServerProcess {
 public:
  LimitedServer(const TempDirectory& data, std::vector<std::string> extra,
                std::optional<FileLimit> files = std::nullopt)
      : ServerProcess(Arguments(data, std::move(extra)), files) {}

  bool Started() {
    const auto web = WaitFor(std::regex(R"(web API at http://127\.0\.0\.1:(\d+)/brindleapi/)"));
    std::smatch match;
    if (!web || !std::regex_search(Output(), match, std::regex(R"(match server on port (\d+))")))
      return false;
    webPort_ = uint16_t(std::stoi((*web)[1]));
    matchPort_ = uint16_t(std::stoi(match[1]));
    return true;
  }
  uint16_t WebPort() const { return webPort_; }
  uint16_t MatchPort() const { return matchPort_; }
  std::string Base() const {
    return "http://127.0.0.1:" + std::to_string(webPort_) + "/brindleapi/";
  }

  // True once both ports answer a request again, within 10 s.
  bool ServesAgain() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> session =
          SendRaw(matchPort_,
                  "GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: x\r\n"
                  "Connection: close\r\n\r\n");
      if (Get(Base() + "getconfig").status == 200 && session &&
          session->starts_with("HTTP/1.1 200"))
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (size_t at = 0; (at = Output().find(text, at)) != std::string::npos; at += text.size())
      ++count;
    return count;
  }

 private:
  static std::vector<std::string> Arguments(const TempDirectory& data,
                                            std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--web-port", "0", "--socket-port", "0",
                                          "--threads",  "2", "--data-dir",    data.Path().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  uint16_t webPort_ = 0;
  uint16_t matchPort_ = 0;
};

// Under `ulimit -n 64` (some 25 of them the process's own), 200 idle connections to the match
// port and then 200 to the web API's: those past the last descriptor are refused at once, and a
// new one the same while the flood lasts (closed, or on the web port answered 503); each port
// logs the shortage once per ten seconds at most, and once the flood is gone both serve again.
// One port at a time, so that no accept of the other port takes the descriptor a refusal frees
// before the spare is taken back.
TEST(ConnectionLimitsTest, OutOfDescriptorsBothPortsRefuseAndRecover) {
  TempDirectory data;
  LimitedServer server(data, {}, FileLimit{64, 64});
  ASSERT_TRUE(server.Started()) << server.Output();
  EXPECT_TRUE(server.WaitFor("more than the 64 this process may open")) << server.Output();
  // Requests on each port first, while descriptors remain. In a sanitized build UBSan checks
  // an object's type through a pipe the first time it meets that type, and with no descriptor
  // left for the pipe it reports the type as broken and ends the program; so the types of a
  // connection's whole life must have been met by then. Twice: a connection's last handlers
  // end just after its client has the answer.
  ASSERT_TRUE(server.ServesAgain()) << server.Output();
  ASSERT_TRUE(server.ServesAgain()) << server.Output();

  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::unique_ptr<IdleConnection>> flood;
    for (uint16_t port : {server.MatchPort(), server.WebPort()}) {
      for (int i = 0; i < 200; ++i) {
        flood.push_back(std::make_unique<IdleConnection>(port));
        ASSERT_TRUE(flood.back()->Connected()) << port << " " << i;
      }
      // Refused, not left in the backlog: closed or answered well before SendRaw's 10 s.
      const std::optional<std::string> probe = SendRaw(port, "");
      ASSERT_TRUE(probe) << "a connection to port " << port << " was left waiting";
      if (port == server.WebPort()) {
        EXPECT_TRUE(probe->starts_with("HTTP/1.1 503")) << *probe;
      } else {
        EXPECT_EQ(*probe, "");
      }
    }
    ASSERT_TRUE(server.Alive()) << server.Output();
  }
  ASSERT_TRUE(server.ServesAgain()) << server.Output();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(server.Terminate(), 0);

  const size_t bound = 2 * (size_t(seconds.count()) / 10 + 1);
  EXPECT_GE(server.LinesWith("out of file descriptors"), 1u) << server.Output();
  EXPECT_LE(server.LinesWith("out of file descriptors"), bound) << server.Output();
  EXPECT_EQ(server.LinesWith("accept failed"), 0u) << server.Output();
}

// With room for three connections, a fourth to the web API is answered 503 and closed, and
// logged; once one of the three goes, requests are served again.
TEST(ConnectionLimitsTest, TheWebApiRefusesConnectionsOverItsCap) {
  TempDirectory data;
  LimitedServer server(data, {"--max-web-connections", "3"});
  ASSERT_TRUE(server.Started()) << server.Output();
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(server.WebPort()));
    ASSERT_TRUE(idle.back()->Connected());
  }
  const std::optional<std::string> over = SendRaw(server.WebPort(), "");
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *over;
  EXPECT_NE(over->find("{\"error\":\"too many connections\"}"), std::string::npos) << *over;
  EXPECT_TRUE(server.WaitFor("web: refused 1 connections over the cap of 3")) << server.Output();

  idle.pop_back();
  EXPECT_TRUE(server.ServesAgain()) << server.Output();
  EXPECT_EQ(server.Terminate(), 0);
}

// The soft limit of file descriptors is raised towards the hard one as far as both caps need
// (a desktop's soft 1024 would not hold the default caps); only a hard limit that is short
// too is warned of.
TEST(ConnectionLimitsTest, TheSoftDescriptorLimitIsRaisedAsFarAsTheCapsNeed) {
  struct Case {
    FileLimit files;
    bool warned;
  };
  // Caps of 1000 and 1000, and a reserve for the process's own descriptors.
  for (const Case& c : {Case{{256, 8192}, false}, Case{{256, 1500}, true}}) {
    TempDirectory data;
    LimitedServer server(data, {"--max-connections", "1000", "--max-web-connections", "1000"},
                         c.files);
    ASSERT_TRUE(server.Started()) << server.Output();
    std::ifstream limits("/proc/" + std::to_string(server.Pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    unsigned soft = 0;
    std::istringstream(line.substr(std::string_view("Max open files").size())) >> soft;
    if (c.warned) {
      EXPECT_EQ(soft, c.files.hard) << line;  // as far as it goes
    } else {
      EXPECT_GT(soft, 2000u) << line;  // as far as the caps need, not the hard limit
      EXPECT_LT(soft, c.files.hard) << line;
    }
    EXPECT_EQ(server.LinesWith("file descriptors, more than the"), c.warned ? 1u : 0u)
        << server.Output();
    EXPECT_EQ(server.Terminate(), 0);
  }
}

}  // namespace
}  // namespace brindle::server::testing
