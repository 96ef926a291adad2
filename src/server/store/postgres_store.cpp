#include "server/store/postgres_store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/store/compact_turns.h"
#include "server/store/postgres.h"

namespace brindle::server {
namespace {

// The schema, one step per version, with the SQLite store's numbers. A released step is never
// edited: a change is a new step, in both stores.
constexpr std::array<const char*, 9> kMigrations = {
    // 1: users. `key` is the row's internal number; `id` is the random public id.
    R"sql(
    CREATE TABLE users (
      key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
      id text NOT NULL UNIQUE,
      name text NOT NULL,
      token_hash bytea NOT NULL UNIQUE,
      experience integer NOT NULL DEFAULT 0 CHECK (experience >= 0),
      level integer NOT NULL DEFAULT 1 CHECK (level >= 1),
      avatar_id integer NOT NULL,
      created_at bigint NOT NULL
    );
    )sql",
    // 2: match results, written by the match servers. A side without a user is the AI; the
    // progress columns keep each human player's experience and level after the match.
    R"sql(
    CREATE TABLE match_results (
      key bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
      home_user_id text REFERENCES users(id),
      away_user_id text REFERENCES users(id),
      home_score integer NOT NULL CHECK (home_score >= 0),
      away_score integer NOT NULL CHECK (away_score >= 0),
      home_experience integer,
      home_level integer,
      away_experience integer,
      away_level integer,
      field_id integer NOT NULL,
      finished_at bigint NOT NULL
    );
    CREATE INDEX match_results_by_home ON match_results (home_user_id, finished_at);
    CREATE INDEX match_results_by_away ON match_results (away_user_id, finished_at);
    )sql",
    // 3: token grace, as in the SQLite store: a replaced token waits in `retired_tokens` while
    // `grace_until` lies ahead; `token_used` tells whether the current token was used yet.
    R"sql(
    ALTER TABLE users ADD COLUMN token_used integer NOT NULL DEFAULT 1
      CHECK (token_used IN (0, 1));
    CREATE TABLE retired_tokens (
      token_hash bytea PRIMARY KEY,
      user_key bigint NOT NULL REFERENCES users(key) ON DELETE CASCADE,
      retired_at bigint NOT NULL,
      grace_until bigint NOT NULL
    );
    CREATE INDEX retired_tokens_by_user ON retired_tokens (user_key, retired_at);
    )sql",
    // 4: the one retired token of a user in grace, found without walking the others.
    R"sql(
    CREATE INDEX retired_tokens_in_grace ON retired_tokens (user_key) WHERE grace_until <> 0;
    )sql",
    // 5: reports of the user's devices that the server's own simulation overruled.
    R"sql(
    ALTER TABLE users ADD COLUMN disagreeing_reports integer NOT NULL DEFAULT 0
      CHECK (disagreeing_reports >= 0);
    )sql",
    // 6: a match's result is stored once, by its id. Results stored before have none.
    R"sql(
    ALTER TABLE match_results ADD COLUMN match_id text;
    CREATE UNIQUE INDEX match_results_by_match ON match_results (match_id);
    )sql",
    // 7: a sign-in in one round trip: the rules of presented_token.h, on the server. The
    // presented token's user row is locked first, then the retired tokens are touched, as every
    // call that changes tokens does. Without a guest id, a token that signs in no one makes
    // nobody. Standings: 0 unknown, 1 current, 2 grace, 3 retired.
    R"sql(
    CREATE FUNCTION brindle_sign_in(presented bytea, fresh bytea, at_time bigint,
        grace_seconds bigint, memory_seconds bigint, guest_id text, guest_name text,
        guest_avatar integer, guest_created bigint)
      RETURNS TABLE (out_standing integer, out_new_guest boolean, out_retired_of text,
        out_id text, out_name text, out_experience integer, out_level integer,
        out_avatar integer, out_created bigint, out_reports integer)
      LANGUAGE plpgsql AS $$
    DECLARE
      u users%ROWTYPE;
      owner bigint;
      until bigint;
      standing integer := 0;
    BEGIN
      IF presented IS NOT NULL THEN
        SELECT * INTO u FROM users WHERE token_hash = presented FOR UPDATE;
        IF FOUND THEN
          standing := 1;
        ELSE
          SELECT user_key INTO owner FROM retired_tokens WHERE token_hash = presented;
          IF FOUND THEN
            SELECT * INTO u FROM users WHERE key = owner FOR UPDATE;
            -- Read after the lock, so it sees what the call that held it wrote.
            SELECT grace_until INTO until FROM retired_tokens WHERE token_hash = presented;
            IF FOUND THEN
              standing := CASE WHEN until > at_time THEN 2 ELSE 3 END;
            END IF;
          END IF;
        END IF;
      END IF;
      IF standing IN (1, 2) THEN
        IF standing = 1 AND u.token_used = 0 THEN
          UPDATE users SET token_used = 1 WHERE key = u.key;
          UPDATE retired_tokens SET grace_until = 0 WHERE user_key = u.key AND grace_until <> 0;
        END IF;
        -- A sign-in with the token in grace retires the unused current one at once.
        INSERT INTO retired_tokens (token_hash, user_key, retired_at, grace_until)
          SELECT token_hash, key, at_time,
                 CASE WHEN standing = 1 THEN at_time + grace_seconds ELSE 0 END
          FROM users WHERE key = u.key;
        UPDATE users SET token_hash = fresh, token_used = 0 WHERE key = u.key;
        DELETE FROM retired_tokens WHERE user_key = u.key AND retired_at < at_time - memory_seconds;
        RETURN QUERY SELECT standing, false, ''::text, u.id, u.name, u.experience, u.level,
          u.avatar_id, u.created_at, u.disagreeing_reports;
        RETURN;
      END IF;
      IF guest_id IS NOT NULL THEN
        INSERT INTO users (id, name, token_hash, avatar_id, created_at)
          VALUES (guest_id, guest_name, fresh, guest_avatar, guest_created);
      END IF;
      RETURN QUERY SELECT standing, guest_id IS NOT NULL,
        CASE WHEN standing = 3 THEN u.id ELSE ''::text END, guest_id, guest_name, 0, 1,
        guest_avatar, guest_created, 0;
    END $$;
    )sql",
    // 8: the matches' histories, as in the SQLite store: the kept turns in `match_turns`, with
    // `start_positions` and `physics` on the result while it has them, the records in the
    // compact form of compact_turns.h; how a match was forfeited; what the retention and the
    // leaderboard look up.
    R"sql(
    ALTER TABLE match_results ADD COLUMN forfeit integer NOT NULL DEFAULT 0
      CHECK (forfeit IN (0, 1, 2));
    ALTER TABLE match_results ADD COLUMN start_positions text;
    ALTER TABLE match_results ADD COLUMN physics text;
    CREATE TABLE match_turns (
      match_key bigint NOT NULL REFERENCES match_results(key),
      turn integer NOT NULL CHECK (turn >= 1),
      home_turn integer NOT NULL CHECK (home_turn IN (0, 1)),
      kind integer NOT NULL CHECK (kind IN (0, 1, 2)),
      puk_id text NOT NULL,
      x text NOT NULL,
      y text NOT NULL,
      verdict text NOT NULL,
      home_score integer NOT NULL,
      away_score integer NOT NULL,
      receipt text NOT NULL,
      PRIMARY KEY (match_key, turn)
    );
    CREATE INDEX match_results_kept ON match_results (finished_at)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX match_results_kept_by_home ON match_results (home_user_id, finished_at, key)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX match_results_kept_by_away ON match_results (away_user_id, finished_at, key)
      WHERE start_positions IS NOT NULL;
    CREATE INDEX users_by_rank ON users (level DESC, experience DESC, key);
    )sql",
    // 9: as in the SQLite store, the token in grace is named on its user's row, with its
    // deadline, so that a sign-in changes no retired row but the one it adds; retired tokens
    // are forgotten by age, a few with each sign-in, and a forgotten one is unknown at once.
    R"sql(
    ALTER TABLE users ADD COLUMN grace_token_hash bytea;
    ALTER TABLE users ADD COLUMN grace_until bigint NOT NULL DEFAULT 0;
    UPDATE users SET grace_token_hash = r.token_hash, grace_until = r.grace_until
      FROM retired_tokens AS r WHERE r.user_key = users.key AND r.grace_until <> 0;
    DROP INDEX retired_tokens_in_grace;
    DROP INDEX retired_tokens_by_user;
    ALTER TABLE retired_tokens DROP COLUMN grace_until;
    CREATE INDEX retired_tokens_by_age ON retired_tokens (retired_at);
    CREATE OR REPLACE FUNCTION brindle_sign_in(presented bytea, fresh bytea, at_time bigint,
        grace_seconds bigint, memory_seconds bigint, guest_id text, guest_name text,
        guest_avatar integer, guest_created bigint)
      RETURNS TABLE (out_standing integer, out_new_guest boolean, out_retired_of text,
        out_id text, out_name text, out_experience integer, out_level integer,
        out_avatar integer, out_created bigint, out_reports integer)
      LANGUAGE plpgsql AS $$
    DECLARE
      u users%ROWTYPE;
      owner bigint;
      standing integer := 0;
    BEGIN
      IF presented IS NOT NULL THEN
        SELECT * INTO u FROM users WHERE token_hash = presented FOR UPDATE;
        IF FOUND THEN
          standing := 1;
        ELSE
          SELECT user_key INTO owner FROM retired_tokens
            WHERE token_hash = presented AND retired_at >= at_time - memory_seconds;
          IF FOUND THEN
            -- The grace as the locked row has it, after whatever the call that held it wrote.
            SELECT * INTO u FROM users WHERE key = owner FOR UPDATE;
            standing := CASE WHEN u.grace_token_hash = presented AND u.grace_until > at_time
                             THEN 2 ELSE 3 END;
          END IF;
        END IF;
      END IF;
      IF standing IN (1, 2) THEN
        IF standing = 1 AND u.token_used = 0 THEN
          UPDATE users SET token_used = 1, grace_token_hash = NULL, grace_until = 0
            WHERE key = u.key;
        END IF;
        INSERT INTO retired_tokens (token_hash, user_key, retired_at)
          SELECT token_hash, key, at_time FROM users WHERE key = u.key;
        -- A sign-in with the token in grace retires the unused current one at once, and the
        -- grace keeps its deadline.
        IF standing = 1 THEN
          UPDATE users SET grace_token_hash = token_hash, grace_until = at_time + grace_seconds,
            token_hash = fresh, token_used = 0 WHERE key = u.key;
        ELSE
          UPDATE users SET token_hash = fresh, token_used = 0 WHERE key = u.key;
        END IF;
        DELETE FROM retired_tokens WHERE token_hash IN (SELECT token_hash FROM retired_tokens
          WHERE retired_at < at_time - memory_seconds ORDER BY retired_at LIMIT 4);
        RETURN QUERY SELECT standing, false, ''::text, u.id, u.name, u.experience, u.level,
          u.avatar_id, u.created_at, u.disagreeing_reports;
        RETURN;
      END IF;
      IF guest_id IS NOT NULL THEN
        INSERT INTO users (id, name, token_hash, avatar_id, created_at)
          VALUES (guest_id, guest_name, fresh, guest_avatar, guest_created);
      END IF;
      RETURN QUERY SELECT standing, guest_id IS NOT NULL,
        CASE WHEN standing = 3 THEN u.id ELSE ''::text END, guest_id, guest_name, 0, 1,
        guest_avatar, guest_created, 0;
    END $$;
    )sql",
};

