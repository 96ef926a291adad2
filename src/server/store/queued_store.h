#pragma once
// The store as the match server sees it: match results leave the caller's thread through a
// bounded queue to a writer thread with a database connection of its own, so a slow disk or a
// database locked by another program (a backup, an operator's shell) stalls no match. Every
// other call goes straight to the direct store on the caller's thread.
//
// While the database cannot take a result for now (StoreUnavailable: it is held by another
// connection, its disk is full, an I/O failed, its server is out of reach) the writer keeps
// the result at the front of the queue and tries it again, waiting longer each time; the log
// says so once when that begins and once when it ends. Meanwhile the queue is kept in the
// held-results file as well, so that a process killed during the wait loses nothing; where the
// file cannot be written either (the same full disk), the results wait in memory and the file
// is tried again at the next attempt. A result the database refuses for good (one for an
// unknown user) is logged as an error and dropped. Results are written one at a time, in the
// order they came, and one is taken off the queue only once the database has it.
//
// Sign-ins handed over without waiting (SignInLater), where the database takes one writer at a
// time (SQLite), go through the same writer thread: those that arrive while it is busy wait and are
// then stored together in one commit, and each is answered only once that commit is done; a commit
// that fails fails all of them and stores none. The writer takes them before the next match result,
// so a result the database refuses for now delays no sign-in. On a database that takes writers side
// by side (PostgreSQL) they go straight to the direct store.
//
// Reads see the queue: a user read while results of theirs wait carries the experience and
// level of the newest one, so a player who starts the next match at once builds on the last.
//
// The writer also forgets the turns of matches that the retention no longer keeps, after each
// result it stores and at intervals.
//
// Close drains the queue. What the database still refuses when the drain grace is over goes to
// the held-results file, which the next QueuedStore on the same file queues again at start: a
// result is lost only if the process is killed outright before the file could be written.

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

// How long the matches keep their turns: `days` after their end, and each player's newest
// `perPlayer` matches only. 0 in either: none are kept.
struct TurnRetention {
  int days = 30;
  int perPlayer = 1000;
  bool KeepsAny() const { return days > 0 && perPlayer > 0; }
};

