#pragma once
// The keeper of the local user's profile: the user token and id from the web API and the
// selected avatar, stored under the preference key "user" as one UserModel record, plus the
// avatar list and the latest authentication result, which live in memory only.
//
// The preference store is the only copy of the profile: every read parses the stored text anew
// and every change rewrites the whole record, so a reset is seen by the next read at once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/signal.h"
#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class PreferenceStore;

class UserManager final : public MainComponent<UserManager> {
 public:
  static constexpr std::string_view PrefsUserKey = "user";

  // Writes the whole record under "user".
  void SaveUserData(const UserModel& user);

  std::string GetUserToken() const;
  void SetUserToken(std::string_view token);
  // Nothing until the first authentication stored an id.
  std::optional<std::string> GetUserId() const;
  void SetUserId(std::string_view userId);
  // The stored SelectedAvatar of a profile whose player never picked one.
  static constexpr int kNoAvatarChosen = 0;

  // The picked avatar; until the player picks one, the configuration's defaultAvatar (once the
  // configuration has arrived and the link set it here).
  int GetSelectedAvatarId() const;
  void SetDefaultAvatar(int avatarId) { _defaultAvatar = avatarId; }
  // Stores the id, raises OnAvatarChanged, then OnAvatarToTell for the web API.
  void SetSelectedAvatar(int avatarId);

  void AddLatestAuthData(AuthenticationModel authentication);
  // The level of the latest authentication; nothing (and a warning) before the first one.
  std::optional<int> GetUserLevel() const;

  void SetupAvatars(GetAvatarsModel avatars);
  // The kept avatar list; nothing before start-up fetched it.
  const std::optional<GetAvatarsModel>& GetAllAvatarData() const { return _avalableAvatars; }
  // The name of the first listing with this id; nothing (and an error line) when none has it.
  std::optional<std::string> GetAvatarNameById(int avatarId) const;
  std::optional<std::string> GetUsersAvatarName() const;

  // Raised after the user selected another avatar.
  GameEvent OnAvatarChanged;
  // Raised after OnAvatarChanged with the new avatar id: the link tells the web API.
  Signal<int> OnAvatarToTell;

  // The developer reset: deletes every preference when the key X went down in this frame.
  void Update() override;

 private:
  UserModel GetUserData() const;
  PreferenceStore& Prefs() const;

  std::optional<GetAvatarsModel> _avalableAvatars;
  std::optional<AuthenticationModel> _latestAuthData;
  std::optional<int> _defaultAvatar;
};

}  // namespace brindle
