// brindle-server under faults, as a process of its own with players on the stock
// socket.io-client (tests/peers/player_bot.js) and its store on disk: a handler that throws, a
// database another program holds, SIGTERM while a result waits for the database, a full disk.
// Each ends with the server serving on and every finished match's result in the store.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "database_lock.h"
#include "matching_server.h"
#include "server/run_loop.h"
#include "server/store/queued_store.h"
#include "server/store/sqlite_store.h"
#include "server_fixture.h"
#include "server_process.h"
#include "socketio/node_peer.h"
#include "wire/records.h"

namespace brindle::server::testing {
namespace {

using namespace std::chrono_literals;
using brindle::testing::NodeProcess;

// The results of `userId` once `count` are stored, reading the file while the server runs;
// what there is after 30 s otherwise.
std::vector<MatchResult> WaitForResults(const std::filesystem::path& file,
                                        const std::string& userId, size_t count) {
  SqliteStore store(file);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<MatchResult> results = store.MatchResultsOf(userId, 10);
  while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    results = store.MatchResultsOf(userId, 10);
  }
  return results;
}

// A disk of 4 MiB of the test's own (tmpfs), mounted in a mount namespace of the test's thread
// and the programs it starts, so that nothing else sees it and nothing stays mounted if the test
// dies. Needs root; Mounted() tells.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
      why_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Path() const { return folder_; }

