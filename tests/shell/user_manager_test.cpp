// The stored profile, the kept avatar list and authentication, and the developer reset.

#include "core/user_manager.h"

#include <gtest/gtest.h>

#include "match/match_controller.h"
#include "platform/input.h"
#include "platform/widgets.h"

#include "core/build_settings.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "shell/game_controller.h"

namespace brindle {
namespace {

// Every test gets a new store, scene and manager. Members are built in the order they are
// declared, so prefs_ must stay above scene_, which is built from it, and scene_ above users_,
// which refers to a component inside it.
class UserManagerTest : public ::testing::Test {
 protected:
  // Reads the store directly, past UserManager, so tests compare the written text itself. The
  // fallback keeps an absent record apart from an empty one.
  std::string StoredProfile() const { return prefs_.GetString("user", "<missing>"); }

  MemoryPreferences prefs_;
  Scene scene_{prefs_};
  UserManager& users_ = scene_.CreateEntity("Game").AddComponent<UserManager>();
};

TEST_F(UserManagerTest, FreshStoreGivesAFreshProfileAndWritesNothing) {
  EXPECT_EQ(scene_.Main<UserManager>(), &users_);
  EXPECT_EQ(users_.GetUserToken(), "");
  EXPECT_EQ(users_.GetUserId(), std::nullopt);
  EXPECT_EQ(users_.GetSelectedAvatarId(), 0);
  // Checked after the getters have run, so a read that stored its defaults would fail here.
  EXPECT_FALSE(prefs_.HasKey("user"));
}

TEST_F(UserManagerTest, ProfileIsOneRecordWithTheThreeKeys) {
  users_.SetUserToken("tok-1");
  users_.SetUserId("u-42");
  // The whole text is compared, so the order of the keys and the unquoted number are part of the
  // stored format.
  EXPECT_EQ(StoredProfile(), R"({"UserToken":"tok-1","SelectedAvatar":0,"UserId":"u-42"})");
  EXPECT_EQ(users_.GetUserId(), "u-42");
  EXPECT_EQ(users_.GetUserToken(), "tok-1");

  // Setting one field keeps the others as stored.
  LogCapture log;  // no NetworkManager here: the web API call is skipped with a warning
  users_.SetSelectedAvatar(5);
  EXPECT_EQ(StoredProfile(), R"({"UserToken":"tok-1","SelectedAvatar":5,"UserId":"u-42"})");
  EXPECT_EQ(users_.GetSelectedAvatarId(), 5);
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);

  users_.SetUserToken("tok-2");
  EXPECT_EQ(StoredProfile(), R"({"UserToken":"tok-2","SelectedAvatar":5,"UserId":"u-42"})");
}

TEST_F(UserManagerTest, EveryReadSeesTheStoreAsItIsNow) {
  users_.SetUserToken("tok-1");
  // Writes behind the manager's back: a profile cached since SetUserToken would still answer
  // "tok-1".
  prefs_.SetString("user", R"({"UserToken":"changed","SelectedAvatar":2,"UserId":"u-9"})");
  EXPECT_EQ(users_.GetUserToken(), "changed");
  EXPECT_EQ(users_.GetSelectedAvatarId(), 2);
  prefs_.DeleteKey("user");
  EXPECT_EQ(users_.GetUserToken(), "");
}

TEST_F(UserManagerTest, DamagedProfileReadsAsFreshWithAWarning) {
  // The record breaks off after a key, so it cannot be parsed. The read must fall back to defaults
  // and warn exactly once.
  prefs_.SetString("user", "{\"UserToken\":");
  LogCapture log;
  EXPECT_EQ(users_.GetUserToken(), "");
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
  users_.SetUserId("u-1");  // and the next change starts a sound record
  EXPECT_EQ(StoredProfile(), R"({"UserToken":"","SelectedAvatar":0,"UserId":"u-1"})");
}

TEST_F(UserManagerTest, ChangesWriteTheirUserdataLinesWithoutTheToken) {
  LogCapture log;
  users_.SetUserToken("very-secret");
  users_.SetUserId("u-7");
  users_.SetSelectedAvatar(3);
  std::vector<std::string> channelLines;
  // The token is searched for in lines of every level, but only Info lines are kept for the
  // comparison. The warning for the skipped web API call therefore stays out of the expected list.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find("very-secret"), std::string::npos) << line.text;
    if (line.level == LogLevel::Info) channelLines.push_back(line.text);
  }
  // In a developer build each setter writes two lines, first its own and then the one for the
  // save. The token's line ends after the colon, with the value left out. Other builds write no
  // Info lines at all.
  if (TarqBuildSettings::DevBuild) {
    EXPECT_EQ(channelLines, (std::vector<std::string>{
                                "USERDATA -- Saving User Token: ",
                                "USERDATA -- Saving User Data: UserModel",
                                "USERDATA -- Saving User Id: u-7",
                                "USERDATA -- Saving User Data: UserModel",
                                "USERDATA -- Saving Avatar Id: 3",
                                "USERDATA -- Saving User Data: UserModel",
                            }));
  } else {
    EXPECT_TRUE(channelLines.empty());
  }
}

