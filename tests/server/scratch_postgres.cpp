/*
 * Runs a throwaway PostgreSQL server by calling a shell script that starts, restarts and stops it
 * in a temporary directory. The first call of Shared() starts the server, and tests then take URLs
 * from NewDatabase() and pass them to Execute() or Number(), which open a new connection for each
 * call. The URLs name a socket directory as host, so connections use a Unix socket rather than a
 * TCP port.
 */
#include "scratch_postgres.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "server/store/postgres.h"

namespace brindle::server::testing {
namespace {

// Without BRINDLE_ROOT the path is relative, so the tests must then run from the directory that
// holds scripts/.
std::filesystem::path ScriptPath() {
  const char* root = std::getenv("BRINDLE_ROOT");
  return std::filesystem::path(root ? root : ".") / "scripts/lib/scratch-postgres";
}

}  // namespace

ScratchPostgres& ScratchPostgres::Shared() {
  static ScratchPostgres server;
  return server;
}

ScratchPostgres::ScratchPostgres() : dir_(directory_.Path() / "postgres") {
  // Its data is thrown away: nothing need reach the disk before a test goes on.
  setenv("BRINDLE_PG_OPTIONS", "-c fsync=off -c full_page_writes=off", 1);
  // The script inherits this process's environment, so the options above must be set before it
  // runs.
  Script("start '" + dir_.string() + "'");
}

// An exception leaving a destructor would end the program, so a failed stop is swallowed.
ScratchPostgres::~ScratchPostgres() {
  try {
    Script("stop '" + dir_.string() + "'");
  } catch (const std::exception&) {
    // The directory goes with the test program in any case.
  }
}

// The shell parses the arguments, so callers quote paths themselves. Output is read to its end
// before pclose, so the script cannot block on a full pipe.
void ScratchPostgres::Script(const std::string& arguments, std::string* output) {
  const std::string command = "bash '" + ScriptPath().string() + "' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("scratch-postgres: cannot run " + command);
  std::string text;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("scratch-postgres failed: " + command);
  if (output) *output = text;
}

std::string ScratchPostgres::NewDatabase() {
  const std::string name = "test" + std::to_string(++databases_);
  Execute("postgresql:///brindle?host=" + (dir_ / "socket").string() + "&user=brindle",
          ("CREATE DATABASE " + name).c_str());
  return "postgresql:///" + name + "?host=" + (dir_ / "socket").string() + "&user=brindle";
}

// As an operator's shell waits for a lock: long.
constexpr std::chrono::seconds kShellLockWait(60);

void ScratchPostgres::Execute(const std::string& url, const char* sql) {
  PgConnection(url, kShellLockWait).Execute(sql);
}

int64_t ScratchPostgres::Number(const std::string& url, const char* sql) {
  PgConnection connection(url, kShellLockWait);
  const PgRows rows = connection.Run(sql, {});
  // An aggregate such as max() over an empty table gives one row holding NULL, which also becomes
  // -1.
  return rows.Count() && !rows.IsNull(0, 0) ? rows.Int(0, 0) : -1;
}

std::string ScratchPostgres::DataBytes() {
  // The checkpoint flushes changed pages from memory to the data files read below.
  Execute("postgresql:///brindle?host=" + (dir_ / "socket").string() + "&user=brindle",
          "CHECKPOINT");
  std::string bytes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bytes;
}

void ScratchPostgres::Restart() {
  Script("restart '" + dir_.string() + "'");
}

}  // namespace brindle::server::testing
