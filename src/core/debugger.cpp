/*
 * Puts a channel's name before a message and passes the line to the platform log as information or
 * warning. Both entry points test DevBuild at run time, because its value is fixed only at
 * linking.
 */
#include "core/debugger.h"

#include <string>

#include "core/build_settings.h"
#include "platform/log.h"

namespace brindle {
namespace {

std::string ChannelLine(std::string_view message, LogType channel) {
  std::string_view name;
  switch (channel) {
    case LogType::Default:
      return std::string(message);
    case LogType::INCOMING:
      name = "INCOMING";
      break;
    case LogType::OUTGOING:
      name = "OUTGOING";
      break;
    case LogType::MATCH:
      name = "MATCH";
      break;
    case LogType::USERDATA:
      name = "USERDATA";
      break;
  }
  // A value outside the enumeration is named by its number, as a stored int would read.
  const std::string number = name.empty() ? std::to_string(static_cast<int>(channel)) : "";
  std::string line;
  // 16 covers the longest prefix: "INCOMING" and " -- " take 12, an 11-character int takes 15.
  line.reserve(message.size() + 16);
  line.append(name.empty() ? std::string_view(number) : name).append(" -- ").append(message);
  return line;
}

}  // namespace

void Debugger::I(std::string_view message, LogType channel) {
  // The test comes first, so release builds never build the string.
  if (TarqBuildSettings::DevBuild) LogInfo(ChannelLine(message, channel));
}

void Debugger::W(std::string_view message, LogType channel) {
  if (TarqBuildSettings::DevBuild) LogWarning(ChannelLine(message, channel));
}

}  // namespace brindle