TEST_F(UserManagerTest, AvatarChangeIsRaisedToItsListeners) {
  int calls = 0;
  const int handle = users_.OnAvatarChanged.AddListener([&] {
    ++calls;
    // The listener reads the profile back through the manager. Raised before the save, it would
    // still see the fresh value 0.
    EXPECT_EQ(users_.GetSelectedAvatarId(), 4);  // raised after the change was stored
  });
  LogCapture quiet;
  users_.SetSelectedAvatar(4);
  EXPECT_EQ(calls, 1);
  users_.OnAvatarChanged.RemoveListener(handle);
  users_.SetSelectedAvatar(4);
  EXPECT_EQ(calls, 1);
}

TEST_F(UserManagerTest, AvatarNamesComeFromTheFirstMatchingListing) {
  GetAvatarsModel avatars;
  for (int id = 1; id <= 8; ++id) avatars.avatars.push_back({"avatar" + std::to_string(id), id});
  // A ninth entry repeats id 2 at the end of the list, so a lookup that kept the last match would
  // return "second-two".
  avatars.avatars.push_back({"second-two", 2});
  users_.SetupAvatars(avatars);
  EXPECT_EQ(users_.GetAllAvatarData()->avatars.size(), 9u);

  EXPECT_EQ(users_.GetAvatarNameById(2), "avatar2");
  LogCapture log;
  // There are nine entries but their ids stop at 8, so 9 is unknown even though it equals the size
  // of the list.
  EXPECT_EQ(users_.GetAvatarNameById(9), std::nullopt);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::Error);  // in every build
  EXPECT_EQ(log.Lines()[0].text, "Avatar id not found!: 9");

  // The selected id comes from the stored record and the name from the list given to SetupAvatars,
  // so 7 resolves to "avatar7".
  prefs_.SetString("user", R"({"UserToken":"","SelectedAvatar":7,"UserId":""})");
  EXPECT_EQ(users_.GetUsersAvatarName(), "avatar7");
}

TEST_F(UserManagerTest, TheOpponentsAvatarIsTheOtherPlayersOfTheFoundMatch) {
  GetAvatarsModel avatars;
  for (int id = 1; id <= 4; ++id) avatars.avatars.push_back({"avatar" + std::to_string(id), id});
  users_.SetupAvatars(avatars);
  users_.SetUserId("me");
  LogCapture log;
  EXPECT_EQ(OpponentsAvatarName(scene_), std::nullopt);  // no match at all

  MatchController& match = scene_.CreateEntity("Match").AddComponent<MatchController>();
  EXPECT_EQ(OpponentsAvatarName(scene_), std::nullopt);  // no match found yet
  // The two failed lookups above, one without a controller and one before a match was found, log
  // two warnings between them.
  EXPECT_EQ(log.Count(LogLevel::Warning), 2u);

  MatchFoundModel found;
  // The id "me" equals the one given to SetUserId, which marks the local player. The avatar ids
  // differ, so picking the wrong record would show as "avatar2".
  found.playerA = {.lvl = 1, .id = "me", .name = "", .original_id = 0, .avatar_id = 2, .team = {}};
  found.playerB = {.lvl = 1, .id = "you", .name = "", .original_id = 0, .avatar_id = 3, .team = {}};
  match.MatchFound(found);
  EXPECT_EQ(OpponentsAvatarName(scene_), "avatar3");
  EXPECT_EQ(match.GetMyPlayer()->id, "me");
  std::swap(found.playerA, found.playerB);  // the local user may be either record
  // After the swap the opponent is playerA, so code that simply took playerB would now return the
  // user's own avatar.
  match.MatchFound(found);
  EXPECT_EQ(OpponentsAvatarName(scene_), "avatar3");
}

