#pragma once
// A component: the unit of game behaviour on an entity. The scene calls the virtual hooks in
// the frame order (see scene.h); a component reaches its entity, its scene and, through the
// scene, every engine service.

#include <cstdint>
#include <functional>
#include <glm/vec2.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/routine.h"

namespace brindle {

class Body2D;
class Entity;
class Scene;

// A contact as the physics step reports it to each of the two entities.
struct Collision2D {
  Entity* other = nullptr;        // the other body's entity
  Body2D* otherBody = nullptr;    // the other body (its velocity is the one after the solve)
  glm::vec2 relativeVelocity{0};  // this body's velocity minus the other's, before the solve
  glm::vec2 points[2]{};          // world contact points
  int pointCount = 0;
};

// Each main component type gets one slot number for the whole process, the same from every
// thread; each scene keeps its own main component in that slot.
size_t NextMainSlot();
template <class T>
size_t MainSlot() {
  static const size_t slot = NextMainSlot();
  return slot;
}

class Component {
 public:
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Entity& GetEntity() const { return *entity_; }
  Scene& GetScene() const;
  // This scene's main component of type T, or null.
  template <class T>
  T* Main() const {
    return static_cast<T*>(MainIn(MainSlot<T>()));
  }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  inline bool IsActiveAndEnabled() const;  // defined in entity.h

  // Engine calls, in the frame order of scene.h.
  virtual void Awake() {}
  virtual void Start() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Update() {}
  virtual void FixedUpdate() {}
  virtual void OnCollisionEnter(const Collision2D&) {}
  virtual void OnCollisionExit(const Collision2D&) {}
  virtual void OnTriggerEnter(Entity& /*other*/) {}
  virtual void OnTriggerExit(Entity& /*other*/) {}
  virtual void OnPointerDown() {}
  virtual void OnPointerEnter() {}
  virtual void OnPointerExit() {}

  // Timed calls by method name; the name must have been registered with RegisterMethod.
  // An unknown name is logged as a warning and schedules nothing.
  void Invoke(std::string_view method, float delaySeconds);
  void InvokeRepeating(std::string_view method, float delaySeconds, float rateSeconds);
  void CancelInvoke(std::string_view method);
  void CancelInvoke();
  bool IsInvoking(std::string_view method) const;
  // Calls a registered method now; false (and a warning) when there is none by that name.
  bool CallMethod(std::string_view method);

  // Runs `routine` up to its first wait, then lets the scene resume it. It stops when this
  // component is disabled or destroyed.
  void StartRoutine(Routine routine);
  void StopAllRoutines();

  // Expires when this component is destroyed: a completion that may arrive after its component
  // is gone (a download, a network answer) checks it before it touches the component.
  std::weak_ptr<const void> LifeToken() const;

 protected:
  Component() = default;
  void RegisterMethod(std::string name, std::function<void()> method);
  // Makes this component its scene's one of its kind in `slot` (see MainSlot); the release
  // clears the slot only while it still holds this component.
  void ClaimMainSlot(size_t slot);
  void ReleaseMainSlot(size_t slot);

 private:
  friend class Entity;
  friend class Scene;

  const std::function<void()>* FindMethod(std::string_view name) const;
  Component* MainIn(size_t slot) const;

  Entity* entity_ = nullptr;
  bool enabled_ = true;
  bool awake_ = false;
  bool started_ = false;
  // Whether the type has its own FixedUpdate / Update, so the scene calls only those that do.
  bool wantsFixedUpdate_ = true;
  bool wantsUpdate_ = true;
  std::vector<std::pair<std::string, std::function<void()>>> methods_;
  mutable std::shared_ptr<const bool> life_;  // made on the first LifeToken call
};

// A main component exists once per scene and is found through its scene (Scene::Main, or
// Component::Main from another component of that scene). It takes its scene's slot when
// created and clears it when destroyed (and only then, so a newer one that took over the slot
// keeps it).
template <class T>
class MainComponent : public Component {
 public:
  ~MainComponent() override { ReleaseMainSlot(MainSlot<T>()); }

  // Called by Entity::AddComponent once the component is fully built.
  static void RegisterInstance(T* self) { self->ClaimMainSlot(MainSlot<T>()); }
};

}  // namespace brindle
