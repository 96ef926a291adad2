// Whole matches on the device against brindle-server, from "request_game" to "on_game_ended":
// the server in a process of its own on free ports with a scratch data directory, the devices
// with their game clocks running faster than real time and the AI shooting without its pause.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/build_settings.h"
#include "device/back_end.h"
#include "device/device_session.h"
#include "platform/http/http_client.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "socketio/node_peer.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
using testing::Authenticate;
using testing::ChildProcess;

// Real seconds a match may take here; a match at the test speeds takes a few.
constexpr auto kMatchBound = 120s;
// Devices that must find each other run slower: the matchmaking screen's 30 s of game time
// gives them 3 s of real time to meet.
constexpr const char* kPairedSpeed = "10";

class DeviceMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TarqBuildSettings::DevBuild) GTEST_SKIP() << "the results are read from the channel log";
    // A weak, quick AI: the test is about the device, not the AI's play.
    server_ = std::make_unique<testing::BackEnd>(
        BRINDLE_SERVER_PROGRAM, std::vector<std::string>{"--ai-pause", "0", "--ai-wait", "25",
                                                         "--ai-candidates", "8", "--threads", "2"});
    apiHost_ = server_->ApiHost();
    ASSERT_FALSE(apiHost_.empty()) << "brindle-server did not start";
  }

  // A device in a process of its own; its lines are read by Finish.
  std::unique_ptr<ChildProcess> Device(int seed) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{BRINDLE_DEVICE_PROGRAM, "--api-host", apiHost_, "--seed",
                                 std::to_string(seed), "--speed", kPairedSpeed});
  }

  struct Played {
    std::vector<std::string> results;  // every "simulation_run_result" text, in order
    std::optional<std::string> ended;
    int shots = -1;
    float tilt = -1;  // degrees: the most a puk's top face turned from the pitch's normal
  };
  static Played Finish(ChildProcess& device) {
    Played played;
    while (std::optional<std::string> line = device.ReadLine(kMatchBound)) {
      if (line->starts_with("result ")) played.results.push_back(line->substr(7));
      if (line->starts_with("shots ")) played.shots = std::stoi(line->substr(6));
      if (line->starts_with("tilt ")) played.tilt = std::stof(line->substr(5));
      if (line->starts_with("ended ")) {
        played.ended = line->substr(6);
        break;
      }
      if (line->starts_with("failed")) break;
    }
    return played;
  }

  // Once `matches` matches have ended: the server's own result of every person's shot equalled
  // every device's report. An AI shot's report is found by searching the power its device
  // drew; now and then, on a busy machine, the search misses it: at most `aiMisses` times.
  void ExpectReportsAgree(size_t matches, size_t aiMisses = 0) {
    const std::vector<std::string> ended = server_->WaitForLines(": ended ", matches, 30s);
    EXPECT_EQ(ended.size(), matches);
    const std::vector<std::string> differing = server_->WaitForLines("differs from", 0, 0ms);
    size_t missed = 0;
    for (const std::string& line : differing) {
      const bool ai = line.find("(an AI shot") != std::string::npos;
      EXPECT_TRUE(ai) << line;
      missed += ai;
    }
    EXPECT_LE(missed, aiMisses) << ::testing::PrintToString(differing);
  }

  std::unique_ptr<testing::BackEnd> server_;
  std::string apiHost_;
};

// With the AI switch the server's AI makes both sides' shots; the device shows and simulates
// every one of them and reports each, to the end of the match.
TEST_F(DeviceMatch, TheAiSwitchPlaysAWholeMatchAiAgainstAi) {
  testing::DeviceSession device({.apiHost = apiHost_, .seed = 3, .requestAi = true, .speed = 20});
  const std::optional<OnGameEnded> ended = device.PlayMatch(kMatchBound);
  ASSERT_TRUE(ended) << "the match did not reach on_game_ended";
  const GameEndInfo& info = ended->game_info;
  EXPECT_TRUE(info.home_score == 3 || info.away_score == 3 || info.is_draw ||
              info.home_is_winner != info.away_is_winner);
  // The local side's shots were the AI's, not the device player's.
  EXPECT_EQ(device.ShotsMade(), 0);
  ASSERT_FALSE(device.ResultsSent().empty());
  for (const std::string& text : device.ResultsSent()) {
    const std::optional<SimulationResultModel> result = FromJson<SimulationResultModel>(text);
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(result->puks.size(), 10u) << text;
  }
  // Every shot was an AI shot at a power the device drew: the server finds its report in the
  // range, all but now and then.
  ExpectReportsAgree(1, std::max<size_t>(2, device.ResultsSent().size() / 10));
}

