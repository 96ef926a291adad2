#pragma once
// brindle-server as a process made for short matches, with players on the stock
// socket.io-client (tests/peers/player_bot.js) who sign in through its web API.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "server_process.h"
#include "socketio/node_peer.h"
#include "wire/records.h"

namespace brindle::server::testing {

// The program on free ports with its store in `data`, made for short matches, and where it
// serves once it has started.
class MatchingServer : public ServerProcess {
 public:
  MatchingServer(const std::filesystem::path& data, std::vector<std::string> extra)
      : ServerProcess(Arguments(data, std::move(extra))) {}

  // Waits for the start; false if the program did not come up.
  bool Started() {
    const auto web = WaitFor(std::regex(R"(web API at (http://127\.0\.0\.1:\d+/brindleapi/))"));
    std::smatch match;
    if (!web || !std::regex_search(Output(), match, std::regex(R"(match server on port (\d+))")))
      return false;
    base_ = (*web)[1];
    matchPort_ = match[1];
    return true;
  }
  const std::string& Base() const { return base_; }
  const std::string& MatchPort() const { return matchPort_; }

 private:
  static std::vector<std::string> Arguments(const std::filesystem::path& data,
                                            std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "--web-port", "0", "--socket-port", "0", "--threads", "2", "--data-dir", data.string(),
        // Short matches: two turns, the AI quick and cheap.
        "--turn-limit", "2", "--ai-pause", "0", "--ai-candidates", "8"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  std::string base_;
  std::string matchPort_;
};

// A guest of the web API whose token has been used once already, so that joining a match is
// only a read of the store (a first use writes, and is not what these tests are about).
inline AuthenticationModel Player(const std::string& base) {
  const auto auth = FromJson<AuthenticationModel>(Post(base + "authenticate", "").body);
  if (!auth) return {};
  Post(base + "setavatar", "token=" + auth->token + "&avatar_id=2");
  return *auth;
}

inline std::unique_ptr<brindle::testing::NodeProcess> Bot(const MatchingServer& server,
                                                          const AuthenticationModel& player,
                                                          std::vector<std::string> extra = {
                                                              "--request-ai"}) {
  std::vector<std::string> args = {"--port",     server.MatchPort(), "--token",
                                   player.token, "--user",           player.id};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<brindle::testing::NodeProcess>(
      brindle::testing::SourceRoot() + "/tests/peers/player_bot.js", args);
}

// The record a bot printed at the end of its match; nothing if the match did not end for it.
inline std::optional<GameEndInfo> PlayToEnd(brindle::testing::NodeProcess& bot) {
  const std::optional<std::string> line = bot.WaitForLine("ended ", std::chrono::seconds(60));
  if (!line) return std::nullopt;
  const auto ended = FromJson<OnGameEnded>(line->substr(6));
  if (!ended) return std::nullopt;
  return ended->game_info;
}

}  // namespace brindle::server::testing
