#pragma once
// Plays matches in the headless client as a person would: on the start screen it sets the AI
// switch and presses connect, the DevicePlayer makes the shots, and on the end-of-match screen
// it notes the result and presses continue. Presses are touches on the widgets where they are
// laid out, reported at the end of a frame like a back-end's.

#include <functional>
#include <string>

#include "platform/component.h"

namespace brindle {

class Entity;

class HeadlessPlayer final : public Component {
 public:
  HeadlessPlayer(int matches, bool requestAi) : matches_(matches), requestAi_(requestAi) {}

  // Called with one line for every match that ended.
  std::function<void(const std::string&)> OnMatchEnded;

  void Start() override;
  int MatchesPlayed() const { return played_; }
  bool Done() const { return played_ >= matches_; }

 private:
  Routine Play();
  void Tick();
  // A press and a release over `widget`, over two frames; false while one is under way.
  bool Press(Entity* widget);
  std::string Summary() const;

  int matches_;
  bool requestAi_;
  int played_ = 0;
  int pressFrames_ = 0;  // frames left of a press under way
  bool resultNoted_ = false;
};

}  // namespace brindle
