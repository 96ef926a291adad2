#include "server/store/queued_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/run_loop.h"

namespace brindle::server {
namespace {

using Clock = std::chrono::steady_clock;

// The first word of every held line. Version 2 adds each side's disagreeing reports at the end,
// version 3 the match id, version 4 the forfeit and then, as the rest of the line, the turns as
// JSON (or "-"); lines of the earlier versions are still read.
constexpr std::string_view kHeldFormat = "v4";
constexpr std::string_view kHeldFormatWithoutTurns = "v3";
constexpr std::string_view kHeldFormatWithoutId = "v2";
constexpr std::string_view kHeldFormatWithoutReports = "v1";
constexpr size_t kHeldWords = 15;  // of a line of version 4, before its turns
// More turns than any match has (the turn limit is at most 1000).
constexpr size_t kMostHeldTurns = 10000;
constexpr std::string_view kNoUser = "-";  // the AI's side
constexpr size_t kLongestUserId = 64;

// Reading a user races with the writer; past this many tries the read is taken as it is.
constexpr int kReadTries = 8;

// Spaces and line breaks must stay out of an id, since they separate the words and lines of the
// held file. "-" alone would pass here, so ParseSide compares with kNoUser first.
bool IsUserId(std::string_view id) {
  return !id.empty() && id.size() <= kLongestUserId &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
         });
}

// Accepts a number only when it fills the whole word: "12x", "+5", an empty word and a value too
// large for the type all fail. `out` may already be overwritten when this returns false, so
// callers drop the whole result. `min` and `out` must have the same type for the template to
// deduce, hence int64_t{0} for the finish time.
template <class Number>
bool ParseNumber(std::string_view text, Number min, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out >= min;
}

// Adds four words, each with a leading space: user "u1" with score 3, experience 250 and level 4
// becomes " u1 3 250 4". ParseSide reads them back in this order.
void AppendSide(std::string& line, const MatchSide& side) {
  line += ' ';
  line += side.userId.empty() ? std::string(kNoUser) : side.userId;
  for (int number : {side.score, side.newExperience, side.newLevel})
    line += ' ' + std::to_string(number);
}

// Reads four words from `first` on; the caller has checked the word count, so the indexing stays
// in range.
bool ParseSide(const std::vector<std::string_view>& words, size_t first, MatchSide& side) {
  const std::string_view id = words[first];
  if (id != kNoUser && !IsUserId(id)) return false;
  side.userId = id == kNoUser ? "" : std::string(id);
  return ParseNumber(words[first + 1], 0, side.score) &&
         ParseNumber(words[first + 2], 0, side.newExperience) &&
         ParseNumber(words[first + 3], 1, side.newLevel);
}

