// The offline test match of the developer panel: one puk of the local user and the ball, a puk
// that fires by touch without turns, and goals that only show.
#include <glm/geometric.hpp>

#include "fx/particle_controller.h"
#include "match/device_fixture.h"
#include "match/puk_aim.h"
#include "match/test_game_controller.h"
#include "platform/particles.h"
#include "platform/widgets.h"
#include "ui/camera_controller.h"
#include "ui/camera_shake.h"

namespace brindle::test {
namespace {

constexpr glm::vec4 kSentinel{0.5f, 0.25f, 0.75f, 0.5f};

class OfflineMatch : public DeviceMatch {
 protected:
  void SetUp() override {
    scene.Main<TestGameController>()->StartTestGame();
    scene.Advance(2.5f);  // the camera at the away end, at rest
  }

  // Every goal effect in the pool painted in a colour no goal uses, so a goal's colours show
  // that the detector set them.
  void PaintGoalEffects(glm::vec4 colour) {
    for (ParticleEffectController* effect : scene.Main<ParticleController>()->ParticleEffectPool) {
      if (effect->Type != ParticleType::Goal) continue;
      for (ParticleSystem* system : effect->GetEntity().GetComponentsInChildren<ParticleSystem>()) {
        system->SetStartColor(colour);
      }
    }
  }
  std::vector<ParticleEffectController*> PlayingGoalEffects() {
    std::vector<ParticleEffectController*> playing;
    for (ParticleEffectController* effect : scene.Main<ParticleController>()->ParticleEffectPool) {
      if (effect->Type == ParticleType::Goal && effect->GetEntity().ActiveSelf()) {
        playing.push_back(effect);
      }
    }
    return playing;
  }
};

TEST_F(OfflineMatch, ShowsOneLocalPukAndTheBallInTheMatchStateWithoutAWord) {
  const auto& puks = match->GetCurrentPucks();
  ASSERT_EQ(puks.size(), 1u);
  EXPECT_EQ(puks[0]->PukId, "1");
  EXPECT_EQ(puks[0]->OwnerUserId, kMe);
  EXPECT_TRUE(puks[0]->IsTestPuk);
  EXPECT_EQ(puks[0]->GetEntity().Position(), glm::vec3(-3, -9, 0));
  ASSERT_NE(scene.Main<Ball>(), nullptr);
  EXPECT_EQ(scene.Main<Ball>()->GetEntity().Position(), glm::vec3(0, 0, -0.81f));
  EXPECT_EQ(ui->GetGameState(), GameState::InMatch);
  EXPECT_TRUE(match->TestMatch());
  EXPECT_EQ(Count("not sent"), 0u);
  EXPECT_EQ(Sent("ready_to_start"), 0u);
}

TEST_F(OfflineMatch, ATouchShotMovesThePukAtOnceWithoutATurnAWatchOrAMessage) {
  PukController& puk = Puk("1");
  ASSERT_FALSE(match->IsUserTurn);
  Down(0, ScreenPoint(At(puk)));
  ASSERT_TRUE(AimOf(puk)->IsSelected) << "a test puk is picked outside any turn";
  Move(0, ScreenPoint(At(puk) + glm::vec2(0, -AimOf(puk)->DragForPower(4))));
  Up(0);

  // A drag for power 4 towards -y: a shot of power 4 away from the finger, 60 x (0, 4) as
  // impulse, already in the body before the next physics step.
  EXPECT_FALSE(AimOf(puk)->IsSelected);
  const glm::vec2 velocity = puk.PukBody->Velocity();
  EXPECT_NEAR(velocity.x, 0, 1e-3f);
  EXPECT_NEAR(velocity.y * puk.PukBody->Mass(), 240, 0.1f);
  EXPECT_FALSE(match->ActionPending());

  const glm::vec2 from = At(puk);
  bool watched = false;
  for (int frame = 0; frame < 180; ++frame) {
    scene.Frame(kFrameSeconds);
    watched = watched || watch->SimulationRunning();
  }
  EXPECT_GT(At(puk).y - from.y, 4) << "the puk went its way";
  EXPECT_FALSE(watched);
  EXPECT_EQ(Reports(), 0u);
  EXPECT_TRUE(match->UserTurnTaken) << "no turn was opened or used";
  EXPECT_EQ(Count("not sent"), 0u);
  EXPECT_EQ(Count("register action"), 0u);
}

// A shot that reaches the match's own road in the test match (the developer panel registers
// them) is applied in the next step like any other, but neither watched nor sent.
TEST_F(OfflineMatch, AShotTakenThroughTheMatchIsAppliedButNeitherWatchedNorSent) {
  PukController& puk = Puk("1");
  match->UserAction(PlayerActionModel("1", {0, 2}));
  ASSERT_TRUE(match->ActionPending());
  scene.Frame(Scene::kFixedDeltaTime);
  EXPECT_FALSE(match->ActionPending());
  EXPECT_GT(puk.PukBody->Velocity().y, 0);
  bool watched = false;
  for (int frame = 0; frame < 180; ++frame) {
    scene.Frame(kFrameSeconds);
    watched = watched || watch->SimulationRunning();
  }
  EXPECT_FALSE(watched);
  EXPECT_FALSE(watch->IsInvoking("EnableSimulationFinishListener"));
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(Count("not sent"), 0u);
}

TEST_F(OfflineMatch, AGoalShowsTheGreenEffectAndHidesTheBallAndNothingMore) {
  PaintGoalEffects(kSentinel);
  Ball& ball = *scene.Main<Ball>();
  ball.GetEntity().SetPosition({0, data.pitch.halfLength - 4, data.ball.z});
  ball.Ball2DBody->SetVelocity({0, 20});
  ASSERT_TRUE(RunUntil([&] { return !ball.GetEntity().ActiveSelf(); }, 2)) << "no goal";

  const auto effects = PlayingGoalEffects();
  ASSERT_EQ(effects.size(), 1u);
  const struct {
    const char* system;
    const char* colour;
  } green[] = {
      {"goal_particle", "#00FF0CFF"}, {"red_particles", "#80FFABC4"}, {"weirdos", "#A5FF8EFF"}};
  for (const auto& want : green) {
    const Entity* system = effects[0]->GetEntity().Name() == want.system
                               ? &effects[0]->GetEntity()
                               : effects[0]->GetEntity().FindChild(want.system);
    ASSERT_NE(system, nullptr) << want.system;
    const glm::vec4 colour = system->GetComponent<ParticleSystem>()->StartColor();
    const glm::vec4 expected = *ParseColour(want.colour);
    EXPECT_LT(glm::distance(colour, expected), 1e-6f) << want.system;
  }
  EXPECT_TRUE(effects[0]->ParticleSystem->IsPlaying());
  EXPECT_NEAR(effects[0]->GetEntity().Position().y, data.pitch.halfLength, 3);
  EXPECT_FALSE(scene.Main<CameraController>()->CameraShake->shaking);

  scene.Advance(1);
  EXPECT_EQ(Count("report goal"), 0u);
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(Count("Tried to report"), 0u);
  EXPECT_EQ(ResultSends(), 0u);
  EXPECT_EQ(panel->NotificationsShown(), 0);
  EXPECT_EQ(panel->UserScoreText->text, "0");
  EXPECT_EQ(panel->OpponentScoreText->text, "0");
  EXPECT_FALSE(ball.GetEntity().ActiveSelf());
}

}  // namespace
}  // namespace brindle::test
