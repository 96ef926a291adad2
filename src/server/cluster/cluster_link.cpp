#include "server/cluster/cluster_link.h"

#include <boost/asio/post.hpp>

#include "platform/log.h"
#include "server/cluster/redis.h"

namespace brindle::server {
namespace {

constexpr const char* kQueue = "brindle:queue";
constexpr const char* kAlivePrefix = "brindle:alive:";
constexpr const char* kChannelPrefix = "brindle:node:";
constexpr const char* kMatchPrefix = "brindle:match:";
constexpr const char* kOwnerPrefix = "brindle:owner:";
constexpr const char* kUserPrefix = "brindle:user:";
constexpr std::chrono::milliseconds kCommandTimeout{2000};
// A snapshot outlives any match by far; one whose nodes all died is forgotten after it.
constexpr const char* kMatchSeconds = "3600";

// KEYS[1]: the user's match key; ARGV[1]: the match id. Forgets it only if it is still that
// match: the user may have begun the next one on another node already.
constexpr const char* kForgetUserScript = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 0
)lua";

// KEYS[1]: the match's owner key, KEYS[2]: the former owner's heartbeat key. ARGV[1]: the
// former owner, ARGV[2]: this node.
constexpr const char* kClaimScript = R"lua(
if redis.call('GET', KEYS[1]) ~= ARGV[1] or redis.call('EXISTS', KEYS[2]) == 1 then return 0 end
redis.call('SET', KEYS[1], ARGV[2], 'EX', 3600)
return 1
)lua";

// KEYS[1]: the queue. ARGV[1]: the entry, ARGV[2]: its user's id, ARGV[3]: the prefix of the
// nodes' heartbeat keys. The entry first leaves the queue if it is there (queued again after a
// reconnection); then the oldest entry of another user on a live node is the partner. Entries
// of gone nodes are dropped on the way: their players are gone with them.
constexpr const char* kPairScript = R"lua(
redis.call('LREM', KEYS[1], 0, ARGV[1])
while true do
  local other = redis.call('LPOP', KEYS[1])
  if not other then
    redis.call('RPUSH', KEYS[1], ARGV[1])
    return false
  end
  local ok, entry = pcall(cjson.decode, other)
  if ok and type(entry) == 'table' and entry.uid ~= ARGV[2] and
      redis.call('EXISTS', ARGV[3] .. tostring(entry.node)) == 1 then
    return other
  end
end
)lua";

}  // namespace

ClusterLink::ClusterLink(ClusterLinkSettings settings, boost::asio::io_context& io,
                         Handlers handlers)
    : settings_(std::move(settings)), io_(io), handlers_(std::move(handlers)) {
  // The first connection here, so that a wrong address stops the start.
  auto first = std::make_unique<RedisConnection>(settings_.url, kCommandTimeout);
  Beat(*first);
  first.reset();
  commands_ = std::thread([this] { RunCommands(); });
  subscriber_ = std::thread([this] { RunSubscriber(); });
}

ClusterLink::~ClusterLink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A node that stops says so: the others need not wait for its heartbeat to end.
    jobs_.push_back(Pending{[this](RedisConnection& redis) {
                              redis.Command({"DEL", kAlivePrefix + settings_.node});
                            },
                            {},
                            {}});
  }
  changed_.notify_all();
  commands_.join();
  subscriber_.join();
}

void ClusterLink::Post(Pending pending) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() >= settings_.maxPending) {
      jobs_.pop_front();
      if (dropped_++ % 1000 == 0) LogWarning("cluster: Redis is away; old calls dropped");
    }
    jobs_.push_back(std::move(pending));
  }
  changed_.notify_one();
}

void ClusterLink::Publish(const std::string& node, std::string message) {
  Post(Pending{nullptr, kChannelPrefix + node, std::move(message)});
}

