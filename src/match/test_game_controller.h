#pragma once
// The offline test match: one puk of the local user and the ball, set up by the same code as
// an online match but from records built here, with nothing sent and no simulation watch.

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class TestGameController final : public MainComponent<TestGameController> {
 public:
  // The developer panel's button.
  void StartTestGame();
  MatchFoundModel GetFakeMatchFoundData() const;
  OnGamePreparedModel GetFakeGamePrepedModel() const;
};

}  // namespace brindle
