#pragma once
// A match node's link to the others through Redis: the matchmaking queue that all nodes share,
// messages to one node (Redis publish/subscribe, one channel per node), and the node's
// heartbeat, which tells the others it is alive.
//
// Every call returns at once. The work goes, in the order of the calls, to the link's thread
// with a connection of its own, and any answer comes back on the match server's io_context, so
// Redis never stalls a match. While Redis is away the link keeps trying; calls made meanwhile
// wait for it (the oldest are dropped past a bound), and once it is back the owner is told, so
// it can queue its waiting players again: Redis may have restarted empty.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindle::server {

class RedisConnection;

struct ClusterLinkSettings {
  std::string url;                            // redis://HOST:PORT or unix:///PATH
  std::string node;                           // this node's name, unique among the nodes
  std::chrono::milliseconds heartbeat{1000};  // how often the node says it is alive
  std::chrono::milliseconds aliveFor{3000};   // a node silent this long counts as gone
  size_t maxPending = 20000;                  // calls waiting for Redis; older ones are dropped
};

class ClusterLink {
 public:
  struct Handlers {
    std::function<void(std::string message)> message;  // a message to this node
    std::function<void()> reconnected;                 // Redis is back after a failure
  };

  // Connects and subscribes; throws RedisError when Redis cannot be reached at all, so a node
  // that is set up wrongly does not start.
  ClusterLink(ClusterLinkSettings settings, boost::asio::io_context& io, Handlers handlers);
  ~ClusterLink();
  ClusterLink(const ClusterLink&) = delete;
  ClusterLink& operator=(const ClusterLink&) = delete;

  const std::string& Node() const { return settings_.node; }

  void Publish(const std::string& node, std::string message);
  // Pairs the player of `entry` with the first player in the shared queue whose node is alive
  // (skipping entries of the same user), or queues `entry` last. `done` gets the partner's
  // entry, or nothing when `entry` was queued. Queuing the same entry again moves it, never
  // doubles it.
  void Pair(std::string entry, std::string userId,
            std::function<void(std::optional<std::string> partner)> done);
  // Takes `entry` out of the queue; `done` tells whether it was still there (false: another
  // node paired it a moment ago, and its message is on the way).
  void Withdraw(std::string entry, std::function<void(bool removed)> done);
  // Puts `entry` back at the front of the queue: a partner taken for a player who left.
  void Requeue(std::string entry);
  // The match snapshots that let another node take a match over: kept while the match runs,
  // with the match's owner and, for each of `userIds`, the match the user plays in.
  void SaveMatch(const std::string& matchId, std::string snapshot,
                 std::vector<std::string> userIds);
  void ForgetMatch(const std::string& matchId, std::vector<std::string> userIds);
  struct FoundMatch {
    std::string id, owner, snapshot;
    bool ownerAlive = false;
  };
  // The running match of `userId` (on any node), if there is one.
  void FindMatch(const std::string& userId, std::function<void(std::optional<FoundMatch>)> done);
  // Makes this node the match's owner if `formerOwner` still owns it and is gone; `done` tells
  // whether it did (false: another node was first, or the owner lives).
  void ClaimMatch(const std::string& matchId, const std::string& formerOwner,
                  std::function<void(bool)> done);
  // Which of `nodes` are alive (their heartbeat is fresh), in their order.
  void AreAlive(std::vector<std::string> nodes, std::function<void(std::vector<bool>)> done);

 private:
  using Job = std::function<void(RedisConnection&)>;
  // A call waiting for Redis: a job, or a message to publish. Messages next to each other go
  // in one round trip, so a node's relaying does not wait for Redis once per message.
  struct Pending {
    Job job;
    std::string channel, message;
  };
  void Post(Pending pending);
  void Post(Job job) { Post(Pending{std::move(job), {}, {}}); }
  // Runs the front of the queue: one job, or every message at the front.
  void RunFront(RedisConnection& redis, std::deque<Pending>& batch);
  void RunCommands();
  void RunSubscriber();
  void Beat(RedisConnection& connection);
  // A connection, trying again until one opens or the link stops.
  std::unique_ptr<RedisConnection> Connect(std::chrono::milliseconds& pause);

  const ClusterLinkSettings settings_;
  boost::asio::io_context& io_;
  const Handlers handlers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> jobs_;
  bool stopping_ = false;
  size_t dropped_ = 0;
  std::thread commands_;
  std::thread subscriber_;
};

}  // namespace brindle::server
