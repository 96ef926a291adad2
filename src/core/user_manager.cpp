#include "core/user_manager.h"

#include "core/debugger.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/widgets.h"

namespace brindle {

PreferenceStore& UserManager::Prefs() const {
  return GetScene().Prefs();
}

UserModel UserManager::GetUserData() const {
  const std::string text = Prefs().GetString(PrefsUserKey, "");
  if (text.empty()) return UserModel("", kNoAvatarChosen);
  std::optional<UserModel> user = FromJson<UserModel>(text);
  if (!user) {
    // Only SaveUserData writes this text, so a damaged one means the store was damaged. A fresh
    // profile lets the next authentication begin again instead of failing every start.
    LogWarning("The stored user profile does not parse; using a fresh profile");
    return UserModel("", kNoAvatarChosen);
  }
  return std::move(*user);
}

void UserManager::SaveUserData(const UserModel& user) {
  Debugger::I("Saving User Data: UserModel", LogType::USERDATA);
  Prefs().SetString(PrefsUserKey, ToJson(user));
}

std::string UserManager::GetUserToken() const {
  return GetUserData().UserToken;
}

void UserManager::SetUserToken(std::string_view token) {
  Debugger::I("Saving User Token: ", LogType::USERDATA);
  UserModel user = GetUserData();
  user.UserToken = token;
  SaveUserData(user);
}

std::optional<std::string> UserManager::GetUserId() const {
  std::string id = GetUserData().UserId;
  if (id.empty()) return std::nullopt;
  return id;
}

void UserManager::SetUserId(std::string_view userId) {
  Debugger::I("Saving User Id: " + std::string(userId), LogType::USERDATA);
  UserModel user = GetUserData();
  user.UserId = userId;
  SaveUserData(user);
}

int UserManager::GetSelectedAvatarId() const {
  const int selected = GetUserData().SelectedAvatar;
  if (selected != kNoAvatarChosen) return selected;
  // A new player's badge is the one the web API gives a new user, so every device shows the
  // same one until the player picks another.
  return _defaultAvatar.value_or(selected);
}

void UserManager::SetSelectedAvatar(int avatarId) {
  Debugger::I("Saving Avatar Id: " + std::to_string(avatarId), LogType::USERDATA);
  UserModel user = GetUserData();
  user.SelectedAvatar = avatarId;
  SaveUserData(user);
  OnAvatarChanged.Raise();
  if (!OnAvatarToTell.HasListeners()) {
    LogWarning("SetSelectedAvatar: no NetworkManager to tell the web API");
    return;
  }
  OnAvatarToTell.Raise(avatarId);
}

void UserManager::AddLatestAuthData(AuthenticationModel authentication) {
  _latestAuthData = std::move(authentication);
}

std::optional<int> UserManager::GetUserLevel() const {
  if (!_latestAuthData) {
    LogWarning("GetUserLevel: no authentication has arrived yet");
    return std::nullopt;
  }
  return _latestAuthData->team.lvl;
}

void UserManager::SetupAvatars(GetAvatarsModel avatars) {
  _avalableAvatars = std::move(avatars);
}

std::optional<std::string> UserManager::GetAvatarNameById(int avatarId) const {
  if (_avalableAvatars) {
    for (const AvatarListing& listing : _avalableAvatars->avatars) {
      if (listing.id == avatarId) return listing.name;
    }
  }
  LogError("Avatar id not found!: " + std::to_string(avatarId));
  return std::nullopt;
}

std::optional<std::string> UserManager::GetUsersAvatarName() const {
  return GetAvatarNameById(GetSelectedAvatarId());
}

void UserManager::Update() {
  if (!GetScene().Service<Input>().GetKeyDown(Key::X)) return;
  // An "x" typed into a text field (a server address) is text, not the reset.
  if (InputField::FocusedIn(GetScene())) return;
  Prefs().DeleteAll();
  Debugger::I("Deleted Player Data", LogType::USERDATA);
}

}  // namespace brindle
