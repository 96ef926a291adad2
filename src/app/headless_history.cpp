/*
 * Polls once a frame until the start screen shows, then sends a single ListMatches request and
 * turns the answer into text lines. asked_ closes the poll for good, so a failed listing is not
 * tried again. Either callback leaves its outcome in listed_, which stays empty while the request
 * is pending.
 */
#include "app/headless_history.h"

#include "core/game_state.h"
#include "net/network_manager.h"
#include "ui/main_ui_controller.h"

namespace brindle {

std::string HistoryLine(const MatchListingModel& match) {
  return match.id + ": " + match.result + " " + std::to_string(match.score.own) + "-" +
         std::to_string(match.score.opponent) + " against " + match.opponent.name +
         (match.opponent.is_ai ? " (AI)" : "") + ", " + match.side +
         (match.forfeit ? ", forfeited" : "") +
         (match.turns_kept ? ", turns kept" : ", turns not kept");
}

void HeadlessHistory::Update() {
  if (asked_) return;
  const MainUiController* ui = Main<MainUiController>();
  NetworkManager* network = Main<NetworkManager>();
  if (!ui || !network || ui->GetGameState() != GameState::StartScreen) return;
  asked_ = true;
  network->ListMatches(
      [this, alive = LifeToken()](const std::vector<MatchListingModel>& matches, bool whole) {
        // The answer can arrive after this component is gone; the expired token then stops the
        // callback before it touches OnLine or listed_.
        if (alive.expired()) return;
        for (const MatchListingModel& match : matches)
          if (OnLine) OnLine(HistoryLine(match));
        if (OnLine)
          OnLine("history: " + std::to_string(matches.size()) + " matches" +
                 (whole ? "" : " (the newest; there are more)"));
        listed_ = true;
      },
      [this, alive = LifeToken()](const std::string& why) {
        if (alive.expired()) return;
        if (OnLine) OnLine("history: not listed: " + why);
        listed_ = false;
      });
}

}  // namespace brindle
