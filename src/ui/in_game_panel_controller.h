#pragma once
// The in-match panel, the view of InMatch. For now its entry points only record their calls;
// the score texts, turn bars and notices come with the views.

#include "net/records.h"
#include "ui/main_view.h"

namespace brindle {

class InGamePanelController final : public MainView {
 public:
  // The match was prepared: keeps the record and resets both scores.
  void SetupScoreBored(const OnGamePreparedModel& data);
  // The server's score after a turn.
  void UpdateScore(const GameInfoModel& info);
};

}  // namespace brindle
