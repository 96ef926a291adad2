#include "server/store/sqlite_store.h"

#include <array>

#include "server/store/presented_token.h"
#include "server/store/sqlite.h"

namespace brindle::server {
namespace {

// The schema, one step per version. A released step is never edited: a change is a new step.
constexpr std::array<const char*, 7> kMigrations = {
    // 1: users. `key` is the row's internal number; `id` is the random public id.
    R"sql(
    CREATE TABLE users (
      key INTEGER PRIMARY KEY,
      id TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL,
      token_hash BLOB NOT NULL UNIQUE,
      experience INTEGER NOT NULL DEFAULT 0 CHECK (experience >= 0),
      level INTEGER NOT NULL DEFAULT 1 CHECK (level >= 1),
      avatar_id INTEGER NOT NULL,
      created_at INTEGER NOT NULL
    ) STRICT;
    )sql",
    // 2: match results, written by the match server. A side without a user is the AI; the
    // progress columns keep each human player's experience and level after the match.
    R"sql(
    CREATE TABLE match_results (
      key INTEGER PRIMARY KEY,
      home_user_id TEXT REFERENCES users(id),
      away_user_id TEXT REFERENCES users(id),
      home_score INTEGER NOT NULL CHECK (home_score >= 0),
      away_score INTEGER NOT NULL CHECK (away_score >= 0),
      home_experience INTEGER,
      home_level INTEGER,
      away_experience INTEGER,
      away_level INTEGER,
      field_id INTEGER NOT NULL,
      finished_at INTEGER NOT NULL
    ) STRICT;
    CREATE INDEX match_results_by_home ON match_results (home_user_id, finished_at);
    CREATE INDEX match_results_by_away ON match_results (away_user_id, finished_at);
    )sql",
    // 3: token grace. A sign-in moves the token it replaces to `retired_tokens`, where it still
    // signs in while `grace_until` (seconds since the epoch) lies ahead; the first use of its
    // successor sets that to 0, and from then on it is refused as a replay. `token_used` tells
    // whether the user's current token has been used since it was issued (existing users' tokens
    // have no predecessor in grace, so count as used). A retired row is forgotten
    // kRetiredTokenMemorySeconds after `retired_at`.
    R"sql(
    ALTER TABLE users ADD COLUMN token_used INTEGER NOT NULL DEFAULT 1 CHECK (token_used IN (0, 1));
    CREATE TABLE retired_tokens (
      token_hash BLOB PRIMARY KEY,
      user_key INTEGER NOT NULL REFERENCES users(key) ON DELETE CASCADE,
      retired_at INTEGER NOT NULL,
      grace_until INTEGER NOT NULL
    ) STRICT, WITHOUT ROWID;
    CREATE INDEX retired_tokens_by_user ON retired_tokens (user_key, retired_at);
    )sql",
    // 4: a user has at most one retired token in grace, but keeps every retired one for a
    // month. Ending the grace at a token's first use looks that one row up here instead of
    // walking all of the user's retired tokens.
    R"sql(
    CREATE INDEX retired_tokens_in_grace ON retired_tokens (user_key) WHERE grace_until <> 0;
    )sql",
    // 5: the server plays every shot itself; a device report it overrules counts against the
    // user whose device sent it.
    R"sql(
    ALTER TABLE users ADD COLUMN disagreeing_reports INTEGER NOT NULL DEFAULT 0
      CHECK (disagreeing_reports >= 0);
    )sql",
    // 6: a match's result is stored once, by its id. Results stored before have none.
    R"sql(
    ALTER TABLE match_results ADD COLUMN match_id TEXT;
    CREATE UNIQUE INDEX match_results_by_match ON match_results (match_id);
    )sql",
    // 7: PostgreSQL's sign-in function, which runs a sign-in in one round trip. Nothing here:
    // SQLite runs in the process already. The step keeps both stores' numbers the same.
    R"sql(
    SELECT 1;
    )sql",
};

constexpr const char* kUserColumns =
    "id, name, experience, level, avatar_id, created_at, disagreeing_reports";

// The user in kUserColumns order, from column `first` on.
User ReadUser(const Statement& row, int first = 0) {
  return User{row.Text(first),         row.Text(first + 1),     int(row.Int(first + 2)),
              int(row.Int(first + 3)), int(row.Int(first + 4)), row.Int(first + 5),
              int(row.Int(first + 6))};
}

std::string UserQuery(const char* rest) {
  return std::string("SELECT ") + kUserColumns + " FROM users " + rest;
}

}  // namespace

