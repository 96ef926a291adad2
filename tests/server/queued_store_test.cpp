// The queue that takes match results off the match server's thread, against SQLite on disk and
// a second connection that holds the database the way another program would, or a database
// that cannot grow, as on a full disk.

#include "server/store/queued_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "database_lock.h"
#include "full_disk.h"
#include "server/store/sqlite_store.h"
#include "server_fixture.h"
#include "sqlite_peek.h"

namespace brindle::server {
namespace {

using namespace std::chrono_literals;
using testing::DatabaseLock;
using testing::FileCannotGrow;
using testing::QueryText;
using testing::SharedLog;
using testing::TempDirectory;

// Waits until a log line contains `fragment`; false after 30 s.
bool WaitForLog(SharedLog& log, const std::string& fragment) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : log.Lines())
      if (line.find(fragment) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

int TimesLogged(SharedLog& log, const std::string& fragment) {
  int times = 0;
  for (const std::string& line : log.Lines()) times += line.find(fragment) != std::string::npos;
  return times;
}

bool Logged(SharedLog& log, const std::string& fragment) {
  return TimesLogged(log, fragment) > 0;
}

// Runs SQL on the file through a connection of its own, as another program would.
void ExecuteSql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The lines of a file; none if it is missing.
std::vector<std::string> FileLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class QueuedStoreTest : public ::testing::Test {
 protected:
  QueuedStoreTest()
      : file_(directory_.Path() / "store.sqlite3"),
        held_(directory_.Path() / "held-results.txt"),
        direct_(file_),
        alice_(direct_.CreateUser({NewUserId(), "Alice", HashToken(aliceToken_), 1, 1})),
        bob_(direct_.CreateUser({NewUserId(), "Bob", HashToken(NewToken()), 1, 1})) {}

  std::unique_ptr<QueuedStore> Queue(WriteQueueSettings settings = {}) {
    settings.firstRetry = 5ms;
    settings.longestRetry = 50ms;
    if (settings.heldFile.empty()) settings.heldFile = held_;
    return std::make_unique<QueuedStore>(direct_, std::make_unique<SqliteStore>(file_, 20ms),
                                         settings);
  }

  // A queue whose writer finds the file full: first some pages of padding that deleting it
  // frees again, then the writer's connection, which cannot grow the file.
  std::unique_ptr<QueuedStore> QueueOnAFullDisk(WriteQueueSettings settings = {}) {
    ExecuteSql(
        file_,
        "CREATE TABLE padding (bytes BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < 16) INSERT INTO padding SELECT zeroblob(4000) FROM n");
    FileCannotGrow full;
    return Queue(settings);
  }

  // Space again, for a writer that found the file full.
  void FreeTheDisk() { ExecuteSql(file_, "DELETE FROM padding"); }

  // Alice (home) against Bob, or against the AI when `bobExperience` is negative. The match id
  // comes from the time, so results of different times are different matches.
  MatchResult Result(int aliceExperience, int bobExperience, int64_t finishedAt) const {
    MatchResult result;
    result.home = {alice_.id, 3, aliceExperience, 1 + aliceExperience / 250};
    if (bobExperience >= 0) result.away = {bob_.id, 1, bobExperience, 1 + bobExperience / 250};
    result.fieldId = 2;
    result.finishedAt = finishedAt;
    result.matchId = "m" + std::to_string(finishedAt);
    return result;
  }

  // Records results of Alice against the AI, one after the other, until the writer finds the
  // database full; how many it recorded. The results before that one fit in its free room.
  int RecordUntilFull(QueuedStore& queue) {
    for (int recorded = 1; recorded <= 1000; ++recorded) {
      queue.RecordMatchResult(Result(recorded, -1, 1000 + recorded));
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (queue.Queued() > 0 && !Logged(log_, kUnavailable) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      if (Logged(log_, kUnavailable)) return recorded;
    }
    ADD_FAILURE() << "the database never became full";
    return 0;
  }

  int64_t StoredResults() { return int64_t(direct_.MatchResultsOf(alice_.id, 2000).size()); }

  // The result with two turns, their texts marked with its match id.
  static MatchResult WithTurns(MatchResult result) {
    const std::string& id = result.matchId;
    result.turns = MatchTurns{R"({"puks":[],"start":")" + id + "\"}", "physics", {}};
    result.turns->turns.push_back({1, true, TurnKind::Vector, "h1", "0.5", "3",
                                   R"({"turn":")" + id + "\"}", 0, 0, id + "-1"});
    result.turns->turns.push_back({2, false, TurnKind::Passed, "", "", "", "{}", 1, 0, id + "-2"});
    return result;
  }

  // The ends of Alice's matches that keep their turns, newest first.
  std::vector<int64_t> KeptEnds() {
    std::vector<int64_t> ends;
    for (const MatchRecord& record : direct_.MatchHistory(alice_.id, std::nullopt, 50))
      if (record.turnsKept) ends.push_back(record.result.finishedAt);
    return ends;
  }

  static constexpr const char* kUnavailable = "the database cannot take match results for now";

  SharedLog log_;
  TempDirectory directory_;
  std::filesystem::path file_, held_;
  SqliteStore direct_;
  std::string aliceToken_ = NewToken();
  User alice_, bob_;
};

TEST_F(QueuedStoreTest, ResultsWaitOutALockInOrderAndReadsShowTheirProgress) {
  DatabaseLock lock(file_);
  ASSERT_TRUE(lock.Held());
  auto queue = Queue();
  queue->RecordMatchResult(Result(120, 20, 1000));
  queue->RecordMatchResult(Result(260, -1, 1001));
  // Both calls came back while the database was held: the results wait in the queue.
  EXPECT_EQ(queue->Queued(), 2u);
  EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  ASSERT_TRUE(WaitForLog(log_, "the database cannot take match results for now"));

  // A user read meanwhile carries the newest queued progress, so a next match builds on it;
  // the file itself has none of it yet.
  const std::optional<User> alice = queue->FindUserByToken(HashToken(aliceToken_));
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->experience, 260);
  EXPECT_EQ(alice->level, 2);
  EXPECT_EQ(queue->FindUserById(bob_.id)->experience, 20);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 0);

  lock.Release();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  const std::vector<MatchResult> stored = direct_.MatchResultsOf(alice_.id, 10);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].finishedAt, 1001);  // newest first
  EXPECT_EQ(stored[1].finishedAt, 1000);
  EXPECT_EQ(stored[1].away.userId, bob_.id);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 260);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->level, 2);
  EXPECT_EQ(direct_.FindUserById(bob_.id)->experience, 20);
  EXPECT_EQ(queue->FindUserById(alice_.id)->experience, 260);
  EXPECT_FALSE(Logged(log_, "could not be stored"));
}

