#pragma once
// A connection to Redis on an io_context, never blocking its thread: a command goes at once when
// no write is on its way, and the commands issued while one is go together in the next, so a
// busy node needs far fewer writes and round trips than commands;
// the answers are read on the same thread, in order. A match node runs its link to the others on
// its own event thread this way, with no thread between a match and Redis.
//
// The protocol's text is hiredis's: it formats the commands and reads the answers. Any failure
// of the connection (closed, refused, an answer that does not parse, no answer in time) ends
// it: every command still waiting gets no answer, `lost` is called once, and the owner opens a
// new one. Handlers run on the io_context's thread, never inside a call to the pipe.

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/cluster/redis.h"

struct redisReader;

namespace brindle::server {

class RedisPipe : public std::enable_shared_from_this<RedisPipe> {
 public:
  struct Handlers {
    std::function<void()> open;                    // connected: commands may go
    std::function<void(const std::string&)> lost;  // the connection ended, with why
    std::function<void(RedisReply)> push;          // an answer no command waits for
    // A write starts: how long its oldest command waited for it, and how many it carries.
    std::function<void(std::chrono::steady_clock::duration, size_t)> writing;
  };
  // The answers to a group of commands, in order (an error answer has `error` set); nothing
  // when the connection ended before all of them came.
  using Done = std::function<void(std::optional<std::vector<RedisReply>>)>;

  // Starts connecting to `url` (redis:// or unix://); `handlers.open` or `handlers.lost` tells
  // how it went within `timeout`.
  static std::shared_ptr<RedisPipe> Open(boost::asio::io_context& io, const std::string& url,
                                         std::chrono::milliseconds timeout, Handlers handlers);
  ~RedisPipe();
  RedisPipe(const RedisPipe&) = delete;
  RedisPipe& operator=(const RedisPipe&) = delete;

  bool IsOpen() const { return state_ == State::Open; }
  // Sends the commands in one go; `done` (may be empty) gets their answers. Ignored once the
  // connection has ended (`done` is told so, on the io_context, unless it is empty).
  void Send(const std::vector<RedisCommand>& commands, Done done);
  // Ends the connection if the oldest command still waiting was sent longer ago than
  // `patience`: a Redis that stopped answering is as gone as one that closed the connection.
  void CheckAnswered(std::chrono::milliseconds patience);
  // Ends the connection without calling `lost`.
  void Close();
  // When the read whose answers are being handled now completed.
  std::chrono::steady_clock::time_point ReadAt() const { return readAt_; }

 private:
  enum class State { Connecting, Open, Ended };
  struct Waiting {
    size_t remaining;
    std::vector<RedisReply> replies;
    Done done;
    std::chrono::steady_clock::time_point sent;
  };
  struct FreeReader {
    void operator()(redisReader* reader) const;
  };

  RedisPipe(boost::asio::io_context& io, Handlers handlers);
  void Connect(const std::string& url, std::chrono::milliseconds timeout);
  void OnConnected();
  void Write();
  void Read();
  void Take(RedisReply reply);
  void Fail(const std::string& why);
  template <class F>
  void Guarded(const char* what, F&& call);

  boost::asio::io_context& io_;
  Handlers handlers_;
  boost::asio::generic::stream_protocol::socket socket_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer connectTimer_;
  std::unique_ptr<redisReader, FreeReader> reader_;
  State state_ = State::Connecting;
  bool tcp_ = false;
  std::string queued_, writing_;  // commands not yet written, and those being written
  size_t queuedCommands_ = 0;
  std::chrono::steady_clock::time_point queuedSince_, readAt_;
  std::deque<Waiting> waiting_;  // groups sent or queued, oldest first
  char input_[16384];
};

}  // namespace brindle::server
