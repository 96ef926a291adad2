// The stores on their databases, SQLite on disk and a real PostgreSQL server: their schemas,
// what they refuse, the grace of a replaced token, and that a token never reaches the disk.
// The same tests run on both; what only one database has (SQLite's modes and released files,
// PostgreSQL's several nodes and restarts) is tested on that one.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "database_lock.h"
#include "full_disk.h"
#include "scratch_postgres.h"
#include "server/store/postgres.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/wal_checkpointer.h"
#include "server_fixture.h"
#include "sqlite_peek.h"
#include "store_databases.h"

namespace brindle::server {
namespace {

using testing::Database;
using testing::ExecuteSql;
using testing::FileBytes;
using testing::Guest;
using testing::kCreated;
using testing::Kind;
using testing::NewDatabase;
using testing::PostgresDatabase;
using testing::QueryText;
using testing::ScratchPostgres;
using testing::SqliteDatabase;
using testing::TempDirectory;

class StoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    database_ = NewDatabase(GetParam());
    store_ = database_->Open();
  }

  std::unique_ptr<Database> database_;
  std::unique_ptr<Store> store_;
};

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                           return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(StoreTest, TheSchemaIsMigratedOnceAndANewerOneIsRefused) {
  EXPECT_EQ(PostgresStore::SchemaVersion(), SqliteStore::SchemaVersion());
  EXPECT_EQ(database_->StoredVersion(), SqliteStore::SchemaVersion());
  // Opening again applies nothing twice: the users stay.
  const User user = store_->CreateUser(Guest(NewToken()));
  store_.reset();
  EXPECT_TRUE(database_->Open()->FindUserById(user.id));
  EXPECT_EQ(database_->StoredVersion(), SqliteStore::SchemaVersion());

  database_->SetStoredVersion(99);
  EXPECT_THROW(database_->Open(), StoreError);
  EXPECT_EQ(database_->StoredVersion(), 99);
}

TEST(SqliteStoreTest, TheFileIsInWriteAheadLogMode) {
  SqliteDatabase database;
  database.Open();
  EXPECT_EQ(QueryText(database.File(), "PRAGMA journal_mode"), "wal");
}