// A match's turns as one line of JSON: an array of ten values per turn.
std::string HeldTurns(const MatchTurns& turns) {
  nlohmann::json list = nlohmann::json::array();
  for (const StoredTurn& t : turns.turns)
    list.push_back({t.turn, t.homeTurn ? 1 : 0, int(t.kind), t.pukId, t.x, t.y, t.verdict,
                    t.homeScore, t.awayScore, t.receipt});
  const nlohmann::json held = {{"start", turns.start},
                               {"physics", turns.physics},
                               {"compact", turns.compact},
                               {"turns", list}};
  // JSON escapes every control character, so the line stays one line.
  return held.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool HeldText(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool HeldNumber(const nlohmann::json& value, int min, int max, int& out) {
  if (!value.is_number_integer()) return false;
  // JSON's reader keeps a number without a sign as unsigned, one with a sign as signed.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(max)) return false;
  const int64_t number = value.get<int64_t>();
  if (number < min || number > max) return false;
  out = int(number);
  return true;
}

std::optional<MatchTurns> ParseHeldTurns(std::string_view text) {
  const nlohmann::json held = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!held.is_object() || !held.contains("turns") || !held["turns"].is_array() ||
      held["turns"].size() > kMostHeldTurns)
    return std::nullopt;
  MatchTurns turns;
  if (!held.contains("start") || !HeldText(held["start"], turns.start) ||
      !held.contains("physics") || !HeldText(held["physics"], turns.physics) ||
      !held.contains("compact") || !held["compact"].is_boolean())
    return std::nullopt;
  turns.compact = held["compact"].get<bool>();
  constexpr int kMost = std::numeric_limits<int>::max();
  for (const nlohmann::json& item : held["turns"]) {
    StoredTurn t;
    int home = 0, kind = 0;
    if (!item.is_array() || item.size() != 10 || !HeldNumber(item[0], 1, kMost, t.turn) ||
        !HeldNumber(item[1], 0, 1, home) || !HeldNumber(item[2], 0, 2, kind) ||
        !HeldText(item[3], t.pukId) || !HeldText(item[4], t.x) || !HeldText(item[5], t.y) ||
        !HeldText(item[6], t.verdict) || !HeldNumber(item[7], 0, kMost, t.homeScore) ||
        !HeldNumber(item[8], 0, kMost, t.awayScore) || !HeldText(item[9], t.receipt))
      return std::nullopt;
    t.homeTurn = home == 1;
    t.kind = static_cast<TurnKind>(kind);
    turns.turns.push_back(std::move(t));
  }
  return turns;
}

int64_t WallClockNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes the whole file next to `file`, syncs it and renames it over `file`, so a crash leaves
// either the old file or the new one.
bool WriteFileAtomically(const std::filesystem::path& file, const std::string& text,
                         std::string& why) {
  // In the same directory as `file`, so the rename stays within one file system, where it replaces
  // the target in one step.
  const std::string temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool written = true;
  // write may take only part of the text, so the loop goes on from `done`; an interrupted call is
  // repeated, and a write of zero bytes counts as a failure rather than looping forever.
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += size_t(wrote);
  }
  // Synced before the rename, so `file` does not come to name contents that have not reached the
  // disk.
  written = ::fsync(fd) == 0 && written;
  if (!written) why = std::strerror(errno);
  ::close(fd);
  if (written && std::rename(temp.c_str(), file.c_str()) != 0) {
    why = std::strerror(errno);
    written = false;
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

std::string FormatHeldResult(const MatchResult& result) {
  std::string line(kHeldFormat);
  AppendSide(line, result.home);
  AppendSide(line, result.away);
  line += ' ' + std::to_string(result.fieldId) + ' ' + std::to_string(result.finishedAt);
  for (const MatchSide* side : {&result.home, &result.away})
    line += ' ' + std::to_string(side->disagreeingReports);
  // Ids are made of letters, digits, '-' and '_'; "-" alone stands for none.
  line += ' ' + (result.matchId.empty() ? std::string("-") : result.matchId);
  line += ' ' + std::to_string(int(result.forfeit));
  line += ' ' + (result.turns ? HeldTurns(*result.turns) : std::string("-"));
  return line;
}

std::optional<MatchResult> ParseHeldResult(std::string_view line) {
  std::vector<std::string_view> words;
  std::optional<std::string_view> rest;  // after the words of version 4: the turns
  for (size_t start = 0;;) {
    const size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    if (words.size() == kHeldWords) {
      rest = line.substr(space + 1);
      break;
    }
    start = space + 1;
  }
  const size_t count = rest ? 0 : words.size();  // the words of a line without turns
  const bool withTurns = rest && words[0] == kHeldFormat;
  const bool withId = withTurns || (count == 14 && words[0] == kHeldFormatWithoutTurns);
  const bool withReports = withId || (count == 13 && words[0] == kHeldFormatWithoutId);
  if (!withReports && !(count == 11 && words[0] == kHeldFormatWithoutReports)) return std::nullopt;
  MatchResult result;
  if (!ParseSide(words, 1, result.home) || !ParseSide(words, 5, result.away) ||
      !ParseNumber(words[9], 0, result.fieldId) ||
      !ParseNumber(words[10], int64_t{0}, result.finishedAt))
    return std::nullopt;
  if (withReports && (!ParseNumber(words[11], 0, result.home.disagreeingReports) ||
                      !ParseNumber(words[12], 0, result.away.disagreeingReports)))
    return std::nullopt;
  if (withId && words[13] != "-") {
    const bool idChars = std::all_of(words[13].begin(), words[13].end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (!idChars || words[13].size() > 64) return std::nullopt;
    result.matchId = std::string(words[13]);
  }
  if (withTurns) {
    int forfeit = 0;
    if (!ParseNumber(words[14], 0, forfeit) || forfeit > 2) return std::nullopt;
    result.forfeit = static_cast<Forfeit>(forfeit);
    if (*rest != "-") {
      result.turns = ParseHeldTurns(*rest);
      if (!result.turns) return std::nullopt;
    }
  }
  return result;
}

// Held results are loaded before the thread exists, so LoadHeld needs no lock and they are queued
// ahead of new ones. They may exceed the capacity; RecordMatchResult then waits until enough are
// written.
QueuedStore::QueuedStore(Store& direct, std::unique_ptr<Store> writer, WriteQueueSettings settings)
    : direct_(direct), writer_(std::move(writer)), settings_(std::move(settings)) {
  LoadHeld();
  thread_ = std::thread([this] {
    NameThisThread("brindle-store");
    Run();
  });
}

QueuedStore::~QueuedStore() {
  Close();
}

void QueuedStore::Close() {
  const Clock::time_point deadline = Clock::now() + settings_.drainGrace;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    drainDeadline_ = deadline;
    if (!queue_.empty())
      LogInfo("store: writing " + std::to_string(queue_.size()) + " queued match results");
  }
  writer_->GiveUpWaitingAt(deadline);
  changed_.notify_all();
  thread_.join();
  {
    // Their answers come through this store; the direct store ends each by its deadline.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signInsAway_ == 0; });
  }
  std::deque<MatchResult> left;
  std::vector<PendingSignIn> signIns;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(queue_);
    signIns.swap(signIns_);
    progress_.clear();
  }
  changed_.notify_all();  // a RecordMatchResult waiting for room writes directly now
  // Those that came after the writer's last commit (the drain grace may end it early).
  for (PendingSignIn& signIn : signIns)
    direct_.SignInLater(std::move(signIn.request), signIn.now, std::move(signIn.done));
  if (!left.empty()) HoldAtClose(left);
}

// A result stays at the front of the queue while it is being written, so an empty queue means none
// is in progress either. A result dropped after an error also counts as done.
bool QueuedStore::WaitUntilWritten(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return queue_.empty(); });
}

