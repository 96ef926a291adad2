// The SQLite store on disk: its schema and modes, what it refuses, and that a token never
// reaches the file.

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

NewUser Guest(const std::string& token) {
  return NewUser{NewUserId(), NewGuestName(), HashToken(token), 1, 1700000000};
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

TEST(StoreTest, MatchResultForAnUnknownPlayerChangesNothing) {
  TempDirectory dir;
  SqliteStore store(dir.Path() / "store.sqlite3");
  const User alice = store.CreateUser(Guest(NewToken()));

  store.RecordMatchResult({{alice.id, 2, 40, 1}, {"", 0}, 1, 1700000100});
  // The foreign key refuses the unknown opponent, and the whole result goes with it.
  EXPECT_THROW(
      store.RecordMatchResult({{alice.id, 5, 999, 9}, {"no-such-user", 0, 1, 1}, 2, 1700000200}),
      StoreError);
  const User after = *store.FindUserById(alice.id);
  EXPECT_EQ(after.experience, 40);
  EXPECT_EQ(after.level, 1);
  const std::vector<MatchResult> matches = store.MatchResultsOf(alice.id, 10);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].home.score, 2);
  EXPECT_TRUE(matches[0].away.userId.empty());
  EXPECT_EQ(matches[0].fieldId, 1);
}

TEST(StoreTest, OnlyTheTokensHashReachesTheFile) {
  TempDirectory dir;
  const auto file = dir.Path() / "store.sqlite3";
  const std::string first = NewToken(), second = NewToken();
  {
    SqliteStore store(file);
    const User user = store.CreateUser(Guest(first));
    EXPECT_EQ(store.FindUserByToken(HashToken(first))->id, user.id);
    ASSERT_TRUE(store.RotateToken(HashToken(first), HashToken(second)));
    EXPECT_FALSE(store.FindUserByToken(HashToken(first)));
    EXPECT_FALSE(store.RotateToken(HashToken(first), HashToken(NewToken())));
    EXPECT_TRUE(store.SetAvatar(HashToken(second), 4));
    EXPECT_FALSE(store.SetAvatar(HashToken(first), 5));
    EXPECT_EQ(store.FindUserById(user.id)->avatarId, 4);
  }
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    bytes += FileBytes(entry.path());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(first), std::string::npos);
  EXPECT_EQ(bytes.find(second), std::string::npos);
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
