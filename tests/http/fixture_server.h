#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, on its own thread: it answers each request
// from a handler and can also misbehave the ways a real network does (never answer, close in the
// middle of an answer, close at once, dribble). One connection at a time; every answer closes it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scene.h"

namespace brindle::test {

struct FixtureRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string contentType;
  std::string body;
};

struct FixtureReply {
  enum class Kind {
    Answer,        // status, headers and the whole body
    NeverAnswer,   // reads the request and keeps the connection open, silent
    CloseMidBody,  // announces the whole body, sends half of it, closes
    CloseAtOnce,   // closes without a byte
    Dribble,       // announces the whole body, then sends one byte of it a second
    NoLength,      // the whole body without announcing its length; its end closes
  };
  // Only the kind: gcc 12 warns about designated initializers that leave members out.
  static FixtureReply Of(Kind kind) {
    FixtureReply reply;
    reply.kind = kind;
    return reply;
  }

  Kind kind = Kind::Answer;
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

class FixtureServer {
 public:
  using Handler = std::function<FixtureReply(const FixtureRequest&)>;

  explicit FixtureServer(Handler handler);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string Origin() const;
  // Every request received so far, in arrival order.
  std::vector<FixtureRequest> Requests() const;

  // A loopback port with nothing listening on it, so a connection there is refused.
  static int RefusingPort();

 private:
  void Serve();
  void HandleConnection(int fd);
  void Dribble(int fd, const FixtureReply& reply);

  Handler handler_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::vector<int> silentFds_;  // connections that NeverAnswer keeps open until shutdown
  mutable std::mutex mutex_;
  std::vector<FixtureRequest> requests_;
  std::thread thread_;
};

// Runs frames of 1/60 s of game time (and real pauses of 1 ms, so the network moves) until
// `done` is true; false when that did not happen within `limitSeconds` of real time.
bool RunFramesUntil(Scene& scene, const std::function<bool()>& done, double limitSeconds = 10.0);
// Runs `count` more frames with their real pauses, to show that nothing else arrives.
void RunFrames(Scene& scene, int count);

// A PNG of `width` x `height` pixels, all of one colour.
std::string MakePng(int width, int height, uint8_t r, uint8_t g, uint8_t b);

}  // namespace brindle::test
