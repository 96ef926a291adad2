#include "server/store/sqlite_store.h"

#include <algorithm>
#include <array>
#include <limits>

#include "server/store/compact_turns.h"
#include "server/store/presented_token.h"
#include "server/store/sqlite.h"
#include "server/store/wal_checkpointer.h"

namespace brindle::server {
namespace {

// The schema, one step per version. A released step is never edited: a change is a new step.
constexpr std::array<const char*, 9> kMigrations = {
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
    // 8: the matches' histories. A match keeps its turns in `match_turns` while the retention
    // keeps them, and meanwhile `start_positions` (the bodies before its first kept turn) and
    // `physics` (the version they were played with) are set; the writer removes all three
    // together. The start and each `verdict` are positions records in the compact form of
    // compact_turns.h. `forfeit`: 1 the home player left, 2 the away player. A turn's `kind`:
    // 0 a shot vector, 1 an AI target, 2 no shot. Then what the retention and the leaderboard
    // look up.
    R"sql(
    ALTER TABLE match_results ADD COLUMN forfeit INTEGER NOT NULL DEFAULT 0
      CHECK (forfeit IN (0, 1, 2));
    ALTER TABLE match_results ADD COLUMN start_positions TEXT;
    ALTER TABLE match_results ADD COLUMN physics TEXT;
    CREATE TABLE match_turns (
      match_key INTEGER NOT NULL REFERENCES match_results(key),
      turn INTEGER NOT NULL CHECK (turn >= 1),
      home_turn INTEGER NOT NULL CHECK (home_turn IN (0, 1)),
      kind INTEGER NOT NULL CHECK (kind IN (0, 1, 2)),
      puk_id TEXT NOT NULL,
      x TEXT NOT NULL,
      y TEXT NOT NULL,
      verdict TEXT NOT NULL,
      home_score INTEGER NOT NULL,
      away_score INTEGER NOT NULL,
      receipt TEXT NOT NULL,
      PRIMARY KEY (match_key, turn)
    ) STRICT;
    CREATE INDEX match_results_kept ON match_results (finished_at)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX match_results_kept_by_home ON match_results (home_user_id, finished_at)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX match_results_kept_by_away ON match_results (away_user_id, finished_at)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX users_by_rank ON users (level DESC, experience DESC, key);
    )sql",
    // 9: the one retired token of a user in grace is named on the user's row, with its
    // deadline, so that a sign-in changes no retired row but the one it adds: ending a grace
    // is a change of the row the first use changes anyway. Retired tokens are forgotten by
    // their age, the oldest first, whoever they were of; users are never deleted, so the
    // foreign key needs no index by user.
    R"sql(
    ALTER TABLE users ADD COLUMN grace_token_hash BLOB;
    ALTER TABLE users ADD COLUMN grace_until INTEGER NOT NULL DEFAULT 0;
    UPDATE users SET grace_token_hash = r.token_hash, grace_until = r.grace_until
      FROM retired_tokens AS r WHERE r.user_key = users.key AND r.grace_until <> 0;
    DROP INDEX retired_tokens_in_grace;
    DROP INDEX retired_tokens_by_user;
    ALTER TABLE retired_tokens DROP COLUMN grace_until;
    CREATE INDEX retired_tokens_by_age ON retired_tokens (retired_at);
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

// A match result's columns as the histories read them, and the players' names.
#define BRINDLE_MATCH_COLUMNS                                                       \
  "m.key, m.match_id, m.home_user_id, m.away_user_id, m.home_score, m.away_score, " \
  "m.home_experience, m.home_level, m.away_experience, m.away_level, m.field_id, "  \
  "m.finished_at, m.forfeit, m.start_positions IS NOT NULL, hu.name, au.name"
#define BRINDLE_MATCH_NAMES                                                            \
  " LEFT JOIN users AS hu ON hu.id = m.home_user_id LEFT JOIN users AS au ON au.id = " \
  "m.away_user_id"
constexpr int kMatchColumnCount = 16;

// A user's matches newest first, from just after a place: as home and as away, each from its
// index, then merged.
#define BRINDLE_SIDE_MATCHES(side, other)                                             \
  "SELECT * FROM (SELECT * FROM match_results WHERE " side "_user_id = ?1 AND " other \
  "(finished_at, key) < (?2, ?3) ORDER BY finished_at DESC, key DESC LIMIT ?4)"
constexpr const char* kHistory =
    "SELECT " BRINDLE_MATCH_COLUMNS
    " FROM (" BRINDLE_SIDE_MATCHES("home", "") " UNION ALL " BRINDLE_SIDE_MATCHES(
        "away", "home_user_id IS NOT ?1 AND ") ") AS m" BRINDLE_MATCH_NAMES
                                               " ORDER BY m.finished_at DESC, m.key DESC LIMIT ?4";
constexpr const char* kMatchById =
    "SELECT " BRINDLE_MATCH_COLUMNS
    ", m.start_positions, m.physics FROM match_results AS m" BRINDLE_MATCH_NAMES
    " WHERE m.match_id = ?1";
// A player's matches that keep their turns, newest first, past the first ?2.
constexpr const char* kKeptPastNewest =
    "SELECT key FROM (SELECT key, finished_at FROM match_results WHERE home_user_id = ?1 AND "
    "start_positions IS NOT NULL UNION ALL SELECT key, finished_at FROM match_results WHERE "
    "away_user_id = ?1 AND home_user_id IS NOT ?1 AND start_positions IS NOT NULL) "
    "ORDER BY finished_at DESC, key DESC LIMIT ?3 OFFSET ?2";
#undef BRINDLE_SIDE_MATCHES
#undef BRINDLE_MATCH_NAMES
#undef BRINDLE_MATCH_COLUMNS

// The rank of the user `u`: those before it, and one. Three ranges of users_by_rank, each
// counted in the index alone: as one condition with ORs the count took six times as long.
constexpr const char* kRank =
    "(SELECT count(*) FROM users AS o WHERE o.level > u.level) + (SELECT count(*) FROM users AS "
    "o WHERE o.level = u.level AND o.experience > u.experience) + (SELECT count(*) FROM users AS "
    "o WHERE o.level = u.level AND o.experience = u.experience AND o.key < u.key) + 1";

// The match in the history columns' order; its turns are read apart.
MatchRecord ReadMatch(const Statement& row) {
  auto side = [&row](int user, int score, int progress) {
    MatchSide s;
    s.userId = row.Text(user);
    s.score = int(row.Int(score));
    s.newExperience = int(row.Int(progress));
    s.newLevel = row.IsNull(progress + 1) ? 1 : int(row.Int(progress + 1));
    return s;
  };
  MatchRecord record;
  record.place.key = row.Int(0);
  record.result.matchId = row.IsNull(1) ? std::string() : row.Text(1);
  record.result.home = side(2, 4, 6);
  record.result.away = side(3, 5, 8);
  record.result.fieldId = int(row.Int(10));
  record.result.finishedAt = record.place.finishedAt = row.Int(11);
  record.result.forfeit = static_cast<Forfeit>(std::clamp<int64_t>(row.Int(12), 0, 2));
  record.turnsKept = row.Int(13) != 0;
  record.homeName = row.Text(14);
  record.awayName = row.Text(15);
  return record;
}

}  // namespace

struct SqliteStore::Connection {
  explicit Connection(const std::filesystem::path& path) : file(path), db(path) {}

