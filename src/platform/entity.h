#pragma once
// An entity: a named, tagged node of the scene with a transform, an active flag, children and
// components. Entities are made and destroyed only through their Scene.

#include <concepts>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace brindle {

class Entity {
 public:
  Entity(Scene& scene, std::string name);
  ~Entity();
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  Scene& GetScene() const { return *scene_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  bool CompareTag(std::string_view tag) const { return tag_ == tag; }

  bool ActiveSelf() const { return active_; }
  bool ActiveInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);
  // True once Scene::Destroy was called; the entity is gone at the end of the frame.
  bool Destroyed() const { return destroyed_; }

  // World transform. Setting the position or rotation of an entity with a 2D body moves the body.
  glm::vec3 Position() const;
  void SetPosition(glm::vec3 position);
  glm::quat Rotation() const;
  void SetRotation(glm::quat rotation);
  glm::vec3 EulerAngles() const;
  void SetEulerAngles(glm::vec3 degrees);

  // Transform relative to the parent.
  glm::vec3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(glm::vec3 position);
  glm::quat LocalRotation() const { return localRotation_; }
  void SetLocalRotation(glm::quat rotation);
  glm::vec3 LocalScale() const { return localScale_; }
  void SetLocalScale(glm::vec3 scale) { localScale_ = scale; }

  Entity* Parent() const { return parent_; }
  // Re-parents; with keepWorld the world placement stays as it was.
  void SetParent(Entity* parent, bool keepWorld = true);
  const std::vector<Entity*>& Children() const { return children_; }
  // Depth-first search of the descendants by name.
  Entity* FindChild(std::string_view name) const;

  template <std::derived_from<Component> T, class... Args>
  T& AddComponent(Args&&... args);

  template <class T>
  T* GetComponent() const;

  // This entity's and every descendant's components of type T, depth first.
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = true) const;

  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

 private:
  friend class Scene;
  friend class Body2D;
  friend class PhysicsWorld;

  void Attach(Component& component);
  void PropagateActive(bool wasActive);
  void SyncBodyFromTransform();
  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive) const;

  Scene* scene_;
  std::string name_;
  std::string tag_ = "Untagged";
  bool active_ = true;
  bool activeInHierarchy_ = true;  // active_ of this entity and of every ancestor, kept current
  bool destroyed_ = false;
  glm::vec3 localPosition_{0};
  glm::quat localRotation_{1, 0, 0, 0};
  glm::vec3 localScale_{1};
  Entity* parent_ = nullptr;
  std::vector<Entity*> children_;
  std::vector<std::unique_ptr<Component>> components_;
  Body2D* body_ = nullptr;
};

inline bool Component::IsActiveAndEnabled() const {
  return enabled_ && entity_->ActiveInHierarchy();
}

template <class T>
concept HasInstanceSlot = requires(T* t) {
  T::RegisterInstance(t);
};

template <std::derived_from<Component> T, class... Args>
T& Entity::AddComponent(Args&&... args) {
  auto owned = std::make_unique<T>(std::forward<Args>(args)...);
  T& component = *owned;
  components_.push_back(std::move(owned));
  component.entity_ = this;
  if constexpr (HasInstanceSlot<T>) T::RegisterInstance(&component);
  // A type that declares no FixedUpdate or Update of its own names the base's empty ones.
  component.wantsFixedUpdate_ =
      !std::is_same_v<decltype(&T::FixedUpdate), decltype(&Component::FixedUpdate)>;
  component.wantsUpdate_ = !std::is_same_v<decltype(&T::Update), decltype(&Component::Update)>;
  Attach(component);
  return component;
}

template <class T>
T* Entity::GetComponent() const {
  for (const auto& component : components_) {
    if (auto* typed = dynamic_cast<T*>(component.get())) return typed;
  }
  return nullptr;
}

template <class T>
void Entity::CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
  if (!includeInactive && !active_) return;
  for (const auto& component : components_) {
    if (auto* typed = dynamic_cast<T*>(component.get())) out.push_back(typed);
  }
  for (const Entity* child : children_) child->CollectInChildren(out, includeInactive);
}

template <class T>
std::vector<T*> Entity::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  CollectInChildren(out, includeInactive);
  return out;
}

}  // namespace brindle
