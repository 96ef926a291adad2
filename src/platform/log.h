#pragma once
// The engine's log: one process-wide sink for information, warning and error lines.
// The app writes to stderr; tests install a capturing sink to read every line the game wrote.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

enum class LogLevel { Info, Warning, Error };

using LogSink = std::function<void(LogLevel, std::string_view line)>;

void LogInfo(std::string_view line);
void LogWarning(std::string_view line);
void LogError(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink restores stderr.
LogSink SetLogSink(LogSink sink);

// Collects every line written while it lives; restores the previous sink on destruction.
class LogCapture {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Line>& Lines() const { return lines_; }
  bool Contains(std::string_view fragment) const;
  size_t Count(LogLevel level) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<Line> lines_;
  LogSink previous_;
};

}  // namespace brindle
