/*
 * Brings players to matches: a connection's request_game is turned into a user by a token lookup,
 * and the user then takes back a held seat, joins a waiting player, waits, or plays the AI. The
 * maps and queues of clients and matches carry no lock, because they are touched on the match
 * thread, which runs io_. The store lookup runs on a pool of its own and posts its answer back to
 * io_. A client's later events go to its match, and RegisterMatch's handlers clear the maps when
 * that match ends. Stop takes everything down in the reverse direction, partly on the match thread
 * and partly after joining it.
 */
#include "server/match/match_server.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/log.h"
#include "server/match/match_server_parts.h"
#include "server/run_loop.h"
#include "server/sio/conformance.h"
#include "wire/event_names.h"

namespace brindle::server {

namespace {

// Throws instead of handing back an empty optional, since the pitch and the AI pool are both built
// from the scene. It runs in the constructor's initializer list, so a missing scene means that no
// server object comes into being.
SceneData LoadScene() {
  std::optional<SceneData> scene = LoadSceneData();
  if (!scene) throw std::runtime_error("the scene file cannot be read");
  return *scene;
}

// Whole seconds of wall-clock time, for the store's token records. The rate limits use
// steady_clock instead, which cannot jump when the system time is set.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The reason a socket gives when its client left the namespace: on purpose, as the game does
// when the player quits a match.
constexpr std::string_view kClientLeft = "client namespace disconnect";

// A warning about what a client sent, on its connection's counts (SioSocket::Warn): "match
// server: WHAT" and the detail, where outside text is quoted.
void Warn(sio::SioSocket& socket, const std::string& what, const std::string& detail = "") {
  // `what` also goes alone as the first argument, so keep it a fixed text and put whatever varies
  // in `detail`.
  socket.Warn(what, "match server: " + what + detail);
}

// The id matters most: Match::IsAi compares it with kAiUserId to tell the AI's seat from a human
// seat whose device is gone.
User AiUser() {
  User ai;
  ai.id = kAiUserId;
  ai.name = std::string(kAiPlayerName);
  ai.level = 1;
  ai.avatarId = 1;
  return ai;
}

}  // namespace

// pitch_ is computed from scene_, and members are initialized in the order the class declares
// them, so scene_ has to stay declared before pitch_. work_ keeps io_ running while no handler is
// pending.
MatchServer::MatchServer(MatchServerSettings settings, Store& store)
    : settings_(std::move(settings)),
      store_(store),
      scene_(LoadScene()),
      pitch_(PitchBounds::FromScene(scene_)),
      work_(io_.get_executor()) {}

// Needed even when the owner never called Stop: destroying a std::thread that is still joinable
// ends the process. After an earlier Stop this returns at once.
MatchServer::~MatchServer() {
  Stop();
}

void MatchServer::Start() {
  const boost::asio::ip::tcp::endpoint endpoint(
      boost::asio::ip::make_address(settings_.bindAddress), settings_.port);
  // In this mode neither the AI pool, the cluster nor OnConnection is set up, so ai_ stays null
  // and no match is made; the log line below tests ai_ for that reason.
  if (settings_.conformance) {
    engine_ = std::make_unique<sio::EngineServer>(io_, endpoint, sio::ConformanceEngineOptions());
    sio_ =
        std::make_unique<sio::SioServer>(*engine_, "/socket.io/", sio::kConformanceConnectTimeout);
    sio::MountConformance(*engine_, *sio_);
  } else {
    ai_ = std::make_unique<AiPool>(scene_, settings_.ai, settings_.aiWorkers);
    engine_ = std::make_unique<sio::EngineServer>(io_, endpoint, settings_.engine);
    sio_ = std::make_unique<sio::SioServer>(*engine_, "/socket.io/", settings_.connectTimeout);
    sio_->Of("/",
             [this](std::shared_ptr<sio::SioSocket> socket) { OnConnection(std::move(socket)); });
    if (!settings_.redisUrl.empty()) StartCluster();
  }
  port_ = engine_->Port();
  engine_->Start();
  // Started last, so that the handlers find every member above already set. From here on the
  // clients and matches belong to this thread.
  thread_ = std::thread([this] {
    NameThisThread("brindle-match");
    RunIoContext(io_, "match server");
  });
  LogInfo(std::string("server: match server") + (settings_.conformance ? " (conformance)" : "") +
          " on port " + std::to_string(port_) +
          (ai_ ? " with " + std::to_string(ai_->Workers()) + " AI workers" : ""));
}

// Call it from a thread other than the match's: it waits for a job posted there, which could never
// run if that thread were the one waiting. A server that was never started has no joinable thread
// and skips that part.
void MatchServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    std::promise<void> closed;
    // `closed` is captured by reference, which holds because Stop does not leave this block before
    // the promise is set.
    boost::asio::post(io_, [this, &closed] {
      // Set before any connection closes, so that OnGone does not report the closing as a player's
      // drop and OnTokenLooked ignores answers that come late.
      shuttingDown_ = true;
      // Players of other nodes in matches here lose them as in a dropped connection.
      for (auto& [ticket, weak] : remote_)
        if (auto standIn = weak.lock()) standIn->socket->CloseConnection();
      remote_.clear();
      pairing_.clear();
      watch_.cancel();
      engine_->Stop();
      // Something else may still hold a match for a while; without its handler, its end no longer
      // reaches into the maps emptied below.
      for (auto& [id, match] : matches_) match->OnFinished(nullptr);
      matches_.clear();
      waiting_.clear();
      playing_.clear();
      held_.clear();
      // After what the matches' ends sent, on the same connection.
      if (cluster_) cluster_->Leave();
      closed.set_value();
    });
    closed.get_future().wait();
    // Give the close packets, and what goes to Redis, a moment to leave before the thread
    // stops.
    boost::asio::steady_timer grace(io_, std::chrono::milliseconds(50));
    // Resetting work_ alone would leave the loop running for as long as other timers are pending,
    // so the loop is stopped as well. The local timer outlives its handler because join returns
    // only after the loop has ended.
    grace.async_wait([this](const boost::system::error_code&) {
      work_.reset();
      io_.stop();
    });
    thread_.join();
  }
  // Only after the join, because handlers on the match thread use cluster_.
  cluster_.reset();
  // A lookup still running finds the server stopped; its answer is dropped with the io_context.
  lookups_.stop();
  // Waits for a lookup in progress, which uses store_ and io_ through `this`.
  lookups_.join();
  // The matches are stopped with the thread: what the workers still hold is answered into the
  // stopped io_context, and dropped with it.
  ai_.reset();
}

