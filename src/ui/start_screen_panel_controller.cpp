#include "ui/start_screen_panel_controller.h"

#include "fx/music_controller.h"
#include "match/match_controller.h"
#include "match/test_game_controller.h"
#include "net/network_config.h"
#include "net/network_manager.h"
#include "platform/device.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "shell/build_settings.h"
#include "shell/user_manager.h"
#include "ui/main_ui_controller.h"

namespace brindle {

std::string StartScreenPanelController::PrivacyPolicyUrl() {
  return NetworkConfig::ReleaseHost() + "privacy";
}

void StartScreenPanelController::OnEnable() {
  DataLoaded = true;
  if (_setUp) SetupUserPukSkin();
}

void StartScreenPanelController::Start() {
  if (UserAvatarImage) UserAvatarImage->GetEntity().SetActive(false);
  SetupServerText();
  if (RequestAiToggle) RequestAiToggle->SetWithoutNotify(AiWasSelected());
  CheckForMuteSprite();
  SetupUserPukSkin();
  if (UserManager::Instance) {
    UserManager::Instance->OnAvatarChanged.AddListener([this] { SetupUserPukSkin(); });
  }
  _setUp = true;
}

void StartScreenPanelController::SetupServerText() {
  const std::string url = GetScene().Prefs().GetString(PrefsLastUrlKey, "");
  if (!url.empty() && ServerUrlText) ServerUrlText->Text = url;
}

bool StartScreenPanelController::AiWasSelected() const {
  return GetScene().Prefs().GetInt(PrefsAiRequestKey, 0) == 1;
}

void StartScreenPanelController::RememberAITickbox() {
  GetScene().Prefs().SetInt(PrefsAiRequestKey, RequestAiToggle && RequestAiToggle->IsOn() ? 1 : 0);
}

void StartScreenPanelController::CheckForMuteSprite() {
  if (!MuteButton) return;
  const bool muted = MusicController::Instance && MusicController::Instance->MuteSound;
  MuteButton->Sprite = muted ? MuteOnSprite : MuteOffSprite;
}

void StartScreenPanelController::SetupUserPukSkin() {
  UserManager* users = UserManager::Instance;
  if (!users) return;
  if (NetworkManager::Instance) {
    NetworkManager::Instance->GetAvatarTexture(
        users->GetUsersAvatarName(),
        [this, alive = LifeToken()](const std::shared_ptr<const Image>& image) {
          if (!alive.expired()) SetUserPukSkin(image);
        });
  }
  if (UserLevelText) {
    const std::optional<int> level = users->GetUserLevel();
    UserLevelText->text = level ? std::to_string(*level) : "";
  }
}

void StartScreenPanelController::SetUserPukSkin(const std::shared_ptr<const Image>& image) {
  if (!UserAvatarImage) return;
  UserAvatarImage->Texture = image;
  UserAvatarImage->GetEntity().SetActive(true);
}

void StartScreenPanelController::ConnectToGameServer() {
  if (ServerUrlText) GetScene().Prefs().SetString(PrefsLastUrlKey, ServerUrlText->Text);
  if (MainUiController::Instance) MainUiController::Instance->UpdateGameState(GameState::None);
  if (NetworkManager::Instance) {
    NetworkManager::Instance->ConnectToMatchServer([this, alive = LifeToken()](bool success) {
      if (!alive.expired()) OnConnected(success);
    });
  } else {
    LogWarning("connect: no NetworkManager in the scene");
  }
  RememberAITickbox();
}

void StartScreenPanelController::OnConnected(bool success) {
  if (!success) {
    LogWarning("OUTGOING NOT CONNECTED");
    return;
  }
  if (MainUiController::Instance) {
    MainUiController::Instance->UpdateGameState(GameState::Matchmaker);
  }
  const bool ai = RequestAiToggle && RequestAiToggle->IsOn();
  if (NetworkManager::Instance) {
    NetworkManager::Instance->RequestAGame(
        [](const MatchFoundModel& data) {
          if (MatchController::Instance) MatchController::Instance->MatchFound(data);
        },
        ai);
  }
  if (MatchController::Instance) MatchController::Instance->AiRequested = ai;
}

void StartScreenPanelController::OpenAvatarSelectScreen() {
  if (!AvatarSelectionPanel) return;
  if (AvatarSelectionPanel->ActiveInHierarchy()) {
    AvatarSelectionPanel->SetActive(false);
    return;
  }
  for (Entity* button : _avatarSelectionButtons) GetScene().Destroy(*button);
  _avatarSelectionButtons.clear();
  AvatarSelectionPanel->SetActive(true);
  const UserManager* users = UserManager::Instance;
  if (!users || !users->GetAllAvatarData()) return;
  // A grid of four a row, from the top left, in list order.
  constexpr int kColumns = 4;
  constexpr float kPitch = 240;  // canvas units between buttons
  int index = 0;
  for (const AvatarListing& listing : users->GetAllAvatarData()->avatars) {
    Entity* button = GetScene().Instantiate(AvatarSelectionTemplate, {0, 0, 0}, {1, 0, 0, 0},
                                            AvatarSelectParent);
    if (!button) return;
    button->SetLocalPosition({kPitch * (static_cast<float>(index % kColumns) - 1.5f),
                              -kPitch * static_cast<float>(index / kColumns), 0});
    ++index;
    _avatarSelectionButtons.push_back(button);
    if (auto* select = button->GetComponent<AvatarSelectButton>()) select->SetupButton(listing);
  }
}

void StartScreenPanelController::CloseAvatarSelectPanel() {
  if (AvatarSelectionPanel) AvatarSelectionPanel->SetActive(false);
}

void StartScreenPanelController::ToggleMute() {
  if (MusicController::Instance) MusicController::Instance->ToggleMute();
  CheckForMuteSprite();
}

void StartScreenPanelController::OpenPrivacyPolicy() {
  GetScene().Service<Device>().OpenUrl(PrivacyPolicyUrl());
}

void StartScreenPanelController::OpenDevPanel() {
  if (TarqBuildSettings::DevBuild && AdminPanel) AdminPanel->SetActive(true);
}

void StartScreenPanelController::LoadPukTestScene() {
  if (TestGameController::Instance) TestGameController::Instance->StartTestGame();
  if (AdminPanel) AdminPanel->SetActive(false);
}

void AvatarSelectButton::SetupButton(const AvatarListing& listing) {
  _listing = listing;
  if (!NetworkManager::Instance) return;
  NetworkManager::Instance->GetAvatarTexture(
      listing.name, [this, alive = LifeToken()](const std::shared_ptr<const Image>& image) {
        if (!alive.expired() && AvatarIcon) AvatarIcon->Texture = image;
      });
}

void AvatarSelectButton::Clicked() {
  if (UserManager::Instance) UserManager::Instance->SetSelectedAvatar(_listing.id);
  if (!MainUiController::Instance) return;
  if (auto* screen = MainUiController::Instance->GetViewController<StartScreenPanelController>(
          GameState::StartScreen)) {
    screen->CloseAvatarSelectPanel();
  }
}

}  // namespace brindle
