/*
 * Lays out UI rectangles and routes the primary pointer and typed characters to the widgets on
 * them. Every rectangle query goes through Resolve, which recomputes the chain of parent rects on
 * each call, so nothing laid out is stored. Once a frame the Ui service picks the topmost live
 * widget under the pointer, by rect and drawing order, then turns pointer down and up into focus
 * changes, presses and clicks. Widgets register with Ui when they wake, and it must let go of them
 * when they are disabled or their entity is destroyed, because it holds plain pointers.
 */
#include "platform/widgets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"

namespace brindle {
namespace {

using Rect = RectTransform::Rect;

// A rect laid out in canvas units before any local scale, the parent rect it was laid out in,
// and the map that takes those units to screen pixels: pixel = offset + scale * unit.
struct Layout {
  Rect rect;
  Rect parent;
  glm::vec2 offset{0};
  glm::vec2 scale{1};
};

const RectTransform& RootOf(const RectTransform& rect) {
  const RectTransform* root = &rect;
  while (const RectTransform* up = root->ParentRect()) root = up;
  return *root;
}

glm::vec2 ReferenceOf(const RectTransform& root) {
  const auto* scaler = root.GetEntity().GetComponent<CanvasScaler>();
  return scaler ? scaler->ReferenceResolution : CanvasScaler::kDefaultReference;
}

// Recurses to the root first, then works back down: each level takes the rect and the
// unit-to-pixel map of the one above and adds its own. The rect stays unscaled; local scales go
// only into the map.
Layout Resolve(const RectTransform& rt, glm::vec2 screenSize) {
  Layout out;
  if (const RectTransform* parent = rt.ParentRect()) {
    const Layout above = Resolve(*parent, screenSize);
    out.parent = above.rect;
    out.offset = above.offset;
    out.scale = above.scale;
  } else {
    const glm::vec2 reference = ReferenceOf(rt);
    float factor = 0;
    // With any side not positive the factor stays 0, which avoids a division by zero. The canvas
    // is then empty and every rect shrinks to a point, so Contains is false everywhere.
    if (reference.x > 0 && reference.y > 0 && screenSize.x > 0 && screenSize.y > 0) {
      factor = std::min(screenSize.x / reference.x, screenSize.y / reference.y);
    }
    // A 540 x 1200 screen with a 1080 x 1920 reference gives min(0.5, 0.625) = 0.5, so the canvas
    // is 1080 x 2400 units.
    out.parent = {glm::vec2(0), factor > 0 ? screenSize / factor : glm::vec2(0)};
    out.scale = glm::vec2(factor);
  }
  const Entity& entity = rt.GetEntity();
  const glm::vec2 span = out.parent.size * (rt.AnchorMax - rt.AnchorMin);
  out.rect.size = span + rt.SizeDelta;
  // Along x, in a parent 1080 wide at 0, anchors 0 and 1, pivot 0.5 and a SizeDelta of -80 give a
  // span of 1080, a size of 1000, a pivot at 540 and a min of 40.
  const glm::vec2 pivotAt = out.parent.min + out.parent.size * rt.AnchorMin + span * rt.Pivot +
                            rt.AnchoredPosition + glm::vec2(entity.LocalPosition());
  out.rect.min = pivotAt - rt.Pivot * out.rect.size;
  // The local scale about the pivot joins the map for this rect and everything laid out in it.
  const glm::vec2 localScale(entity.LocalScale());
  // The shift keeps the pivot on the same pixel. With offset 0, scale 1, pivot at 100 and local
  // scale 2, the map becomes -100 + 2 * unit: 100 stays at 100 and 110 goes to 120. The offset has
  // to be updated first, as it needs the scale from above.
  out.offset += out.scale * (pivotAt - localScale * pivotAt);
  out.scale *= localScale;
  return out;
}

// The entity or one of its ancestors waits for destruction at the end of the frame.
bool Doomed(const Entity& entity) {
  for (const Entity* e = &entity; e; e = e->Parent()) {
    if (e->Destroyed()) return true;
  }
  return false;
}

int Depth(const Entity& entity) {
  int depth = 0;
  for (const Entity* e = entity.Parent(); e; e = e->Parent()) ++depth;
  return depth;
}

// Each RectTransform met on the way up overwrites the last, so the topmost one's serial remains; 0
// when there is none.
uint64_t RootSerial(const Entity& entity) {
  uint64_t serial = 0;
  for (const Entity* e = &entity; e; e = e->Parent()) {
    if (const auto* rect = e->GetComponent<RectTransform>()) serial = rect->Serial();
  }
  return serial;
}

constexpr int kTestFinger = 1000;  // no back-end numbers its fingers this high

}  // namespace

const RectTransform* RectTransform::ParentRect() const {
  for (const Entity* e = GetEntity().Parent(); e; e = e->Parent()) {
    if (const auto* rect = e->GetComponent<RectTransform>()) return rect;
  }
  return nullptr;
}

RectTransform::Rect RectTransform::GetRect() const {
  // Passing the reference size as the screen makes the factor 1, so the result does not depend on
  // the real screen.
  const Layout layout = Resolve(*this, ReferenceOf(RootOf(*this)));
  return {layout.rect.min - layout.parent.min, layout.rect.size};
}

RectTransform::Rect RectTransform::ScreenRect(glm::vec2 screenSize) const {
  const Layout layout = Resolve(*this, screenSize);
  const glm::vec2 a = layout.offset + layout.scale * layout.rect.min;
  const glm::vec2 b = layout.offset + layout.scale * (layout.rect.min + layout.rect.size);
  // A negative scale flips the rect; report it the right way round.
  return {glm::min(a, b), glm::abs(b - a)};
}

glm::vec2 RectTransform::ScreenScale(glm::vec2 screenSize) const {
  return glm::abs(Resolve(*this, screenSize).scale);
}

bool RectTransform::Contains(glm::vec2 screenPoint, glm::vec2 screenSize) const {
  const Rect r = ScreenRect(screenSize);
  // Half-open edges give a point on the border of two adjoining rects to one of them only: x = 100
  // belongs to 100..200, not to 0..100.
  return screenPoint.x >= r.min.x && screenPoint.y >= r.min.y &&
         screenPoint.x < r.min.x + r.size.x && screenPoint.y < r.min.y + r.size.y;
}

Fraction& Fraction::operator=(float value) {
  // NaN is tested first because std::clamp would hand it back unchanged.
  value_ = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  return *this;
}

bool Selectable::Live() const {
  return IsActiveAndEnabled() && !Doomed(GetEntity());
}

void Selectable::Awake() {
  GetScene().Service<Ui>().Add(*this);
}

void Selectable::OnDisable() {
  GetScene().Service<Ui>().Drop(*this);
}

void Button::Click() {
  if (!Live() || !Interactable) return;
  // A copy: a listener may add or remove listeners.
  const auto listeners = listeners_;
  for (const auto& listener : listeners) {
    if (listener) listener();
  }
}

void Toggle::SetWithoutNotify(bool on) {
  on_ = on;
  if (Graphic) Graphic->SetEnabled(on);
}

void Toggle::Set(bool on) {
  if (on_ == on) return;
  // The value and the check mark change before the handler runs, so a handler that reads IsOn sees
  // the new state.
  SetWithoutNotify(on);
  if (OnValueChanged) {
    const auto changed = OnValueChanged;  // the handler may replace itself
    changed(on);
  }
}

void Toggle::Click() {
  if (Live() && Interactable) Set(!on_);
}

// The focused field is held in the scene's slot for InputField: one per scene at most.
InputField::~InputField() {
  // Gives the slot back without calling OnEndEdit, unlike Blur.
  if (focused_) ReleaseMainSlot(MainSlot<InputField>());
}

void InputField::Focus() {
  if (focused_ || !Live() || !Interactable) return;
  if (InputField* other = FocusedIn(GetScene())) other->Blur();
  if (!Live()) return;  // the other field's end-of-edit handler switched this one off
  focused_ = true;
  ClaimMainSlot(MainSlot<InputField>());
}

void InputField::Blur() {
  if (!focused_) return;
  // Cleared before the handler runs, so a Blur from inside it returns at once and the edit ends
  // only once.
  focused_ = false;
  ReleaseMainSlot(MainSlot<InputField>());
  if (OnEndEdit) {
    const auto ended = OnEndEdit;
    // A copy, so the handler can change Text without altering the argument it was given.
    const std::string text = Text;
    ended(text);
  }
}

void InputField::Type(std::string_view chars) {
  if (!focused_) return;
  for (const char c : chars) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, which keeps multi-byte UTF-8 characters whole; newline and tab are
    // dropped.
    if (byte >= 0x20 && byte != 0x7f) Text += c;
  }
}