// Held by the transaction that migrates, so nodes that start together take turns. The number
// is the program's own ("brindle" in ASCII).
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(27973395129495909)";

#define BRINDLE_USER_COLUMNS \
  "id, name, experience, level, avatar_id, created_at, disagreeing_reports"

// The statements. Parameters the columns do not type are cast.
constexpr std::string_view kInsertUser =
    "INSERT INTO users (id, name, token_hash, avatar_id, created_at) VALUES ($1, $2, $3, $4, $5)";
constexpr std::string_view kUserByToken =
    "SELECT " BRINDLE_USER_COLUMNS " FROM users WHERE token_hash = $1";
constexpr std::string_view kUserById = "SELECT " BRINDLE_USER_COLUMNS " FROM users WHERE id = $1";
constexpr std::string_view kCurrentToken =
    "SELECT key, token_used, " BRINDLE_USER_COLUMNS " FROM users WHERE token_hash = $1";
constexpr std::string_view kCurrentTokenLocked =
    "SELECT key, token_used, " BRINDLE_USER_COLUMNS " FROM users WHERE token_hash = $1 FOR UPDATE";
// Forgotten ones ($2: retired before that) are unknown, also before a sign-in removes them.
#define BRINDLE_RETIRED_TOKEN                                                                 \
  "SELECT CASE WHEN u.grace_token_hash = r.token_hash THEN u.grace_until ELSE 0 END, u.key, " \
  "u.token_used, " BRINDLE_USER_COLUMNS                                                       \
  " FROM retired_tokens AS r JOIN users AS u ON u.key = r.user_key WHERE r.token_hash = $1 "  \
  "AND r.retired_at >= $2::bigint"
