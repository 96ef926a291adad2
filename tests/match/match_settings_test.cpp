// The match server's settings on brindle-server's command line.

#include <gtest/gtest.h>

#include "server/settings.h"

namespace brindle::server {
namespace {

// The lookup answers null for every name, so a case sees its own arguments and the defaults, not
// variables set where the tests run.
SettingsResult Parse(const std::vector<std::string>& arguments) {
  return ParseSettings(arguments, [](const char*) -> const char* { return nullptr; });
}

TEST(MatchSettings, ConformanceSwitchAndMatchOptions) {
  const SettingsResult parsed =
      Parse({"--conformance", "--turn-time", "5", "--ai-wait", "3", "--ai-candidates", "50",
             "--ai-pause", "0", "--rejoin-grace", "0", "--ai-workers", "3"});
  // An assertion, not an expectation: the lines below dereference the settings, so a refused
  // command line has to end the test here, with the parser's message.
  ASSERT_TRUE(parsed.settings) << parsed.message;
  EXPECT_TRUE(parsed.settings->conformance);
  EXPECT_EQ(parsed.settings->turnSeconds, 5);
  EXPECT_EQ(parsed.settings->aiWaitSeconds, 3);
  EXPECT_EQ(parsed.settings->aiCandidates, 50);
  // Zero is a valid pause and a valid grace, not a sign that the option is absent: without the
  // options they are 1200 and 20, as checked below.
  EXPECT_EQ(parsed.settings->aiPauseMs, 0);
  EXPECT_EQ(parsed.settings->rejoinGraceSeconds, 0);
  EXPECT_EQ(parsed.settings->aiWorkers, 3u);

  const SettingsResult defaults = Parse({});
  ASSERT_TRUE(defaults.settings);
  EXPECT_FALSE(defaults.settings->conformance);
  EXPECT_EQ(defaults.settings->aiWaitSeconds, 8);
  EXPECT_EQ(defaults.settings->aiPauseMs, 1200);
  EXPECT_EQ(defaults.settings->rejoinGraceSeconds, 20);
  EXPECT_EQ(defaults.settings->aiWorkers, 0u);  // one per core

  const SettingsResult fromEnvironment = ParseSettings({}, [](const char* name) -> const char* {
    // Comparing through a string_view compares the characters; == on two char pointers would
    // compare addresses.
    const std::string_view n = name;
    return n == "BRINDLE_REJOIN_GRACE" ? "45" : n == "BRINDLE_AI_WORKERS" ? "8" : nullptr;
  });
  ASSERT_TRUE(fromEnvironment.settings) << fromEnvironment.message;
  // 45 and 8 differ from the defaults 20 and 0, so they can only have come from the lookup.
  EXPECT_EQ(fromEnvironment.settings->rejoinGraceSeconds, 45);
  EXPECT_EQ(fromEnvironment.settings->aiWorkers, 8u);
}

// Each pair is parsed alone, so one refusal cannot hide another value being accepted.
TEST(MatchSettings, ValuesOutsideTheirRangeAreRefused) {
  // The AI must come before the device's 30 s matchmaking time-out.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--ai-wait", "30"},
                                                                     {"--turn-time", "0"},
                                                                     {"--ai-candidates", "-1"},
                                                                     {"--ai-pause", "10001"},
                                                                     {"--rejoin-grace", "-1"},
                                                                     {"--rejoin-grace", "601"},
                                                                     {"--ai-workers", "-1"},
                                                                     {"--ai-workers", "1025"}})
    EXPECT_FALSE(Parse(arguments).settings) << arguments[0];
}

}  // namespace
}  // namespace brindle::server
