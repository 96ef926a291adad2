#pragma once
// The pitch's contacts, raised for whatever shows or sounds them. On a device the effects
// listen (fx/contact_effects.h); a headless pitch has no listener.

#include <glm/vec2.hpp>

#include "core/signal.h"
#include "platform/component.h"

namespace brindle {

class Scene;

// Impact speed of a contact: the larger absolute component of the relative velocity, the same
// component-wise key as the drag tables use.
float ImpactSpeed(glm::vec2 relativeVelocity);

// A contact start of the ball or of a puk, as that body's contact handler saw it.
struct BodyContact {
  enum class Body { Ball, Puk };
  Body body;
  const Collision2D& collision;
  float impact = 0;      // ImpactSpeed of the contact
  bool testPuk = false;  // a puk of the offline test match
};

// One per scene (Scene::Service).
class ContactSignal final : public Signal<const BodyContact&> {
 public:
  explicit ContactSignal(Scene&) {}
};

}  // namespace brindle