void InputField::Backspace() {
  if (!focused_ || Text.empty()) return;
  // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte: for "é", C3 A9, it
  // moves from A9 to C3 and both go.
  size_t end = Text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  Text.erase(end);
}

void InputField::OnDisable() {
  // Ends the edit first, so a field switched off while focused still reports its text.
  Blur();
  Selectable::OnDisable();
}

Ui::Ui(Scene& scene) : scene_(scene), input_(scene.Service<Input>()) {}

Selectable* Ui::WidgetAt(glm::vec2 screenPoint) const {
  const glm::vec2 screenSize = input_.ScreenSize();
  Selectable* top = nullptr;
  for (Selectable* widget : widgets_) {
    if (!widget->Live()) continue;
    const auto* rect = widget->GetEntity().GetComponent<RectTransform>();
    if (!rect || !rect->Contains(screenPoint, screenSize)) continue;
    if (!top || DrawnAfter(widget->GetEntity(), top->GetEntity())) top = widget;
  }
  return top;
}

void Ui::SetHovered(Selectable* widget) {
  if (widget == hovered_) return;
  if (hovered_) hovered_->hovered_ = false;
  hovered_ = widget;
  if (hovered_) hovered_->hovered_ = true;
}

void Ui::BeginFrame() {
  SetHovered(WidgetAt(input_.PointerPosition()));
  // Down is handled before up, so a tap within one frame finds pressed_ already set when the
  // release is looked at.
  if (input_.PointerDown()) {
    Selectable* target = hovered_ && hovered_->Interactable ? hovered_ : nullptr;
    InputField* focused = InputField::FocusedIn(scene_);
    if (focused && focused != target) focused->Blur();
    // The end-of-edit handler may have switched the target off.
    if (target && target->Live()) {
      pressed_ = target;
      pressed_->pressed_ = true;
    }
  }
  if (input_.PointerUp() && pressed_) {
    // Emptied before Click, since a listener may disable the widget or run code that reads the
    // pressed state.
    Selectable* released = std::exchange(pressed_, nullptr);
    released->pressed_ = false;
    if (released == hovered_) released->Click();
  }
}

