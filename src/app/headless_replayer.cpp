/*
 * Checks each frame for the start screen, then fetches the match once and does the rest in the
 * answer's callback. All turns are replayed before the first line goes out.
 */
#include "app/headless_replayer.h"

#include "core/game_state.h"
#include "net/network_manager.h"
#include "platform/scene.h"
#include "sim/match_replay.h"
#include "ui/main_ui_controller.h"

namespace brindle {

void HeadlessReplayer::Update() {
  if (asked_) return;
  const MainUiController* ui = Main<MainUiController>();
  NetworkManager* network = Main<NetworkManager>();
  // The start screen shows once the profile has signed in.
  if (!ui || !network || ui->GetGameState() != GameState::StartScreen) return;
  asked_ = true;
  network->GetMatch(matchId_, [this](const GetMatchModel& match) {
    const std::vector<ReplayedTurn> turns = ReplayMatch(scene_, match);
    size_t agreeing = 0;
    for (const ReplayedTurn& turn : turns) {
      if (turn.Agrees()) ++agreeing;
      if (OnLine) OnLine(ReplayLine(turn));
    }
    // Without turns, 0 == 0 would count as agreement, so an empty replay is set to false; 3 of 3
    // gives true, 2 of 3 false.
    allAgree_ = agreeing == turns.size() && !turns.empty();
    if (OnLine)
      OnLine("match " + match.id + ": " + std::to_string(agreeing) + " of " +
             std::to_string(turns.size()) + " turns agree" +
             (turns.empty() ? " (its turns are no longer kept)" : ""));
  });
}

}  // namespace brindle
