/*
 * Runs one asynchronous connection to Redis on an io_context. Send turns commands into protocol
 * text in one buffer and queues a group that counts the answers still due; Write sends the buffer,
 * Read parses what comes back, and Take gives each answer to the oldest group, since Redis answers
 * in the order of the commands. A pipe goes from Connecting to Open to Ended and never back, and
 * Fail is the step that ends it. Pending socket operations hold a shared pointer to the pipe and
 * check the state before they act, so late completions do nothing.
 */
#include "server/cluster/redis_pipe.h"

#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/log.h"

namespace brindle::server {

void RedisPipe::FreeReader::operator()(redisReader* reader) const {
  redisReaderFree(reader);
}

std::shared_ptr<RedisPipe> RedisPipe::Open(boost::asio::io_context& io, const std::string& url,
                                           std::chrono::milliseconds timeout, Handlers handlers) {
  std::shared_ptr<RedisPipe> pipe(new RedisPipe(io, std::move(handlers)));
  // Connect calls shared_from_this, which needs a shared_ptr that already owns the pipe, so the
  // constructor cannot do this.
  pipe->Connect(url, timeout);
  return pipe;
}

RedisPipe::RedisPipe(boost::asio::io_context& io, Handlers handlers)
    : io_(io),
      handlers_(std::move(handlers)),
      socket_(io),
      resolver_(io),
      connectTimer_(io),
      reader_(redisReaderCreate()) {
  if (!reader_) throw std::bad_alloc();
}

RedisPipe::~RedisPipe() = default;

// A handler that throws must not end the reading of every answer after it.
template <class F>
void RedisPipe::Guarded(const char* what, F&& call) {
  try {
    call();
  } catch (const std::exception& failure) {
    LogError(std::string("redis: a handler (") + what +
             ") failed and was dropped: " + failure.what());
  }
}

void RedisPipe::Connect(const std::string& url, std::chrono::milliseconds timeout) {
  RedisAddress address;
  try {
    address = ParseRedisUrl(url);
  } catch (const RedisError& failure) {
    // A bad address is reported like a lost connection, through the handlers, so Open still
    // returns a pipe.
    Fail(failure.what());
    return;
  }
  // One deadline covers both finding the host and connecting to it.
  connectTimer_.expires_after(timeout);
  connectTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    // The state is checked too, because a timer that has already expired can no longer be
    // cancelled.
    if (!ec && self->state_ == State::Connecting) self->Fail("redis: no connection in time");
  });
  tcp_ = address.unixPath.empty();
  auto connected = [self = shared_from_this()](const boost::system::error_code& ec) {
    if (self->state_ != State::Connecting) return;
    if (ec) return self->Fail("redis: cannot connect: " + ec.message());
    self->OnConnected();
  };
  if (!address.unixPath.empty()) {
    socket_.async_connect(boost::asio::local::stream_protocol::endpoint(address.unixPath),
                          connected);
    return;
  }
  resolver_.async_resolve(
      address.host, std::to_string(address.port),
      [self = shared_from_this(), connected](const boost::system::error_code& ec,
                                             boost::asio::ip::tcp::resolver::results_type found) {
        if (self->state_ != State::Connecting) return;
        if (ec || found.empty()) return self->Fail("redis: cannot find the host");
        self->socket_.async_connect(found.begin()->endpoint(), connected);
      });
}

