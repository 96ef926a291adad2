// The whole start-up flow with a known token, and everything the log sink received: no line may
// hold the token's value. This file runs in the configured build and again in a release build.

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "net/web_api_fixture.h"
#include "platform/log.h"

namespace brindle {
namespace {

TEST(StartUpLogTest, NoLineEverHoldsTheToken) {
  const std::string storedToken = "Stored-Token-3f9a1c";
  test::FixtureWebApi api;
  api.issuedToken = "Issued-Token-77b2e0";
  // Release builds use the HTTPS address; the local-machine switch keeps this on plain loopback.
  test::GameScene game(std::string(NetworkConfig::kDefaultApiHost), api.Origin() + "/");

  LogCapture log;
  game.users->SetUserToken(storedToken);

  // Configuration, then authentication, then the avatar list with its pre-loads, each from the
  // previous one's callback; then an avatar choice and a game request.
  bool listed = false;
  game.network->GetConfigRequest([&] {
    game.network->Authenticate([&] {
      game.network->GetAvatars([&](const GetAvatarsModel& avatars) {
        game.users->SetupAvatars(avatars);
        listed = true;
      });
    });
  });
  ASSERT_TRUE(test::RunFramesUntil(
      game.scene, [&] { return listed && game.network->GetAllAvatars().size() == 3; }));
  game.users->SetSelectedAvatar(2);
  const RequestGameModel request(game.users->GetUserToken(), false);
  ASSERT_TRUE(
      test::RunFramesUntil(game.scene, [&] { return !api.RequestsFor("/setavatar").empty(); }));

  // The tokens did travel: the scan below is over a flow that really used them.
  EXPECT_EQ(api.RequestsFor("/authenticate").at(0).body, "token=" + storedToken);
  EXPECT_EQ(api.RequestsFor("/setavatar").at(0).body, "token=" + api.issuedToken + "&avatar_id=2");
  EXPECT_EQ(request.token, api.issuedToken);
  EXPECT_EQ(game.game->NetworkErrorCount(), 0);

  ASSERT_FALSE(log.Lines().empty());
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find(storedToken), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(api.issuedToken), std::string::npos) << line.text;
  }
  // The lines that would carry a token were written (in development builds) without it.
  EXPECT_TRUE(log.Contains("Requesting game with token: "));
  EXPECT_EQ(log.Contains("INCOMING -- Authentication Result: {\"name\":\"guest\",\"token\":\"\""),
            TarqBuildSettings::DevBuild);
  EXPECT_EQ(log.Contains("USERDATA -- Sending Token For Authentication: "),
            TarqBuildSettings::DevBuild);
}

}  // namespace
}  // namespace brindle
