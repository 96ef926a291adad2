#include "platform/input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/camera.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/physics2d.h"

namespace brindle {

Touch* Input::FindDown(int fingerId) {
  // An ended touch stays listed for its last frame; the same finger may already be down again.
  for (Touch& touch : touches_) {
    if (touch.fingerId == fingerId && touch.phase != TouchPhase::Ended) return &touch;
  }
  return nullptr;
}

void Input::TouchDown(int fingerId, glm::vec2 position) {
  if (FindDown(fingerId)) {
    LogWarning("input: finger " + std::to_string(fingerId) + " went down twice");
    return;
  }
  if (!PointerHeld()) pointerDown_ = true;
  touches_.push_back({fingerId, position, glm::vec2(0), TouchPhase::Began});
}

void Input::TouchMove(int fingerId, glm::vec2 position) {
  Touch* touch = FindDown(fingerId);
  if (!touch) {
    LogWarning("input: move of finger " + std::to_string(fingerId) + ", which is not down");
    return;
  }
  touch->deltaPosition += position - touch->position;
  touch->position = position;
  if (touch->phase != TouchPhase::Began) touch->phase = TouchPhase::Moved;
}

void Input::TouchUp(int fingerId) {
  Touch* touch = FindDown(fingerId);
  if (!touch) {
    LogWarning("input: lift of finger " + std::to_string(fingerId) + ", which is not down");
    return;
  }
  touch->phase = TouchPhase::Ended;
  if (!PointerHeld()) pointerUp_ = true;
}

void Input::SetHoverPosition(std::optional<glm::vec2> position) {
  lastPointer_ = PointerPosition();
  hover_ = position;
}

bool Input::PointerHeld() const {
  return std::any_of(touches_.begin(), touches_.end(),
                     [](const Touch& t) { return t.phase != TouchPhase::Ended; });
}

glm::vec2 Input::PointerPosition() const {
  if (!touches_.empty()) return touches_.front().position;
  return hover_.value_or(lastPointer_);
}

Entity* Input::EntityUnderPointer() const {
  // Live while a touch is down, in the frame the last one lifted, or while a mouse hovers.
  if (!PointerHeld() && !pointerUp_ && !hover_) return nullptr;
  const Camera* camera = Camera::Main(scene_);
  if (!camera) return nullptr;
  const Body2D* body =
      scene_.Physics().Raycast(camera->ScreenPointToRay(PointerPosition(), screenSize_));
  return body ? &body->GetEntity() : nullptr;
}

void Input::Notify(Entity& entity, void (Component::*hook)()) {
  // By index, and only the components there now: a handler may add components.
  const size_t count = entity.Components().size();
  for (size_t i = 0; i < count; ++i) {
    Component& component = *entity.Components()[i];
    if (component.IsActiveAndEnabled()) (component.*hook)();
  }
}

void Input::BeginFrame() {
  Entity* under = EntityUnderPointer();
  if (under != over_) {
    // Destruction waits for the end of the frame, so neither entity can go while these run.
    Entity* left = std::exchange(over_, under);
    if (left) Notify(*left, &Component::OnPointerExit);
    if (under) Notify(*under, &Component::OnPointerEnter);
  }
  if (pointerDown_ && over_) Notify(*over_, &Component::OnPointerDown);
}

void Input::Advance(float) {
  lastPointer_ = PointerPosition();
  std::erase_if(touches_, [](const Touch& t) { return t.phase == TouchPhase::Ended; });
  for (Touch& touch : touches_) {
    touch.phase = TouchPhase::Stationary;
    touch.deltaPosition = glm::vec2(0);
  }
  pointerDown_ = false;
  pointerUp_ = false;
  keysDown_.reset();
}

void Input::EntityDestroyed(Entity& entity) {
  if (over_ == &entity) over_ = nullptr;
}

}  // namespace brindle
