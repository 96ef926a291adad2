#pragma once
// The start screen, the view of StartScreen: the local user's avatar and level, the avatar
// selection, the AI switch, the sound switch, the privacy page, and the connect button, the only
// place from which a match is asked for. Development builds add a panel that starts the offline
// test match.

#include <string>
#include <vector>

#include "ui/main_view.h"
#include "wire/records.h"

namespace brindle {

class InputField;
class RawImage;
class Text;
class Toggle;
class UiImage;
struct Image;

class StartScreenPanelController final : public MainView {
 public:
  static constexpr std::string_view PrefsLastUrlKey = "lastUsedUrl";
  static constexpr std::string_view PrefsAiRequestKey = "aiRequest";

  InputField* ServerUrlText = nullptr;  // remembered between launches, not used to connect
  Toggle* RequestAiToggle = nullptr;
  std::string MuteOnSprite;
  std::string MuteOffSprite;
  UiImage* MuteButton = nullptr;
  Entity* AdminPanel = nullptr;
  RawImage* UserAvatarImage = nullptr;
  Text* UserLevelText = nullptr;
  Entity* AvatarSelectionPanel = nullptr;
  Entity* AvatarSelectParent = nullptr;
  std::string AvatarSelectionTemplate;  // object template with an AvatarSelectButton
  // Shows the privacy page's address where no browser could open it.
  Text* PrivacyAddressText = nullptr;

  // The privacy page on the release API host, or on the web API of this machine when the game
  // talks to that one (which a release build's https address would not reach).
  std::string PrivacyPolicyUrl() const;

  // Each time the screen comes back (after a match, a restart), the level and the picture are
  // read again: the latest authentication may carry a new level.
  void OnEnable() override;
  void Start() override;
  // Shows the privacy page's address once the device reports it could not open it.
  void Update() override;

  // The controls.
  void ConnectToGameServer();
  void OpenAvatarSelectScreen();
  void CloseAvatarSelectPanel();
  void ToggleMute();
  void OpenPrivacyPolicy();
  void OpenDevPanel();
  void LoadPukTestScene();

  void SetupServerText();
  bool AiWasSelected() const;
  void RememberAITickbox();
  void CheckForMuteSprite();
  void SetupUserPukSkin();
  void SetUserPukSkin(const std::shared_ptr<const Image>& image);

 private:
  void OnConnected(bool success);
  // Places the avatar buttons in a grid that fits the selection area.
  void LayOutAvatarButtons();

  std::vector<Entity*> _avatarSelectionButtons;
  size_t _notOpenedSeen = 0;  // the device's unopened addresses already looked at
  bool _setUp = false;        // Start has run; until then it does the first reading itself
};

// One button of the avatar selection.
class AvatarSelectButton final : public Component {
 public:
  RawImage* AvatarIcon = nullptr;

  void SetupButton(const AvatarListing& listing);
  void Clicked();
  const AvatarListing& Listing() const { return _listing; }

 private:
  AvatarListing _listing;
};

}  // namespace brindle
