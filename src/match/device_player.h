#pragma once
// A player for tests and demos: on every local turn it picks one of the local user's puks, a
// shot towards the ball and on to the opponent's goal (with some randomness) and makes it with
// one finger through the input layer, exactly as a person would: press on the puk where the
// camera shows it, drag away from it (the shot goes the other way) and let go. The same seed
// gives the same choices.

#include <cstdint>
#include <glm/vec2.hpp>
#include <optional>

#include "platform/component.h"
#include "platform/random.h"

namespace brindle {

class PukController;

class DevicePlayer final : public Component {
 public:
  explicit DevicePlayer(uint64_t seed) : random_(seed) {}

  float ThinkSeconds = 0.5f;  // game time from the turn's opening to the touch
  int DragFrames = 8;         // frames the finger takes from the puk to where it lets go

  void Start() override;
  int ShotsMade() const { return shotsMade_; }

 private:
  enum class Phase { Idle, Thinking, Dragging, Released };
  struct Plan {
    PukController* puk;
    glm::vec2 from;  // screen points
    glm::vec2 to;
  };

  Routine Play();
  // Runs at the end of every frame: touches reported then reach the next frame's input slot.
  void Tick();
  bool TurnOpen() const;
  bool CameraSettled() const;
  std::optional<Plan> ChooseShot();
  std::optional<Plan> Aim(PukController& puk, glm::vec2 target);

  Random random_;
  Phase phase_ = Phase::Idle;
  float thinkUntil_ = 0;
  int frame_ = 0;
  Plan plan_{};
  int shotsMade_ = 0;
};

}  // namespace brindle
