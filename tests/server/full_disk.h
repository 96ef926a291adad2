#pragma once
// A full disk, as SQLite sees it, without filling one.

#include <sqlite3.h>

namespace brindle::server::testing {

// While it lives, every SQLite connection the process opens cannot grow the file past the pages
// it has then (PRAGMA max_page_count): its writes fail as on a full disk, SQLITE_FULL. Rows that
// another connection deletes free pages it can fill again, as deleting files frees a disk.
class FileCannotGrow {
 public:
  FileCannotGrow() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Cap)); }
  ~FileCannotGrow() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Cap)); }
  FileCannotGrow(const FileCannotGrow&) = delete;
  FileCannotGrow& operator=(const FileCannotGrow&) = delete;

 private:
  static int Cap(sqlite3* db, const char**, const sqlite3_api_routines*) {
    // The cap never goes below the file's size: this sets it to the size.
    return sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
  }
};

}  // namespace brindle::server::testing
