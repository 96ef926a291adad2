#include "platform/web/page_input.h"

#include <emscripten.h>

#include <cstring>
#include <string_view>

#include "platform/input.h"
#include "platform/scene.h"
#include "platform/web/page_canvas.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

constexpr const char* kCanvas = "#canvas";

// The browser's back button: one history entry of our own, put back each time it is taken, so
// the page stays and each press counts once.
EM_JS(void, brindle_history_listen, (), {
  Module.brindleBacks = 0;
  history.pushState({brindle : 1}, "");
  window.addEventListener(
      "popstate", function() {
        Module.brindleBacks++;
        history.pushState({brindle : 1}, "");
      });
});
EM_JS(int, brindle_history_take_backs, (), {
  var backs = Module.brindleBacks | 0;
  Module.brindleBacks = 0;
  return backs;
});

// A phone shows its keyboard only for a focused text element: the page's hidden input stands in
// for the game's text field while one has the focus. A phone's keyboard names no keys (its
// keydown says "Unidentified"), so what it types and erases is taken from the input's events.
EM_JS(void, brindle_keyboard_listen, (), {
  Module.brindleTyped = "";
  var input = document.getElementById("keyboard");
  if (!input) return;
  input.addEventListener(
      "input", function(e) {
        // In order: an erasure is a backspace character among the typed ones.
        if (Module.brindleTyped.length >= 1024) return;
        if (e.inputType == "deleteContentBackward") {
          Module.brindleTyped += "\b";
        } else if (typeof e.data == "string") {
          Module.brindleTyped += e.data;
        }
        input.value = "";
      });
});
EM_JS(void, brindle_keyboard_show, (int shown), {
  var input = document.getElementById("keyboard");
  if (!input) return;
  if (shown) {
    input.value = "";
    input.focus({preventScroll : true});
  } else {
    input.blur();
  }
});
// What the keyboard typed since the last call, erasures as backspaces, as UTF-8 in `out` (at
// most `size` - 1 bytes).
EM_JS(void, brindle_keyboard_take, (char* out, int size), {
  stringToUTF8(Module.brindleTyped || "", out, size);
  Module.brindleTyped = "";
});

// Whether `text` is one printable UTF-8 character: a key's name ("Enter", "ArrowLeft") is not
// typed.
bool IsOneCharacter(std::string_view text) {
  if (text.empty()) return false;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  return length == text.size() && !(length == 1 && (lead < 0x20 || lead == 0x7F));
}

}  // namespace

PageInput::PageInput(Scene& scene, const PageCanvas& canvas) : scene_(scene), canvas_(canvas) {
  emscripten_set_touchstart_callback(kCanvas, this, true, OnTouch);
  emscripten_set_touchmove_callback(kCanvas, this, true, OnTouch);
  emscripten_set_touchend_callback(kCanvas, this, true, OnTouch);
  emscripten_set_touchcancel_callback(kCanvas, this, true, OnTouch);
  // Pressed on the canvas, followed anywhere: a drag that leaves the page still ends.
  emscripten_set_mousedown_callback(kCanvas, this, true, OnMouse);
  emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, OnMouse);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, OnMouse);
  emscripten_set_mouseleave_callback(kCanvas, this, true, OnMouse);
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, OnKey);
  brindle_history_listen();
  brindle_keyboard_listen();
}

PageInput::~PageInput() {
  emscripten_html5_remove_all_event_listeners();
}

void PageInput::BeginFrame() {
  Input& input = scene_.Service<Input>();
  input.SetScreenSize(glm::vec2(canvas_.Size()));
  for (int backs = brindle_history_take_backs(); backs > 0; --backs) input.PressKey(Key::Escape);
  const bool wanted = InputField::AnyFocused(scene_);
  if (wanted != keyboardShown_) {
    keyboardShown_ = wanted;
    brindle_keyboard_show(wanted);
  }
  char typed[4096] = {};
  brindle_keyboard_take(typed, sizeof typed);
  InputField* field = InputField::FocusedIn(scene_);
  for (std::string_view rest = typed; field && !rest.empty();) {
    const size_t erase = rest.find('\b');
    if (erase != 0) field->Type(rest.substr(0, erase));
    if (erase == std::string_view::npos) break;
    field->Backspace();
    rest.remove_prefix(erase + 1);
  }
}

