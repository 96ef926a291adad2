#include "platform/physics2d.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/camera.h"
#include "platform/entity.h"
#include "platform/math.h"
#include "platform/scene.h"

namespace brindle {
namespace {

b2Vec2 ToB2(glm::vec2 v) {
  return {v.x, v.y};
}
glm::vec2 FromB2(const b2Vec2& v) {
  return {v.x, v.y};
}

Body2D* BodyOf(b2Fixture* fixture) {
  return reinterpret_cast<Body2D*>(fixture->GetBody()->GetUserData().pointer);
}

constexpr uint16 kAllCategories = 0xFFFF;

}  // namespace

struct PhysicsWorld::Event {
  enum class Kind { CollisionEnter, CollisionExit, TriggerEnter, TriggerExit };
  Kind kind;
  Body2D* a;
  Body2D* b;
  glm::vec2 relativeVelocity;  // a's velocity minus b's, when the contact began
  glm::vec2 points[2];
  int pointCount;
};

// Box2D calls these inside its step (and when bodies are switched off or refiltered); they only
// record, and DeliverContacts calls the game once the world is unlocked.
struct PhysicsWorld::Listener final : b2ContactListener {
  std::vector<Event> events;

  void Record(b2Contact* contact, bool begin) {
    Body2D* a = BodyOf(contact->GetFixtureA());
    Body2D* b = BodyOf(contact->GetFixtureB());
    if (!a || !b) return;  // a body that is being destroyed
    const bool trigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    Event event{};
    event.a = a;
    event.b = b;
    if (trigger) {
      event.kind = begin ? Event::Kind::TriggerEnter : Event::Kind::TriggerExit;
    } else {
      event.kind = begin ? Event::Kind::CollisionEnter : Event::Kind::CollisionExit;
      if (begin) {
        // Called from the collision pass at the start of the step: the velocities are still
        // those from before the solver resolved this contact.
        event.relativeVelocity = FromB2(contact->GetFixtureA()->GetBody()->GetLinearVelocity() -
                                        contact->GetFixtureB()->GetBody()->GetLinearVelocity());
        b2WorldManifold manifold;
        contact->GetWorldManifold(&manifold);
        event.pointCount = std::min(contact->GetManifold()->pointCount, 2);
        for (int i = 0; i < event.pointCount; ++i) event.points[i] = FromB2(manifold.points[i]);
      }
    }
    events.push_back(event);
  }

  void BeginContact(b2Contact* contact) override { Record(contact, true); }
  void EndContact(b2Contact* contact) override { Record(contact, false); }
};

PhysicsWorld::PhysicsWorld()
    : world_(std::make_unique<b2World>(b2Vec2(0, 0))), listener_(std::make_unique<Listener>()) {
  world_->SetContactListener(listener_.get());
}

PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::Add(Body2D& body) {
  bodies_.push_back(&body);
}

void PhysicsWorld::Remove(Body2D& body) {
  std::erase(bodies_, &body);
  std::erase_if(listener_->events, [&](const Event& e) { return e.a == &body || e.b == &body; });
}

void PhysicsWorld::Step(float dt) {
  world_->Step(dt, kVelocityIterations, kPositionIterations);
  for (Body2D* body : bodies_) {
    b2Body* b = body->body_;
    body->stepped_ = false;
    if (!body->def_.dynamic || !b->IsEnabled() || !b->IsAwake()) continue;
    Entity& entity = body->GetEntity();
    const b2Vec2& p = b->GetPosition();
    body->stepStart_ = glm::vec2(entity.localPosition_);
    body->stepped_ = true;
    entity.localPosition_.x = p.x;
    entity.localPosition_.y = p.y;
    if (body->def_.syncRotation) {
      const float angle = b->GetAngle();
      if (angle != body->syncedAngle_) {
        // R = Ry Rx Rz: replacing the z turn is a turn about the local z on the right.
        entity.localRotation_ = entity.localRotation_ *
                                UnitAxisRotation(angle - body->syncedAngle_, glm::vec3(0, 0, 1));
        body->syncedAngle_ = angle;
      }
    }
  }
}

void PhysicsWorld::DeliverContacts() {
  // Handlers may switch colliders or bodies off, which records more events: take the batch,
  // and hand the emptied buffer back afterwards so neither allocates in a steady game.
  std::vector<Event>& events = delivering_;
  events.swap(listener_->events);
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    for (int side = 0; side < 2; ++side) {
      Body2D* self = side == 0 ? event.a : event.b;
      Body2D* other = side == 0 ? event.b : event.a;
      // A handler may have destroyed neither (destruction waits for the frame's end), but a
      // body removed by the scene tear-down takes its events with it.
      if (std::find(bodies_.begin(), bodies_.end(), self) == bodies_.end()) continue;
      Entity& entity = self->GetEntity();
      Entity& otherEntity = other->GetEntity();
      Collision2D collision;
      if (event.kind == Event::Kind::CollisionEnter || event.kind == Event::Kind::CollisionExit) {
        collision.other = &otherEntity;
        collision.otherBody = other;
        collision.relativeVelocity = side == 0 ? event.relativeVelocity : -event.relativeVelocity;
        collision.pointCount = event.pointCount;
        collision.points[0] = event.points[0];
        collision.points[1] = event.points[1];
      }
      const size_t count = entity.Components().size();
      for (size_t c = 0; c < count; ++c) {
        Component& component = *entity.Components()[c];
        if (!component.IsActiveAndEnabled()) continue;
        switch (event.kind) {
          case Event::Kind::CollisionEnter:
            component.OnCollisionEnter(collision);
            break;
          case Event::Kind::CollisionExit:
            component.OnCollisionExit(collision);
            break;
          case Event::Kind::TriggerEnter:
            component.OnTriggerEnter(otherEntity);
            break;
          case Event::Kind::TriggerExit:
            component.OnTriggerExit(otherEntity);
            break;
        }
      }
    }
  }
  events.clear();
  if (listener_->events.empty()) events.swap(listener_->events);
}

