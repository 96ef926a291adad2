// A match against the AI played by `brindle --headless`, then replayed by the client itself
// (`brindle --headless --replay ID`) from the history brindle-server stored: every turn agrees,
// persons' shots to the digit and the AI's within the devices' power range, and every receipt is
// the one computed again. Then one verdict at a time (a person's shot, an AI shot) is changed in
// the store's SQLite file and the replay names that turn, the body and both texts, and exits 1.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/build_settings.h"
#include "device/back_end.h"
#include "match/stored_turns.h"
#include "platform/preferences.h"
#include "wire/number_text.h"
#include "wire/records.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

constexpr auto kMatchBound = 120s;
constexpr auto kReplayBound = 60s;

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
  const std::optional<GetMatchModel> match = testing::NewestStoredMatch(server_->ApiHost(), token);
  ASSERT_TRUE(match) << "the match is not in the player's history";
  ASSERT_FALSE(match->turns.empty());
  size_t ai = 0;
  for (const StoredTurnModel& turn : match->turns) ai += turn.kind == "ai";
  EXPECT_GT(ai, 0u) << "the AI made no shot to replay";

  // The history lists it, whole, with its turns kept.
  {
    testing::ChildProcess history(Client({"--history"}));
    EXPECT_EQ(history.ExitStatus(kReplayBound), 0);
    const std::vector<std::string> lines = history.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "history: 1 matches"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                             return line.starts_with(match->id + ": ") &&
                                    line.ends_with(", turns kept");
                           }),
              lines.end())
        << ::testing::PrintToString(lines);
  }

  const Replayed honest = Replay(match->id);
  EXPECT_EQ(honest.status, 0) << ::testing::PrintToString(honest.lines);
  ASSERT_EQ(honest.turnLines.size(), match->turns.size()) << ::testing::PrintToString(honest.lines);
  for (const std::string& line : honest.turnLines) EXPECT_TRUE(line.ends_with(": agrees")) << line;

  // One verdict changed at a time, then put back: a person's shot, replayed to the digit, and an
  // AI shot, which no power in the devices' range then reproduces. Each without a goal, and the
  // puk changed one the referee left where the shot put it.
  const std::filesystem::path store = server_->DataDirectory() / "brindle.sqlite3";
  struct Case {
    const char* kind;
    const char* expected;  // in the changed turn's line, before the puk's texts
  };
  for (const Case& c : {Case{"shot", ""}, Case{"ai", "no AI power from 2.5 to 3 reproduces"}}) {
    SCOPED_TRACE(c.kind);
    const std::optional<testing::ChangedVerdict> change = testing::ChangeAVerdict(*match, c.kind);
    ASSERT_TRUE(change) << "no turn of this kind to change";
    const StoredTurnModel* changed = change->turn;
    const GamePositionsModel& verdict = change->verdict;
    const size_t puk = change->puk;
    const std::string& original = changed->verdict.puks[puk].x;
    ASSERT_TRUE(testing::SetStoredVerdict(store, match->id, changed->turn, ToJson(verdict)));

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
    ASSERT_TRUE(
        testing::SetStoredVerdict(store, match->id, changed->turn, ToJson(changed->verdict)));
  }
  const Replayed restored = Replay(match->id);
  EXPECT_EQ(restored.status, 0) << ::testing::PrintToString(restored.lines);
}

}  // namespace
}  // namespace brindle