void MatchServer::OnConnection(std::shared_ptr<sio::SioSocket> socket) {
  auto client = std::make_shared<Client>(socket, io_, settings_);
  // The socket's handlers keep the client; the socket drops them when it disconnects.
  socket->OnEvent([this, client](const std::string& event, const sio::Args& args,
                                 const sio::AckFunction&) { OnEvent(client, event, args); });
  socket->OnDisconnect([this, client](const std::string& reason) { OnGone(client, reason); });
}

void MatchServer::OnEvent(const std::shared_ptr<Client>& client, const std::string& event,
                          const sio::Args& args) {
  // An empty setting turns this off. MakeMatch hands the same setting to each match as its
  // faultDeadline, so one name can make either an event or a deadline throw.
  if (!settings_.faultEvent.empty() && event == settings_.faultEvent)
    throw std::logic_error("the fault event " + LogQuote(event) + " (a test setting)");
  const bool aim = event == events::kUserAiming;
  // Aiming has a bucket of its own, so a stream of aiming events cannot use up the tokens that a
  // shot or a report needs. An event dropped here is not looked at further.
  if (!(aim ? client->aim : client->events).Allow(std::chrono::steady_clock::now())) {
    Warn(*client->socket, "events over the rate limit dropped", " (" + LogQuote(event) + ")");
    return;
  }
  // Lets through no argument, or one string of up to maxEventText bytes, that length included.
  // is_string has to come first, as get_ref throws on another type.
  if (args.size() > 1 ||
      (args.size() == 1 && (!args[0].is_string() || args[0].get_ref<const std::string&>().size() >
                                                        settings_.maxEventText))) {
    Warn(*client->socket, "event with unexpected arguments ignored", " (" + LogQuote(event) + ")");
    return;
  }
  // Comes before the checks below because it is the one event that makes sense without a match.
  if (event == events::kRequestGame) return OnRequestGame(client, args);
  if (!client->owner.empty())  // its match runs on another node
    return Send(client->owner, {{"t", "event"},
                                {"ticket", client->ticket},
                                {"event", event},
                                {"args", nlohmann::json(args)}});
  if (!client->match) {
    Warn(*client->socket, "event outside a match ignored", " (" + LogQuote(event) + ")");
    return;
  }
  client->match->HandleEvent(client->side, event, args);
}