struct SqliteStore::Connection {
  explicit Connection(const std::filesystem::path& file) : db(file) {}

  Database db;  // declared first, so the statements below are finalised before it closes
  std::optional<Statement> insertUser, userByToken, userById, insertMatch, setProgress, matchesOf;
  // The token functions.
  std::optional<Statement> currentToken, retiredToken, markUsed, endGrace, retireCurrent,
      replaceToken, forgetRetired, setAvatar;

  void PrepareStatements() {
    sqlite3* h = db.Handle();
    insertUser.emplace(h,
                       "INSERT INTO users (id, name, token_hash, avatar_id, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
    userByToken.emplace(h, UserQuery("WHERE token_hash = ?1"));
    userById.emplace(h, UserQuery("WHERE id = ?1"));
    currentToken.emplace(h, std::string("SELECT key, token_used, ") + kUserColumns +
                                " FROM users WHERE token_hash = ?1");
    retiredToken.emplace(h, std::string("SELECT r.grace_until, u.key, u.token_used, ") +
                                kUserColumns +
                                " FROM retired_tokens AS r JOIN users AS u ON u.key = r.user_key "
                                "WHERE r.token_hash = ?1");
    markUsed.emplace(h, "UPDATE users SET token_used = 1 WHERE key = ?1");
    endGrace.emplace(h,
                     "UPDATE retired_tokens SET grace_until = 0 WHERE user_key = ?1 AND "
                     "grace_until <> 0");
    retireCurrent.emplace(h,
                          "INSERT INTO retired_tokens (token_hash, user_key, retired_at, "
                          "grace_until) SELECT token_hash, key, ?2, ?3 FROM users WHERE key = ?1");
    replaceToken.emplace(h, "UPDATE users SET token_hash = ?2, token_used = 0 WHERE key = ?1");
    forgetRetired.emplace(h, "DELETE FROM retired_tokens WHERE user_key = ?1 AND retired_at < ?2");
    setAvatar.emplace(h, "UPDATE users SET avatar_id = ?2 WHERE key = ?1");
    insertMatch.emplace(h,
                        "INSERT INTO match_results (home_user_id, away_user_id, home_score, "
                        "away_score, home_experience, home_level, away_experience, away_level, "
                        "field_id, finished_at, match_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                        "?9, ?10, ?11) ON CONFLICT DO NOTHING");
    setProgress.emplace(h,
                        "UPDATE users SET experience = ?2, level = ?3, "
                        "disagreeing_reports = disagreeing_reports + ?4 WHERE id = ?1");
    matchesOf.emplace(
        h,
        "SELECT home_user_id, away_user_id, home_score, away_score, "
        "home_experience, home_level, away_experience, away_level, field_id, "
        "finished_at, match_id FROM match_results WHERE home_user_id = ?1 OR away_user_id = ?1 "
        "ORDER BY finished_at DESC, key DESC LIMIT ?2");
  }

  int UserVersion() {
    Statement version(db.Handle(), "PRAGMA user_version");
    return version.Step() ? int(version.Int(0)) : 0;
  }

  void Configure(std::chrono::milliseconds busyTimeout) {
    Statement journal(db.Handle(), "PRAGMA journal_mode = WAL");
    if (!journal.Step() || journal.Text(0) != "wal")
      throw StoreError("store: the database cannot use write-ahead logging");
    journal.Run();
    // In WAL mode NORMAL keeps the file consistent through any crash; only a power loss can
    // undo the last commits. FULL would sync on every request.
    db.Execute("PRAGMA synchronous = NORMAL");
    db.Execute("PRAGMA foreign_keys = ON");
    // Tokens are random, so a sign-in reaches pages all over the token indexes: a cache that
    // holds them spares a read from the file for most (KiB, per connection).
    db.Execute("PRAGMA cache_size = -32768");
    // The log stays folded into the file every 1000 pages (SQLite's default): folding every
    // 8000 gave sign-ins 15% more throughput on one core but three times the p99, since each
    // fold stalls the writer for longer.
    // Other processes, such as a backup tool, may hold the database for a while.
    db.WaitForLocks(busyTimeout);
  }

  void Migrate() {
    const int version = UserVersion();
    if (version > int(kMigrations.size()))
      throw StoreError("store: the database has schema version " + std::to_string(version) +
                       ", newer than this program's " + std::to_string(kMigrations.size()));
    for (size_t step = size_t(version); step < kMigrations.size(); ++step) {
      Transaction transaction(db);
      db.Execute(kMigrations[step]);
      // PRAGMA takes no parameters; the number is the program's own constant.
      db.Execute(("PRAGMA user_version = " + std::to_string(step + 1)).c_str());
      transaction.Commit();
    }
  }
};

SqliteStore::SqliteStore(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout)
    : connection_(std::make_unique<Connection>(file)) {
  connection_->Configure(busyTimeout);
  connection_->Migrate();
  connection_->PrepareStatements();
}

SqliteStore::~SqliteStore() = default;

int SqliteStore::SchemaVersion() {
  return int(kMigrations.size());
}

int SqliteStore::FileSchemaVersion() {
  std::lock_guard lock(mutex_);
  return connection_->UserVersion();
}

User SqliteStore::CreateUser(const NewUser& user) {
  std::lock_guard lock(mutex_);
  return InsertUser(user);
}

User SqliteStore::InsertUser(const NewUser& user) {
  connection_->insertUser->Reset()
      .Bind(1, user.id)
      .Bind(2, user.name)
      .Bind(3, user.tokenHash)
      .Bind(4, int64_t(user.avatarId))
      .Bind(5, user.createdAt)
      .Run();
  return User{user.id, user.name, 0, 1, user.avatarId, user.createdAt};
}

std::optional<User> SqliteStore::FindUserByToken(const TokenHash& token) {
  std::lock_guard lock(mutex_);
  Statement& query = connection_->userByToken->Reset().Bind(1, token);
  std::optional<User> user;
  if (query.Step()) user = ReadUser(query);
  query.Reset();
  return user;
}

std::optional<User> SqliteStore::FindUserById(std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement& query = connection_->userById->Reset().Bind(1, id);
  std::optional<User> user;
  if (query.Step()) user = ReadUser(query);
  query.Reset();
  return user;
}

PresentedToken SqliteStore::Look(const TokenHash& token, int64_t now) {
  Connection& c = *connection_;
  PresentedToken found;
  Statement& current = c.currentToken->Reset().Bind(1, token);
  if (current.Step()) {
    found = {TokenStanding::Current, current.Int(0), current.Int(1) != 0, ReadUser(current, 2)};
    current.Reset();
    return found;
  }
  Statement& retired = c.retiredToken->Reset().Bind(1, token);
  if (retired.Step()) {
    found = PresentedToken::Retired(retired.Int(0), now, retired.Int(1), retired.Int(2) != 0,
                                    ReadUser(retired, 3));
  }
  retired.Reset();
  return found;
}

void SqliteStore::MarkUsed(const PresentedToken& presented) {
  connection_->markUsed->Reset().Bind(1, presented.userKey).Run();
  connection_->endGrace->Reset().Bind(1, presented.userKey).Run();
}

TokenUse SqliteStore::UseToken(const TokenHash& token, int64_t now) {
  std::lock_guard lock(mutex_);
  const PresentedToken presented = Look(token, now);
  if (presented.FirstUse()) {
    try {
      Transaction transaction(connection_->db);
      MarkUsed(presented);
      transaction.Commit();
    } catch (const StoreUnavailable&) {
      // Another program holds the database, or its disk is full. The token is good all the
      // same; the grace of the one before it ends at the next use instead, or with its time.
    }
  }
  return presented.Answer();
}

TokenUse SqliteStore::RotateToken(const TokenHash& presented, const TokenHash& fresh, int64_t now) {
  std::lock_guard lock(mutex_);
  return Rotate(presented, fresh, now);
}

SignedIn SqliteStore::SignIn(const SignInRequest& request, int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction transaction(connection_->db);
  SignedIn signedIn = SignInLocked(request, now);
  transaction.Commit();
  return signedIn;
}

std::vector<SignInOutcome> SqliteStore::SignInAll(std::span<const SignInRequest> requests,
                                                  int64_t now) {
  std::vector<SignInOutcome> outcomes;
  outcomes.reserve(requests.size());
  std::lock_guard lock(mutex_);
  try {
    Transaction transaction(connection_->db);
    for (const SignInRequest& request : requests) {
      try {
        Transaction step(connection_->db);
        outcomes.push_back({SignInLocked(request, now), nullptr});
        step.Commit();
      } catch (const StoreUnavailable&) {
        throw;  // SQLite may have rolled the whole transaction back: it fails for all
      } catch (const std::exception&) {
        outcomes.push_back({std::nullopt, std::current_exception()});
      }
    }
    transaction.Commit();
  } catch (...) {
    // Nothing of the batch is stored: every one of its sign-ins fails with the commit.
    const std::exception_ptr failure = std::current_exception();
    outcomes.assign(requests.size(), SignInOutcome{std::nullopt, failure});
  }
  return outcomes;
}

SignedIn SqliteStore::SignInLocked(const SignInRequest& request, int64_t now) {
  return SignInBy(
      request, [&] { return Rotate(*request.presented, request.fresh, now); },
      [&] { return InsertUser(request.guest); });
}

TokenUse SqliteStore::Rotate(const TokenHash& presented, const TokenHash& fresh, int64_t now) {
  Connection& c = *connection_;
  Transaction transaction(c.db);
  const PresentedToken found = Look(presented, now);
  if (!found.Accepted()) return found.Answer();  // nothing written: the transaction rolls back
  if (found.FirstUse()) MarkUsed(found);
  c.retireCurrent->Reset()
      .Bind(1, found.userKey)
      .Bind(2, now)
      .Bind(3, found.ReplacedGraceUntil(now))
      .Run();
  c.replaceToken->Reset().Bind(1, found.userKey).Bind(2, fresh).Run();
  c.forgetRetired->Reset().Bind(1, found.userKey).Bind(2, now - kRetiredTokenMemorySeconds).Run();
  transaction.Commit();
  return found.Answer();
}

TokenUse SqliteStore::SetAvatar(const TokenHash& token, int avatarId, int64_t now) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c.db);
  PresentedToken found = Look(token, now);
  if (!found.Accepted()) return found.Answer();
  if (found.FirstUse()) MarkUsed(found);
  c.setAvatar->Reset().Bind(1, found.userKey).Bind(2, int64_t(avatarId)).Run();
  transaction.Commit();
  found.user.avatarId = avatarId;
  return found.Answer();
}