size_t QueuedStore::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

User QueuedStore::CreateUser(const NewUser& user) {
  return direct_.CreateUser(user);
}

std::optional<User> QueuedStore::FindUserByToken(const TokenHash& token) {
  // Must be read before the database call: WithQueuedProgress compares it with the count
  // afterwards to notice results that were finished meanwhile.
  const uint64_t before = Finished();
  return WithQueuedProgress(direct_.FindUserByToken(token), before);
}

std::optional<User> QueuedStore::FindUserById(std::string_view id) {
  const uint64_t before = Finished();
  return WithQueuedProgress(direct_.FindUserById(id), before);
}

TokenUse QueuedStore::UseToken(const TokenHash& token, int64_t now) {
  const uint64_t before = Finished();
  TokenUse use = direct_.UseToken(token, now);
  // A refused token comes without a user, and that passes through unchanged. Only the user may be
  // read again; the token call itself is not repeated.
  use.user = WithQueuedProgress(std::move(use.user), before);
  return use;
}

TokenUse QueuedStore::RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) {
  const uint64_t before = Finished();
  TokenUse use = direct_.RotateToken(presented, fresh, now);
  use.user = WithQueuedProgress(std::move(use.user), before);
  return use;
}

TokenUse QueuedStore::SetAvatar(const TokenHash& token, int avatarId, int64_t now) {
  const uint64_t before = Finished();
  TokenUse use = direct_.SetAvatar(token, avatarId, now);
  use.user = WithQueuedProgress(std::move(use.user), before);
  return use;
}

