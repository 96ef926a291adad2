#pragma once
// Another program's hold on a store file, as an operator's sqlite3 shell or a backup tool takes
// it: a connection of its own inside BEGIN EXCLUSIVE (in write-ahead-log mode the write lock;
// readers go on reading).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>

namespace brindle::server::testing {

class DatabaseLock {
 public:
  explicit DatabaseLock(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    sqlite3_busy_timeout(db_, 10000);  // ms: the server may be writing just now
    held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~DatabaseLock() {
    Release();
    sqlite3_close(db_);
  }
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

  bool Held() const { return held_; }

  // The single number a query answers, seen from inside the holder's transaction; -1 when it
  // fails.
  int64_t Number(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

  void Release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace brindle::server::testing