void ClusterLink::RunFront(RedisConnection& redis, std::deque<Pending>& batch) {
  if (batch.front().job) return batch.front().job(redis);
  std::vector<std::vector<std::string>> commands;
  for (const Pending& pending : batch)
    commands.push_back({"PUBLISH", pending.channel, pending.message});
  for (const RedisReply& reply : redis.Pipeline(commands))
    if (reply.error) LogWarning("cluster: redis: " + reply.text);
}

void ClusterLink::Pair(std::string entry, std::string userId,
                       std::function<void(std::optional<std::string>)> done) {
  Post([this, entry = std::move(entry), userId = std::move(userId),
        done = std::move(done)](RedisConnection& redis) {
    RedisReply reply =
        redis.Command({"EVAL", kPairScript, "1", kQueue, entry, userId, kAlivePrefix});
    std::optional<std::string> partner;
    if (reply.kind == RedisReply::Kind::Text) partner = std::move(reply.text);
    boost::asio::post(io_, [done, partner = std::move(partner)] { done(partner); });
  });
}

void ClusterLink::Withdraw(std::string entry, std::function<void(bool)> done) {
  Post([this, entry = std::move(entry), done = std::move(done)](RedisConnection& redis) {
    const bool removed = redis.Command({"LREM", kQueue, "0", entry}).integer > 0;
    boost::asio::post(io_, [done, removed] { done(removed); });
  });
}

void ClusterLink::Requeue(std::string entry) {
  Post([entry = std::move(entry)](RedisConnection& redis) {
    redis.Command({"LPUSH", kQueue, entry});
  });
}

void ClusterLink::SaveMatch(const std::string& matchId, std::string snapshot,
                            std::vector<std::string> userIds) {
  Post([this, matchId, snapshot = std::move(snapshot),
        userIds = std::move(userIds)](RedisConnection& redis) {
    redis.Command({"SET", kMatchPrefix + matchId, snapshot, "EX", kMatchSeconds});
    redis.Command({"SET", kOwnerPrefix + matchId, settings_.node, "EX", kMatchSeconds});
    for (const std::string& user : userIds)
      redis.Command({"SET", kUserPrefix + user, matchId, "EX", kMatchSeconds});
  });
}

void ClusterLink::ForgetMatch(const std::string& matchId, std::vector<std::string> userIds) {
  Post([matchId, userIds = std::move(userIds)](RedisConnection& redis) {
    redis.Command({"DEL", kMatchPrefix + matchId, kOwnerPrefix + matchId});
    for (const std::string& user : userIds)
      redis.Command({"EVAL", kForgetUserScript, "1", kUserPrefix + user, matchId});
  });
}

void ClusterLink::FindMatch(const std::string& userId,
                            std::function<void(std::optional<FoundMatch>)> done) {
  Post([this, userId, done = std::move(done)](RedisConnection& redis) {
    std::optional<FoundMatch> found;
    const RedisReply id = redis.Command({"GET", kUserPrefix + userId});
    if (id.kind == RedisReply::Kind::Text) {
      const RedisReply snapshot = redis.Command({"GET", kMatchPrefix + id.text});
      const RedisReply owner = redis.Command({"GET", kOwnerPrefix + id.text});
      if (snapshot.kind == RedisReply::Kind::Text && owner.kind == RedisReply::Kind::Text) {
        found = FoundMatch{id.text, owner.text, snapshot.text, false};
        found->ownerAlive = redis.Command({"EXISTS", kAlivePrefix + owner.text}).integer == 1;
      }
    }
    boost::asio::post(io_, [done, found = std::move(found)] { done(found); });
  });
}

void ClusterLink::ClaimMatch(const std::string& matchId, const std::string& formerOwner,
                             std::function<void(bool)> done) {
  Post([this, matchId, formerOwner, done = std::move(done)](RedisConnection& redis) {
    const bool claimed = redis
                             .Command({"EVAL", kClaimScript, "2", kOwnerPrefix + matchId,
                                       kAlivePrefix + formerOwner, formerOwner, settings_.node})
                             .integer == 1;
    boost::asio::post(io_, [done, claimed] { done(claimed); });
  });
}