SignedIn QueuedStore::SignIn(const SignInRequest& request, int64_t now) {
  // A caller that waits gains nothing from the writer's batches but a switch of threads.
  const uint64_t before = Finished();
  SignedIn signedIn = direct_.SignIn(request, now);
  WithQueuedProgress(signedIn, before);
  return signedIn;
}

std::vector<SignInOutcome> QueuedStore::SignInAll(std::span<const SignInRequest> requests,
                                                  int64_t now) {
  return direct_.SignInAll(requests, now);
}

void QueuedStore::SignInLater(SignInRequest request, int64_t now,
                              std::function<void(SignInOutcome)> done) {
  if (!writer_->OneWriterAtATime()) {
    uint64_t before = 0;
    {
      std::lock_guard lock(mutex_);
      before = finished_;
      ++signInsAway_;
    }
    direct_.SignInLater(std::move(request), now,
                        [this, before, done = std::move(done)](SignInOutcome outcome) {
                          if (outcome.signedIn) WithQueuedProgress(*outcome.signedIn, before);
                          done(std::move(outcome));
                          std::lock_guard lock(mutex_);
                          if (--signInsAway_ == 0) changed_.notify_all();
                        });
    return;
  }
  std::unique_lock lock(mutex_);
  if (!closed_ && signIns_.size() >= settings_.signInCapacity) {
    lock.unlock();
    done({std::nullopt, std::make_exception_ptr(
                            StoreUnavailable("store: too many sign-ins wait for the database"))});
    return;
  }
  if (!closed_) {
    signIns_.push_back({std::move(request), now, std::move(done)});
    changed_.notify_all();
    return;
  }
  lock.unlock();
  direct_.SignInLater(std::move(request), now, std::move(done));
}

void QueuedStore::WithQueuedProgress(SignedIn& signedIn, uint64_t before) {
  signedIn.user = *WithQueuedProgress(std::optional<User>(std::move(signedIn.user)), before);
  if (signedIn.presented.user) signedIn.presented.user = signedIn.user;
}

void QueuedStore::RecordMatchResult(const MatchResult& result) {
  {
    std::unique_lock lock(mutex_);
    if (!closed_ && queue_.size() >= settings_.capacity) {
      LogError("store: the queue is full: " + std::to_string(queue_.size()) +
               " match results wait for the database, and the match server waits for room");
      changed_.wait(lock, [this] { return closed_ || queue_.size() < settings_.capacity; });
    }
    if (!closed_) {
      queue_.push_back(result);
      if (!settings_.retention.KeepsAny()) queue_.back().turns.reset();
      ++queuedTotal_;
      Remember(result);
      changed_.notify_all();
      return;
    }
  }
  if (settings_.retention.KeepsAny()) return direct_.RecordMatchResult(result);
  MatchResult withoutTurns = result;
  withoutTurns.turns.reset();
  direct_.RecordMatchResult(withoutTurns);
}

// Queued results are not merged in here: they appear once they are written.
std::vector<MatchResult> QueuedStore::MatchResultsOf(std::string_view userId, int limit) {
  return direct_.MatchResultsOf(userId, limit);
}

std::vector<MatchRecord> QueuedStore::MatchHistory(std::string_view userId,
                                                   std::optional<MatchPlace> after, int limit) {
  return direct_.MatchHistory(userId, after, limit);
}

std::optional<MatchRecord> QueuedStore::FindMatch(std::string_view matchId) {
  return direct_.FindMatch(matchId);
}

std::vector<RankedUser> QueuedStore::Leaders(int limit) {
  return direct_.Leaders(limit);
}