TEST_F(UserManagerTest, LookupsBeforeStartUpFilledThemGiveNothing) {
  LogCapture log;
  EXPECT_EQ(users_.GetAvatarNameById(1), std::nullopt);
  EXPECT_EQ(users_.GetUserLevel(), std::nullopt);
  // Each of the two lookups reports its miss. The levels are added together, so the test does not
  // fix which one is used.
  EXPECT_EQ(log.Count(LogLevel::Error) + log.Count(LogLevel::Warning), 2u);
}

TEST_F(UserManagerTest, LevelComesFromTheLatestAuthentication) {
  AuthenticationModel first;
  first.team.lvl = 3;
  users_.AddLatestAuthData(first);
  EXPECT_EQ(users_.GetUserLevel(), 3);
  AuthenticationModel second;
  second.team.lvl = 4;
  // The second model replaces the first, so the level goes from 3 to 4.
  users_.AddLatestAuthData(second);
  EXPECT_EQ(users_.GetUserLevel(), 4);
}

TEST_F(UserManagerTest, DeveloperResetDeletesEveryKeyWhenXGoesDown) {
  Input& input = scene_.Service<Input>();
  // Three keys are stored but only "user" belongs to the profile, which shows that the reset
  // clears the whole store. The plain frame that follows shows that a frame without a key press
  // deletes nothing.
  users_.SetUserToken("tok");
  prefs_.SetInt("mute", 1);
  prefs_.SetString("lastUsedUrl", "http://127.0.0.1");
  scene_.Frame(1.0f / 60.0f);
  EXPECT_TRUE(prefs_.HasKey("mute"));

  LogCapture log;
  input.PressKey(Key::Escape);  // another key does nothing
  scene_.Frame(1.0f / 60.0f);
  EXPECT_TRUE(prefs_.HasKey("mute"));
  // An "x" typed into a focused text field (an address with an x in it) is text, not the reset.
  InputField& field = scene_.CreateEntity("Address").AddComponent<InputField>();
  field.Focus();
  input.PressKey(Key::X);
  scene_.Frame(1.0f / 60.0f);
  EXPECT_TRUE(prefs_.HasKey("mute"));
  EXPECT_EQ(users_.GetUserToken(), "tok");
  // Focus has to go before X is pressed again, because the same key is ignored while the field
  // holds it.
  field.Blur();
  input.PressKey(Key::X);
  scene_.Frame(1.0f / 60.0f);
  EXPECT_FALSE(prefs_.HasKey("user"));
  EXPECT_FALSE(prefs_.HasKey("mute"));
  EXPECT_FALSE(prefs_.HasKey("lastUsedUrl"));
  EXPECT_EQ(users_.GetUserToken(), "");
  // The deletion is expected in every build, its log line only in a developer build.
  EXPECT_EQ(log.Contains("USERDATA -- Deleted Player Data"), TarqBuildSettings::DevBuild);
}

TEST(GameControllerTest, NetworkErrorIsCountedAndLogged) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  GameController& game = scene.CreateEntity("Game").AddComponent<GameController>();
  ASSERT_EQ(scene.Main<GameController>(), &game);
  LogCapture log;
  // The counter goes up in every build, while the "MATCH -- " line depends on the build flag.
  game.HandleNetworkError();
  EXPECT_EQ(game.NetworkErrorCount(), 1);
  EXPECT_EQ(log.Contains("MATCH -- "), TarqBuildSettings::DevBuild);
}

}  // namespace
}  // namespace brindle
