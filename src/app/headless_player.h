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
  // Puts a finger down over `widget`; the next tick lifts it, so it clicks. False without one.
  bool Press(Entity* widget);
  std::string Summary() const;

  int matches_;
  bool requestAi_;
  int played_ = 0;
  bool pressing_ = false;  // a finger is down, to be lifted at the next tick
  bool resultNoted_ = false;
};

}  // namespace brindle
