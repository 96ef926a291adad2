#pragma once
// The matchmaking screen, the view of Matchmaker. Once the match's pictures are loaded it shows
// the opponent for a moment (1.9 s) and then starts the match.
//
// Until the widget layer draws it, the screen keeps only whether a match was found and runs the
// reveal's timing; the flipping pictures, the time-out and the cancel come with the views.

#include "ui/main_view.h"

namespace brindle {

class MatchmakerPanelController final : public MainView {
 public:
  static constexpr float RevealSeconds = 1.9f;  // from the match found to ReadyToStartGame

  MatchmakerPanelController();

  // The match set-up has loaded the pictures: the reveal begins.
  void MatchFound();
  // The end of the reveal: the match starts.
  void ReportFinished();

  bool Found() const { return _matchFound; }

 private:
  bool _matchFound = false;
};

}  // namespace brindle
