#pragma once
// The application's life: start-up, restarts, network errors, the back button.
//
// For now only the network-error entry point exists, because the web API client needs it; it
// counts its calls so tests can see them. The start-up chain, restarts, the disconnect handling
// and the back button join this class together with the view manager it drives.

#include "platform/component.h"

namespace brindle {

class GameController final : public MainComponent<GameController> {
 public:
  // Called when a web request failed in transport (or brought back an unusable answer).
  void HandleNetworkError();

  int NetworkErrorCount() const { return networkErrorCount_; }

 private:
  int networkErrorCount_ = 0;
};

}  // namespace brindle
