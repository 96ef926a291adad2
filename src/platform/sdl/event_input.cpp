/*
 * Turns each SDL event into calls on the scene's Input service or on the focused text field. Mouse
 * positions arrive in window points and finger positions as fractions of the window; both leave as
 * drawable pixels with y upwards. The mouse and the fingers share one numbering of touches, kept
 * across events so that a press, its moves and its release carry the same number.
 */
#include "platform/sdl/event_input.h"

#include "platform/input.h"
#include "platform/scene.h"
#include "platform/widgets.h"

namespace brindle {

// A new finger takes the next number, a known one keeps its own. Numbers aren't reused while any
// finger is down: with 1 and 2 down, lifting 1 and touching again gives 3.
int EventInput::FingerNumber(SDL_FingerID id) {
  auto [it, added] = fingers_.try_emplace(id, nextFinger_);
  if (added) ++nextFinger_;
  return it->second;
}

void EventInput::Handle(const SDL_Event& event, glm::vec2 pixelsPerPoint, glm::ivec2 drawable) {
  Input& input = scene_.Service<Input>();
  input.SetScreenSize(glm::vec2(drawable));
  // Window points count from the top-left; the game's pixels from the bottom-left.
  auto fromWindow = [&](int x, int y) {
    // With 2 pixels per point and a drawable 1200 high, a mouse y of 100 becomes 1200 - 200 =
    // 1000.
    return glm::vec2(float(x) * pixelsPerPoint.x, float(drawable.y) - float(y) * pixelsPerPoint.y);
  };
  auto fromFinger = [&](float x, float y) {
    // At the same height, a finger at y 0.25 lands at 0.75 * 1200 = 900.
    return glm::vec2(x * float(drawable.x), (1 - y) * float(drawable.y));
  };
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
      // A touch screen's fingers also arrive as mouse events; the finger events count.
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
      if (!mouseDown_) input.TouchDown(kMouseFinger, fromWindow(event.button.x, event.button.y));
      mouseDown_ = true;
      break;
    case SDL_MOUSEMOTION:
      if (event.motion.which == SDL_TOUCH_MOUSEID) break;
      // A held button makes motion a drag; the hover position then rests until the release sets it
      // again.
      if (mouseDown_) {
        input.TouchMove(kMouseFinger, fromWindow(event.motion.x, event.motion.y));
      } else {
        input.SetHoverPosition(fromWindow(event.motion.x, event.motion.y));
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) break;
      if (mouseDown_) input.TouchUp(kMouseFinger);
      mouseDown_ = false;
      input.SetHoverPosition(fromWindow(event.button.x, event.button.y));
      break;
    case SDL_FINGERDOWN:
      input.TouchDown(FingerNumber(event.tfinger.fingerId),
                      fromFinger(event.tfinger.x, event.tfinger.y));
      break;
    case SDL_FINGERMOTION:
      input.TouchMove(FingerNumber(event.tfinger.fingerId),
                      fromFinger(event.tfinger.x, event.tfinger.y));
      break;
    case SDL_FINGERUP:
      input.TouchUp(FingerNumber(event.tfinger.fingerId));
      // Only after TouchUp has looked the number up, as FingerNumber would otherwise hand out a
      // new one.
      fingers_.erase(event.tfinger.fingerId);
      if (fingers_.empty()) nextFinger_ = 1;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) input.SetHoverPosition(std::nullopt);
      break;
    case SDL_KEYDOWN: {
      // Looked up for each key, since an earlier event in the same batch may have changed the
      // focus.
      InputField* field = InputField::FocusedIn(scene_);
      switch (event.key.keysym.sym) {
        case SDLK_ESCAPE:
        case SDLK_AC_BACK:
          input.PressKey(Key::Escape);
          break;
        case SDLK_BACKSPACE:
          if (field) field->Backspace();
          break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          if (field) field->Blur();
          break;
        case SDLK_x:
          // Holding X counts as one press, while a held Backspace goes on deleting through its
          // repeats.
          if (!event.key.repeat) input.PressKey(Key::X);
          break;
        default:
          break;
      }
      break;
    }
    case SDL_TEXTINPUT:
      // The text is UTF-8 as the keyboard layout or input method made it, so letters are typed
      // here and not from SDL_KEYDOWN.
      if (InputField* field = InputField::FocusedIn(scene_)) field->Type(event.text.text);
      break;
    default:
      break;
  }
}

void EventInput::SyncTextInput() {
  const bool wanted = InputField::AnyFocused(scene_);
  // SDL is called only when the focus state changes, not every frame.
  if (wanted == textInput_) return;
  textInput_ = wanted;
  if (wanted) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

}  // namespace brindle
