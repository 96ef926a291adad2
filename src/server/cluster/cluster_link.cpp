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
// How long Redis may take to accept a connection or to answer before it counts as gone.
constexpr std::chrono::milliseconds kCommandTimeout{2000};
// The pause before connecting again, doubled at every failure up to the longest.
constexpr std::chrono::milliseconds kFirstPause{100};
constexpr std::chrono::milliseconds kLongestPause{2000};
// A snapshot outlives any match by far; one whose nodes all died is forgotten after it.
constexpr const char* kMatchSeconds = "3600";

// KEYS[1]: the user's match key; ARGV[1]: the match id. Forgets it only if it is still that
// match: the user may have begun the next one on another node already.
constexpr const char* kForgetUserScript = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 0
)lua";

// KEYS[1]: the user's match key. ARGV: the prefixes of the snapshot, owner and heartbeat keys.
// The user's running match as {id, snapshot, owner, 1 if the owner is alive}, or nil.
constexpr const char* kFindScript = R"lua(
local id = redis.call('GET', KEYS[1])
if not id then return false end
local snapshot = redis.call('GET', ARGV[1] .. id)
local owner = redis.call('GET', ARGV[2] .. id)
if not snapshot or not owner then return false end
return {id, snapshot, owner, redis.call('EXISTS', ARGV[3] .. owner)}
)lua";

// KEYS[1]: the match's owner key, KEYS[2]: the former owner's heartbeat key. ARGV[1]: the
// former owner, ARGV[2]: this node, ARGV[3]: the seconds the key lives.
constexpr const char* kClaimScript = R"lua(
if redis.call('GET', KEYS[1]) ~= ARGV[1] or redis.call('EXISTS', KEYS[2]) == 1 then return 0 end
redis.call('SET', KEYS[1], ARGV[2], 'EX', ARGV[3])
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
    : settings_(std::move(settings)),
      io_(io),
      handlers_(std::move(handlers)),
      beat_(io),
      retryCommands_(io),
      retryMessages_(io),
      lag_(io),
      report_(io),
      commandsPause_(kFirstPause),
      messagesPause_(kFirstPause) {
  // The first heartbeat here, blocking, so that a wrong address stops the start.
  RedisConnection(settings_.url, kCommandTimeout).Command(Heartbeat().commands[0]);
  OpenCommands();
  OpenMessages();
  beat_.expires_after(settings_.heartbeat);
  beat_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Beat();
  });
  if (settings_.hopReport.count() > 0) {
    trace_ = std::make_unique<HopTrace>();
    TraceLag(HopTrace::Clock::now());
    ReportHops();
  }
}

void ClusterLink::TraceLag(HopTrace::Clock::time_point due) {
  due += std::chrono::milliseconds(1);
  lag_.expires_at(due);
  lag_.async_wait([this, due](const boost::system::error_code& ec) {
    if (ec || leaving_) return;
    const auto now = HopTrace::Clock::now();
    trace_->Add(HopTrace::kLag, now - due);
    TraceLag(now);
  });
}

void ClusterLink::ReportHops() {
  report_.expires_after(settings_.hopReport);
  report_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || leaving_) return;
    LogInfo("cluster: hops: " + trace_->Report());
    ReportHops();
  });
}

ClusterLink::~ClusterLink() {
  if (commands_) commands_->Close();
  if (messages_) messages_->Close();
}

void ClusterLink::OpenCommands() {
  commands_ = RedisPipe::Open(io_, settings_.url, kCommandTimeout,
                              {[this] { OnCommandsOpen(); },
                               [this](const std::string& why) { OnCommandsLost(why); }, nullptr,
                               [this](HopTrace::Clock::duration waited, size_t commands) {
                                 if (!trace_) return;
                                 trace_->Add(HopTrace::kWait, waited);
                                 trace_->AddWrite(commands);
                               }});
}

void ClusterLink::OnCommandsOpen() {
  commandsPause_ = kFirstPause;
  // Alive first: Redis may have restarted empty, and the calls that waited may queue players,
  // whom the other nodes skip while their node has no heartbeat.
  Run(Heartbeat());
  std::deque<Call> calls = std::move(waiting_);
  waiting_.clear();
  for (Call& call : calls) Run(std::move(call));
}

