#pragma once
// The keyboard as the game sees it: which keys went down in this frame. The back-end reports a
// press before it runs the frame (the input slot of the frame order); the press is forgotten
// once the frame's services have run. A device without a keyboard never reports one.

#include <bitset>

#include "platform/scene.h"

namespace brindle {

enum class Key {
  Escape,  // the device's back button
  X,
};

class Input final : public FrameService {
 public:
  explicit Input(Scene&) {}

  // The back-end: `key` went down since the last frame.
  void PressKey(Key key) { down_.set(static_cast<size_t>(key)); }
  // `key` went down in this frame.
  bool GetKeyDown(Key key) const { return down_.test(static_cast<size_t>(key)); }

  void Advance(float) override { down_.reset(); }

 private:
  std::bitset<2> down_;
};

}  // namespace brindle
