// Two nodes' links on a Redis server of the test's own (scripts/lib/scratch-redis): messages
// from node to node, the shared queue, the match records another node takes a match over from,
// and Redis going away (restarted empty, or frozen) with calls made in the meantime.

#include "server/cluster/cluster_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "server/cluster/redis.h"

namespace brindle::server {
namespace {

class ScratchRedis {
 public:
  ScratchRedis() {
    char name[] = "/tmp/brindle-redis-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("no scratch directory");
    dir_ = name;
    url_ = Script("start");
    while (!url_.empty() && url_.back() == '\n') url_.pop_back();
  }
  ~ScratchRedis() {
    Script("stop");
    std::filesystem::remove_all(dir_);
  }
  const std::string& Url() const { return url_; }
  void Restart() { Script("restart"); }
  void Signal(int signal) {
    std::ifstream pidFile(dir_ / "redis.pid");
    pid_t pid = 0;
    pidFile >> pid;
    if (pid > 0) kill(pid, signal);
  }

 private:
  std::string Script(const std::string& command) {
    const char* root = std::getenv("BRINDLE_ROOT");
    const std::string line = "bash '" + std::string(root ? root : ".") +
                             "/scripts/lib/scratch-redis' " + command + " '" + dir_.string() + "'";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
      char buffer[256];
      while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }

  std::filesystem::path dir_;
  std::string url_;
};

std::string Entry(const std::string& user, const std::string& node) {
  return R"({"uid":")" + user + R"(","node":")" + node + R"("})";
}

// One io_context for both nodes, as if each ran on its own thread: every handler runs here.
class ClusterLinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClusterLink> Node(const std::string& name, std::vector<std::string>* inbox,
                                    int* reconnections = nullptr,
                                    std::chrono::milliseconds hopReport = {}) {
    ClusterLinkSettings settings;
    settings.hopReport = hopReport;
    settings.url = redis_.Url();
    settings.node = name;
    settings.heartbeat = std::chrono::milliseconds(200);
    settings.aliveFor = std::chrono::milliseconds(600);
    return std::make_unique<ClusterLink>(
        settings, io_,
        ClusterLink::Handlers{[inbox](std::string message) { inbox->push_back(message); },
                              [reconnections] {
                                if (reconnections) ++*reconnections;
                              }});
  }
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Waits until Redis has done every call `link` made so far: it answers one connection's
  // calls in order, but another link's calls go on another connection, in no order with these.
  void Drain(ClusterLink& link) {
    bool answered = false;
    link.AreAlive({link.Node()}, [&](std::vector<bool>) { answered = true; });
    ASSERT_TRUE(RunUntil([&] { return answered; }));
  }
  // Lets both links connect and subscribe: a message is only heard once its channel is.
  void Settle(ClusterLink& to, std::vector<std::string>& inbox) {
    ASSERT_TRUE(RunUntil([&] {
      to.Publish(to.Node(), "ping");
      io_.run_for(std::chrono::milliseconds(20));
      return !inbox.empty();
    }));
    io_.run_for(std::chrono::milliseconds(50));
    inbox.clear();
  }