constexpr std::string_view kRetiredToken = BRINDLE_RETIRED_TOKEN;
// Every call that changes a user's tokens locks the user's row first, and only then touches
// the retired ones: one order, so no two calls wait for each other.
constexpr std::string_view kRetiredTokenOwner =
    "SELECT user_key FROM retired_tokens WHERE token_hash = $1";
constexpr std::string_view kLockUser = "SELECT key FROM users WHERE key = $1 FOR UPDATE";
// Only while the presented token is still the user's current one: a sign-in on another node
// may have replaced it since it was looked up, and its successor is not used by this call.
constexpr std::string_view kMarkUsed =
    "UPDATE users SET token_used = 1, grace_token_hash = NULL, grace_until = 0 "
    "WHERE key = $1 AND token_hash = $2 AND token_used = 0";
constexpr std::string_view kSignIn =
    "SELECT * FROM brindle_sign_in($1, $2, $3::bigint, $4::bigint, $5::bigint, $6, $7, "
    "$8::integer, $9::bigint)";
constexpr std::string_view kSetAvatar = "UPDATE users SET avatar_id = $2 WHERE key = $1";
constexpr std::string_view kInsertMatch =
    "INSERT INTO match_results (home_user_id, away_user_id, home_score, away_score, "
    "home_experience, home_level, away_experience, away_level, field_id, finished_at, match_id, "
    "forfeit, start_positions, physics) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
    "$12, $13, $14) ON CONFLICT DO NOTHING RETURNING key";