// Checks the request on the match thread and leaves the store to lookups_, so a slow store does
// not hold up running matches. The job has only a weak pointer: a client that leaves meanwhile is
// not kept alive for its answer.
void MatchServer::OnRequestGame(const std::shared_ptr<Client>& client, const sio::Args& args) {
  // `requesting` covers the time while the lookup runs, `user` the time after it succeeded;
  // together they keep one connection from entering twice.
  if (client->user || client->requesting) {
    Warn(*client->socket, "a second request_game on one connection ignored");
    return;
  }
  const auto request =
      args.empty() ? std::nullopt : FromJson<RequestGameModel>(args[0].get<std::string>());
  if (!request) return Refuse(client, "bad request");
  if (!IsWellFormedToken(request->token)) return Refuse(client, "unknown token");
  client->requesting = true;
  boost::asio::post(lookups_, [this, weak = std::weak_ptr<Client>(client),
                               token = HashToken(request->token), requestAi = request->request_ai] {
    // Stays empty when the store throws, which the player sees as "server error"; a lookup that
    // worked but found nobody gives "unknown token". The exception must not leave the job, as it
    // would end the pool's thread and the process with it.
    std::optional<TokenUse> use;
    try {
      use = store_.UseToken(token, Now());
    } catch (const std::exception& failure) {
      LogError(std::string("match server: the store failed: ") + failure.what());
    }
    boost::asio::post(io_, [this, weak, requestAi, use = std::move(use)] {
      if (auto asker = weak.lock()) OnTokenLooked(asker, requestAi, use);
    });
  });
}

void MatchServer::OnTokenLooked(const std::shared_ptr<Client>& client, bool requestAi,
                                const std::optional<TokenUse>& use) {
  client->requesting = false;
  // Time has passed since the request. A client that is already gone has had its OnGone, so
  // nothing would erase an entry made for it in playing_ now.
  if (shuttingDown_ || !client->socket->Connected()) return;
  if (!use) return Refuse(client, "server error");
  // This only logs; whether the player gets in is decided by use->user below.
  if (use->standing == TokenStanding::Retired)
    LogWarning("match server: a retired token of user " + use->retiredUserId + " came back");
  if (!use->user) return Refuse(client, "unknown token");
  const User& user = *use->user;
  if (auto other = playing_.find(user.id); other != playing_.end()) {
    if (auto previous = other->second.lock()) {
      if (!previous->owner.empty()) {
        // In a match of another node: the old connection goes, and the new one finds the match.
        LogInfo("match server: user " + user.id +
                " is back on a new connection; the old one closes");
        previous->socket->CloseConnection();
        // Called directly so that the old client's entry has left playing_ before the "already
        // playing" check further down.
        OnGone(previous, "transport close");
      } else if (!previous->match || previous->match->Ended()) {
        // The earlier connection is still waiting for an opponent, or its match is over but not
        // yet cleared away. It keeps its place and the new one is turned down.
        return Refuse(client, "already playing");
      } else {
        // In a match on a connection that still looks open (a phone that changed networks, an
        // app killed before its connection timed out): the new connection takes the seat.
        LogInfo("match server: user " + user.id +
                " is back on a new connection; the old one closes");
        // The match is taken off the old client first: when its socket's disconnect reaches
        // OnGone, there is no match left to report to, and the seat, by then perhaps the new
        // device's, is not dropped a second time. Passing false makes this a lost connection, so
        // the seat is held instead of forfeited, and TakeHeldSeat below can find it through held_.
        auto match = std::exchange(previous->match, nullptr);
        match->HandleDisconnect(previous->side, false);
        if (match->HeldSeatOf(user.id)) held_[user.id] = match;
        previous->socket->Disconnect();
      }
    }
  }
  if (TakeHeldSeat(client, user, requestAi)) return;
  // Looked up again because the steps above may have erased the entry. An expired one does not
  // count and is overwritten below.
  if (auto other = playing_.find(user.id); other != playing_.end() && !other->second.expired())
    return Refuse(client, "already playing");
  client->user = user;
  client->requestAi = requestAi;
  playing_[user.id] = client;

  if (cluster_) return FindInCluster(client, 0);
  if (requestAi) return StartMatch(client, nullptr);
  // Clients that leave stay in the queue and are passed over here. With A gone and B waiting, a
  // newcomer C drops A's entry, takes B's and plays Away against B at Home.
  while (!waiting_.empty()) {
    auto opponent = waiting_.front().lock();
    waiting_.pop_front();
    if (!opponent || !opponent->waiting) continue;
    opponent->waiting = false;
    opponent->aiWait.cancel();
    return StartMatch(opponent, client);
  }
  client->waiting = true;
  waiting_.push_back(client);
  ArmAiWait(client);
}

