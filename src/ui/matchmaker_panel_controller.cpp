#include "ui/matchmaker_panel_controller.h"

#include <vector>

#include "core/app_requests.h"
#include "core/user_manager.h"
#include "match/match_controller.h"
#include "net/network_manager.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace brindle {

MatchmakerPanelController::MatchmakerPanelController() {
  RegisterMethod("HandleTimeout", [this] { HandleTimeout(); });
}

void MatchmakerPanelController::OnEnable() {
  // One time-out per search: one left from an earlier search would end this one early.
  CancelInvoke("HandleTimeout");
  Invoke("HandleTimeout", TimeoutTime);
  _timeout = false;
  _matchFound = false;
  _cancelled = false;
  DataLoaded = true;
  Opponent.Clear();
  StartRoutine(FlipOpponentImages());
  if (!Main<NetworkManager>() || !Main<UserManager>()) return;
  Main<NetworkManager>()->GetAvatarTexture(
      Main<UserManager>()->GetUsersAvatarName(),
      [this, alive = LifeToken()](const std::shared_ptr<const Image>& image) {
        if (!alive.expired() && UserAvatar) UserAvatar->Texture = image;
      });
}

// A timed call outlives its object's switch-off: a search that ends any way (cancel, time-out,
// network error) must not restart the game under a later screen.
void MatchmakerPanelController::OnDisable() {
  CancelInvoke("HandleTimeout");
}

void MatchmakerPanelController::MatchFound() {
  CancelInvoke("HandleTimeout");
  _matchFound = true;
  const MatchController* match = Main<MatchController>();
  if (const std::optional<PlayerFoundInfo> opponent =
          match && match->MatchFoundData ? match->GetOpponentPlayer() : std::nullopt)
    Opponent.Show(opponent->name, opponent->is_ai);
  if (!Main<NetworkManager>() || !Main<UserManager>()) return;
  Main<NetworkManager>()->GetAvatarTexture(
      OpponentsAvatarName(GetScene()),
      [this, alive = LifeToken()](const std::shared_ptr<const Image>& image) {
        if (!alive.expired()) OpponentAvatarTex = image;
      });
}

Routine MatchmakerPanelController::FlipOpponentImages() {
  co_await WaitForSeconds{1};
  // The pictures known now; any that arrive later are not added to the show.
  const std::vector<std::shared_ptr<const Image>> avatars =
      Main<NetworkManager>() ? Main<NetworkManager>()->GetAllAvatars()
                             : std::vector<std::shared_ptr<const Image>>{};
  Random& random = GetScene().GetRandom();
  auto showRandom = [&] {
    // With no picture known yet there is nothing to flip through; the frame stays as it is.
    if (avatars.empty() || !OpponentAvatar) return;
    OpponentAvatar->Texture =
        avatars[static_cast<size_t>(random.Range(0, static_cast<int>(avatars.size())))];
  };
  while (!_matchFound) {
    showRandom();
    co_await WaitForSeconds{0.05f};
  }
  for (int i = 0; i < 5; ++i) {
    showRandom();
    co_await WaitForSeconds{0.1f};
  }
  for (int i = 0; i < 2; ++i) {
    showRandom();
    co_await WaitForSeconds{0.2f};
  }
  if (OpponentAvatar) OpponentAvatar->Texture = OpponentAvatarTex;
  co_await WaitForSeconds{1};
  ReportFinished();
}

void MatchmakerPanelController::ReportFinished() {
  if (_timeout || _cancelled) return;
  if (!Main<MatchController>()) {
    LogWarning("matchmaking: no MatchController to start the match");
    return;
  }
  Main<MatchController>()->ReadyToStartGame();
}

void MatchmakerPanelController::HandleTimeout() {
  _timeout = true;
  GetScene().Service<AppRequests>().RestartGame.Raise(1);
}

void MatchmakerPanelController::CancelMatchMaking() {
  // The view stays on for its exit animation, and the show may end within it.
  _cancelled = true;
  CancelInvoke("HandleTimeout");
  GetScene().Service<AppRequests>().RestartGame.Raise(1);
}

}  // namespace brindle