// All of a match's turns in one round trip, as one JSON array of objects.
constexpr std::string_view kInsertTurns =
    "INSERT INTO match_turns (match_key, turn, home_turn, kind, puk_id, x, y, verdict, "
    "home_score, away_score, receipt) SELECT $1::bigint, t.turn, t.home_turn, t.kind, t.puk_id, "
    "t.x, t.y, t.verdict, t.home_score, t.away_score, t.receipt FROM json_to_recordset($2::json) "
    "AS t(turn integer, home_turn integer, kind integer, puk_id text, x text, y text, "
    "verdict text, home_score integer, away_score integer, receipt text)";
#define BRINDLE_MATCH_COLUMNS                                                              \
  "SELECT m.key, m.match_id, m.home_user_id, m.away_user_id, m.home_score, m.away_score, " \
  "m.home_experience, m.home_level, m.away_experience, m.away_level, m.field_id, "         \
  "m.finished_at, m.forfeit, (m.start_positions IS NOT NULL)::integer, hu.name, au.name"
#define BRINDLE_MATCH_NAMES                                                            \
  " LEFT JOIN users AS hu ON hu.id = m.home_user_id LEFT JOIN users AS au ON au.id = " \
  "m.away_user_id"
constexpr int kMatchColumnCount = 16;
// A user's matches newest first, from just after a place: as home and as away, each from its
// index, then merged.
#define BRINDLE_SIDE_MATCHES(side, other)                               \
  "(SELECT * FROM match_results WHERE " side "_user_id = $1 AND " other \
  "(finished_at, key) < ($2, $3) ORDER BY finished_at DESC, key DESC LIMIT $4)"
constexpr std::string_view kHistory = BRINDLE_MATCH_COLUMNS
    " FROM (" BRINDLE_SIDE_MATCHES("home", "") " UNION ALL " BRINDLE_SIDE_MATCHES(
        "away", "home_user_id IS DISTINCT FROM $1 AND ") ") AS m" BRINDLE_MATCH_NAMES
                                                         " ORDER BY m.finished_at DESC, m.key DESC "
                                                         "LIMIT $4";
constexpr std::string_view kMatchById = BRINDLE_MATCH_COLUMNS
    ", m.start_positions, m.physics FROM match_results AS m" BRINDLE_MATCH_NAMES
    " WHERE m.match_id = $1";
#undef BRINDLE_SIDE_MATCHES
#undef BRINDLE_MATCH_NAMES
#undef BRINDLE_MATCH_COLUMNS
constexpr std::string_view kTurnsOf =
    "SELECT turn, home_turn, kind, puk_id, x, y, verdict, home_score, away_score, receipt "
    "FROM match_turns WHERE match_key = $1 ORDER BY turn";
constexpr std::string_view kLeaders = "SELECT " BRINDLE_USER_COLUMNS
                                      " FROM users ORDER BY level DESC, experience DESC, key "
                                      "LIMIT $1";
// The rank of the user `u`: those before it, and one; three ranges of users_by_rank, as in
// the SQLite store.
constexpr std::string_view kRankOf =
    "SELECT (SELECT count(*) FROM users AS o WHERE o.level > u.level) + (SELECT count(*) FROM "
    "users AS o WHERE o.level = u.level AND o.experience > u.experience) + (SELECT count(*) FROM "
    "users AS o WHERE o.level = u.level AND o.experience = u.experience AND o.key < u.key) + "
    "1, " BRINDLE_USER_COLUMNS " FROM users AS u WHERE u.id = $1";
constexpr std::string_view kAgedKept =
    "SELECT key FROM match_results WHERE start_positions IS NOT NULL AND finished_at < $1 "
    "ORDER BY finished_at LIMIT $2";
// A player's matches that keep their turns, newest first, past the first $2.
constexpr std::string_view kKeptPastNewest =
    "SELECT key FROM (SELECT key, finished_at FROM match_results WHERE home_user_id = $1 AND "
    "start_positions IS NOT NULL UNION ALL SELECT key, finished_at FROM match_results WHERE "
    "away_user_id = $1 AND home_user_id IS DISTINCT FROM $1 AND start_positions IS NOT NULL) "
    "AS kept ORDER BY finished_at DESC, key DESC LIMIT $3 OFFSET $2";
constexpr std::string_view kForgetTurns = "DELETE FROM match_turns WHERE match_key = $1";
constexpr std::string_view kForgetStart =
    "UPDATE match_results SET start_positions = NULL, physics = NULL WHERE key = $1";
constexpr std::string_view kSetProgress =
    "UPDATE users SET experience = $2, level = $3, "
    "disagreeing_reports = disagreeing_reports + $4 WHERE id = $1";
