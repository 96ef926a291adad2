#pragma once
// A PostgreSQL server of the tests' own, started by scripts/lib/scratch-postgres in a scratch
// directory on first use and stopped when the test program ends. Each test takes a database of
// its own from it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "server_fixture.h"

namespace brindle::server::testing {

class ScratchPostgres {
 public:
  // The one server of this test program; started the first time. Throws std::runtime_error
  // when it cannot start.
  static ScratchPostgres& Shared();
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  // A new, empty database; its URL.
  std::string NewDatabase();
  // Runs constant SQL on a database, as an operator's shell would.
  void Execute(const std::string& url, const char* sql);
  // A number the SQL answers on that database (its first row and column); -1 when none.
  int64_t Number(const std::string& url, const char* sql);
  // Every byte the server keeps on disk, after a checkpoint.
  std::string DataBytes();
  // Stops the server and starts it again on the same data: every session is cut.
  void Restart();

 private:
  ScratchPostgres();
  void Script(const std::string& arguments, std::string* output = nullptr);

  TempDirectory directory_;
  std::filesystem::path dir_;
  int databases_ = 0;
};

}  // namespace brindle::server::testing
