// The queue that takes match results off the match server's thread, against SQLite on disk and
// a second connection that holds the database the way another program would.

#include "server/store/queued_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "database_lock.h"
#include "server/store/sqlite_store.h"
#include "server_fixture.h"

namespace brindle::server {
namespace {

using namespace std::chrono_literals;
using testing::DatabaseLock;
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

bool Logged(SharedLog& log, const std::string& fragment) {
  for (const std::string& line : log.Lines())
    if (line.find(fragment) != std::string::npos) return true;
  return false;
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
    settings.heldFile = held_;
    return std::make_unique<QueuedStore>(direct_, std::make_unique<SqliteStore>(file_, 20ms),
                                         settings);
  }

  // Alice (home) against Bob, or against the AI when `bobExperience` is negative.
  MatchResult Result(int aliceExperience, int bobExperience, int64_t finishedAt) const {
    MatchResult result;
    result.home = {alice_.id, 3, aliceExperience, 1 + aliceExperience / 250};
    if (bobExperience >= 0) result.away = {bob_.id, 1, bobExperience, 1 + bobExperience / 250};
    result.fieldId = 2;
    result.finishedAt = finishedAt;
    return result;
  }

  int64_t StoredResults() { return int64_t(direct_.MatchResultsOf(alice_.id, 100).size()); }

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
  ASSERT_TRUE(WaitForLog(log_, "the database is busy"));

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
  }

  const std::string good = FormatHeldResult(againstAi);
  ASSERT_TRUE(ParseHeldResult(good));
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
           "", "v1",
           "v4" + good.substr(2),                          // a format this program cannot read
           good.substr(0, good.rfind(' ')) + " a;b",       // not a match id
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
