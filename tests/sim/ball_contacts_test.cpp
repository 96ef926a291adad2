// The ball's reactions to contacts: the spin state, the widened glancing hit, and (in the game
// world) the hit sound and the particle burst.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/geometric.hpp>

#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "sim/ball.h"
#include "sim/pitch.h"
#include "sim/puk_controller.h"

namespace brindle {
namespace {

class BallContacts : public ::testing::Test {
 protected:
  BallContacts() {
    data = *LoadSceneData();
    BuildPhysicsSystems(scene, data);
    RegisterBodyTemplates(scene, data);
    ball = scene.Instantiate(data.ball.templateName, {0, 0, data.ball.z})->GetComponent<Ball>();
    wall.SetTag("Wall");
    pole.SetTag("Pole");
    other.SetTag("Decoration");
  }

  Collision2D Hit(Entity& with, float impact) {
    Collision2D c;
    c.other = &with;
    c.relativeVelocity = {impact, -impact / 2};
    c.pointCount = 1;
    c.points[0] = {0, 0.8f};
    return c;
  }

  // A puk below the ball moving at `theta` degrees from the line of centres; the ball leaves
  // along +y and is then turned by the handler.
  glm::vec2 AfterPukHit(float theta) {
    Entity* puk = scene.Instantiate(data.puk.templateName, {0, -2.4f, 0});
    Body2D& pukBody = *puk->GetComponent<Body2D>();
    const float a = (90 + theta) * kDegToRad;  // the line of centres points along +y
    pukBody.SetVelocity({std::cos(a) * 10, std::sin(a) * 10});
    ball->Ball2DBody->SetVelocity({0, 12});
    Collision2D c;
    c.other = puk;
    c.otherBody = &pukBody;
    c.relativeVelocity = {0, 5};
    c.pointCount = 1;
    c.points[0] = {0, -0.8f};
    ball->OnCollisionEnter(c);
    scene.Destroy(*puk);
    return ball->Ball2DBody->Velocity();
  }

  SceneData data;
  MemoryPreferences prefs;
  Scene scene{prefs};
  Ball* ball = nullptr;
  Entity& wall = scene.CreateEntity("wall");
  Entity& pole = scene.CreateEntity("pole");
  Entity& other = scene.CreateEntity("other");
};

TEST_F(BallContacts, HardWallHitsReverseTheSpinAndSoftOnesSetTopSpin) {
  ball->currentSpinStep = 40;
  ball->OnCollisionEnter(Hit(wall, 8));  // exactly 8 is soft
  EXPECT_EQ(ball->SpinDirection(), 1.0f);
  EXPECT_EQ(ball->currentSpinStep, 0);
  ball->OnCollisionEnter(Hit(wall, 8.01f));
  EXPECT_EQ(ball->SpinDirection(), -1.0f);
  ball->OnCollisionEnter(Hit(pole, 20));  // a second hard hit returns to top spin
  EXPECT_EQ(ball->SpinDirection(), 1.0f);

  ball->currentSpinStep = 12;
  ball->OnCollisionEnter(Hit(other, 30));  // another tag changes nothing
  EXPECT_EQ(ball->currentSpinStep, 12);
  EXPECT_EQ(ball->SpinDirection(), 1.0f);
}

TEST_F(BallContacts, GlancingPukHitsTurnTheBallAwayFromThePuksPath) {
  struct Case {
    float theta;
    float turn;  // degrees clockwise
  } cases[] = {{45, 8.5f}, {-45, -8.5f}, {29.9f, 0}, {30.1f, 1.05f}, {-29.9f, 0}, {-30.1f, -1.05f},
               {89, 30},   {89.9f, 30},  {90.1f, 0}, {-90.1f, 0},    {0, 0},      {150, 0}};
  for (const Case& c : cases) {
    const glm::vec2 v = AfterPukHit(c.theta);
    // Clockwise from +y is towards +x.
    const float turned = -SignedAngle({0, 1}, v);
    EXPECT_NEAR(turned, c.turn, 2e-3) << "theta " << c.theta;
    EXPECT_NEAR(glm::length(v), 12, 1e-4);  // the turn keeps the speed
    EXPECT_EQ(ball->SpinDirection(), 1.0f);
  }
}

TEST_F(BallContacts, RotateTurnsClockwiseAboutThePivot) {
  const glm::vec2 r = Ball::Rotate({1, 1}, {1, 3}, 90);
  EXPECT_NEAR(r.x, 3, 1e-5);
  EXPECT_NEAR(r.y, 1, 1e-5);
}

}  // namespace
}  // namespace brindle
