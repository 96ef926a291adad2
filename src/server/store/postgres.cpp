#include "server/store/postgres.h"

#include <algorithm>
#include <charconv>
#include <string>

#include <poll.h>

#include "platform/log.h"
#include "server/store/store.h"

namespace brindle::server {
namespace {

// The conditions under which the same call may succeed later and changed nothing: the
// connection is gone (the server restarts, the network drops), a lock or serialisation
// conflict, the server refusing connections for now, its disk full or failing, a statement
// cancelled (the lock wait of a process that stops).
bool Transient(std::string_view state) {
  static constexpr std::string_view kTransient[] = {"40001", "40P01", "55P03", "57P01", "57P02",
                                                    "57P03", "53300", "53100", "58030", "57014"};
  return state.starts_with("08") ||
         std::find(std::begin(kTransient), std::end(kTransient), state) != std::end(kTransient);
}

std::string Message(PGconn* connection) {
  std::string message = PQerrorMessage(connection);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

int64_t PgRows::Changed() const {
  const char* count = PQcmdTuples(result_.get());
  int64_t changed = 0;
  std::from_chars(count, count + std::char_traits<char>::length(count), changed);
  return changed;
}

std::string PgRows::Text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column), size_t(PQgetlength(result_.get(), row, column))};
}

int64_t PgRows::Int(int row, int column) const {
  const char* text = PQgetvalue(result_.get(), row, column);
  const char* end = text + PQgetlength(result_.get(), row, column);
  int64_t value = 0;
  if (std::from_chars(text, end, value).ptr != end)
    throw StoreError("store: column " + std::to_string(column) + " is not a number");
  return value;
}

bool PgRows::IsNull(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) != 0;
}

PgConnection::PgConnection(const std::string& url, std::chrono::milliseconds lockTimeout)
    : connection_(PQconnectdb(url.c_str())), lockTimeout_(lockTimeout) {
  if (!connection_) throw StoreError("store: out of memory");
  if (PQstatus(connection_.get()) != CONNECTION_OK)
    throw StoreUnavailable("store: cannot connect to PostgreSQL: " + Message(connection_.get()));
  Configure();
}

void PgConnection::Configure() {
  // The server's notices ("already exists, skipping") are for a person at a shell; warnings
  // and worse go to the log.
  PQsetNoticeProcessor(
      connection_.get(),
      [](void*, const char* message) {
        std::string text = message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        LogWarning("store: PostgreSQL says: " + text);
      },
      nullptr);
  Execute("SET client_min_messages = warning");
  // A session that holds a lock for long (an operator's, a stuck node's) costs a call that
  // much, not forever.
  SetLockTimeout(waitsForLocks_ ? lockTimeout_ : std::chrono::milliseconds(1));
  std::lock_guard lock(cancelMutex_);
  cancel_.reset(PQgetCancel(connection_.get()));
}

void PgConnection::SetLockTimeout(std::chrono::milliseconds timeout) {
  // SET takes no parameters; the number is the program's own.
  Execute(("SET lock_timeout = " + std::to_string(std::max<int64_t>(timeout.count(), 1))).c_str());
}

void PgConnection::Cancel() {
  std::lock_guard lock(cancelMutex_);
  char error[256];
  if (cancel_) PQcancel(cancel_.get(), error, sizeof error);
}

void PgConnection::StopWaitingForLocks() {
  if (!waitsForLocks_) return;
  waitsForLocks_ = false;
  SetLockTimeout(std::chrono::milliseconds(1));
}

bool PgConnection::Readable() const {
  pollfd socket{PQsocket(connection_.get()), POLLIN, 0};
  return poll(&socket, 1, 0) == 1;
}

bool PgConnection::Healthy() const {
  return PQstatus(connection_.get()) == CONNECTION_OK;
}

void PgConnection::ReconnectIfLost() {
  // Reads what has arrived while the session was idle, without waiting: a server that shuts
  // down sends its farewell and then ends the stream, and only reading that end tells libpq.
  for (int reads = 0; reads < 8 && Healthy() && Readable(); ++reads)
    if (PQconsumeInput(connection_.get()) == 0) break;
  if (Healthy()) return;
  prepared_.clear();  // the server forgot them with the old session
  PQreset(connection_.get());
  if (!Healthy())
    throw StoreUnavailable("store: cannot reconnect to PostgreSQL: " + Message(connection_.get()));
  Configure();
}

std::string PgConnection::Describe() const {
  PGconn* c = connection_.get();
  return std::string("PostgreSQL ") + PQhost(c) + ":" + PQport(c) + "/" + PQdb(c);
}

PGresult* PgConnection::Check(PGresult* result, std::string_view what) {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = "store: " + std::string(what) + ": " + Message(connection_.get());
  const bool transient = !Healthy() || (state && Transient(state));
  PQclear(result);
  if (transient) throw StoreUnavailable(std::move(message));
  throw StoreError(std::move(message));
}

void PgConnection::Execute(const char* sql) {
  PQclear(Check(PQexec(connection_.get(), sql), "execute"));
}

std::string PgConnection::StatementName(std::string_view sql) {
  auto known = std::find(prepared_.begin(), prepared_.end(), sql);
  if (known == prepared_.end()) {
    const std::string name = "s" + std::to_string(prepared_.size());
    // The parameter types come from the statement's own text and columns.
    PQclear(Check(PQprepare(connection_.get(), name.c_str(), std::string(sql).c_str(), 0, nullptr),
                  "prepare"));
    known = prepared_.insert(prepared_.end(), std::string(sql));
  }
  return "s" + std::to_string(known - prepared_.begin());
}

PgRows PgConnection::Run(std::string_view sql, std::initializer_list<PgValue> values) {
  const std::string name = StatementName(sql);
  std::vector<const char*> texts;
  std::vector<int> lengths, formats;
  for (const PgValue& value : values) {
    texts.push_back(value.text_ ? value.text_->data() : nullptr);
    lengths.push_back(value.text_ ? int(value.text_->size()) : 0);
    formats.push_back(value.binary_ ? 1 : 0);
  }
  return PgRows(Check(PQexecPrepared(connection_.get(), name.c_str(), int(texts.size()),
                                     texts.data(), lengths.data(), formats.data(), 0),
                      "run"));
}

PgTransaction::PgTransaction(PgConnection& connection) : connection_(connection) {
  connection_.Execute("BEGIN");
}

PgTransaction::~PgTransaction() {
  if (done_ || !connection_.Healthy()) return;
  try {
    connection_.Execute("ROLLBACK");
  } catch (const StoreError&) {
    // The connection failed on the way; the server rolls back a session it loses.
  }
}

void PgTransaction::Commit() {
  connection_.Execute("COMMIT");
  done_ = true;
}

}  // namespace brindle::server
