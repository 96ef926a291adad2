#pragma once
// A blocking connection to Redis (hiredis), for one thread at a time. Commands go as argument
// vectors, never as formatted text, so no value can change what a command does. Any failure
// of the connection throws RedisError and leaves the connection Broken: open a new one.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;
struct redisReply;

namespace brindle::server {

class RedisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RedisReply {
  enum class Kind { Nil, Text, Integer, Array, Status };
  Kind kind = Kind::Nil;
  std::string text;  // Text and Status
  long long integer = 0;
  std::vector<RedisReply> elements;  // Array
  bool error = false;                // an error answer of a pipelined command
};

// "redis://HOST:PORT" or "unix:///PATH/TO/SOCKET".
bool IsRedisUrl(std::string_view url);

class RedisConnection {
 public:
  // Connects within `timeout`, which also bounds every command's wait for its answer. Throws
  // RedisError.
  RedisConnection(const std::string& url, std::chrono::milliseconds timeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command and reads its answer. An error answer throws RedisError too, but leaves
  // the connection usable.
  RedisReply Command(std::initializer_list<std::string_view> arguments);
  // Sends every command before reading any answer: one round trip for all of them. The
  // answers, in order; an error answer among them is an answer like any other (Kind::Status
  // with its text, `error` set).
  std::vector<RedisReply> Pipeline(const std::vector<std::vector<std::string>>& commands);
  // The next message pushed to a subscribed connection, waiting at most `wait`; nothing when
  // none came in that time.
  std::optional<RedisReply> NextPush(std::chrono::milliseconds wait);
  bool Broken() const { return broken_; }

 private:
  [[noreturn]] void Fail(const char* what);

  struct Free {
    void operator()(redisContext* context) const;
  };
  std::unique_ptr<redisContext, Free> context_;
  bool broken_ = false;
};

}  // namespace brindle::server
