/*
 * Checks UTF-8 by byte ranges alone, without decoding a code point: the lead byte fixes the length
 * and the range allowed for the second byte. The whole-text check steps over ASCII itself and asks
 * for a sequence length only at other bytes.
 */
#include "platform/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace brindle {

std::size_t Utf8SequenceLength(const char* at, const char* end) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
  const auto inRange = [&](std::size_t i, unsigned char low, unsigned char high) {
    // The bound is tested first, so a sequence cut off by the end gives 0 without a read past it.
    return at + i < end && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char first = byte(0);
  if (first >= 0xC2 && first <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
  if (first >= 0xE0 && first <= 0xEF) {
    // E0 9F BF would be an overlong U+07FF and ED A0 80 the surrogate U+D800; both fail on the
    // second byte.
    const unsigned char low = first == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = first == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (first >= 0xF0 && first <= 0xF4) {
    const unsigned char low = first == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool IsUtf8(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    // Eight ASCII bytes at a time: the usual text has no other.
    std::uint64_t word;
    if (end - at >= 8 && (std::memcpy(&word, at, 8), (word & 0x8080808080808080u) == 0)) {
      at += 8;
    } else if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
    } else if (const std::size_t length = Utf8SequenceLength(at, end); length != 0) {
      at += length;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace brindle
