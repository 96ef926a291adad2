// The link's reports as the composition root connects them: each reaches its receivers in the
// order the game relies on (the match before the panel on "on_game_prepared", the score before
// the bodies move on "on_turn_success"), and a receiver that is missing is warned about, naming
// the event, while the others still get theirs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/link_events.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "scene/link_wiring.h"
#include "shell/game_controller.h"

namespace brindle {
namespace {

std::vector<std::string> Warnings(const LogCapture& log) {
  std::vector<std::string> warnings;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.level == LogLevel::Warning) warnings.push_back(line.text);
  }
  return warnings;
}

std::string NoMatch(const std::string& event) {
  return "'" + event + "' arrived with no MatchController to take it";
}
std::string NoPanel(const std::string& event) {
  return "'" + event + "' arrived with no view manager to reach the panel";
}
std::string NoGame(const std::string& event) {
  return "'" + event + "' arrived with no GameController to take it";
}

// With no receiver at all, each report warns once for each receiver it would have reached, in
// the order it reaches them.
TEST(LinkWiring, EachMissingReceiverIsWarnedAboutInTheOrderTheyAreReached) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  WireLink(scene);
  LinkEvents& link = scene.Service<LinkEvents>();

  struct Report {
    std::string what;
    std::function<void()> raise;
    std::vector<std::string> warnings;
  };
  const std::vector<Report> table = {
      // A new channel with no match to begin is no fault.
      {"channel opening", [&] { link.channelOpening.Raise(); }, {}},
      {"match prepared",
       [&] { link.matchPrepared.Raise({}); },
       {NoMatch("on_game_prepared"), NoPanel("on_game_prepared")}},
      {"match started", [&] { link.matchStarted.Raise(); }, {NoMatch("on_game_started")}},
      {"turn to take", [&] { link.turnToTake.Raise({}); }, {NoMatch("on_request_move_action")}},
      {"turn to wait", [&] { link.turnToWait.Raise({}); }, {NoMatch("on_request_wait_action")}},
      {"other player acted",
       [&] { link.otherPlayerActed.Raise({}); },
       {NoMatch("on_other_player_action")}},
      {"other player aimed",
       [&] { link.otherPlayerAimed.Raise({}); },
       {NoMatch("on_other_player_aiming")}},
      {"turn verdict",
       [&] { link.turnVerdict.Raise({}); },
       {NoPanel("on_turn_success"), NoMatch("on_turn_success")}},
      {"ai shot", [&] { link.aiShot.Raise({}); }, {NoMatch("requested_ai_shot")}},
      {"match ended",
       [&] { link.matchEnded.Raise({}); },
       {NoMatch("on_game_ended"), NoGame("on_game_ended")}},
      {"disconnected", [&] { link.disconnected.Raise(); }, {NoGame("disconnect")}},
      {"network error",
       [&] { link.networkError.Raise(); },
       {"Network error with no GameController to show it"}},
      {"connect error",
       [&] { link.connectError.Raise(); },
       {"A match server connection error with no view manager to show it"}},
      {"connect timed out",
       [&] { link.connectTimedOut.Raise(1.0f); },
       {"The match server connection timed out with no GameController to restart"}},
  };
  for (const Report& report : table) {
    SCOPED_TRACE(report.what);
    LogCapture log;
    report.raise();
    EXPECT_EQ(Warnings(log), report.warnings);
  }
}

// A receiver that is there gets its report, though another one of the same report is missing.
TEST(LinkWiring, AReceiverThatIsThereActsWhileTheMissingOneIsWarnedAbout) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  GameController& game = scene.CreateEntity("Game").AddComponent<GameController>();
  game.SetEnabled(false);  // no start-up chain
  WireLink(scene);
  LinkEvents& link = scene.Service<LinkEvents>();

  link.networkError.Raise();
  EXPECT_EQ(game.NetworkErrorCount(), 1);
  // With no match there is no ended match, so losing the channel is an error.
  link.disconnected.Raise();
  EXPECT_EQ(game.NetworkErrorCount(), 2);

  LogCapture log;
  link.matchEnded.Raise({});
  const std::vector<std::string> warnings = Warnings(log);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], NoMatch("on_game_ended"));
  // The game controller took it: it would close the channel, which this scene does not have.
  EXPECT_EQ(warnings[1], "MatchEnded: no NetworkManager holds the match server channel");
}

}  // namespace
}  // namespace brindle