constexpr std::string_view kMatchesOf =
    "SELECT home_user_id, away_user_id, home_score, away_score, home_experience, home_level, "
    "away_experience, away_level, field_id, finished_at, match_id FROM match_results "
    "WHERE home_user_id = $1 OR away_user_id = $1 ORDER BY finished_at DESC, key DESC LIMIT $2";
#undef BRINDLE_RETIRED_TOKEN
#undef BRINDLE_USER_COLUMNS

// The user in the user columns' order, from column `first` on.
User ReadUser(const PgRows& rows, int row, int first = 0) {
  return User{rows.Text(row, first),         rows.Text(row, first + 1),
              int(rows.Int(row, first + 2)), int(rows.Int(row, first + 3)),
              int(rows.Int(row, first + 4)), rows.Int(row, first + 5),
              int(rows.Int(row, first + 6))};
}

// The turns as the rows json_to_recordset makes of them.
std::string TurnsJson(const MatchTurns& turns) {
  nlohmann::json rows = nlohmann::json::array();
  for (const StoredTurn& turn : turns.turns)
    rows.push_back({{"turn", turn.turn},
                    {"home_turn", turn.homeTurn ? 1 : 0},
                    {"kind", int(turn.kind)},
                    {"puk_id", turn.pukId},
                    {"x", turn.x},
                    {"y", turn.y},
                    {"verdict", turn.verdict},
                    {"home_score", turn.homeScore},
                    {"away_score", turn.awayScore},
                    {"receipt", turn.receipt}});
  return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The match in the history columns' order; its turns are read apart.
MatchRecord ReadMatch(const PgRows& rows, int row) {
  auto side = [&rows, row](int user, int score, int progress) {
    MatchSide s;
    if (!rows.IsNull(row, user)) s.userId = rows.Text(row, user);
    s.score = int(rows.Int(row, score));
    if (!rows.IsNull(row, progress)) s.newExperience = int(rows.Int(row, progress));
    if (!rows.IsNull(row, progress + 1)) s.newLevel = int(rows.Int(row, progress + 1));
    return s;
  };
  MatchRecord record;
  record.place.key = rows.Int(row, 0);
  if (!rows.IsNull(row, 1)) record.result.matchId = rows.Text(row, 1);
  record.result.home = side(2, 4, 6);
  record.result.away = side(3, 5, 8);
  record.result.fieldId = int(rows.Int(row, 10));
  record.result.finishedAt = record.place.finishedAt = rows.Int(row, 11);
  record.result.forfeit = static_cast<Forfeit>(std::clamp<int64_t>(rows.Int(row, 12), 0, 2));
  record.turnsKept = rows.Int(row, 13) != 0;
  if (!rows.IsNull(row, 14)) record.homeName = rows.Text(row, 14);
  if (!rows.IsNull(row, 15)) record.awayName = rows.Text(row, 15);
  return record;
}

std::optional<User> OneUser(const PgRows& rows) {
  if (rows.Count() == 0) return std::nullopt;
  return ReadUser(rows, 0);
}

void Migrate(PgConnection& connection) {
  for (;;) {
    PgTransaction transaction(connection);
    connection.Execute(kMigrationLock);
    connection.Execute("CREATE TABLE IF NOT EXISTS brindle_schema (version integer NOT NULL)");
    const PgRows rows = connection.Run("SELECT version FROM brindle_schema", {});
    int version = 0;
    if (rows.Count() == 0)
      connection.Run("INSERT INTO brindle_schema (version) VALUES (0)", {});
    else
      version = int(rows.Int(0, 0));
    if (version > int(kMigrations.size()))
      throw StoreError("store: the database has schema version " + std::to_string(version) +
                       ", newer than this program's " + std::to_string(kMigrations.size()));
    if (version == int(kMigrations.size())) return;  // up to date: nothing to commit
    connection.Execute(kMigrations[size_t(version)]);
    connection.Run("UPDATE brindle_schema SET version = $1", {version + 1});
    transaction.Commit();
  }
}

}  // namespace

// One connection of the pool for the duration of one call.
class PostgresStore::Lease {
 public:
  explicit Lease(PostgresStore& store) : store_(store) {
    std::unique_lock lock(store_.mutex_);
    store_.returned_.wait(lock, [this] { return !store_.idle_.empty(); });
    connection_ = std::move(store_.idle_.back());
    store_.idle_.pop_back();
    store_.leased_.push_back(connection_.get());
    const bool late = store_.giveUpAt_ && std::chrono::steady_clock::now() >= *store_.giveUpAt_;
    lock.unlock();
    try {
      connection_->ReconnectIfLost();
      if (late) connection_->StopWaitingForLocks();
    } catch (...) {
      Return();
      throw;
    }
  }
  ~Lease() {
    if (connection_) Return();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  PgConnection& operator*() { return *connection_; }

 private:
  void Return() {
    {
      std::lock_guard lock(store_.mutex_);
      std::erase(store_.leased_, connection_.get());
      store_.idle_.push_back(std::move(connection_));
    }
    store_.returned_.notify_one();
  }

  PostgresStore& store_;
  std::unique_ptr<PgConnection> connection_;
};

PostgresStore::PostgresStore(const std::string& url, size_t connections,
                             std::chrono::milliseconds lockTimeout)
    : url_(url), lockTimeout_(lockTimeout) {
  for (size_t i = 0; i < std::max<size_t>(connections, 1); ++i)
    idle_.push_back(std::make_unique<PgConnection>(url, lockTimeout));
  Migrate(*idle_.front());
}

PostgresStore::~PostgresStore() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  deadlineChanged_.notify_all();
  signInWaits_.notify_all();
  // They answer what waits first.
  for (std::thread& thread : signInThreads_) thread.join();
  if (canceller_.joinable()) canceller_.join();
}