// Two devices, each a whole device scene with its own player, play each other. Each simulates
// every shot, its own and the opponent's, from the same state the server's verdict set on both,
// so both report every shot alike, word for word: that agreement is what makes the game fair.
// Only `isOwnGoal` may differ, since it tells a goal from the reporting device's side.
TEST_F(DeviceMatch, TwoDevicesPlayEachOtherAndAgreeOnEveryShot) {
  auto first = Device(1);
  auto second = Device(2);
  const Played a = Finish(*first);
  const Played b = Finish(*second);
  ASSERT_TRUE(a.ended && b.ended) << "a match did not reach on_game_ended";
  EXPECT_EQ(*a.ended, *b.ended);
  EXPECT_GT(a.shots, 0);
  EXPECT_GT(b.shots, 0);
  // On both devices every puk lay flat on the pitch at every frame, whatever turned it.
  EXPECT_GE(a.tilt, 0);
  EXPECT_LT(a.tilt, 1.0f);
  EXPECT_GE(b.tilt, 0);
  EXPECT_LT(b.tilt, 1.0f);
  ASSERT_FALSE(a.results.empty());
  ASSERT_EQ(a.results.size(), b.results.size());
  for (size_t i = 0; i < a.results.size(); ++i) {
    SCOPED_TRACE("shot " + std::to_string(i + 1));
    std::optional<SimulationResultModel> ra = FromJson<SimulationResultModel>(a.results[i]);
    std::optional<SimulationResultModel> rb = FromJson<SimulationResultModel>(b.results[i]);
    ASSERT_TRUE(ra && rb);
    if (ra->isOwnGoal || rb->isOwnGoal) {
      // A goal into one side's goal is that side's own goal, and a goal for the other.
      EXPECT_TRUE(ra->isAwayGoal || ra->isHomeGoal);
      EXPECT_NE(ra->isOwnGoal, rb->isOwnGoal);
    }
    ra->isOwnGoal = rb->isOwnGoal = false;
    EXPECT_EQ(ToJson(*ra), ToJson(*rb));
  }
  // And the server, which plays every shot itself, found each report equal to its own result.
  ExpectReportsAgree(1);
}

// This build's server against two clients of another build (scripts/test: the server built by
// gcc with -O3, the clients by clang under the sanitizers): the same scene data and code path
// give the same bits, so the server's own result equals both clients' reports on every shot.
TEST_F(DeviceMatch, ClientsOfAnotherBuildAgreeWithThisServerOnEveryShot) {
  const std::string other = BRINDLE_OTHER_CLIENT;
  if (other.empty() || !std::filesystem::exists(other))
    GTEST_SKIP() << "no client of another build given (BRINDLE_OTHER_CLIENT)";
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("brindle-cross-" + std::to_string(::getpid()));
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int seed : {1, 2}) {
    const std::filesystem::path home = scratch / std::to_string(seed);
    std::filesystem::create_directories(home);
    clients.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        "env", "XDG_DATA_HOME=" + home.string(), other, "--headless", "--play", "1", "--speed",
        kPairedSpeed, "--seed", std::to_string(seed), "--api-host", apiHost_}));
  }
  for (auto& client : clients)
    ASSERT_TRUE(client->WaitForLine("match 1: ", kMatchBound)) << "a client did not finish";
  ExpectReportsAgree(1);
  clients.clear();
  std::filesystem::remove_all(scratch);
}

// The experience and level the web API has stored for the user of a client's preference file:
// its token, authenticated once more (which also rotates it; the client is done by then).
std::optional<TeamModel> StoredTeam(const std::string& apiHost,
                                    const std::filesystem::path& preferences) {
  FilePreferences prefs(preferences);
  const std::optional<std::string> profile = prefs.GetString("user");
  const std::optional<UserModel> user = profile ? FromJson<UserModel>(*profile) : std::nullopt;
  if (!user || user->UserToken.empty()) return std::nullopt;
  const std::optional<AuthenticationModel> answer = Authenticate(apiHost, user->UserToken);
  if (!answer) return std::nullopt;
  return answer->team;
}

