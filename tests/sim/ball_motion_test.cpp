// The ball's motion model: table drag, the spin curve, the stop test and the fake rolling.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/geometric.hpp>

#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/custom_physics_manager.h"
#include "sim/pitch.h"
#include "sim/shot.h"

namespace brindle {
namespace {

class BallMotion : public ::testing::Test {
 protected:
  BallMotion() {
    data = *LoadSceneData();
    BuildPhysicsSystems(scene, data);
    RegisterBodyTemplates(scene, data);
    ball = scene.Instantiate(data.ball.templateName, {0, 0, data.ball.z})->GetComponent<Ball>();
    scene.Frame(0);  // Start: lastPosition
  }

  Body2D& Body() { return *ball->Ball2DBody; }
  void Place(glm::vec2 at) {
    ball->GetEntity().SetPosition({at, data.ball.z});
    ball->lastPosition = ball->GetEntity().Position();
  }
  // The velocity change that a force `f` makes in one step, with this step's damping.
  glm::vec2 StepWith(glm::vec2 velocity, float spin) {
    Body().SetVelocity(velocity);
    Body().SetAngularVelocity(spin);
    scene.FixedStep();
    return Body().Velocity();
  }

  SceneData data;
  MemoryPreferences prefs;
  Scene scene{prefs};
  Ball* ball = nullptr;
  const CustomPhysicsManager& Tables() const { return *scene.Main<CustomPhysicsManager>(); }
};

TEST_F(BallMotion, DragComesFromTheTablesByTheLargerVelocityComponent) {
  struct Case {
    glm::vec2 velocity;
    float drag, angularDrag;
  } cases[] = {
      {{2.5f, 0}, 1.3f, 1.58f},  // key truncates to 2
      {{3, -4},
       Tables().BallDragValues.table[4],
       Tables().BallAngularDragValues.table[4]},  // not 5
      {{0, 0}, 5.0f, 2.2f},
      {{-40, 1}, 0.6f, Tables().BallAngularDragValues.table[40]},
  };
  for (const Case& c : cases) {
    StepWith(c.velocity, 0);
    EXPECT_NEAR(Body().Drag(), c.drag, 1e-5) << c.velocity.x << "," << c.velocity.y;
    EXPECT_NEAR(Body().AngularDrag(), c.angularDrag, 1e-5);
  }
}

TEST_F(BallMotion, AGoalFixesTheDragUntilTheBallIsRepositioned) {
  ball->goalIsMade = true;
  StepWith({30, 0}, 0);
  EXPECT_EQ(Body().Drag(), 2.5f);
  ball->OnRepositioned();
  StepWith({30, 0}, 0);
  EXPECT_EQ(Body().Drag(), 0.6f);
}

TEST_F(BallMotion, PositiveSpinPullsLeftAndThePullWeakensAwayFromTheOrigin) {
  // Moving along +y on a line through the origin: the left-hand normal is -x.
  const float spin = 300;
  const glm::vec2 v{0, 20};
  Place({0, -5});
  const glm::vec2 after = StepWith(v, spin);
  const float factor =
      Tables().BallSpinDragMultiplier.getValue(20) * (ball->BallSpinModifier * (spin / 200));
  const float h = Scene::kFixedDeltaTime;
  const float damping = 1 / (1 + h * Tables().BallDragValues.getValue(20));
  EXPECT_NEAR(after.x, -factor / Body().Mass() * h * damping, 1e-5);
  EXPECT_LT(after.x, 0);

  // The same path one unit beside the origin, at the ball's depth: |z| / sqrt(z^2 + 1).
  Place({1, -5});
  const glm::vec2 beside = StepWith(v, spin);
  const float z = data.ball.z;
  EXPECT_NEAR(beside.x / after.x, std::abs(z) / std::sqrt(z * z + 1), 1e-3);
  EXPECT_NEAR(beside.x / after.x, 0.63f, 0.01f);
}

TEST_F(BallMotion, NoSpinNoModifierOrNoMotionMeansNoCurve) {
  Place({0, -5});
  EXPECT_EQ(StepWith({0, 20}, 0).x, 0);
  EXPECT_EQ(StepWith({0, 0}, 400), glm::vec2(0, 0));
  ball->BallSpinModifier = 0;
  Place({0, -5});
  EXPECT_EQ(StepWith({0, 20}, 300).x, 0);
}

TEST_F(BallMotion, ASlowBallStopsOnlyWhileASimulationRuns) {
  StepWith({0.05f, 0.05f}, 90);
  EXPECT_NE(Body().Velocity(), glm::vec2(0, 0));
  scene.Main<ShotState>()->Running = true;
  StepWith({0.05f, 0.05f}, 90);
  EXPECT_EQ(Body().Velocity(), glm::vec2(0, 0));
  EXPECT_NE(Body().AngularVelocity(), 0);  // spin is left alone
}

TEST_F(BallMotion, AfterTheSimulationTheLastDragIsKeptFiveFold) {
  StepWith({2.5f, 0}, 0);
  ball->OnSimulationEnded();
  EXPECT_NEAR(Body().Drag(), 1.3f * 5, 1e-5);
  EXPECT_NEAR(Body().AngularDrag(), 1.58f * 5, 1e-5);
  StepWith({30, 0}, 0);
  EXPECT_NEAR(Body().Drag(), 1.3f * 5, 1e-5);  // the tables are off until the next shot
  ball->OnPlayerAction();
  EXPECT_EQ(ball->startPosition, glm::vec2(ball->GetEntity().Position()));
  StepWith({30, 0}, 0);
  EXPECT_EQ(Body().Drag(), 0.6f);
}

// The sphere's turn in one step, in degrees, about the axis it turned around.
float TurnOf(const glm::quat& before, const glm::quat& after, glm::vec3* axis = nullptr) {
  const glm::quat delta = after * glm::inverse(before);
  if (axis) *axis = glm::normalize(glm::axis(delta));
  float angle = glm::degrees(glm::angle(delta));
  return angle > 180 ? angle - 360 : angle;
}

TEST_F(BallMotion, TheSphereRollsByDistanceOverRadiusWithTheSpinMultiplier) {
  Entity& sphere = *ball->Ball3DBody;
  ball->currentSpinStep = 1000;  // long after any contact: exact rolling
  Place({0, 0});
  Body().SetVelocity({10, 0});
  scene.FixedStep();  // moves; the rolling of this movement shows in the next step
  const glm::vec3 moved = ball->GetEntity().Position() - ball->lastPosition;
  const glm::quat before = sphere.Rotation();
  scene.FixedStep();
  glm::vec3 axis;
  const float turn = TurnOf(before, sphere.Rotation(), &axis);
  EXPECT_NEAR(turn, glm::length(moved) / data.ball.radius * 180 / kPi, 1e-2);
  // Rolling along +x with the pitch below turns about -y (the axis lies in the pitch plane).
  EXPECT_NEAR(axis.y, -1, 1e-4);

  // Top spin right after a contact turns 1.5 times as fast; back spin backwards at 1.3.
  for (const auto& [direction, multiplier] : {std::pair{1.0f, 1.5f}, std::pair{-1.0f, -1.3f}}) {
    ball->currentSpinStep = 0;
    // Set the spin direction through a wall contact: a hard hit reverses, a soft one sets top.
    Entity& wall = scene.CreateEntity("w");
    wall.SetTag("Wall");
    Collision2D soft;
    soft.other = &wall;
    soft.relativeVelocity = {1, 0};
    ball->OnCollisionEnter(soft);
    if (direction < 0) {
      Collision2D hard = soft;
      hard.relativeVelocity = {9, 0};
      ball->OnCollisionEnter(hard);
    }
    ASSERT_EQ(ball->SpinDirection(), direction);
    Place(glm::vec2(ball->GetEntity().Position()));
    Body().SetVelocity({10, 0});
    scene.FixedStep();
    const glm::vec3 step = ball->GetEntity().Position() - ball->lastPosition;
    const glm::quat start = sphere.Rotation();
    scene.FixedStep();  // spin step 1 reads the table's entry 1
    const float expected = multiplier;
    glm::vec3 turnAxis;
    const float t = TurnOf(start, sphere.Rotation(), &turnAxis);
    const float rolled = glm::length(step) / data.ball.radius * 180 / kPi;
    // The first step after a contact reads entry 0; this is entry 1, within 2% of it.
    EXPECT_NEAR(std::abs(t) / rolled, std::abs(expected), 0.03f);
    EXPECT_NEAR(turnAxis.y, expected > 0 ? -1 : 1, 1e-3);
    scene.Destroy(wall);
  }
}

}  // namespace
}  // namespace brindle