TEST_F(QueuedStoreTest, CloseWritesWhatIsQueuedOnceTheLockEnds) {
  DatabaseLock lock(file_);
  ASSERT_TRUE(lock.Held());
  WriteQueueSettings settings;
  settings.drainGrace = 120s;
  auto queue = Queue(settings);
  queue->RecordMatchResult(Result(120, -1, 1000));
  std::thread closing([&queue] { queue->Close(); });
  ASSERT_TRUE(WaitForLog(log_, "writing 1 queued match results"));
  EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  lock.Release();
  closing.join();
  EXPECT_EQ(StoredResults(), 1);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 120);
  EXPECT_FALSE(std::filesystem::exists(held_));
  // After Close a result is written on the caller's thread.
  queue->RecordMatchResult(Result(140, -1, 1001));
  EXPECT_EQ(StoredResults(), 2);
}

TEST_F(QueuedStoreTest, ALockPastTheGraceHoldsTheResultsForTheNextStart) {
  {
    DatabaseLock lock(file_);
    ASSERT_TRUE(lock.Held());
    WriteQueueSettings settings;
    settings.drainGrace = 50ms;
    auto queue = Queue(settings);
    queue->RecordMatchResult(Result(120, 20, 1000));
    queue->RecordMatchResult(Result(260, -1, 1001));
    queue->Close();
    EXPECT_EQ(lock.Number("SELECT count(*) FROM match_results"), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(held_));
  EXPECT_TRUE(Logged(log_, "held in"));
  EXPECT_EQ(StoredResults(), 0);
  // A line damaged on disk costs only itself.
  std::ofstream(held_, std::ios::app) << "v1 not a result\n";

  auto queue = Queue();
  EXPECT_FALSE(std::filesystem::exists(held_));  // taken, so a second start writes nothing twice
  EXPECT_EQ(queue->FindUserById(alice_.id)->experience, 260);
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  const std::vector<MatchResult> stored = direct_.MatchResultsOf(alice_.id, 10);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].finishedAt, 1001);
  EXPECT_EQ(stored[1].away.userId, bob_.id);
  EXPECT_EQ(stored[1].away.score, 1);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 260);
  EXPECT_EQ(direct_.FindUserById(bob_.id)->experience, 20);
  EXPECT_TRUE(Logged(log_, "line 3 of"));
  EXPECT_TRUE(Logged(log_, "2 match results held by the last run queued"));
}

