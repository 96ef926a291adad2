#pragma once
// Watches a shot's simulation until every body has stopped. For now it carries only the flag
// that the ball's stop test reads; the watch itself joins with the match's turn flow.

#include "platform/component.h"

namespace brindle {

class SimulationController final : public MainComponent<SimulationController> {
 public:
  // A shot's simulation is being watched; the ball stops itself below its threshold only then.
  bool SimulationRunning = false;
};

}  // namespace brindle
