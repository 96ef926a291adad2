#pragma once
// Sends to many sockets in one system call. Of a small send, the crossing into the kernel and
// back is a good part of the cost, the more so where every crossing clears the CPU's buffers;
// io_uring takes the sends of a whole batch in one crossing.
//
// One batch per thread, filled and sent by that thread. Where io_uring is missing or refused
// (an old kernel, a container's seccomp profile) the sends are made one by one, to the same
// effect.

#include <sys/socket.h>
#include <sys/uio.h>

#include <memory>
#include <span>
#include <vector>

namespace brindle::sio {

class SendBatch {
 public:
  // The most buffers one send takes; the rest of a longer gather waits for the next send.
  static constexpr size_t kMaxBuffers = 64;

  enum class Path { Ring, OneByOne };

  // This thread's batch, through the ring where the kernel lets it.
  static SendBatch& ForThisThread();
  explicit SendBatch(Path path);
  bool UsesRing() const { return ring_ != nullptr; }

  // Adds a send of `buffers` on `socket` (non-blocking, no SIGPIPE); the buffers must stay
  // valid until Send returns.
  void Add(int socket, std::span<const iovec> buffers);
  // Makes the sends added so far, in one system call when there are several. The result of
  // each, in the order added: the bytes sent, or -errno (-EAGAIN: the socket is full).
  std::span<const ssize_t> Send();

  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;
  ~SendBatch();

 private:
  void SendOneByOne();
  void SendThroughRing();

  struct Ring;
  std::unique_ptr<Ring> ring_;  // null where io_uring is not to be had
  std::vector<int> sockets_;
  std::vector<size_t> firstBuffer_;  // of each send, in `buffers_`
  std::vector<iovec> buffers_;
  std::vector<msghdr> messages_;
  std::vector<ssize_t> results_;
};

}  // namespace brindle::sio
