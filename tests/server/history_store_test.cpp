// The matches' histories and the ranks in the stores, on SQLite on disk and on PostgreSQL: a
// match's turns written with its result and read back whole, the pages of a history, the order
// of the leaderboard, the retention's forgetting, and a database from before the histories.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store_databases.h"

namespace brindle::server {
namespace {

using testing::Database;
using testing::Guest;
using testing::Kind;

// `count` turns of every kind, their texts marked with `tag` so that no two matches' agree.
MatchTurns Turns(int count, const std::string& tag) {
  MatchTurns turns{
      R"({"puks":[],"ballX":"0","ballY":"0","tag":")" + tag + "\"}", "physics-" + tag, {}};
  const TurnKind kinds[] = {TurnKind::Vector, TurnKind::AiTarget, TurnKind::Passed};
  for (int i = 0; i < count; ++i) {
    const TurnKind kind = kinds[i % 3];
    const bool passed = kind == TurnKind::Passed;
    turns.turns.push_back(
        {i + 1, i % 2 == 0, kind, passed ? "" : "h" + std::to_string(i % 5 + 1),
         passed ? "" : "0.5", passed ? "" : "-3.25E-05",
         R"({"puks":[],"ballX":")" + std::to_string(i) + R"(","tag":")" + tag + "\"}", i / 3, i / 4,
         tag + "-receipt-" + std::to_string(i)});
  }
  return turns;
}

bool SameTurns(const MatchTurns& a, const MatchTurns& b) {
  if (a.start != b.start || a.physics != b.physics || a.turns.size() != b.turns.size())
    return false;
  for (size_t i = 0; i < a.turns.size(); ++i) {
    const StoredTurn& x = a.turns[i];
    const StoredTurn& y = b.turns[i];
    if (x.turn != y.turn || x.homeTurn != y.homeTurn || x.kind != y.kind || x.pukId != y.pukId ||
        x.x != y.x || x.y != y.y || x.verdict != y.verdict || x.homeScore != y.homeScore ||
        x.awayScore != y.awayScore || x.receipt != y.receipt)
      return false;
  }
  return true;
}

class HistoryStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    database_ = testing::NewDatabase(GetParam());
    store_ = database_->Open();
  }

  User NewUser(int experience = 0) {
    User user = store_->CreateUser(Guest(NewToken()));
    if (experience > 0) {
      // Progress comes only with a match result: one against the AI, kept without turns.
      store_->RecordMatchResult(
          {{user.id, 0, experience, 1 + experience / 250}, {"", 0}, 1, 1, "progress-" + user.id});
      user.experience = experience;
      user.level = 1 + experience / 250;
    }
    return user;
  }

  // A match of `home` against `away` (empty: the AI), ending at `finishedAt`, with `turns` turns.
  MatchResult Match(const User& home, const User* away, int64_t finishedAt, int turns = 3) {
    MatchResult result;
    result.home = {home.id, 2, home.experience, home.level};
    if (away) result.away = {away->id, 1, away->experience, away->level};
    result.fieldId = 2;
    result.finishedAt = finishedAt;
    result.matchId = "m-" + std::to_string(++matches_);
    if (turns > 0) result.turns = Turns(turns, result.matchId);
    return result;
  }

  int64_t StoredTurns() { return database_->Number("SELECT count(*) FROM match_turns"); }

  std::unique_ptr<Database> database_;
  std::unique_ptr<Store> store_;
  int matches_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Databases, HistoryStoreTest,
                         ::testing::Values(Kind::Sqlite, Kind::Postgres), testing::KindName);

TEST_P(HistoryStoreTest, AMatchsTurnsAreStoredWithItsResultAndReadBackWhole) {
  const User alice = NewUser(), bob = NewUser();
  MatchResult match = Match(alice, &bob, 1000, 7);
  match.forfeit = Forfeit::Away;
  store_->RecordMatchResult(match);
  // Written again by a node that took the match over: stored once, turns and all.
  store_->RecordMatchResult(match);
  EXPECT_EQ(StoredTurns(), 7);

  const std::optional<MatchRecord> found = store_->FindMatch(match.matchId);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->turnsKept);
  ASSERT_TRUE(found->result.turns);
  EXPECT_TRUE(SameTurns(*found->result.turns, *match.turns));
  EXPECT_EQ(found->result.forfeit, Forfeit::Away);
  EXPECT_EQ(found->result.home.userId, alice.id);
  EXPECT_EQ(found->result.away.userId, bob.id);
  EXPECT_EQ(found->result.home.score, 2);
  EXPECT_EQ(found->result.fieldId, 2);
  EXPECT_EQ(found->result.finishedAt, 1000);
  EXPECT_EQ(found->homeName, alice.name);
  EXPECT_EQ(found->awayName, bob.name);
  EXPECT_FALSE(store_->FindMatch("m-none"));

  // Against the AI, and without turns: the side has no user and no name.
  const MatchResult bare = Match(bob, nullptr, 1100, 0);
  store_->RecordMatchResult(bare);
  const std::optional<MatchRecord> againstAi = store_->FindMatch(bare.matchId);
  ASSERT_TRUE(againstAi);
  EXPECT_FALSE(againstAi->turnsKept);
  EXPECT_FALSE(againstAi->result.turns);
  EXPECT_TRUE(againstAi->result.away.userId.empty());
  EXPECT_TRUE(againstAi->awayName.empty());
  EXPECT_EQ(againstAi->result.forfeit, Forfeit::None);
  EXPECT_EQ(StoredTurns(), 7);
}

