#pragma once
// The store on a PostgreSQL server, for several web API and match nodes on one database. The
// schema and its versions are the SQLite store's, in PostgreSQL's dialect; on connecting, every
// migration newer than the database's version is applied, each in its own transaction under a
// lock, so nodes that start together apply each one once. A database from a newer program is
// refused rather than guessed at.
//
// Every call takes one connection of a small pool for its duration, so the calls of several
// threads run side by side. Calls that read and then write (a sign-in) lock the user's rows,
// so calls from any number of nodes see one order, as one SQLite writer would give. A
// connection found lost is opened again at its next use.
//
// SignInLater hands a sign-in to a pool of threads of the store's own, each with a connection
// more, opened at the first such call: a node with one I/O thread still has several sign-ins
// (and their commits, which the server groups) under way at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/store/presented_token.h"
#include "server/store/store.h"

namespace brindle::server {

class PgConnection;

class PostgresStore final : public Store {
 public:
  // Connects `connections` times (at least once) to the server at `url`, a libpq connection
  // URI such as "postgresql://brindle@127.0.0.1:5432/brindle", and brings the schema up to
  // date. Throws StoreError (StoreUnavailable when the server cannot be reached).
  // `lockTimeout`: how long a call waits for a lock another session holds before it throws
  // StoreUnavailable (a writer that retries by itself wants it short).
  explicit PostgresStore(const std::string& url, size_t connections = 1,
                         std::chrono::milliseconds lockTimeout = std::chrono::seconds(5));
  // Sign-ins under way at once through SignInLater, each on a connection of its own.
  static constexpr size_t kSignInThreads = 8;
  // Sign-ins waiting for one of those; past this a sign-in fails at once as unavailable.
  static constexpr size_t kSignInCapacity = 4096;
  ~PostgresStore() override;

  // The schema version this program writes: the same numbers as SqliteStore's.
  static int SchemaVersion();
  int DatabaseSchemaVersion();
  // The server and database, for the log; never the password.
  std::string Describe();

  User CreateUser(const NewUser& user) override;
  std::optional<User> FindUserByToken(const TokenHash& token) override;
  std::optional<User> FindUserById(std::string_view id) override;
  TokenUse UseToken(const TokenHash& token, int64_t now) override;
  TokenUse RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) override;
  // One round trip: the schema's sign-in function.
  SignedIn SignIn(const SignInRequest& request, int64_t now) override;
  void SignInLater(SignInRequest request, int64_t now,
                   std::function<void(SignInOutcome)> done) override;
  TokenUse SetAvatar(const TokenHash& token, int avatarId, int64_t now) override;
  void RecordMatchResult(const MatchResult& result) override;
  std::vector<MatchResult> MatchResultsOf(std::string_view userId, int limit) override;
  std::vector<MatchRecord> MatchHistory(std::string_view userId, std::optional<MatchPlace> after,
                                        int limit) override;
  std::optional<MatchRecord> FindMatch(std::string_view matchId) override;
  std::vector<RankedUser> Leaders(int limit) override;
  std::optional<RankedUser> RankOf(std::string_view userId) override;
  int ForgetTurns(int64_t endedBefore, std::span<const std::string> players, int perPlayer,
                  int limit) override;
  // At the deadline the statements under way are cancelled; calls after it give up on a lock
  // at once.
  void GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) override;

 private:
  class Lease;
  struct PendingSignIn {
    SignInRequest request;
    int64_t now = 0;
    std::function<void(SignInOutcome)> done;
  };
  void CancelAtDeadline();  // the canceller thread
  void SignInThread();      // one of the pool's
  // Where `token` stands; `lock` also locks the user's row until the transaction ends.
  static PresentedToken Look(PgConnection& connection, const TokenHash& token, int64_t now,
                             bool lock);
  // The sign-in function; `makeGuest` false: a token that signs in no one changes nothing.
  static SignedIn SignInOn(PgConnection& connection, const SignInRequest& request, int64_t now,
                           bool makeGuest);
  // The first use of the presented current token: the grace of the one before it ends.
  static void MarkUsed(PgConnection& connection, const PresentedToken& presented,
                       const TokenHash& token);

  const std::string url_;
  const std::chrono::milliseconds lockTimeout_;
  std::mutex mutex_;
  std::condition_variable returned_;  // a connection came back
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::vector<PgConnection*> leased_;  // in use by a call
  std::optional<std::chrono::steady_clock::time_point> giveUpAt_;
  bool closing_ = false;
  std::condition_variable deadlineChanged_;  // or closing_
  std::thread canceller_;                    // started by GiveUpWaitingAt
  std::deque<PendingSignIn> signIns_;
  std::condition_variable signInWaits_;     // or closing_
  std::vector<std::thread> signInThreads_;  // started by the first SignInLater
};

}  // namespace brindle::server
