/*
 * Routes each log line through one process-wide sink, which is stderr until another is installed.
 * LogInfo, LogWarning and LogError differ only in the level they hand to that sink. LogQuote turns
 * outside text into a bounded, single-line quoted form before it goes into a line, and LogLimiter
 * thins out repeated warnings before they reach LogWarning. LogCapture swaps itself in as the sink
 * for its lifetime and puts the earlier one back when it goes.
 */
#include "platform/log.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/json/utf8.h"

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
  // Built on first use, so a line logged during another file's static initialisation still finds a
  // sink.
  static LogSink sink = WriteToStderr;
  return sink;
}

void Write(LogLevel level, std::string_view line) {
  CurrentSink()(level, line);
}

// Code points that are valid text but break or reorder what follows them where a log is read:
// the C1 controls (NEL among them), the line and paragraph separators, the direction marks and
// overrides.
bool Disguises(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point of a well-formed sequence of `length` (2 to 4) bytes.
char32_t DecodeUtf8(const char* at, size_t length) {
  const auto byte = [at](size_t i) { return char32_t(static_cast<unsigned char>(at[i])); };
  // The shift leaves the lead byte's payload mask: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 80
  // A8 gives 0x2, then 0x80, then 0x2028.
  char32_t c = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = c << 6 | (byte(i) & 0x3F);
  return c;
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string LogQuote(std::string_view outside, size_t maxBytes) {
  std::string out = "\"";
  const char* at = outside.data();
  const char* const end = at + outside.size();
  // The limit counts input bytes; escapes can make the result longer than `maxBytes`.
  const char* const stop = at + std::min(outside.size(), maxBytes);
  while (at < stop) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      // Checked against `end`, not `stop`: a character crossing the cut must be seen as
      // well-formed, or its first bytes would be escaped as invalid.
      const size_t length = Utf8SequenceLength(at, end);
      if (length == 0) {
        AppendHex(out, "\\x", byte, 2);
        ++at;
        continue;
      }
      if (at + length > stop) break;  // a character the cut would split is left out whole
      const char32_t c = DecodeUtf8(at, length);
      if (Disguises(c)) {
        // Four digits are enough, as Disguises accepts nothing above U+2069.
        AppendHex(out, "\\u", uint32_t(c), 4);
      } else {
        out.append(at, length);
      }
      at += length;
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          AppendHex(out, "\\x", byte, 2);
        } else {
          out += char(byte);
        }
    }
    ++at;
  }
  out += '"';
  if (at < end) out += "...(" + std::to_string(outside.size()) + " bytes)";
  return out;
}

void LogLimiter::Warn(std::string_view kind, std::string_view line) {
  const size_t hash = std::hash<std::string_view>{}(kind);
  auto count = std::find_if(counts_.begin(), counts_.end(),
                            [hash](const Count& known) { return known.kind == hash; });
  if (count == counts_.end()) {
    if (counts_.size() < kKinds) counts_.push_back({hash});
    // Either the entry just added or, with the table full, the last one, which the 16th kind then
    // shares with all later ones.
    count = counts_.end() - 1;
  }
  const uint64_t number = ++count->warnings;
  // Past the first few, only the warnings numbered 2, 4, 8... times kInFull are written.
  const bool doubled = number % kInFull == 0 && std::has_single_bit(number / kInFull);
  if (number > kInFull && !doubled) return;
  // Warning 10 follows written warning 5, so 10 - 1 - 5 = 4 were held back (6 to 9); for the first
  // five this is 0.
  const uint64_t heldBack = number - 1 - std::exchange(count->lastWritten, number);
  if (heldBack == 0) return LogWarning(line);
  LogWarning(std::string(line) + " (" + std::to_string(heldBack) + " more like it held back)");
}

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
  // Must follow the move above, which leaves the current sink in an unspecified state.
  CurrentSink() = sink ? std::move(sink) : LogSink(WriteToStderr);
  return previous;
}

// The sink holds `this`, so the object must stay in place; `lines_` is declared before `previous_`
// and thus exists before the sink is installed.
LogCapture::LogCapture()
    : previous_(SetLogSink([this](LogLevel level, std::string_view line) {
        lines_.push_back({level, std::string(line)});
      })) {}

LogCapture::~LogCapture() {
  // Nested captures must end in reverse order, or a sink pointing to a destroyed capture is put
  // back.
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