// The log is folded into the database file by the store's own thread, not by the commits: with
// the writer idle, the file alone comes to hold the users, all but those of the last commits
// under the threshold; and under a writer that never pauses the log stays within its bound.
TEST(SqliteStoreTest, TheLogIsFoldedIntoTheFileAndStaysBounded) {
  SqliteDatabase database;
  std::unique_ptr<Store> store = database.Open();
  const std::filesystem::path log = database.File().string() + "-wal";
  // Each user is a commit of at least three pages (the row and its indexes): these make a log
  // past the threshold, and then several times the bound.
  constexpr int kFirst = 1500;
  constexpr int kUnfolded = WalCheckpointer::kFramesPerCheckpoint / 3;
  constexpr int kAll = 30000;
  uintmax_t largestLog = 0;
  for (int i = 0; i < kAll; ++i) {
    store->CreateUser(Guest(NewToken()));
    if (i % 100 == 0) largestLog = std::max(largestLog, std::filesystem::file_size(log));
    if (i + 1 != kFirst) continue;
    // The file alone, as a copy without its log shows it.
    TempDirectory copy;
    const std::filesystem::path file = copy.Path() / "copy.sqlite3";
    int64_t folded = 0;
    // A fold syncs the log and the file, which can take seconds on a disk busy with other
    // work: the wait is long, and ends as soon as the fold shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (folded < kFirst - kUnfolded && std::chrono::steady_clock::now() < deadline) {
      std::filesystem::copy_file(database.File(), file,
                                 std::filesystem::copy_options::overwrite_existing);
      const std::string users = QueryText(file, "SELECT count(*) FROM users");
      folded = users.empty() ? 0 : std::stoll(users);  // a copy torn by a fold under way: none
      if (folded < kFirst - kUnfolded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(folded, kFirst - kUnfolded);
    EXPECT_LE(folded, kFirst);
  }
  // The bound's frames, each a page and its header, and the log's own header.
  const uintmax_t page = uintmax_t(std::stoll(QueryText(database.File(), "PRAGMA page_size")));
  EXPECT_LE(
      largestLog,
      uintmax_t(WalCheckpointer::kLogCap + WalCheckpointer::kFramesPerCheckpoint) * (page + 24) +
          32);
  EXPECT_GT(largestLog, 0u);
}

TEST_P(StoreTest, MatchResultsAddUpAndOneForAnUnknownPlayerChangesNothing) {
  Store& store = *store_;
  const User alice = store.CreateUser(Guest(NewToken()));

  store.RecordMatchResult({{alice.id, 2, 40, 1, 3}, {"", 0}, 1, 1700000100, "m-1"});
  // The foreign key refuses the unknown opponent, and the whole result goes with it.
  EXPECT_THROW(store.RecordMatchResult(
                   {{alice.id, 5, 999, 9, 4}, {"no-such-user", 0, 1, 1}, 2, 1700000200, "m-2"}),
               StoreError);
  const User after = *store.FindUserById(alice.id);
  EXPECT_EQ(after.experience, 40);
  EXPECT_EQ(after.level, 1);
  EXPECT_EQ(after.disagreeingReports, 3);  // the refused result's reports are not counted
  const MatchResult again{{alice.id, 0, 60, 1, 2}, {"", 1}, 1, 1700000300, "m-3"};
  store.RecordMatchResult(again);
  EXPECT_EQ(store.FindUserById(alice.id)->disagreeingReports, 5);  // the counts add up
  // The same match written again (by a node that took it over) is stored once, counted once.
  store.RecordMatchResult(again);
  EXPECT_EQ(store.FindUserById(alice.id)->disagreeingReports, 5);
  const std::vector<MatchResult> matches = store.MatchResultsOf(alice.id, 10);
  ASSERT_EQ(matches.size(), 2u);  // newest first
  EXPECT_EQ(matches[1].home.score, 2);
  EXPECT_TRUE(matches[1].away.userId.empty());
  EXPECT_EQ(matches[1].fieldId, 1);
  EXPECT_EQ(matches[1].matchId, "m-1");
}

// Another session holds the users while a call waits for them, with a long time-out: the
// deadline ends that wait, and every wait after it at once, each a failure "for now" that
// changed nothing.
TEST_P(StoreTest, ADeadlineEndsTheWaitsForALock) {
  using namespace std::chrono_literals;
  const std::unique_ptr<Store> store = database_->OpenWaitingLong();
  std::shared_ptr<void> held = database_->HoldUsers();
  ASSERT_TRUE(held);
  const NewUser guest = Guest(NewToken());
  std::atomic<bool> done = false, gaveUp = false;
  std::thread call([&] {
    try {
      store->CreateUser(guest);
    } catch (const StoreUnavailable&) {
      gaveUp = true;
    }
    done = true;
  });
  store->GiveUpWaitingAt(std::chrono::steady_clock::now() + 200ms);
  // Without the deadline the call would wait a minute. The hold ends after 30 s at the latest
  // so that the test ends all the same; the call then succeeds, and the test fails.
  const auto bound = std::chrono::steady_clock::now() + 30s;
  while (!done && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(10ms);
  held.reset();
  call.join();
  EXPECT_TRUE(gaveUp);

  held = database_->HoldUsers();
  ASSERT_TRUE(held);
  EXPECT_THROW(store->CreateUser(Guest(NewToken())), StoreUnavailable);
  held.reset();
  EXPECT_FALSE(store_->FindUserById(guest.id));
}

TEST_P(StoreTest, OnlyTheTokensHashReachesTheDisk) {
  const std::string first = NewToken(), second = NewToken();
  {
    Store& store = *store_;
    const User user = store.CreateUser(Guest(first));
    EXPECT_EQ(store.FindUserByToken(HashToken(first))->id, user.id);
    ASSERT_TRUE(store.RotateToken(HashToken(first), HashToken(second), kCreated).user);
    EXPECT_FALSE(store.FindUserByToken(HashToken(first)));  // it reads current tokens only
    EXPECT_TRUE(store.SetAvatar(HashToken(second), 4, kCreated).user);
    // The successor was used, so the first token is retired.
    EXPECT_FALSE(store.SetAvatar(HashToken(first), 5, kCreated).user);
    EXPECT_FALSE(store.RotateToken(HashToken(first), HashToken(NewToken()), kCreated).user);
    EXPECT_EQ(store.FindUserById(user.id)->avatarId, 4);
  }
  store_.reset();  // SQLite folds its log into the file
  const std::string bytes = database_->DiskBytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(first), std::string::npos);
  EXPECT_EQ(bytes.find(second), std::string::npos);
}

// One user's tokens through sign-ins, uses, a lost answer, replays, the end of a grace and the
// end of the memory of retired tokens, step by step on one store.
TEST_P(StoreTest, AReplacedTokenSignsInUntilItsSuccessorIsUsed) {
  Store& store = *store_;
  std::vector<std::string> tokens;
  for (int i = 0; i < 6; ++i) tokens.push_back(NewToken());
  const User user = store.CreateUser(Guest(tokens[0]));
  const User bystander = store.CreateUser(Guest(NewToken()));

  enum class Op { SignIn, Use, Avatar };
  struct Step {
    const char* what;
    Op op;
    int token;   // index into `tokens`
    int fresh;   // for a sign-in: the new token's index
    int64_t at;  // seconds after kCreated
    TokenStanding expected;
  };
  constexpr int64_t kGrace = kTokenGraceSeconds;
  constexpr int64_t kLater = 1000;  // the second sign-in's time
  const Step steps[] = {
      {"sign-in with the first token", Op::SignIn, 0, 1, 0, TokenStanding::Current},
      {"the answer was lost: the same token again", Op::SignIn, 0, 2, 60, TokenStanding::Grace},
      {"the lost answer's token, which never arrived", Op::Use, 1, 0, 61, TokenStanding::Retired},
      {"still in grace while its successor is unused", Op::Use, 0, 0, 62, TokenStanding::Grace},
      {"the successor's first use", Op::Avatar, 2, 0, 63, TokenStanding::Current},
      {"a replay after the successor was used", Op::Use, 0, 0, 64, TokenStanding::Retired},
      {"a sign-in with the replayed token", Op::SignIn, 0, 3, 65, TokenStanding::Retired},
      {"the refusals changed nothing", Op::Use, 2, 0, 66, TokenStanding::Current},
      {"the next sign-in", Op::SignIn, 2, 4, kLater, TokenStanding::Current},
      {"the last second of its grace", Op::Use, 2, 0, kLater + kGrace - 1, TokenStanding::Grace},
      {"its grace is over", Op::Use, 2, 0, kLater + kGrace, TokenStanding::Retired},
      {"its successor was never used and still works", Op::Use, 4, 0, kLater + kGrace,
       TokenStanding::Current},
      {"a sign-in past the memory of the retired tokens", Op::SignIn, 4, 5,
       kLater + kRetiredTokenMemorySeconds + 1, TokenStanding::Current},
      {"a token retired long ago is forgotten", Op::Use, 2, 0,
       kLater + kRetiredTokenMemorySeconds + 2, TokenStanding::Unknown},
      {"the one just replaced is remembered, in grace", Op::Use, 4, 0,
       kLater + kRetiredTokenMemorySeconds + 2, TokenStanding::Grace},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const TokenHash hash = HashToken(tokens[size_t(step.token)]);
    const int64_t now = kCreated + step.at;
    const TokenUse use = step.op == Op::SignIn
                             ? store.RotateToken(hash, HashToken(tokens[size_t(step.fresh)]), now)
                         : step.op == Op::Use ? store.UseToken(hash, now)
                                              : store.SetAvatar(hash, 3, now);
    EXPECT_EQ(use.standing, step.expected);
    const bool accepted =
        step.expected == TokenStanding::Current || step.expected == TokenStanding::Grace;
    EXPECT_EQ(use.user.has_value(), accepted);
    if (use.user) {
      EXPECT_EQ(use.user->id, user.id);
    }
    EXPECT_EQ(use.retiredUserId, step.expected == TokenStanding::Retired ? user.id : "");
  }
  // The avatar was set once, through the token that was current then; nobody else changed.
  EXPECT_EQ(store.FindUserById(user.id)->avatarId, 3);
  EXPECT_EQ(store.FindUserById(bystander.id)->avatarId, 1);
  EXPECT_EQ(store.FindUserByToken(HashToken(tokens[5]))->id, user.id);
}

// Users with tokens in every standing, the same on every store it is given: ids and tokens are
// fixed by the seed, so two stores can be compared row for row.
struct SignInScene {
  std::vector<std::string> tokens;  // 0..9 as below; 10.. are the sign-ins' fresh ones
  std::vector<std::string> ids;

  SignInScene() {
    for (int i = 0; i < 32; ++i) tokens.push_back(NewToken());
    for (int i = 0; i < 32; ++i) ids.push_back(NewUserId());
  }
  TokenHash Hash(size_t token) const { return HashToken(tokens[token]); }

  // 0: retired since its successor 1 was used; 2: in grace, its successor 3 unused; 4: its
  // grace long over, successor 5 unused; 6: current, used; 7: never issued.
  void Build(Store& store) const {
    for (size_t user = 0; user < 4; ++user)
      store.CreateUser(
          {ids[user], "User " + std::to_string(user), Hash(user == 3 ? 6 : 2 * user), 1, kCreated});
    const int64_t longAgo = kCreated + 10;
    const int64_t now = kNow - kTokenGraceSeconds + 100;
    store.RotateToken(Hash(0), Hash(1), now);
    store.UseToken(Hash(1), now + 1);
    store.RotateToken(Hash(2), Hash(3), now);
    store.RotateToken(Hash(4), Hash(5), longAgo);
    store.UseToken(Hash(6), now);
  }

  // Every kind of sign-in, some depending on those before them in the same batch.
  std::vector<SignInRequest> Requests() const {
    const std::vector<std::optional<size_t>> presented = {
        3,             // current, unused: its first use ends 2's grace...
        2,             // ...so 2 is a replay now: a new guest
        0,             // retired: a new guest
        4,             // grace over: a new guest
        5,             // current, unused
        6,             // current, used
        10 + 5,        // the answer just given for 6, presented at once: current, and 6 retired
        10 + 5,        // again: in grace, since 10+6 is unused; that one is retired at once
        10 + 6,        // so this is a replay
        7,             // unknown
        std::nullopt,  // no token
        std::nullopt,
    };
    std::vector<SignInRequest> requests;
    for (size_t i = 0; i < presented.size(); ++i) {
      SignInRequest request;
      if (presented[i]) request.presented = Hash(*presented[i]);
      request.fresh = Hash(10 + i);
      request.guest = {ids[10 + i], "Guest " + std::to_string(i), request.fresh, 2, kNow};
      requests.push_back(request);
    }
    return requests;
  }

  // What each of the tokens signs in now, read only: the store's whole token state.
  std::vector<std::string> Holders(Store& store) const {
    std::vector<std::string> holders;
    for (size_t token = 0; token < tokens.size(); ++token) {
      const std::optional<User> current = store.FindUserByToken(Hash(token));
      holders.push_back(current ? current->id : "-");
    }
    return holders;
  }

  static constexpr int64_t kNow = kCreated + 2 * kTokenGraceSeconds;
};

std::string Describe(const SignInOutcome& outcome) {
  if (!outcome.signedIn) return "failed";
  const SignedIn& s = *outcome.signedIn;
  return std::to_string(int(s.presented.standing)) + " " + s.user.id + " " + s.user.name +
         (s.newGuest ? " new" : "") + " " + s.presented.retiredUserId;
}

// Sign-ins stored together in one commit give each the answer it would get alone, in their
// order, and leave the tokens as one by one would.
TEST_P(StoreTest, SignInsTogetherGiveWhatOneByOneGives) {
  const SignInScene scene;
  const std::vector<SignInRequest> requests = scene.Requests();
  const std::unique_ptr<Database> other = NewDatabase(GetParam());
  const std::unique_ptr<Store> alone = other->Open();
  scene.Build(*store_);
  scene.Build(*alone);

  const std::vector<SignInOutcome> together = store_->SignInAll(requests, SignInScene::kNow);
  ASSERT_EQ(together.size(), requests.size());
  const TokenStanding expected[] = {
      TokenStanding::Current, TokenStanding::Retired, TokenStanding::Retired,
      TokenStanding::Retired, TokenStanding::Current, TokenStanding::Current,
      TokenStanding::Current, TokenStanding::Grace,   TokenStanding::Retired,
      TokenStanding::Unknown, TokenStanding::Unknown, TokenStanding::Unknown};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("sign-in " + std::to_string(i));
    const SignInOutcome one{alone->SignIn(requests[i], SignInScene::kNow), nullptr};
    EXPECT_EQ(Describe(together[i]), Describe(one));
    ASSERT_TRUE(together[i].signedIn);
    EXPECT_EQ(together[i].signedIn->presented.standing, expected[i]);
    EXPECT_EQ(together[i].signedIn->newGuest,
              expected[i] != TokenStanding::Current && expected[i] != TokenStanding::Grace);
  }
  EXPECT_EQ(scene.Holders(*store_), scene.Holders(*alone));
  // A store opened afresh finds them: they were committed.
  EXPECT_EQ(scene.Holders(*database_->Open()), scene.Holders(*alone));
}