void PostgresStore::SignInLater(SignInRequest request, int64_t now,
                                std::function<void(SignInOutcome)> done) {
  std::unique_lock lock(mutex_);
  if (closing_) {
    // The pool is stopping: this one on the caller's thread, as Store's own would.
    lock.unlock();
    return Store::SignInLater(std::move(request), now, std::move(done));
  }
  if (signIns_.size() >= kSignInCapacity) {
    lock.unlock();
    done({std::nullopt, std::make_exception_ptr(
                            StoreUnavailable("store: too many sign-ins wait for the database"))});
    return;
  }
  signIns_.push_back({std::move(request), now, std::move(done)});
  if (signInThreads_.empty()) {
    for (size_t i = 0; i < kSignInThreads; ++i)
      signInThreads_.emplace_back([this] { SignInThread(); });
  }
  lock.unlock();
  signInWaits_.notify_one();
}

void PostgresStore::SignInThread() {
  try {
    // Opened here, not on the caller's thread, which must not wait for the server.
    auto connection = std::make_unique<PgConnection>(url_, lockTimeout_);
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(connection));
    }
    returned_.notify_one();
  } catch (const StoreError& failure) {
    // The pool goes on with the connections it has; this thread shares them.
    LogWarning(std::string("store: a connection for sign-ins cannot be opened: ") + failure.what());
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    signInWaits_.wait(lock, [this] { return !signIns_.empty() || closing_; });
    if (signIns_.empty()) return;
    PendingSignIn signIn = std::move(signIns_.front());
    signIns_.pop_front();
    lock.unlock();
    SignInOutcome outcome;
    try {
      outcome.signedIn = SignIn(signIn.request, signIn.now);
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    try {
      signIn.done(std::move(outcome));
    } catch (const std::exception& failure) {
      LogError(std::string("store: answering a sign-in failed: ") + failure.what());
    }
    lock.lock();
  }
}

void PostgresStore::GiveUpWaitingAt(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    giveUpAt_ = deadline;
    if (!canceller_.joinable()) canceller_ = std::thread([this] { CancelAtDeadline(); });
  }
  deadlineChanged_.notify_all();
}

void PostgresStore::CancelAtDeadline() {
  std::unique_lock lock(mutex_);
  while (!closing_ && std::chrono::steady_clock::now() < *giveUpAt_)
    deadlineChanged_.wait_until(lock, *giveUpAt_);
  if (closing_) return;
  const std::vector<PgConnection*> busy = leased_;
  lock.unlock();
  // A cancel reaches the server over a connection of its own, so not under mutex_. One that
  // meets the next call on a connection returned meanwhile ends that call instead: it, too,
  // began after the deadline. The connections live as long as the store.
  for (PgConnection* connection : busy) connection->Cancel();
}

int PostgresStore::SchemaVersion() {
  return int(kMigrations.size());
}

int PostgresStore::DatabaseSchemaVersion() {
  Lease c(*this);
  const PgRows rows = (*c).Run("SELECT version FROM brindle_schema", {});
  return rows.Count() ? int(rows.Int(0, 0)) : 0;
}

std::string PostgresStore::Describe() {
  Lease c(*this);
  return (*c).Describe();
}

User PostgresStore::CreateUser(const NewUser& user) {
  Lease c(*this);
  (*c).Run(kInsertUser, {user.id, user.name, user.tokenHash, user.avatarId, user.createdAt});
  return User{user.id, user.name, 0, 1, user.avatarId, user.createdAt};
}

std::optional<User> PostgresStore::FindUserByToken(const TokenHash& token) {
  Lease c(*this);
  return OneUser((*c).Run(kUserByToken, {token}));
}

std::optional<User> PostgresStore::FindUserById(std::string_view id) {
  Lease c(*this);
  return OneUser((*c).Run(kUserById, {id}));
}

