// The match server as one node of several: the shared queue, the pairing of players on two
// nodes, and the relaying of a player's events to the node that runs the match and of its
// packets back. All of it on the match server's thread.
//
// Pairing across nodes is a handshake, so a player is never in two matches: the node whose
// player came second takes the oldest entry from the queue and offers the pairing ("pair") to
// the first player's node, which answers "accept" if its player is still waiting and "decline"
// if not; an offer unanswered in time counts as declined. Only then does the match begin.
//
// A player who comes back, on any node, is seated in their running match: the node asks the
// match's owner ("rejoin", answered by packets or by "norejoin"), or, when the owner is gone,
// claims the match and resumes it from its snapshot.
//
// Messages between nodes are JSON objects with a type "t" and the ticket of the player they
// are about: "pair", "accept", "decline", "cancel" (the owner's player left before the match
// began); from the player's node "event", "gone" and "rejoin"; from the owner "packet",
// "leave", "close", "ended" and "norejoin".

#include <boost/asio/post.hpp>
#include <set>

#include "platform/log.h"
#include "server/match/match_server.h"
#include "server/match/match_server_parts.h"
#include "server/match/snapshot.h"

namespace brindle::server {

using nlohmann::json;

// How the stand-in of a player on another node reaches that player.
class MatchServer::Relay final : public sio::SocketRelay {
 public:
  Relay(MatchServer& server, std::string node, std::string ticket)
      : server_(server), node_(std::move(node)), ticket_(std::move(ticket)) {}
  void Send(std::string packetText) override {
    server_.Send(node_, {{"t", "packet"}, {"ticket", ticket_}, {"text", std::move(packetText)}});
  }
  void Leave() override { server_.Send(node_, {{"t", "leave"}, {"ticket", ticket_}}); }
  void Close() override { server_.Send(node_, {{"t", "close"}, {"ticket", ticket_}}); }