// A batch the database cannot commit (its file cannot grow, as on a full disk) fails every
// one of its sign-ins and stores none, even those that fitted before the room ran out.
TEST(SqliteStoreTest, ABatchThatCannotBeCommittedStoresNoneOfItsSignIns) {
  SqliteDatabase database;
  const SignInScene scene;
  scene.Build(*database.Open());
  const std::vector<std::string> before = scene.Holders(*database.Open());
  std::vector<SignInRequest> requests = scene.Requests();
  // Enough new guests to need pages the file does not have.
  for (int i = 0; i < 400; ++i) {
    SignInRequest guest;
    guest.fresh = HashToken(NewToken());
    guest.guest = {NewUserId(), std::string(200, 'g'), guest.fresh, 1, SignInScene::kNow};
    requests.push_back(guest);
  }
  std::vector<SignInOutcome> outcomes;
  {
    testing::FileCannotGrow full;
    outcomes = database.Open()->SignInAll(requests, SignInScene::kNow);
  }
  ASSERT_EQ(outcomes.size(), requests.size());
  for (const SignInOutcome& outcome : outcomes) {
    EXPECT_FALSE(outcome.signedIn);
    EXPECT_THROW(std::rethrow_exception(outcome.failure), StoreUnavailable);
  }
  EXPECT_EQ(scene.Holders(*database.Open()), before);
  EXPECT_EQ(QueryText(database.File(), "SELECT count(*) FROM users"), "4");
}