void RedisPipe::OnConnected() {
  connectTimer_.cancel();
  if (tcp_) {
    // Small commands go at once rather than waiting to fill a segment.
    const int one = 1;
    setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Open must be set before reading and writing start, as their completions do nothing in another
  // state. Write then sends what was queued while connecting, ahead of anything the open handler
  // adds.
  state_ = State::Open;
  Read();
  Write();
  Guarded("open", [&] {
    if (handlers_.open) handlers_.open();
  });
}

void RedisPipe::Send(const std::vector<RedisCommand>& commands, Done done) {
  // An empty group must not be queued: Redis would send nothing for it, and it would take the
  // first answer of the next group. `done` is posted, so it never runs inside the caller's own
  // call to Send.
  if (state_ == State::Ended || commands.empty()) {
    if (done) boost::asio::post(io_, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The time of the oldest command in the buffer, from which the wait for the write is measured.
  if (queued_.empty()) queuedSince_ = now;
  for (const RedisCommand& command : commands) AppendRedisCommand(queued_, command);
  queuedCommands_ += commands.size();
  waiting_.push_back(Waiting{commands.size(), {}, std::move(done), now});
  // Written at once when no write is on its way, so a message waits for no other handler;
  // what the handlers send meanwhile goes in the next write, which starts when this one is done.
  if (state_ == State::Open) Write();
}

void RedisPipe::Write() {
  // A non-empty writing_ means a write is on its way. Its bytes must stay untouched until that
  // write completes, which is why new commands collect in queued_; three Sends in the meantime
  // leave as one write.
  if (!writing_.empty() || queued_.empty()) return;
  writing_.swap(queued_);
  if (handlers_.writing)
    handlers_.writing(std::chrono::steady_clock::now() - queuedSince_, queuedCommands_);
  queuedCommands_ = 0;
  boost::asio::async_write(
      socket_, boost::asio::buffer(writing_),
      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
        if (self->state_ != State::Open) return;
        if (ec) return self->Fail("redis: cannot write: " + ec.message());
        // Cleared first, or the next Write would take this one as still running and return.
        self->writing_.clear();
        self->Write();
      });
}

void RedisPipe::Read() {
  socket_.async_read_some(
      boost::asio::buffer(input_),
      [self = shared_from_this()](const boost::system::error_code& ec, size_t size) {
        if (self->state_ != State::Open) return;
        if (ec) return self->Fail("redis: connection lost: " + ec.message());
        // Taken once for each read, so all answers parsed from the same bytes share this time.
        self->readAt_ = std::chrono::steady_clock::now();
        if (redisReaderFeed(self->reader_.get(), self->input_, size) != REDIS_OK)
          return self->Fail("redis: the answer does not parse");
        // One read can bring several answers or only part of one. The reader keeps an unfinished
        // answer and returns null until later bytes complete it.
        for (;;) {
          void* raw = nullptr;
          if (redisReaderGetReply(self->reader_.get(), &raw) != REDIS_OK)
            return self->Fail("redis: the answer does not parse");
          if (!raw) break;
          RedisReply reply = ToRedisReply(*static_cast<redisReply*>(raw));
          freeReplyObject(raw);
          self->Take(std::move(reply));
          if (self->state_ != State::Open) return;  // a handler closed the pipe
        }
        // Started only after the answers are handled, so input_ is never filled by two reads at
        // once.
        self->Read();
      });
}

void RedisPipe::Take(RedisReply reply) {
  // With no group waiting, the reply answers no command and is taken as a pushed message.
  if (waiting_.empty()) {
    Guarded("push", [&] {
      if (handlers_.push) handlers_.push(std::move(reply));
    });
    return;
  }
  Waiting& front = waiting_.front();
  front.replies.push_back(std::move(reply));
  // For a group of three commands, the first two answers are only stored; the third brings the
  // count to 0 and hands over all three in order.
  if (--front.remaining > 0) return;
  // Moved out and popped before the handler runs, since the handler may call Send or Close, which
  // change waiting_.
  Waiting done = std::move(front);
  waiting_.pop_front();
  Guarded("answer", [&] {
    if (done.done) done.done(std::move(done.replies));
  });
}

void RedisPipe::CheckAnswered(std::chrono::milliseconds patience) {
  // Groups wait in the order they were sent, so the front one has waited longest and is the only
  // one to check. Its time runs from Send, not from the write.
  if (state_ == State::Open && !waiting_.empty() &&
      std::chrono::steady_clock::now() - waiting_.front().sent > patience)
    Fail("redis: no answer in time");
}

void RedisPipe::Close() {
  if (state_ == State::Ended) return;
  // The owner asked for this end, so it is not told of a loss; groups still waiting are answered
  // with nothing all the same.
  handlers_.lost = nullptr;
  Fail("closed");
}

void RedisPipe::Fail(const std::string& why) {
  if (state_ == State::Ended) return;
  // Set before the socket closes, so that the operations this cancels find the pipe ended and do
  // not fail it again.
  state_ = State::Ended;
  boost::system::error_code ignored;
  socket_.close(ignored);
  resolver_.cancel();
  connectTimer_.cancel();
  // writing_ is left alone, because a cancelled write may refer to its bytes until its completion
  // has run.
  queued_.clear();
  queuedCommands_ = 0;
  // Told on the io_context: the caller may be the owner, in the middle of a call to the pipe.
  boost::asio::post(io_, [self = shared_from_this(), unanswered = std::move(waiting_), why] {
    // Unanswered groups hear first, oldest first, and the loss is told last, so their callbacks
    // have all run by the time the owner reacts.
    for (const Waiting& group : unanswered)
      self->Guarded("answer", [&] {
        if (group.done) group.done(std::nullopt);
      });
    self->Guarded("lost", [&] {
      if (self->handlers_.lost) self->handlers_.lost(why);
    });
  });
  waiting_.clear();
}

}  // namespace brindle::server
