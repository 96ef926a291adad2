#pragma once
// Redis's answers, and a blocking connection to Redis (hiredis), for one thread at a time.
// Commands go as argument vectors, never as formatted text, so no value can change what a
// command does. Any failure of the connection throws RedisError and leaves the connection
// Broken: open a new one.

#include <chrono>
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

// A command and its arguments.
using RedisCommand = std::vector<std::string>;

struct RedisReply {
  enum class Kind { Nil, Text, Integer, Array, Status };
  Kind kind = Kind::Nil;
  std::string text;  // Text and Status
  long long integer = 0;
  std::vector<RedisReply> elements;  // Array
  bool error = false;                // an error answer, where the answers of several come
};

// "redis://HOST:PORT" or "unix:///PATH/TO/SOCKET".
bool IsRedisUrl(std::string_view url);

struct RedisAddress {
  std::string unixPath;  // set for unix://, else host and port
  std::string host;
  int port = 6379;
};
// Throws RedisError for what is not a redis:// or unix:// address.
RedisAddress ParseRedisUrl(const std::string& url);

// Appends `command` to `out` in Redis's protocol, as hiredis writes it: the one place where
// arguments become protocol text.
void AppendRedisCommand(std::string& out, const RedisCommand& command);

// hiredis's answer as ours.
RedisReply ToRedisReply(const redisReply& reply);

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
  RedisReply Command(const RedisCommand& command);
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
