/*
 * Puts the physical side of a match into a scene: the static walls, goals and posts, the recipes
 * for the ball and the puks, and the entities holding the physics manager and the simulation
 * controller. The fixed geometry is created at once under a single parent entity. The moving
 * bodies are only registered as templates, whose callbacks later equip a given root entity. Sizes
 * and materials come from the scene data, and tags tell the bodies apart.
 */
#include "scene/pitch.h"

#include "match/simulation_controller.h"
#include "physics/ball.h"
#include "physics/custom_physics_manager.h"
#include "physics/puk_controller.h"
#include "platform/animator.h"
#include "platform/physics2d.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Adds a static box under `parent`. The centre is local to the parent and the extents are half
// sizes, so a wall of thickness t passes t / 2.
void AddBox(Scene& scene, Entity& parent, const char* name, const char* tag, glm::vec2 centre,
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
}

// The part of a body that ball and puk share. `dynamic` keeps its default here, whereas the
// pitch's boxes and posts set it to false.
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

// Coordinates are local to the pitch, its middle at the origin, x across and y along. Walls are
// shifted outward by half their thickness, so that their inner face lies on the edge of the
// playing area: with halfWidth 10 and wallThickness 2, the right wall is centred at 11 and spans
// 10 to 12.
Entity& BuildPitch(Scene& scene, const PitchData& p) {
  Entity& pitch = scene.CreateEntity("Pitch");
  pitch.AddComponent<MeshRenderer>("pitch", p.texture);
  const float t = p.wallThickness;
  const float w = p.halfWidth;
  const float l = p.halfLength;
  const float g = p.goalHalfWidth;
  const float gt = p.goalWallThickness;
  const float f = p.wallFriction;
  const float e = p.wallRestitution;

  // Side walls run the full length, corners included.
  AddBox(scene, pitch, "WallLeft", "Wall", {-w - t / 2, 0}, {t / 2, l + t}, f, e);
  AddBox(scene, pitch, "WallRight", "Wall", {w + t / 2, 0}, {t / 2, l + t}, f, e);

  // Home is the end at negative y. Offsets multiplied by `side` point away from the middle, so the
  // same formulas build both ends.
  for (const float side : {-1.0f, 1.0f}) {
    const bool home = side < 0;
    const char* goalTag = home ? "HomeGoal" : "AwayGoal";
    const float line = side * l;
    // End walls either side of the goal mouth.
    const float endHalf = (w - g) / 2;
    // Fills the gap between goal mouth and side wall: with halfWidth 10 and goalHalfWidth 4,
    // endHalf is 3 and the centre -7, covering -10 to -4.
    AddBox(scene, pitch, home ? "WallHomeLeft" : "WallAwayLeft", "Wall",
           {-g - endHalf, line + side * t / 2}, {endHalf, t / 2}, f, e);
    AddBox(scene, pitch, home ? "WallHomeRight" : "WallAwayRight", "Wall",
           {g + endHalf, line + side * t / 2}, {endHalf, t / 2}, f, e);
    // The goal box behind the mouth: two sides and a back.
    const float depth = p.goalDepth;
    AddBox(scene, pitch, home ? "GoalHomeSideLeft" : "GoalAwaySideLeft", "Wall",
           {-g - gt / 2, line + side * depth / 2}, {gt / 2, depth / 2}, f, e);
    AddBox(scene, pitch, home ? "GoalHomeSideRight" : "GoalAwaySideRight", "Wall",
           {g + gt / 2, line + side * depth / 2}, {gt / 2, depth / 2}, f, e);
    // Reaches g + gt to each side, so it also covers the ends of the two goal sides and leaves no
    // gap at the corners.
    AddBox(scene, pitch, home ? "GoalHomeBack" : "GoalAwayBack", "Wall",
           {0, line + side * (depth + gt / 2)}, {g + gt, gt / 2}, f, e);
    // Posts at the corners of the mouth.
    for (const float x : {-g, g}) {
      Entity& post = scene.CreateEntity(home ? "PostHome" : "PostAway", &pitch);
      post.SetTag("Pole");
      post.SetLocalPosition({x, line, 0});
      BodyDef2D def;
      def.dynamic = false;
      def.shape = {Shape2D::Kind::Circle, p.postRadius, {}};
      def.friction = f;
      def.restitution = p.postRestitution;
      post.AddComponent<Body2D>(def);
    }
    // The trigger area, from goalAreaStart behind the line to the back of the box.
    const float areaDepth = depth - p.goalAreaStart;
    // With goalDepth 3 and goalAreaStart 1, areaDepth is 2 and the centre lies 2 behind the line,
    // covering 1 to 3. goalAreaStart must stay below goalDepth, or the box has no depth.
    AddBox(scene, pitch, goalTag, goalTag, {0, line + side * (p.goalAreaStart + areaDepth / 2)},
           {g, areaDepth / 2}, 0, 0, true);
  }
  return pitch;
}

