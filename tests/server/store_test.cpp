// The SQLite store on disk: its schema and modes, what it refuses, the grace of a replaced
// token, and that a token never reaches the file.

#include "server/store/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "server_fixture.h"

namespace brindle::server {
namespace {

using testing::TempDirectory;

std::string QueryText(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int64_t kCreated = 1700000000;  // seconds since the epoch: the tests' own clock

NewUser Guest(const std::string& token) {
  return NewUser{NewUserId(), NewGuestName(), HashToken(token), 1, kCreated};
}

// Runs SQL on the file through a connection of its own; false when any of it fails.
bool ExecuteSql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

TEST(StoreTest, NewFileIsMigratedInWalModeAndNewerFilesAreRefused) {
  TempDirectory dir;
  const auto file = dir.Path() / "store.sqlite3";
  {
    SqliteStore store(file);
    EXPECT_EQ(store.FileSchemaVersion(), SqliteStore::SchemaVersion());
    EXPECT_GE(SqliteStore::SchemaVersion(), 2);
  }
  EXPECT_EQ(QueryText(file, "PRAGMA journal_mode"), "wal");
  // Opening again applies nothing twice.
  EXPECT_EQ(SqliteStore(file).FileSchemaVersion(), SqliteStore::SchemaVersion());

  const auto newer = dir.Path() / "newer.sqlite3";
  QueryText(newer, "PRAGMA user_version = 99");
  EXPECT_THROW(SqliteStore{newer}, StoreError);
  EXPECT_EQ(QueryText(newer, "PRAGMA user_version"), "99");
}

TEST(StoreTest, MatchResultsAddUpAndOneForAnUnknownPlayerChangesNothing) {
  TempDirectory dir;
  SqliteStore store(dir.Path() / "store.sqlite3");
  const User alice = store.CreateUser(Guest(NewToken()));

  store.RecordMatchResult({{alice.id, 2, 40, 1, 3}, {"", 0}, 1, 1700000100});
  // The foreign key refuses the unknown opponent, and the whole result goes with it.
  EXPECT_THROW(
      store.RecordMatchResult({{alice.id, 5, 999, 9, 4}, {"no-such-user", 0, 1, 1}, 2, 1700000200}),
      StoreError);
  const User after = *store.FindUserById(alice.id);
  EXPECT_EQ(after.experience, 40);
  EXPECT_EQ(after.level, 1);
  EXPECT_EQ(after.disagreeingReports, 3);  // the refused result's reports are not counted
  store.RecordMatchResult({{alice.id, 0, 60, 1, 2}, {"", 1}, 1, 1700000300});
  EXPECT_EQ(store.FindUserById(alice.id)->disagreeingReports, 5);  // the counts add up
  const std::vector<MatchResult> matches = store.MatchResultsOf(alice.id, 10);
  ASSERT_EQ(matches.size(), 2u);  // newest first
  EXPECT_EQ(matches[1].home.score, 2);
  EXPECT_TRUE(matches[1].away.userId.empty());
  EXPECT_EQ(matches[1].fieldId, 1);
}

TEST(StoreTest, OnlyTheTokensHashReachesTheFile) {
  TempDirectory dir;
  const auto file = dir.Path() / "store.sqlite3";
  const std::string first = NewToken(), second = NewToken();
  {
    SqliteStore store(file);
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
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    bytes += FileBytes(entry.path());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(first), std::string::npos);
  EXPECT_EQ(bytes.find(second), std::string::npos);
}

// One user's tokens through sign-ins, uses, a lost answer, replays, the end of a grace and the
// end of the memory of retired tokens, step by step on one store.
TEST(StoreTest, AReplacedTokenSignsInUntilItsSuccessorIsUsed) {
  TempDirectory dir;
  SqliteStore store(dir.Path() / "store.sqlite3");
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

// A file of the version before token grace keeps its users: their tokens sign in, and the
// first sign-in after the upgrade keeps the replaced token in grace as for any other.
TEST(StoreTest, AnOlderFileKeepsItsUsersAndTheirTokens) {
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

TEST(StoreTest, TokensAreLongRandomAndStrictlyFormed) {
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
