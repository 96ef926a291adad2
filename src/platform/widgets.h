#pragma once
// UI widgets: the state the game writes for the menus and the in-match panel (layout rectangles,
// texts, images, toggles, text input fields, buttons), and the Ui service that routes the primary
// pointer to them. The desktop back-end draws this state; the headless one only keeps it, so
// tests press, type and read through the same components the panels use.
//
// Layout. A UI entity carries a RectTransform, anchored to the rectangle of its nearest ancestor
// that has one, or to the canvas for a root (a RectTransform with no such ancestor). The canvas
// follows a CanvasScaler on the root (default: 1080 x 1920 canvas units): the reference area is
// scaled by one factor, min(screen width / reference width, screen height / reference height), so
// that it fits the screen, and the canvas is the whole screen in those units (at least the
// reference size on both axes, longer along the axis the screen has to spare). Canvas units are
// the units of every position and size below, and of a UI entity's own transform: its local
// position (x, y) adds to its AnchoredPosition and its local scale (x, y) scales it and its
// subtree about its pivot, so the animators' "localPosition.*" and "localScale.*" tracks and the
// views' start-up placement move what is drawn. Rotation is not applied to UI. Entities without a
// RectTransform between two UI entities are passed through.
//
// Drawing order, which is also the order of who is on top: depth first through each UI tree,
// parents before their children, children in their parent's order; trees that share no ancestor
// in the order their roots' RectTransforms were made. The last drawn is on top.

#include <atomic>
#include <cstdint>
#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/scene.h"

namespace brindle {

class Input;

class RectTransform final : public Component {
 public:
  struct Rect {
    glm::vec2 min{0};   // lower-left corner
    glm::vec2 size{0};  // width and height
  };

  RectTransform() : serial_(nextSerial_.fetch_add(1, std::memory_order_relaxed)) {}

  glm::vec2 AnchorMin{0.5f};  // fractions of the parent rect, from its lower-left corner
  glm::vec2 AnchorMax{0.5f};
  glm::vec2 Pivot{0.5f};          // fractions of this rect; positions and scales are about it
  glm::vec2 AnchoredPosition{0};  // from the anchors' reference point to the pivot
  glm::vec2 SizeDelta{100};       // added to the span between the anchors

  // This rect in its parent's frame: `min` from the parent rect's lower-left corner, with the
  // canvas at its reference size and no local scale applied (so `size` is the laid-out size).
  Rect GetRect() const;
  // This rect in pixels from the bottom-left corner of a screen of `screenSize` pixels.
  Rect ScreenRect(glm::vec2 screenSize) const;
  // Screen pixels per canvas unit along each axis for what is laid out in this rect, its own and
  // its ancestors' local scales included: how large a text of this rect is drawn.
  glm::vec2 ScreenScale(glm::vec2 screenSize) const;
  // Whether `screenPoint` (pixels) lies in ScreenRect: lower edges in, upper edges out.
  bool Contains(glm::vec2 screenPoint, glm::vec2 screenSize) const;

  // The RectTransform this one is laid out in: the nearest ancestor's; nullptr for a root.
  const RectTransform* ParentRect() const;
  // Creation order of RectTransforms, which orders the UI trees that share no ancestor.
  uint64_t Serial() const { return serial_; }

 private:
  static inline std::atomic<uint64_t> nextSerial_{0};  // scenes may live on several threads
  uint64_t serial_;
};

// The canvas rule of a UI root (see the top of this file); a root without one uses the defaults.
class CanvasScaler final : public Component {
 public:
  static inline const glm::vec2 kDefaultReference{1080, 1920};  // a phone held upright

  // Canvas units the layout is made for; a side that is not positive lays nothing out.
  glm::vec2 ReferenceResolution = kDefaultReference;
};

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight,
};

class Text final : public Component {
 public:
  std::string text;     // lower case: a member may not share its class's name; UTF-8, "\n" breaks
  float FontSize = 36;  // em size, canvas units
  TextAnchor Alignment = TextAnchor::MiddleCenter;  // where the lines sit in the rect
  glm::vec4 Color{1};                               // RGBA, each 0..1
};

// A value clamped to [0, 1] whenever it is set (NaN becomes 0); reads as a float.
class Fraction {
 public:
  Fraction(float value = 1) { *this = value; }
  Fraction& operator=(float value);
  operator float() const { return value_; }

 private:
  float value_ = 1;
};

// A sprite drawn in its rect. Named UiImage because Image is the decoded picture of
// platform/http/image.h (which RawImage in platform/render.h shows).
class UiImage final : public Component {
 public:
  std::string Sprite;       // by name; empty: a plain rectangle of Color
  Fraction FillAmount = 1;  // how much is drawn, 0..1 (a turn-time bar empties towards 0)
  glm::vec4 Color{1};       // RGBA, each 0..1; multiplies the sprite
};

// What a pointer can press: a Button, a Toggle or an InputField. A widget is pressed when the
// pointer goes down on it and clicked when the pointer comes up on it again (see Ui).
class Selectable : public Component {
 public:
  bool Interactable = true;  // false: presses and clicks do nothing (it still covers what is below)

