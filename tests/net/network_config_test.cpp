// The web API's base addresses and their settings.

#include "net/network_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/build_settings.h"
#include "platform/log.h"

namespace brindle {
namespace {

// Checks how the host and local address settings become the base addresses, which values are
// refused, and which source of a setting wins. The settings are static state of NetworkConfig,
// shared by the whole test program, so a value left by one test would be seen by the next.
// TearDown therefore clears both environment variables and puts both defaults back through the
// same setters the tests use.
class NetworkConfigTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("BRINDLE_API_HOST");
    unsetenv("BRINDLE_LOCAL_ADDRESS");
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
    NetworkConfig::SetLocalHostAddress(NetworkConfig::kDefaultLocalHostAddress);
  }
};

TEST_F(NetworkConfigTest, AddressesAreBuiltAroundTheHostSetting) {
  EXPECT_EQ(NetworkConfig::DevHost(), "http://localhost:7000/brindleapi/");
  EXPECT_EQ(NetworkConfig::ReleaseHost(), "https://localhost/brindleapi/");
  // The expected value follows the build's own constant, so the check holds in a development build
  // and in a release build.
  EXPECT_EQ(NetworkConfig::ApiHost(),
            TarqBuildSettings::DevBuild ? NetworkConfig::DevHost() : NetworkConfig::ReleaseHost());
  EXPECT_EQ(NetworkConfig::LocalHostAddress(), "http://localhost/");

  ASSERT_TRUE(NetworkConfig::SetApiHostName("api.example.org"));
  EXPECT_EQ(NetworkConfig::DevHost(), "http://api.example.org:7000/brindleapi/");
  EXPECT_EQ(NetworkConfig::ReleaseHost(), "https://api.example.org/brindleapi/");
  // A port in the setting replaces both default ports.
  ASSERT_TRUE(NetworkConfig::SetApiHostName("127.0.0.1:7100"));
  EXPECT_EQ(NetworkConfig::DevHost(), "http://127.0.0.1:7100/brindleapi/");
  // Colons inside the brackets belong to the IPv6 address and are not taken for a port: "[::1]"
  // keeps the default 7000, while "[::1]:8000" replaces it.
  ASSERT_TRUE(NetworkConfig::SetApiHostName("[::1]"));
  EXPECT_EQ(NetworkConfig::DevHost(), "http://[::1]:7000/brindleapi/");
  ASSERT_TRUE(NetworkConfig::SetApiHostName("[::1]:8000"));
  EXPECT_EQ(NetworkConfig::ReleaseHost(), "https://[::1]:8000/brindleapi/");
}

TEST_F(NetworkConfigTest, SettingsThatWouldChangeTheAddressAreRefused) {
  // A good name goes in first, so that the loop can show a refusal leaves the earlier setting in
  // place.
  ASSERT_TRUE(NetworkConfig::SetApiHostName("good.example"));
  const char* const bad[] = {"",
                             "evil.example/x?",
                             "user@evil.example",
                             "a b",
                             "host:0",
                             "host:99999",
                             "host:",
                             "[::1",
                             "[zz]",
                             "host:80:81",
                             "evil#"};
  for (const char* host : bad) {
    // A fresh capture in each pass, so the count of one warning belongs to this host alone.
    LogCapture log;
    EXPECT_FALSE(NetworkConfig::SetApiHostName(host)) << host;
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u) << host;
    EXPECT_EQ(NetworkConfig::ApiHostName(), "good.example");
  }
  LogCapture log;
  EXPECT_FALSE(NetworkConfig::SetLocalHostAddress("ftp://127.0.0.1/"));
  EXPECT_FALSE(NetworkConfig::SetLocalHostAddress("http://127.0.0.1"));  // no final slash
  EXPECT_FALSE(NetworkConfig::SetLocalHostAddress("http://x@127.0.0.1/"));
  EXPECT_TRUE(NetworkConfig::SetLocalHostAddress("http://127.0.0.1:8080/"));
  EXPECT_EQ(NetworkConfig::LocalHostAddress(), "http://127.0.0.1:8080/");
}

TEST_F(NetworkConfigTest, EnvironmentThenCommandLine) {
  // The last argument 1 makes setenv replace a value the surrounding shell may already have set.
  setenv("BRINDLE_API_HOST", "env.example", 1);
  setenv("BRINDLE_LOCAL_ADDRESS", "http://10.0.0.2/", 1);
  const char* noArguments[] = {"brindle"};
  NetworkConfig::LoadSettings(1, noArguments);
  EXPECT_EQ(NetworkConfig::ApiHostName(), "env.example");
  EXPECT_EQ(NetworkConfig::LocalHostAddress(), "http://10.0.0.2/");

  // The environment variables are still set here, so this shows the command line winning over
  // them. It covers both ways to write an option, "--name=value" in one argument and the value in
  // the next one, and an unrelated option in front.
  const char* arguments[] = {"brindle", "--headless", "--api-host=cli.example", "--local-address",
                             "http://10.0.0.3:81/"};
  NetworkConfig::LoadSettings(5, arguments);
  EXPECT_EQ(NetworkConfig::ApiHostName(), "cli.example");
  EXPECT_EQ(NetworkConfig::LocalHostAddress(), "http://10.0.0.3:81/");
}

}  // namespace
}  // namespace brindle
