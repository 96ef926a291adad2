#include "server/store/sqlite.h"

#include <algorithm>
#include <thread>

#include "platform/log.h"
#include "server/store/store.h"

namespace brindle::server {
namespace {

using Clock = std::chrono::steady_clock;

// StoreUnavailable when the same statement may succeed later, so a writer can try again:
// another connection holds the lock (after the lock wait), the disk is full, an I/O failed.
// The transaction is rolled back then, by SQLite itself or by Transaction. StoreError for
// everything else. `code` may be an extended result code.
[[noreturn]] void Throw(int code, std::string message) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
      throw StoreUnavailable(std::move(message));
    default:
      throw StoreError(std::move(message));
  }
}

void Check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK)
    Throw(code, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  Check(db_,
        sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_,
                           nullptr),
        "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

Statement& Statement::Reset() {
  sqlite3_reset(statement_);
  // sqlite3_reset keeps the bindings; clearing them makes a parameter the next run leaves unbound
  // NULL, not a stale value.
  sqlite3_clear_bindings(statement_);
  return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
  Check(db_, sqlite3_bind_int64(statement_, index, value), "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  Check(db_,
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8),
        "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::span<const uint8_t> blob) {
  Check(db_, sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT),
        "bind");
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check(db_, sqlite3_bind_null(statement_, index), "bind");
  return *this;
}

bool Statement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement's own error, before the reset below clears it.
  const std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(statement_);
  Throw(code, "step: " + message);
}

void Statement::Run() {
  while (Step()) {
  }
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // The length is asked for after the text, since fetching the text may convert the value; NULL
  // reads as an empty string.
  return text ? std::string(reinterpret_cast<const char*>(text),
                            size_t(sqlite3_column_bytes(statement_, column)))
              : std::string();
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Database::Database(const std::filesystem::path& file) {
  // SQLite counts every allocation under a mutex of the whole process, for statistics that
  // nothing here reads; it can be switched off only before SQLite starts.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // too late when another library started it
    return true;
  }();
  (void)configured;
  const int code = sqlite3_open_v2(
      file.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  if (code != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw StoreError("open " + file.string() + ": " + message);
  }
}

Database::~Database() {
  // Closing the last connection checkpoints the write-ahead log into the database file.
  if (sqlite3_close(db_) != SQLITE_OK)
    LogError(std::string("store: close failed: ") + sqlite3_errmsg(db_));
}

void Database::Execute(const char* sql) {
  char* error = nullptr;
  if (const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &error); code != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    Throw(code, "execute: " + message);
  }
}

int64_t Database::Changes() const {
  return sqlite3_changes64(db_);
}

void Database::WaitForLocks(std::chrono::milliseconds timeout) {
  lockTimeout_ = timeout;
  sqlite3_busy_handler(db_, &Database::OnBusy, this);
}

void Database::GiveUpWaitingAt(Clock::time_point deadline) {
  giveUpAt_ = deadline;
}

int Database::OnBusy(void* database, int attempt) {
  Database& db = *static_cast<Database*>(database);
  const Clock::time_point now = Clock::now();
  if (attempt == 0) db.waitBegan_ = now;
  const Clock::time_point end = std::min(db.waitBegan_ + db.lockTimeout_, db.giveUpAt_.load());
  if (now >= end) return 0;  // SQLite answers busy
  // Short naps first, so a lock held for a moment costs little; a nap is at most 16 ms, which
  // bounds how late a deadline set meanwhile is seen.
  const Clock::duration nap = std::chrono::milliseconds(1 << std::min(attempt, 4));
  std::this_thread::sleep_for(std::min(nap, end - now));
  return 1;
}

Transaction::Transaction(Database& db, Kind kind)
    : db_(db), nested_(sqlite3_get_autocommit(db.Handle()) == 0) {
  db_.Execute(nested_ ? "SAVEPOINT step" : kind == Kind::Read ? "BEGIN" : "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  // SQLite rolls a transaction back by itself on some failures (a full disk, an I/O error);
  // then none is left to roll back.
  if (done_ || sqlite3_get_autocommit(db_.Handle())) return;
  try {
    // A savepoint rolled back stays open until released.
    db_.Execute(nested_ ? "ROLLBACK TO step; RELEASE step" : "ROLLBACK");
  } catch (const StoreError& error) {
    LogError(std::string("store: rollback failed: ") + error.what());
  }
}

void Transaction::Commit() {
  db_.Execute(nested_ ? "RELEASE step" : "COMMIT");
  done_ = true;
}

}  // namespace brindle::server
