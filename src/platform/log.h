#pragma once
// The engine's log: one process-wide sink for information, warning and error lines.
// The app writes to stderr; tests install a capturing sink to read every line the game wrote.

#include <cstddef>
#include <cstdint>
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

// Text from outside the process (a peer's event name, a header, a reason it gave) as it may
// stand in a log line: in double quotes, with quotes, backslashes, control characters, bytes
// that are not UTF-8 and the code points that break or reorder lines written as escapes (\n,
// \x1b, \u2028), so the text can neither end its line nor forge another; and cut after
// `maxBytes` bytes, followed by ...(N bytes) with its whole length, so it cannot flood the log.
inline constexpr size_t kLogQuoteBytes = 64;
std::string LogQuote(std::string_view outside, size_t maxBytes = kLogQuoteBytes);

// Bounds the warnings one source writes (a peer's connection that keeps sending what is
// refused): the first kInFull lines are written, then only the one at which the count of
// warnings has doubled again, with the number held back since the line before. So N warnings
// take about kInFull + log2(N / kInFull) lines, and no clock is involved.
class LogLimiter {
 public:
  static constexpr uint64_t kInFull = 5;
  void Warn(std::string_view line);

 private:
  uint64_t warnings_ = 0;     // asked for, written or not
  uint64_t lastWritten_ = 0;  // the number of the last one written
};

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