void PhysicsWorld::Rebuild() {
  std::vector<Body2D*> order = bodies_;
  // Moving bodies never overlap, so their places order them fully; switched-off ones take no
  // part in a step and keep their order of creation after the others.
  auto rank = [](const Body2D* body) {
    return !body->def_.dynamic ? 0 : body->body_->IsEnabled() ? 1 : 2;
  };
  std::stable_sort(order.begin(), order.end(), [&](const Body2D* a, const Body2D* b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (rank(a) != 1) return false;
    const b2Vec2& p = a->body_->GetPosition();
    const b2Vec2& q = b->body_->GetPosition();
    return p.y != q.y ? p.y < q.y : p.x < q.x;
  });
  struct Motion {
    b2Vec2 position, velocity;
    float angle, angularVelocity, drag, angularDrag, syncedAngle;
    bool enabled;
  };
  std::vector<Motion> motions;
  motions.reserve(order.size());
  for (const Body2D* body : order) {
    const b2Body& b = *body->body_;
    motions.push_back({b.GetPosition(), b.GetLinearVelocity(), b.GetAngle(), b.GetAngularVelocity(),
                       b.GetLinearDamping(), b.GetAngularDamping(), body->syncedAngle_,
                       b.IsEnabled()});
  }
  // The old world goes without a word to the listener: its contacts are not ending, they are
  // being made again.
  world_->SetContactListener(nullptr);
  world_ = std::make_unique<b2World>(b2Vec2(0, 0));
  world_->SetContactListener(listener_.get());
  for (size_t i = 0; i < order.size(); ++i) {
    Body2D& body = *order[i];
    const Motion& m = motions[i];
    body.CreateIn(*world_);
    body.syncedAngle_ = m.syncedAngle;  // the entity's turn already matches the body's angle
    body.body_->SetTransform(m.position, m.angle);
    body.body_->SetLinearVelocity(m.velocity);
    body.body_->SetAngularVelocity(m.angularVelocity);
    body.body_->SetLinearDamping(m.drag);
    body.body_->SetAngularDamping(m.angularDrag);
    body.body_->SetEnabled(m.enabled);
  }
  bodies_ = std::move(order);
}

Body2D* PhysicsWorld::Raycast(const Ray& ray) const {
  // A ray along the layers never meets one of their planes.
  if (std::abs(ray.direction.z) < 1e-6f) return nullptr;
  Body2D* nearest = nullptr;
  float nearestT = std::numeric_limits<float>::infinity();
  for (Body2D* body : bodies_) {
    if (!body->colliderEnabled_ || body->def_.sensor || !body->IsActiveAndEnabled()) continue;
    const float z = body->GetEntity().Position().z;
    const float t = (z - ray.origin.z) / ray.direction.z;
    if (t < 0 || t >= nearestT) continue;
    const glm::vec3 at = ray.origin + t * ray.direction;
    const glm::vec2 offset = glm::vec2(at.x, at.y) - FromB2(body->body_->GetPosition());
    const Shape2D& shape = body->def_.shape;
    bool inside;
    if (shape.kind == Shape2D::Kind::Circle) {
      inside = offset.x * offset.x + offset.y * offset.y <= shape.radius * shape.radius;
    } else {
      const b2Rot rotation(body->body_->GetAngle());
      const b2Vec2 local = b2MulT(rotation, ToB2(offset));  // into the box's own frame
      inside = std::abs(local.x) <= shape.halfExtents.x && std::abs(local.y) <= shape.halfExtents.y;
    }
    if (inside) {
      nearest = body;
      nearestT = t;
    }
  }
  return nearest;
}

