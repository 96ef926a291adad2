#include "server/cluster/redis.h"

#include <hiredis/hiredis.h>
#include <poll.h>

#include <charconv>

namespace brindle::server {
namespace {

timeval ToTimeval(std::chrono::milliseconds duration) {
  return {static_cast<time_t>(duration.count() / 1000),
          static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
}

RedisReply Convert(const redisReply& reply) {
  RedisReply out;
  switch (reply.type) {
    case REDIS_REPLY_STRING:
      out.kind = RedisReply::Kind::Text;
      out.text.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = RedisReply::Kind::Status;
      out.text.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::Integer;
      out.integer = reply.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::Array;
      for (size_t i = 0; i < reply.elements; ++i)
        out.elements.push_back(Convert(*reply.element[i]));
      break;
    default:
      break;
  }
  return out;
}

struct FreeReply {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, FreeReply>;

// The answer, or RedisError with Redis's message for an error answer.
RedisReply Take(ReplyPointer reply) {
  if (reply->type == REDIS_REPLY_ERROR)
    throw RedisError("redis: " + std::string(reply->str, reply->len));
  return Convert(*reply);
}

}  // namespace

bool IsRedisUrl(std::string_view url) {
  return (url.starts_with("redis://") && url.size() > 8) ||
         (url.starts_with("unix:///") && url.size() > 8);
}

void RedisConnection::Free::operator()(redisContext* context) const {
  redisFree(context);
}

RedisConnection::RedisConnection(const std::string& url, std::chrono::milliseconds timeout) {
  const timeval limit = ToTimeval(timeout);
  if (url.starts_with("unix://")) {
    context_.reset(redisConnectUnixWithTimeout(url.substr(7).c_str(), limit));
  } else if (url.starts_with("redis://")) {
    std::string_view address = std::string_view(url).substr(8);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    const size_t colon = address.rfind(':');
    int port = 6379;
    if (colon != std::string_view::npos) {
      const std::string_view digits = address.substr(colon + 1);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ptr !=
          digits.data() + digits.size())
        throw RedisError("redis: the address has no valid port");
      address = address.substr(0, colon);
    }
    context_.reset(redisConnectWithTimeout(std::string(address).c_str(), port, limit));
  } else {
    throw RedisError("redis: not a redis:// or unix:// address");
  }
  if (!context_) throw RedisError("redis: out of memory");
  if (context_->err) Fail("cannot connect");
  if (redisSetTimeout(context_.get(), limit) != REDIS_OK) Fail("cannot set the time-out");
}

RedisConnection::~RedisConnection() = default;

void RedisConnection::Fail(const char* what) {
  broken_ = true;
  throw RedisError(std::string("redis: ") + what + ": " + context_->errstr);
}

RedisReply RedisConnection::Command(std::initializer_list<std::string_view> arguments) {
  if (broken_) throw RedisError("redis: the connection is broken");
  std::vector<const char*> values;
  std::vector<size_t> lengths;
  for (std::string_view argument : arguments) {
    values.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  ReplyPointer reply(static_cast<redisReply*>(
      redisCommandArgv(context_.get(), int(values.size()), values.data(), lengths.data())));
  if (!reply) Fail("command failed");
  return Take(std::move(reply));
}

std::vector<RedisReply> RedisConnection::Pipeline(
    const std::vector<std::vector<std::string>>& commands) {
  if (broken_) throw RedisError("redis: the connection is broken");
  for (const std::vector<std::string>& command : commands) {
    std::vector<const char*> values;
    std::vector<size_t> lengths;
    for (const std::string& argument : command) {
      values.push_back(argument.data());
      lengths.push_back(argument.size());
    }
    if (redisAppendCommandArgv(context_.get(), int(values.size()), values.data(), lengths.data()) !=
        REDIS_OK)
      Fail("command failed");
  }
  std::vector<RedisReply> replies;
  for (size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(context_.get(), &raw) != REDIS_OK || !raw) Fail("command failed");
    ReplyPointer reply(static_cast<redisReply*>(raw));
    if (reply->type == REDIS_REPLY_ERROR) {
      RedisReply failed;
      failed.kind = RedisReply::Kind::Status;
      failed.text.assign(reply->str, reply->len);
      failed.error = true;
      replies.push_back(std::move(failed));
    } else {
      replies.push_back(Convert(*reply));
    }
  }
  return replies;
}

std::optional<RedisReply> RedisConnection::NextPush(std::chrono::milliseconds wait) {
  if (broken_) throw RedisError("redis: the connection is broken");
  for (;;) {
    void* raw = nullptr;
    if (redisReaderGetReply(context_->reader, &raw) != REDIS_OK) Fail("bad answer");
    if (raw) return Take(ReplyPointer(static_cast<redisReply*>(raw)));
    // Nothing whole in the buffer yet: wait for the socket, then read what came.
    pollfd socket{context_->fd, POLLIN, 0};
    const int ready = poll(&socket, 1, int(wait.count()));
    if (ready == 0) return std::nullopt;
    if (ready < 0 || redisBufferRead(context_.get()) != REDIS_OK) Fail("connection lost");
  }
}

}  // namespace brindle::server
