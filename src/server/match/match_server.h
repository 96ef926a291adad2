#pragma once
// The match server: Socket.IO on its own port and its own thread, matchmaking, the matches and
// the AI's workers. Players authenticate with "request_game" (their web API token); two waiting
// players are paired first come, first served, and a player left alone for `aiWait` plays the
// server's AI. With `request_ai` the AI plays the player's side as well. A player whose
// connection drops mid-match keeps the seat for the rejoin grace: their "request_game" on a new
// connection within it takes the seat again. Tokens are looked up on a thread of the server's
// own, since the store may wait on a disk or on another program's lock.
//
// With a Redis address the server is one node of several: the queue is shared (ClusterLink),
// so two players who reached different nodes are paired first come, first served. The node
// whose player came second runs the match; the first player's node relays that player's events
// to it and its packets back, and each node watches the other's heartbeat, so the loss of
// either drops the connections it left stranded.
//
// In conformance mode the port serves the behaviours a Socket.IO conformance suite checks
// instead of matches (see sio/conformance.h).

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/cluster/cluster_link.h"
#include "server/match/match.h"
#include "server/sio/engine_server.h"
#include "server/sio/sio_server.h"

namespace brindle::server {

struct MatchServerSettings {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 4003;  // 0 picks a free one (tests)
  bool conformance = false;
  sio::EngineOptions engine;
  std::chrono::milliseconds connectTimeout{45000};  // to join a namespace after connecting
  std::chrono::milliseconds aiWait{8000};           // alone in the queue this long: the AI plays
  MatchTimings timings;
  RuleSettings rules;
  AiStrength ai;
  // Threads that plan the AI's shots and play the server's own copies of shots; 0: one per
  // core the process may run on.
  unsigned aiWorkers = 0;
  std::vector<int> fieldIds{1};  // pitches a match may be played on, picked at random
  // Per connection: aim reports come at the device's aim rate, everything else seldom.
  double aimRate = 30, aimBurst = 60;
  double eventRate = 10, eventBurst = 30;
  size_t maxEventText = 64 * 1024;  // longest accepted event argument, in bytes
  // For tests: the handler of an event of this name throws, or the match deadline of this name
  // ("ready_deadline", "turn_deadline", "report_deadline", "next_turn_deadline").
  std::string faultEvent;
  bool verifyShots = true;  // the server's own result of every shot stands (off: the reports')
  bool keepTurns = true;    // the matches' turns go to the store with their results
  // One node of several: the Redis address (ClusterLink) and this node's name. Empty: alone.
  std::string redisUrl;
  std::string node;
  std::chrono::milliseconds hopReport{0};  // ClusterLinkSettings::hopReport
  // A pairing across nodes that the other node does not take up within this is given up.
  std::chrono::milliseconds pairAnswer{3000};
};

class MatchServer {
 public:
  // Throws std::runtime_error when the scene data cannot be read.
  MatchServer(MatchServerSettings settings, Store& store);
  ~MatchServer();
  MatchServer(const MatchServer&) = delete;
  MatchServer& operator=(const MatchServer&) = delete;

  // Binds and starts the server's thread. Throws boost::system::system_error.
  void Start();
  // Closes every connection and joins the thread. Safe to call more than once.
  void Stop();

  uint16_t Port() const { return port_; }
  // Matches running now; from any thread.
  int RunningMatches() const { return running_.load(); }
  int FinishedMatches() const { return finished_.load(); }

 private:
  struct Client;
  void OnConnection(std::shared_ptr<sio::SioSocket> socket);
  void OnEvent(const std::shared_ptr<Client>& client, const std::string& event,
               const sio::Args& args);
  void OnRequestGame(const std::shared_ptr<Client>& client, const sio::Args& args);
  // The store's answer for the token of a "request_game"; nothing when the store failed.
  void OnTokenLooked(const std::shared_ptr<Client>& client, bool requestAi,
                     const std::optional<TokenUse>& use);
  // Puts the client in the seat held for `user`, if there is one; false otherwise.
  bool TakeHeldSeat(const std::shared_ptr<Client>& client, const User& user, bool requestAi);
  void Refuse(const std::shared_ptr<Client>& client, const std::string& message);
  void OnGone(const std::shared_ptr<Client>& client, const std::string& reason);
  void StartMatch(const std::shared_ptr<Client>& home, const std::shared_ptr<Client>& away);
  std::shared_ptr<Match> MakeMatch(std::string id, int fieldId, SeatPlayer home, SeatPlayer away);
  // Keeps the match until it ends, and then forgets it and its players' seats.
  void RegisterMatch(const std::shared_ptr<Match>& match, std::array<std::string, 2> userIds);
  void ArmAiWait(const std::shared_ptr<Client>& client);

