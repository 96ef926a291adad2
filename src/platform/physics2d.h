#pragma once
// 2D physics on Box2D, with the conventions the game relies on: zero gravity; angular
// velocity in degrees per second, positive counter-clockwise; "drag" and "angular drag" are
// Box2D's linear and angular damping (velocity x 1 / (1 + h x damping) per step); continuous
// forces last one step, impulses change momentum at once. Contact calls come after the step in
// which the contact began, with the relative velocity from before the solve.

#include <glm/vec2.hpp>
#include <memory>
#include <vector>

#include "platform/component.h"

class b2Body;
class b2Fixture;
class b2World;

namespace brindle {

struct Ray;

struct Shape2D {
  enum class Kind { Circle, Box };
  Kind kind = Kind::Circle;
  float radius = 0.5f;          // world units, for circles
  glm::vec2 halfExtents{0.5f};  // world units, for boxes
};

struct BodyDef2D {
  bool dynamic = true;  // false: a static body (walls, posts, goal areas)
  Shape2D shape;
  float mass = 1;  // dynamic bodies: the density follows from mass and area
  float friction = 0.2f;
  float restitution = 0;
  float drag = 0;         // linear damping
  float angularDrag = 0;  // angular damping
  bool sensor = false;    // a trigger area: reports entry and exit, never collides
  bool bullet = false;    // continuous collision against other dynamic bodies
  // Whether the entity's rotation about z follows the body's angle. The ball turns its
  // visible sphere itself and leaves this off.
  bool syncRotation = true;
};

class Body2D final : public Component {
 public:
  explicit Body2D(BodyDef2D def) : def_(def) {}
  ~Body2D() override;

  const BodyDef2D& Definition() const { return def_; }
  glm::vec2 Position() const;
  glm::vec2 Velocity() const;
  void SetVelocity(glm::vec2 velocity);
  float AngularVelocity() const;  // degrees per second
  void SetAngularVelocity(float degreesPerSecond);
  float Drag() const;
  void SetDrag(float drag);
  float AngularDrag() const;
  void SetAngularDrag(float angularDrag);
  float Mass() const;
  void AddForce(glm::vec2 force);      // for the next step only
  void AddImpulse(glm::vec2 impulse);  // at once
  // Off: the body stays but collides with nothing and triggers nothing.
  bool ColliderEnabled() const { return colliderEnabled_; }
  void SetColliderEnabled(bool enabled);
  float Radius() const { return def_.shape.radius; }
  // Where to draw the body `fraction` (0..1) of the way from its place before the last physics
  // step to its place now: frames come more often than steps, and a body drawn at its stepped
  // place would stand still in some frames and jump in others. A move by code is not smoothed.
  glm::vec2 DrawnPosition(float fraction) const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Entity;
  friend class PhysicsWorld;

  void MoveTo(glm::vec2 position, float angleDegrees);
  // Makes the Box2D body in `world` from the definition and the entity's place.
  void CreateIn(b2World& world);

  BodyDef2D def_;
  b2Body* body_ = nullptr;
  b2Fixture* fixture_ = nullptr;
  bool colliderEnabled_ = true;
  float syncedAngle_ = 0;   // radians: the body angle last written to the entity
  glm::vec2 stepStart_{0};  // the entity's place before the last step moved it
  bool stepped_ = false;    // the last step moved it, and nothing has moved it since
};

class PhysicsWorld {
 public:
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // One step of `dt` seconds; then entities follow their bodies.
  void Step(float dt);
  // Delivers the contact and trigger calls collected since the last delivery.
  void DeliverContacts();
  // Makes the world anew from its bodies as they stand: the fixed bodies in the order they were
  // made, then the moving ones by place (up the pitch, then across), every body awake, no
  // contact remembered. Box2D's results hang on its history (the order bodies were made, the
  // shape of its tree of boxes, the contacts it keeps between steps), so a shot played from a
  // rebuilt world gives the same bits on every device and on the server, however each pitch came
  // to hold these bodies. Not during a step.
  void Rebuild();
  // The body nearest along `ray` that it passes through, or nullptr. The pitch is drawn in
  // layers, so each body's shape is taken to lie in the plane z = its entity's world z (the
  // ball above the puks). Bodies that collide with nothing (collider off, sensors, inactive)
  // are never hit.
  Body2D* Raycast(const Ray& ray) const;

  static constexpr int kVelocityIterations = 8;
  static constexpr int kPositionIterations = 3;

  b2World& World() { return *world_; }

 private:
  friend class Body2D;
  struct Listener;
  struct Event;

  void Add(Body2D& body);
  void Remove(Body2D& body);

  std::unique_ptr<b2World> world_;
  std::unique_ptr<Listener> listener_;
  std::vector<Body2D*> bodies_;
  std::vector<Event> delivering_;  // the batch being delivered; its buffer is reused
};

}  // namespace brindle
