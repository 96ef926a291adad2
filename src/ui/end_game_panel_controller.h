#pragma once
// The end-of-match screen, the view of EndMatch: the result from the local user's side.
//
// Until the widget layer draws it, the screen keeps the figures it was given and the result
// text; the counted-up experience, the avatars and the continue button come with the views.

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

  const std::optional<GameEndInfo>& Data() const { return _data; }

 private:
  void SetupData();

  std::optional<GameEndInfo> _data;
};

}  // namespace brindle
