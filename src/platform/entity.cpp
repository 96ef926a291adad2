/*
 * Keeps a tree of entities consistent as it changes. World transforms are worked out on demand by
 * recursing up the parents, while activity is cached per entity and pushed down by
 * PropagateActive. SetActive and SetParent note the old activity, change the tree, then pass the
 * old value on, so that hooks run only when the effective state flips.
 */
#include "platform/entity.h"

#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/scene.h"

namespace brindle {

Entity::Entity(Scene& scene, std::string name) : scene_(&scene), name_(std::move(name)) {}

Entity::~Entity() = default;

void Entity::SetActive(bool active) {
  if (active_ == active) return;
  const bool wasActive = ActiveInHierarchy();
  active_ = active;
  // Under an inactive parent the new flag is recorded but no hook runs, since the activity in the
  // hierarchy is false before and after.
  PropagateActive(wasActive);
}

// Delivers Awake, OnEnable or OnDisable to this subtree after the hierarchy's activity changed.
void Entity::PropagateActive(bool wasActive) {
  // Reads the parent's cached flag, so a parent must be updated before its children; the recursion
  // below keeps that order.
  const bool isActive = active_ && (!parent_ || parent_->activeInHierarchy_);
  activeInHierarchy_ = isActive;
  if (wasActive == isActive) return;
  if (isActive) scene_->startsDue_ = true;
  // By index: an Awake may add components to this entity.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* component = components_[i].get();
    if (isActive && !component->awake_) {
      component->awake_ = true;
      component->Awake();
      scene_->Register(*component);
    }
    if (!component->enabled_) continue;
    if (isActive) {
      component->OnEnable();
    } else {
      component->StopAllRoutines();
      component->OnDisable();
    }
  }
  for (Entity* child : children_) {
    // A child that is inactive itself was and stays inactive.
    if (child->active_) child->PropagateActive(wasActive);
  }
}

void Entity::Attach(Component& component) {
  component.entity_ = this;
  if (!ActiveInHierarchy()) return;  // Awake waits for the first activation
  component.awake_ = true;
  component.Awake();
  scene_->Register(component);
  // Asked again because Awake may have disabled the component or deactivated the entity.
  if (component.enabled_ && ActiveInHierarchy()) component.OnEnable();
}

glm::vec3 Entity::Position() const {
  if (!parent_) return localPosition_;
  // Scale, rotate, then translate: with the parent at (10, 0, 0), turned 90 degrees about z and
  // scaled by 2, local (1, 0, 0) becomes (2, 0, 0), (0, 2, 0) and finally (10, 2, 0).
  return parent_->Position() + parent_->Rotation() * (parent_->localScale_ * localPosition_);
}

glm::quat Entity::Rotation() const {
  return parent_ ? parent_->Rotation() * localRotation_ : localRotation_;
}

void Entity::SetPosition(glm::vec3 position) {
  if (!parent_) {
    localPosition_ = position;
  } else {
    const glm::vec3 scale = parent_->localScale_;
    localPosition_ = (glm::inverse(parent_->Rotation()) * (position - parent_->Position())) / scale;
  }
  SyncBodyFromTransform();
}

void Entity::SetRotation(glm::quat rotation) {
  localRotation_ = parent_ ? glm::inverse(parent_->Rotation()) * rotation : rotation;
  SyncBodyFromTransform();
}

glm::vec3 Entity::EulerAngles() const {
  return EulerFromQuat(Rotation());
}

void Entity::SetEulerAngles(glm::vec3 degrees) {
  SetRotation(QuatFromEuler(degrees));
}

void Entity::SetLocalPosition(glm::vec3 position) {
  localPosition_ = position;
  SyncBodyFromTransform();
}

void Entity::SetLocalRotation(glm::quat rotation) {
  localRotation_ = rotation;
  SyncBodyFromTransform();
}

void Entity::SetParent(Entity* parent, bool keepWorld) {
  if (parent == parent_ || parent == this) return;
  // Read while the old parent is still linked; afterwards the same local values would give another
  // world placement.
  const glm::vec3 position = Position();
  const glm::quat rotation = Rotation();
  const bool wasActive = ActiveInHierarchy();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  if (keepWorld) {
    SetPosition(position);
    SetRotation(rotation);
  }
  PropagateActive(wasActive);
}

// A match deep under an earlier child wins over a direct child listed later, and inactive entities
// are found too.
Entity* Entity::FindChild(std::string_view name) const {
  for (Entity* child : children_) {
    if (child->name_ == name) return child;
    if (Entity* found = child->FindChild(name)) return found;
  }
  return nullptr;
}

void Entity::SyncBodyFromTransform() {
  if (!body_) return;
  const glm::vec3 position = Position();
  body_->MoveTo({position.x, position.y}, EulerAngles().z);
}

}  // namespace brindle