 private:
  MatchServer& server_;
  const std::string node_;
  const std::string ticket_;
};

void MatchServer::StartCluster() {
  ClusterLinkSettings link;
  link.url = settings_.redisUrl;
  link.node = settings_.node;
  link.hopReport = settings_.hopReport;
  cluster_ = std::make_unique<ClusterLink>(
      link, io_,
      ClusterLink::Handlers{[this](std::string message) { OnClusterMessage(message); },
                            [this] { OnRedisBack(); }});
  WatchNodes();
  LogInfo("server: match node " + settings_.node + " of a cluster");
}

void MatchServer::Send(const std::string& node, json message) {
  // Text that is not UTF-8 is replaced rather than thrown over.
  if (cluster_)
    cluster_->Publish(node, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string MatchServer::NewTicket() {
  return settings_.node + "-" + std::to_string(++tickets_) + "-" + sio::NewSessionId().substr(0, 8);
}

void MatchServer::NewMatchInCluster(const std::shared_ptr<Client>& client) {
  if (client->requestAi) return StartMatch(client, nullptr);
  QueueInCluster(client);
}

void MatchServer::FindInCluster(const std::shared_ptr<Client>& client, int attempt) {
  cluster_->FindMatch(client->user->id, [this, weak = std::weak_ptr<Client>(client),
                                         attempt](std::optional<ClusterLink::FoundMatch> found) {
    const std::shared_ptr<Client> asker = weak.lock();
    if (shuttingDown_ || !asker || !asker->socket->Connected()) return;
    // A match of this node's own would have given its held seat already.
    if (!found || found->owner == settings_.node) return NewMatchInCluster(asker);
    if (found->ownerAlive) return RejoinElsewhere(asker, found->owner, found->id, attempt);
    cluster_->ClaimMatch(
        found->id, found->owner,
        [this, weak, attempt, snapshot = found->snapshot, id = found->id](bool claimed) {
          const std::shared_ptr<Client> claimer = weak.lock();
          if (!claimed) {
            // Another node was first: the match is there now.
            if (!claimer || !claimer->socket->Connected()) return;
            if (attempt >= 10) return NewMatchInCluster(claimer);
            return FindInCluster(claimer, attempt + 1);
          }
          const std::optional<MatchSnapshot> parsed = ParseSnapshot(snapshot);
          if (!parsed || parsed->id != id) {
            LogWarning("cluster: the snapshot of match " + id + " does not parse; it is lost");
            if (claimer && claimer->socket->Connected()) NewMatchInCluster(claimer);
            return;
          }
          // Taken over even when the player left meanwhile: the other one may come back.
          TakeOver(claimer && claimer->socket->Connected() ? claimer : nullptr, *parsed);
        });
  });
}

void MatchServer::TakeOver(const std::shared_ptr<Client>& client, const MatchSnapshot& snapshot) {
  if (matches_.count(snapshot.id)) return;
  std::array<SeatPlayer, 2> seats;
  std::array<std::string, 2> userIds;
  for (size_t i = 0; i < 2; ++i) {
    const MatchSnapshot::SeatState& seat = snapshot.seats[i];
    seats[i] = SeatPlayer{seat.user, nullptr, seat.aiShoots};
    if (seat.user.id != kAiUserId) userIds[i] = seat.user.id;
  }
  auto match = MakeMatch(snapshot.id, snapshot.fieldId, seats[0], seats[1]);
  RegisterMatch(match, userIds);
  LogInfo("cluster: match " + snapshot.id + " of a node that is gone goes on here");
  match->Resume(snapshot);
  for (const std::string& userId : userIds)
    if (!userId.empty()) held_[userId] = match;
  if (client) TakeHeldSeat(client, *client->user, client->requestAi);
}

void MatchServer::RejoinElsewhere(const std::shared_ptr<Client>& client, const std::string& owner,
                                  const std::string& matchId, int attempt) {
  client->ticket = NewTicket();
  client->owner = owner;
  client->heard = false;
  relayed_[client->ticket] = client;
  Send(owner, {{"t", "rejoin"},
               {"ticket", client->ticket},
               {"match", matchId},
               {"user", UserJson(*client->user)},
               {"ai", client->requestAi},
               {"node", settings_.node}});
  // An owner that does not answer is gone, though its heartbeat has not ended yet.
  client->aiWait.expires_after(settings_.pairAnswer);
  client->aiWait.async_wait([this, weak = std::weak_ptr<Client>(client), owner,
                             attempt](const boost::system::error_code& ec) {
    const std::shared_ptr<Client> waiting = weak.lock();
    if (ec || !waiting || waiting->heard || waiting->owner != owner) return;
    relayed_.erase(waiting->ticket);
    waiting->owner.clear();
    if (!waiting->socket->Connected()) return;
    if (attempt >= 10) return NewMatchInCluster(waiting);
    FindInCluster(waiting, attempt + 1);
  });
}

void MatchServer::OnRejoinRequest(const json& message) {
  const std::string ticket = JsonText(message, "ticket");
  const std::string node = JsonText(message, "node");
  const auto found = matches_.find(JsonText(message, "match"));
  const std::optional<User> user =
      message.contains("user") ? ReadUser(message["user"]) : std::nullopt;
  if (ticket.empty() || node.empty()) return;
  if (found == matches_.end() || !user || found->second->Ended())
    return Send(node, {{"t", "norejoin"}, {"ticket", ticket}});
  const std::shared_ptr<Match> match = found->second;
  // Seated on a connection that still looks open: the new one takes the seat, as on one node.
  if (!match->HeldSeatOf(user->id)) {
    const auto seated = playing_.find(user->id);
    const std::shared_ptr<Client> previous =
        seated == playing_.end() ? nullptr : seated->second.lock();
    if (previous && previous->match == match) {
      LogInfo("match server: user " + user->id + " is back through node " + node +
              "; the old connection closes");
      std::exchange(previous->match, nullptr)->HandleDisconnect(previous->side, false);
      previous->socket->Disconnect();
    }
  }
  const std::optional<Side> side = match->HeldSeatOf(user->id);
  if (!side) return Send(node, {{"t", "norejoin"}, {"ticket", ticket}});
  held_.erase(user->id);
  const bool requestAi = message.contains("ai") && message["ai"].is_boolean() && message["ai"];
  const std::shared_ptr<Client> standIn = MakeStandIn(node, ticket, *user, requestAi);
  standIn->match = match;
  standIn->side = *side;
  playing_[user->id] = standIn;
  match->Rejoin(*side, standIn->socket, requestAi);
}

void MatchServer::QueueInCluster(const std::shared_ptr<Client>& client) {
  client->ticket = NewTicket();
  client->entry = json{{"node", settings_.node},
                       {"ticket", client->ticket},
                       {"uid", client->user->id},
                       {"user", UserJson(*client->user)},
                       {"ai", client->requestAi}}
                      .dump();
  client->waiting = true;
  waiting_.push_back(client);
  ArmAiWait(client);
  PairInCluster(client);
}

void MatchServer::PairInCluster(const std::shared_ptr<Client>& client) {
  cluster_->Pair(client->entry, client->user->id,
                 [this, weak = std::weak_ptr<Client>(client)](std::optional<std::string> partner) {
                   if (!partner) return;  // queued: the player waits
                   auto waiting = weak.lock();
                   if (!waiting || !waiting->waiting || !waiting->socket->Connected()) {
                     // Left in the meantime: the partner keeps its turn.
                     cluster_->Requeue(*partner);
                     return;
                   }
                   OnPartner(waiting, *partner);
                 });
}

void MatchServer::OnPartner(const std::shared_ptr<Client>& client, const std::string& partnerText) {
  const json partner = json::parse(partnerText, nullptr, false);
  const std::string node = partner.is_object() ? JsonText(partner, "node") : "";
  const std::string ticket = partner.is_object() ? JsonText(partner, "ticket") : "";
  const std::optional<User> user =
      partner.is_object() && partner.contains("user") ? ReadUser(partner["user"]) : std::nullopt;
  if (node.empty() || ticket.empty() || !user) {
    LogWarning("cluster: a queue entry that does not parse dropped");
    return PairInCluster(client);
  }
  client->waiting = false;
  client->aiWait.cancel();
  if (node == settings_.node) {
    for (const std::weak_ptr<Client>& weak : waiting_) {
      auto other = weak.lock();
      if (!other || !other->waiting || other->ticket != ticket) continue;
      other->waiting = false;
      other->aiWait.cancel();
      return StartMatch(other, client);
    }
    // The partner left this node a moment ago.
    client->waiting = true;
    ArmAiWait(client);
    return PairInCluster(client);
  }
  auto pending = std::make_unique<PendingPair>(io_);
  pending->client = client;
  pending->node = node;
  pending->user = *user;
  pending->requestAi = partner.contains("ai") && partner["ai"].is_boolean() && partner["ai"];
  pending->timeout.expires_after(settings_.pairAnswer);
  pending->timeout.async_wait([this, ticket](const boost::system::error_code& ec) {
    if (!ec) OnPairAnswer(ticket, false);
  });
  pairing_[ticket] = std::move(pending);
  Send(node, {{"t", "pair"}, {"ticket", ticket}, {"owner", settings_.node}});
}

void MatchServer::OnPairOffer(const std::string& ticket, const std::string& owner) {
  for (const std::weak_ptr<Client>& weak : waiting_) {
    auto client = weak.lock();
    if (!client || !client->waiting || client->ticket != ticket || !client->socket->Connected())
      continue;
    client->waiting = false;
    client->aiWait.cancel();
    client->owner = owner;
    relayed_[ticket] = client;
    return Send(owner, {{"t", "accept"}, {"ticket", ticket}});
  }
  Send(owner, {{"t", "decline"}, {"ticket", ticket}});
}

void MatchServer::OnPairAnswer(const std::string& ticket, bool accepted) {
  const auto it = pairing_.find(ticket);
  if (it == pairing_.end()) return;  // answered already, or given up
  const std::unique_ptr<PendingPair> pending = std::move(it->second);
  pairing_.erase(it);
  pending->timeout.cancel();
  const std::shared_ptr<Client> client = pending->client.lock();
  const bool here = client && client->user && client->socket->Connected();
  if (!accepted) {
    if (!here) return;
    client->waiting = true;
    waiting_.push_back(client);
    ArmAiWait(client);
    return PairInCluster(client);
  }
  if (!here) return Send(pending->node, {{"t", "cancel"}, {"ticket", ticket}});

  const std::shared_ptr<Client> standIn =
      MakeStandIn(pending->node, ticket, pending->user, pending->requestAi);
  playing_[standIn->user->id] = standIn;
  StartMatch(standIn, client);  // the partner waited first
}

std::shared_ptr<MatchServer::Client> MatchServer::MakeStandIn(const std::string& node,
                                                              const std::string& ticket,
                                                              const User& user, bool requestAi) {
  auto socket = std::make_shared<sio::SioSocket>(io_, std::make_shared<Relay>(*this, node, ticket),
                                                 "/", ticket);
  auto standIn = std::make_shared<Client>(socket, io_, settings_);
  standIn->user = user;
  standIn->requestAi = requestAi;
  standIn->ticket = ticket;
  standIn->home = node;
  // As for a connection here, the socket's handlers keep the client until it ends.
  socket->OnEvent([this, standIn](const std::string& event, const sio::Args& args,
                                  const sio::AckFunction&) { OnEvent(standIn, event, args); });
  socket->OnDisconnect([this, standIn](const std::string& reason) { OnGone(standIn, reason); });
  remote_[ticket] = standIn;
  return standIn;
}

void MatchServer::OnAiWaitInCluster(const std::shared_ptr<Client>& client) {
  // Only if no other node has taken the entry meanwhile: then its offer is on the way.
  cluster_->Withdraw(client->entry, [this, weak = std::weak_ptr<Client>(client)](bool removed) {
    auto alone = weak.lock();
    if (!alone || !alone->waiting) return;
    if (removed) {
      alone->waiting = false;
      return StartMatch(alone, nullptr);
    }
    // An offer that never comes (its node went down): the player queues again.
    alone->aiWait.expires_after(2 * settings_.pairAnswer);
    alone->aiWait.async_wait([this, weak](const boost::system::error_code& ec) {
      auto still = weak.lock();
      if (ec || !still || !still->waiting) return;
      ArmAiWait(still);
      PairInCluster(still);
    });
  });
}

void MatchServer::OnRelayedGone(const std::shared_ptr<Client>& client, const std::string& reason) {
  if (!client->owner.empty()) {
    Send(client->owner, {{"t", "gone"}, {"ticket", client->ticket}, {"reason", reason}});
    relayed_.erase(client->ticket);
    client->owner.clear();
  }
  if (!client->home.empty()) remote_.erase(client->ticket);
  if (client->waiting && cluster_) cluster_->Withdraw(client->entry, [](bool) {});
}

void MatchServer::OnClusterMessage(const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return LogWarning("cluster: a message that does not parse ignored");
  const std::string type = JsonText(message, "t");
  const std::string ticket = JsonText(message, "ticket");
  if (type == "pair") return OnPairOffer(ticket, JsonText(message, "owner"));
  if (type == "rejoin") return OnRejoinRequest(message);
  if (type == "accept" || type == "decline") return OnPairAnswer(ticket, type == "accept");

  // About a stand-in here.
  if (type == "event" || type == "gone") {
    const auto found = remote_.find(ticket);
    const std::shared_ptr<Client> standIn = found == remote_.end() ? nullptr : found->second.lock();
    if (!standIn) return;  // its match is over
    if (type == "gone") return standIn->socket->Ended(JsonText(message, "reason"));
    const auto args = message.find("args");
    sio::Args values;
    if (args != message.end() && args->is_array()) values.assign(args->begin(), args->end());
    return standIn->socket->Deliver(JsonText(message, "event"), values, [](sio::Args) {});
  }

  // About a player here whose match runs elsewhere.
  const auto found = relayed_.find(ticket);
  if (found == relayed_.end()) return;
  const std::shared_ptr<Client> client = found->second;
  if (type == "packet") {
    client->heard = true;
    return client->socket->SendEncoded(JsonText(message, "text"));
  }
  if (type == "norejoin") {
    relayed_.erase(found);
    client->owner.clear();
    client->aiWait.cancel();
    if (client->socket->Connected()) NewMatchInCluster(client);
    return;
  }
  if (type == "leave") return client->socket->Disconnect();
  if (type == "close") return client->socket->CloseConnection();
  if (type == "ended" || type == "cancel") {
    relayed_.erase(found);
    client->owner.clear();
    if (type == "ended") {
      if (auto seated = playing_.find(client->user->id);
          seated != playing_.end() && seated->second.lock() == client)
        playing_.erase(seated);
      return;
    }
    // The partner left before the match began: this player waits on.
    if (!client->socket->Connected()) return;
    client->waiting = true;
    waiting_.push_back(client);
    ArmAiWait(client);
    return PairInCluster(client);
  }
  LogWarning("cluster: a message of unknown type " + LogQuote(type) + " ignored");
}

void MatchServer::OnRedisBack() {
  // Every player still waiting here queues again, in the order they came. Queuing an entry
  // that is still there moves it instead.
  for (const std::weak_ptr<Client>& weak : waiting_)
    if (auto client = weak.lock(); client && client->waiting && !client->entry.empty())
      PairInCluster(client);
  // Between two turns a snapshot is the one the turn opened with.
  for (const auto& [id, match] : matches_) {
    if (match->Ended()) continue;
    const MatchSnapshot snapshot = match->Snapshot();
    std::vector<std::string> humans;
    for (const MatchSnapshot::SeatState& seat : snapshot.seats)
      if (seat.user.id != kAiUserId) humans.push_back(seat.user.id);
    cluster_->SaveMatch(id, SnapshotText(snapshot), std::move(humans));
  }
}

void MatchServer::WatchNodes() {
  watch_.expires_after(std::chrono::seconds(1));
  watch_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || shuttingDown_) return;
    std::set<std::string> nodes;
    for (const auto& [ticket, client] : relayed_) nodes.insert(client->owner);
    for (const auto& [ticket, weak] : remote_)
      if (auto standIn = weak.lock()) nodes.insert(standIn->home);
    if (nodes.empty()) return WatchNodes();
    std::vector<std::string> list(nodes.begin(), nodes.end());
    cluster_->AreAlive(list, [this, list](std::vector<bool> alive) {
      // Gone once its heartbeat has been missing for longer than it lasts.
      constexpr int kSilentChecks = 4;
      std::set<std::string> gone;
      for (size_t i = 0; i < list.size() && i < alive.size(); ++i) {
        if (alive[i]) {
          silent_.erase(list[i]);
        } else if (++silent_[list[i]] >= kSilentChecks) {
          gone.insert(list[i]);
          silent_.erase(list[i]);
        }
      }
      // A player whose match ran on a node that is gone: the device sees its connection drop
      // and takes the ordinary way back. (A rejoin the node has not answered yet tries again
      // by itself.)
      std::vector<std::shared_ptr<Client>> stranded;
      for (const auto& [ticket, client] : relayed_)
        if (client->heard && gone.count(client->owner)) stranded.push_back(client);
      for (const auto& client : stranded) {
        LogWarning("cluster: node " + client->owner + " is gone; closing its player's connection");
        relayed_.erase(client->ticket);
        client->owner.clear();
        client->socket->CloseConnection();
      }
      // A stand-in whose player's node is gone: the seat is held as for a dropped connection.
      std::vector<std::shared_ptr<Client>> orphans;
      for (const auto& [ticket, weak] : remote_)
        if (auto standIn = weak.lock(); standIn && gone.count(standIn->home))
          orphans.push_back(standIn);
      for (const auto& standIn : orphans) standIn->socket->Ended("transport close");
      WatchNodes();
    });
  });
}

}  // namespace brindle::server