Body2D::~Body2D() {
  if (!body_) return;
  PhysicsWorld& world = GetScene().Physics();
  world.Remove(*this);
  // Box2D reports the end of this body's contacts while destroying it; an empty user pointer
  // tells the listener to ignore them.
  body_->GetUserData().pointer = 0;
  world.World().DestroyBody(body_);
  GetEntity().body_ = nullptr;
}

void Body2D::Awake() {
  CreateIn(GetScene().Physics().World());
  GetEntity().body_ = this;
  GetScene().Physics().Add(*this);
}

void Body2D::CreateIn(b2World& world) {
  Entity& entity = GetEntity();
  const glm::vec3 position = entity.Position();

  b2BodyDef bodyDef;
  bodyDef.type = def_.dynamic ? b2_dynamicBody : b2_staticBody;
  bodyDef.position = {position.x, position.y};
  syncedAngle_ = def_.syncRotation ? entity.EulerAngles().z * kDegToRad : 0.0f;
  bodyDef.angle = syncedAngle_;
  bodyDef.linearDamping = def_.drag;
  bodyDef.angularDamping = def_.angularDrag;
  bodyDef.bullet = def_.bullet;
  bodyDef.enabled = entity.ActiveInHierarchy();
  bodyDef.userData.pointer = reinterpret_cast<uintptr_t>(this);
  body_ = world.CreateBody(&bodyDef);

  b2CircleShape circle;
  b2PolygonShape box;
  b2FixtureDef fixtureDef;
  float area;
  if (def_.shape.kind == Shape2D::Kind::Circle) {
    circle.m_radius = def_.shape.radius;
    fixtureDef.shape = &circle;
    area = kPi * def_.shape.radius * def_.shape.radius;
  } else {
    box.SetAsBox(def_.shape.halfExtents.x, def_.shape.halfExtents.y);
    fixtureDef.shape = &box;
    area = 4 * def_.shape.halfExtents.x * def_.shape.halfExtents.y;
  }
  fixtureDef.density = def_.dynamic && area > 0 ? def_.mass / area : 0.0f;
  fixtureDef.friction = def_.friction;
  fixtureDef.restitution = def_.restitution;
  // Table pieces bounce even from slow contacts (Box2D's default of 1 unit/s would make the
  // last, slow touches of a shot dead), yet resting contacts stay quiet.
  fixtureDef.restitutionThreshold = 0.05f;
  fixtureDef.isSensor = def_.sensor;
  fixtureDef.filter.maskBits = colliderEnabled_ ? kAllCategories : 0;
  fixture_ = body_->CreateFixture(&fixtureDef);
}

void Body2D::OnEnable() {
  body_->SetEnabled(true);
}

void Body2D::OnDisable() {
  body_->SetEnabled(false);
}

glm::vec2 Body2D::Position() const {
  return FromB2(body_->GetPosition());
}
glm::vec2 Body2D::Velocity() const {
  return FromB2(body_->GetLinearVelocity());
}
void Body2D::SetVelocity(glm::vec2 velocity) {
  body_->SetLinearVelocity(ToB2(velocity));
}
float Body2D::AngularVelocity() const {
  return body_->GetAngularVelocity() * kRadToDeg;
}
void Body2D::SetAngularVelocity(float degreesPerSecond) {
  body_->SetAngularVelocity(degreesPerSecond * kDegToRad);
}
float Body2D::Drag() const {
  return body_->GetLinearDamping();
}
void Body2D::SetDrag(float drag) {
  body_->SetLinearDamping(drag);
}
float Body2D::AngularDrag() const {
  return body_->GetAngularDamping();
}
void Body2D::SetAngularDrag(float angularDrag) {
  body_->SetAngularDamping(angularDrag);
}
float Body2D::Mass() const {
  return body_->GetMass();
}
void Body2D::AddForce(glm::vec2 force) {
  body_->ApplyForceToCenter(ToB2(force), true);
}
void Body2D::AddImpulse(glm::vec2 impulse) {
  body_->ApplyLinearImpulseToCenter(ToB2(impulse), true);
}

void Body2D::SetColliderEnabled(bool enabled) {
  if (colliderEnabled_ == enabled) return;
  colliderEnabled_ = enabled;
  b2Filter filter = fixture_->GetFilterData();
  filter.maskBits = enabled ? kAllCategories : 0;
  fixture_->SetFilterData(filter);
}

glm::vec2 Body2D::DrawnPosition(float fraction) const {
  const glm::vec2 now(GetEntity().LocalPosition());
  return stepped_ ? stepStart_ + (now - stepStart_) * std::clamp(fraction, 0.0f, 1.0f) : now;
}

void Body2D::MoveTo(glm::vec2 position, float angleDegrees) {
  stepped_ = false;
  if (!body_) return;
  float angle = body_->GetAngle();
  if (def_.syncRotation) {
    angle = angleDegrees * kDegToRad;
    syncedAngle_ = angle;
  }
  body_->SetTransform(ToB2(position), angle);
  body_->SetAwake(true);
}

}  // namespace brindle