TEST_F(QueuedStoreTest, AResultTheDatabaseRefusesIsDroppedAndTheQueueGoesOn) {
  auto queue = Queue();
  MatchResult stranger = Result(50, -1, 999);
  stranger.home.userId = NewUserId();  // nobody: the foreign key refuses it
  queue->RecordMatchResult(stranger);
  queue->RecordMatchResult(Result(120, -1, 1000));
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_TRUE(Logged(log_, "a match result could not be stored"));
  EXPECT_EQ(StoredResults(), 1);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 120);
}

TEST_F(QueuedStoreTest, AFullQueueMakesTheCallerWaitForRoom) {
  DatabaseLock lock(file_);
  ASSERT_TRUE(lock.Held());
  WriteQueueSettings settings;
  settings.capacity = 1;
  auto queue = Queue(settings);
  queue->RecordMatchResult(Result(120, -1, 1000));
  std::atomic<bool> returned = false;
  std::thread second([&] {
    queue->RecordMatchResult(Result(260, -1, 1001));
    returned = true;
  });
  ASSERT_TRUE(WaitForLog(log_, "the match server waits for room"));
  // No room can come while the database is held: the first result is still being written.
  EXPECT_FALSE(returned);
  EXPECT_EQ(queue->Queued(), 1u);
  lock.Release();
  second.join();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_EQ(StoredResults(), 2);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 260);
}

// A full disk refuses a result only for now: it waits at the front of the queue, with the ones
// after it, in memory and in the held file, and is stored once there is room again. The log
// says so once, and SQLite's own rollback leaves nothing to roll back.
TEST_F(QueuedStoreTest, AFullDiskKeepsTheResultsUntilThereIsRoomAgain) {
  auto queue = QueueOnAFullDisk();
  const int fitted = RecordUntilFull(*queue);
  ASSERT_GT(fitted, 0);
  queue->RecordMatchResult(Result(fitted + 1, 20, 1000 + fitted + 1));
  queue->RecordMatchResult(Result(fitted + 2, -1, 1000 + fitted + 2));
  const int recorded = fitted + 2;
  EXPECT_EQ(queue->Queued(), 3u);
  // The held file takes the newcomers at the next attempt.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (FileLines(held_).size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const std::vector<std::string> held = FileLines(held_);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(ParseHeldResult(held[0])->matchId, "m" + std::to_string(1000 + fitted));
  EXPECT_EQ(ParseHeldResult(held[2])->matchId, "m" + std::to_string(1000 + recorded));
  EXPECT_EQ(queue->FindUserById(alice_.id)->experience, recorded);
  EXPECT_EQ(StoredResults(), fitted - 1);

  FreeTheDisk();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_EQ(StoredResults(), recorded);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, recorded);
  EXPECT_EQ(direct_.FindUserById(bob_.id)->experience, 20);
  EXPECT_FALSE(std::filesystem::exists(held_));  // everything in it is stored
  EXPECT_EQ(TimesLogged(log_, kUnavailable), 1);
  EXPECT_TRUE(Logged(log_, "database or disk is full"));
  EXPECT_TRUE(Logged(log_, "the database takes match results again"));
  EXPECT_FALSE(Logged(log_, "could not be stored"));
  EXPECT_FALSE(Logged(log_, "rollback failed"));
}

