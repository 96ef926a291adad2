// wss: the client checks the server's certificate chain against the trust store and the
// certificate's names against the host it dialled. The test makes its own certificate authority
// and points OpenSSL's store at it through SSL_CERT_FILE, the variable the system store honours.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "node_peer.h"
#include "platform/socketio/client.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using testing::SioServerPeer;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SocketIoTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/brindle-tls-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ / "server.ext")
        << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\n";
    const std::string d = dir_.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=Brindle-Test-CA",
        "openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
            "/server.csr -subj /CN=localhost",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/server.ext -out " + d +
            "/server.pem",
    };
    for (const std::string& command : commands) {
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    std::filesystem::create_directory(dir_ / "no-certs");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  SioServerPeer StartServer() {
    return SioServerPeer({"--tls-key", (dir_ / "server.key").string(), "--tls-cert",
                          (dir_ / "server.pem").string()});
  }

  // Runs a client until it connects or reports an error; returns the error's reason ("" when it
  // connected and an event made the round trip).
  static std::string Attempt(const std::string& url) {
    SocketIoOptions options;
    options.reconnection = false;
    SocketIoClient client(url, options);
    std::string error;
    std::string echoed;
    client.On("error",
              [&](const SocketIoEvent& event) { error = event.Text() ? *event.Text() : "?"; });
    client.On("echo", [&](const SocketIoEvent& event) { echoed = *event.Text(); });
    client.Emit("echo", "over tls");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (error.empty() && echoed.empty() && std::chrono::steady_clock::now() < deadline) {
      client.PollFor(5ms);
    }
    if (error.empty() && echoed != "over tls") return "no answer";
    return error;
  }

  static std::string File(const char* name) { return (dir_ / name).string(); }

  static inline std::filesystem::path dir_;
};

TEST_F(SocketIoTls, ConnectsWhenTheChainAndTheNameCheckOut) {
  SioServerPeer peer = StartServer();
  ASSERT_TRUE(peer.Running());
  ScopedEnv file("SSL_CERT_FILE", File("ca.pem"));
  ScopedEnv dir("SSL_CERT_DIR", File("no-certs"));
  EXPECT_EQ(Attempt(peer.Url("https", "localhost")), "");
  EXPECT_EQ(Attempt(peer.Url("wss", "localhost")), "");
}

TEST_F(SocketIoTls, RefusesAnUntrustedCertificate) {
  SioServerPeer peer = StartServer();
  ASSERT_TRUE(peer.Running());
  // The system's own store, which has never heard of the test authority.
  ScopedEnv file("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_NE(Attempt(peer.Url("https", "localhost")).find("certificate verify failed"),
            std::string::npos);
}

TEST_F(SocketIoTls, RefusesACertificateForAnotherHost) {
  SioServerPeer peer = StartServer();
  ASSERT_TRUE(peer.Running());
  ScopedEnv file("SSL_CERT_FILE", File("ca.pem"));
  ScopedEnv dir("SSL_CERT_DIR", File("no-certs"));
  // The certificate names "localhost" only.
  EXPECT_NE(Attempt(peer.Url("https", "127.0.0.1")).find("certificate verify failed"),
            std::string::npos);
}

}  // namespace
}  // namespace brindle
