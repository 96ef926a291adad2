// Both ports' HTTP readers against requests that no HTTP library sends, over raw sockets: chunk
// extensions and trailers without end or past their budget, request lines that end too soon,
// headers over the limit, image names that are not the image's own. Each is answered at once
// and its connection closed; good requests beside them are served, and the server serves on.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>

#include "server_fixture.h"

namespace brindle::server::testing {
namespace {

using namespace std::chrono_literals;

struct Exchange {
  std::string answer;
  bool closed = false;  // by the server, before the time-out
};

// Sends `bytes`, then `filler` over and over (when not empty) until the server answers or 64 MiB
// have gone, reading all the while; returns what the server sent until it closed, or until 10 s.
Exchange Talk(uint16_t port, const std::string& bytes, const std::string& filler) {
  Exchange exchange;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return exchange;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  size_t sent = 0;
  size_t flooded = 0;
  bool sending = true;
  while (std::chrono::steady_clock::now() < deadline) {
    // A client that has its answer stops sending.
    if (exchange.answer.find("\r\n\r\n") != std::string::npos) sending = false;
    pollfd ready{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        exchange.answer.append(buffer, size_t(got));
        continue;
      }
      if (got == 0 || errno == ECONNRESET) {
        exchange.closed = true;
        break;
      }
    }
    if (sending && (ready.revents & POLLOUT)) {
      const std::string& piece = sent < bytes.size() ? bytes : filler;
      const size_t from = sent < bytes.size() ? sent : 0;
      const ssize_t put =
          send(fd, piece.data() + from, piece.size() - from, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && errno != EAGAIN) sending = false;  // the server stopped reading for good
      if (put <= 0) continue;
      if (sent < bytes.size()) {
        sent += size_t(put);
      } else {
        flooded += size_t(put);
      }
      if (sent == bytes.size() && (filler.empty() || flooded > (64u << 20))) sending = false;
    }
  }
  close(fd);
  return exchange;
}

// Placeholders in a case's bytes, filled in for each port.
std::string Fill(std::string text, const std::string& name, const std::string& value) {
  for (size_t at; (at = text.find(name)) != std::string::npos;)
    text.replace(at, name.size(), value);
  return text;
}

struct RawCase {
  const char* what;
  std::string bytes;   // "{post}" and "{chunk}" stand for the port's own
  std::string filler;  // sent after the bytes over and over; empty: nothing more
  // How the answer begins on the web port and on the match port; empty: not for that port.
  std::string web;
  std::string match;
};

struct Port {
  const char* name;
  uint16_t number;
  std::string RawCase::*expected;
  std::string chunkedPost;  // a POST request's head, its body chunked, to be followed by chunks
  std::string chunk;        // one small chunk of a body the port takes, with an extension
};

class RawHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t web = server_.Port(), match = server_->MatchPort();
    // A polling session on the match port, whose POSTs take the small chunk.
    const std::string handshake = SendRaw(match,
                                          "GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\n"
                                          "Host: x\r\nConnection: close\r\n\r\n")
                                      .value_or("");
    std::smatch sid;
    ASSERT_TRUE(std::regex_search(handshake, sid, std::regex(R"("sid":"([^"]+)\")"))) << handshake;
    const std::string chunked =
        " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    ports_ = {{"web", web, &RawCase::web, "POST /brindleapi/authenticate" + chunked,
               "6;a=b\r\ntoken=\r\n"},
              {"match", match, &RawCase::match,
               "POST /socket.io/?EIO=4&transport=polling&sid=" + std::string(sid[1]) + chunked,
               "1;a=b\r\n6\r\n"}};
  }

  // Every case on every port it is for, all at once: the refused ones each wait a second for
  // their connection's close.
  void Expect(const std::vector<RawCase>& cases) {
    struct Running {
      const RawCase* test;
      const Port* port;
      std::string expected;
      std::future<Exchange> exchange;
    };
    std::vector<Running> running;
    for (const RawCase& test : cases) {
      for (const Port& port : ports_) {
        const std::string& expected = test.*port.expected;
        if (expected.empty()) continue;
        const std::string bytes =
            Fill(Fill(test.bytes, "{post}", port.chunkedPost), "{chunk}", port.chunk);
        running.push_back({&test, &port, expected,
                           std::async(std::launch::async, Talk, port.number, bytes, test.filler)});
      }
    }
    for (Running& run : running) {
      SCOPED_TRACE(std::string(run.test->what) + " on the " + run.port->name + " port");
      const Exchange exchange = run.exchange.get();
      EXPECT_TRUE(exchange.answer.starts_with(run.expected)) << exchange.answer.substr(0, 300);
      EXPECT_TRUE(exchange.closed);
    }
    // Serving on: the web API, and a new session on the match server.
    EXPECT_EQ(Get(server_.Base() + "getconfig").status, 200);
    const std::optional<std::string> session =
        SendRaw(server_->MatchPort(),
                "GET /socket.io/?EIO=4&transport=polling HTTP/1.1\r\nHost: x\r\n"
                "Connection: close\r\n\r\n");
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->starts_with("HTTP/1.1 200")) << *session;
  }

  TempDirectory data_;
  RunningServer server_{data_.Path()};
  std::vector<Port> ports_;
};

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(RawHttpTest, ChunkExtensionsAndTrailersAreBounded) {
  const std::string e(4096, 'e');
  Expect({
      {"an endless chunk extension", "{post}5;", e, "HTTP/1.1 413", "HTTP/1.1 413"},
      {"an endless trailer", "{post}{chunk}0\r\nX-Trailer: ", e, "HTTP/1.1 413", "HTTP/1.1 413"},
      {"one huge chunk extension", "{post}5;" + std::string(20000, 'e') + "\r\nhello\r\n0\r\n\r\n",
       "", "HTTP/1.1 413", "HTTP/1.1 413"},
      // Each small, the chunks' whole body short, but the extensions together too many bytes.
      {"a chunk extension on many chunks",
       "{post}" + Repeat("1;e=vvvvvvvvvvvv\r\nx\r\n", 1000) + "0\r\n\r\n", "", "HTTP/1.1 413",
       "HTTP/1.1 413"},
      {"a 1 MB trailer field", "{post}{chunk}0\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n",
       "", "HTTP/1.1 413", "HTTP/1.1 413"},
      {"many trailer fields", "{post}{chunk}0\r\n" + Repeat("X-T: v\r\n", 3000) + "\r\n", "",
       "HTTP/1.1 413", "HTTP/1.1 413"},
      // Within their budget both are read, and the request served: a new guest; the polling
      // session's no-op taken.
      {"an extension and a trailer", "{post}{chunk}0\r\nX-Trailer: v\r\n\r\n", "", "HTTP/1.1 200",
       "HTTP/1.1 200"},
  });
}

