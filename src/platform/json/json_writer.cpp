#include "platform/json/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

namespace brindle {

namespace {

// How many bytes each ASCII byte of a string adds when written escaped.
constexpr std::array<unsigned char, 256> kEscapedExtra = [] {
  std::array<unsigned char, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[std::size_t(c)] = 5;  // \u00xx
  for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[std::size_t(c)] = 1;
  return extra;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Sized first, then written through a pointer: a record sent inside an event is full of
  // quotes, and an append per escape would cost more than the escaping.
  std::size_t length = text.size() + 2;
  unsigned char bytesSeen = 0;  // the high bit tells of non-ASCII text
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    length += kEscapedExtra[byte];
    bytesSeen |= byte;
  }
  if (bytesSeen & 0x80) {
    // Non-ASCII text is rare on the wire; nlohmann's own serializer keeps the checking and the
    // replacement of invalid sequences exactly its own.
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  *at++ = '"';
  const char* run = text.data();  // the start of the bytes not yet copied
  const char* const end = text.data() + text.size();
  for (;;) {
    const char* next = run;
    while (next != end && kEscapedExtra[static_cast<unsigned char>(*next)] == 0) ++next;
    at = std::copy(run, next, at);
    if (next == end) break;
    const char c = *next;
    run = next + 1;
    *at++ = '\\';
    switch (c) {
      case '\b':
        *at++ = 'b';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      case '"':
      case '\\':
        *at++ = c;
        break;
      default:
        *at++ = 'u';
        *at++ = '0';
        *at++ = '0';
        *at++ = kHex[static_cast<unsigned char>(c) >> 4];
        *at++ = kHex[static_cast<unsigned char>(c) & 0xF];
    }
  }
  *at = '"';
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
