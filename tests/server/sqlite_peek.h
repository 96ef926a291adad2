#pragma once
// A look into a store file through a connection of the test's own, as another program has.

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace brindle::server::testing {

// The first column of the first row the SQL answers, as text; empty when none.
inline std::string QueryText(const std::filesystem::path& file, const char* sql) {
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

}  // namespace brindle::server::testing