TEST_F(RawHttpTest, MalformedAndOversizedRequestsAreAnsweredAtOnce) {
  const std::string close = "Host: x\r\nConnection: close\r\n\r\n";
  Expect({
      {"a request line without a version", "GET /x \r\n", "", "HTTP/1.1 400", "HTTP/1.1 400"},
      {"a request line with half a version", "GET /x HTT\r\n\r\n", "", "HTTP/1.1 400",
       "HTTP/1.1 400"},
      {"a header over its limit",
       "GET /socket.io/ HTTP/1.1\r\nX-Filler: " + std::string(16 * 1024, 'f') + "\r\n" + close, "",
       "HTTP/1.1 431", "HTTP/1.1 431"},
  });
}

// One address per image: the names the server lists, and nothing that reads as the same.
TEST_F(RawHttpTest, AnImageHasOneName) {
  const auto get = [](const std::string& path) {
    return "GET /brindleapi/" + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  };
  Expect({
      {"a pitch by its id", get("pitches/1.png"), "", "HTTP/1.1 200", ""},
      {"a pitch id with a leading zero", get("pitches/01.png"), "", "HTTP/1.1 404", ""},
      {"a pitch id with leading zeros", get("pitches/0002.png"), "", "HTTP/1.1 404", ""},
      {"a pitch id with a sign", get("pitches/+1.png"), "", "HTTP/1.1 404", ""},
      {"a pitch id with a space", get("pitches/%201.png"), "", "HTTP/1.1 404", ""},
      {"an avatar by its name", get("avatars/ember.png"), "", "HTTP/1.1 200", ""},
      {"an avatar's name in capitals", get("avatars/EMBER.png"), "", "HTTP/1.1 404", ""},
      {"an avatar by its id", get("avatars/1.png"), "", "HTTP/1.1 404", ""},
  });
}

}  // namespace
}  // namespace brindle::server::testing