// A file of the version before token grace keeps its users: their tokens sign in, and the
// first sign-in after the upgrade keeps the replaced token in grace as for any other.
// Retired tokens are forgotten by age, whoever they were of: a sign-in removes rows past the
// memory of other users' too, a few at a time.
TEST_P(StoreTest, SignInsForgetTheOldestRetiredTokensOfAnyone) {
  std::string bystander = NewToken(), token = NewToken();
  store_->CreateUser(Guest(bystander));
  store_->CreateUser(Guest(token));
  for (int i = 0; i < 6; ++i) {  // six retired rows of the bystander's
    std::string fresh = NewToken();
    ASSERT_TRUE(store_->RotateToken(HashToken(bystander), HashToken(fresh), kCreated + i).user);
    bystander = fresh;
  }
  const int64_t past = kCreated + kRetiredTokenMemorySeconds + 10;
  // 6 + 1 new - 4 forgotten; then + 1 new - the 2 old ones left: the user's two, just retired.
  const int64_t expected[] = {3, 2};
  for (int64_t left : expected) {
    std::string fresh = NewToken();
    ASSERT_TRUE(store_->RotateToken(HashToken(token), HashToken(fresh), past).user);
    token = fresh;
    EXPECT_EQ(database_->Number("SELECT count(*) FROM retired_tokens"), left);
  }
}

