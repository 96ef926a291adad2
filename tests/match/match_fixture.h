/*
 * Gives match tests a fresh store for each test and a server they start themselves, because many
 * tests change the settings first. The usual order is StartServer, NewPlayer, Bot, then RunToEnd.
 * NewPlayer writes the user to the store that the server was given, and Bot passes the matching
 * plain token to a separate process. What the process prints comes back as lines, which Count and
 * Find search by prefix.
 */
#pragma once
// A match server on an ephemeral loopback port with a SQLite store on disk, users with tokens,
// and scripted player devices (tests/peers/player_bot.js on the stock socket.io-client).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/match/match_server.h"
#include "server/store/sqlite_store.h"
#include "server/store/tokens.h"
#include "socketio/node_peer.h"

namespace brindle::server::testing {

using namespace std::chrono_literals;

// Short timers so whole matches take a second or two.
inline MatchServerSettings FastSettings() {
  MatchServerSettings s;
  s.port = 0;
  s.aiWait = 10s;  // pairing tests: the second player comes at once
  s.timings.turnSeconds = 1;
  s.timings.turnGrace = 200ms;
  s.timings.readyDeadline = 3s;
  s.timings.reportDeadline = 2s;
  s.timings.nextTurnDeadline = 2s;
  s.timings.aiThinkTime = 10ms;
  s.rules.turnLimit = 10;
  s.ai.candidates = 12;
  return s;
}

// Keeps the plain token beside the user, because the record is created with its hash only and a
// bot needs the token itself to connect.
struct TestPlayer {
  std::string token;
  User user;
};

class MatchServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Part of a new id goes into the name, so that test processes running side by side do not
    // share a store.
    directory_ =
        std::filesystem::temp_directory_path() / ("brindle-match-" + NewUserId().substr(0, 12));
    std::filesystem::create_directories(directory_);
    store_ = std::make_unique<SqliteStore>(directory_ / "store.sqlite3");
  }

  void TearDown() override {
    // The server holds a reference to the store, so it goes first. The store follows before its
    // directory is removed, so that its file is no longer in use.
    server_.reset();
    store_.reset();
    // With an error code remove_all reports a failed removal there instead of throwing, so a
    // leftover directory does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  void StartServer(MatchServerSettings settings = FastSettings()) {
    server_ = std::make_unique<MatchServer>(std::move(settings), *store_);
    server_->Start();
  }

  TestPlayer NewPlayer(const std::string& name) {
    TestPlayer player;
    player.token = NewToken();
    player.user = store_->CreateUser({NewUserId(), name, HashToken(player.token), 1, 0});
    return player;
  }

  // Needs a running server, since the port is read from it. The extra arguments come after the
  // fixed ones.
  std::unique_ptr<brindle::testing::NodeProcess> Bot(const TestPlayer& player,
                                                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port",  std::to_string(server_->Port()),
                                     "--token", player.token,
                                     "--user",  player.user.id};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<brindle::testing::NodeProcess>(
        brindle::testing::SourceRoot() + "/tests/peers/player_bot.js", args);
  }

  // Reads the bot's lines until it exits or `timeout` passes; every line.
  static std::vector<std::string> RunToEnd(brindle::testing::NodeProcess& bot,
                                           std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      // The timeout covers the whole run, not each line: after 12 s of output, the next read may
      // wait at most the remaining 18 s of the default 30.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (!bot.ReadLine(left)) break;
    }
    // Reaching the timeout is no failure here. The caller gets the lines read so far, and its own
    // checks have to notice what is absent.
    return bot.Lines();
  }

  std::filesystem::path directory_;
  std::unique_ptr<SqliteStore> store_;
  // Declared after the store it refers to, so that it is also destroyed first when members are
  // destroyed in reverse order.
  std::unique_ptr<MatchServer> server_;
};

// Searching backwards from position 0 can match only at the start of a line. "upgrade" therefore
// counts "upgrade websocket", but not a line with the word further on.
inline int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Returns the rest of the first matching line: "side " turns "side home puks 10" into "home puks
// 10". An empty result means either that no line matched or that nothing followed the prefix.
inline std::string Find(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

}  // namespace brindle::server::testing
