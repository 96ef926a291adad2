#pragma once
// The application's life: start-up, restarts, network errors, the back button.
//
// For now only the entry points that the server link calls exist. The network error counts its
// calls; the match end closes the match server channel; the disconnect and the restart record
// their calls in the scene's CallJournal. The start-up chain, the restart itself, the disconnect
// handling and the back button join this class together with the view manager it drives.

#include "platform/component.h"

namespace brindle {

class GameController final : public MainComponent<GameController> {
 public:
  // Called when a web request failed in transport (or brought back an unusable answer).
  void HandleNetworkError();
  // The match server's "disconnect".
  void HandleDissconnect();
  // The match was shown as over ("on_game_ended"): closes the match server channel.
  void MatchEnded();
  // Restarts the game without leaving the program, after `delaySeconds` of game time.
  void RestartGame(float delaySeconds);

  int NetworkErrorCount() const { return networkErrorCount_; }

 private:
  int networkErrorCount_ = 0;
};

}  // namespace brindle