glm::vec2 PageInput::FromPage(double x, double y) const {
  const glm::vec2 scale = canvas_.PixelsPerCssPixel();
  return {float(x) * scale.x, float(canvas_.Size().y) - float(y) * scale.y};
}

int PageInput::FingerNumber(long identifier) {
  auto [it, added] = fingers_.try_emplace(identifier, nextFinger_);
  if (added) ++nextFinger_;
  return it->second;
}

EM_BOOL PageInput::OnTouch(int type, const EmscriptenTouchEvent* event, void* self) {
  static_cast<PageInput*>(self)->Touch(type, *event);
  return true;  // no scrolling, zooming or mouse events made from the touch
}

void PageInput::Touch(int type, const EmscriptenTouchEvent& event) {
  Input& input = scene_.Service<Input>();
  for (int i = 0; i < event.numTouches; ++i) {
    const EmscriptenTouchPoint& touch = event.touches[i];
    if (!touch.isChanged) continue;
    const glm::vec2 at = FromPage(double(touch.clientX), double(touch.clientY));
    switch (type) {
      case EMSCRIPTEN_EVENT_TOUCHSTART:
        input.TouchDown(FingerNumber(touch.identifier), at);
        break;
      case EMSCRIPTEN_EVENT_TOUCHMOVE:
        if (fingers_.contains(touch.identifier)) input.TouchMove(fingers_[touch.identifier], at);
        break;
      default: {  // end or cancel
        const auto finger = fingers_.find(touch.identifier);
        if (finger == fingers_.end()) break;
        input.TouchUp(finger->second);
        fingers_.erase(finger);
        if (fingers_.empty()) nextFinger_ = 1;
        break;
      }
    }
  }
}

EM_BOOL PageInput::OnMouse(int type, const EmscriptenMouseEvent* event, void* self) {
  static_cast<PageInput*>(self)->Mouse(type, *event);
  // The canvas's own presses: no text selection or drag of the page. Elsewhere the page keeps
  // its mouse.
  return type == EMSCRIPTEN_EVENT_MOUSEDOWN;
}

void PageInput::Mouse(int type, const EmscriptenMouseEvent& event) {
  Input& input = scene_.Service<Input>();
  const glm::vec2 at = FromPage(double(event.clientX), double(event.clientY));
  switch (type) {
    case EMSCRIPTEN_EVENT_MOUSEDOWN:
      if (event.button != 0) break;
      if (!mouseDown_) input.TouchDown(kMouseFinger, at);
      mouseDown_ = true;
      break;
    case EMSCRIPTEN_EVENT_MOUSEMOVE:
      if (mouseDown_) {
        input.TouchMove(kMouseFinger, at);
      } else {
        input.SetHoverPosition(at);
      }
      break;
    case EMSCRIPTEN_EVENT_MOUSEUP:
      if (event.button != 0) break;
      if (mouseDown_) input.TouchUp(kMouseFinger);
      mouseDown_ = false;
      input.SetHoverPosition(at);
      break;
    case EMSCRIPTEN_EVENT_MOUSELEAVE:
      if (!mouseDown_) input.SetHoverPosition(std::nullopt);
      break;
    default:
      break;
  }
}

EM_BOOL PageInput::OnKey(int, const EmscriptenKeyboardEvent* event, void* self) {
  return static_cast<PageInput*>(self)->Key(*event);
}

bool PageInput::Key(const EmscriptenKeyboardEvent& event) {
  Input& input = scene_.Service<Input>();
  InputField* field = InputField::FocusedIn(scene_);
  const std::string_view key(event.key, strnlen(event.key, sizeof event.key));
  if (key == "Escape") {
    input.PressKey(Key::Escape);
    return true;
  }
  if (!field) {
    if ((key == "x" || key == "X") && !event.repeat) {
      input.PressKey(Key::X);
      return true;
    }
    return false;  // the browser's own keys (reload, zoom, ...) keep working
  }
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  if (key == "Backspace") {
    field->Backspace();
  } else if (key == "Enter") {
    field->Blur();
  } else if (IsOneCharacter(key)) {
    field->Type(std::string(key));
  } else {
    return false;
  }
  return true;  // typed into the game: the hidden input gets nothing twice
}

}  // namespace brindle