void SqliteStore::RecordMatchResult(const MatchResult& result) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c.db);
  Statement& insert = c.insertMatch->Reset();
  auto bindSide = [&insert](int userColumn, int progressColumn, const MatchSide& side) {
    if (side.userId.empty()) {
      insert.BindNull(userColumn).BindNull(progressColumn).BindNull(progressColumn + 1);
    } else {
      insert.Bind(userColumn, side.userId)
          .Bind(progressColumn, int64_t(side.newExperience))
          .Bind(progressColumn + 1, int64_t(side.newLevel));
    }
  };
  bindSide(1, 5, result.home);
  bindSide(2, 7, result.away);
  if (result.matchId.empty())
    insert.BindNull(11);
  else
    insert.Bind(11, result.matchId);
  insert.Bind(3, int64_t(result.home.score))
      .Bind(4, int64_t(result.away.score))
      .Bind(9, int64_t(result.fieldId))
      .Bind(10, result.finishedAt)
      .Run();
  if (c.db.Changes() == 0) return;  // stored already: the transaction rolls back, unchanged
  for (const MatchSide* side : {&result.home, &result.away}) {
    if (side->userId.empty()) continue;
    c.setProgress->Reset()
        .Bind(1, side->userId)
        .Bind(2, int64_t(side->newExperience))
        .Bind(3, int64_t(side->newLevel))
        .Bind(4, int64_t(side->disagreeingReports))
        .Run();
    if (c.db.Changes() != 1) throw StoreError("store: match result for an unknown user");
  }
  transaction.Commit();
}

void SqliteStore::GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) {
  // Not under mutex_: the call that holds it may be the one waiting.
  connection_->db.GiveUpWaitingAt(deadline);
}

std::vector<MatchResult> SqliteStore::MatchResultsOf(std::string_view userId, int limit) {
  std::lock_guard lock(mutex_);
  Statement& query = connection_->matchesOf->Reset().Bind(1, userId).Bind(2, int64_t(limit));
  std::vector<MatchResult> results;
  while (query.Step()) {
    auto side = [&query](int userColumn, int scoreColumn, int progressColumn) {
      MatchSide s;
      s.userId = query.Text(userColumn);
      s.score = int(query.Int(scoreColumn));
      s.newExperience = int(query.Int(progressColumn));
      s.newLevel = query.IsNull(progressColumn + 1) ? 1 : int(query.Int(progressColumn + 1));
      return s;
    };
    results.push_back({side(0, 2, 4), side(1, 3, 6), int(query.Int(8)), query.Int(9),
                       query.IsNull(10) ? std::string() : query.Text(10)});
  }
  return results;
}

}  // namespace brindle::server
