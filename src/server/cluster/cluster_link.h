#pragma once
// A match node's link to the others through Redis: the matchmaking queue that all nodes share,
// messages to one node (Redis publish/subscribe, one channel per node), and the node's
// heartbeat, which tells the others it is alive.
//
// It runs on the match server's io_context and thread, and is called only there. Every call
// returns at once; its commands go to Redis in the order of the calls, on one connection that
// never blocks the thread (a second one receives the messages), and any answer comes back as
// a handler on the same thread. So a message from a match to another node passes no thread on
// the way, and messages sent together go to Redis together. While Redis is away the link keeps
// trying; calls made meanwhile wait for it (the oldest are dropped past a bound), and once it
// is back the owner is told, so it can queue its waiting players again: Redis may have
// restarted empty.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/cluster/hop_trace.h"
#include "server/cluster/redis_pipe.h"

namespace brindle::server {

struct ClusterLinkSettings {
  std::string url;                            // redis://HOST:PORT or unix:///PATH
  std::string node;                           // this node's name, unique among the nodes
  std::chrono::milliseconds heartbeat{1000};  // how often the node says it is alive
  std::chrono::milliseconds aliveFor{3000};   // a node silent this long counts as gone
  size_t maxPending = 20000;                  // calls waiting for Redis; older ones are dropped
  // Every this long the hops of the messages between nodes are logged (HopTrace); 0: never,
  // and the messages go unstamped. All of a cluster's nodes are set alike.
  std::chrono::milliseconds hopReport{0};
};

class ClusterLink {
 public:
  struct Handlers {
    std::function<void(std::string message)> message;  // a message to this node
    std::function<void()> reconnected;                 // Redis is back after a failure
  };

  // Checks that Redis answers, on this thread, and starts connecting and subscribing on `io`;
  // throws RedisError when Redis cannot be reached at all, so a node that is set up wrongly
  // does not start.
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
  // This node stops: its heartbeat ends now, so the others need not wait for it to fade.
  void Leave();

 private:
  using Answers = std::vector<RedisReply>;
  // Commands that go together, and what to do with their answers.
  struct Call {
    std::vector<RedisCommand> commands;
    std::function<void(Answers&)> done;
    // Sent again on the next connection when the one it went on ended first. Messages are
    // not: caught in a lost connection, they may have gone out already, and are dropped
    // rather than sent twice.
    bool again = true;
  };
  void Run(Call call);
  void Wait(Call call);
  void OpenCommands();
  void OnCommandsOpen();
  void OnCommandsLost(const std::string& why);
  void OpenMessages();
  void OnMessagesOpen();
  void OnPush(RedisReply push);
  void OnLost(const char* which, const std::string& why, boost::asio::steady_timer& retry,
              std::chrono::milliseconds& pause, void (ClusterLink::*reopen)());
  void Beat();
  Call Heartbeat() const;
  void TraceLag(HopTrace::Clock::time_point due);
  void ReportHops();

  const ClusterLinkSettings settings_;
  boost::asio::io_context& io_;
  const Handlers handlers_;

  std::shared_ptr<RedisPipe> commands_, messages_;
  std::deque<Call> sent_;     // on commands_, waiting for their answers, oldest first
  std::deque<Call> waiting_;  // for a connection
  boost::asio::steady_timer beat_, retryCommands_, retryMessages_, lag_, report_;
  std::unique_ptr<HopTrace> trace_;  // only while the hops are reported
  std::chrono::milliseconds commandsPause_, messagesPause_;
  bool lost_ = false;  // Redis has been away since the messages' connection last opened
  bool leaving_ = false;
  size_t dropped_ = 0;
};

}  // namespace brindle::server
