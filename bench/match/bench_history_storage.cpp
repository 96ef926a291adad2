// What keeping the matches' turns costs on disk: whole matches played on the headless pitch
// under the match rules (random shots of random puks, as bench_ai_strength's bot plays),
// each turn recorded as the match server records it, stored in one SQLite file with their
// turns and in another without them. Prints the growth of each file per match, the share of
// the turns, and what a million matches would take; with --postgres, the same on a PostgreSQL
// database (its tables' sizes, TOAST and indexes included).
//
//   bench_history_storage [--matches M] [--players P] [--seed S] [--postgres URL]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/match/ai.h"
#include "server/match/turn_history.h"
#include "server/store/postgres.h"
#include "server/store/postgres_store.h"
#include "server/store/sqlite_store.h"
#include "server/store/tokens.h"
#include "sim/scene_data.h"
#include "wire/shot_receipt.h"

namespace {

using namespace brindle;
using namespace brindle::server;

// One match of two random bots, every turn recorded as the match server records it.
MatchResult PlayMatch(ShotPlanner& planner, const RuleSettings& rules, const User& home,
                      const User& away, int64_t finishedAt, const std::string& id) {
  std::uniform_real_distribution<float> unit(0, 1);
  const PitchBounds& pitch = planner.Pitch();
  Board board = KickOffBoard(rules, home.id, away.id);
  MatchProgress progress;
  TurnHistory history;
  Side shooter = Side::Home;
  for (bool over = false; !over; shooter = Opponent(shooter)) {
    std::vector<size_t> own;
    for (size_t i = 0; i < board.puks.size(); ++i)
      if (board.puks[i].side == shooter) own.push_back(i);
    const size_t puk = own[size_t(unit(planner.Random()) * float(own.size())) % own.size()];
    const float angle = unit(planner.Random()) * 6.2831853f;
    const float power = unit(planner.Random()) * pitch.maxShotPower;
    const PlayerActionModel shot(board.puks[puk].id,
                                 {std::cos(angle) * power, std::sin(angle) * power});
    const ShotOutcome outcome = planner.Simulate(board, puk, *shot.GetShotVector());
    const ShotReport report{outcome.board, outcome.goalOf,
                            std::vector<bool>(outcome.board.puks.size(), false)};
    const Verdict verdict = Judge(board, progress, shooter, report, rules, pitch, home.id, away.id);
    TurnResultsModel results;
    results.ts = verdict.progress.turns;
    results.result = PositionsModel(verdict);
    const GamePositionsModel before = BodiesModel(board);
    results.receipt = ShotReceipt(before, &shot, results.result);
    history.Add(before, &shot, shooter, results, verdict.progress.score);
    board = verdict.board;
    progress = verdict.progress;
    over = verdict.matchOver;
  }
  MatchResult result;
  result.home = {home.id, progress.score.home, 100, 1};
  result.away = {away.id, progress.score.away, 20, 1};
  result.fieldId = 1;
  result.finishedAt = finishedAt;
  result.matchId = id;
  result.turns = history.Take();
  return result;
}

// The file's size once the last connection has folded the log into it.
double FileBytes(const std::filesystem::path& file) {
  return double(std::filesystem::file_size(file));
}

std::vector<User> MakePlayers(Store& store, const std::vector<NewUser>& players) {
  std::vector<User> users;
  for (const NewUser& player : players) users.push_back(store.CreateUser(player));
  return users;
}

}  // namespace