struct WriteQueueSettings {
  // Results waiting. A full queue makes RecordMatchResult wait for room, with an error in the
  // log: the match server stalls rather than lose a result.
  size_t capacity = 4096;
  std::chrono::milliseconds firstRetry{20};      // after the first refusal; doubles each time
  std::chrono::milliseconds longestRetry{1000};  // the longest pause between two attempts
  std::chrono::milliseconds drainGrace{10000};   // Close keeps trying this long, then holds
  // Where the results wait while the database refuses them, and what Close could not write;
  // empty: nowhere.
  std::filesystem::path heldFile;
  // Sign-ins waiting for the writer; past this a sign-in fails at once as unavailable.
  size_t signInCapacity = 4096;
  size_t longestSignInBatch = 256;  // sign-ins in one commit
  // The writer forgets the turns the retention no longer keeps: of a result's players after
  // each result, and of all matches at the start and then every `sweepInterval`, at most
  // `sweepBatch` matches at a time (a full batch is followed by the next within a second).
  TurnRetention retention;
  std::chrono::milliseconds sweepInterval{3600 * 1000};
  int sweepBatch = 256;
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
  // Straight to the direct store, on the caller's thread.
  SignedIn SignIn(const SignInRequest& request, int64_t now) override;
  std::vector<SignInOutcome> SignInAll(std::span<const SignInRequest> requests,
                                       int64_t now) override;
  // Queued for the writer's next commit; `done` is called from the writer thread.
  void SignInLater(SignInRequest request, int64_t now,
                   std::function<void(SignInOutcome)> done) override;
  // Queues the result and returns; waits only while the queue is full. Its turns are dropped
  // when the retention keeps none.
  void RecordMatchResult(const MatchResult& result) override;
  std::vector<MatchResult> MatchResultsOf(std::string_view userId, int limit) override;
  // The reads of the histories and ranks go straight to the direct store; they do not see
  // the queue.
  std::vector<MatchRecord> MatchHistory(std::string_view userId, std::optional<MatchPlace> after,
                                        int limit) override;
  std::optional<MatchRecord> FindMatch(std::string_view matchId) override;
  std::vector<RankedUser> Leaders(int limit) override;
  std::optional<RankedUser> RankOf(std::string_view userId) override;
  int ForgetTurns(int64_t endedBefore, std::span<const std::string> players, int perPlayer,
                  int limit) override;
  // For the direct store's calls; the writer's waits end with the drain grace.
  void GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) override;

 private:
  enum class Attempt { Stored, Refused, Unavailable };
  struct PendingSignIn {
    SignInRequest request;
    int64_t now = 0;
    std::function<void(SignInOutcome)> done;
  };
  // A user's progress from the newest queued result that names them.
  struct Progress {
    int experience = 0;
    int level = 1;
    int results = 0;  // queued results that name the user
  };

  void Run();
  // The writer thread's: stores the waiting sign-ins in one commit and answers them. Called
  // and returns with `lock` held.
  void ServeSignIns(std::unique_lock<std::mutex>& lock);
  // One attempt; `why` tells what made the database unavailable.
  Attempt Write(const MatchResult& result, std::string& why);
  // Waits `pause` before the next attempt; false when the drain grace ends first.
  bool PauseBeforeRetry(std::chrono::milliseconds pause);
  // The writer thread's: forgets what the retention no longer keeps, of all matches that ended
  // too long ago and of `players`' matches past their newest.
  void Sweep(std::span<const std::string> players);
  // `user` as the direct store answered while Finished() was `before`, with the progress of
  // their queued results.
  std::optional<User> WithQueuedProgress(std::optional<User> user, uint64_t before);
  void WithQueuedProgress(SignedIn& signedIn, uint64_t before);
  uint64_t Finished() const;
  void ApplyQueuedProgress(User& user) const;  // under mutex_
  void Remember(const MatchResult& result);    // under mutex_
  void Forget(const MatchResult& result);      // under mutex_
  void LoadHeld();
  // The writer thread's: the queue into the held file, unless it is there already.
  void HoldQueue();
  // The writer thread's, once the queue it held is written: the file without it.
  void ReleaseHeld();
  // At Close: what is left, into the held file, or into the log as the last resort.
  void HoldAtClose(const std::deque<MatchResult>& results);
  // The held file as the earlier run's lines that stay and then `results`.
  bool WriteHeld(const std::deque<MatchResult>& results, std::string& why);

  Store& direct_;
  std::unique_ptr<Store> writer_;
  const WriteQueueSettings settings_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;                     // a result came or went, or Close began
  std::deque<MatchResult> queue_;                       // the front is the one being written
  std::vector<PendingSignIn> signIns_;                  // for the writer's next commit
  size_t signInsAway_ = 0;                              // with the direct store, not answered
  std::unordered_map<std::string, Progress> progress_;  // by user id
  uint64_t finished_ = 0;     // results taken off the queue, written or dropped
  uint64_t queuedTotal_ = 0;  // results ever queued, the last run's held ones too
  bool closing_ = false;
  bool closed_ = false;
  std::chrono::steady_clock::time_point drainDeadline_;

  // The held file; the writer thread's, and Close's once it has stopped.
  std::string earlierHeld_;  // lines an earlier run held that could not be taken back
  uint64_t heldTotal_ = 0;   // queuedTotal_ when the whole queue last went into the file
  bool holding_ = false;     // the file has results of this run that are not written yet
  bool holdFailed_ = false;  // said in the log that the file cannot be written
  std::chrono::steady_clock::time_point nextSweep_;  // the writer thread's

  std::thread thread_;  // last: it starts once everything above is ready
};

// One held result as one line of text (without the newline), and back. A line that does not
// parse gives nothing.
std::string FormatHeldResult(const MatchResult& result);
std::optional<MatchResult> ParseHeldResult(std::string_view line);

}  // namespace brindle::server
