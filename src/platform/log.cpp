#include "platform/log.h"

#include <cstdio>
#include <string>

namespace brindle {
namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

// One write a line, so lines stay whole in a file that other writers append to as well.
void WriteToStderr(LogLevel level, std::string_view line) {
  std::string text = "[";
  text.append(LevelName(level)).append("] ").append(line).append("\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
}

LogSink& CurrentSink() {
  static LogSink sink = WriteToStderr;
  return sink;
}

void Write(LogLevel level, std::string_view line) {
  CurrentSink()(level, line);
}

}  // namespace

void LogInfo(std::string_view line) {
  Write(LogLevel::Info, line);
}
void LogWarning(std::string_view line) {
  Write(LogLevel::Warning, line);
}
void LogError(std::string_view line) {
  Write(LogLevel::Error, line);
}

LogSink SetLogSink(LogSink sink) {
  LogSink previous = std::move(CurrentSink());
  CurrentSink() = sink ? std::move(sink) : LogSink(WriteToStderr);
  return previous;
}

LogCapture::LogCapture()
    : previous_(SetLogSink([this](LogLevel level, std::string_view line) {
        lines_.push_back({level, std::string(line)});
      })) {}

LogCapture::~LogCapture() {
  SetLogSink(std::move(previous_));
}

bool LogCapture::Contains(std::string_view fragment) const {
  for (const Line& line : lines_) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

size_t LogCapture::Count(LogLevel level) const {
  size_t count = 0;
  for (const Line& line : lines_) count += line.level == level;
  return count;
}

}  // namespace brindle
