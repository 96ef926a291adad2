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
// refused): of each kind, the first kInFull lines are written, then only the one at which the
// count of that kind has doubled again, with the number held back since the line before. So N
// warnings of a kind take about kInFull + log2(N / kInFull) lines, and no clock is involved.
// Kinds are counted apart, so that a flood of one does not hide the others; past kKinds of
// them the rest share one count, so a source's counts stay small.
class LogLimiter {
 public:
  static constexpr uint64_t kInFull = 5;
  static constexpr size_t kKinds = 16;
  // `kind` says what the warning is about in a fixed text of ours, never outside text.
  void Warn(std::string_view kind, std::string_view line);

 private:
  struct Count {
    size_t kind;               // the hash of its text
    uint64_t warnings = 0;     // asked for, written or not
    uint64_t lastWritten = 0;  // the number of the last one written
  };
  std::vector<Count> counts_;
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