// Schema 9 moved the grace of a replaced token from its retired row to its user's row: a
// database from before keeps every token's standing.
TEST_P(StoreTest, TokensKeepTheirStandingWhenTheGraceMovesToTheUsersRow) {
  const std::string a1 = NewToken(), a2 = NewToken(), b1 = NewToken(), b2 = NewToken(),
                    b3 = NewToken();
  const User alice = store_->CreateUser(Guest(a1));
  const User bob = store_->CreateUser(Guest(b1));
  ASSERT_EQ(store_->RotateToken(HashToken(a1), HashToken(a2), kCreated).standing,
            TokenStanding::Current);
  ASSERT_EQ(store_->RotateToken(HashToken(b1), HashToken(b2), kCreated).standing,
            TokenStanding::Current);
  ASSERT_EQ(store_->UseToken(HashToken(b2), kCreated).standing, TokenStanding::Current);
  ASSERT_EQ(store_->RotateToken(HashToken(b2), HashToken(b3), kCreated).standing,
            TokenStanding::Current);
  store_.reset();
  // Back to schema 8, the grace on the retired row.
  ASSERT_TRUE(database_->Execute(
      "ALTER TABLE retired_tokens ADD COLUMN grace_until INTEGER NOT NULL DEFAULT 0; UPDATE "
      "retired_tokens SET grace_until = (SELECT u.grace_until FROM users AS u WHERE u.key = "
      "retired_tokens.user_key AND u.grace_token_hash = retired_tokens.token_hash) WHERE EXISTS "
      "(SELECT 1 FROM users AS u WHERE u.key = retired_tokens.user_key AND u.grace_token_hash = "
      "retired_tokens.token_hash); DROP INDEX retired_tokens_by_age; CREATE INDEX "
      "retired_tokens_by_user ON retired_tokens (user_key, retired_at); CREATE INDEX "
      "retired_tokens_in_grace ON retired_tokens (user_key) WHERE grace_until <> 0; ALTER TABLE "
      "users DROP COLUMN grace_token_hash; ALTER TABLE users DROP COLUMN grace_until"));
  database_->SetStoredVersion(8);
  ASSERT_EQ(database_->Number("SELECT count(*) FROM retired_tokens WHERE grace_until <> 0"), 2);

  store_ = database_->Open();
  EXPECT_EQ(database_->StoredVersion(), SqliteStore::SchemaVersion());
  const struct {
    const std::string& token;
    TokenStanding standing;
    const User& user;
  } kCases[] = {
      {a1, TokenStanding::Grace, alice},   {b1, TokenStanding::Retired, bob},
      {b2, TokenStanding::Grace, bob},     {b3, TokenStanding::Current, bob},
      {a2, TokenStanding::Current, alice},  // its first use ends a1's grace
      {a1, TokenStanding::Retired, alice},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(&c - kCases));
    const TokenUse use = store_->UseToken(HashToken(c.token), kCreated + 1);
    EXPECT_EQ(use.standing, c.standing);
    EXPECT_EQ(use.user ? use.user->id : use.retiredUserId, c.user.id);
  }
}

