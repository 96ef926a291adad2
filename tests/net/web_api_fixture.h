#pragma once
// A game scene with the shell and the web API client, talking to a fixture web API on loopback
// that serves the configuration, authentication, avatar list, avatar selection and images.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "core/user_manager.h"
#include "http/fixture_server.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/http/http_client.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "scene/link_wiring.h"
#include "shell/game_controller.h"

namespace brindle::test {

class FixtureWebApi {
 public:
  FixtureWebApi() : server_([this](const FixtureRequest& request) { return Answer(request); }) {}
  ~FixtureWebApi() { ReleaseAnswers(); }

  std::string Origin() const { return server_.Origin(); }
  const FixtureServer& Server() const { return server_; }
  std::vector<FixtureRequest> Requests() const { return server_.Requests(); }
  std::vector<FixtureRequest> RequestsFor(std::string_view target) const {
    std::vector<FixtureRequest> found;
    for (FixtureRequest& request : server_.Requests()) {
      if (request.target == target) found.push_back(std::move(request));
    }
    return found;
  }

  // The token and id that "authenticate" hands out.
  std::string issuedToken = "issued-token-0001";
  std::string userId = "u-1";

  // Replaces the answer for one target ("/brindleapi/getconfig", "/img/avatars/owl", ...).
  void Override(std::string target, FixtureReply reply) {
    AnswerWith(std::move(target),
               [reply = std::move(reply)](const FixtureRequest&) { return reply; });
  }
  // The same with an answer made for each request, on the server's thread (one at a time).
  void AnswerWith(std::string target, FixtureServer::Handler answer) {
    std::lock_guard lock(mutex_);
    overrides_[std::move(target)] = std::move(answer);
  }

  // Requests are still received while answers are held, so a test can act between a request
  // and its answer without racing the loopback.
  void HoldAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void ReleaseAnswers() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

 private:
  FixtureReply Answer(const FixtureRequest& request) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !holding_; });
    if (auto found = overrides_.find(request.target); found != overrides_.end()) {
      return found->second(request);
    }
    const std::string& target = request.target;
    if (target == "/brindleapi/getconfig" || target == "/getconfig") {
      return {.body = R"({"socketPort":4003,"socketUrl":"http://127.0.0.1","avatarUrl":")" +
                      server_.Origin() + R"(/img/avatars","defaultAvatar":1,"fieldUrl":")" +
                      server_.Origin() + R"(/img/fields"})"};
    }
    if (target == "/brindleapi/authenticate" || target == "/authenticate") {
      return {.body = R"({"name":"guest","token":")" + issuedToken + R"(","id":")" + userId +
                      R"(","team":{"exp":5,"lvl":3}})"};
    }
    if (target == "/brindleapi/getAvatars" || target == "/getAvatars") {
      return {.body = R"({"avatars":[{"name":"owl","id":1},{"name":"fox","id":2},)"
                      R"({"name":"elk","id":3}]})"};
    }
    if (target == "/brindleapi/setavatar" || target == "/setavatar") return {.body = "{}"};
    if (target.starts_with("/img/")) {
      // Each image answer a different colour, so tests can tell which answer an image came from.
      ++imagesServed_;
      return {.contentType = "image/png",
              .body = MakePng(imagesServed_, 1, static_cast<uint8_t>(imagesServed_), 0, 0)};
    }
    return {.status = 404, .body = R"({"error":"not found"})"};
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::map<std::string, FixtureServer::Handler> overrides_;
  int imagesServed_ = 0;
  FixtureServer server_;  // last, so it stops before the members its handler uses go
};

// The game's shell and web API client in one scene, aimed at `apiHost` ("127.0.0.1:PORT"), or
// at `localAddress` through the local-machine switch when one is given. The settings are back to
// their defaults afterwards; the client read them when it was made.
struct GameScene {
  explicit GameScene(const std::string& apiHost, const std::string& localAddress = "") {
    NetworkConfig::SetApiHostName(apiHost);
    if (!localAddress.empty()) NetworkConfig::SetLocalHostAddress(localAddress);
    Entity& entity = scene.CreateEntity("Game");
    game = &entity.AddComponent<GameController>();
    // The web API client is what is tested: the start-up chain does not run by itself.
    game->SetEnabled(false);
    users = &entity.AddComponent<UserManager>();
    network = &entity.AddComponent<NetworkManager>();
    // What the link reports reaches the shell as on a device.
    WireLink(scene);
    network->SetUseLocalHost(!localAddress.empty());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
    NetworkConfig::SetLocalHostAddress(NetworkConfig::kDefaultLocalHostAddress);
  }

  MemoryPreferences prefs;
  Scene scene{prefs};
  GameController* game = nullptr;
  UserManager* users = nullptr;
  NetworkManager* network = nullptr;
};

}  // namespace brindle::test
