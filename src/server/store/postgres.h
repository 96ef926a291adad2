#pragma once
// A thin RAII layer over libpq. Values reach the server only as parameters ($1, $2, ...), sent
// apart from the SQL text; the SQL texts are constants of the program. A failure throws
// StoreUnavailable when trying again later may succeed (the connection is lost, a lock or a
// serialisation conflict, a full disk, a statement cancelled), StoreError for everything else,
// with the server's message.

#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::server {

// One parameter of a statement: text, a number (sent as its decimal text), bytes (sent in
// binary, for bytea) or NULL.
class PgValue {
 public:
  // Implicit, so that a call lists its values as they are.
  PgValue(std::string_view text) : text_(text) {}             // NOLINT
  PgValue(const std::string& text) : text_(text) {}           // NOLINT
  PgValue(const char* text) : text_(text) {}                  // NOLINT
  PgValue(int64_t number) : text_(std::to_string(number)) {}  // NOLINT
  PgValue(int number) : text_(std::to_string(number)) {}      // NOLINT
  template <size_t N>
  PgValue(const std::array<uint8_t, N>& bytes)  // NOLINT
      : text_(std::in_place, reinterpret_cast<const char*>(bytes.data()), N), binary_(true) {}
  static PgValue Null() { return PgValue(); }

 private:
  friend class PgConnection;
  PgValue() = default;
  std::optional<std::string> text_;
  bool binary_ = false;
};

// The rows of one statement, in text format.
class PgRows {
 public:
  explicit PgRows(PGresult* result) : result_(result) {}

  int Count() const { return PQntuples(result_.get()); }
  // Rows changed by an INSERT, UPDATE or DELETE.
  int64_t Changed() const;
  std::string Text(int row, int column) const;
  int64_t Int(int row, int column) const;
  bool IsNull(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

class PgConnection {
 public:
  // Connects. `url` is a libpq connection URI or key=value string; a statement waits at most
  // `lockTimeout` for a lock another session holds.
  PgConnection(const std::string& url, std::chrono::milliseconds lockTimeout);
  ~PgConnection() = default;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs constant SQL that binds nothing (schema, transaction control); several statements may
  // be separated by ";".
  void Execute(const char* sql);
  // Runs a statement with its parameters; it is prepared on this connection at its first run
  // and reused from then on.
  PgRows Run(std::string_view sql, std::initializer_list<PgValue> values);
  // False once the connection is known to be lost.
  bool Healthy() const;
  // Opens the session again when it is lost, also when the server closed it while it was idle
  // (a restart): that much the socket has told by now. Throws StoreUnavailable when it cannot.
  void ReconnectIfLost();
  // Where the connection goes, for the log: host (or socket directory), port and database,
  // never the user's password.
  std::string Describe() const;
  // From any thread: asks the server to end the statement under way, which then throws
  // StoreUnavailable.
  void Cancel();
  // From now on a statement gives up on a lock at once. For the thread that uses it.
  void StopWaitingForLocks();

 private:
  void Configure();
  void SetLockTimeout(std::chrono::milliseconds timeout);
  bool Readable() const;
  PGresult* Check(PGresult* result, std::string_view what);
  std::string StatementName(std::string_view sql);

  struct Finish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };
  struct FreeCancel {
    void operator()(PGcancel* cancel) const { PQfreeCancel(cancel); }
  };
  std::unique_ptr<PGconn, Finish> connection_;
  std::vector<std::string> prepared_;  // statement i is named "s<i>" on this connection
  std::chrono::milliseconds lockTimeout_;
  bool waitsForLocks_ = true;
  std::mutex cancelMutex_;  // Cancel comes from another thread than the session's
  std::unique_ptr<PGcancel, FreeCancel> cancel_;  // of the current session
};

// BEGIN on construction; ROLLBACK on destruction unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& connection);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void Commit();

 private:
  PgConnection& connection_;
  bool done_ = false;
};

}  // namespace brindle::server