TEST(SqliteStoreTest, AnOlderFileKeepsItsUsersAndTheirTokens) {
  TempDirectory dir;
  const auto file = dir.Path() / "store.sqlite3";
  const std::string token = NewToken(), fresh = NewToken();
  // Version 2 as it was released: users and match results.
  const std::string older =
      "CREATE TABLE users (key INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
      "token_hash BLOB NOT NULL UNIQUE, experience INTEGER NOT NULL DEFAULT 0 CHECK (experience "
      ">= 0), level INTEGER NOT NULL DEFAULT 1 CHECK (level >= 1), avatar_id INTEGER NOT NULL, "
      "created_at INTEGER NOT NULL) STRICT;"
      "CREATE TABLE match_results (key INTEGER PRIMARY KEY, home_user_id TEXT REFERENCES "
      "users(id), away_user_id TEXT REFERENCES users(id), home_score INTEGER NOT NULL, away_score "
      "INTEGER NOT NULL, home_experience INTEGER, home_level INTEGER, away_experience INTEGER, "
      "away_level INTEGER, field_id INTEGER NOT NULL, finished_at INTEGER NOT NULL) STRICT;"
      "INSERT INTO users (id, name, token_hash, experience, level, avatar_id, created_at) VALUES "
      "('old-user', 'Calm Heron 123', x'" +
      ToHex(HashToken(token)) + "', 520, 3, 2, 1600000000); PRAGMA user_version = 2;";
  ASSERT_TRUE(ExecuteSql(file, older.c_str()));

  SqliteStore store(file);
  EXPECT_EQ(store.FileSchemaVersion(), SqliteStore::SchemaVersion());
  const TokenUse signIn = store.RotateToken(HashToken(token), HashToken(fresh), kCreated);
  ASSERT_EQ(signIn.standing, TokenStanding::Current);
  EXPECT_EQ(signIn.user->id, "old-user");
  EXPECT_EQ(signIn.user->experience, 520);
  EXPECT_EQ(signIn.user->level, 3);
  EXPECT_EQ(store.UseToken(HashToken(token), kCreated + 1).standing, TokenStanding::Grace);
  EXPECT_EQ(store.UseToken(HashToken(fresh), kCreated + 2).standing, TokenStanding::Current);
  EXPECT_EQ(store.UseToken(HashToken(token), kCreated + 3).standing, TokenStanding::Retired);
}

