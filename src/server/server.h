#pragma once
// brindle-server's process: one io_context with a pool of threads, the store, the art and the
// web API. The match server joins the same io_context and store later (Io(), GetStore()).

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "server/art/art.h"
#include "server/settings.h"
#include "server/store/store.h"

namespace brindle::server {

class HttpServer;
class WebApi;
class MatchServer;
class QueuedStore;

class Server {
 public:
  // Opens (or creates) the store in the data directory, bringing its schema up to date, and
  // draws the art. Throws StoreError or std::runtime_error when it cannot.
  explicit Server(ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the web API's port and starts the threads. Throws boost::system::system_error when
  // the address cannot be bound.
  void Start();
  // Stops accepting, lets in-flight requests finish (up to the shutdown grace), joins the
  // threads and closes the store. Safe to call more than once.
  void Stop();

  uint16_t WebPort() const { return webPort_; }
  uint16_t MatchPort() const { return matchPort_; }
  // The settings with every advertised address filled in (after Start).
  const ServerSettings& Settings() const { return settings_; }
  // Valid until Stop. Writes here are synchronous; the servers write match results through
  // a queue (QueuedStore) that Stop drains.
  Store& GetStore() { return *store_; }
  boost::asio::io_context& Io() { return io_; }

 private:
  void StartMatchServer();

  ServerSettings settings_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<QueuedStore> queued_;  // over store_: what the web API and match server use
  const ArtCatalog& art_;
  boost::asio::io_context io_;  // before the servers, whose sockets must go first
  std::unique_ptr<WebApi> api_;
  std::unique_ptr<HttpServer> web_;
  std::vector<std::thread> threads_;
  uint16_t webPort_ = 0;
  bool stopped_ = false;
  std::unique_ptr<MatchServer> match_;  // its own thread and port
  uint16_t matchPort_ = 0;
};

// The pitch the images are drawn for, from the scene file every part of the game reads.
PitchGeometry ScenePitchGeometry();
// The art of this process, drawn on first use: the same for every server it runs.
const ArtCatalog& ProcessArt();

}  // namespace brindle::server