// Forgets a press without clicking. The widget stays in widgets_, so it can be hit again once it
// is re-enabled; only EntityDestroyed takes it out.
void Ui::Drop(Selectable& widget) {
  if (pressed_ == &widget) {
    pressed_ = nullptr;
    widget.pressed_ = false;
  }
  if (hovered_ == &widget) SetHovered(nullptr);
}

void Ui::EntityDestroyed(Entity& entity) {
  std::erase_if(widgets_, [&](Selectable* widget) {
    if (&widget->GetEntity() != &entity) return false;
    Drop(*widget);
    return true;
  });
}

bool DrawnAfter(const Entity& a, const Entity& b) {
  const int depthA = Depth(a);
  const int depthB = Depth(b);
  const Entity* x = &a;
  const Entity* y = &b;
  // Lifts the deeper entity to the other's depth; from there both climb in step until they are
  // siblings or both roots.
  for (int d = depthA; d > depthB; --d) x = x->Parent();
  for (int d = depthB; d > depthA; --d) y = y->Parent();
  // One contains the other: children are drawn after their parents.
  if (x == y) return depthA > depthB;
  while (x->Parent() != y->Parent()) {
    x = x->Parent();
    y = y->Parent();
  }
  if (const Entity* parent = x->Parent()) {
    const auto& children = parent->Children();
    return std::find(children.begin(), children.end(), x) >
           std::find(children.begin(), children.end(), y);
  }
  return RootSerial(a) > RootSerial(b);
}

bool PressWidget(Scene& scene, Entity& widget) {
  const auto* rect = widget.GetComponent<RectTransform>();
  if (!rect) {
    LogWarning("cannot press " + widget.Name() + ": it has no RectTransform");
    return false;
  }
  Input& input = scene.Service<Input>();
  const Ui& ui = scene.Service<Ui>();
  const Rect on = rect->ScreenRect(input.ScreenSize());
  const float frame = 1 / Scene::kTargetFrameRate;
  input.TouchDown(kTestFinger, on.min + on.size * 0.5f);
  scene.Frame(frame);
  // Read between the two frames: the release in the second one empties pressed_.
  const Selectable* pressed = ui.PressedWidget();
  const bool took = pressed && &pressed->GetEntity() == &widget;
  input.TouchUp(kTestFinger);
  scene.Frame(frame);
  return took;
}

bool TypeIntoWidget(Scene& scene, Entity& widget, std::string_view chars) {
  PressWidget(scene, widget);
  // Focus comes from the click, when the finger lifts, so it is checked only after both of
  // PressWidget's frames. A field that already had the focus keeps it through the press.
  auto* field = widget.GetComponent<InputField>();
  if (!field || !field->Focused()) return false;
  field->Type(chars);
  return true;
}

}  // namespace brindle