// Still full when the drain grace is over: the results wait in the held file, and the next
// start stores them once there is room.
TEST_F(QueuedStoreTest, AFullDiskAtCloseHoldsTheResultsForTheNextStart) {
  int recorded = 0;
  {
    WriteQueueSettings settings;
    settings.drainGrace = 50ms;
    auto queue = QueueOnAFullDisk(settings);
    recorded = RecordUntilFull(*queue);
    ASSERT_GT(recorded, 0);
    queue->Close();
  }
  EXPECT_TRUE(Logged(log_, "held in"));
  ASSERT_EQ(FileLines(held_).size(), 1u);
  EXPECT_EQ(StoredResults(), recorded - 1);

  FreeTheDisk();
  auto queue = Queue();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_EQ(StoredResults(), recorded);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, recorded);
  EXPECT_FALSE(std::filesystem::exists(held_));
  EXPECT_FALSE(Logged(log_, "could not be stored"));
}

// While the database refuses results and the held file cannot be written either (here its
// folder is missing), the results wait in memory; the file is tried again at each attempt and
// written once it can be.
TEST_F(QueuedStoreTest, AHeldFileThatCannotBeWrittenIsTriedAgain) {
  const std::filesystem::path folder = directory_.Path() / "held";
  WriteQueueSettings settings;
  settings.heldFile = folder / "held-results.txt";
  DatabaseLock lock(file_);
  ASSERT_TRUE(lock.Held());
  auto queue = Queue(settings);
  queue->RecordMatchResult(Result(120, 20, 1000));
  queue->RecordMatchResult(Result(260, -1, 1001));
  ASSERT_TRUE(WaitForLog(log_, "cannot be written either"));
  EXPECT_EQ(queue->Queued(), 2u);

  std::filesystem::create_directory(folder);
  ASSERT_TRUE(WaitForLog(log_, "the waiting match results are kept in"));
  EXPECT_EQ(FileLines(settings.heldFile).size(), 2u);
  lock.Release();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_EQ(StoredResults(), 2);
  EXPECT_EQ(direct_.FindUserById(alice_.id)->experience, 260);
  EXPECT_FALSE(std::filesystem::exists(settings.heldFile));
  EXPECT_EQ(TimesLogged(log_, "cannot be written either"), 1);
}

// A result's turns wait with it: in the held file when the database is held past the drain
// grace, and into the database with the result at the next start.
TEST_F(QueuedStoreTest, TurnsWaitWithTheirResultAndAreStoredWithIt) {
  // Ended now: older turns the writer would forget at once.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const MatchResult result = WithTurns(Result(120, 20, now));
  {
    DatabaseLock lock(file_);
    ASSERT_TRUE(lock.Held());
    WriteQueueSettings settings;
    settings.drainGrace = 50ms;
    auto queue = Queue(settings);
    queue->RecordMatchResult(result);
    queue->Close();
  }
  const std::vector<std::string> held = FileLines(held_);
  ASSERT_EQ(held.size(), 1u);
  const std::optional<MatchResult> line = ParseHeldResult(held[0]);
  ASSERT_TRUE(line && line->turns);
  EXPECT_EQ(line->turns->turns.size(), 2u);

  auto queue = Queue();
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  const std::optional<MatchRecord> stored = direct_.FindMatch(result.matchId);
  ASSERT_TRUE(stored && stored->result.turns);
  EXPECT_EQ(stored->result.turns->start, result.turns->start);
  ASSERT_EQ(stored->result.turns->turns.size(), 2u);
  EXPECT_EQ(stored->result.turns->turns[0].verdict, result.turns->turns[0].verdict);
  EXPECT_EQ(stored->result.turns->turns[1].receipt, result.matchId + "-2");
  EXPECT_EQ(stored->result.turns->turns[1].kind, TurnKind::Passed);
}

