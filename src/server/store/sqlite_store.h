#pragma once
// The store in one SQLite file, in write-ahead-log mode with foreign keys on. The schema is
// versioned: on opening, every migration newer than the file's version is applied, each in its
// own transaction; a file from a newer program is refused rather than guessed at.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "server/store/presented_token.h"
#include "server/store/store.h"

namespace brindle::server {

class SqliteStore final : public Store {
 public:
  // Opens or creates the file and brings its schema up to date. Throws StoreError.
  // `busyTimeout`: how long a call waits for a lock another connection holds before it throws
  // StoreUnavailable (a writer that retries by itself wants it short).
  explicit SqliteStore(const std::filesystem::path& file,
                       std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));
  ~SqliteStore() override;

  // The schema version this program writes.
  static int SchemaVersion();
  // The version of an open file (PRAGMA user_version).
  int FileSchemaVersion();

  User CreateUser(const NewUser& user) override;
  std::optional<User> FindUserByToken(const TokenHash& token) override;
  std::optional<User> FindUserById(std::string_view id) override;
  TokenUse UseToken(const TokenHash& token, int64_t now) override;
  TokenUse RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) override;
  SignedIn SignIn(const SignInRequest& request, int64_t now) override;
  // One transaction for all; each sign-in in a savepoint of it, so one the database refuses
  // (not for want of room or I/O, which fail them all) fails alone.
  std::vector<SignInOutcome> SignInAll(std::span<const SignInRequest> requests,
                                       int64_t now) override;
  bool OneWriterAtATime() const override { return true; }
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
  void GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) override;

 private:
  struct Connection;
  // Where `token` stands, under mutex_.
  PresentedToken Look(const TokenHash& token, int64_t now);
  // The first use of a current token: the grace of the one before it ends. Under mutex_.
  void MarkUsed(const PresentedToken& presented);
  // The calls' bodies, under mutex_; each its own transaction, or a savepoint of one.
  User InsertUser(const NewUser& user);
  TokenUse Rotate(const TokenHash& presented, const TokenHash& fresh, int64_t now);
  SignedIn SignInLocked(const SignInRequest& request, int64_t now);
  // One connection, used by one thread at a time: SQLite serialises writers anyway, and a
  // single connection keeps the prepared statements warm.
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace brindle::server