std::optional<RankedUser> QueuedStore::RankOf(std::string_view userId) {
  return direct_.RankOf(userId);
}

int QueuedStore::ForgetTurns(int64_t endedBefore, std::span<const std::string> players,
                             int perPlayer, int limit) {
  return direct_.ForgetTurns(endedBefore, players, perPlayer, limit);
}

void QueuedStore::GiveUpWaitingAt(Clock::time_point deadline) {
  direct_.GiveUpWaitingAt(deadline);
}

void QueuedStore::Run() {
  std::chrono::milliseconds pause = settings_.firstRetry;
  int refusals = 0;  // attempts in a row the database could not take
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait_until(lock, nextSweep_,
                        [this] { return !queue_.empty() || !signIns_.empty() || closing_; });
    // Sign-ins first, since a device waits for each; then one result, so neither starves.
    ServeSignIns(lock);
    if (!closing_ && Clock::now() >= nextSweep_) {
      lock.unlock();
      Sweep({});
      lock.lock();
      continue;
    }
    if (queue_.empty()) {
      if (closing_ && signIns_.empty()) return;
      continue;
    }
    // Only this thread takes results off the queue, so the front stays while it is written.
    const MatchResult result = queue_.front();
    lock.unlock();
    std::string why;
    const Attempt attempt = Write(result, why);
    if (attempt == Attempt::Unavailable) {
      if (refusals++ == 0)
        LogWarning("store: the database cannot take match results for now (" + why +
                   "); they wait and are tried again");
      HoldQueue();
      if (!PauseBeforeRetry(pause)) return;  // the drain grace is over: Close holds the rest
      pause = std::min(pause * 2, settings_.longestRetry);
      lock.lock();
      continue;
    }
    if (refusals > 0)
      LogInfo("store: the database takes match results again, after " + std::to_string(refusals) +
              " attempts");
    refusals = 0;
    pause = settings_.firstRetry;
    if (attempt == Attempt::Stored && result.turns) {
      std::vector<std::string> players;
      for (const MatchSide* side : {&result.home, &result.away})
        if (!side->userId.empty()) players.push_back(side->userId);
      Sweep(players);
    }
    lock.lock();
    // With the last result stored, so is all the held file has: it goes before the queue shows
    // empty, so whoever waits for that finds it gone.
    if (queue_.size() == 1 && holding_) {
      lock.unlock();
      ReleaseHeld();
      lock.lock();
    }
    Forget(queue_.front());
    queue_.pop_front();
    ++finished_;
    changed_.notify_all();
  }
}

QueuedStore::Attempt QueuedStore::Write(const MatchResult& result, std::string& why) {
  try {
    writer_->RecordMatchResult(result);
    return Attempt::Stored;
  } catch (const StoreUnavailable& unavailable) {
    why = unavailable.what();
    return Attempt::Unavailable;
  } catch (const std::exception& failure) {
    LogError(std::string("store: a match result could not be stored: ") + failure.what());
    return Attempt::Refused;
  }
}

void QueuedStore::ServeSignIns(std::unique_lock<std::mutex>& lock) {
  while (!signIns_.empty()) {
    const size_t count = std::min(signIns_.size(), settings_.longestSignInBatch);
    std::vector<PendingSignIn> batch(std::make_move_iterator(signIns_.begin()),
                                     std::make_move_iterator(signIns_.begin() + ptrdiff_t(count)));
    signIns_.erase(signIns_.begin(), signIns_.begin() + ptrdiff_t(count));
    lock.unlock();
    std::vector<SignInRequest> requests;
    requests.reserve(batch.size());
    int64_t now = 0;
    for (PendingSignIn& signIn : batch) {
      requests.push_back(std::move(signIn.request));
      now = std::max(now, signIn.now);  // the time of the commit, as far as the callers know
    }
    std::vector<SignInOutcome> outcomes = writer_->SignInAll(requests, now);
    {
      // Only this thread writes results, so what is queued now is exactly what the users'
      // rows do not have yet.
      std::lock_guard progressLock(mutex_);
      for (SignInOutcome& outcome : outcomes)
        if (outcome.signedIn) ApplyQueuedProgress(outcome.signedIn->user);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      try {
        batch[i].done(std::move(outcomes[i]));
      } catch (const std::exception& failure) {
        // The caller's answer failed (memory, say); the writer goes on for the others.
        LogError(std::string("store: answering a sign-in failed: ") + failure.what());
      }
    }
    lock.lock();
  }
}

