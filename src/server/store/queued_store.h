#pragma once
// The store as the match server sees it: match results leave the caller's thread through a
// bounded queue to a writer thread with a database connection of its own, so a slow disk or a
// database locked by another program (a backup, an operator's shell) stalls no match. Every
// other call goes straight to the direct store on the caller's thread.
//
// While the database is busy or locked the writer tries the same result again, waiting longer
// each time; any other failure is logged and the result dropped, as a synchronous write would.
// Results are written one at a time, in the order they came.
//
// Reads see the queue: a user read while results of theirs wait carries the experience and
// level of the newest one, so a player who starts the next match at once builds on the last.
//
// Close drains the queue. What the database still refuses when the drain grace is over goes to
// the held-results file, which the next QueuedStore on the same file queues again at start: a
// result is lost only if the process is killed outright.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/store.h"

namespace brindle::server {

struct WriteQueueSettings {
  size_t capacity = 4096;  // results waiting; a full queue makes RecordMatchResult wait for room
  std::chrono::milliseconds firstRetry{20};      // after the first busy answer; doubles each time
  std::chrono::milliseconds longestRetry{1000};  // the longest pause between two attempts
  std::chrono::milliseconds drainGrace{10000};   // Close keeps trying this long, then holds
  std::filesystem::path heldFile;  // where Close leaves what it could not write; empty: nowhere
};

class QueuedStore final : public Store {
 public:
  // `direct` answers every call but RecordMatchResult and must outlive this store; `writer` is
  // the writer thread's own connection to the same database. Queues the held results of the
  // last run, if `settings.heldFile` has any, and removes the file.
  QueuedStore(Store& direct, std::unique_ptr<Store> writer, WriteQueueSettings settings);
  ~QueuedStore() override;
  QueuedStore(const QueuedStore&) = delete;
  QueuedStore& operator=(const QueuedStore&) = delete;

  // Writes what is queued, holds what is left after the drain grace, and stops the writer.
  // Afterwards RecordMatchResult writes through `direct` on the caller's thread. Safe to call
  // more than once.
  void Close();
  // True once every result queued so far is written (or dropped), within `timeout`.
  bool WaitUntilWritten(std::chrono::milliseconds timeout);
  // Results queued and not yet written.
  size_t Queued() const;

  User CreateUser(const NewUser& user) override;
  std::optional<User> FindUserByToken(const TokenHash& token) override;
  std::optional<User> FindUserById(std::string_view id) override;
  TokenUse UseToken(const TokenHash& token, int64_t now) override;
  TokenUse RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) override;
  TokenUse SetAvatar(const TokenHash& token, int avatarId, int64_t now) override;
  // Queues the result and returns; waits only while the queue is full.
  void RecordMatchResult(const MatchResult& result) override;
  std::vector<MatchResult> MatchResultsOf(std::string_view userId, int limit) override;

 private:
  enum class Attempt { Written, Dropped, GaveUp };
  // A user's progress from the newest queued result that names them.
  struct Progress {
    int experience = 0;
    int level = 1;
    int results = 0;  // queued results that name the user
  };

  void Run();
  Attempt Write(const MatchResult& result);
  // `user` as the direct store answered while Finished() was `before`, with the progress of
  // their queued results.
  std::optional<User> WithQueuedProgress(std::optional<User> user, uint64_t before);
  uint64_t Finished() const;
  void ApplyQueuedProgress(User& user) const;  // under mutex_
  void Remember(const MatchResult& result);    // under mutex_
  void Forget(const MatchResult& result);      // under mutex_
  void LoadHeld();
  void Hold(const std::deque<MatchResult>& results);

  Store& direct_;
  std::unique_ptr<Store> writer_;
  const WriteQueueSettings settings_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;                     // a result came or went, or Close began
  std::deque<MatchResult> queue_;                       // the front is the one being written
  std::unordered_map<std::string, Progress> progress_;  // by user id
  uint64_t finished_ = 0;  // results taken off the queue, written or dropped
  bool closing_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point drainDeadline_;
  std::thread thread_;  // last: it starts once everything above is ready
};

// One held result as one line of text (without the newline), and back. A line that does not
// parse gives nothing.
std::string FormatHeldResult(const MatchResult& result);
std::optional<MatchResult> ParseHeldResult(std::string_view line);

}  // namespace brindle::server
