/*
 * Gives a component its switching on and off, named methods, timed calls and routines. Methods are
 * registered on the component itself, while timed calls and waiting routines sit in lists of the
 * scene, marked with their component, so cancelling means erasing the entries that point to it.
 * The scene is reached through the entity, which must therefore be set before these are used.
 */
#include "platform/component.h"

#include <atomic>

#include "platform/entity.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {

Component::~Component() = default;

Scene& Component::GetScene() const {
  return entity_->GetScene();
}

size_t NextMainSlot() {
  static std::atomic<size_t> next{0};
  // Relaxed order is enough: callers need distinct numbers, and the counter guards no other data.
  return next.fetch_add(1, std::memory_order_relaxed);
}

Component* Component::MainIn(size_t slot) const {
  return GetScene().MainIn(slot);
}

void Component::ClaimMainSlot(size_t slot) {
  GetScene().SetMain(slot, this);
}

void Component::ReleaseMainSlot(size_t slot) {
  GetScene().ClearMain(slot, this);
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  // Taken before the flag changes, so that the callbacks follow a real change of live state: under
  // an inactive entity both readings are false and neither runs.
  const bool wasLive = IsActiveAndEnabled();
  enabled_ = enabled;
  // Before waking, only the flag is recorded.
  if (!awake_) return;
  if (!wasLive && IsActiveAndEnabled()) {
    GetScene().startsDue_ = true;
    OnEnable();
  } else if (wasLive && !IsActiveAndEnabled()) {
    // Routines go first, so one that OnDisable starts is not erased with them. Timed calls are
    // left in place.
    StopAllRoutines();
    OnDisable();
  }
}

void Component::RegisterMethod(std::string name, std::function<void()> method) {
  methods_.emplace_back(std::move(name), std::move(method));
}

const std::function<void()>* Component::FindMethod(std::string_view name) const {
  for (const auto& [registered, method] : methods_) {
    if (registered == name) return &method;
  }
  return nullptr;
}

bool Component::CallMethod(std::string_view method) {
  const auto* callable = FindMethod(method);
  if (!callable) {
    LogWarning("no method '" + std::string(method) + "' on a component of " + entity_->Name());
    return false;
  }
  (*callable)();
  return true;
}

void Component::Invoke(std::string_view method, float delaySeconds) {
  InvokeRepeating(method, delaySeconds, 0);
}

void Component::InvokeRepeating(std::string_view method, float delaySeconds, float rateSeconds) {
  // An unknown name is refused when scheduling, not when the call falls due.
  if (!FindMethod(method)) {
    LogWarning("cannot invoke unknown method '" + std::string(method) + "' on " + entity_->Name());
    return;
  }
  Scene& scene = GetScene();
  // At scene time 12 a delay of 0.5 is due at 12.5. A rate of 0, which Invoke passes, marks a
  // single call, and negative rates become 0 too.
  scene.timedCalls_.push_back({this, std::string(method),
                               static_cast<double>(scene.Time()) + delaySeconds,
                               rateSeconds > 0 ? rateSeconds : 0, scene.order_++});
}

void Component::CancelInvoke(std::string_view method) {
  std::erase_if(GetScene().timedCalls_,
                [&](const auto& call) { return call.target == this && call.method == method; });
}

void Component::CancelInvoke() {
  std::erase_if(GetScene().timedCalls_, [&](const auto& call) { return call.target == this; });
}

bool Component::IsInvoking(std::string_view method) const {
  for (const auto& call : GetScene().timedCalls_) {
    if (call.target == this && call.method == method) return true;
  }
  return false;
}

void Component::StartRoutine(Routine routine) {
  if (routine.Done()) return;
  // The first stretch runs inside this call; only a routine that is still unfinished is handed to
  // the scene.
  routine.Resume();
  if (!routine.Done()) GetScene().Park(*this, std::move(routine));
}

std::weak_ptr<const void> Component::LifeToken() const {
  // Made on first request and owned by the component, so the weak pointer handed out does not keep
  // it alive.
  if (!life_) life_ = std::make_shared<const bool>(true);
  return life_;
}

void Component::StopAllRoutines() {
  std::erase_if(GetScene().routines_, [&](const auto& r) { return r.owner == this; });
}

}  // namespace brindle
