#pragma once
// SDL's events as the game's input: the mouse is the primary pointer and one touch, SDL's
// fingers are touches (so two-finger aiming works on a touch screen), Escape is the back button,
// and typing goes to the focused text field.

#include <SDL.h>

#include <cstdint>
#include <glm/vec2.hpp>
#include <map>

namespace brindle {

class Scene;

class EventInput {
 public:
  explicit EventInput(Scene& scene) : scene_(scene) {}

  // `pixelsPerPoint` turns the mouse's window points into drawable pixels; `drawable` is the
  // frame buffer's size, which is the game's screen size.
  void Handle(const SDL_Event& event, glm::vec2 pixelsPerPoint, glm::ivec2 drawable);
  // Once a frame: SDL's text input follows the focus, so on-screen keyboards come and go with it.
  void SyncTextInput();

 private:
  static constexpr int kMouseFinger = 0;  // SDL's fingers are numbered from 1 here

  int FingerNumber(SDL_FingerID id);

  Scene& scene_;
  bool mouseDown_ = false;
  bool textInput_ = true;  // SDL starts with text input on; the first sync stops it
  std::map<SDL_FingerID, int> fingers_;
  int nextFinger_ = 1;
};

}  // namespace brindle