int main(int argc, char** argv) {
  int matches = 300, playerCount = 50;
  unsigned long seed = 7;
  std::string postgres;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--matches") matches = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--players") playerCount = std::max(2, std::atoi(argv[i + 1]));
    if (flag == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--postgres") postgres = argv[i + 1];
  }
  const auto scene = LoadSceneData();
  if (!scene) {
    std::fprintf(stderr, "the scene file cannot be read\n");
    return 1;
  }
  ShotPlanner planner(*scene, seed);
  const RuleSettings rules;
  std::vector<NewUser> players;
  for (int i = 0; i < playerCount; ++i)
    players.push_back({NewUserId(), NewGuestName(), HashToken(NewToken()), 1, 0});

  const auto folder =
      std::filesystem::temp_directory_path() / ("brindle-storage-" + NewUserId().substr(0, 8));
  std::filesystem::create_directories(folder);
  const auto withFile = folder / "with.sqlite3", withoutFile = folder / "without.sqlite3";
  std::vector<User> users;
  {
    SqliteStore with(withFile), without(withoutFile);
    users = MakePlayers(with, players);
    MakePlayers(without, players);
  }
  const double withBase = FileBytes(withFile), withoutBase = FileBytes(withoutFile);
  std::unique_ptr<PostgresStore> pg;
  if (!postgres.empty()) {
    pg = std::make_unique<PostgresStore>(postgres);
    MakePlayers(*pg, players);
  }
  auto pgBytes = [&postgres] {
    PgConnection connection(postgres, std::chrono::seconds(5));
    const PgRows rows = connection.Run(
        "SELECT pg_total_relation_size('match_results'), pg_total_relation_size('match_turns')",
        {});
    return std::pair<double, double>(double(rows.Int(0, 0)), double(rows.Int(0, 1)));
  };
  const auto pgBase = pg ? pgBytes() : std::pair<double, double>{};

  long turns = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration withTime{}, withoutTime{};  // in RecordMatchResult, as the writer spends it
  {
    SqliteStore with(withFile), without(withoutFile);
    std::mt19937_64 pick(seed);
    for (int m = 0; m < matches; ++m) {
      const size_t home = pick() % users.size();
      const size_t away = (home + 1 + pick() % (users.size() - 1)) % users.size();
      // Ids of this run's own, so a database that has another run's matches takes these too.
      MatchResult result = PlayMatch(planner, rules, users[home], users[away], 1700000000 + m,
                                     players[0].id + "-" + std::to_string(m));
      turns += long(result.turns->turns.size());
      Clock::time_point began = Clock::now();
      with.RecordMatchResult(result);
      withTime += Clock::now() - began;
      if (pg) pg->RecordMatchResult(result);
      result.turns.reset();
      began = Clock::now();
      without.RecordMatchResult(result);
      withoutTime += Clock::now() - began;
    }
  }
  auto perMatchMs = [matches](Clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count() / matches;
  };
  const double perWith = (FileBytes(withFile) - withBase) / matches;
  const double perWithout = (FileBytes(withoutFile) - withoutBase) / matches;
  const double turnsPerMatch = double(turns) / matches;
  std::printf("%d matches of %.1f turns on average (random shots, up to %d turns or %d goals)\n",
              matches, turnsPerMatch, rules.turnLimit, rules.goalsToWin);
  std::printf(
      "SQLite: %.0f bytes per match with its turns, %.0f without: %.1fx; %.0f bytes per turn\n",
      perWith, perWithout, perWith / perWithout, (perWith - perWithout) / turnsPerMatch);
  std::printf("a million matches: %.1f GB with their turns, %.2f GB without\n", perWith * 1e6 / 1e9,
              perWithout * 1e6 / 1e9);
  std::printf("writing a result: %.3f ms with its turns, %.3f ms without: %.1fx\n",
              perMatchMs(withTime), perMatchMs(withoutTime),
              perMatchMs(withTime) / perMatchMs(withoutTime));
  if (pg) {
    const auto [results, stored] = pgBytes();
    const double perPg = (results - pgBase.first + stored - pgBase.second) / matches;
    const double perPgResult = (results - pgBase.first) / matches;
    std::printf(
        "PostgreSQL: %.0f bytes per match with its turns (%.0f of them the result's row and "
        "indexes): %.1fx SQLite's; a million matches: %.1f GB\n",
        perPg, perPgResult, perPg / perWith, perPg * 1e6 / 1e9);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