  std::filesystem::path file;
  Database db;  // declared before the statements, so they are finalised before it closes
  std::optional<Statement> insertUser, userByToken, userById, insertMatch, setProgress, matchesOf;
  // The histories and the ranks.
  std::optional<Statement> insertTurn, history, matchById, turnsOf, leaders, rankOf, agedKept,
      keptPastNewest, forgetTurns, forgetStart;
  // The token functions.
  std::optional<Statement> currentToken, retiredToken, markUsed, retireCurrent, replaceToken,
      forgetRetired, setAvatar;
  // Last, so it stops before anything above goes.
  std::optional<WalCheckpointer> checkpointer;

  void PrepareStatements() {
    sqlite3* h = db.Handle();
    insertUser.emplace(h,
                       "INSERT INTO users (id, name, token_hash, avatar_id, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
    userByToken.emplace(h, UserQuery("WHERE token_hash = ?1"));
    userById.emplace(h, UserQuery("WHERE id = ?1"));
    currentToken.emplace(h, std::string("SELECT key, token_used, ") + kUserColumns +
                                " FROM users WHERE token_hash = ?1");
    // Forgotten ones are unknown, also before the writer removes them.
    retiredToken.emplace(h, std::string("SELECT CASE WHEN u.grace_token_hash = r.token_hash "
                                        "THEN u.grace_until ELSE 0 END, u.key, u.token_used, ") +
                                kUserColumns +
                                " FROM retired_tokens AS r JOIN users AS u ON u.key = r.user_key "
                                "WHERE r.token_hash = ?1 AND r.retired_at >= ?2");
    markUsed.emplace(h,
                     "UPDATE users SET token_used = 1, grace_token_hash = NULL, grace_until = 0 "
                     "WHERE key = ?1");
    retireCurrent.emplace(h,
                          "INSERT INTO retired_tokens (token_hash, user_key, retired_at) "
                          "SELECT token_hash, key, ?2 FROM users WHERE key = ?1");
    // ?3: the replaced token's grace, or 0 when the one in grace keeps it.
    replaceToken.emplace(h,
                         "UPDATE users SET grace_token_hash = CASE WHEN ?3 <> 0 THEN token_hash "
                         "ELSE grace_token_hash END, grace_until = CASE WHEN ?3 <> 0 THEN ?3 ELSE "
                         "grace_until END, token_hash = ?2, token_used = 0 WHERE key = ?1");
    // A few at a time, more than a sign-in adds, so that each sign-in's share stays small.
    forgetRetired.emplace(h,
                          "DELETE FROM retired_tokens WHERE token_hash IN (SELECT token_hash FROM "
                          "retired_tokens WHERE retired_at < ?1 ORDER BY retired_at LIMIT 4)");
    setAvatar.emplace(h, "UPDATE users SET avatar_id = ?2 WHERE key = ?1");
    insertMatch.emplace(h,
                        "INSERT INTO match_results (home_user_id, away_user_id, home_score, "
                        "away_score, home_experience, home_level, away_experience, away_level, "
                        "field_id, finished_at, match_id, forfeit, start_positions, physics) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                        "ON CONFLICT DO NOTHING RETURNING key");
    insertTurn.emplace(h,
                       "INSERT INTO match_turns (match_key, turn, home_turn, kind, puk_id, x, y, "
                       "verdict, home_score, away_score, receipt) VALUES (?1, ?2, ?3, ?4, ?5, "
                       "?6, ?7, ?8, ?9, ?10, ?11)");
    history.emplace(h, kHistory);
    matchById.emplace(h, kMatchById);
    turnsOf.emplace(h,
                    "SELECT turn, home_turn, kind, puk_id, x, y, verdict, home_score, away_score, "
                    "receipt FROM match_turns WHERE match_key = ?1 ORDER BY turn");
    leaders.emplace(h, UserQuery("ORDER BY level DESC, experience DESC, key LIMIT ?1"));
    rankOf.emplace(h, std::string("SELECT ") + kRank + ", " + kUserColumns +
                          " FROM users AS u WHERE u.id = ?1");
    agedKept.emplace(h,
                     "SELECT key FROM match_results WHERE start_positions IS NOT NULL AND "
                     "finished_at < ?1 ORDER BY finished_at LIMIT ?2");
    keptPastNewest.emplace(h, kKeptPastNewest);
    forgetTurns.emplace(h, "DELETE FROM match_turns WHERE match_key = ?1");
    forgetStart.emplace(h,
                        "UPDATE match_results SET start_positions = NULL, physics = NULL "
                        "WHERE key = ?1");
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
    // The log is folded into the file every 1000 pages (SQLite's default), on a thread of its
    // own: folding in the commit stalled every sign-in behind it, and folding every 8000 pages
    // there gave 15% more throughput on one core but three times the p99.
    checkpointer.emplace(file, db);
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
  Statement& retired =
      c.retiredToken->Reset().Bind(1, token).Bind(2, now - kRetiredTokenMemorySeconds);
  if (retired.Step()) {
    found = PresentedToken::Retired(retired.Int(0), now, retired.Int(1), retired.Int(2) != 0,
                                    ReadUser(retired, 3));
  }
  retired.Reset();
  return found;
}

void SqliteStore::MarkUsed(const PresentedToken& presented) {
  connection_->markUsed->Reset().Bind(1, presented.userKey).Run();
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
  c.retireCurrent->Reset().Bind(1, found.userKey).Bind(2, now).Run();
  c.replaceToken->Reset()
      .Bind(1, found.userKey)
      .Bind(2, fresh)
      .Bind(3, found.ReplacedGraceUntil(now))
      .Run();
  c.forgetRetired->Reset().Bind(1, now - kRetiredTokenMemorySeconds).Run();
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
  const std::optional<MatchTurns> turns =
      result.turns ? std::optional(CompactTurns(*result.turns)) : std::nullopt;
  if (turns)
    insert.Bind(13, turns->start).Bind(14, turns->physics);
  else
    insert.BindNull(13).BindNull(14);
  insert.Bind(3, int64_t(result.home.score))
      .Bind(4, int64_t(result.away.score))
      .Bind(9, int64_t(result.fieldId))
      .Bind(10, result.finishedAt)
      .Bind(12, int64_t(result.forfeit));
  const bool inserted = insert.Step();
  const int64_t key = inserted ? insert.Int(0) : 0;
  insert.Reset();
  if (!inserted) return;  // stored already: the transaction rolls back, unchanged
  if (turns) {
    for (const StoredTurn& turn : turns->turns) {
      c.insertTurn->Reset()
          .Bind(1, key)
          .Bind(2, int64_t(turn.turn))
          .Bind(3, int64_t(turn.homeTurn))
          .Bind(4, int64_t(turn.kind))
          .Bind(5, turn.pukId)
          .Bind(6, turn.x)
          .Bind(7, turn.y)
          .Bind(8, turn.verdict)
          .Bind(9, int64_t(turn.homeScore))
          .Bind(10, int64_t(turn.awayScore))
          .Bind(11, turn.receipt)
          .Run();
    }
  }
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

std::vector<MatchRecord> SqliteStore::MatchHistory(std::string_view userId,
                                                   std::optional<MatchPlace> after, int limit) {
  std::lock_guard lock(mutex_);
  const MatchPlace from = after.value_or(
      MatchPlace{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()});
  Statement& query = connection_->history->Reset()
                         .Bind(1, userId)
                         .Bind(2, from.finishedAt)
                         .Bind(3, from.key)
                         .Bind(4, int64_t(limit));
  std::vector<MatchRecord> matches;
  while (query.Step()) matches.push_back(ReadMatch(query));
  return matches;
}

std::optional<MatchRecord> SqliteStore::FindMatch(std::string_view matchId) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  // Both reads in one snapshot, so the turns and their start belong together.
  Transaction transaction(c.db, Transaction::Kind::Read);
  Statement& query = c.matchById->Reset().Bind(1, matchId);
  if (!query.Step()) return std::nullopt;
  std::optional<MatchRecord> record = ReadMatch(query);
  if (record->turnsKept)
    record->result.turns =
        MatchTurns{query.Text(kMatchColumnCount), query.Text(kMatchColumnCount + 1), {}, true};
  query.Reset();
  if (!record->turnsKept) return record;
  Statement& turns = c.turnsOf->Reset().Bind(1, record->place.key);
  while (turns.Step()) {
    record->result.turns->turns.push_back(
        {int(turns.Int(0)), turns.Int(1) != 0,
         static_cast<TurnKind>(std::clamp<int64_t>(turns.Int(2), 0, 2)), turns.Text(3),
         turns.Text(4), turns.Text(5), turns.Text(6), int(turns.Int(7)), int(turns.Int(8)),
         turns.Text(9)});
  }
  record->result.turns = ExpandTurns(std::move(*record->result.turns));
  return record;
}

std::vector<RankedUser> SqliteStore::Leaders(int limit) {
  std::lock_guard lock(mutex_);
  Statement& query = connection_->leaders->Reset().Bind(1, int64_t(limit));
  std::vector<RankedUser> leaders;
  while (query.Step()) leaders.push_back({int64_t(leaders.size()) + 1, ReadUser(query)});
  return leaders;
}

std::optional<RankedUser> SqliteStore::RankOf(std::string_view userId) {
  std::lock_guard lock(mutex_);
  Statement& query = connection_->rankOf->Reset().Bind(1, userId);
  std::optional<RankedUser> ranked;
  if (query.Step()) ranked = RankedUser{query.Int(0), ReadUser(query, 1)};
  query.Reset();
  return ranked;
}

int SqliteStore::ForgetTurns(int64_t endedBefore, std::span<const std::string> players,
                             int perPlayer, int limit) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c.db);
  std::vector<int64_t> keys;
  auto collect = [&keys, limit](Statement& query) {
    while (int(keys.size()) < limit && query.Step())
      if (std::find(keys.begin(), keys.end(), query.Int(0)) == keys.end())
        keys.push_back(query.Int(0));
    query.Reset();
  };
  collect(c.agedKept->Reset().Bind(1, endedBefore).Bind(2, int64_t(limit)));
  for (const std::string& player : players)
    collect(c.keptPastNewest->Reset()
                .Bind(1, player)
                .Bind(2, int64_t(perPlayer))
                .Bind(3, int64_t(limit)));
  for (int64_t key : keys) {
    c.forgetTurns->Reset().Bind(1, key).Run();
    c.forgetStart->Reset().Bind(1, key).Run();
  }
  transaction.Commit();
  return int(keys.size());
}

}  // namespace brindle::server