void ClusterLink::OnCommandsLost(const std::string& why) {
  // What was sent and not answered goes first on the next connection, in order.
  while (!sent_.empty()) {
    if (sent_.back().again) waiting_.push_front(std::move(sent_.back()));
    sent_.pop_back();
  }
  OnLost("commands", why, retryCommands_, commandsPause_, &ClusterLink::OpenCommands);
}

void ClusterLink::OpenMessages() {
  messages_ = RedisPipe::Open(io_, settings_.url, kCommandTimeout,
                              {[this] { OnMessagesOpen(); },
                               [this](const std::string& why) {
                                 lost_ = true;
                                 OnLost("messages", why, retryMessages_, messagesPause_,
                                        &ClusterLink::OpenMessages);
                               },
                               [this](RedisReply push) { OnPush(std::move(push)); }, nullptr});
}

void ClusterLink::OnMessagesOpen() {
  messages_->Send({{"SUBSCRIBE", kChannelPrefix + settings_.node}},
                  [this](std::optional<Answers> answers) {
                    if (!answers) return;
                    messagesPause_ = kFirstPause;
                    if (!lost_) return;
                    lost_ = false;
                    LogInfo("cluster: Redis is back");
                    if (handlers_.reconnected) handlers_.reconnected();
                  });
}

void ClusterLink::OnPush(RedisReply push) {
  if (push.elements.size() != 3 || push.elements[0].text != "message") return;
  std::string& message = push.elements[2].text;
  // Only a traced node's messages carry a stamp; the others pass as they came.
  if (!trace_) return handlers_.message(std::move(message));
  const std::optional<HopTrace::Clock::time_point> published = HopTrace::Unstamp(message);
  if (!published) return handlers_.message(std::move(message));
  const auto handled = HopTrace::Clock::now();
  trace_->Add(HopTrace::kRedis, messages_->ReadAt() - *published);
  trace_->Add(HopTrace::kQueue, handled - messages_->ReadAt());
  handlers_.message(std::move(message));
  trace_->Add(HopTrace::kHandle, HopTrace::Clock::now() - handled);
}

void ClusterLink::OnLost(const char* which, const std::string& why,
                         boost::asio::steady_timer& retry, std::chrono::milliseconds& pause,
                         void (ClusterLink::*reopen)()) {
  if (leaving_) return;
  // Once per outage: the pause grows from its first value while Redis stays away.
  if (pause == kFirstPause)
    LogWarning(std::string("cluster: the ") + which + " connection to Redis ended: " + why);
  retry.expires_after(pause);
  retry.async_wait([this, reopen](const boost::system::error_code& ec) {
    if (!ec && !leaving_) (this->*reopen)();
  });
  pause = std::min(pause * 2, kLongestPause);
}

void ClusterLink::Run(Call call) {
  if (call.commands.empty()) {
    if (call.done)
      boost::asio::post(io_, [done = std::move(call.done)] {
        Answers none;
        done(none);
      });
    return;
  }
  if (!commands_->IsOpen()) return Wait(std::move(call));
  commands_->Send(call.commands, [this](std::optional<Answers> answers) {
    // Unanswered calls wait in sent_ for the lost connection's handler.
    if (!answers) return;
    Call answered = std::move(sent_.front());
    sent_.pop_front();
    if (answered.done) answered.done(*answers);
  });
  sent_.push_back(std::move(call));
}

void ClusterLink::Wait(Call call) {
  if (waiting_.size() >= settings_.maxPending) {
    waiting_.pop_front();
    if (dropped_++ % 1000 == 0) LogWarning("cluster: Redis is away; old calls dropped");
  }
  waiting_.push_back(std::move(call));
}

void ClusterLink::Beat() {
  if (leaving_) return;
  if (commands_->IsOpen()) {
    commands_->CheckAnswered(kCommandTimeout);
    Run(Heartbeat());
  }
  beat_.expires_after(settings_.heartbeat);
  beat_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Beat();
  });
}

ClusterLink::Call ClusterLink::Heartbeat() const {
  return {{{"SET", kAlivePrefix + settings_.node, "1", "PX",
            std::to_string(settings_.aliveFor.count())}},
          nullptr,
          false};
}

