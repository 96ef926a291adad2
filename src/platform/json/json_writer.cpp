#include "platform/json/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/json/short_escapes.h"

namespace brindle {

namespace {

// How each byte is written inside a string: as itself, after a backslash, or (rare on the
// wire) by the slow path: other control bytes as \u00xx, and non-ASCII text.
enum EscapeKind : unsigned char { kPlain = 0, kBackslash = 1, kRare = 2 };

constexpr std::array<unsigned char, 256> kEscapeKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[std::size_t(c)] = kRare;
  for (int c = 0x80; c < 0x100; ++c) kinds[std::size_t(c)] = kRare;
  for (const ShortEscape& escape : kShortEscapes)
    if (escape.written) kinds[static_cast<unsigned char>(escape.byte)] = kBackslash;
  return kinds;
}();

// The byte written for each byte: itself, or the letter after the backslash.
constexpr std::array<char, 256> kEscapedAs = [] {
  std::array<char, 256> as{};
  for (int c = 0; c < 0x100; ++c) as[std::size_t(c)] = static_cast<char>(c);
  for (const ShortEscape& escape : kShortEscapes)
    if (escape.written) as[static_cast<unsigned char>(escape.byte)] = escape.letter;
  return as;
}();

// Text with control bytes or non-ASCII bytes.
void AppendRareJsonString(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      // nlohmann's own serializer keeps the checking and the replacement of invalid sequences
      // exactly its own.
      out += nlohmann::json(std::string(text))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kEscapeKinds[byte] == kRare) {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escaped, sizeof escaped);
    } else {
      if (kEscapeKinds[byte] == kBackslash) out += '\\';
      out += kEscapedAs[byte];
    }
  }
  out += '"';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Plain ASCII takes at most two bytes a byte: written in one pass into that much room,
  // without a branch per escape, since a record sent inside an event is full of quotes.
  const std::size_t start = out.size();
  out.resize(start + 2 + 2 * text.size());
  char* at = out.data() + start;
  *at++ = '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const unsigned char kind = kEscapeKinds[byte];
    if (kind == kRare) [[unlikely]] {
      out.resize(start);
      return AppendRareJsonString(out, text);
    }
    *at = '\\';
    at += kind;  // the backslash stays only before a byte that needs it
    *at++ = kEscapedAs[byte];
  }
  *at++ = '"';
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void AppendNestedJsonString(std::string& out, std::string_view text) {
  // Ids and number texts, nearly all there is, need no escape at either level.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return kEscapeKinds[static_cast<unsigned char>(c)] == kPlain; })) {
    out += "\\\"";
    out += text;
    out += "\\\"";
    return;
  }
  std::string inner, outer;
  AppendJsonString(inner, text);
  AppendJsonString(outer, inner);
  out.append(outer, 1, outer.size() - 2);  // the outer quotes belong to the whole document
}

void AppendJsonNumber(std::string& out, double value) {
  std::array<char, 64> buffer;  // the size of nlohmann's own number buffer
  const char* written =
      nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(written - buffer.data()));
}

void AppendJsonNumber(std::string& out, int value) {
  std::array<char, 16> buffer;
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
}

}  // namespace brindle