// Nodes that start together on a new database: each migration is applied once, and all of
// them come up.
TEST(PostgresStoreTest, NodesThatStartTogetherMigrateTheDatabaseOnce) {
  PostgresDatabase database;
  std::atomic<int> started = 0;
  std::vector<std::thread> nodes;
  for (int i = 0; i < 4; ++i)
    nodes.emplace_back([&] {
      try {
        PostgresStore store(database.Url());
        ++started;
      } catch (const StoreError& error) {
        ADD_FAILURE() << error.what();
      }
    });
  for (std::thread& node : nodes) node.join();
  EXPECT_EQ(started, 4);
  EXPECT_EQ(database.StoredVersion(), PostgresStore::SchemaVersion());
}

// A lost answer retried on other nodes at the same moment: every sign-in gets the user, and
// of the new tokens only the last one written stays valid, as on one node one after another.
TEST(PostgresStoreTest, SignInsWithOneTokenOnSeveralNodesAtOnceLeaveOneCurrentToken) {
  PostgresDatabase database;
  std::vector<std::unique_ptr<Store>> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(database.Open());
  const std::string first = NewToken();
  const User user = nodes[0]->CreateUser(Guest(first));

  std::vector<std::string> fresh;
  for (size_t i = 0; i < nodes.size(); ++i) fresh.push_back(NewToken());
  std::vector<TokenUse> answers(nodes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < nodes.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        answers[i] = nodes[i]->RotateToken(HashToken(first), HashToken(fresh[i]), kCreated);
      } catch (const StoreError& error) {
        ADD_FAILURE() << error.what();
      }
    });
  for (std::thread& thread : threads) thread.join();

  int current = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i].user);
    EXPECT_EQ(answers[i].user->id, user.id);
    if (nodes[0]->FindUserByToken(HashToken(fresh[i]))) {
      ++current;
      continue;
    }
    EXPECT_EQ(nodes[0]->UseToken(HashToken(fresh[i]), kCreated + 1).standing,
              TokenStanding::Retired);
  }
  EXPECT_EQ(current, 1);
  EXPECT_EQ(nodes[0]->UseToken(HashToken(first), kCreated + 1).standing, TokenStanding::Grace);
}

