#pragma once
// The scene runtime: owns the entities, the game clock, the timed calls, the routines, the 2D
// physics world and the per-scene engine services.
//
// Frame order (Frame):
//   input (every frame service's BeginFrame: the touches the back-end reported since the last
//   frame are dispatched) -> fixed steps while the accumulated time allows (each: every
//   FixedUpdate in creation order, one physics step, then the contact and trigger calls it
//   produced) -> Update -> due timed calls, then due routines -> frame services' Advance
//   (tweens, animators, camera path, input) -> render -> end-of-frame routines -> deferred
//   destruction.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/entity.h"
#include "platform/random.h"

namespace brindle {

class PhysicsWorld;
class PreferenceStore;

// A service that takes part in every frame: BeginFrame in the input slot, Advance in the frame
// services slot.
class FrameService {
 public:
  virtual ~FrameService() = default;
  virtual void BeginFrame() {}
  virtual void Advance(float deltaTime) = 0;
  // Called just before `entity` is deleted, so a service can drop what refers to it.
  virtual void EntityDestroyed(Entity& /*entity*/) {}
};

class Scene {
 public:
  static constexpr float kFixedDeltaTime = 0.02f;  // seconds per physics step
  static constexpr float kTargetFrameRate = 60.0f;
  static constexpr float kMaxDeltaTime = 1.0f / 3.0f;  // a long stall advances the clock by this

  // `prefs` outlives the scene; it is the device's preference store.
  explicit Scene(PreferenceStore& prefs, uint64_t seed = 1);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Entities.
  Entity& CreateEntity(std::string name, Entity* parent = nullptr);
  using Template = std::function<void(Entity& root)>;
  void RegisterTemplate(std::string name, Template build);
  bool HasTemplate(std::string_view name) const;
  // Builds a new entity from a template; nullptr (and a warning) for an unknown template.
  Entity* Instantiate(std::string_view templateName, glm::vec3 position,
                      glm::quat rotation = glm::quat(1, 0, 0, 0), Entity* parent = nullptr);
  // Takes effect at the end of the frame (or of the next one, when called between frames).
  void Destroy(Entity& entity);
  Entity* Find(std::string_view name) const;
  std::vector<Entity*> FindAllWithTag(std::string_view tag) const;
  size_t EntityCount() const { return entities_.size(); }
  // Every entity in creation order, those waiting for destruction included: what a renderer
  // walks to draw the frame.
  const std::vector<std::unique_ptr<Entity>>& Entities() const { return entities_; }

  // Runs one frame of `deltaTime` seconds of game time (see the frame order above).
  void Frame(float deltaTime);
  // Runs frames of 1/60 s until `seconds` of game time have passed.
  void Advance(float seconds);
  // One physics step with its FixedUpdate calls and contact calls, without a frame around it.
  // Nothing per-frame runs (Update, timed calls, services), so effects and sounds started by
  // contacts never finish: whole-game simulations step with Frame(kFixedDeltaTime) instead.
  void FixedStep();

  // Game time in seconds: the frame's time, or the step's time during a physics step.
  float Time() const { return static_cast<float>(inFixedStep_ ? fixedTime_ : time_); }
  float DeltaTime() const { return inFixedStep_ ? kFixedDeltaTime : deltaTime_; }
  uint64_t FrameCount() const { return frameCount_; }
  // How far the frame's time has run past the last physics step, in steps (0..1): where between
  // their last two places to draw the moving bodies.
  float StepFraction() const { return static_cast<float>(accumulator_ / kFixedDeltaTime); }

  PhysicsWorld& Physics() { return *physics_; }
  Random& GetRandom() { return random_; }
  PreferenceStore& Prefs() { return prefs_; }

  // A per-scene service made on first use (tweens, camera paths, ...). Services that derive
  // from FrameService advance in the frame services slot, in the order they were made.
  template <class T>
  T& Service();

  // The scene's main component of type T (the match, the camera, the network link, ...), or
  // null when it has none. Each scene has its own, so scenes and headless pitches may live side
  // by side in one process, on any threads.
  template <class T>
  T* Main() const;

  // Called by the render back-end in the render slot of every frame.
  void SetRenderer(std::function<void(Scene&)> render) { render_ = std::move(render); }

 private:
  friend class Component;
  friend class Entity;

  struct TimedCall {
    Component* target;
    std::string method;
    double due;
    float rate;  // 0 for a single call
    uint64_t order;
  };
  struct RunningRoutine {
    Component* owner;
    Routine routine;
    uint64_t queuedFrame;
  };

  Component* MainIn(size_t slot) const { return slot < mains_.size() ? mains_[slot] : nullptr; }
  void SetMain(size_t slot, Component* component);
  void ClearMain(size_t slot, const Component* component);

  void Register(Component& component);
  void RunPendingStarts();
  void RunTimedCalls();
  void ResumeRoutines(Routine::Wait phase);
  void Park(Component& owner, Routine routine);
  void Forget(Component& component);
  void DestroyNow(Entity& entity);
  void FlushDestroyed();

  PreferenceStore& prefs_;
  Random random_;
  std::unique_ptr<PhysicsWorld> physics_;
  std::vector<std::unique_ptr<Entity>> entities_;
  std::vector<Component*> components_;     // creation order; null where destroyed
  std::vector<Component*> fixedUpdaters_;  // the subsets with a FixedUpdate / an Update
  std::vector<Component*> updaters_;
  std::vector<Component*> pendingStart_;
  std::vector<Entity*> pendingDestroy_;
  std::map<std::string, Template, std::less<>> templates_;
  std::vector<TimedCall> timedCalls_;
  std::vector<RunningRoutine> routines_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
  std::vector<FrameService*> frameServices_;
  std::vector<Component*> mains_;  // by MainSlot (component.h)
  std::function<void(Scene&)> render_;

  double time_ = 0;
  double fixedTime_ = 0;
  double accumulator_ = 0;
  float deltaTime_ = 0;
  bool inFixedStep_ = false;
  uint64_t frameCount_ = 0;
  uint64_t order_ = 0;
  bool tearingDown_ = false;
  // A component may be due to start: one was registered, or came live by an activation. Until
  // then the pass over the components that wait (those of views that are switched off, say)
  // is skipped.
  bool startsDue_ = true;
};

template <class T>
T* Scene::Main() const {
  return static_cast<T*>(MainIn(MainSlot<T>()));
}

template <class T>
T& Scene::Service() {
  const std::type_index key(typeid(T));
  for (auto& [type, service] : services_) {
    if (type == key) return *static_cast<T*>(service.get());
  }
  auto service = std::make_shared<T>(*this);
  T& ref = *service;
  services_.emplace_back(key, std::move(service));
  if constexpr (std::derived_from<T, FrameService>) frameServices_.push_back(&ref);
  return ref;
}

}  // namespace brindle
