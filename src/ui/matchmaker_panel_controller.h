#pragma once
// The matchmaking screen, the view of Matchmaker: the local user's avatar on one side and, on
// the other, a picture that flips quickly through every known avatar until an opponent is
// found, then slows down and stops on the opponent's; only after that short show (1.9 s) does
// the match start. Once found, the opponent's name shows under the picture, with the "AI" badge
// when the server's AI plays. It also holds the 30 s time-out of the search and the cancel button.

#include <memory>

#include "ui/main_view.h"
#include "ui/opponent_label.h"

namespace brindle {

class RawImage;
struct Image;

class MatchmakerPanelController final : public MainView {
 public:
  static constexpr float TimeoutTime = 30.0f;  // seconds to wait for an opponent

  MatchmakerPanelController();

  RawImage* UserAvatar = nullptr;
  RawImage* OpponentAvatar = nullptr;              // the flipping picture, at last the opponent's
  std::shared_ptr<const Image> OpponentAvatarTex;  // the opponent's picture once it arrived
  OpponentLabel Opponent;                          // empty while the search goes on

  void OnEnable() override;
  void OnDisable() override;

  // The match set-up has loaded the pictures: the show slows down and ends in the match.
  void MatchFound();
  // The cancel button: the search ends here, its time-out and its show with it.
  void CancelMatchMaking();
  void HandleTimeout();
  // The end of the show: the match starts, unless the search timed out or was cancelled first.
  void ReportFinished();
  void ShowMatchMakingAnimation() { StartRoutine(FlipOpponentImages()); }

  bool Found() const { return _matchFound; }
  bool TimedOut() const { return _timeout; }
  bool Cancelled() const { return _cancelled; }

 private:
  Routine FlipOpponentImages();

  bool _matchFound = false;
  bool _timeout = false;
  bool _cancelled = false;
};

}  // namespace brindle
