/*
 * Converts between the cluster code's values and hiredis's, and runs a blocking connection on top.
 * A command becomes protocol bytes in AppendRedisCommand, and its answer is copied by ToRedisReply
 * into a RedisReply that owns its text, so hiredis's own reply can be freed at once. The
 * non-blocking pipe shares these functions and ParseRedisUrl, so both kinds of connection read
 * addresses alike. A failure of the connection goes through Fail, which marks it broken for good;
 * an error answer does not.
 */
#include "server/cluster/redis.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <new>

namespace brindle::server {
namespace {

// The microseconds must stay below a million, so whole seconds are split off: 2500 ms gives 2 s
// and 500000 us.
timeval ToTimeval(std::chrono::milliseconds duration) {
  return {static_cast<time_t>(duration.count() / 1000),
          static_cast<suseconds_t>(duration.count() % 1000 * 1000)};
}

struct FreeReply {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, FreeReply>;

// The answer, or RedisError with Redis's message for an error answer.
RedisReply Take(ReplyPointer reply) {
  // Thrown without setting broken_: the answer was read whole, so the next command still meets its
  // own answer.
  if (reply->type == REDIS_REPLY_ERROR)
    throw RedisError("redis: " + std::string(reply->str, reply->len));
  return ToRedisReply(*reply);
}

}  // namespace

RedisReply ToRedisReply(const redisReply& reply) {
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
    // Kept as a value rather than thrown, so one failed command in a group does not hide the
    // answers of the others.
    case REDIS_REPLY_ERROR:
      out.kind = RedisReply::Kind::Status;
      out.text.assign(reply.str, reply.len);
      out.error = true;
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::Integer;
      out.integer = reply.integer;
      break;
    // Arrays may nest; an error inside one stays in its place with its own flag.
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::Array;
      for (size_t i = 0; i < reply.elements; ++i)
        out.elements.push_back(ToRedisReply(*reply.element[i]));
      break;
    // A nil answer, and any type not listed, stays Kind::Nil with empty text.
    default:
      break;
  }
  return out;
}

void AppendRedisCommand(std::string& out, const RedisCommand& command) {
  // These point into `command`, which must stay unchanged until the formatting is done. The
  // lengths go along, so a value may hold spaces or zero bytes.
  std::vector<const char*> values;
  std::vector<size_t> lengths;
  for (const std::string& argument : command) {
    values.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  char* text = nullptr;
  const long long length =
      redisFormatCommandArgv(&text, int(values.size()), values.data(), lengths.data());
  if (length < 0 || !text) throw std::bad_alloc();
  out.append(text, size_t(length));
  redisFreeCommand(text);
}

bool IsRedisUrl(std::string_view url) {
  return (url.starts_with("redis://") && url.size() > 8) ||
         (url.starts_with("unix:///") && url.size() > 8);
}

void RedisConnection::Free::operator()(redisContext* context) const {
  redisFree(context);
}

RedisAddress ParseRedisUrl(const std::string& url) {
  RedisAddress parsed;
  if (url.starts_with("unix://")) {
    parsed.unixPath = url.substr(7);
    if (parsed.unixPath.empty()) throw RedisError("redis: the address has no socket path");
    return parsed;
  }
  if (!url.starts_with("redis://")) throw RedisError("redis: not a redis:// or unix:// address");
  std::string_view address = std::string_view(url).substr(8);
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  const size_t colon = address.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = address.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), parsed.port).ptr !=
            digits.data() + digits.size() ||
        parsed.port <= 0 || parsed.port > 65535)
      throw RedisError("redis: the address has no valid port");
    address = address.substr(0, colon);
  }
  if (address.empty()) throw RedisError("redis: the address has no host");
  parsed.host = address;
  return parsed;
}

RedisConnection::RedisConnection(const std::string& url, std::chrono::milliseconds timeout) {
  const timeval limit = ToTimeval(timeout);
  const RedisAddress address = ParseRedisUrl(url);
  if (!address.unixPath.empty())
    context_.reset(redisConnectUnixWithTimeout(address.unixPath.c_str(), limit));
  else
    context_.reset(redisConnectWithTimeout(address.host.c_str(), address.port, limit));
  // hiredis returns null only when it cannot allocate; other failures come in err, which Fail
  // needs a context to read.
  if (!context_) throw RedisError("redis: out of memory");
  if (context_->err) Fail("cannot connect");
  if (redisSetTimeout(context_.get(), limit) != REDIS_OK) Fail("cannot set the time-out");
}

RedisConnection::~RedisConnection() = default;

void RedisConnection::Fail(const char* what) {
  broken_ = true;
  throw RedisError(std::string("redis: ") + what + ": " + context_->errstr);
}

RedisReply RedisConnection::Command(const RedisCommand& command) {
  // After a failure a late answer could still arrive and be taken for the next command's, so
  // nothing more is sent.
  if (broken_) throw RedisError("redis: the connection is broken");
  std::string text;
  AppendRedisCommand(text, command);
  void* raw = nullptr;
  if (redisAppendFormattedCommand(context_.get(), text.data(), text.size()) != REDIS_OK ||
      redisGetReply(context_.get(), &raw) != REDIS_OK || !raw)
    Fail("command failed");
  return Take(ReplyPointer(static_cast<redisReply*>(raw)));
}

}  // namespace brindle::server
