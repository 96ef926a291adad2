#include "sim/pitch.h"

#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/custom_physics_manager.h"
#include "sim/puk_controller.h"
#include "sim/shot.h"

namespace brindle {
namespace {

// A drawn part of an entity: `mesh` scaled to `size` (the meshes are unit sized), standing on
// the pitch plane at `position`. Its own child, so the scale touches nothing else.
Entity& AddLook(Scene& scene, Entity& parent, const char* mesh, const char* texture,
                glm::vec3 position, glm::vec3 size) {
  Entity& look = scene.CreateEntity(std::string(parent.Name()) + "Look", &parent);
  look.SetLocalPosition(position);
  look.SetLocalScale(size);
  look.AddComponent<MeshRenderer>(mesh, texture);
  return look;
}

Entity& AddBox(Scene& scene, Entity& parent, const char* name, const char* tag, glm::vec2 centre,
               glm::vec2 halfExtents, float friction, float restitution, bool sensor = false) {
  Entity& e = scene.CreateEntity(name, &parent);
  e.SetTag(tag);
  e.SetLocalPosition({centre, 0});
  BodyDef2D def;
  def.dynamic = false;
  def.shape = {Shape2D::Kind::Box, 0, halfExtents};
  def.friction = friction;
  def.restitution = restitution;
  def.sensor = sensor;
  e.AddComponent<Body2D>(def);
  return e;
}

// A wall that is seen: a wooden block as high as the scene says.
void AddWall(Scene& scene, Entity& parent, const char* name, glm::vec2 centre,
             glm::vec2 halfExtents, const PitchData& p) {
  Entity& wall =
      AddBox(scene, parent, name, "Wall", centre, halfExtents, p.wallFriction, p.wallRestitution);
  // The box mesh is centred on its entity; up, off the pitch, is -z.
  AddLook(scene, wall, "box", "wall", {0, 0, -p.wallHeight / 2},
          {2.0f * halfExtents, p.wallHeight});
}

BodyDef2D DynamicCircle(const BodyData& body) {
  BodyDef2D def;
  def.shape = {Shape2D::Kind::Circle, body.radius, {}};
  def.mass = body.mass;
  def.friction = body.friction;
  def.restitution = body.restitution;
  def.drag = body.drag;
  def.angularDrag = body.angularDrag;
  return def;
}

}  // namespace

Entity& BuildPitch(Scene& scene, const PitchData& p) {
  Entity& pitch = scene.CreateEntity("Pitch");
  // The playing area's picture, which the match replaces with the pitch image; the walls stand
  // on its edge.
  Entity& surface = scene.CreateEntity("PitchSurface", &pitch);
  surface.SetLocalScale({2 * p.halfWidth, 2 * p.halfLength, 1});
  surface.AddComponent<MeshRenderer>("pitch", p.texture);
  // The table the pitch lies on, its top just below the pitch plane (down is +z).
  AddLook(scene, pitch, "box", "wall", {0, 0, 0.52f},
          {2 * (p.halfWidth + p.wallThickness) + 24, 2 * (p.halfLength + p.goalDepth) + 30, 1});
  const float t = p.wallThickness;
  const float w = p.halfWidth;
  const float l = p.halfLength;
  const float g = p.goalHalfWidth;
  const float gt = p.goalWallThickness;

  // Side walls run the full length, corners included.
  AddWall(scene, pitch, "WallLeft", {-w - t / 2, 0}, {t / 2, l + t}, p);
  AddWall(scene, pitch, "WallRight", {w + t / 2, 0}, {t / 2, l + t}, p);

  for (const float side : {-1.0f, 1.0f}) {
    const bool home = side < 0;
    const char* goalTag = home ? "HomeGoal" : "AwayGoal";
    const float line = side * l;
    // End walls either side of the goal mouth.
    const float endHalf = (w - g) / 2;
    AddWall(scene, pitch, home ? "WallHomeLeft" : "WallAwayLeft",
            {-g - endHalf, line + side * t / 2}, {endHalf, t / 2}, p);
    AddWall(scene, pitch, home ? "WallHomeRight" : "WallAwayRight",
            {g + endHalf, line + side * t / 2}, {endHalf, t / 2}, p);
    // The goal box behind the mouth: two sides and a back.
    const float depth = p.goalDepth;
    AddWall(scene, pitch, home ? "GoalHomeSideLeft" : "GoalAwaySideLeft",
            {-g - gt / 2, line + side * depth / 2}, {gt / 2, depth / 2}, p);
    AddWall(scene, pitch, home ? "GoalHomeSideRight" : "GoalAwaySideRight",
            {g + gt / 2, line + side * depth / 2}, {gt / 2, depth / 2}, p);
    AddWall(scene, pitch, home ? "GoalHomeBack" : "GoalAwayBack",
            {0, line + side * (depth + gt / 2)}, {g + gt, gt / 2}, p);
    // Posts at the corners of the mouth.
    for (const float x : {-g, g}) {
      Entity& post = scene.CreateEntity(home ? "PostHome" : "PostAway", &pitch);
      post.SetTag("Pole");
      post.SetLocalPosition({x, line, 0});
      BodyDef2D def;
      def.dynamic = false;
      def.shape = {Shape2D::Kind::Circle, p.postRadius, {}};
      def.friction = p.wallFriction;
      def.restitution = p.postRestitution;
      post.AddComponent<Body2D>(def);
      AddLook(scene, post, "post", "post", {0, 0, 0}, {p.postRadius, p.postRadius, p.goalHeight});
    }
    // The frame's bar and the net over the box; the net's mesh runs from the line into the goal
    // along +y, so the home end's is mirrored.
    Entity& goal = scene.CreateEntity(home ? "GoalHome" : "GoalAway", &pitch);
    goal.SetLocalPosition({0, line, 0});
    AddLook(scene, goal, "box", "post", {0, 0, -p.goalHeight},
            {2 * g, 2 * p.postRadius, 2 * p.postRadius});
    AddLook(scene, goal, "net", "net", {0, 0, 0}, {2 * g, side * depth, p.goalHeight});
    // The trigger area, from goalAreaStart behind the line to the back of the box.
    const float areaDepth = depth - p.goalAreaStart;
    AddBox(scene, pitch, goalTag, goalTag, {0, line + side * (p.goalAreaStart + areaDepth / 2)},
           {g, areaDepth / 2}, 0, 0, true);
  }
  return pitch;
}

void RegisterBodyTemplates(Scene& scene, const SceneData& data) {
  const BallData ball = data.ball;
  scene.RegisterTemplate(ball.templateName, [ball](Entity& root) {
    root.SetTag("Ball");
    BodyDef2D def = DynamicCircle(ball);
    // Fast enough to pass a puk between two steps: continuous collision against puks too.
    def.bullet = true;
    def.syncRotation = false;  // the sphere's orientation is the fake rolling's
    Body2D& body = root.AddComponent<Body2D>(def);
    Entity& sphere = root.GetScene().CreateEntity("BallSphere", &root);
    sphere.SetLocalScale(glm::vec3(2 * ball.radius));
    sphere.AddComponent<MeshRenderer>(ball.mesh, ball.texture);
    Ball& component = root.AddComponent<Ball>();
    component.Ball2DBody = &body;
    component.BallCollider = &body;
    component.Ball3DBody = &sphere;
    component.BallSpinModifier = ball.spinModifier;
    component.dragWhenGoalIsMade = ball.dragWhenGoalIsMade;
  });

  const PukData puk = data.puk;
  scene.RegisterTemplate(puk.templateName, [puk](Entity& root) { BuildPuk(root, puk); });
}

PukController& BuildPuk(Entity& root, const PukData& puk,
                        const std::function<void(Entity& root)>& dress) {
  Scene& s = root.GetScene();
  root.SetTag("Puk");
  Body2D& body = root.AddComponent<Body2D>(DynamicCircle(puk));
  // The puk's own turn is about the pitch's normal only (the body's angle), so the disc mesh,
  // which stands along -z, lies flat on the pitch at every turn.
  Entity& look = s.CreateEntity("PukLook", &root);
  look.SetLocalScale({puk.radius, puk.radius, puk.height});
  MeshRenderer& mesh = look.AddComponent<MeshRenderer>(puk.mesh, puk.homeTexture);

  if (dress) dress(root);

  // The owner's picture on the disc's top face, just above it so it is never hidden in it.
  Entity& avatar = s.CreateEntity("PlayerAvatarImage", &root);
  avatar.SetLocalPosition({0, 0, -(puk.height + 0.02f)});
  avatar.SetLocalScale(glm::vec3(1.5f * puk.radius));
  RawImage& picture = avatar.AddComponent<RawImage>();
  avatar.SetActive(false);

  PukController& controller = root.AddComponent<PukController>();
  controller.PukBody = &body;
  controller.PukCollider = &body;
  controller.PukMeshRenderer = &mesh;
  controller.PlayerAvatarImage = &picture;
  controller.HomeTexture = puk.homeTexture;
  controller.AwayTexture = puk.awayTexture;
  return controller;
}

void BuildPhysicsSystems(Scene& scene, const SceneData& data) {
  scene.CreateEntity("CustomPhysicsManager")
      .AddComponent<CustomPhysicsManager>(data.maxBallSpinDuration);
  scene.CreateEntity("ShotState").AddComponent<ShotState>();
}

}  // namespace brindle