  // The pointer went down on it and has not come up yet.
  bool Pressed() const { return pressed_; }
  // It is the topmost widget under the pointer's position at the start of this frame. On a touch
  // screen that position stays where the last finger lifted until the next touch.
  bool Hovered() const { return hovered_; }
  // Active in the hierarchy, enabled and not on an entity that is being destroyed.
  bool Live() const;

  // What a click does: a Button runs its listeners, a Toggle flips, an InputField takes focus.
  // Nothing unless Live and Interactable.
  virtual void Click() = 0;

  void Awake() override;
  void OnDisable() override;

 private:
  friend class Ui;
  bool pressed_ = false;
  bool hovered_ = false;
};

class Button final : public Selectable {
 public:
  // Listeners run in the order they were added; one may add or remove listeners.
  void AddListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void RemoveAllListeners() { listeners_.clear(); }
  void Click() override;

 private:
  std::vector<std::function<void()>> listeners_;
};

class Toggle final : public Selectable {
 public:
  std::function<void(bool)> OnValueChanged;  // called with the new value, only on a change
  // The check mark: switched on and off with the toggle; none: nothing shows the state.
  UiImage* Graphic = nullptr;

  bool IsOn() const { return on_; }
  void Set(bool on);
  // For the scene data and start-up code that restores a stored choice: no call.
  void SetWithoutNotify(bool on);
  void Click() override;  // flips

 private:
  bool on_ = false;
};

// A single-line text field. At most one field of a scene has the focus; only the focused one
// takes typed characters (the desktop back-end sends them to FocusedIn(scene)).
class InputField final : public Selectable {
 public:
  ~InputField() override;

  std::string Text;  // UTF-8
  // Called when the field loses the focus (Blur, another field's focus, a press elsewhere, being
  // switched off), with the text as it is then.
  std::function<void(const std::string&)> OnEndEdit;

  bool Focused() const { return focused_; }
  // Takes the focus from any other field of the scene; nothing unless Live and Interactable.
  void Focus();
  void Blur();
  // Appends `chars` while focused; control characters are dropped (the field has one line).
  void Type(std::string_view chars);
  // Removes the last character (a whole UTF-8 sequence) while focused.
  void Backspace();
  void Click() override { Focus(); }
  void OnDisable() override;

  // The focused field of `scene`, or nullptr. So that keys meant for the game (the developer
  // reset key) do nothing while the player types.
  static InputField* FocusedIn(const Scene& scene) { return scene.Main<InputField>(); }
  static bool AnyFocused(const Scene& scene) { return FocusedIn(scene) != nullptr; }

 private:
  bool focused_ = false;
};

// Routes the primary pointer to the widgets, in the input slot of every frame. Reading Input's
// pointer state there is safe whatever the services' order: the back-end set it before the frame.
//   - Each frame the topmost live widget under the pointer position is the hovered one.
//   - Pointer down: the hovered widget, when interactable, is pressed; a focused field that is
//     not the one pressed loses the focus.
//   - Pointer up: the pressed widget is released, and clicked when it is still the hovered one.
// A down and an up in the same frame (a quick tap) press and click at once.
class Ui final : public FrameService {
 public:
  explicit Ui(Scene& scene);  // makes the scene's Input first

  // The topmost live widget whose rect contains `screenPoint` (pixels), or nullptr. Widgets that
  // are not interactable count: they cover what is below them.
  Selectable* WidgetAt(glm::vec2 screenPoint) const;
  Selectable* PressedWidget() const { return pressed_; }
  Selectable* HoveredWidget() const { return hovered_; }

  void BeginFrame() override;
  void Advance(float) override {}
  void EntityDestroyed(Entity& entity) override;

 private:
  friend class Selectable;
  void Add(Selectable& widget) { widgets_.push_back(&widget); }
  void Drop(Selectable& widget);
  void SetHovered(Selectable* widget);

  Scene& scene_;
  Input& input_;
  std::vector<Selectable*> widgets_;  // every widget that has woken, in the order it woke
  Selectable* pressed_ = nullptr;
  Selectable* hovered_ = nullptr;
};

// True when `a` is drawn after `b` (see the drawing order at the top of this file).
bool DrawnAfter(const Entity& a, const Entity& b);

// For tests: a finger goes down on the centre of `widget`'s screen rect, a frame of 1/60 s runs,
// the finger comes up and another frame runs, all through the scene's real Input, so the press
// takes the routing path a player's finger takes. No other finger may be down. True when the
// widget took the press (it was the topmost live, interactable widget there); the touches happen
// either way, so whatever covers it gets them. False without touching anything when the entity
// has no RectTransform.
bool PressWidget(Scene& scene, Entity& widget);
// Presses the field on `widget`, then types `chars` into it. True when the field took the focus.
bool TypeIntoWidget(Scene& scene, Entity& widget, std::string_view chars);

}  // namespace brindle