  ScratchRedis redis_;
  boost::asio::io_context io_;
};

TEST_F(ClusterLinkTest, MessagesReachTheOtherNodeWholeAndInOrder) {
  // Also with the hops timed, when every message carries its publish time to the other node,
  // which takes it off again; one message looks like such a stamp itself.
  for (const std::chrono::milliseconds hopReport :
       {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    SCOPED_TRACE("hop report every " + std::to_string(hopReport.count()) + " ms");
    std::vector<std::string> inboxA, inboxB;
    auto a = Node("a", &inboxA, nullptr, hopReport);
    auto b = Node("b", &inboxB, nullptr, hopReport);
    Settle(*a, inboxA);
    Settle(*b, inboxB);
    // Many at once, so they go to Redis in batches; bytes JSON would never carry as they are.
    const std::string odd("\0\r\n*3\r\n$7\xff", 11);
    for (int i = 0; i < 3000; ++i) a->Publish("b", std::to_string(i) + odd);
    b->Publish("a", "~12 back");
    ASSERT_TRUE(RunUntil([&] { return inboxB.size() == 3000 && inboxA.size() == 1; }));
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(inboxB[i], std::to_string(i) + odd);
    EXPECT_EQ(inboxA[0], "~12 back");
  }
}

TEST_F(ClusterLinkTest, TheQueuePairsFirstComeFirstServedAndSkipsTheGone) {
  std::vector<std::string> inboxA, inboxB;
  auto a = Node("a", &inboxA);
  auto b = Node("b", &inboxB);
  auto pair = [&](ClusterLink& link, const std::string& user) {
    std::optional<std::optional<std::string>> answer;
    link.Pair(Entry(user, link.Node()), user,
              [&](std::optional<std::string> partner) { answer = partner; });
    EXPECT_TRUE(RunUntil([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  };
  // A player of a node that has no heartbeat is gone with it.
  RedisConnection(redis_.Url(), std::chrono::seconds(2))
      .Command({"RPUSH", "brindle:queue", Entry("u0", "ghost")});
  EXPECT_EQ(pair(*a, "u1"), std::nullopt);
  // The same user, come back on another node, is not their own partner: the new entry stands.
  EXPECT_EQ(pair(*b, "u1"), std::nullopt);
  EXPECT_EQ(pair(*a, "u2"), Entry("u1", "b"));
  EXPECT_EQ(pair(*a, "u3"), std::nullopt);
  EXPECT_EQ(pair(*b, "u4"), Entry("u3", "a"));

  EXPECT_EQ(pair(*a, "u5"), std::nullopt);
  std::vector<bool> removed;
  for (const char* user : {"u3", "u5", "u5"})
    a->Withdraw(Entry(user, "a"), [&](bool gone) { removed.push_back(gone); });
  ASSERT_TRUE(RunUntil([&] { return removed.size() == 3; }));
  EXPECT_EQ(removed, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(pair(*b, "u6"), std::nullopt);
}

TEST_F(ClusterLinkTest, AMatchIsFoundAndTakenOverOnlyOnceItsOwnerIsGone) {
  std::vector<std::string> inboxA, inboxB;
  auto a = Node("a", &inboxA);
  auto b = Node("b", &inboxB);
  a->SaveMatch("m1", "snapshot-1", {"u1", "u2"});
  Drain(*a);
  std::optional<ClusterLink::FoundMatch> found;
  bool answered = false;
  b->FindMatch("u2", [&](std::optional<ClusterLink::FoundMatch> match) {
    found = match;
    answered = true;
  });
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "m1");
  EXPECT_EQ(found->owner, "a");
  EXPECT_EQ(found->snapshot, "snapshot-1");
  EXPECT_TRUE(found->ownerAlive);

  std::vector<bool> claims;
  b->ClaimMatch("m1", "a", [&](bool claimed) { claims.push_back(claimed); });
  ASSERT_TRUE(RunUntil([&] { return claims.size() == 1; }));
  a->Leave();
  Drain(*a);
  std::vector<bool> alive;
  b->AreAlive({"a", "b"}, [&](std::vector<bool> nodes) { alive = nodes; });
  b->ClaimMatch("m1", "a", [&](bool claimed) { claims.push_back(claimed); });
  b->ClaimMatch("m1", "a", [&](bool claimed) { claims.push_back(claimed); });
  ASSERT_TRUE(RunUntil([&] { return claims.size() == 3; }));
  EXPECT_EQ(claims, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(alive, (std::vector<bool>{false, true}));

  b->ForgetMatch("m1", {"u1", "u2"});
  answered = false;
  b->FindMatch("u1", [&](std::optional<ClusterLink::FoundMatch> match) {
    found = match;
    answered = true;
  });
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  EXPECT_FALSE(found);
}

TEST_F(ClusterLinkTest, CallsMadeWhileRedisIsAwayAreAnsweredOnceItIsBack) {
  std::vector<std::string> inboxA, inboxB;
  int reconnectionsA = 0, reconnectionsB = 0;
  auto a = Node("a", &inboxA, &reconnectionsA);
  auto b = Node("b", &inboxB, &reconnectionsB);
  Settle(*b, inboxB);

  // Restarted empty: the heartbeats come back, and the owner is told to queue again.
  redis_.Restart();
  std::vector<std::optional<std::string>> partners;
  a->Pair(Entry("u1", "a"), "u1",
          [&](std::optional<std::string> partner) { partners.push_back(partner); });
  ASSERT_TRUE(RunUntil([&] { return reconnectionsA == 1 && reconnectionsB == 1; }));
  ASSERT_TRUE(RunUntil([&] { return partners.size() == 1; }));
  b->Pair(Entry("u2", "b"), "u2",
          [&](std::optional<std::string> partner) { partners.push_back(partner); });
  ASSERT_TRUE(RunUntil([&] { return partners.size() == 2; }));
  EXPECT_EQ(partners[1], Entry("u1", "a"));
  Settle(*b, inboxB);

  // Frozen: no answer comes, the connection is given up, and the call is made again on the
  // next one once Redis answers.
  redis_.Signal(SIGSTOP);
  int answers = 0;
  a->AreAlive({"a"}, [&](std::vector<bool>) { ++answers; });
  io_.run_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(answers, 0);
  redis_.Signal(SIGCONT);
  ASSERT_TRUE(RunUntil([&] { return answers == 1; }));
  a->Publish("b", "after");
  ASSERT_TRUE(RunUntil([&] { return !inboxB.empty(); }));
  EXPECT_EQ(inboxB.back(), "after");
}

}  // namespace
}  // namespace brindle::server