  // ---- one node of several (match_server_cluster.cpp) ----
  class Relay;
  void StartCluster();
  // Queues the client in the shared queue, or pairs it with the oldest player waiting there.
  void QueueInCluster(const std::shared_ptr<Client>& client);
  // A player's running match on any node: rejoined there (relayed), taken over from its
  // snapshot when its node is gone, or, without one, a new match as ever.
  void FindInCluster(const std::shared_ptr<Client>& client, int attempt);
  void RejoinElsewhere(const std::shared_ptr<Client>& client, const std::string& owner,
                       const std::string& matchId, int attempt);
  void OnRejoinRequest(const nlohmann::json& message);
  // Runs the match of `snapshot` here from its last turn, and seats `client` (if still there).
  void TakeOver(const std::shared_ptr<Client>& client, const MatchSnapshot& snapshot);
  void NewMatchInCluster(const std::shared_ptr<Client>& client);
  std::shared_ptr<Client> MakeStandIn(const std::string& node, const std::string& ticket,
                                      const User& user, bool requestAi);
  std::string NewTicket();
  void PairInCluster(const std::shared_ptr<Client>& client);
  void OnPartner(const std::shared_ptr<Client>& client, const std::string& partner);
  void OnClusterMessage(const std::string& text);
  void OnPairOffer(const std::string& ticket, const std::string& owner);
  void OnPairAnswer(const std::string& ticket, bool accepted);
  void OnAiWaitInCluster(const std::shared_ptr<Client>& client);
  // Leaves of a client whose match runs elsewhere, and of the stand-in of one here.
  void OnRelayedGone(const std::shared_ptr<Client>& client, const std::string& reason);
  void Send(const std::string& node, nlohmann::json message);
  // Redis is back, perhaps empty: the waiting players queue again, and the running matches'
  // snapshots are written again.
  void OnRedisBack();
  void WatchNodes();

  struct PendingPair;

  MatchServerSettings settings_;
  Store& store_;
  SceneData scene_;
  PitchBounds pitch_;
  boost::asio::io_context io_{1};  // run by the server's one thread
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<AiPool> ai_;
  // Each match's seed for its AI lane, drawn on the server's thread as matches are made.
  std::mt19937_64 aiSeeds_{std::random_device{}()};
  std::unique_ptr<sio::EngineServer> engine_;
  std::unique_ptr<sio::SioServer> sio_;
  std::thread thread_;
  uint16_t port_ = 0;
  bool stopped_ = false;
  bool shuttingDown_ = false;  // on the server's thread: connections closing are no forfeits

  std::deque<std::weak_ptr<Client>> waiting_;
  std::unordered_map<std::string, std::weak_ptr<Client>> playing_;  // by user id
  std::unordered_map<std::string, std::weak_ptr<Match>> held_;      // seats kept, by user id
  std::unordered_map<std::string, std::shared_ptr<Match>> matches_;
  std::atomic<int> running_{0};
  std::atomic<int> finished_{0};
  uint64_t serial_ = 0;
  boost::asio::thread_pool lookups_{1};  // the store's token lookups

  // One node of several.
  std::unique_ptr<ClusterLink> cluster_;
  uint64_t tickets_ = 0;
  // This node's players paired with a player of another node, awaiting that node's answer; by
  // the other player's ticket.
  std::unordered_map<std::string, std::unique_ptr<PendingPair>> pairing_;
  // This node's players whose matches run on other nodes, by their own tickets.
  std::unordered_map<std::string, std::shared_ptr<Client>> relayed_;
  // Stand-ins of players on other nodes, in matches here, by those players' tickets.
  std::unordered_map<std::string, std::weak_ptr<Client>> remote_;
  boost::asio::steady_timer watch_{io_};  // checks the heartbeats of the nodes above
  // Nodes whose heartbeat was missing at the last checks, with how many checks in a row: one
  // missing beat is not a loss (Redis may just have restarted, empty).
  std::unordered_map<std::string, int> silent_;
};

}  // namespace brindle::server
