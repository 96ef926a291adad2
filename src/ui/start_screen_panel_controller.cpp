/*
 * Runs the start screen: it restores the saved settings, shows the user's avatar and level, and
 * leads from the connect button to a match. ConnectToGameServer starts the connection, OnConnected
 * switches to the matchmaker and asks for a game, and the answer goes to the MatchController.
 * Avatar pictures arrive through callbacks that check the component's life token first. The avatar
 * panel is filled anew on each opening, and its buttons close it through the main UI controller.
 */
#include "ui/start_screen_panel_controller.h"

#include <algorithm>

#include "core/build_settings.h"
#include "core/user_manager.h"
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
#include "ui/main_ui_controller.h"

namespace brindle {

std::string StartScreenPanelController::PrivacyPolicyUrl() const {
  const NetworkManager* network = Main<NetworkManager>();
  // No slash is added, so both addresses have to end in one.
  if (network && network->UsesLocalHost()) return network->WebApiAddress() + "privacy";
  return NetworkConfig::ReleaseHost() + "privacy";
}

void StartScreenPanelController::OnEnable() {
  DataLoaded = true;
  if (_setUp) SetupUserPukSkin();
}

void StartScreenPanelController::Start() {
  // Hidden until SetUserPukSkin has a picture to show.
  if (UserAvatarImage) UserAvatarImage->GetEntity().SetActive(false);
  SetupServerText();
  // Restoring the saved choice is not a click, so the toggle's listeners are not told.
  if (RequestAiToggle) RequestAiToggle->SetWithoutNotify(AiWasSelected());
  CheckForMuteSprite();
  SetupUserPukSkin();
  if (Main<UserManager>()) {
    Main<UserManager>()->OnAvatarChanged.AddListener([this] { SetupUserPukSkin(); });
  }
  _setUp = true;
}

void StartScreenPanelController::SetupServerText() {
  const std::string url = GetScene().Prefs().GetString(PrefsLastUrlKey, "");
  // With nothing saved, the field keeps the text it already has.
  if (!url.empty() && ServerUrlText) ServerUrlText->Text = url;
}

bool StartScreenPanelController::AiWasSelected() const {
  return GetScene().Prefs().GetInt(PrefsAiRequestKey, 0) == 1;
}

void StartScreenPanelController::RememberAITickbox() {
  // Stored as 1 or 0. A missing toggle counts as off, as a missing key does in AiWasSelected.
  GetScene().Prefs().SetInt(PrefsAiRequestKey, RequestAiToggle && RequestAiToggle->IsOn() ? 1 : 0);
}

void StartScreenPanelController::CheckForMuteSprite() {
  if (!MuteButton) return;
  const bool muted = Main<MusicController>() && Main<MusicController>()->MuteSound;
  MuteButton->Sprite = muted ? MuteOnSprite : MuteOffSprite;
}

// The level is written at once, while the picture follows when its request is answered. An unknown
// level empties the text, so an old number does not stay.
void StartScreenPanelController::SetupUserPukSkin() {
  UserManager* users = Main<UserManager>();
  if (!users) return;
  if (Main<NetworkManager>()) {
    Main<NetworkManager>()->GetAvatarTexture(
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
  // The state is cleared before connecting; done afterwards, it could overwrite the Matchmaker
  // state set by a callback that came at once.
  if (Main<MainUiController>()) Main<MainUiController>()->UpdateGameState(GameState::None);
  if (Main<NetworkManager>()) {
    Main<NetworkManager>()->ConnectToMatchServer([this, alive = LifeToken()](bool success) {
      if (!alive.expired()) OnConnected(success);
    });
  } else {
    LogWarning("connect: no NetworkManager in the scene");
  }
  RememberAITickbox();
}

// A failed connection asks for no game and leaves the game state alone. The AI switch is read
// here, when the connection stands, not when the button was pressed.
void StartScreenPanelController::OnConnected(bool success) {
  if (!success) {
    LogWarning("OUTGOING NOT CONNECTED");
    return;
  }
  if (Main<MainUiController>()) {
    Main<MainUiController>()->UpdateGameState(GameState::Matchmaker);
  }
  const bool ai = RequestAiToggle && RequestAiToggle->IsOn();
  if (Main<NetworkManager>()) {
    Main<NetworkManager>()->RequestAGame(
        [this](const MatchFoundModel& data) {
          if (Main<MatchController>()) Main<MatchController>()->MatchFound(data);
        },
        ai);
  }
  if (Main<MatchController>()) Main<MatchController>()->AiRequested = ai;
}

void StartScreenPanelController::OpenAvatarSelectScreen() {
  if (!AvatarSelectionPanel) return;
  // The same control opens and closes the panel.
  if (AvatarSelectionPanel->ActiveInHierarchy()) {
    AvatarSelectionPanel->SetActive(false);
    return;
  }
  // The previous opening's buttons are removed first, or the avatars would be listed twice.
  for (Entity* button : _avatarSelectionButtons) GetScene().Destroy(*button);
  _avatarSelectionButtons.clear();
  AvatarSelectionPanel->SetActive(true);
  const UserManager* users = Main<UserManager>();
  // Without avatar data the panel is open but empty.
  if (!users || !users->GetAllAvatarData()) return;
  const std::vector<AvatarListing>& listings = users->GetAllAvatarData()->avatars;
  for (const AvatarListing& listing : listings) {
    Entity* button = GetScene().Instantiate(AvatarSelectionTemplate, {0, 0, 0}, {1, 0, 0, 0},
                                            AvatarSelectParent);
    if (!button) return;
    _avatarSelectionButtons.push_back(button);
    if (auto* select = button->GetComponent<AvatarSelectButton>()) select->SetupButton(listing);
  }
  // Runs after the loop because the button size depends on how many there are.
  LayOutAvatarButtons();
}

// The buttons in rows from the top left, in list order, as large as the template makes them or
// smaller, with the number of columns that lets them be largest in the selection area. The
// area is measured at the canvas's reference size, the smallest it gets, so the grid fits any
// window's shape.
void StartScreenPanelController::LayOutAvatarButtons() {
  const RectTransform* area =
      AvatarSelectParent ? AvatarSelectParent->GetComponent<RectTransform>() : nullptr;
  std::vector<RectTransform*> rects;
  for (Entity* button : _avatarSelectionButtons) {
    const std::vector<RectTransform*> found = button->GetComponentsInChildren<RectTransform>();
    // The first rect found stands for the whole button, and the first button's size for all of
    // them, since they share one template.
    if (!found.empty()) rects.push_back(found.front());
  }
  if (!area || rects.empty()) return;
  const glm::vec2 space = area->GetRect().size;
  const glm::vec2 cell = rects.front()->SizeDelta;
  constexpr float kGap = 0.1f;  // of a button, between two
  const glm::vec2 pitch = cell * (1 + kGap);
  // Keeps the divisions below from a zero or negative size.
  if (pitch.x <= 0 || pitch.y <= 0) return;
  const int count = static_cast<int>(rects.size());
  int columns = count;
  float scale = 0;
  // Tries each column count and keeps the largest scale, never above 1. Ten 100 x 100 buttons take
  // 110 x 110 each with the gap; in a 600 x 300 area six columns give 0.91, five columns in two
  // rows give 1, and four columns need three rows and give 0.91, so five win. The strict
  // comparison keeps the wider grid on a tie.
  for (int c = count; c >= 1; --c) {
    const int rows = (count + c - 1) / c;
    const float fit = std::min({1.0f, space.x / (static_cast<float>(c) * pitch.x),
                                space.y / (static_cast<float>(rows) * pitch.y)});
    if (fit > scale) {
      scale = fit;
      columns = c;
    }
  }
  const int rows = (count + columns - 1) / columns;
  for (int i = 0; i < count; ++i) {
    // Grid places counted from the centre, with y upwards. In five columns and two rows, button 0
    // is at (-2, 0.5) and button 7 at (0, -0.5). A short last row still starts at the left.
    const glm::vec2 at{static_cast<float>(i % columns) - 0.5f * static_cast<float>(columns - 1),
                       0.5f * static_cast<float>(rows - 1) - static_cast<float>(i / columns)};
    RectTransform& rect = *rects[static_cast<size_t>(i)];
    // With both anchors at the centre, SizeDelta is the button's actual size and the position an
    // offset from the middle of the area.
    rect.AnchorMin = rect.AnchorMax = glm::vec2(0.5f);
    rect.SizeDelta = cell * scale;
    rect.AnchoredPosition = at * pitch * scale;
  }
}

void StartScreenPanelController::CloseAvatarSelectPanel() {
  if (AvatarSelectionPanel) AvatarSelectionPanel->SetActive(false);
}

void StartScreenPanelController::ToggleMute() {
  if (Main<MusicController>()) Main<MusicController>()->ToggleMute();
  // The sprite is read back from the controller's state, so it cannot drift from the sound.
  CheckForMuteSprite();
}

void StartScreenPanelController::OpenPrivacyPolicy() {
  GetScene().Service<Device>().OpenUrl(PrivacyPolicyUrl());
}

void StartScreenPanelController::Update() {
  const std::vector<std::string>& notOpened = GetScene().Service<Device>().NotOpenedUrls();
  // Relies on a list that only grows: a size other than the one seen means a new last entry, which
  // makes back() valid below.
  if (notOpened.size() == _notOpenedSeen) return;
  // Noted before the checks that follow, so each failure is looked at once even if it concerns
  // another page.
  _notOpenedSeen = notOpened.size();
  const std::string privacy = PrivacyPolicyUrl();
  if (!PrivacyAddressText || notOpened.back() != privacy) return;
  PrivacyAddressText->text = "No browser opened it; the privacy page is at\n" + privacy;
  PrivacyAddressText->GetEntity().SetActive(true);
}

void StartScreenPanelController::OpenDevPanel() {
  if (TarqBuildSettings::DevBuild && AdminPanel) AdminPanel->SetActive(true);
}

void StartScreenPanelController::LoadPukTestScene() {
  if (Main<TestGameController>()) Main<TestGameController>()->StartTestGame();
  if (AdminPanel) AdminPanel->SetActive(false);
}

void AvatarSelectButton::SetupButton(const AvatarListing& listing) {
  // Kept before the picture is requested, so Clicked has its id whether or not an image ever
  // comes.
  _listing = listing;
  if (!Main<NetworkManager>()) return;
  Main<NetworkManager>()->GetAvatarTexture(
      listing.name, [this, alive = LifeToken()](const std::shared_ptr<const Image>& image) {
        // Reopening the panel destroys its buttons, perhaps with pictures still on the way; the
        // token makes such a late answer harmless.
        if (!alive.expired() && AvatarIcon) AvatarIcon->Texture = image;
      });
}

void AvatarSelectButton::Clicked() {
  if (Main<UserManager>()) Main<UserManager>()->SetSelectedAvatar(_listing.id);
  if (!Main<MainUiController>()) return;
  if (auto* screen = Main<MainUiController>()->GetViewController<StartScreenPanelController>(
          GameState::StartScreen)) {
    screen->CloseAvatarSelectPanel();
  }
}

}  // namespace brindle
