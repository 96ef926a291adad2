// What the match raises on the device reaches the parts that show it, through the scene's
// wiring: the matchmaking screen's reveal, the camera's move to the pitch, the music, the turn
// bars after a verdict and the end-of-match screen.
#include <glm/gtc/quaternion.hpp>

#include "fx/music_controller.h"
#include "match/device_fixture.h"
#include "net/network_manager.h"
#include "platform/widgets.h"
#include "ui/camera_controller.h"
#include "ui/matchmaker_panel_controller.h"

namespace brindle::test {
namespace {

class MatchWiring : public DeviceMatch {};

TEST_F(MatchWiring, TheLoadedPicturesEndTheMatchmakingScreensSearch) {
  auto* screen = ui->GetViewController<MatchmakerPanelController>(GameState::Matchmaker);
  ASSERT_NE(screen, nullptr);
  ui->UpdateGameState(GameState::Matchmaker);
  // Without a server link there are no pictures to wait for: the set-up goes on at once.
  scene.Destroy(scene.Main<NetworkManager>()->GetEntity());
  scene.Frame(kFrameSeconds);
  ASSERT_FALSE(screen->Found());
  MatchFoundModel found;
  found.playerA.id = kOpponent;
  found.playerB.id = kMe;
  match->MatchFound(found);
  OnGamePreparedModel prepared;
  prepared.game_info.ball.x = "0";
  prepared.game_info.ball.y = "0";
  match->MatchPrepared(prepared);
  EXPECT_TRUE(screen->Found());
}

class CameraWiring : public DeviceMatch, public ::testing::WithParamInterface<bool> {};

TEST_P(CameraWiring, TheCameraLooksAtThePitchFromTheLocalPlayersEnd) {
  const bool home = GetParam();
  const CameraController& camera = *scene.Main<CameraController>();
  const glm::quat own = (home ? camera.InGameTargetHome : camera.IngameTargetAway)->Rotation();
  const glm::quat other = (home ? camera.IngameTargetAway : camera.InGameTargetHome)->Rotation();
  ASSERT_LT(std::abs(glm::dot(own, other)), 0.99f) << "the two ends look the same way";
  StartTwoAside(home);
  EXPECT_GT(std::abs(glm::dot(camera.GetEntity().Rotation(), own)), 0.9999f);
  EXPECT_EQ(camera.MainCam->FieldOfView, CameraController::kMatchFieldOfView);
}

INSTANTIATE_TEST_SUITE_P(Ends, CameraWiring, ::testing::Bool(),
                         [](const auto& end) { return end.param ? "Home" : "Away"; });

TEST_F(MatchWiring, TheMenuMusicStopsWhenTheGameStarts) {
  const AudioSource& music = *scene.Main<MusicController>()->Source;
  scene.Advance(2.5f);  // as long as the start of a match takes below
  ASSERT_TRUE(music.IsPlaying());
  StartTwoAside();
  EXPECT_FALSE(music.IsPlaying());
}

TEST_F(MatchWiring, TheVerdictFillsBothTurnBarsAgain) {
  StartTwoAside();
  Deliver([&] { match->WaitForTurn(TurnOf(10)); });
  scene.Advance(5.0f);
  Deliver([&] { match->OtherPlayerAction(PlayerActionModel("o1", {0, -1})); });
  ASSERT_LT(panel->OpponentTurnTimeImage->FillAmount, 0.6f);
  TurnResultsModel verdict;
  for (const PukController* puk : match->GetCurrentPucks()) {
    const glm::vec2 at(puk->GetEntity().Position());
    verdict.result.puks.push_back(PukRecord(puk->PukId, puk->OwnerUserId, at));
  }
  verdict.result.ballX = "0";
  verdict.result.ballY = "0";
  Deliver([&] { match->TurnComplete(verdict); });
  EXPECT_EQ(panel->OpponentTurnTimeImage->FillAmount, 1.0f);
  EXPECT_EQ(panel->UserTurnTimeImage->FillAmount, 1.0f);
}

TEST_F(MatchWiring, TheEndOfTheMatchShowsTheEndOfMatchScreen) {
  StartTwoAside();
  Deliver([&] { match->MatchOver(OnGameEnded{}); });
  EXPECT_EQ(ui->GetGameState(), GameState::EndMatch);
}

}  // namespace
}  // namespace brindle::test
