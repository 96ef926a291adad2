// The 2D physics conventions the game's model is written against.
#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Checks the units, signs and timing of the 2D physics layer by stepping small scenes and reading
// the bodies back. Bodies made by Disc and Wall each carry a ContactLog, which stores the
// collision and trigger calls its entity receives, so a test can read both sides of a contact
// afterwards. A fixed step lasts 0.02 s; the last test runs a whole frame instead, to check the
// position drawn between two steps.
struct ContactLog : Component {
  std::vector<Collision2D> enters, exits;
  std::vector<std::string> triggers;
  glm::vec2 ownVelocityAtEnter{0};
  void OnCollisionEnter(const Collision2D& c) override {
    enters.push_back(c);
    ownVelocityAtEnter = GetEntity().GetComponent<Body2D>()->Velocity();
  }
  void OnCollisionExit(const Collision2D& c) override { exits.push_back(c); }
  void OnTriggerEnter(Entity& other) override { triggers.push_back("enter " + other.Name()); }
  void OnTriggerExit(Entity& other) override { triggers.push_back("exit " + other.Name()); }
};

class Physics : public ::testing::Test {
 protected:
  Body2D& Disc(const char* name, glm::vec2 at, float radius = 0.5f, float mass = 1) {
    Entity& e = scene.CreateEntity(name);
    e.SetPosition({at, 0});
    BodyDef2D def;
    def.shape.radius = radius;
    def.mass = mass;
    // Full restitution and no friction make impacts lossless, so two equal masses swap their
    // speeds and a hit adds no spin.
    def.restitution = 1;
    def.friction = 0;
    Body2D& body = e.AddComponent<Body2D>(def);
    e.AddComponent<ContactLog>();
    return body;
  }
  Body2D& Wall(const char* name, glm::vec2 at, glm::vec2 half, bool sensor = false) {
    Entity& e = scene.CreateEntity(name);
    e.SetTag("Wall");
    e.SetPosition({at, 0});
    BodyDef2D def;
    def.dynamic = false;
    def.shape = {Shape2D::Kind::Box, 0, half};
    def.sensor = sensor;
    Body2D& body = e.AddComponent<Body2D>(def);
    e.AddComponent<ContactLog>();
    return body;
  }
  // Dereferences the lookup, so the body has to come from Disc or Wall, which add the log.
  static ContactLog& Log(Body2D& b) { return *b.GetEntity().GetComponent<ContactLog>(); }

  MemoryPreferences prefs;
  Scene scene{prefs};
};

TEST_F(Physics, DragIsDampingPerStepAndAngularVelocityIsInDegrees) {
  Body2D& disc = Disc("disc", {0, 0});
  disc.SetVelocity({10, 0});
  disc.SetDrag(2);
  disc.SetAngularVelocity(90);
  EXPECT_NEAR(disc.AngularVelocity(), 90, 1e-4);
  scene.FixedStep();
  // Damping divides the speed: 10 / 1.04 is about 9.615. The position then advances with the
  // damped speed, by 0.1923 rather than 0.2.
  EXPECT_FLOAT_EQ(disc.Velocity().x, 10 * (1 / (1 + 0.02f * 2)));
  // 90 deg/s for 0.02 s turns the entity 1.8 degrees about z.
  EXPECT_NEAR(disc.GetEntity().EulerAngles().z, 1.8f, 1e-3);
  EXPECT_NEAR(disc.GetEntity().Position().x, 0.02f * disc.Velocity().x, 1e-6);
}

TEST_F(Physics, ForcesLastOneStepAndImpulsesActAtOnce) {
  Body2D& disc = Disc("disc", {0, 0}, 0.5f, 2);
  EXPECT_NEAR(disc.Mass(), 2, 1e-5);
  disc.AddImpulse({4, 0});
  EXPECT_FLOAT_EQ(disc.Velocity().x, 2);
  disc.AddForce({0, 100});
  scene.FixedStep();
  // The force acts for one step: 100 / 2 * 0.02 = 1. The impulse above changed the velocity by 4 /
  // 2 without a step.
  EXPECT_NEAR(disc.Velocity().y, 100 / 2.0f * 0.02f, 1e-5);
  scene.FixedStep();
  EXPECT_NEAR(disc.Velocity().y, 1.0f, 1e-5);  // no force in the second step
}

TEST_F(Physics, ContactStartReportsThePreSolveRelativeVelocityAfterTheStep) {
  Body2D& mover = Disc("mover", {0, 0});
  Body2D& target = Disc("target", {1.05f, 0});
  mover.SetVelocity({5, 0});
  // The discs have a gap of 0.05 and close 0.1 a step, so five steps are ample; the loop stops at
  // the first contact.
  for (int i = 0; i < 5 && Log(mover).enters.empty(); ++i) scene.FixedStep();
  ASSERT_EQ(Log(mover).enters.size(), 1u);
  ASSERT_EQ(Log(target).enters.size(), 1u);
  const Collision2D& hit = Log(mover).enters[0];
  EXPECT_EQ(hit.other, &target.GetEntity());
  EXPECT_NEAR(hit.relativeVelocity.x, 5, 1e-4);
  // Each side sees its own velocity minus the other's, so the mover gets 5 - 0 and the target 0 -
  // 5.
  EXPECT_NEAR(Log(target).enters[0].relativeVelocity.x, -5, 1e-4);
  EXPECT_GE(hit.pointCount, 1);
  EXPECT_NEAR(hit.points[0].y, 0, 1e-4);
  // The handler's own velocity is the one after the impact (equal masses swap).
  EXPECT_NEAR(Log(mover).ownVelocityAtEnter.x, 0, 1e-3);
  for (int i = 0; i < 20; ++i) scene.FixedStep();
  EXPECT_EQ(Log(mover).exits.size(), 1u);
}

