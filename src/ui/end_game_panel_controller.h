#pragma once
// The end-of-match screen, the view of EndMatch: the result from the local user's side ("YOU
// WON", "YOU LOST" or "DRAW"), the final score, both avatars, and the local user's experience
// counted up from the old to the new value, one point a frame, ending with a level-up line
// when the level rose. Its continue button goes back to a fresh start; its watch-again button
// plays the match again (ui/replay_viewer.h) and comes back here.

#include <memory>
#include <optional>
#include <string>

#include "ui/main_view.h"
#include "wire/records.h"

namespace brindle {

class RawImage;
class Text;

class EndGamePanelController final : public MainView {
 public:
  Text* UserScoreText = nullptr;
  Text* OpponentScoreText = nullptr;
  Text* ResultText = nullptr;
  Text* UserXPText = nullptr;
  RawImage* UserAvatarImage = nullptr;
  RawImage* OpponentAvatarImage = nullptr;

  // Keeps the figures, fills the screen and asks the view manager for EndMatch.
  void ShowEndGameScreen(const OnGameEnded& data);
  // Whether the local user played home.
  bool IsHome() const;
  // The continue button: back to a fresh start.
  void Continue();
  // The watch-again button: the match that has just ended, played again.
  void WatchAgain();
  // Starts another count of the experience.
  void StartUserXPAnimations();

  void OnEnable() override;

  const std::optional<GameEndInfo>& Data() const { return _data; }

 private:
  struct Side {
    int score, opponentScore, oldLevel, newLevel, oldExp, newExp;
  };
  Side LocalSide() const;
  void SetupData();
  Routine AnimateXpAmount();

  std::optional<GameEndInfo> _data;
  // The count of this match's experience has run: coming back from its replay shows the end.
  bool _counted = false;
};

}  // namespace brindle
