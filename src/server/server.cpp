#include "server/server.h"

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <stdexcept>

#include "platform/log.h"
#include "server/accept_loop.h"
#include "server/match/match_server.h"
#include "server/run_loop.h"
#include "server/sio/conformance.h"
#include "server/store/postgres_store.h"
#include "server/store/queued_store.h"
#include "server/store/sqlite_store.h"
#include "server/web/http_server.h"
#include "server/web/web_api.h"
#include "sim/scene_data.h"

namespace brindle::server {
namespace {

unsigned IoThreads(const ServerSettings& settings) {
  return settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
}

// The direct store, for the web API's threads: on PostgreSQL one connection for each of them.
std::unique_ptr<Store> OpenStore(const ServerSettings& settings) {
  // Only the server's own account needs to read the user table (and the held results). A
  // directory that exists already keeps the permissions its owner gave it.
  const std::filesystem::path& directory = settings.dataDirectory;
  if (std::filesystem::create_directories(directory))
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  if (!IsPostgresUrl(settings.store))
    return std::make_unique<SqliteStore>(directory / "brindle.sqlite3");
  auto store = std::make_unique<PostgresStore>(settings.store, IoThreads(settings));
  LogInfo("server: store on " + store->Describe());  // the URL may hold a password
  return store;
}

// Match results go to the store from a thread of their own, on a connection of their own, so a
// database held by another program stalls no match. What is left at shutdown after the grace
// waits in the data directory for the next start.
std::unique_ptr<QueuedStore> QueueMatchResults(Store& direct, const ServerSettings& settings) {
  WriteQueueSettings queue;
  queue.drainGrace = settings.shutdownGrace;
  queue.heldFile = settings.dataDirectory / "held-results.txt";
  queue.retention = {settings.historyDays, settings.historyPerPlayer};
  // The writer's connection gives up on a lock soon and tries again by itself, waiting longer
  // between attempts.
  constexpr std::chrono::milliseconds kWriterLockWait(100);
  std::unique_ptr<Store> writer;
  if (IsPostgresUrl(settings.store))
    writer = std::make_unique<PostgresStore>(settings.store, 1, kWriterLockWait);
  else
    writer =
        std::make_unique<SqliteStore>(settings.dataDirectory / "brindle.sqlite3", kWriterLockWait);
  return std::make_unique<QueuedStore>(direct, std::move(writer), queue);
}

}  // namespace

PitchGeometry ScenePitchGeometry() {
  const std::optional<SceneData> scene = LoadSceneData();
  if (!scene) throw std::runtime_error("the scene file cannot be read");
  return {scene->pitch.halfWidth, scene->pitch.halfLength, scene->pitch.goalHalfWidth};
}

const ArtCatalog& ProcessArt() {
  static const ArtCatalog art(ScenePitchGeometry());
  return art;
}

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)),
      store_(OpenStore(settings_)),
      queued_(QueueMatchResults(*store_, settings_)),
      art_(ProcessArt()) {}

Server::~Server() {
  Stop();
}

void Server::Start() {
  const boost::asio::ip::tcp::endpoint endpoint(
      boost::asio::ip::make_address(settings_.bindAddress), settings_.webPort);
  web_ = std::make_unique<HttpServer>(io_, endpoint,
                                      HttpLimits{.maxBodyBytes = settings_.maxBodyBytes,
                                                 .requestTimeout = settings_.requestTimeout,
                                                 .maxConnections = settings_.maxWebConnections});
  FitDescriptorLimit(settings_.maxWebConnections + settings_.maxConnections);
  webPort_ = web_->Port();
  // The match server first, so "getconfig" advertises the port it really has (also a free one).
  StartMatchServer();
  settings_.socketPort = matchPort_;
  settings_ = WithAdvertisedAddresses(std::move(settings_), webPort_);
  ServerSettings advertised = settings_;
  if (advertised.publicSocketPort) advertised.socketPort = advertised.publicSocketPort;
  api_ = std::make_unique<WebApi>(advertised, *queued_, art_);
  web_->Start(*api_);

  const unsigned threads = IoThreads(settings_);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      NameThisThread("brindle-web");
      RunIoContext(io_, "web");
    });
  LogInfo("server: web API at " + settings_.publicUrl + "/ with " + std::to_string(threads) +
          " I/O threads, data in " + settings_.dataDirectory.string());
}

void Server::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Requests in hand and the match server's token lookups share one grace. A call of theirs
  // that waits for a database another program holds gives up when it ends: the calls of all
  // threads take turns on one connection, and their waits would add up.
  const auto requestsEnd = std::chrono::steady_clock::now() + settings_.shutdownGrace;
  store_->GiveUpWaitingAt(requestsEnd);
  if (match_) match_->Stop();
  if (web_) {
    web_->BeginShutdown();
    const auto left = std::max(requestsEnd - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    if (!web_->WaitForConnections(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
      LogWarning("server: closing connections that did not finish in time");
  }
  io_.stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  queued_.reset();  // writes what the match server queued, or holds it for the next start
  store_.reset();   // the last connection folds the write-ahead log into the database file
  LogInfo("server: stopped");
}

void Server::StartMatchServer() {
  MatchServerSettings match;
  match.bindAddress = settings_.bindAddress;
  match.conformance = settings_.conformance;
  // Conformance suites expect port 3000 unless told otherwise.
  match.port = settings_.conformance && settings_.socketPort == ServerSettings{}.socketPort
                   ? sio::kConformancePort
                   : settings_.socketPort;
  match.timings.turnSeconds = settings_.turnSeconds;
  match.aiWait = std::chrono::seconds(settings_.aiWaitSeconds);
  match.ai.candidates = settings_.aiCandidates;
  match.aiWorkers = settings_.aiWorkers;
  match.timings.aiThinkTime = std::chrono::milliseconds(settings_.aiPauseMs);
  match.rules.turnLimit = settings_.turnLimit;
  match.engine.maxOutput = settings_.maxOutputBytes;
  match.engine.maxConnections = settings_.maxConnections;
  match.engine.maxSessions = settings_.maxSessions;
  if (!settings_.node.empty()) match.engine.sessionPrefix = settings_.node + ".";
  match.redisUrl = settings_.redis;
  match.node = settings_.node;
  match.hopReport = std::chrono::seconds(settings_.hopReportSeconds);
  match.timings.rejoinGrace = std::chrono::seconds(settings_.rejoinGraceSeconds);
  match.fieldIds.clear();
  for (const Pitch& pitch : art_.Pitches()) match.fieldIds.push_back(pitch.id);
  if (match.fieldIds.empty()) match.fieldIds.push_back(1);
  match.faultEvent = settings_.faultEvent;
  match.verifyShots = settings_.verifyShots != 0;
  match.keepTurns = TurnRetention{settings_.historyDays, settings_.historyPerPlayer}.KeepsAny();
  match_ = std::make_unique<MatchServer>(match, *queued_);
  match_->Start();
  matchPort_ = match_->Port();
}

}  // namespace brindle::server
