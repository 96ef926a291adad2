#pragma once
// The match server's own records of its clients, shared by its two source files (matchmaking
// and matches; the cluster's pairing and relaying).

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/match/match_server.h"

namespace brindle::server {

struct MatchServer::Client {
  Client(std::shared_ptr<sio::SioSocket> s, boost::asio::io_context& io,
         const MatchServerSettings& settings)
      : socket(std::move(s)),
        aim(settings.aimRate, settings.aimBurst),
        events(settings.eventRate, settings.eventBurst),
        aiWait(io) {}

  std::shared_ptr<sio::SioSocket> socket;
  std::optional<User> user;  // set once "request_game" is accepted
  bool requestAi = false;
  bool requesting = false;  // its token is being looked up
  bool waiting = false;
  std::shared_ptr<Match> match;
  Side side = Side::Home;
  RateLimiter aim;
  RateLimiter events;
  boost::asio::steady_timer aiWait;

  // One node of several.
  std::string ticket;  // this client's turn in the shared queue, unique among all nodes
  std::string entry;   // its entry there
  std::string owner;   // the node that runs its match, when that is another node
  std::string home;    // for the stand-in of a player on another node: that node
  bool heard = false;  // relayed: the owner has sent something since the client was relayed
};

// A pairing with a player of another node, awaiting that node's answer.
struct MatchServer::PendingPair {
  explicit PendingPair(boost::asio::io_context& io) : timeout(io) {}
  std::weak_ptr<Client> client;  // this node's player
  std::string node;              // the partner's
  User user;
  bool requestAi = false;
  boost::asio::steady_timer timeout;
};

}  // namespace brindle::server