  // Writes a file until not one byte more fits; false if the disk never said it was full.
  bool Fill() {
    const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char zeros[65536] = {};
    // Smaller and smaller writes fill the last pages too.
    for (size_t chunk = sizeof zeros; chunk > 0;)
      if (::write(fd, zeros, chunk) < 0 && errno == ENOSPC) chunk /= 2;
    const bool full = ::write(fd, zeros, 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
  void Free() { std::filesystem::remove(Filler()); }

 private:
  std::filesystem::path Filler() const { return folder_ / "filler"; }

  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

// The held results in the file, one for each line that parses.
std::vector<MatchResult> HeldResults(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<MatchResult> results;
  for (std::string line; std::getline(in, line);)
    if (std::optional<MatchResult> result = ParseHeldResult(line)) results.push_back(*result);
  return results;
}

class RobustnessTest : public ::testing::Test {
 protected:
  std::filesystem::path StoreFile() const { return data_.Path() / "brindle.sqlite3"; }
  std::filesystem::path HeldFile() const { return data_.Path() / "held-results.txt"; }
  TempDirectory data_;
};

// Two players whose handlers throw, one on long-polling and one on WebSocket, while a third
// plays: the two lose their connections (and their matches, by forfeit), the third's match and
// everyone after them play on, and every match's result is stored.
TEST_F(RobustnessTest, AThrowingHandlerDropsOnlyItsConnection) {
  // The fault: an aim report (which the AI switch never sends) throws in its handler. A player
  // alone plays the AI at once, and a dropped one forfeits at once.
  MatchingServer server(
      data_.Path(), {"--fault-event", "on_user_aiming", "--ai-wait", "0", "--rejoin-grace", "0"});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel pollingFault = Player(server.Base());
  const AuthenticationModel wsFault = Player(server.Base());
  const AuthenticationModel bystander = Player(server.Base());
  const AuthenticationModel later = Player(server.Base());

  auto bystanderBot = Bot(server, bystander);
  // One after the other, so that each plays the AI rather than the other.
  auto pollingBot = Bot(server, pollingFault, {"--transports", "polling"});
  ASSERT_TRUE(pollingBot->WaitForLine("in match_found", 60s));
  auto wsBot = Bot(server, wsFault, {"--transports", "websocket"});
  for (NodeProcess* faulty : {pollingBot.get(), wsBot.get()}) {
    ASSERT_TRUE(faulty->WaitForLine("in on_game_started", 60s));
    ASSERT_TRUE(faulty->WaitForLine("disconnect", 60s))
        << ::testing::PrintToString(faulty->Lines());
    for (const std::string& line : faulty->Lines()) EXPECT_NE(line.rfind("ended", 0), 0u) << line;
  }
  const std::optional<GameEndInfo> bystanderEnd = PlayToEnd(*bystanderBot);
  ASSERT_TRUE(bystanderEnd) << ::testing::PrintToString(bystanderBot->Lines());
  EXPECT_EQ(bystanderEnd->game_state, "ended");

  ASSERT_TRUE(server.Alive()) << server.Output();
  EXPECT_TRUE(server.WaitFor("a handler failed; closing its session")) << server.Output();
  // Quoted, as everything in the log that may hold what a client sent.
  EXPECT_TRUE(server.WaitFor(R"(the fault event \"on_user_aiming\")")) << server.Output();
  // Still serving: the web API, and a whole match after the faults.
  EXPECT_EQ(Get(server.Base() + "getconfig").status, 200);
  auto laterBot = Bot(server, later);
  ASSERT_TRUE(PlayToEnd(*laterBot)) << ::testing::PrintToString(laterBot->Lines());

  EXPECT_EQ(server.Terminate(), 0) << server.Output();
  SqliteStore store(StoreFile());
  for (const AuthenticationModel* player : {&pollingFault, &wsFault}) {
    // The dropped players' matches ended by forfeit, and are stored as such: they earn nothing.
    const std::vector<MatchResult> results = store.MatchResultsOf(player->id, 10);
    ASSERT_EQ(results.size(), 1u) << player->id;
    EXPECT_EQ(results[0].home.userId, player->id);
    EXPECT_EQ(results[0].home.newExperience, 0);
  }
  for (const AuthenticationModel* player : {&bystander, &later}) {
    const std::vector<MatchResult> results = store.MatchResultsOf(player->id, 10);
    ASSERT_EQ(results.size(), 1u) << player->id;
    EXPECT_GT(results[0].home.newExperience, 0);
    EXPECT_EQ(store.FindUserById(player->id)->experience, results[0].home.newExperience);
  }
}

// A match deadline whose handler throws: that match ends with the score as it stands, its
// result stored and its device told, while a match beside it plays on to its own end.
TEST_F(RobustnessTest, AThrowingDeadlineEndsItsMatchAndStoresTheResult) {
  MatchingServer server(data_.Path(),
                        {"--fault-event", "turn_deadline", "--turn-time", "1", "--ai-wait", "0"});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel idle = Player(server.Base());
  const AuthenticationModel bystander = Player(server.Base());

  // The idle player never shoots, so its first turn passes on the deadline that throws; the
  // bystander shoots at once, and its turns never wait for that deadline.
  auto idleBot = Bot(server, idle, {"--no-shot"});
  auto bystanderBot = Bot(server, bystander);
  const std::optional<GameEndInfo> idleEnd = PlayToEnd(*idleBot);
  ASSERT_TRUE(idleEnd) << ::testing::PrintToString(idleBot->Lines()) << server.Output();
  EXPECT_EQ(idleEnd->game_state, "ended");
  EXPECT_TRUE(idleEnd->is_draw);
  const std::optional<GameEndInfo> bystanderEnd = PlayToEnd(*bystanderBot);
  ASSERT_TRUE(bystanderEnd) << ::testing::PrintToString(bystanderBot->Lines());
  EXPECT_TRUE(server.WaitFor("the turn_deadline failed")) << server.Output();
  ASSERT_TRUE(server.Alive()) << server.Output();

  EXPECT_EQ(server.Terminate(), 0) << server.Output();
  SqliteStore store(StoreFile());
  for (const auto& [player, end] :
       {std::pair{&idle, *idleEnd}, std::pair{&bystander, *bystanderEnd}}) {
    const std::vector<MatchResult> results = store.MatchResultsOf(player->id, 10);
    ASSERT_EQ(results.size(), 1u) << player->id;
    EXPECT_EQ(results[0].home.newExperience, end.home_new_exp) << player->id;
    EXPECT_EQ(store.FindUserById(player->id)->experience, end.home_new_exp) << player->id;
  }
}
// While another program holds the database, a player finishes a match and at once plays a
// second one: neither waits for the store, the second starts from the first one's experience,
// and both results reach the file once the lock ends.
TEST_F(RobustnessTest, ALockedDatabaseStallsNoMatchAndLosesNoResult) {
  MatchingServer server(data_.Path(), {});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel player = Player(server.Base());
  ASSERT_FALSE(player.token.empty());

  DatabaseLock lock(StoreFile());
  ASSERT_TRUE(lock.Held());
  auto first = Bot(server, player);
  const std::optional<GameEndInfo> firstEnd = PlayToEnd(*first);
  ASSERT_TRUE(firstEnd) << ::testing::PrintToString(first->Lines()) << server.Output();
  ASSERT_TRUE(server.WaitFor("the database cannot take match results for now")) << server.Output();
  auto second = Bot(server, player);
  const std::optional<GameEndInfo> secondEnd = PlayToEnd(*second);
  ASSERT_TRUE(secondEnd) << ::testing::PrintToString(second->Lines()) << server.Output();
  EXPECT_EQ(secondEnd->home_old_exp, firstEnd->home_new_exp);
  EXPECT_GT(secondEnd->home_new_exp, secondEnd->home_old_exp);
  // Both matches were played to the end while the first result still waited for the database.
  EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  lock.Release();

  const std::vector<MatchResult> results = WaitForResults(StoreFile(), player.id, 2);
  ASSERT_EQ(results.size(), 2u) << server.Output();
  EXPECT_EQ(server.Terminate(), 0) << server.Output();
  EXPECT_EQ(server.Output().find("could not be stored"), std::string::npos) << server.Output();
  const std::optional<User> stored = SqliteStore(StoreFile()).FindUserById(player.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->experience, secondEnd->home_new_exp);
  EXPECT_EQ(stored->level, secondEnd->home_new_lvl);
}

// SIGTERM while a result waits for a held database: the server keeps trying through its grace,
// writes the result once the lock ends, and exits 0.
TEST_F(RobustnessTest, SigtermDuringAStoreWriteLosesNoResult) {
  MatchingServer server(data_.Path(), {"--shutdown-grace", "120"});
  ASSERT_TRUE(server.Started()) << server.Output();
  const AuthenticationModel player = Player(server.Base());
  ASSERT_FALSE(player.token.empty());

  DatabaseLock lock(StoreFile());
  ASSERT_TRUE(lock.Held());
  auto bot = Bot(server, player);
  const std::optional<GameEndInfo> end = PlayToEnd(*bot);
  ASSERT_TRUE(end) << ::testing::PrintToString(bot->Lines()) << server.Output();
  ASSERT_TRUE(server.WaitFor("the database cannot take match results for now")) << server.Output();
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitFor("writing 1 queued match results")) << server.Output();
  EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  lock.Release();

  EXPECT_EQ(server.Terminate(), 0) << server.Output();
  EXPECT_FALSE(std::filesystem::exists(HeldFile()));
  SqliteStore store(StoreFile());
  const std::vector<MatchResult> results = store.MatchResultsOf(player.id, 10);
  ASSERT_EQ(results.size(), 1u) << server.Output();
  EXPECT_EQ(results[0].home.newExperience, end->home_new_exp);
  EXPECT_EQ(store.FindUserById(player.id)->experience, end->home_new_exp);
}

// SIGTERM while the database stays held past the grace: the server still exits 0, the result
// waits in the data directory, and the next start writes it.
TEST_F(RobustnessTest, ALockPastTheGraceKeepsTheResultForTheNextStart) {
  AuthenticationModel player;
  std::optional<GameEndInfo> end;
  {
    MatchingServer server(data_.Path(), {"--shutdown-grace", "1"});
    ASSERT_TRUE(server.Started()) << server.Output();
    player = Player(server.Base());
    ASSERT_FALSE(player.token.empty());
    DatabaseLock lock(StoreFile());
    ASSERT_TRUE(lock.Held());
    auto bot = Bot(server, player);
    end = PlayToEnd(*bot);
    ASSERT_TRUE(end) << ::testing::PrintToString(bot->Lines()) << server.Output();
    ASSERT_TRUE(server.WaitFor("the database cannot take match results for now"))
        << server.Output();
    EXPECT_EQ(server.Terminate(), 0) << server.Output();
    EXPECT_NE(server.Output().find("held in"), std::string::npos) << server.Output();
    EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(HeldFile()));

  MatchingServer again(data_.Path(), {});
  ASSERT_TRUE(again.Started()) << again.Output();
  EXPECT_NE(again.Output().find("1 match results held by the last run queued"), std::string::npos)
      << again.Output();
  // The player's progress is theirs again, written or still queued.
  const auto signIn = FromJson<AuthenticationModel>(
      Post(again.Base() + "authenticate", "token=" + player.token).body);
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->id, player.id);
  EXPECT_EQ(signIn->team.exp, end->home_new_exp);
  EXPECT_EQ(WaitForResults(StoreFile(), player.id, 1).size(), 1u) << again.Output();
  EXPECT_EQ(again.Terminate(), 0) << again.Output();
  EXPECT_FALSE(std::filesystem::exists(HeldFile()));
  EXPECT_EQ(SqliteStore(StoreFile()).FindUserById(player.id)->experience, end->home_new_exp);
}

// SIGTERM while another program holds the database and requests in hand wait for it: the stop
// keeps its bound (the grace for the requests, then as long again for the queued results) and
// exits 0, every result waits in the held file, and the next start stores them.
TEST_F(RobustnessTest, AStopKeepsItsGraceWhileTheDatabaseIsHeld) {
  std::vector<AuthenticationModel> players;
  std::vector<GameEndInfo> ends;
  {
    MatchingServer server(data_.Path(), {"--shutdown-grace", "1", "--threads", "4"});
    ASSERT_TRUE(server.Started()) << server.Output();
    for (int i = 0; i < 2; ++i) players.push_back(Player(server.Base()));
    DatabaseLock lock(StoreFile());
    ASSERT_TRUE(lock.Held());
    std::vector<std::unique_ptr<NodeProcess>> bots;
    for (const AuthenticationModel& player : players) bots.push_back(Bot(server, player));
    for (const auto& bot : bots) {
      const std::optional<GameEndInfo> end = PlayToEnd(*bot);
      ASSERT_TRUE(end) << ::testing::PrintToString(bot->Lines()) << server.Output();
      ends.push_back(*end);
    }
    // New guests: writes that wait for the lock. The web threads' calls take turns on the
    // store's one connection, so the waits of those in hand would follow one another.
    std::vector<std::thread> guests;
    for (int i = 0; i < 6; ++i)
      guests.emplace_back([&server] { Post(server.Base() + "authenticate", ""); });
    // The first one has waited out its time-out: the others are in hand by now.
    ASSERT_TRUE(server.WaitFor("a request failed")) << server.Output();
    server.Signal(SIGTERM);
    // A bound far above the stop's own (1 s and 1 s); the waits in hand would add up to 15 s.
    const std::optional<int> exit = server.WaitForExit(10s);
    for (std::thread& guest : guests) guest.join();
    ASSERT_TRUE(exit) << "still running 10 s after SIGTERM\n" << server.Output();
    EXPECT_EQ(*exit, 0) << server.Output();
    EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  }
  std::set<std::string> held;
  for (const MatchResult& result : HeldResults(HeldFile())) held.insert(result.home.userId);
  EXPECT_EQ(held, (std::set<std::string>{players[0].id, players[1].id}));

  MatchingServer again(data_.Path(), {});
  ASSERT_TRUE(again.Started()) << again.Output();
  EXPECT_NE(again.Output().find("2 match results held by the last run queued"), std::string::npos)
      << again.Output();
  for (size_t i = 0; i < players.size(); ++i) {
    const std::vector<MatchResult> results = WaitForResults(StoreFile(), players[i].id, 1);
    ASSERT_EQ(results.size(), 1u) << again.Output();
    EXPECT_EQ(results[0].home.newExperience, ends[i].home_new_exp);
  }
  EXPECT_EQ(again.Terminate(), 0) << again.Output();
  EXPECT_FALSE(std::filesystem::exists(HeldFile()));
}

// The data folder's disk is full while matches end, and has room again later: the results wait
// meanwhile (the held file cannot be written either) and are all stored then.
TEST_F(RobustnessTest, AFullDiskLosesNoResult) {
  SmallDisk disk(data_.Path() / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Why() << ")";
  const std::filesystem::path storeFile = disk.Path() / "brindle.sqlite3";
  MatchingServer server(disk.Path(), {});
  ASSERT_TRUE(server.Started()) << server.Output();
  std::vector<AuthenticationModel> players;
  for (int i = 0; i < 3; ++i) players.push_back(Player(server.Base()));

  ASSERT_TRUE(disk.Fill());
  std::vector<std::unique_ptr<NodeProcess>> bots;
  for (const AuthenticationModel& player : players) bots.push_back(Bot(server, player));
  std::vector<GameEndInfo> ends;
  for (const auto& bot : bots) {
    const std::optional<GameEndInfo> end = PlayToEnd(*bot);
    ASSERT_TRUE(end) << ::testing::PrintToString(bot->Lines()) << server.Output();
    ends.push_back(*end);
  }
  ASSERT_TRUE(server.WaitFor("the database cannot take match results for now")) << server.Output();
  EXPECT_TRUE(server.WaitFor("disk is full")) << server.Output();
  EXPECT_TRUE(server.WaitFor("cannot be written either")) << server.Output();

  disk.Free();
  for (size_t i = 0; i < players.size(); ++i) {
    const std::vector<MatchResult> results = WaitForResults(storeFile, players[i].id, 1);
    ASSERT_EQ(results.size(), 1u) << server.Output();
    EXPECT_EQ(results[0].home.newExperience, ends[i].home_new_exp);
    EXPECT_EQ(SqliteStore(storeFile).FindUserById(players[i].id)->experience, ends[i].home_new_exp);
  }
  EXPECT_EQ(server.Terminate(), 0) << server.Output();
  EXPECT_EQ(server.Output().find("could not be stored"), std::string::npos) << server.Output();
  EXPECT_EQ(server.Output().find("rollback failed"), std::string::npos) << server.Output();
}

// The last resort of every server thread: a handler that escapes its session is logged and
// dropped, and the handlers after it still run.
TEST(RunLoopTest, AThrowingHandlerIsLoggedAndTheLoopGoesOn) {
  SharedLog log;
  boost::asio::io_context io;
  int ran = 0;
  boost::asio::post(io, [] { throw std::runtime_error("boom"); });
  boost::asio::post(io, [&ran] { ++ran; });
  boost::asio::post(io, [] { throw 42; });
  boost::asio::post(io, [&ran] { ++ran; });
  RunIoContext(io, "test");
  EXPECT_EQ(ran, 2);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("test: a handler failed and was dropped: boom"), std::string::npos);
  EXPECT_NE(lines[1].find("unknown exception"), std::string::npos);
}

}  // namespace
}  // namespace brindle::server::testing