// The server restarts, cutting every session: the store's next calls open new ones.
// Sign-ins handed over without waiting run on the store's own threads and connections: each is
// answered once, with what a sign-in alone gives, also those still waiting when the store
// closes.
TEST(PostgresStoreTest, SignInsLaterAreEachAnsweredOnceAlsoAtClose) {
  PostgresDatabase database;
  const SignInScene scene;
  std::unique_ptr<Store> store = database.Open();
  scene.Build(*store);
  const std::vector<SignInRequest> requests = scene.Requests();
  // Those of the scene whose outcome depends on no other: tokens of different users.
  const size_t independent[] = {0, 2, 3, 4, 5, 9, 10, 11};
  const std::unique_ptr<Database> other = NewDatabase(Kind::Postgres);
  const std::unique_ptr<Store> alone = other->Open();
  scene.Build(*alone);
  std::mutex mutex;
  std::vector<std::string> answers(requests.size());
  std::vector<int> calls(requests.size(), 0);
  for (size_t i : independent) {
    store->SignInLater(requests[i], SignInScene::kNow, [&, i](SignInOutcome outcome) {
      std::lock_guard lock(mutex);
      answers[i] = Describe(outcome);
      ++calls[i];
    });
  }
  store.reset();  // answers what still waits, then closes
  for (size_t i : independent) {
    SCOPED_TRACE("sign-in " + std::to_string(i));
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(answers[i], Describe({alone->SignIn(requests[i], SignInScene::kNow), nullptr}));
  }
  EXPECT_EQ(scene.Holders(*database.Open()), scene.Holders(*alone));
}

TEST(PostgresStoreTest, AStoreCarriesOnAfterTheServerRestarts) {
  PostgresDatabase database;
  const std::unique_ptr<Store> store = database.Open();
  const std::string token = NewToken();
  const User user = store->CreateUser(Guest(token));
  ScratchPostgres::Shared().Restart();
  for (int call = 0; call < 3; ++call) {  // each of the pool's connections, and one again
    SCOPED_TRACE(call);
    EXPECT_EQ(store->FindUserById(user.id)->name, user.name);
  }
  EXPECT_EQ(store->RotateToken(HashToken(token), HashToken(NewToken()), kCreated).standing,
            TokenStanding::Current);
}

// Tokens and ids come from a pool of random bytes per thread: no two threads, and no parent and
// child after a fork, may hand out the same bytes.
TEST(TokenTest, TokensFromSeveralThreadsAndAForkedChildAreAllDifferent) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;  // many times what one pool holds
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (auto& mine : made)
    threads.emplace_back([&mine] {
      for (int i = 0; i < kEach; ++i) {
        mine.push_back(NewToken());
        mine.push_back(NewUserId());
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& mine : made) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach * 2));

  NewToken();  // this thread's pool now holds bytes a child would inherit
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string token = NewToken();
    const ssize_t written = ::write(pipe[1], token.data(), token.size());
    _exit(written == ssize_t(token.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string childToken(64, '\0');
  const ssize_t read = ::read(pipe[0], childToken.data(), childToken.size());
  ::close(pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(read, 64);
  EXPECT_TRUE(IsWellFormedToken(childToken));
  EXPECT_NE(childToken, NewToken());
}

TEST(TokenTest, TokensAreLongRandomAndStrictlyFormed) {
  const std::string token = NewToken();
  EXPECT_TRUE(IsWellFormedToken(token));
  EXPECT_NE(token, NewToken());
  EXPECT_EQ(ToHex(HashToken("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const std::string& bad : {std::string(), token.substr(1), token + "0", std::string(64, 'A'),
                                 std::string(63, 'a') + "g", std::string(63, 'a') + "'"})
    EXPECT_FALSE(IsWellFormedToken(bad)) << bad;
}

}  // namespace
}  // namespace brindle::server