PresentedToken PostgresStore::Look(PgConnection& connection, const TokenHash& token, int64_t now,
                                   bool lock) {
  const PgRows current = connection.Run(lock ? kCurrentTokenLocked : kCurrentToken, {token});
  if (current.Count())
    return {TokenStanding::Current, current.Int(0, 0), current.Int(0, 1) != 0,
            ReadUser(current, 0, 2)};
  if (lock) {
    const PgRows owner = connection.Run(kRetiredTokenOwner, {token});
    if (!owner.Count()) return {};
    connection.Run(kLockUser, {owner.Int(0, 0)});
  }
  // Read after the lock, so it sees what the call that held it wrote.
  const PgRows retired = connection.Run(kRetiredToken, {token, now - kRetiredTokenMemorySeconds});
  if (retired.Count())
    return PresentedToken::Retired(retired.Int(0, 0), now, retired.Int(0, 1),
                                   retired.Int(0, 2) != 0, ReadUser(retired, 0, 3));
  return {};
}

void PostgresStore::MarkUsed(PgConnection& connection, const PresentedToken& presented,
                             const TokenHash& token) {
  connection.Run(kMarkUsed, {presented.userKey, token});
}

TokenUse PostgresStore::UseToken(const TokenHash& token, int64_t now) {
  Lease c(*this);
  const PresentedToken presented = Look(*c, token, now, false);
  if (presented.FirstUse()) {
    try {
      MarkUsed(*c, presented, token);  // one statement: a transaction of its own
    } catch (const StoreUnavailable&) {
      // The token is good all the same; the grace of the one before it ends at the next use
      // instead, or with its time.
    }
  }
  return presented.Answer();
}

SignedIn PostgresStore::SignInOn(PgConnection& connection, const SignInRequest& request,
                                 int64_t now, bool makeGuest) {
  const NewUser& guest = request.guest;
  auto orNull = [makeGuest](PgValue value) { return makeGuest ? value : PgValue::Null(); };
  const PgRows rows = connection.Run(
      kSignIn, {request.presented ? PgValue(*request.presented) : PgValue::Null(), request.fresh,
                now, kTokenGraceSeconds, kRetiredTokenMemorySeconds, orNull(guest.id),
                orNull(guest.name), orNull(guest.avatarId), orNull(guest.createdAt)});
  if (rows.Count() != 1) throw StoreError("store: the sign-in function answered no row");
  SignedIn signedIn;
  signedIn.presented.standing = static_cast<TokenStanding>(rows.Int(0, 0));
  signedIn.newGuest = rows.Text(0, 1) == "t";
  signedIn.presented.retiredUserId = rows.Text(0, 2);
  if (!rows.IsNull(0, 3)) signedIn.user = ReadUser(rows, 0, 3);
  if (!signedIn.newGuest && (signedIn.presented.standing == TokenStanding::Current ||
                             signedIn.presented.standing == TokenStanding::Grace))
    signedIn.presented.user = signedIn.user;
  return signedIn;
}

TokenUse PostgresStore::RotateToken(const TokenHash& presented, const TokenHash& fresh,
                                    int64_t now) {
  Lease c(*this);
  SignInRequest request;
  request.presented = presented;
  request.fresh = fresh;
  return SignInOn(*c, request, now, false).presented;
}

SignedIn PostgresStore::SignIn(const SignInRequest& request, int64_t now) {
  Lease c(*this);
  return SignInOn(*c, request, now, true);
}

TokenUse PostgresStore::SetAvatar(const TokenHash& token, int avatarId, int64_t now) {
  Lease c(*this);
  PgTransaction transaction(*c);
  PresentedToken found = Look(*c, token, now, true);
  if (!found.Accepted()) return found.Answer();
  if (found.FirstUse()) MarkUsed(*c, found, token);
  (*c).Run(kSetAvatar, {found.userKey, avatarId});
  transaction.Commit();
  found.user.avatarId = avatarId;
  return found.Answer();
}

void PostgresStore::RecordMatchResult(const MatchResult& result) {
  Lease c(*this);
  PgTransaction transaction(*c);
  auto user = [](const MatchSide& side) {
    return side.userId.empty() ? PgValue::Null() : PgValue(side.userId);
  };
  auto progress = [](const MatchSide& side, int value) {
    return side.userId.empty() ? PgValue::Null() : PgValue(value);
  };
  const MatchSide& home = result.home;
  const MatchSide& away = result.away;
  const std::optional<MatchTurns> turns =
      result.turns ? std::optional(CompactTurns(*result.turns)) : std::nullopt;
  const PgRows inserted =
      (*c).Run(kInsertMatch,
               {user(home), user(away), home.score, away.score, progress(home, home.newExperience),
                progress(home, home.newLevel), progress(away, away.newExperience),
                progress(away, away.newLevel), result.fieldId, result.finishedAt,
                result.matchId.empty() ? PgValue::Null() : PgValue(result.matchId),
                int(result.forfeit), turns ? PgValue(turns->start) : PgValue::Null(),
                turns ? PgValue(turns->physics) : PgValue::Null()});
  if (inserted.Count() == 0) return;  // stored already: the transaction rolls back, unchanged
  if (turns && !turns->turns.empty())
    (*c).Run(kInsertTurns, {inserted.Int(0, 0), TurnsJson(*turns)});
  for (const MatchSide* side : {&home, &away}) {
    if (side->userId.empty()) continue;
    const PgRows updated = (*c).Run(kSetProgress, {side->userId, side->newExperience,
                                                   side->newLevel, side->disagreeingReports});
    if (updated.Changed() != 1) throw StoreError("store: match result for an unknown user");
  }
  transaction.Commit();
}

