#pragma once
// A thin RAII layer over the SQLite C API. Values reach SQL only as bound parameters; the SQL
// texts are constants of the program. Every failure throws StoreError with SQLite's message.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brindle::server {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Clears the previous run's state and bindings; call before binding a new run.
  Statement& Reset();
  // Parameters are numbered from 1, as in SQL's "?1".
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, std::span<const uint8_t> blob);
  Statement& BindNull(int index);

  // True while a row is available; false when the statement is done.
  bool Step();
  // Steps until done, for statements that return no rows.
  void Run();

  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs constant SQL that binds nothing (schema, pragmas, transaction control).
  void Execute(const char* sql);
  int64_t Changes() const;
  sqlite3* Handle() const { return db_; }

  // How long a statement waits for a lock another connection holds before it fails as
  // unavailable; none until this is called.
  void WaitForLocks(std::chrono::milliseconds timeout);
  // From `deadline` on, waits for a lock end at once whatever their time-out, also one under
  // way. Safe from any thread, while another uses the connection.
  void GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline);

 private:
  static int OnBusy(void* database, int attempt);

  sqlite3* db_ = nullptr;
  std::chrono::milliseconds lockTimeout_{0};
  std::chrono::steady_clock::time_point waitBegan_;  // of the wait under way, for OnBusy
  std::atomic<std::chrono::steady_clock::time_point> giveUpAt_{
      std::chrono::steady_clock::time_point::max()};
};

// BEGIN IMMEDIATE on construction (BEGIN for reads only, which see one snapshot of the file
// and take no lock from other writers); ROLLBACK on destruction unless committed. Within a
// transaction under way it is a savepoint of it instead, so one step of several that share a
// commit can fail alone.
class Transaction {
 public:
  enum class Kind { Write, Read };
  explicit Transaction(Database& db, Kind kind = Kind::Write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  const bool nested_;
  bool done_ = false;
};

}  // namespace brindle::server