void RegisterBodyTemplates(Scene& scene, const SceneData& data) {
  // Copied, then captured by value, so the template does not depend on `data` after this call.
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
    // One Body2D serves as both body and collider. The sphere is a child, so turning it leaves the
    // body's rotation alone.
    component.Ball2DBody = &body;
    component.BallCollider = &body;
    component.Ball3DBody = &sphere;
    component.BallSpinModifier = ball.spinModifier;
    component.dragWhenGoalIsMade = ball.dragWhenGoalIsMade;
  });

  const PukData puk = data.puk;
  scene.RegisterTemplate(puk.templateName, [puk](Entity& root) {
    Scene& s = root.GetScene();
    root.SetTag("Puk");
    Body2D& body = root.AddComponent<Body2D>(DynamicCircle(puk));
    MeshRenderer& mesh = root.AddComponent<MeshRenderer>(puk.mesh, puk.homeTexture);

    // The aim: an indicator turned towards the shot and scaled by the power, with the point the
    // shot goes towards one unit out along it, and an arrow that runs faster with more power.
    Entity& indicator = s.CreateEntity("ShotPowerIndicator", &root);
    indicator.AddComponent<MeshRenderer>("shot_indicator", "shot_indicator");
    Entity& aim = s.CreateEntity("AimTransform", &indicator);
    aim.SetLocalPosition({1, 0, 0});
    Entity& arrow = s.CreateEntity("AimArrow", &indicator);
    arrow.AddComponent<MeshRenderer>("aim_arrow", "aim_arrow");
    Animator& arrowAnimator = arrow.AddComponent<Animator>();
    // The arrow's x is local to the indicator, so its run from 0.4 to 1.0 turns and stretches with
    // the aim.
    arrowAnimator.States = {{.Name = "run",
                             .Length = 1,
                             .Loop = true,
                             .SpeedParameter = "speed",
                             .Tracks = {{"localPosition.x", {{0, 0.4f}, {1, 1.0f}}}}}};
    indicator.SetActive(false);

    Entity& turn = s.CreateEntity("TurnIndicator", &root);
    turn.AddComponent<MeshRenderer>("turn_indicator", "turn_indicator");
    turn.SetActive(false);

    Entity& avatar = s.CreateEntity("PlayerAvatarImage", &root);
    RawImage& picture = avatar.AddComponent<RawImage>();
    avatar.SetActive(false);

    PukController& controller = root.AddComponent<PukController>();
    // The controller keeps plain pointers to the parts made above, so these must keep their
    // addresses for as long as it uses them.
    controller.PukBody = &body;
    controller.PukCollider = &body;
    controller.PukMeshRenderer = &mesh;
    controller.PlayerAvatarImage = &picture;
    controller.HomeTexture = puk.homeTexture;
    controller.AwayTexture = puk.awayTexture;
    controller.MaxShotPower = puk.maxShotPower;
    controller.ShotPowerIndicator = &indicator;
    controller.TurnIndicator = &turn;
    controller.AimArrowAnimator = &arrowAnimator;
    controller.AimAngleOffset = puk.aimAngleOffset;
    controller.AimTransform = &aim;
    controller.AimDataSendRate = puk.aimDataSendRate;
  });
}

void BuildPhysicsSystems(Scene& scene, const SceneData& data) {
  scene.CreateEntity("CustomPhysicsManager")
      .AddComponent<CustomPhysicsManager>(data.maxBallSpinDuration);
  scene.CreateEntity("SimulationController").AddComponent<SimulationController>();
}

}  // namespace brindle
