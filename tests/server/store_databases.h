#pragma once
// The databases the store tests run on, each empty at the start of a test: a SQLite file on
// disk and a database of the tests' own PostgreSQL server.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "database_lock.h"
#include "scratch_postgres.h"
#include "server/store/postgres.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/tokens.h"
#include "server_fixture.h"
#include "sqlite_peek.h"

namespace brindle::server::testing {

inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr int64_t kCreated = 1700000000;  // seconds since the epoch: the tests' own clock

inline NewUser Guest(const std::string& token) {
  return NewUser{NewUserId(), NewGuestName(), HashToken(token), 1, kCreated};
}

// Runs SQL on the file through a connection of its own; false when any of it fails.
inline bool ExecuteSql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// As long as an operator's shell would wait for a lock.
inline constexpr std::chrono::seconds kLongLockWait(60);

// A database of one kind, empty at the start of each test.
class Database {
 public:
  virtual ~Database() = default;
  // A store on it with connections of its own, as another node or the next start opens.
  virtual std::unique_ptr<Store> Open() = 0;
  // The same, whose calls wait kLongLockWait for a lock another session holds.
  virtual std::unique_ptr<Store> OpenWaitingLong() = 0;
  // Another session's hold on the users, as an operator's shell takes it, until it is dropped;
  // nothing when it cannot be taken.
  virtual std::shared_ptr<void> HoldUsers() = 0;
  // The schema version the database records; -1 when none.
  virtual int StoredVersion() = 0;
  virtual void SetStoredVersion(int version) = 0;
  // Every byte the database keeps on disk.
  virtual std::string DiskBytes() = 0;
  // Runs SQL as an operator's shell would; false when any of it fails.
  virtual bool Execute(const char* sql) = 0;
  // The number the SQL answers (its first row and column); -1 when none.
  virtual int64_t Number(const char* sql) = 0;
};

class SqliteDatabase final : public Database {
 public:
  std::unique_ptr<Store> Open() override { return std::make_unique<SqliteStore>(file_); }
  std::unique_ptr<Store> OpenWaitingLong() override {
    return std::make_unique<SqliteStore>(file_, kLongLockWait);
  }
  std::shared_ptr<void> HoldUsers() override {
    auto lock = std::make_shared<DatabaseLock>(file_);
    return lock->Held() ? lock : nullptr;
  }
  int StoredVersion() override { return int(Number("PRAGMA user_version")); }
  void SetStoredVersion(int version) override {
    Execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
  }
  std::string DiskBytes() override {
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      bytes += FileBytes(entry.path());
    return bytes;
  }
  bool Execute(const char* sql) override { return ExecuteSql(file_, sql); }
  int64_t Number(const char* sql) override {
    const std::string number = QueryText(file_, sql);
    return number.empty() ? -1 : std::stoll(number);
  }
  const std::filesystem::path& File() const { return file_; }

 private:
  TempDirectory dir_;
  std::filesystem::path file_ = dir_.Path() / "store.sqlite3";
};

class PostgresDatabase final : public Database {
 public:
  std::unique_ptr<Store> Open() override { return std::make_unique<PostgresStore>(url_, 2); }
  std::unique_ptr<Store> OpenWaitingLong() override {
    return std::make_unique<PostgresStore>(url_, 1, kLongLockWait);
  }
  std::shared_ptr<void> HoldUsers() override {
    // Until the session ends with the connection.
    auto session = std::make_shared<PgConnection>(url_, kLongLockWait);
    session->Execute("BEGIN; LOCK TABLE users IN ACCESS EXCLUSIVE MODE");
    return session;
  }
  int StoredVersion() override { return int(Number("SELECT version FROM brindle_schema")); }
  void SetStoredVersion(int version) override {
    Execute(("UPDATE brindle_schema SET version = " + std::to_string(version)).c_str());
  }
  std::string DiskBytes() override { return ScratchPostgres::Shared().DataBytes(); }
  bool Execute(const char* sql) override {
    try {
      ScratchPostgres::Shared().Execute(url_, sql);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  int64_t Number(const char* sql) override { return ScratchPostgres::Shared().Number(url_, sql); }
  const std::string& Url() const { return url_; }

 private:
  std::string url_ = ScratchPostgres::Shared().NewDatabase();
};

enum class Kind { Sqlite, Postgres };

inline std::unique_ptr<Database> NewDatabase(Kind kind) {
  if (kind == Kind::Sqlite) return std::make_unique<SqliteDatabase>();
  return std::make_unique<PostgresDatabase>();
}

inline std::string KindName(const ::testing::TestParamInfo<Kind>& kind) {
  return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace brindle::server::testing
