// Who the opponent is, on the device against brindle-server: the matchmaking screen and the
// in-match panel name the opponent and show the "AI" badge when the server's AI plays, and only
// then; a person, here the stock socket.io-client (tests/peers/player_bot.js), shows no badge.

#include <gtest/gtest.h>

#include "device/back_end.h"
#include "device/device_session.h"
#include "platform/entity.h"
#include "platform/widgets.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;

// What one screen showed of the opponent, the last time it was on.
struct Seen {
  std::string name;
  bool badge = false;
  bool shown = false;
};

class Opponent : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::BackEnd>(
        BRINDLE_SERVER_PROGRAM,
        std::vector<std::string>{"--ai-pause", "0", "--ai-wait", "25", "--ai-candidates", "8",
                                 "--turn-limit", "2", "--threads", "2"});
    ASSERT_FALSE(server_->ApiHost().empty()) << "brindle-server did not start";
  }

  // Plays one match and reads, every frame, what each screen shows of the opponent while on.
  void Play(bool requestAi) {
    testing::DeviceSession device({.apiHost = server_->ApiHost(), .requestAi = requestAi});
    auto look = [](Seen& seen, const MainView* view, const OpponentLabel& label) {
      if (!view || !view->GetEntity().ActiveInHierarchy() || !label.Name || !label.AiBadge) return;
      if (label.Name->text.empty()) return;  // the search, before anyone was found
      seen = {label.Name->text, label.AiBadge->ActiveInHierarchy(), true};
    };
    ASSERT_TRUE(device.PlayMatch(120s, [&] {
      MainUiController& ui = *device.GetScene().Main<MainUiController>();
      const auto* search = ui.GetViewController<MatchmakerPanelController>(GameState::Matchmaker);
      const auto* panel = ui.GetViewController<InGamePanelController>(GameState::InMatch);
      if (search) look(matchmaking_, search, search->Opponent);
      if (panel) look(inMatch_, panel, panel->Opponent);
    })) << "the match did not reach its end";
  }

  void ExpectBoth(const std::string& name, bool badge) {
    for (const auto& [screen, seen] :
         {std::pair{"matchmaking", matchmaking_}, std::pair{"in-match", inMatch_}}) {
      SCOPED_TRACE(screen);
      EXPECT_TRUE(seen.shown) << "the opponent was never named";
      EXPECT_EQ(seen.name, name);
      EXPECT_EQ(seen.badge, badge);
    }
  }

  std::unique_ptr<testing::BackEnd> server_;
  Seen matchmaking_;
  Seen inMatch_;
};

TEST_F(Opponent, TheServersAiIsNamedAndBadged) {
  Play(true);
  ExpectBoth("Brindle AI", true);
}

TEST_F(Opponent, APersonIsNamedWithoutTheBadge) {
  const std::optional<AuthenticationModel> person = testing::Authenticate(server_->ApiHost(), "");
  ASSERT_TRUE(person && !person->token.empty() && !person->name.empty());
  // The person waits first, so the device is paired with them rather than with the AI.
  testing::NodeProcess bot(testing::SourceRoot() + "/tests/peers/player_bot.js",
                           {"--port", std::to_string(server_->SocketPort()), "--token",
                            person->token, "--user", person->id});
  ASSERT_TRUE(bot.WaitForLine("connect", 10s));
  Play(false);
  ExpectBoth(person->name, false);
}

}  // namespace
}  // namespace brindle