// A modified device, played by the stock socket.io-client, against an honest brindle --headless
// client: after each of its shots (nudges that cannot reach a goal) it reports the ball in the
// opponent's goal. It never scores; each of its reports is overruled and counted, and only its;
// the honest client plays its match to the end as ever.
TEST_F(DeviceMatch, ALyingDeviceNeverScoresAgainstAnHonestClient) {
  const std::optional<AuthenticationModel> liar = Authenticate(apiHost_, "");
  ASSERT_TRUE(liar && !liar->token.empty());
  testing::NodeProcess bot(testing::SourceRoot() + "/tests/peers/player_bot.js",
                           {"--port", std::to_string(server_->SocketPort()), "--token", liar->token,
                            "--user", liar->id, "--score", "--shot", "0.01,0.01"});
  ASSERT_TRUE(bot.WaitForLine("connect", 10s));
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("brindle-honest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ChildProcess honest({"env", "XDG_DATA_HOME=" + home.string(), BRINDLE_CLIENT_PROGRAM,
                       "--headless", "--play", "1", "--speed", kPairedSpeed, "--seed", "5",
                       "--api-host", apiHost_});
  const std::optional<std::string> line = honest.WaitForLine("match 1: ", kMatchBound);
  ASSERT_TRUE(line) << "the honest client did not finish its match";
  const std::optional<std::string> botEnd = bot.WaitForLine("ended ", 30s);
  ASSERT_TRUE(botEnd) << ::testing::PrintToString(bot.Lines());
  const auto ended = FromJson<OnGameEnded>(botEnd->substr(6));
  ASSERT_TRUE(ended);
  // The liar waited first, so it plays at home.
  EXPECT_EQ(ended->game_info.home_score, 0);
  EXPECT_EQ(ended->game_info.game_state, "ended");
  EXPECT_NE(line->find("experience 0 -> "), std::string::npos) << *line;
  const int lies = int(std::count(bot.Lines().begin(), bot.Lines().end(), "reported"));
  EXPECT_GT(lies, 0);
  const std::vector<std::string> overruled =
      server_->WaitForLines("overruled", size_t(lies) + 1, 30s);
  const std::vector<std::string> end = server_->WaitForLines(": ended ", 1, 10s);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NE(end[0].find("; " + std::to_string(lies) + " device reports overruled"),
            std::string::npos)
      << end[0];
  for (const std::string& warning : overruled) {
    if (warning.find(": ended ") != std::string::npos) continue;
    EXPECT_NE(warning.find("user " + liar->id + "'s device"), std::string::npos) << warning;
    EXPECT_EQ(warning.find(liar->token), std::string::npos) << warning;
  }
  std::filesystem::remove_all(home);
}

// The client itself, as processes: two brindle --headless clients started together play each
// other, and one with --ai plays the AI, two matches each; each presses its way from the start
// screen through the matches to the end screen and prints a line a match, whose experience and
// level after the last match are what the web API has stored.
TEST_F(DeviceMatch, HeadlessClientsPlayEachOtherAndTheAi) {
  struct Client {
    std::filesystem::path home;
    std::unique_ptr<ChildProcess> process;
  };
  std::vector<Client> clients;
  for (const bool ai : {false, false, true}) {
    Client client;
    client.home =
        std::filesystem::temp_directory_path() /
        ("brindle-client-" + std::to_string(::getpid()) + "-" + std::to_string(clients.size()));
    std::filesystem::create_directories(client.home);
    std::vector<std::string> words = {"env",
                                      "XDG_DATA_HOME=" + client.home.string(),
                                      BRINDLE_CLIENT_PROGRAM,
                                      "--headless",
                                      "--play",
                                      "2",
                                      "--speed",
                                      kPairedSpeed,
                                      "--seed",
                                      std::to_string(clients.size() + 1),
                                      "--api-host",
                                      apiHost_};
    if (ai) words.push_back("--ai");
    client.process = std::make_unique<ChildProcess>(std::move(words));
    clients.push_back(std::move(client));
  }
  const std::regex after(R"(experience \d+ -> (\d+), level \d+ -> (\d+))");
  for (Client& client : clients) {
    ASSERT_TRUE(client.process->WaitForLine("match 1: ", kMatchBound)) << "no first match";
    const std::optional<std::string> last = client.process->WaitForLine("match 2: ", kMatchBound);
    ASSERT_TRUE(last) << "a client did not finish its second match";
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(*last, figures, after)) << *last;
    client.process.reset();
    const std::optional<TeamModel> stored =
        StoredTeam(apiHost_, client.home / "brindle" / "preferences.json");
    ASSERT_TRUE(stored) << "no stored profile to authenticate with";
    EXPECT_EQ(stored->exp, std::stoi(figures[1])) << *last;
    EXPECT_EQ(stored->lvl, std::stoi(figures[2])) << *last;
    std::filesystem::remove_all(client.home);
  }
  // Two matches of the pair and two against the AI, the reports equal to the server's result.
  ExpectReportsAgree(4, 4);
}