void ClusterLink::Leave() {
  if (leaving_) return;
  // After everything sent before, on the same connection.
  Run({{{"DEL", kAlivePrefix + settings_.node}}, nullptr, false});
  leaving_ = true;
  beat_.cancel();
  lag_.cancel();
  report_.cancel();
  retryCommands_.cancel();
  retryMessages_.cancel();
}

void ClusterLink::Publish(const std::string& node, std::string message) {
  if (trace_) message = HopTrace::Stamp(std::move(message), HopTrace::Clock::now());
  Run({{{"PUBLISH", kChannelPrefix + node, std::move(message)}}, nullptr, false});
}

namespace {

// Logs the error answers of a call whose answers nobody waits for.
void LogErrors(std::vector<RedisReply>& answers) {
  for (const RedisReply& answer : answers)
    if (answer.error) LogWarning("cluster: redis: " + answer.text);
}

}  // namespace

void ClusterLink::Pair(std::string entry, std::string userId,
                       std::function<void(std::optional<std::string>)> done) {
  Run({{{"EVAL", kPairScript, "1", kQueue, std::move(entry), std::move(userId), kAlivePrefix}},
       [done = std::move(done)](Answers& answers) {
         std::optional<std::string> partner;
         if (answers[0].kind == RedisReply::Kind::Text)
           partner = std::move(answers[0].text);
         else
           LogErrors(answers);
         done(std::move(partner));
       }});
}

void ClusterLink::Withdraw(std::string entry, std::function<void(bool)> done) {
  Run({{{"LREM", kQueue, "0", std::move(entry)}},
       [done = std::move(done)](Answers& answers) { done(answers[0].integer > 0); }});
}

void ClusterLink::Requeue(std::string entry) {
  Run({{{"LPUSH", kQueue, std::move(entry)}}, LogErrors});
}

void ClusterLink::SaveMatch(const std::string& matchId, std::string snapshot,
                            std::vector<std::string> userIds) {
  Call call{{{"SET", kMatchPrefix + matchId, std::move(snapshot), "EX", kMatchSeconds},
             {"SET", kOwnerPrefix + matchId, settings_.node, "EX", kMatchSeconds}},
            LogErrors};
  for (const std::string& user : userIds)
    call.commands.push_back({"SET", kUserPrefix + user, matchId, "EX", kMatchSeconds});
  Run(std::move(call));
}

void ClusterLink::ForgetMatch(const std::string& matchId, std::vector<std::string> userIds) {
  Call call{{{"DEL", kMatchPrefix + matchId, kOwnerPrefix + matchId}}, LogErrors};
  for (const std::string& user : userIds)
    call.commands.push_back({"EVAL", kForgetUserScript, "1", kUserPrefix + user, matchId});
  Run(std::move(call));
}

void ClusterLink::FindMatch(const std::string& userId,
                            std::function<void(std::optional<FoundMatch>)> done) {
  Run({{{"EVAL", kFindScript, "1", kUserPrefix + userId, kMatchPrefix, kOwnerPrefix, kAlivePrefix}},
       [done = std::move(done)](Answers& answers) {
         std::optional<FoundMatch> found;
         std::vector<RedisReply>& parts = answers[0].elements;
         if (parts.size() == 4) {
           found = FoundMatch{std::move(parts[0].text), std::move(parts[2].text),
                              std::move(parts[1].text), parts[3].integer == 1};
         } else {
           LogErrors(answers);
         }
         done(std::move(found));
       }});
}

void ClusterLink::ClaimMatch(const std::string& matchId, const std::string& formerOwner,
                             std::function<void(bool)> done) {
  Run({{{"EVAL", kClaimScript, "2", kOwnerPrefix + matchId, kAlivePrefix + formerOwner, formerOwner,
         settings_.node, kMatchSeconds}},
       [done = std::move(done)](Answers& answers) {
         LogErrors(answers);
         done(answers[0].integer == 1);
       }});
}

void ClusterLink::AreAlive(std::vector<std::string> nodes,
                           std::function<void(std::vector<bool>)> done) {
  Call call{{}, [done = std::move(done)](Answers& answers) {
              std::vector<bool> alive;
              for (const RedisReply& answer : answers) alive.push_back(answer.integer == 1);
              done(std::move(alive));
            }};
  for (const std::string& node : nodes) call.commands.push_back({"EXISTS", kAlivePrefix + node});
  Run(std::move(call));
}

}  // namespace brindle::server