// Pages of a history follow one another without a gap or a repeat, newest first, whatever the
// page size, also through matches that ended in the same second; a player's matches as home
// and as away are both there, and nobody else's.
TEST_P(HistoryStoreTest, AHistoryPagesNewestFirstWithoutGapsOrRepeats) {
  const User alice = NewUser(), bob = NewUser(), carol = NewUser();
  std::vector<std::string> expected;  // alice's, newest first
  const int64_t ends[] = {500, 700, 700, 700, 300, 900, 700, 100, 900};
  for (size_t i = 0; i < std::size(ends); ++i) {
    const MatchResult match = i % 3 == 0   ? Match(alice, &bob, ends[i])
                              : i % 3 == 1 ? Match(bob, &alice, ends[i])
                                           : Match(alice, nullptr, ends[i]);
    store_->RecordMatchResult(match);
    expected.push_back(match.matchId);
  }
  store_->RecordMatchResult(Match(bob, &carol, 800));
  // Newest first; of those that ended together, the one stored last.
  std::vector<std::pair<int64_t, size_t>> order;
  for (size_t i = 0; i < std::size(ends); ++i) order.emplace_back(ends[i], i);
  std::sort(order.rbegin(), order.rend());
  std::vector<std::string> newestFirst;
  for (const auto& [end, i] : order) newestFirst.push_back(expected[i]);

  for (int page : {1, 2, 4, 9, 50}) {
    SCOPED_TRACE("page " + std::to_string(page));
    std::vector<std::string> seen;
    std::optional<MatchPlace> after;
    for (int pages = 0; pages < 20; ++pages) {
      const std::vector<MatchRecord> records = store_->MatchHistory(alice.id, after, page);
      for (const MatchRecord& record : records) {
        seen.push_back(record.result.matchId);
        EXPECT_TRUE(record.turnsKept);
        EXPECT_FALSE(record.result.turns);  // a history lists matches, not their turns
      }
      if (int(records.size()) < page) break;
      after = records.back().place;
    }
    EXPECT_EQ(seen, newestFirst);
  }
  const std::vector<MatchRecord> first = store_->MatchHistory(alice.id, std::nullopt, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].result.finishedAt, 900);
  EXPECT_EQ(first[0].homeName, alice.name);
  EXPECT_TRUE(store_->MatchHistory(NewUser().id, std::nullopt, 50).empty());
  EXPECT_TRUE(store_->MatchHistory("nobody", std::nullopt, 50).empty());
  EXPECT_EQ(store_->MatchHistory(carol.id, std::nullopt, 50).size(), 1u);
}

TEST_P(HistoryStoreTest, TheLeadersAreRankedByLevelThenExperienceThenAge) {
  EXPECT_TRUE(store_->Leaders(50).empty());
  // In the order they are made; the ranks they must get.
  const int experience[] = {0, 260, 900, 260, 240, 900, 0, 499};
  const int64_t rank[] = {7, 4, 1, 5, 6, 2, 8, 3};
  std::vector<User> users;
  for (int points : experience) users.push_back(NewUser(points));

  const std::vector<RankedUser> leaders = store_->Leaders(50);
  ASSERT_EQ(leaders.size(), users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    SCOPED_TRACE(i);
    const RankedUser& at = leaders[size_t(rank[i] - 1)];
    EXPECT_EQ(at.rank, rank[i]);
    EXPECT_EQ(at.user.id, users[i].id);
    EXPECT_EQ(at.user.experience, experience[i]);
    EXPECT_EQ(at.user.level, 1 + experience[i] / 250);
    const std::optional<RankedUser> own = store_->RankOf(users[i].id);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->rank, rank[i]);
    EXPECT_EQ(own->user.name, users[i].name);
  }
  const std::vector<RankedUser> top = store_->Leaders(3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[2].user.id, users[7].id);
  EXPECT_FALSE(store_->RankOf("nobody"));
}

