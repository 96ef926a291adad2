#include "platform/scene.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/physics2d.h"

namespace brindle {

Scene::Scene(PreferenceStore& prefs, uint64_t seed)
    : prefs_(prefs), random_(seed), physics_(std::make_unique<PhysicsWorld>()) {}

Scene::~Scene() {
  tearingDown_ = true;
  // Roots first; each takes its subtree with it. Main components clear their slots.
  while (!entities_.empty()) {
    Entity* root = nullptr;
    for (auto it = entities_.rbegin(); it != entities_.rend(); ++it) {
      if (!(*it)->parent_) {
        root = it->get();
        break;
      }
    }
    DestroyNow(*root);
  }
  timedCalls_.clear();
  routines_.clear();
  frameServices_.clear();
  services_.clear();
}

void Scene::SetMain(size_t slot, Component* component) {
  if (slot >= mains_.size()) mains_.resize(slot + 1, nullptr);
  mains_[slot] = component;
}

void Scene::ClearMain(size_t slot, const Component* component) {
  if (slot < mains_.size() && mains_[slot] == component) mains_[slot] = nullptr;
}

Entity& Scene::CreateEntity(std::string name, Entity* parent) {
  entities_.push_back(std::make_unique<Entity>(*this, std::move(name)));
  Entity& entity = *entities_.back();
  if (parent) {
    entity.parent_ = parent;
    entity.activeInHierarchy_ = parent->activeInHierarchy_;
    parent->children_.push_back(&entity);
  }
  return entity;
}

void Scene::RegisterTemplate(std::string name, Template build) {
  templates_.insert_or_assign(std::move(name), std::move(build));
}

bool Scene::HasTemplate(std::string_view name) const {
  return templates_.contains(name);
}

Entity* Scene::Instantiate(std::string_view templateName, glm::vec3 position, glm::quat rotation,
                           Entity* parent) {
  auto it = templates_.find(templateName);
  if (it == templates_.end()) {
    LogWarning("no object template named '" + std::string(templateName) + "'");
    return nullptr;
  }
  Entity& root = CreateEntity(std::string(templateName), parent);
  root.SetPosition(position);
  root.SetRotation(rotation);
  it->second(root);
  return &root;
}

void Scene::Destroy(Entity& entity) {
  if (entity.destroyed_) return;
  entity.destroyed_ = true;
  pendingDestroy_.push_back(&entity);
}

Entity* Scene::Find(std::string_view name) const {
  for (const auto& entity : entities_) {
    if (entity->name_ == name && !entity->destroyed_) return entity.get();
  }
  return nullptr;
}

std::vector<Entity*> Scene::FindAllWithTag(std::string_view tag) const {
  std::vector<Entity*> found;
  for (const auto& entity : entities_) {
    if (entity->tag_ == tag && !entity->destroyed_) found.push_back(entity.get());
  }
  return found;
}

void Scene::Register(Component& component) {
  startsDue_ = true;
  components_.push_back(&component);
  if (component.wantsFixedUpdate_) fixedUpdaters_.push_back(&component);
  if (component.wantsUpdate_) updaters_.push_back(&component);
  pendingStart_.push_back(&component);
}

void Scene::RunPendingStarts() {
  if (!startsDue_) return;
  // Set again by what a Start switches on, for the next pass.
  startsDue_ = false;
  // Start may create components; those join the list and start in this same pass.
  for (size_t i = 0; i < pendingStart_.size(); ++i) {
    Component* component = pendingStart_[i];
    if (!component || component->started_) continue;
    if (!component->IsActiveAndEnabled()) continue;  // starts when it first becomes live
    component->started_ = true;
    component->Start();
  }
  std::erase_if(pendingStart_, [](Component* c) { return !c || c->started_; });
}

void Scene::FixedStep() {
  inFixedStep_ = true;
  RunPendingStarts();
  const size_t count = fixedUpdaters_.size();  // components made now wait
  for (size_t i = 0; i < count; ++i) {
    Component* component = fixedUpdaters_[i];
    if (component && component->started_ && component->IsActiveAndEnabled()) {
      component->FixedUpdate();
    }
  }
  physics_->Step(kFixedDeltaTime);
  physics_->DeliverContacts();
  fixedTime_ += kFixedDeltaTime;
  inFixedStep_ = false;
}

void Scene::Frame(float deltaTime) {
  deltaTime_ = std::clamp(deltaTime, 0.0f, kMaxDeltaTime);
  time_ += deltaTime_;
  ++frameCount_;

  // After the clock moves, so that what the input handlers schedule or await counts from this
  // frame. By index: a handler may make a new service.
  for (size_t i = 0; i < frameServices_.size(); ++i) frameServices_[i]->BeginFrame();

  accumulator_ += deltaTime_;
  // A tiny tolerance keeps float frame times such as 1/50 from losing a step to rounding.
  while (accumulator_ + 1e-9 >= kFixedDeltaTime) {
    accumulator_ -= kFixedDeltaTime;
    FixedStep();
  }

  RunPendingStarts();
  const size_t count = updaters_.size();
  for (size_t i = 0; i < count; ++i) {
    Component* component = updaters_[i];
    if (component && component->started_ && component->IsActiveAndEnabled()) component->Update();
  }

  RunTimedCalls();
  ResumeRoutines(Routine::Wait::Seconds);
  for (size_t i = 0; i < frameServices_.size(); ++i) frameServices_[i]->Advance(deltaTime_);
  if (render_) render_(*this);
  ResumeRoutines(Routine::Wait::EndOfFrame);
  FlushDestroyed();
}

void Scene::Advance(float seconds) {
  const float step = 1.0f / kTargetFrameRate;
  const auto frames = static_cast<long>(seconds / step + 0.5f);
  for (long i = 0; i < frames; ++i) Frame(step);
}

void Scene::RunTimedCalls() {
  // Calls that become due while these run (scheduled by them) wait for the next frame.
  std::vector<TimedCall> due;
  for (const TimedCall& call : timedCalls_) {
    if (call.due <= time_ + 1e-9) due.push_back(call);
  }
  if (due.empty()) return;
  std::sort(due.begin(), due.end(), [](const TimedCall& a, const TimedCall& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (const TimedCall& call : due) {
    auto it = std::find_if(timedCalls_.begin(), timedCalls_.end(),
                           [&](const TimedCall& c) { return c.order == call.order; });
    if (it == timedCalls_.end()) continue;  // cancelled by an earlier call in this batch
    Component* target = it->target;
    if (it->rate > 0) {
      it->due += it->rate;
    } else {
      timedCalls_.erase(it);
    }
    target->CallMethod(call.method);
  }
}

void Scene::Park(Component& owner, Routine routine) {
  auto& promise = routine.Promise();
  if (promise.wait == Routine::Wait::Seconds) promise.resumeAt = Time() + promise.seconds;
  routines_.push_back({&owner, std::move(routine), frameCount_});
}

void Scene::ResumeRoutines(Routine::Wait phase) {
  // Resume a snapshot: routines started or re-parked now wait for their next turn.
  std::vector<RunningRoutine> ready;
  for (auto it = routines_.begin(); it != routines_.end();) {
    auto& promise = it->routine.Promise();
    bool resume;
    if (phase == Routine::Wait::EndOfFrame) {
      resume = promise.wait == Routine::Wait::EndOfFrame;
    } else {
      resume = (promise.wait == Routine::Wait::Seconds && promise.resumeAt <= time_ + 1e-9) ||
               (promise.wait == Routine::Wait::NextFrame && it->queuedFrame < frameCount_);
    }
    if (resume) {
      ready.push_back(std::move(*it));
      it = routines_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& entry : ready) {
    if (!entry.owner->IsActiveAndEnabled()) continue;  // stopped with its component
    entry.routine.Resume();
    if (!entry.routine.Done()) Park(*entry.owner, std::move(entry.routine));
  }
}

void Scene::Forget(Component& component) {
  // A list holds a component once, and what goes is most often what came last; the lists of
  // updaters are searched only by their members, which would otherwise look through them all.
  auto forget = [&](std::vector<Component*>& list) {
    const auto found = std::find(list.rbegin(), list.rend(), &component);
    if (found != list.rend()) *found = nullptr;
  };
  forget(components_);
  if (component.wantsFixedUpdate_) forget(fixedUpdaters_);
  if (component.wantsUpdate_) forget(updaters_);
  forget(pendingStart_);
  std::erase_if(timedCalls_, [&](const auto& call) { return call.target == &component; });
  std::erase_if(routines_, [&](const auto& r) { return r.owner == &component; });
}

void Scene::DestroyNow(Entity& entity) {
  while (!entity.children_.empty()) DestroyNow(*entity.children_.back());
  for (FrameService* service : frameServices_) service->EntityDestroyed(entity);
  const bool live = entity.ActiveInHierarchy();
  for (auto& component : entity.components_) {
    if (live && !tearingDown_ && component->awake_ && component->enabled_) component->OnDisable();
    Forget(*component);
  }
  // Last added first, so a component may rely on the ones added before it (its body).
  while (!entity.components_.empty()) entity.components_.pop_back();
  if (entity.parent_) std::erase(entity.parent_->children_, &entity);
  std::erase(pendingDestroy_, &entity);
  const auto owned = std::find_if(entities_.rbegin(), entities_.rend(),
                                  [&](const auto& each) { return each.get() == &entity; });
  entities_.erase(std::next(owned).base());
}

void Scene::FlushDestroyed() {
  if (pendingDestroy_.empty()) return;
  while (!pendingDestroy_.empty()) {
    Entity* entity = pendingDestroy_.back();
    // A descendant of another pending entity goes with its ancestor.
    DestroyNow(*entity);
  }
  for (auto* list : {&components_, &fixedUpdaters_, &updaters_}) std::erase(*list, nullptr);
}

}  // namespace brindle