void QueuedStore::Sweep(std::span<const std::string> players) {
  const TurnRetention& keep = settings_.retention;
  constexpr int64_t kDay = 24 * 3600;
  const int64_t endedBefore = keep.KeepsAny() ? WallClockNow() - int64_t(keep.days) * kDay
                                              : std::numeric_limits<int64_t>::max();
  int forgotten = 0;
  try {
    forgotten = writer_->ForgetTurns(endedBefore, players, keep.perPlayer, settings_.sweepBatch);
  } catch (const StoreUnavailable&) {
    // Held by another program, or a full disk: the next sweep tries again.
  } catch (const std::exception& failure) {
    LogWarning(std::string("store: old match turns could not be forgotten: ") + failure.what());
  }
  // A full batch may have left more behind: the next one soon.
  const bool full = forgotten >= settings_.sweepBatch;
  const Clock::time_point soon = Clock::now() + std::chrono::seconds(1);
  if (players.empty())
    nextSweep_ = full ? soon : Clock::now() + settings_.sweepInterval;
  else if (full)
    nextSweep_ = std::min(nextSweep_, soon);
}

bool QueuedStore::PauseBeforeRetry(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  const Clock::time_point retryAt = Clock::now() + pause;
  for (;;) {
    ServeSignIns(lock);
    const Clock::time_point now = Clock::now();
    if (closing_ && now >= drainDeadline_) return false;
    if (now >= retryAt) return true;
    // Close wakes this wait, so the drain's deadline counts from then on.
    changed_.wait_until(lock, closing_ ? std::min(retryAt, drainDeadline_) : retryAt);
  }
}

std::optional<User> QueuedStore::WithQueuedProgress(std::optional<User> user, uint64_t before) {
  for (int tries = 1; user; ++tries) {
    {
      std::lock_guard lock(mutex_);
      // If `before` is 7 and the count is now 8, a result left the queue during the read: the user
      // may be the old row, with nothing queued to correct it. Equal counts rule that out. At the
      // eighth try, after seven further reads, the user is taken as read.
      if (finished_ == before || tries == kReadTries) {
        ApplyQueuedProgress(*user);
        return user;
      }
      before = finished_;
    }
    // A result written during the call may or may not show in its answer, and is no longer
    // queued: read the user again (only a read, whatever the call was).
    std::optional<User> again = direct_.FindUserById(user->id);
    if (!again) return user;
    user = std::move(again);
  }
  return user;
}

uint64_t QueuedStore::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// The caller holds the mutex. Queued values replace those read instead of being added, because a
// result carries the totals after the match.
void QueuedStore::ApplyQueuedProgress(User& user) const {
  const auto queued = progress_.find(user.id);
  if (queued == progress_.end()) return;
  user.experience = queued->second.experience;
  user.level = queued->second.level;
}

// Keeps the newest values and counts the queued results per user: after two results, `results` is
// 2 and the second one's experience and level are shown. Called with the mutex held, or before the
// thread starts.
void QueuedStore::Remember(const MatchResult& result) {
  for (const MatchSide* side : {&result.home, &result.away}) {
    if (side->userId.empty()) continue;
    Progress& progress = progress_[side->userId];
    progress.experience = side->newExperience;
    progress.level = side->newLevel;
    ++progress.results;
  }
}

