// The puk's motion half: the shot's impulse, the drag tables around a shot's simulation, and the
// extra spin when a contact ends.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "sim/custom_physics_manager.h"
#include "sim/pitch.h"
#include "sim/puk_controller.h"

namespace brindle {
namespace {

// These tests drive one puk, spawned at the pitch's centre in a scene built fresh for each test.
// They set speed and spin straight on its Body2D, call the PukController's entry points by hand in
// place of a real shot or contact, and advance time with scene.FixedStep(). Expected drags come
// from the scene's own CustomPhysicsManager or from the loaded data.
class PukMotion : public ::testing::Test {
 protected:
  PukMotion() {
    data = *LoadSceneData();
    // Spawn instantiates by template name, so the templates are registered before it runs.
    BuildPhysicsSystems(scene, data);
    RegisterBodyTemplates(scene, data);
    puk = Spawn({0, 0});
  }
  PukController* Spawn(glm::vec2 at) {
    return scene.Instantiate(data.puk.templateName, {at, 0})->GetComponent<PukController>();
  }
  Body2D& Body() { return *puk->PukBody; }

  SceneData data;
  MemoryPreferences prefs;
  // Built from prefs, so it must be declared after it: members initialise in declaration order.
  Scene scene{prefs};
  PukController* puk = nullptr;
};

TEST_F(PukMotion, TheTablesSlowThePukOnlyBetweenAShotAndTheEndOfItsSimulation) {
  Body().SetVelocity({10, 0});
  scene.FixedStep();
  EXPECT_EQ(Body().Drag(), data.puk.drag);  // a new puk keeps the body's own damping
  EXPECT_FALSE(puk->CustomPhysicsEnabled());

  puk->OnPlayerAction();
  EXPECT_EQ(puk->startPosition, glm::vec2(puk->GetEntity().Position()));
  const auto& tables = *scene.Main<CustomPhysicsManager>();
  // The vector's length is about 30.4, yet the expected entry is the one for 30.
  Body().SetVelocity({30, -5});
  scene.FixedStep();
  EXPECT_EQ(Body().Drag(), tables.PukDragValues.getValue(30));  // no spin: reducer 1
  EXPECT_EQ(Body().AngularDrag(), tables.PukDragValues.getValue(30));

  Body().SetAngularVelocity(500);
  puk->OnSimulationEnded();
  EXPECT_EQ(Body().Velocity(), glm::vec2(0, 0));
  EXPECT_NEAR(Body().AngularVelocity(), 500, 1e-3);  // spin is not touched
  const float dragAfter = Body().Drag();
  Body().SetVelocity({30, 0});
  scene.FixedStep();
  EXPECT_EQ(Body().Drag(), dragAfter);
}

TEST_F(PukMotion, SpinReducesTheLinearDragButNotTheAngularDrag) {
  puk->OnPlayerAction();
  const auto& tables = *scene.Main<CustomPhysicsManager>();
  Body().SetVelocity({0, 20});
  Body().SetAngularVelocity(-450);  // past the table: the last entry, 0.6005
  scene.FixedStep();
  EXPECT_NEAR(Body().Drag(), 0.6005f * tables.PukDragValues.getValue(20), 1e-6);
  EXPECT_EQ(Body().AngularDrag(), tables.PukDragValues.getValue(20));
}

TEST_F(PukMotion, AShotIsAnImpulseAndAZeroShotMovesNothing) {
  puk->ApplyForceToPuk({0, 0});
  scene.FixedStep();
  EXPECT_EQ(puk->GetEntity().Position(), glm::vec3(0, 0, 0));
  // An impulse of mass * 12 on a puk at rest divides by the mass to a speed of 12.
  puk->ApplyForceToPuk({data.puk.mass * 12, 0});
  EXPECT_NEAR(Body().Velocity().x, 12, 1e-4);
}

TEST_F(PukMotion, SeparatingFromAnotherBodyDoublesTheSpin) {
  Body().SetAngularVelocity(-120);
  puk->OnCollisionExit({});
  // The factor keeps the sign: -120 becomes -240.
  EXPECT_NEAR(Body().AngularVelocity(), -240, 1e-3);
}

TEST_F(PukMotion, TheColliderSwitchLetsPuksPassThroughEachOther) {
  PukController* other = Spawn({4, 0});
  puk->TogglePukCollider(false);
  Body().SetVelocity({20, 0});
  // The other puk lies straight ahead at x = 4, so getting past it proves that no contact stopped
  // this one.
  for (int i = 0; i < 30; ++i) scene.FixedStep();
  EXPECT_GT(puk->GetEntity().Position().x, 4);
  EXPECT_EQ(other->GetEntity().Position(), glm::vec3(4, 0, 0));
  puk->TogglePukCollider(true);
  EXPECT_TRUE(Body().ColliderEnabled());
}

}  // namespace
}  // namespace brindle