// The writer keeps each player's newest matches' turns only, and those of the matches that
// ended within the days kept: after each result it stores, and at its start for what aged
// while it was not running.
TEST_F(QueuedStoreTest, TheWriterForgetsTheTurnsTheRetentionDoesNotKeep) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  constexpr int64_t kDay = 24 * 3600;
  // Stored before this run, so only the start's sweep sees it.
  direct_.RecordMatchResult(WithTurns(Result(10, -1, now - 40 * kDay)));
  direct_.RecordMatchResult(WithTurns(Result(20, -1, now - 20 * kDay)));
  ASSERT_EQ(KeptEnds().size(), 2u);
  WriteQueueSettings settings;
  settings.retention = {30, 3};
  auto queue = Queue(settings);
  for (int64_t i = 1; i <= 3; ++i) queue->RecordMatchResult(WithTurns(Result(30, -1, now + i)));
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_EQ(KeptEnds(), (std::vector<int64_t>{now + 3, now + 2, now + 1}));
  EXPECT_EQ(StoredResults(), 5);
  queue->Close();

  // Keeping nothing: no turns are stored, and those kept before go at the start.
  settings.retention = {0, 3};
  queue = Queue(settings);
  queue->RecordMatchResult(WithTurns(Result(40, 10, now + 4)));
  ASSERT_TRUE(queue->WaitUntilWritten(30s));
  EXPECT_TRUE(KeptEnds().empty());
  EXPECT_EQ(StoredResults(), 6);
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM match_turns"), "0");
  EXPECT_EQ(direct_.FindUserById(bob_.id)->experience, 10);
}

// A sign-in with `token`, or a new guest when it is empty, that gives the device `fresh`.
SignInRequest SignInWith(const std::string& token, const std::string& fresh) {
  SignInRequest request;
  if (!token.empty()) request.presented = HashToken(token);
  request.fresh = HashToken(fresh);
  request.guest = {NewUserId(), "Guest", request.fresh, 1, 1};
  return request;
}

// Many devices signing in at once through the writer: each answer comes only once its token is
// in the file (another connection finds it), each returning user gets their account with the
// progress of a result still queued, each new device an account of its own.
TEST_F(QueuedStoreTest, SignInsAreAnsweredOnlyOnceTheirTokensAreStored) {
  auto queue = Queue();
  constexpr int kDevices = 12, kRounds = 6;
  std::vector<std::string> tokens(kDevices), ids(kDevices);
  for (int device = 0; device < kDevices; ++device) {
    tokens[size_t(device)] = NewToken();
    ids[size_t(device)] =
        direct_.CreateUser({NewUserId(), "Player", HashToken(tokens[size_t(device)]), 1, 1}).id;
  }
  // Queued just before: a sign-in shows its progress whether it is written yet or not.
  for (int device = 0; device < kDevices; ++device)
    queue->RecordMatchResult(
        {{ids[size_t(device)], 3, 310, 2}, {"", 1}, 1, 1000, "m" + std::to_string(device)});
  std::atomic<int> answeredEarly = 0, wrongUser = 0, answered = 0;
  std::vector<std::thread> devices;
  for (int device = 0; device < kDevices + 1; ++device) {
    devices.emplace_back([&, device] {
      // The last device has no account yet: a new guest each round.
      const bool guest = device == kDevices;
      std::string token = guest ? "" : tokens[size_t(device)];
      for (int round = 0; round < kRounds; ++round) {
        const std::string fresh = NewToken();
        std::promise<SignInOutcome> done;
        queue->SignInLater(SignInWith(token, fresh), 1000, [&](SignInOutcome outcome) {
          // Still on the writer's thread: the answer is not out yet.
          if (QueryText(file_, ("SELECT id FROM users WHERE token_hash = x'" +
                                ToHex(HashToken(fresh)) + "'")
                                   .c_str())
                  .empty())
            ++answeredEarly;
          done.set_value(std::move(outcome));
        });
        const SignInOutcome outcome = done.get_future().get();
        ++answered;
        if (!outcome.signedIn || outcome.signedIn->newGuest != guest ||
            (!guest && (outcome.signedIn->user.id != ids[size_t(device)] ||
                        outcome.signedIn->user.experience != 310))) {
          ++wrongUser;
        }
        if (!guest) token = fresh;
      }
    });
  }
  for (std::thread& device : devices) device.join();
  EXPECT_EQ(answered, (kDevices + 1) * kRounds);
  EXPECT_EQ(answeredEarly, 0);
  EXPECT_EQ(wrongUser, 0);
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM users"), std::to_string(2 + kDevices + kRounds));
}

