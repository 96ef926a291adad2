#pragma once
// The page's events as the game's input: each finger of a touch screen is a touch of its own
// (numbered from 1 while any is down, so two-finger aiming works on a phone), the mouse is the
// primary pointer and touch 0, Escape and the browser's back button are the back button, and
// typing goes to the focused text field. The browser's own gestures over the canvas (scrolling,
// zooming, the long-press menu) are refused.

#include <emscripten/html5.h>

#include <glm/vec2.hpp>
#include <map>

namespace brindle {

class PageCanvas;
class Scene;

class PageInput {
 public:
  // Listens to the page's events for `scene` until destroyed; `canvas` converts their CSS
  // pixels to the game's. Both outlive this.
  PageInput(Scene& scene, const PageCanvas& canvas);
  ~PageInput();
  PageInput(const PageInput&) = delete;
  PageInput& operator=(const PageInput&) = delete;

  // Once a frame, before the game's: the back button's presses since the last frame, the
  // screen's size, and the on-screen keyboard following the text field's focus.
  void BeginFrame();

 private:
  static constexpr int kMouseFinger = 0;

  static EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* event, void* self);
  static EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* event, void* self);
  static EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent* event, void* self);

  // CSS pixels from the page's top-left as the game's pixels from the bottom-left.
  glm::vec2 FromPage(double x, double y) const;
  int FingerNumber(long identifier);
  void Touch(int type, const EmscriptenTouchEvent& event);
  void Mouse(int type, const EmscriptenMouseEvent& event);
  bool Key(const EmscriptenKeyboardEvent& event);

  Scene& scene_;
  const PageCanvas& canvas_;
  bool mouseDown_ = false;
  bool keyboardShown_ = false;
  std::map<long, int> fingers_;  // the browser's touch identifiers, and the game's numbers
  int nextFinger_ = 1;
};

}  // namespace brindle
