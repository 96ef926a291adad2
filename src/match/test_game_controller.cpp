/*
 * Starts a match from hand-built records by calling MatchController's steps in the order found,
 * prepared, starting. The local user's id is read afresh for player A, the puk's owner and the
 * current turn, so it must not change between those steps.
 */
#include "match/test_game_controller.h"

#include "core/user_manager.h"
#include "match/match_controller.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {
namespace {

// Gives an empty id when there is no UserManager or it has no user id.
std::string LocalUserId(const Scene& scene) {
  return scene.Main<UserManager>() ? scene.Main<UserManager>()->GetUserId().value_or("") : "";
}

}  // namespace

void TestGameController::StartTestGame() {
  MatchController* match = Main<MatchController>();
  if (!match) {
    LogWarning("test match: no MatchController in the scene");
    return;
  }
  match->MatchFound(GetFakeMatchFoundData());
  match->MatchPrepared(GetFakeGamePrepedModel());
  match->GameStarting();
}

MatchFoundModel TestGameController::GetFakeMatchFoundData() const {
  MatchFoundModel data;
  data.game_info.field_id = 1;
  data.game_info.venue_id = 1;
  data.playerA.id = LocalUserId(GetScene());
  data.playerB.id = "deadbeef";
  data.TestMatch = true;
  return data;
}

OnGamePreparedModel TestGameController::GetFakeGamePrepedModel() const {
  PukModel puk;
  puk.id = "1";
  puk.player_id = LocalUserId(GetScene());
  // Coordinates are text in these records; the puk starts 3 units from the ball in x and 9 in y.
  puk.x = "-3";
  puk.y = "-9";
  puk.xRot = "-90";
  puk.yRot = "0";
  puk.zRot = "0";
  puk.TestPuk = true;

  OnGamePreparedModel data;
  data.game_info.current_turn = LocalUserId(GetScene());
  data.game_info.puks = {puk};
  data.game_info.ball.x = "0";
  data.game_info.ball.y = "0";
  data.is_playing_home = false;
  return data;
}

}  // namespace brindle