// The results stay; only their turns go: those of matches that ended too long ago, and of each
// named player's matches past their newest few, at most `limit` at a time, oldest first.
TEST_P(HistoryStoreTest, ForgettingTurnsKeepsTheResults) {
  const User alice = NewUser(), bob = NewUser(), carol = NewUser();
  std::vector<MatchResult> matches;
  for (int64_t end : {100, 200, 300, 400, 500}) matches.push_back(Match(alice, &bob, end));
  matches.push_back(Match(carol, &bob, 600));
  matches.push_back(Match(carol, nullptr, 50, 0));  // none to forget
  for (const MatchResult& match : matches) store_->RecordMatchResult(match);
  auto kept = [&] {
    std::vector<int64_t> ends;
    for (const MatchResult& match : matches)
      if (store_->FindMatch(match.matchId)->turnsKept) ends.push_back(match.finishedAt);
    return ends;
  };
  ASSERT_EQ(kept(), (std::vector<int64_t>{100, 200, 300, 400, 500, 600}));

  EXPECT_EQ(store_->ForgetTurns(250, {}, 1000, 1), 1);  // the oldest first, one at a time
  EXPECT_EQ(kept(), (std::vector<int64_t>{200, 300, 400, 500, 600}));
  EXPECT_EQ(store_->ForgetTurns(250, {}, 1000, 100), 1);
  EXPECT_EQ(store_->ForgetTurns(250, {}, 1000, 100), 0);
  EXPECT_EQ(kept(), (std::vector<int64_t>{300, 400, 500, 600}));

  const std::vector<std::string> alone = {alice.id};
  EXPECT_EQ(store_->ForgetTurns(0, alone, 2, 100), 1);  // alice keeps her newest two
  EXPECT_EQ(kept(), (std::vector<int64_t>{400, 500, 600}));
  const std::vector<std::string> both = {carol.id, bob.id};
  EXPECT_EQ(store_->ForgetTurns(0, both, 1, 100), 2);  // bob's newest is with carol
  EXPECT_EQ(kept(), (std::vector<int64_t>{600}));
  EXPECT_EQ(StoredTurns(), 3);

  EXPECT_FALSE(store_->FindMatch(matches[0].matchId)->result.turns);
  EXPECT_EQ(store_->MatchHistory(alice.id, std::nullopt, 50).size(), 5u);
  EXPECT_EQ(store_->MatchResultsOf(bob.id, 50).size(), 6u);
}

// A database of the version before the histories (this program's schema without the last step)
// keeps its results when it is brought up to date, and takes matches with turns from then on.
TEST_P(HistoryStoreTest, ADatabaseFromBeforeTheHistoriesGainsThem) {
  const User alice = NewUser(), bob = NewUser();
  store_.reset();
  // Back to schema 7: the grace on the user's row (9), the histories (8).
  ASSERT_TRUE(database_->Execute(
      "DROP INDEX retired_tokens_by_age; ALTER TABLE retired_tokens ADD COLUMN grace_until "
      "INTEGER NOT NULL DEFAULT 0; CREATE INDEX retired_tokens_by_user ON retired_tokens "
      "(user_key, retired_at); CREATE INDEX retired_tokens_in_grace ON retired_tokens (user_key) "
      "WHERE grace_until <> 0; ALTER TABLE users DROP COLUMN grace_token_hash; ALTER TABLE users "
      "DROP COLUMN grace_until"));
  ASSERT_TRUE(database_->Execute(
      "DROP TABLE match_turns; DROP INDEX match_results_kept; DROP INDEX "
      "match_results_kept_by_home; DROP INDEX match_results_kept_by_away; DROP INDEX "
      "users_by_rank; ALTER TABLE match_results DROP COLUMN forfeit; ALTER TABLE match_results "
      "DROP COLUMN start_positions; ALTER TABLE match_results DROP COLUMN physics"));
  database_->SetStoredVersion(7);
  const std::string older =
      "INSERT INTO match_results (home_user_id, away_user_id, home_score, away_score, "
      "home_experience, home_level, away_experience, away_level, field_id, finished_at, "
      "match_id) VALUES ('" +
      alice.id + "', '" + bob.id + "', 3, 0, 130, 1, 20, 1, 1, 500, 'old-match')";
  ASSERT_TRUE(database_->Execute(older.c_str()));

  store_ = database_->Open();
  EXPECT_EQ(database_->StoredVersion(), SqliteStore::SchemaVersion());
  const std::optional<MatchRecord> old = store_->FindMatch("old-match");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->turnsKept);
  EXPECT_EQ(old->result.forfeit, Forfeit::None);
  EXPECT_EQ(old->result.home.score, 3);
  const MatchResult match = Match(bob, &alice, 600, 4);
  store_->RecordMatchResult(match);
  const std::vector<MatchRecord> history = store_->MatchHistory(alice.id, std::nullopt, 50);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].result.matchId, match.matchId);
  EXPECT_EQ(history[1].result.matchId, "old-match");
  EXPECT_TRUE(SameTurns(*store_->FindMatch(match.matchId)->result.turns, *match.turns));
  EXPECT_EQ(store_->Leaders(50).size(), 2u);
}

}  // namespace
}  // namespace brindle::server