void ClusterLink::AreAlive(std::vector<std::string> nodes,
                           std::function<void(std::vector<bool>)> done) {
  Post([this, nodes = std::move(nodes), done = std::move(done)](RedisConnection& redis) {
    std::vector<bool> alive;
    for (const std::string& node : nodes)
      alive.push_back(redis.Command({"EXISTS", kAlivePrefix + node}).integer == 1);
    boost::asio::post(io_, [done, alive = std::move(alive)] { done(alive); });
  });
}

void ClusterLink::Beat(RedisConnection& redis) {
  redis.Command({"SET", kAlivePrefix + settings_.node, "1", "PX",
                 std::to_string(settings_.aliveFor.count())});
}

std::unique_ptr<RedisConnection> ClusterLink::Connect(std::chrono::milliseconds& pause) {
  for (;;) {
    try {
      auto connection = std::make_unique<RedisConnection>(settings_.url, kCommandTimeout);
      pause = std::chrono::milliseconds(100);
      return connection;
    } catch (const RedisError&) {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, pause, [this] { return stopping_; })) return nullptr;
      pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    }
  }
}

void ClusterLink::RunCommands() {
  std::chrono::milliseconds pause(100);
  std::unique_ptr<RedisConnection> redis;
  auto nextBeat = std::chrono::steady_clock::now();
  for (;;) {
    // One job, or the run of messages at the front of the queue.
    std::deque<Pending> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, nextBeat, [this] { return !jobs_.empty(); });
      if (jobs_.empty() && stopping_) return;
      // At most a few hundred messages a round trip, so one batch stays small.
      while (!jobs_.empty() && batch.size() < 512 &&
             (batch.empty() || (!batch.front().job && !jobs_.front().job))) {
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
      }
    }
    // A job that fails with the connection is run again on the next one; one that Redis
    // refuses is logged and dropped.
    for (bool done = false; !done;) {
      if (!redis || redis->Broken()) {
        redis = Connect(pause);
        if (!redis) return;  // stopping while Redis is away
      }
      try {
        if (std::chrono::steady_clock::now() >= nextBeat) {
          Beat(*redis);
          nextBeat = std::chrono::steady_clock::now() + settings_.heartbeat;
        }
        if (!batch.empty()) RunFront(*redis, batch);
        done = true;
      } catch (const RedisError& failure) {
        // Messages caught in a lost connection may have gone out in part: they are dropped, as
        // those sent while Redis is away, rather than sent twice.
        const bool messages = !batch.empty() && !batch.front().job;
        if (!redis->Broken() || messages) {
          LogWarning(std::string("cluster: ") + failure.what());
          done = true;
        }
      }
    }
    std::lock_guard lock(mutex_);
    if (stopping_ && jobs_.empty()) return;
  }
}

void ClusterLink::RunSubscriber() {
  std::chrono::milliseconds pause(100);
  bool lost = false;
  for (;;) {
    std::unique_ptr<RedisConnection> redis = Connect(pause);
    if (!redis) return;
    try {
      redis->Command({"SUBSCRIBE", kChannelPrefix + settings_.node});
      if (lost) {
        LogInfo("cluster: Redis is back");
        boost::asio::post(io_, handlers_.reconnected);
        lost = false;
      }
      for (;;) {
        {
          std::lock_guard lock(mutex_);
          if (stopping_) return;
        }
        std::optional<RedisReply> push = redis->NextPush(std::chrono::milliseconds(200));
        if (!push || push->elements.size() != 3 || push->elements[0].text != "message") continue;
        boost::asio::post(io_, [this, message = std::move(push->elements[2].text)]() mutable {
          handlers_.message(std::move(message));
        });
      }
    } catch (const RedisError& failure) {
      if (!lost) LogWarning(std::string("cluster: lost Redis: ") + failure.what());
      lost = true;
    }
  }
}

}  // namespace brindle::server