void QueuedStore::Forget(const MatchResult& result) {
  for (const MatchSide* side : {&result.home, &result.away}) {
    const auto queued = progress_.find(side->userId);
    // The entry goes only with the user's last queued result; until then the newest values stay.
    // The AI's side was never remembered, so it is not found.
    if (queued != progress_.end() && --queued->second.results == 0) progress_.erase(queued);
  }
}

void QueuedStore::LoadHeld() {
  if (settings_.heldFile.empty()) return;
  std::ifstream in(settings_.heldFile);
  if (!in) return;  // nothing held: the usual case
  const std::string name = settings_.heldFile.string();
  std::vector<MatchResult> held;
  std::string text, line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    text += line + "\n";
    if (std::optional<MatchResult> result = ParseHeldResult(line)) {
      held.push_back(std::move(*result));
    } else {
      LogWarning("store: line " + std::to_string(number) + " of " + name +
                 " is not a held match result; skipped");
    }
  }
  in.close();
  // Queued only once the file is gone, so no result is written twice by two starts.
  std::error_code removeError;
  std::filesystem::remove(settings_.heldFile, removeError);
  if (removeError) {
    LogWarning("store: " + name + " cannot be removed (" + removeError.message() +
               "); its match results stay held");
    earlierHeld_ = std::move(text);
    return;
  }
  for (MatchResult& result : held) {
    Remember(result);
    queue_.push_back(std::move(result));
  }
  queuedTotal_ = held.size();
  if (!held.empty())
    LogInfo("store: " + std::to_string(held.size()) + " match results held by the last run queued");
}

void QueuedStore::HoldQueue() {
  if (settings_.heldFile.empty()) return;
  std::deque<MatchResult> queued;
  uint64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    if (queuedTotal_ == heldTotal_) return;  // the file has every result queued since
    queued = queue_;
    total = queuedTotal_;
  }
  std::string why;
  if (WriteHeld(queued, why)) {
    if (!holding_ || holdFailed_)
      LogInfo("store: the waiting match results are kept in " + settings_.heldFile.string());
    heldTotal_ = total;
    holding_ = true;
    holdFailed_ = false;
  } else if (!holdFailed_) {
    LogWarning("store: " + settings_.heldFile.string() + " cannot be written either (" + why +
               "); the waiting match results are in memory only");
    holdFailed_ = true;
  }
}

void QueuedStore::ReleaseHeld() {
  std::string why = "removed";
  bool released = false;
  if (earlierHeld_.empty()) {
    std::error_code error;
    released = std::filesystem::remove(settings_.heldFile, error) || !error;
    if (error) why = error.message();
  } else {
    released = WriteHeld({}, why);
  }
  // A file left behind costs the next start only a second write of results stored already,
  // which their match ids make no change.
  if (!released)
    LogWarning("store: " + settings_.heldFile.string() + " keeps match results written since (" +
               why + ")");
  holding_ = false;
  heldTotal_ = 0;
}

void QueuedStore::HoldAtClose(const std::deque<MatchResult>& results) {
  const std::string count = std::to_string(results.size());
  std::string why = "no file for held results";
  if (!settings_.heldFile.empty() && WriteHeld(results, why)) {
    LogWarning("store: the database refused " + count + " match results to the end; held in " +
               settings_.heldFile.string() + " for the next start");
    return;
  }
  // The last resort: the lines in the log, for an operator to put back by hand. They hold user
  // ids and scores, nothing secret.
  std::string text;
  for (const MatchResult& result : results) text += FormatHeldResult(result) + "\n";
  LogError("store: " + count + " match results could not be written (" + why + "):\n" + text);
}

bool QueuedStore::WriteHeld(const std::deque<MatchResult>& results, std::string& why) {
  std::string text = earlierHeld_;
  for (const MatchResult& result : results) text += FormatHeldResult(result) + "\n";
  return WriteFileAtomically(settings_.heldFile, text, why);
}

}  // namespace brindle::server
