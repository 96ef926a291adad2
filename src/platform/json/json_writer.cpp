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

void JsonAppender::Grow(std::size_t count) {
  const std::size_t written = Written();
  // The string's whole capacity first: a caller may have reserved what it expects.
  out_.resize(std::max({out_.capacity(), 2 * written, written + count + 256}));
  at_ = out_.data() + written;
  end_ = out_.data() + out_.size();
}

void JsonAppender::AppendToString(void (*append)(std::string& out, std::string_view text),
                                  std::string_view text) {
  out_.resize(Written());
  append(out_, text);
  at_ = end_ = out_.data() + out_.size();
}

void JsonAppender::String(std::string_view text) {
  // Plain ASCII takes at most two bytes a byte: written in one pass into that much room,
  // without a branch per escape, since a record sent inside an event is full of quotes.
  char* at = Room(2 + 2 * text.size());
  *at++ = '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const unsigned char kind = kEscapeKinds[byte];
    if (kind == kRare) [[unlikely]]
      return AppendToString(AppendRareJsonString, text);
    *at = '\\';
    at += kind;  // the backslash stays only before a byte that needs it
    *at++ = kEscapedAs[byte];
  }
  *at++ = '"';
  at_ = at;
}

void JsonAppender::NestedString(std::string_view text) {
  // Ids and number texts, nearly all there is, need no escape at either level.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return kEscapeKinds[static_cast<unsigned char>(c)] == kPlain; })) {
    Put("\\\"");
    Put(text);
    Put("\\\"");
    return;
  }
  std::string inner, outer;
  AppendJsonString(inner, text);
  AppendJsonString(outer, inner);
  Put(std::string_view(outer).substr(1, outer.size() - 2));  // the outer quotes are the document's
}

void JsonAppender::Number(double value) {
  char* at = Room(64);  // the size of nlohmann's own number buffer
  at_ = nlohmann::detail::to_chars(at, at + 64, value);
}

void JsonAppender::Number(int value) {
  char* at = Room(16);
  at_ = std::to_chars(at, at + 16, value).ptr;
}

void AppendJsonString(std::string& out, std::string_view text) {
  JsonAppender(out).String(text);
}

void AppendNestedJsonString(std::string& out, std::string_view text) {
  JsonAppender(out).NestedString(text);
}

void AppendJsonNumber(std::string& out, double value) {
  JsonAppender(out).Number(value);
}

void AppendJsonNumber(std::string& out, int value) {
  JsonAppender(out).Number(value);
}

}  // namespace brindle
