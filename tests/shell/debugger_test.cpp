// The channel log. This file runs in the configured build and again in a release build.

#include "core/debugger.h"

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "platform/log.h"

namespace brindle {
namespace {

struct ChannelCase {
  LogType channel;
  const char* line;  // what "ready to start" becomes on it
};

// Default adds no prefix; the value cast from 9 is expected to show its number where the others
// show a name.
const ChannelCase kChannels[] = {
    {LogType::Default, "ready to start"},
    {LogType::INCOMING, "INCOMING -- ready to start"},
    {LogType::OUTGOING, "OUTGOING -- ready to start"},
    {LogType::MATCH, "MATCH -- ready to start"},
    {LogType::USERDATA, "USERDATA -- ready to start"},
    {static_cast<LogType>(9), "9 -- ready to start"},
};

TEST(DebuggerTest, WritesChannelLinesOnlyInDevelopmentBuilds) {
  for (const ChannelCase& c : kChannels) {
    // A new capture for each channel keeps earlier channels' lines out of the count and the
    // indices below.
    LogCapture log;
    Debugger::I("ready to start", c.channel);
    Debugger::W("ready to start", c.channel);
    if (TarqBuildSettings::DevBuild) {
      // A wrong count ends the test here, before the indexing below could run past the end.
      ASSERT_EQ(log.Lines().size(), 2u);
      EXPECT_EQ(log.Lines()[0].level, LogLevel::Info);
      EXPECT_EQ(log.Lines()[0].text, c.line);
      EXPECT_EQ(log.Lines()[1].level, LogLevel::Warning);
      EXPECT_EQ(log.Lines()[1].text, c.line);
    } else {
      EXPECT_TRUE(log.Lines().empty()) << c.line;
    }
  }
}

TEST(DebuggerTest, MessageIsWrittenAsItIs) {
  LogCapture log;
  Debugger::I("report goal: HomeGoal", LogType::MATCH);
  // An empty message still counts as a line: the prefix alone, with its trailing space.
  Debugger::I("", LogType::OUTGOING);
  if (TarqBuildSettings::DevBuild) {
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0].text, "MATCH -- report goal: HomeGoal");
    EXPECT_EQ(log.Lines()[1].text, "OUTGOING -- ");
  } else {
    EXPECT_TRUE(log.Lines().empty());
  }
}

}  // namespace
}  // namespace brindle
