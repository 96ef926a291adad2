#include "server/match/match_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <random>
#include <stdexcept>

#include "platform/log.h"
#include "server/sio/conformance.h"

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
  bool waiting = false;
  std::shared_ptr<Match> match;
  Side side = Side::Home;
  RateLimiter aim;
  RateLimiter events;
  int dropped = 0;
  boost::asio::steady_timer aiWait;
};

namespace {

SceneData LoadScene() {
  std::optional<SceneData> scene = LoadSceneData();
  if (!scene) throw std::runtime_error("the scene file cannot be read");
  return *scene;
}

User AiUser() {
  User ai;
  ai.id = kAiUserId;
  ai.name = "Brindle AI";
  ai.level = 1;
  ai.avatarId = 1;
  return ai;
}

}  // namespace

MatchServer::MatchServer(MatchServerSettings settings, Store& store)
    : settings_(std::move(settings)),
      store_(store),
      scene_(LoadScene()),
      pitch_(PitchBounds::FromScene(scene_)),
      work_(io_.get_executor()) {}

MatchServer::~MatchServer() {
  Stop();
}

void MatchServer::Start() {
  const boost::asio::ip::tcp::endpoint endpoint(
      boost::asio::ip::make_address(settings_.bindAddress), settings_.port);
  if (settings_.conformance) {
    engine_ = std::make_unique<sio::EngineServer>(io_, endpoint, sio::ConformanceEngineOptions());
    sio_ =
        std::make_unique<sio::SioServer>(*engine_, "/socket.io/", sio::kConformanceConnectTimeout);
    sio::MountConformance(*engine_, *sio_);
  } else {
    ai_ = std::make_unique<AiWorker>(scene_, settings_.ai, std::random_device{}());
    engine_ = std::make_unique<sio::EngineServer>(io_, endpoint, settings_.engine);
    sio_ = std::make_unique<sio::SioServer>(*engine_, "/socket.io/", settings_.connectTimeout);
    sio_->Of("/",
             [this](std::shared_ptr<sio::SioSocket> socket) { OnConnection(std::move(socket)); });
  }
  port_ = engine_->Port();
  engine_->Start();
  thread_ = std::thread([this] { io_.run(); });
  LogInfo(std::string("server: match server") + (settings_.conformance ? " (conformance)" : "") +
          " on port " + std::to_string(port_));
}

void MatchServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    std::promise<void> closed;
    boost::asio::post(io_, [this, &closed] {
      shuttingDown_ = true;
      engine_->Stop();
      for (auto& [id, match] : matches_) match->OnFinished(nullptr);
      matches_.clear();
      waiting_.clear();
      playing_.clear();
      closed.set_value();
    });
    closed.get_future().wait();
    // Give the close packets a moment to leave before the thread stops.
    boost::asio::steady_timer grace(io_, std::chrono::milliseconds(50));
    grace.async_wait([this](const boost::system::error_code&) {
      work_.reset();
      io_.stop();
    });
    thread_.join();
  }
  ai_.reset();
}

void MatchServer::OnConnection(std::shared_ptr<sio::SioSocket> socket) {
  auto client = std::make_shared<Client>(socket, io_, settings_);
  // The socket's handlers keep the client; the socket drops them when it disconnects.
  socket->OnEvent([this, client](const std::string& event, const sio::Args& args,
                                 const sio::AckFunction&) { OnEvent(client, event, args); });
  socket->OnDisconnect([this, client](const std::string&) { OnGone(client); });
}

void MatchServer::OnEvent(const std::shared_ptr<Client>& client, const std::string& event,
                          const sio::Args& args) {
  const bool aim = event == "on_user_aiming";
  if (!(aim ? client->aim : client->events).Allow(std::chrono::steady_clock::now())) {
    if (client->dropped++ % 50 == 0)
      LogWarning("match server: events over the rate limit dropped (" + event + ")");
    return;
  }
  if (args.size() > 1 ||
      (args.size() == 1 && (!args[0].is_string() || args[0].get_ref<const std::string&>().size() >
                                                        settings_.maxEventText))) {
    LogWarning("match server: event with unexpected arguments ignored (" + event + ")");
    return;
  }
  if (event == "request_game") return OnRequestGame(client, args);
  if (!client->match) {
    LogWarning("match server: event outside a match ignored (" + event + ")");
    return;
  }
  client->match->HandleEvent(client->side, event, args);
}

