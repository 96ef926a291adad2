/*
 * Serves scripted HTTP replies on a loopback port from a thread of its own, and adds helpers that
 * run scene frames and make PNG data. Serve accepts one connection at a time and hands it to
 * HandleConnection, which reads the request, records it, asks the handler and acts on the kind of
 * reply. The handler therefore runs on the server thread, and the request list is shared with the
 * test under a mutex. The destructor ends the thread through a pipe and joins it before closing
 * the descriptors it uses.
 */
#include "http/fixture_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace brindle::test {
namespace {

// Limits the wait for the next piece of a request, not for the whole of it; each read starts it
// anew.
constexpr int kReadTimeoutMs = 2000;
// Reading stops once this much has arrived. The check comes before each read, so the last one can
// go over by less than one buffer.
constexpr size_t kMaxRequestBytes = 1 << 20;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int BoundSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // Port 0 lets the kernel pick a free port, so servers running at the same time do not collide.
  // PortOf then asks which one it was.
  sockaddr_in address = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
    // has left into an error return; without it SIGPIPE could end the test process.
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

// Looks only at lines after the first CRLF, so the request line is skipped. Names match in any
// case and leading spaces are dropped: "content-length: 12" gives "12". A missing header gives an
// empty string.
std::string HeaderValue(std::string_view head, std::string_view name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    const std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return "";
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The length announced is that of the whole body even when less of it will be sent, which is how a
// client can notice a body cut short. NoLength leaves the header out, so closing the connection
// marks the end.
std::string HeadOf(const FixtureReply& reply) {
  const std::string length = reply.kind == FixtureReply::Kind::NoLength
                                 ? ""
                                 : "\r\nContent-Length: " + std::to_string(reply.body.size());
  return "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
         "\r\nContent-Type: " + reply.contentType + length + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

FixtureServer::FixtureServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = BoundSocket();
  if (listen(listenFd_, 16) != 0) throw std::runtime_error("listen");
  port_ = PortOf(listenFd_);
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because Serve uses the listening socket and the pipe at once. Clients may
  // already connect by then and wait in the backlog.
  thread_ = std::thread([this] { Serve(); });
}

FixtureServer::~FixtureServer() {
  const char stop = 's';
  // The byte is never read out, so the pipe stays readable: it ends a Dribble in progress and then
  // also the next poll in Serve.
  [[maybe_unused]] const ssize_t written = write(wakeFds_[1], &stop, 1);
  thread_.join();
  // Only the server thread adds to this list, so after the join it can be read without a lock.
  for (const int fd : silentFds_) close(fd);
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

std::string FixtureServer::Origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FixtureRequest> FixtureServer::Requests() const {
  // Returns a copy, since the server thread may append while the caller looks through the result.
  std::lock_guard lock(mutex_);
  return requests_;
}

int FixtureServer::RefusingPort() {
  // Bound but never listening: the kernel refuses connections to it while this socket lives,
  // and nobody else can take the port in the meantime. The socket is kept for the process.
  static const int fd = BoundSocket();
  return PortOf(fd);
}

void FixtureServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a stop wins over a connection that is still waiting.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) HandleConnection(fd);
    }
  }
}

void FixtureServer::HandleConnection(int fd) {
  std::string data;
  size_t headEnd = std::string::npos;
  size_t wanted = std::string::npos;
  char buffer[4096];
  while (data.size() < kMaxRequestBytes) {
    // The target is the size of the whole request: a head ending at 60, four bytes of blank line
    // and a body of 5 make 69.
    if (headEnd != std::string::npos && data.size() >= wanted) break;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, kReadTimeoutMs) <= 0) break;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
    // Searches everything read so far, so a blank line split between two reads is still found.
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      const std::string length =
          HeaderValue(std::string_view(data).substr(0, headEnd + 2), "Content-Length");
      // Without a Content-Length the request is taken to have no body and ends at the blank line.
      wanted = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
    }
  }
  // No complete head arrived, so nothing is recorded and the handler is not asked.
  if (headEnd == std::string::npos) {
    close(fd);
    return;
  }

  FixtureRequest request;
  const std::string_view head = std::string_view(data).substr(0, headEnd + 2);
  const size_t methodEnd = head.find(' ');
  const size_t targetEnd = head.find(' ', methodEnd + 1);
  request.method = std::string(head.substr(0, methodEnd));
  // For "GET /x?y=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4.
  request.target = std::string(head.substr(methodEnd + 1, targetEnd - methodEnd - 1));
  request.contentType = HeaderValue(head, "Content-Type");
  request.body = data.substr(headEnd + 4);
  {
    // The lock ends before the handler runs, so a handler may call Requests() itself and will find
    // the current request there.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  const FixtureReply reply = handler_(request);
  switch (reply.kind) {
    case FixtureReply::Kind::NeverAnswer:
      silentFds_.push_back(fd);
      return;
    case FixtureReply::Kind::CloseAtOnce:
      close(fd);
      return;
    case FixtureReply::Kind::Dribble:
      Dribble(fd, reply);
      close(fd);
      return;
    case FixtureReply::Kind::Answer:
    case FixtureReply::Kind::NoLength:
    case FixtureReply::Kind::CloseMidBody: {
      SendAll(fd, HeadOf(reply));
      const bool half = reply.kind == FixtureReply::Kind::CloseMidBody;
      // CloseMidBody sends the first half only: of 4000 bytes announced, 2000 go out.
      SendAll(
          fd,
          std::string_view(reply.body).substr(0, half ? reply.body.size() / 2 : std::string::npos));
      close(fd);
      return;
    }
  }
}

void FixtureServer::Dribble(int fd, const FixtureReply& reply) {
  SendAll(fd, HeadOf(reply));
  for (const char byte : reply.body) {
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
    // A second between bytes, cut short when the client leaves or the server stops.
    pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFds_[0], POLLIN, 0}};
    // Zero means the full second passed and the next byte is due. Anything else ends the reply,
    // and the caller closes the connection.
    if (poll(fds, 2, 1000) != 0) return;
  }
}

bool RunFramesUntil(Scene& scene, const std::function<bool()>& done, double limitSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  // The condition is tested before the first frame, so one that already holds runs none.
  while (!done()) {
    // The limit is real time, while each frame advances the game by 1/60 s however long it takes,
    // so game time may run much faster than the limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    scene.Frame(1.0f / 60.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RunFrames(Scene& scene, int count) {
  for (int i = 0; i < count; ++i) {
    scene.Frame(1.0f / 60.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string MakePng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
  std::string png;
  // The writer takes a plain function pointer, so the lambda can capture nothing and reaches the
  // string through the context argument. Rows are width * 4 bytes apart because each pixel has
  // four channels, the last being an opaque alpha.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<size_t>(size));
      },
      &png, width, height, 4, pixels.data(), width * 4);
  return png;
}

}  // namespace brindle::test
