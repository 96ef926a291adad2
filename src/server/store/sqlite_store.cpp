#include "server/store/sqlite_store.h"

#include <array>

#include "server/store/sqlite.h"

namespace brindle::server {
namespace {

// The schema, one step per version. A released step is never edited: a change is a new step.
constexpr std::array<const char*, 2> kMigrations = {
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
};

constexpr const char* kUserColumns = "id, name, experience, level, avatar_id, created_at";

User ReadUser(const Statement& row) {
  return User{row.Text(0),     row.Text(1),     int(row.Int(2)),
              int(row.Int(3)), int(row.Int(4)), row.Int(5)};
}

std::string UserQuery(const char* rest) {
  return std::string("SELECT ") + kUserColumns + " FROM users " + rest;
}

}  // namespace

struct SqliteStore::Connection {
  explicit Connection(const std::filesystem::path& file) : db(file) {}

  Database db;  // declared first, so the statements below are finalised before it closes
  std::optional<Statement> insertUser, userByToken, userById, rotateToken, setAvatar, insertMatch,
      setProgress, matchesOf;

  void PrepareStatements() {
    sqlite3* h = db.Handle();
    insertUser.emplace(h,
                       "INSERT INTO users (id, name, token_hash, avatar_id, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
    userByToken.emplace(h, UserQuery("WHERE token_hash = ?1"));
    userById.emplace(h, UserQuery("WHERE id = ?1"));
    rotateToken.emplace(h, std::string("UPDATE users SET token_hash = ?2 WHERE token_hash = ?1 "
                                       "RETURNING ") +
                               kUserColumns);
    setAvatar.emplace(h, "UPDATE users SET avatar_id = ?2 WHERE token_hash = ?1");
    insertMatch.emplace(h,
                        "INSERT INTO match_results (home_user_id, away_user_id, home_score, "
                        "away_score, home_experience, home_level, away_experience, away_level, "
                        "field_id, finished_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    setProgress.emplace(h, "UPDATE users SET experience = ?2, level = ?3 WHERE id = ?1");
    matchesOf.emplace(h,
                      "SELECT home_user_id, away_user_id, home_score, away_score, "
                      "home_experience, home_level, away_experience, away_level, field_id, "
                      "finished_at FROM match_results WHERE home_user_id = ?1 OR away_user_id = ?1 "
                      "ORDER BY finished_at DESC, key DESC LIMIT ?2");
  }

  int UserVersion() {
    Statement version(db.Handle(), "PRAGMA user_version");
    return version.Step() ? int(version.Int(0)) : 0;
  }

  void Configure() {
    Statement journal(db.Handle(), "PRAGMA journal_mode = WAL");
    if (!journal.Step() || journal.Text(0) != "wal")
      throw StoreError("store: the database cannot use write-ahead logging");
    journal.Run();
    // In WAL mode NORMAL keeps the file consistent through any crash; only a power loss can
    // undo the last commits. FULL would sync on every request.
    db.Execute("PRAGMA synchronous = NORMAL");
    db.Execute("PRAGMA foreign_keys = ON");
    sqlite3_busy_timeout(db.Handle(), 5000);  // ms; other processes such as a backup tool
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

SqliteStore::SqliteStore(const std::filesystem::path& file)
    : connection_(std::make_unique<Connection>(file)) {
  connection_->Configure();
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

std::optional<User> SqliteStore::RotateToken(const TokenHash& current, const TokenHash& fresh) {
  std::lock_guard lock(mutex_);
  Statement& update = connection_->rotateToken->Reset().Bind(1, current).Bind(2, fresh);
  std::optional<User> user;
  if (update.Step()) user = ReadUser(update);
  update.Run();  // a RETURNING statement commits once stepped to its end
  return user;
}

bool SqliteStore::SetAvatar(const TokenHash& token, int avatarId) {
  std::lock_guard lock(mutex_);
  connection_->setAvatar->Reset().Bind(1, token).Bind(2, int64_t(avatarId)).Run();
  return connection_->db.Changes() == 1;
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
  insert.Bind(3, int64_t(result.home.score))
      .Bind(4, int64_t(result.away.score))
      .Bind(9, int64_t(result.fieldId))
      .Bind(10, result.finishedAt)
      .Run();
  for (const MatchSide* side : {&result.home, &result.away}) {
    if (side->userId.empty()) continue;
    c.setProgress->Reset()
        .Bind(1, side->userId)
        .Bind(2, int64_t(side->newExperience))
        .Bind(3, int64_t(side->newLevel))
        .Run();
    if (c.db.Changes() != 1) throw StoreError("store: match result for an unknown user");
  }
  transaction.Commit();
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
    results.push_back({side(0, 2, 4), side(1, 3, 6), int(query.Int(8)), query.Int(9)});
  }
  return results;
}

}  // namespace brindle::server