// A client killed in the middle of a match and started again with the same profile is the same
// player: it signs in with the token it kept, presses PLAY as at every start, and the server
// gives it the running match ("on_game_prepared" of a match in play), which both clients then
// play to its end. Neither client does anything for that: the restarted one goes through its
// normal start-up.
TEST_F(DeviceMatch, AKilledClientStartedAgainRejoinsItsMatch) {
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("brindle-rejoin-" + std::to_string(::getpid()));
  const std::filesystem::path stayerHome = scratch / "stayer", leaverHome = scratch / "leaver";
  std::filesystem::create_directories(stayerHome);
  std::filesystem::create_directories(leaverHome);
  auto client = [this](const std::filesystem::path& home, int seed, bool withLog) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"env", "XDG_DATA_HOME=" + home.string(), BRINDLE_CLIENT_PROGRAM,
                                 "--headless", "--play", "1", "--speed", kPairedSpeed, "--seed",
                                 std::to_string(seed), "--api-host", apiHost_},
        withLog);
  };
  auto stayer = client(stayerHome, 1, false);
  auto leaver = client(leaverHome, 2, true);
  // In the match: its first verdict has come. Then the system kills it (SIGKILL).
  ASSERT_TRUE(leaver->WaitForLine("[info] INCOMING -- on_turn_success", kMatchBound))
      << "the clients did not meet";
  leaver.reset();
  auto back = client(leaverHome, 2, true);

  const std::optional<std::string> backLine = back->WaitForLine("match 1: ", kMatchBound);
  const std::optional<std::string> stayerLine = stayer->WaitForLine("match 1: ", kMatchBound);
  ASSERT_TRUE(backLine && stayerLine) << "the match did not end on both clients";
  const auto prepared =
      std::find_if(back->Lines().begin(), back->Lines().end(), [](const std::string& line) {
        return line.starts_with("[info] INCOMING -- on_game_prepared: ") &&
               line.find(R"("game_state":"playing")") != std::string::npos;
      });
  EXPECT_NE(prepared, back->Lines().end()) << "the restarted client got a new match";

  // The same match, seen from both ends, played to its end (a forfeit earns the loser nothing).
  const std::regex figures(R"(match 1: (\d+)-(\d+) (YOU WON|YOU LOST|DRAW), )"
                           R"(experience 0 -> (\d+), level \d+ -> (\d+))");
  std::smatch b, s;
  ASSERT_TRUE(std::regex_search(*backLine, b, figures)) << *backLine;
  ASSERT_TRUE(std::regex_search(*stayerLine, s, figures)) << *stayerLine;
  EXPECT_EQ(b[1].str(), s[2].str());
  EXPECT_EQ(b[2].str(), s[1].str());
  EXPECT_EQ(b[3] == "DRAW", s[3] == "DRAW");
  EXPECT_TRUE(b[3] == "DRAW" || (b[3] == "YOU WON") != (s[3] == "YOU WON"));
  EXPECT_GT(std::stoi(b[4].str()), 0);
  EXPECT_GT(std::stoi(s[4].str()), 0);
  back.reset();
  stayer.reset();
  // What the web API stored is what the restarted client showed: the account is the one it had.
  for (const auto& [home, shown] : {std::pair{leaverHome, &b}, std::pair{stayerHome, &s}}) {
    const std::optional<TeamModel> stored =
        StoredTeam(apiHost_, home / "brindle" / "preferences.json");
    ASSERT_TRUE(stored) << "no stored profile to authenticate with";
    EXPECT_EQ(stored->exp, std::stoi((*shown)[4].str()));
    EXPECT_EQ(stored->lvl, std::stoi((*shown)[5].str()));
  }
  std::filesystem::remove_all(scratch);
  // The restarted client made its pitch afresh, and its reports still equal the server's.
  ExpectReportsAgree(1);
}

}  // namespace
}  // namespace brindle