TEST_F(Physics, TriggersReportEntryAndExitToBothSides) {
  Body2D& area = Wall("goal", {3, 0}, {0.5f, 2}, true);
  Body2D& ball = Disc("ball", {0, 0});
  ball.SetVelocity({10, 0});
  // At 0.2 units a step the ball travels 12 units. It touches the area at about x = 2 and clears
  // it at about x = 4, so both calls come well before the end.
  for (int i = 0; i < 60; ++i) scene.FixedStep();
  EXPECT_EQ(Log(area).triggers, (std::vector<std::string>{"enter ball", "exit ball"}));
  EXPECT_EQ(Log(ball).triggers, (std::vector<std::string>{"enter goal", "exit goal"}));
  EXPECT_GT(ball.Velocity().x, 9.9f);  // a sensor never deflects
}

TEST_F(Physics, ColliderOffPassesThroughAndInactiveBodiesStandStill) {
  Body2D& ghost = Disc("ghost", {0, 0});
  Wall("wall", {2, 0}, {0.25f, 2});
  ghost.SetColliderEnabled(false);
  ghost.SetVelocity({10, 0});
  for (int i = 0; i < 30; ++i) scene.FixedStep();
  EXPECT_GT(ghost.GetEntity().Position().x, 4);
  EXPECT_TRUE(Log(ghost).enters.empty());

  Body2D& sleeper = Disc("sleeper", {0, 5});
  sleeper.SetVelocity({3, 0});
  // The velocity is set before the entity goes inactive; if it still moved, it would cover 0.6
  // units in ten steps.
  sleeper.GetEntity().SetActive(false);
  for (int i = 0; i < 10; ++i) scene.FixedStep();
  EXPECT_EQ(sleeper.GetEntity().Position(), glm::vec3(0, 5, 0));
}

TEST_F(Physics, MovingTheEntityMovesItsBody) {
  Body2D& disc = Disc("disc", {0, 0});
  disc.GetEntity().SetPosition({3, -2, 0});
  disc.GetEntity().SetEulerAngles({0, 0, 90});
  EXPECT_EQ(disc.Position(), glm::vec2(3, -2));
  // The step must not write an older place or angle back over the one just set.
  scene.FixedStep();
  EXPECT_NEAR(disc.GetEntity().EulerAngles().z, 90, 1e-3);
  EXPECT_EQ(disc.GetEntity().Position(), glm::vec3(3, -2, 0));
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Frames come at 60 Hz and steps at 50 Hz: a moving body is drawn between its last two places,
// as far along as the frame's time has run past the last step; a body moved by code is drawn
// where it was put.
TEST_F(Physics, AMovingBodyIsDrawnBetweenItsLastTwoStepsAndAMovedOneWhereItWasPut) {
  Body2D& disc = Disc("disc", {0, 0});
  disc.SetVelocity({50, 0});  // one unit a step
  scene.Frame(0.03f);         // one step, and half the next one's time left over
  EXPECT_NEAR(scene.StepFraction(), 0.5f, 1e-4f);
  const glm::vec2 now = disc.Position();
  ASSERT_GT(now.x, 0.9f);
  EXPECT_EQ(disc.DrawnPosition(0), glm::vec2(0, 0));
  EXPECT_EQ(disc.DrawnPosition(1), now);
  EXPECT_NEAR(disc.DrawnPosition(0.5f).x, now.x / 2, 1e-5f);
  EXPECT_EQ(disc.DrawnPosition(7), now);  // clamped

  // Placing the body replaces both remembered places, so fraction 0 already gives the new one;
  // otherwise it would be drawn sliding across from the old spot.
  disc.GetEntity().SetPosition({-5, 3, 0});
  EXPECT_EQ(disc.DrawnPosition(0), glm::vec2(-5, 3));
}

// Box2D's profile timers read the clock on every step and island, and nothing in the game reads
// the profile: the Box2D we build with has them free, so a busy step leaves the profile zero.
TEST_F(Physics, StepsReadNoClockForBox2DsProfile) {
  std::vector<Body2D*> discs;
  for (int i = 0; i < 8; ++i) {
    discs.push_back(&Disc(("disc" + std::to_string(i)).c_str(), {i * 1.5f, 0}));
    discs.back()->SetVelocity({i % 2 ? -20.0f : 20.0f, 0});
  }
  Wall("left", {-3, 0}, {1, 5});
  Wall("right", {14, 0}, {1, 5});
  float measured = 0;
  for (int step = 0; step < 50; ++step) {
    scene.FixedStep();
    const b2Profile& profile = scene.Physics().World().GetProfile();
    measured += profile.step + profile.collide + profile.solve + profile.solveTOI;
  }
  EXPECT_EQ(measured, 0.0f);
  EXPECT_FALSE(Log(*discs.front()).enters.empty());  // the step did real work
}

}  // namespace
}  // namespace brindle
