#include "server/sio/send_batch.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace brindle::sio {

namespace {

constexpr unsigned kRingEntries = 256;  // sends per system call, at most
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

}  // namespace

struct SendBatch::Ring {
  io_uring ring{};
  bool open = false;  // a ring that failed to open has no descriptor to close
  ~Ring() {
    if (open) io_uring_queue_exit(&ring);
  }
};

SendBatch& SendBatch::ForThisThread() {
  thread_local SendBatch batch(Path::Ring);
  return batch;
}

SendBatch::SendBatch(Path path) {
  if (path == Path::OneByOne) return;
  auto ring = std::make_unique<Ring>();
  // One thread submits and reaps, always at once: the kernel may skip its work for sharing.
  int error = io_uring_queue_init(kRingEntries, &ring->ring,
                                  IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
  if (error == -EINVAL) error = io_uring_queue_init(kRingEntries, &ring->ring, 0);  // older kernel
  if (error < 0) {
    LogInfo(std::string("sends: one system call each (io_uring: ") + std::strerror(-error) + ")");
    return;
  }
  ring->open = true;
  ring_ = std::move(ring);
}

SendBatch::~SendBatch() = default;

void SendBatch::Add(int socket, std::span<const iovec> buffers) {
  if (buffers.size() > kMaxBuffers) buffers = buffers.first(kMaxBuffers);
  sockets_.push_back(socket);
  firstBuffer_.push_back(buffers_.size());
  buffers_.insert(buffers_.end(), buffers.begin(), buffers.end());
}

std::span<const ssize_t> SendBatch::Send() {
  const size_t count = sockets_.size();
  results_.assign(count, 0);
  // The buffer list may have moved while it grew: the messages point into it only now.
  messages_.assign(count, msghdr{});
  for (size_t i = 0; i < count; ++i) {
    const size_t end = i + 1 < count ? firstBuffer_[i + 1] : buffers_.size();
    messages_[i].msg_iov = buffers_.data() + firstBuffer_[i];
    messages_[i].msg_iovlen = end - firstBuffer_[i];
  }
  // A lone send is cheaper made directly than through the ring.
  if (ring_ && count > 1)
    SendThroughRing();
  else
    SendOneByOne();
  sockets_.clear();
  firstBuffer_.clear();
  buffers_.clear();
  return results_;
}

void SendBatch::SendOneByOne() {
  for (size_t i = 0; i < sockets_.size(); ++i) {
    ssize_t sent;
    do sent = ::sendmsg(sockets_[i], &messages_[i], kSendFlags);
    while (sent < 0 && errno == EINTR);
    results_[i] = sent < 0 ? -errno : sent;
  }
}

void SendBatch::SendThroughRing() {
  io_uring& ring = ring_->ring;
  for (size_t first = 0; first < sockets_.size(); first += kRingEntries) {
    const size_t last = std::min(sockets_.size(), first + kRingEntries);
    for (size_t i = first; i < last; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);  // never null: the ring was empty
      io_uring_prep_sendmsg(sqe, sockets_[i], &messages_[i], kSendFlags);
      io_uring_sqe_set_data64(sqe, i);
    }
    // Non-blocking sends complete while they are submitted, so the wait ends at once.
    size_t reaped = 0;
    while (reaped < last - first) {
      const int error = io_uring_submit_and_wait(&ring, unsigned(last - first - reaped));
      if (error < 0 && error != -EINTR) {
        // Sends not reported cannot be told apart from sends not made: their connections
        // fail, and the ring is not used again.
        LogWarning(std::string("sends: io_uring failed: ") + std::strerror(-error));
        for (size_t i = first; i < sockets_.size(); ++i)
          if (results_[i] == 0) results_[i] = -EIO;
        ring_.reset();
        return;
      }
      unsigned head, seen = 0;
      io_uring_cqe* cqe;
      io_uring_for_each_cqe(&ring, head, cqe) {
        results_[io_uring_cqe_get_data64(cqe)] = cqe->res;
        ++seen;
      }
      io_uring_cq_advance(&ring, seen);
      reaped += seen;
    }
  }
}

}  // namespace brindle::sio