// While another program holds the database, every sign-in waiting for the writer fails, and
// none of them leaves a trace: the tokens presented are still the users' current ones.
TEST_F(QueuedStoreTest, SignInsTheDatabaseCannotTakeFailAndStoreNothing) {
  auto queue = Queue();
  DatabaseLock lock(file_);
  ASSERT_TRUE(lock.Held());
  std::atomic<int> failed = 0;
  std::vector<std::thread> devices;
  for (int device = 0; device < 8; ++device) {
    devices.emplace_back([&, device] {
      const std::string token = device % 2 ? aliceToken_ : "";
      for (int round = 0; round < 4; ++round) {
        std::promise<SignInOutcome> done;
        queue->SignInLater(SignInWith(token, NewToken()), 1000,
                           [&done](SignInOutcome outcome) { done.set_value(outcome); });
        const SignInOutcome outcome = done.get_future().get();
        try {
          if (!outcome.signedIn) std::rethrow_exception(outcome.failure);
        } catch (const StoreUnavailable&) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& device : devices) device.join();
  EXPECT_EQ(failed, 32);
  lock.Release();
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM users"), "2");
  EXPECT_EQ(QueryText(file_, "SELECT count(*) FROM retired_tokens"), "0");
  EXPECT_EQ(direct_.UseToken(HashToken(aliceToken_), 1001).standing, TokenStanding::Current);
  // And the next sign-in, with the database free, goes through.
  EXPECT_EQ(queue->SignIn(SignInWith(aliceToken_, NewToken()), 1002).user.id, alice_.id);
}

TEST(HeldResultTest, LinesRoundTripAndDamagedOnesAreRefused) {
  MatchResult human;
  human.home = {"0123456789abcdef0123456789abcdef", 3, 1234, 5, 0};
  human.away = {"fedcba9876543210fedcba9876543210", 0, 20, 1, 7};
  human.fieldId = 2;
  human.finishedAt = 1700000000;
  human.matchId = "17-n2_Ab-9";
  MatchResult againstAi = human;
  againstAi.away = {"", 2, 0, 1};
  againstAi.matchId.clear();
  for (const MatchResult& result : {human, againstAi}) {
    const std::string line = FormatHeldResult(result);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::optional<MatchResult> back = ParseHeldResult(line);
    ASSERT_TRUE(back) << line;
    for (auto [original, parsed] :
         {std::pair{&result.home, &back->home}, std::pair{&result.away, &back->away}}) {
      EXPECT_EQ(parsed->userId, original->userId);
      EXPECT_EQ(parsed->score, original->score);
      EXPECT_EQ(parsed->newExperience, original->newExperience);
      EXPECT_EQ(parsed->newLevel, original->newLevel);
      EXPECT_EQ(parsed->disagreeingReports, original->disagreeingReports);
    }
    EXPECT_EQ(back->fieldId, 2);
    EXPECT_EQ(back->finishedAt, 1700000000);
    EXPECT_EQ(back->matchId, result.matchId);
    EXPECT_FALSE(back->turns);
  }
  // A forfeit, and turns whose texts hold spaces, quotes, newlines and bytes that are not
  // ASCII: still one line, and read back as they were.
  MatchResult withTurns = human;
  withTurns.forfeit = Forfeit::Away;
  withTurns.turns = MatchTurns{"{\"ball\": \"0 0\"}\n", "97eb2bab63a4391f", {}};
  withTurns.turns->turns.push_back(
      {1, true, TurnKind::Vector, "h1", " 0.5", "1,000", "{\"a\":\"\u00e9\\\"\"}", 0, 0, "r1"});
  withTurns.turns->turns.push_back({2, false, TurnKind::Passed, "", "", "", "x\ty", 3, 1, "r2"});
  withTurns.turns->turns.push_back(
      {3, true, TurnKind::AiTarget, "a5", "-1E-05", "2", "", 3, 1, ""});
  const std::string turnsLine = FormatHeldResult(withTurns);
  EXPECT_EQ(turnsLine.find('\n'), std::string::npos);
  const std::optional<MatchResult> turnsBack = ParseHeldResult(turnsLine);
  ASSERT_TRUE(turnsBack && turnsBack->turns) << turnsLine;
  EXPECT_EQ(turnsBack->forfeit, Forfeit::Away);
  EXPECT_EQ(turnsBack->matchId, human.matchId);
  EXPECT_EQ(turnsBack->turns->start, withTurns.turns->start);
  EXPECT_EQ(turnsBack->turns->physics, withTurns.turns->physics);
  EXPECT_FALSE(turnsBack->turns->compact);
  withTurns.turns->compact = true;  // as the match server hands them over
  EXPECT_TRUE(ParseHeldResult(FormatHeldResult(withTurns))->turns->compact);
  ASSERT_EQ(turnsBack->turns->turns.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const StoredTurn& a = withTurns.turns->turns[i];
    const StoredTurn& b = turnsBack->turns->turns[i];
    EXPECT_EQ(std::tie(a.turn, a.homeTurn, a.kind, a.pukId, a.x, a.y, a.verdict, a.homeScore,
                       a.awayScore, a.receipt),
              std::tie(b.turn, b.homeTurn, b.kind, b.pukId, b.x, b.y, b.verdict, b.homeScore,
                       b.awayScore, b.receipt));
  }

  const std::string good = FormatHeldResult(againstAi);
  ASSERT_TRUE(ParseHeldResult(good));
  // A line of the program before, without the forfeit and the turns, still reads.
  const auto withoutTurns = ParseHeldResult("v3 abc 3 1234 5 - 2 0 1 2 1700000000 4 0 m-7");
  ASSERT_TRUE(withoutTurns);
  EXPECT_EQ(withoutTurns->matchId, "m-7");
  EXPECT_FALSE(withoutTurns->turns);
  EXPECT_EQ(withoutTurns->forfeit, Forfeit::None);
  // A line an older program held, without the counts of overruled reports, still reads.
  const auto older = ParseHeldResult("v1 abc 3 1234 5 - 2 0 1 2 1700000000");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->home.userId, "abc");
  EXPECT_EQ(older->home.disagreeingReports, 0);
  // And one of the program before, with the counts but without the match's id.
  const auto withoutId = ParseHeldResult("v2 abc 3 1234 5 - 2 0 1 2 1700000000 4 0");
  ASSERT_TRUE(withoutId);
  EXPECT_EQ(withoutId->home.disagreeingReports, 4);
  EXPECT_EQ(withoutId->matchId, "");
  for (const std::string& bad : std::vector<std::string>{
           "",
           "v1",
           "v5" + good.substr(2),  // a format this program cannot read
           [&] {                   // not a match id
             std::string line = FormatHeldResult(human);
             return line.replace(line.find(human.matchId), human.matchId.size(), "a;b");
           }(),
           good.substr(0, good.size() - 4) + " 3 -",        // no such forfeit
           good.substr(0, good.size() - 1) + "[]",          // turns that are not an object
           good.substr(0, good.size() - 1) + "{\"turns\"",  // turns that are not JSON
           [&] {                                            // a turn 0
             std::string line = turnsLine;
             return line.replace(line.find("[[1,"), 4, "[[0,");
           }(),
           [&] {  // a turn of the wrong shape
             std::string line = turnsLine;
             return line.replace(line.find(",\"r1\"]"), 6, "]");
           }(),
           "v3 abc 3 1234 5 - 2 0 1 2 1700000000 4 0 m-7 0 -",  // the older format, and more
           "v1" + good.substr(2),                          // the older format's words, and more
           "v2 abc 3 1234 5 - 2 0 1 2 1700000000 0 -1",    // a negative count
           good + " 7",                                    // a word too many
           good.substr(0, good.rfind(' ')),                // a word too few
           good + " ",                                     // a trailing space
           "v1 a;b 3 1234 5 - 2 0 1 2 1700000000",         // not a user id
           "v1 abc -3 1234 5 - 2 0 1 2 1700000000",        // a negative score
           "v1 abc 3 1234 0 - 2 0 1 2 1700000000",         // level 0
           "v1 abc 3 12x4 5 - 2 0 1 2 1700000000",         // not a number
           "v1 abc 3 99999999999 5 - 2 0 1 2 1700000000",  // beyond an int
           "v1  abc 3 1234 5 - 2 0 1 2 1700000000",        // an empty word
           "v1 " + std::string(65, 'a') + " 3 1 1 - 2 0 1 2 1",  // an id far too long
       })
    EXPECT_FALSE(ParseHeldResult(bad)) << bad;
}

}  // namespace
}  // namespace brindle::server
