#pragma once
// Touches, the primary pointer and the keyboard as the game sees them. The back-end reports
// what happened between frames; the frame starts by dispatching the pointer to the entity it is
// over (the input slot of the frame order), the game reads the state during the frame, and once
// the frame's services have run, ended touches go, the rest become Stationary and key presses
// are forgotten. A device without a keyboard never reports a key.

#include <bitset>
#include <glm/vec2.hpp>
#include <optional>
#include <vector>

#include "platform/scene.h"

namespace brindle {

enum class Key {
  Escape,  // the device's back button
  X,
};

enum class TouchPhase {
  Began,       // went down since the last frame
  Moved,       // down before, moved since the last frame
  Stationary,  // down, and has not moved since the last frame
  Ended,       // lifted since the last frame; gone after this frame
};

struct Touch {
  int fingerId;
  glm::vec2 position;       // screen pixels, from the bottom-left corner
  glm::vec2 deltaPosition;  // pixels moved since the last frame
  TouchPhase phase;

  bool operator==(const Touch&) const = default;
};

class Input final : public FrameService {
 public:
  explicit Input(Scene& scene) : scene_(scene) {}

  // The back-end, between frames. Reports that make no sense (a finger that is already down
  // going down again, an unknown finger moving or lifting) are warned about and dropped.
  void SetScreenSize(glm::vec2 pixels) { screenSize_ = pixels; }
  void TouchDown(int fingerId, glm::vec2 position);
  void TouchMove(int fingerId, glm::vec2 position);
  void TouchUp(int fingerId);
  // A mouse hovering with no button down (desktop); none on touch screens.
  void SetHoverPosition(std::optional<glm::vec2> position);
  // `key` went down since the last frame.
  void PressKey(Key key) { keysDown_.set(static_cast<size_t>(key)); }

  // The game.
  glm::vec2 ScreenSize() const { return screenSize_; }
  // This frame's touches in the order they went down, with those that ended in this frame.
  const std::vector<Touch>& Touches() const { return touches_; }
  int TouchCount() const { return static_cast<int>(touches_.size()); }
  // The primary pointer follows the earliest touch. Pressed in this frame: the first touch
  // went down while none was down; a second finger does not press it again.
  bool PointerDown() const { return pointerDown_; }
  // Released in this frame: the last touch down ended.
  bool PointerUp() const { return pointerUp_; }
  bool PointerHeld() const;
  // The earliest touch's position; without touches, the hover position; else where the pointer
  // was last.
  glm::vec2 PointerPosition() const;
  // The entity whose body the pointer is over (a ray from the main camera), or nullptr.
  Entity* PointerOver() const { return over_; }
  // `key` went down in this frame.
  bool GetKeyDown(Key key) const { return keysDown_.test(static_cast<size_t>(key)); }

  void BeginFrame() override;
  void Advance(float deltaTime) override;
  void EntityDestroyed(Entity& entity) override;

 private:
  Touch* FindDown(int fingerId);
  Entity* EntityUnderPointer() const;
  static void Notify(Entity& entity, void (Component::*hook)());

  Scene& scene_;
  glm::vec2 screenSize_{1920, 1080};
  std::vector<Touch> touches_;
  std::optional<glm::vec2> hover_;
  glm::vec2 lastPointer_{0};
  bool pointerDown_ = false;
  bool pointerUp_ = false;
  Entity* over_ = nullptr;
  std::bitset<2> keysDown_;
};

}  // namespace brindle