std::vector<MatchResult> PostgresStore::MatchResultsOf(std::string_view userId, int limit) {
  Lease c(*this);
  const PgRows rows = (*c).Run(kMatchesOf, {userId, limit});
  std::vector<MatchResult> results;
  for (int row = 0; row < rows.Count(); ++row) {
    auto side = [&rows, row](int userColumn, int scoreColumn, int progressColumn) {
      MatchSide s;
      if (!rows.IsNull(row, userColumn)) s.userId = rows.Text(row, userColumn);
      s.score = int(rows.Int(row, scoreColumn));
      if (!rows.IsNull(row, progressColumn)) s.newExperience = int(rows.Int(row, progressColumn));
      if (!rows.IsNull(row, progressColumn + 1))
        s.newLevel = int(rows.Int(row, progressColumn + 1));
      return s;
    };
    results.push_back({side(0, 2, 4), side(1, 3, 6), int(rows.Int(row, 8)), rows.Int(row, 9),
                       rows.IsNull(row, 10) ? std::string() : rows.Text(row, 10)});
  }
  return results;
}

std::vector<MatchRecord> PostgresStore::MatchHistory(std::string_view userId,
                                                     std::optional<MatchPlace> after, int limit) {
  const MatchPlace from = after.value_or(
      MatchPlace{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()});
  Lease c(*this);
  const PgRows rows = (*c).Run(kHistory, {userId, from.finishedAt, from.key, limit});
  std::vector<MatchRecord> matches;
  for (int row = 0; row < rows.Count(); ++row) matches.push_back(ReadMatch(rows, row));
  return matches;
}

std::optional<MatchRecord> PostgresStore::FindMatch(std::string_view matchId) {
  Lease c(*this);
  // Both reads in one snapshot, so the turns and their start belong together.
  PgTransaction transaction(*c);
  (*c).Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
  const PgRows rows = (*c).Run(kMatchById, {matchId});
  if (rows.Count() == 0) return std::nullopt;
  MatchRecord record = ReadMatch(rows, 0);
  if (!record.turnsKept) return record;
  record.result.turns =
      MatchTurns{rows.Text(0, kMatchColumnCount), rows.Text(0, kMatchColumnCount + 1), {}, true};
  const PgRows turns = (*c).Run(kTurnsOf, {record.place.key});
  for (int row = 0; row < turns.Count(); ++row) {
    record.result.turns->turns.push_back(
        {int(turns.Int(row, 0)), turns.Int(row, 1) != 0,
         static_cast<TurnKind>(std::clamp<int64_t>(turns.Int(row, 2), 0, 2)), turns.Text(row, 3),
         turns.Text(row, 4), turns.Text(row, 5), turns.Text(row, 6), int(turns.Int(row, 7)),
         int(turns.Int(row, 8)), turns.Text(row, 9)});
  }
  record.result.turns = ExpandTurns(std::move(*record.result.turns));
  return record;
}

std::vector<RankedUser> PostgresStore::Leaders(int limit) {
  Lease c(*this);
  const PgRows rows = (*c).Run(kLeaders, {limit});
  std::vector<RankedUser> leaders;
  for (int row = 0; row < rows.Count(); ++row) leaders.push_back({row + 1, ReadUser(rows, row)});
  return leaders;
}

std::optional<RankedUser> PostgresStore::RankOf(std::string_view userId) {
  Lease c(*this);
  const PgRows rows = (*c).Run(kRankOf, {userId});
  if (rows.Count() == 0) return std::nullopt;
  return RankedUser{rows.Int(0, 0), ReadUser(rows, 0, 1)};
}

int PostgresStore::ForgetTurns(int64_t endedBefore, std::span<const std::string> players,
                               int perPlayer, int limit) {
  Lease c(*this);
  PgTransaction transaction(*c);
  std::vector<int64_t> keys;
  auto collect = [&keys, limit](const PgRows& rows) {
    for (int row = 0; row < rows.Count() && int(keys.size()) < limit; ++row)
      if (std::find(keys.begin(), keys.end(), rows.Int(row, 0)) == keys.end())
        keys.push_back(rows.Int(row, 0));
  };
  collect((*c).Run(kAgedKept, {endedBefore, limit}));
  for (const std::string& player : players)
    collect((*c).Run(kKeptPastNewest, {player, perPlayer, limit}));
  for (int64_t key : keys) {
    (*c).Run(kForgetTurns, {key});
    (*c).Run(kForgetStart, {key});
  }
  transaction.Commit();
  return int(keys.size());
}

}  // namespace brindle::server
