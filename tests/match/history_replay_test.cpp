// A match against the AI played by `brindle --headless`, then replayed by the client itself
// (`brindle --headless --replay ID`) from the history brindle-server stored: every turn agrees,
// persons' shots to the digit and the AI's within the devices' power range, and every receipt is
// the one computed again. Then one verdict at a time (a person's shot, an AI shot) is changed in
// the store's SQLite file and the replay names that turn, the body and both texts, and exits 1.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/build_settings.h"
#include "device/back_end.h"
#include "platform/preferences.h"
#include "wire/number_text.h"
#include "wire/records.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

constexpr auto kMatchBound = 120s;
constexpr auto kReplayBound = 60s;

// Runs one SQL statement with one text parameter on the store file, as another program would.
bool Execute(const std::filesystem::path& file, const char* sql, const std::string& text, int turn,
             int64_t matchKey) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  done = done && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
         sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_int(statement, 2, turn) == SQLITE_OK &&
         sqlite3_bind_int64(statement, 3, matchKey) == SQLITE_OK &&
         sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return done;
}

int64_t MatchKey(const std::filesystem::path& file, const std::string& matchId) {
  sqlite3* db = nullptr;
  int64_t key = -1;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key FROM match_results WHERE match_id = ?1", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, matchId.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      key = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return key;
}

class HistoryReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TarqBuildSettings::DevBuild) GTEST_SKIP() << "the results are read from the channel log";
    // A short match against a quick AI, which the device meets at once: its own shots are a
    // person's (the AI switch is off in a new profile), the AI's the other side's.
    server_ = std::make_unique<testing::BackEnd>(
        BRINDLE_SERVER_PROGRAM,
        std::vector<std::string>{"--ai-wait", "0", "--ai-pause", "0", "--ai-candidates", "8",
                                 "--turn-limit", "8", "--threads", "2"});
    ASSERT_FALSE(server_->ApiHost().empty()) << "brindle-server did not start";
    home_ =
        std::filesystem::temp_directory_path() / ("brindle-replay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  std::vector<std::string> Client(std::vector<std::string> options) const {
    std::vector<std::string> words{"env",
                                   "XDG_DATA_HOME=" + home_.string(),
                                   BRINDLE_CLIENT_PROGRAM,
                                   "--headless",
                                   "--api-host",
                                   server_->ApiHost()};
    words.insert(words.end(), options.begin(), options.end());
    return words;
  }

  std::string Token() const {
    FilePreferences prefs(home_ / "brindle" / "preferences.json");
    const std::optional<std::string> profile = prefs.GetString("user");
    const std::optional<UserModel> user = profile ? FromJson<UserModel>(*profile) : std::nullopt;
    return user ? user->UserToken : "";
  }

  // The newest match of the token's history, once the store's writer has stored it.
  std::optional<GetMatchModel> NewestMatch(const std::string& token) const {
    for (int tries = 0; tries < 100; ++tries) {
      const std::optional<std::string> page = testing::WebAnswer(
          server_->ApiHost(), HttpMethod::Get, "getMatches", HttpForm{{"token", token}});
      const auto matches = page ? FromJson<GetMatchesModel>(*page) : std::nullopt;
      if (matches && !matches->matches.empty()) {
        const std::optional<std::string> match =
            testing::WebAnswer(server_->ApiHost(), HttpMethod::Get, "getMatch",
                               HttpForm{{"token", token}, {"id", matches->matches[0].id}});
        return match ? FromJson<GetMatchModel>(*match) : std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  struct Replayed {
    std::optional<int> status;
    std::vector<std::string> turnLines;  // the lines that start with "turn "
    std::vector<std::string> lines;
  };
  Replayed Replay(const std::string& matchId) const {
    testing::ChildProcess replay(Client({"--replay", matchId}));
    Replayed out;
    out.status = replay.ExitStatus(kReplayBound);
    out.lines = replay.Lines();
    for (const std::string& line : out.lines)
      if (line.starts_with("turn ")) out.turnLines.push_back(line);
    return out;
  }

  std::unique_ptr<testing::BackEnd> server_;
  std::filesystem::path home_;
};

TEST_F(HistoryReplay, EveryTurnAgreesUntilAVerdictIsChangedInTheStore) {
  {
    testing::ChildProcess player(Client({"--play", "1", "--speed", "20", "--seed", "5"}));
    ASSERT_TRUE(player.WaitForLine("match 1: ", kMatchBound)) << "the match did not end";
  }
  const std::string token = Token();
  ASSERT_FALSE(token.empty()) << "the client stored no profile";
  const std::optional<GetMatchModel> match = NewestMatch(token);
  ASSERT_TRUE(match) << "the match is not in the player's history";
  ASSERT_FALSE(match->turns.empty());
  size_t ai = 0;
  for (const StoredTurnModel& turn : match->turns) ai += turn.kind == "ai";
  EXPECT_GT(ai, 0u) << "the AI made no shot to replay";

  const Replayed honest = Replay(match->id);
  EXPECT_EQ(honest.status, 0) << ::testing::PrintToString(honest.lines);
  ASSERT_EQ(honest.turnLines.size(), match->turns.size()) << ::testing::PrintToString(honest.lines);
  for (const std::string& line : honest.turnLines) EXPECT_TRUE(line.ends_with(": agrees")) << line;

  // One verdict changed at a time, then put back: a person's shot, replayed to the digit, and an
  // AI shot, which no power in the devices' range then reproduces. Each without a goal, and the
  // puk changed one the referee left where the shot put it.
  const std::filesystem::path store = server_->DataDirectory() / "brindle.sqlite3";
  const int64_t key = MatchKey(store, match->id);
  ASSERT_GE(key, 0);
  constexpr const char* kUpdate =
      "UPDATE match_turns SET verdict = ?1 WHERE turn = ?2 AND match_key = ?3";
  struct Case {
    const char* kind;
    const char* expected;  // in the changed turn's line, before the puk's texts
  };
  for (const Case& c : {Case{"shot", ""}, Case{"ai", "no AI power from 2.5 to 3 reproduces"}}) {
    SCOPED_TRACE(c.kind);
    const StoredTurnModel* changed = nullptr;
    size_t puk = 0;
    for (const StoredTurnModel& turn : match->turns) {
      if (turn.kind != c.kind || turn.verdict.goalMade || turn.verdict.foulGoal) continue;
      for (size_t i = 0; i < turn.verdict.puks.size() && !changed; ++i)
        if (!turn.verdict.puks[i].was_in_goal) changed = &turn, puk = i;
      if (changed) break;
    }
    ASSERT_TRUE(changed) << "no turn of this kind to change";
    GamePositionsModel verdict = changed->verdict;
    const std::string original = verdict.puks[puk].x;
    verdict.puks[puk].x = FormatNumberText(ParseNumberText(original).value_or(0) + 0.25f);
    ASSERT_TRUE(Execute(store, kUpdate, ToJson(verdict), changed->turn, key));

    const Replayed tampered = Replay(match->id);
    EXPECT_EQ(tampered.status, 1) << ::testing::PrintToString(tampered.lines);
    ASSERT_EQ(tampered.turnLines.size(), match->turns.size())
        << ::testing::PrintToString(tampered.lines);
    for (size_t i = 0; i < match->turns.size(); ++i) {
      const std::string& line = tampered.turnLines[i];
      if (match->turns[i].turn < changed->turn) {
        EXPECT_TRUE(line.ends_with(": agrees")) << line;
      } else if (match->turns[i].turn == changed->turn) {
        const size_t differs = line.find(": differs: ");
        EXPECT_NE(differs, std::string::npos) << line;
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        const std::string texts =
            "puk " + verdict.puks[puk].id + " x: stored " + verdict.puks[puk].x + ", replayed ";
        EXPECT_NE(line.find(c.kind == std::string("shot") ? texts + original : texts),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("receipt: stored " + changed->receipt), std::string::npos) << line;
      }
    }
    ASSERT_TRUE(Execute(store, kUpdate, ToJson(changed->verdict), changed->turn, key));
  }
  const Replayed restored = Replay(match->id);
  EXPECT_EQ(restored.status, 0) << ::testing::PrintToString(restored.lines);
}

}  // namespace
}  // namespace brindle