void MatchServer::ArmAiWait(const std::shared_ptr<Client>& client) {
  client->aiWait.expires_after(settings_.aiWait);
  // A cancelled wait arrives with an error code, but one that had already expired when it was
  // cancelled may still arrive without. The `waiting` flag catches that case, so a player just
  // paired is not given a second match.
  client->aiWait.async_wait(
      [this, weak = std::weak_ptr<Client>(client)](const boost::system::error_code& ec) {
        auto alone = weak.lock();
        if (ec || !alone || !alone->waiting) return;
        if (cluster_) return OnAiWaitInCluster(alone);
        alone->waiting = false;
        StartMatch(alone, nullptr);
      });
}

// An entry in held_ is only a hint: the grace may have run out since, so the match itself is
// asked. The entry is used up either way, and on false the caller goes on as for a new player.
bool MatchServer::TakeHeldSeat(const std::shared_ptr<Client>& client, const User& user,
                               bool requestAi) {
  const auto held = held_.find(user.id);
  if (held == held_.end()) return false;
  const std::shared_ptr<Match> match = held->second.lock();
  held_.erase(held);
  const std::optional<Side> side = match ? match->HeldSeatOf(user.id) : std::nullopt;
  if (!side) return false;
  client->user = user;
  client->requestAi = requestAi;
  // Set before Rejoin, so that the device's answers to what Rejoin sends reach the match.
  client->match = match;
  client->side = *side;
  playing_[user.id] = client;
  match->Rejoin(*side, client->socket, requestAi);
  return true;
}

void MatchServer::Refuse(const std::shared_ptr<Client>& client, const std::string& message) {
  Warn(*client->socket, "request_game refused", ": " + message);
  // Has to precede the disconnect, or the device would not learn the reason.
  client->socket->Emit("request_refused", {nlohmann::json{{"message", message}}.dump()});
  client->socket->Disconnect();
}

void MatchServer::OnGone(const std::shared_ptr<Client>& client, const std::string& reason) {
  if (cluster_) OnRelayedGone(client, reason);
  // Makes the client's entry in waiting_ void; the entry itself is dropped when it reaches the
  // front.
  client->waiting = false;
  client->aiWait.cancel();
  // While the server shuts down, matches are not told, so its own stop costs no player a forfeit.
  if (client->match && !shuttingDown_) {
    auto match = std::exchange(client->match, nullptr);
    match->HandleDisconnect(client->side, reason == kClientLeft);
    if (client->user && match->HeldSeatOf(client->user->id)) held_[client->user->id] = match;
  }
  // The match's OnFinished handler passes over a live client whose match was taken off above, so
  // the entry is erased here. After a reconnect it may already name the player's newer client,
  // which must keep it.
  if (client->user) {
    auto it = playing_.find(client->user->id);
    if (it != playing_.end() && it->second.lock() == client) playing_.erase(it);
  }
}

