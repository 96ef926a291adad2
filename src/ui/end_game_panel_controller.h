#pragma once
// The end-of-match screen, the view of EndMatch: the result from the local user's side.
//
// The screen shows the figures it was given and the result text, and its continue button
// restarts the game; the counted-up experience and the avatars come later.

#include <optional>
#include <string>

#include "net/records.h"
#include "ui/main_view.h"

namespace brindle {

class EndGamePanelController final : public MainView {
 public:
  std::string ResultText;  // "YOU WON", "YOU LOST" or "DRAW"
  std::string UserScoreText;
  std::string OpponentScoreText;

  // Keeps the figures, fills the screen and asks the view manager for EndMatch.
  void ShowEndGameScreen(const OnGameEnded& data);
  // Whether the local user played home.
  bool IsHome() const;
  // The continue button: back to a fresh start.
  void Continue();
  void OnEnable() override { DataLoaded = true; }

  const std::optional<GameEndInfo>& Data() const { return _data; }

 private:
  void SetupData();

  std::optional<GameEndInfo> _data;
};

}  // namespace brindle