void MatchServer::OnRequestGame(const std::shared_ptr<Client>& client, const sio::Args& args) {
  if (client->user) {
    LogWarning("match server: a second request_game on one connection ignored");
    return;
  }
  const auto request =
      args.empty() ? std::nullopt : FromJson<RequestGameModel>(args[0].get<std::string>());
  if (!request) return Refuse(client, "bad request");
  std::optional<User> user;
  if (IsWellFormedToken(request->token)) {
    try {
      user = store_.FindUserByToken(HashToken(request->token));
    } catch (const std::exception& failure) {
      LogError(std::string("match server: the store failed: ") + failure.what());
      return Refuse(client, "server error");
    }
  }
  if (!user) return Refuse(client, "unknown token");
  if (auto other = playing_.find(user->id); other != playing_.end() && !other->second.expired())
    return Refuse(client, "already playing");
  client->user = user;
  client->requestAi = request->request_ai;
  playing_[user->id] = client;

  if (request->request_ai) return StartMatch(client, nullptr);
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
  client->aiWait.expires_after(settings_.aiWait);
  std::weak_ptr<Client> weak = client;
  client->aiWait.async_wait([this, weak](const boost::system::error_code& ec) {
    auto alone = weak.lock();
    if (ec || !alone || !alone->waiting) return;
    alone->waiting = false;
    StartMatch(alone, nullptr);
  });
}

void MatchServer::Refuse(const std::shared_ptr<Client>& client, const std::string& message) {
  LogWarning("match server: request_game refused: " + message);
  client->socket->Emit("request_refused", {nlohmann::json{{"message", message}}.dump()});
  client->socket->Disconnect();
}

void MatchServer::OnGone(const std::shared_ptr<Client>& client) {
  client->waiting = false;
  client->aiWait.cancel();
  if (client->match && !shuttingDown_) {
    auto match = client->match;
    client->match.reset();
    match->HandleDisconnect(client->side);
  }
  if (client->user) {
    auto it = playing_.find(client->user->id);
    if (it != playing_.end() && it->second.lock() == client) playing_.erase(it);
  }
}

void MatchServer::StartMatch(const std::shared_ptr<Client>& home,
                             const std::shared_ptr<Client>& away) {
  std::uniform_int_distribution<size_t> pick(0, settings_.fieldIds.size() - 1);
  static thread_local std::mt19937 random(std::random_device{}());
  const int fieldId = settings_.fieldIds.empty() ? 1 : settings_.fieldIds[pick(random)];
  SeatPlayer homeSeat{*home->user, home->socket, home->requestAi};
  SeatPlayer awaySeat = away ? SeatPlayer{*away->user, away->socket, away->requestAi}
                             : SeatPlayer{AiUser(), nullptr, true};
  const std::string id = std::to_string(++serial_) + "-" + sio::NewSessionId().substr(0, 8);
  auto match = std::make_shared<Match>(
      Match::Context{io_, store_, *ai_, settings_.rules, pitch_, settings_.timings}, id, fieldId,
      std::move(homeSeat), std::move(awaySeat));
  home->match = match;
  home->side = Side::Home;
  if (away) {
    away->match = match;
    away->side = Side::Away;
  }
  std::weak_ptr<Client> weakHome = home, weakAway = away;
  match->OnFinished([this, id, weakHome, weakAway] {
    for (const auto& weak : {weakHome, weakAway}) {
      auto client = weak.lock();
      if (!client) continue;
      client->match.reset();
      if (client->user) playing_.erase(client->user->id);
    }
    // The match is still on the stack: let it go after this call.
    boost::asio::post(io_, [this, id] { matches_.erase(id); });
    --running_;
    ++finished_;
  });
  matches_[id] = match;
  ++running_;
  match->Start();
}

}  // namespace brindle::server