// A null `away` means the server's AI; `home` must have its user set, as it is dereferenced here.
void MatchServer::StartMatch(const std::shared_ptr<Client>& home,
                             const std::shared_ptr<Client>& away) {
  // Three ids give an index from 0 to 2. With an empty list size() - 1 wraps to the largest
  // size_t, still a valid range, but nothing is drawn from it and field 1 is used.
  std::uniform_int_distribution<size_t> pick(0, settings_.fieldIds.size() - 1);
  static thread_local std::mt19937 random(std::random_device{}());
  const int fieldId = settings_.fieldIds.empty() ? 1 : settings_.fieldIds[pick(random)];
  SeatPlayer homeSeat{*home->user, home->socket, home->requestAi};
  SeatPlayer awaySeat = away ? SeatPlayer{*away->user, away->socket, away->requestAi}
                             : SeatPlayer{AiUser(), nullptr, true};
  // Unique among all nodes: a node's name begins the ids of its matches.
  const std::string id = (settings_.node.empty() ? "" : settings_.node + "-") +
                         std::to_string(++serial_) + "-" + sio::NewSessionId().substr(0, 8);
  auto match = MakeMatch(id, fieldId, std::move(homeSeat), std::move(awaySeat));
  home->match = match;
  home->side = Side::Home;
  if (away) {
    away->match = match;
    away->side = Side::Away;
  }
  // Before Start, so that the handlers are in place when the first turn opens. The AI's seat is
  // passed as an empty id, which RegisterMatch skips.
  RegisterMatch(match, {home->user->id, away ? away->user->id : std::string()});
  match->Start();
}

std::shared_ptr<Match> MatchServer::MakeMatch(std::string id, int fieldId, SeatPlayer home,
                                              SeatPlayer away) {
  // The Context is filled by position, so its order must follow the struct's fields; the two flags
  // at the end would swap without a compile error. It holds references to members of this server,
  // which therefore has to outlive its matches.
  return std::make_shared<Match>(
      Match::Context{io_, store_, ai_->NewLane(aiSeeds_()), settings_.rules, pitch_,
                     settings_.timings, settings_.faultEvent, settings_.verifyShots,
                     settings_.keepTurns},
      std::move(id), fieldId, std::move(home), std::move(away));
}

void MatchServer::RegisterMatch(const std::shared_ptr<Match>& match,
                                std::array<std::string, 2> userIds) {
  const std::string id = match->Id();
  std::vector<std::string> humans;
  for (const std::string& userId : userIds)
    if (!userId.empty()) humans.push_back(userId);
  // Another node can take the match over from the start of its last turn.
  if (cluster_)
    match->OnTurn([this, humans](const MatchSnapshot& snapshot) {
      cluster_->SaveMatch(snapshot.id, SnapshotText(snapshot), humans);
    });
  // The players' clients by user id: a player who rejoined sits on another client than the one
  // the match began with.
  match->OnFinished([this, id, userIds, humans] {
    if (cluster_) cluster_->ForgetMatch(id, humans);
    std::vector<std::shared_ptr<Client>> standIns;
    for (const std::string& userId : userIds) {
      if (userId.empty()) continue;
      held_.erase(userId);
      const auto seated = playing_.find(userId);
      if (seated == playing_.end()) continue;
      const std::shared_ptr<Client> client = seated->second.lock();
      // The entry may belong to something newer: a player who forfeited this match and is already
      // in another keeps the entry for that one.
      if (client && !(client->match && client->match->Id() == id)) continue;
      // A later OnGone then has no finished match to report to. The client keeps its user, so
      // OnRequestGame still ignores another request on this connection.
      if (client) client->match.reset();
      playing_.erase(seated);
      if (client && !client->home.empty()) standIns.push_back(client);
    }
    // The players of other nodes: their nodes forget the match, and the stand-ins go.
    for (const std::shared_ptr<Client>& standIn : standIns) {
      Send(standIn->home, {{"t", "ended"}, {"ticket", standIn->ticket}});
      remote_.erase(standIn->ticket);
      standIn->socket->Ended("match over");
    }
    // The match is still on the stack: let it go after this call.
    boost::asio::post(io_, [this, id] { matches_.erase(id); });
    // The counts change at once while the map entry goes in the posted job, so matches_ can
    // briefly hold more than running_ says.
    --running_;
    ++finished_;
  });
  // This pointer keeps the match alive while its players' connections are gone and their seats are
  // held.
  matches_[id] = match;
  ++running_;
}

}  // namespace brindle::server
