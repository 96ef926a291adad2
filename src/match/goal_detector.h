#pragma once
// On each goal's trigger area (tagged "HomeGoal" or "AwayGoal"). The ball entering it is raised
// for the goal effect (red when the goal counts against the local player, green otherwise), hides
// the ball, is raised for the camera's shake and goes to the match, which reports the shot at
// once. A puk entering or leaving it is marked or unmarked as lying in a goal.

#include "platform/component.h"

namespace brindle {

class GoalDetector final : public Component {
 public:
  void OnTriggerEnter(Entity& other) override;
  void OnTriggerExit(Entity& other) override;
};

}  // namespace brindle
