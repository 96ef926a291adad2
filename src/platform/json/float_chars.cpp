/*
 * Converts floating point to decimal text and back through one of two sets of bodies, chosen at
 * compile time by the library's feature macro. With the macro, each function hands straight on to
 * the standard library. Under emscripten, reading takes two steps: NumberEnd marks how much of the
 * range is a number, then Read gives a copy of just that part to the C library. Any other
 * toolchain stops at the #error.
 */
#include "platform/json/float_chars.h"

#include <algorithm>
#include <system_error>

#if !defined(__cpp_lib_to_chars)
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#endif

namespace brindle {

#if defined(__cpp_lib_to_chars)

std::from_chars_result FloatFromChars(const char* first, const char* last, double& value) {
  return std::from_chars(first, last, value);
}

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
  return std::from_chars(first, last, value);
}

std::to_chars_result FloatToChars(char* first, char* last, float value, int precision) {
  return std::to_chars(first, last, value, std::chars_format::general, precision);
}

std::to_chars_result ShortestFloatToChars(char* first, char* last, float value) {
  return std::to_chars(first, last, value);
}

#elif defined(__EMSCRIPTEN__)

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool StartsWithWord(const char* at, const char* last, std::string_view word) {
  if (last - at < static_cast<std::ptrdiff_t>(word.size())) return false;
  for (char w : word) {
    // Setting bit 0x20 folds ASCII capitals, so `word` must be given in lower case.
    if ((*at++ | 0x20) != w) return false;
  }
  return true;
}

// The end of the longest prefix from_chars' general format takes: [-] then digits with an
// optional fraction and exponent, or inf, infinity, nan, nan(chars); `first` when none.
const char* NumberEnd(const char* first, const char* last) {
  const char* at = first;
  if (at != last && *at == '-') ++at;
  // The longer word goes first: with "inf" first, "infinity" would end after three characters.
  for (std::string_view word : {"infinity", "inf"}) {
    if (StartsWithWord(at, last, word)) return at + word.size();
  }
  if (StartsWithWord(at, last, "nan")) {
    at += 3;
    // `at` stays behind the plain nan until the bracket closes: "nan(12)" is taken whole, "nan(12"
    // only up to "nan".
    const char* close = at;
    if (close != last && *close == '(') {
      for (++close; close != last &&
                    (IsDigit(*close) || ((*close | 0x20) >= 'a' && (*close | 0x20) <= 'z') ||
                     *close == '_');) {
        ++close;
      }
      if (close != last && *close == ')') return close + 1;
    }
    return at;
  }
  const char* digits = at;
  while (at != last && IsDigit(*at)) ++at;
  bool any = at != digits;
  if (at != last && *at == '.') {
    const char* fraction = ++at;
    while (at != last && IsDigit(*at)) ++at;
    any = any || at != fraction;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "-." does not.
  if (!any) return first;
  if (at != last && (*at | 0x20) == 'e') {
    // The exponent counts only with a digit in it: "1e+5" is taken whole, "1e+" ends after the
    // "1".
    const char* exponent = at + 1;
    if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
    const char* exponentDigits = exponent;
    while (exponent != last && IsDigit(*exponent)) ++exponent;
    if (exponent != exponentDigits) at = exponent;
  }
  return at;
}

// musl's readers, which emscripten ships, round correctly and read the full stop in every
// locale. Out of range as from_chars has it: an overflow or an underflow to zero leaves
// `value` alone; a subnormal result stands.
template <class T>
std::from_chars_result Read(const char* first, const char* last, T& value) {
  const char* end = NumberEnd(first, last);
  if (end == first) return {first, std::errc::invalid_argument};
  // The C readers need a terminating null, and the cut keeps them to this grammar: of "0x10" they
  // see only "0".
  const std::string text(first, end);
  // Success does not clear errno; a stale ERANGE would make a plain "0" look out of range.
  errno = 0;
  T read;
  if constexpr (sizeof(T) == sizeof(float)) {
    // Reading a double and narrowing it would round twice.
    read = std::strtof(text.c_str(), nullptr);
  } else {
    read = std::strtod(text.c_str(), nullptr);
  }
  if (errno == ERANGE && (read == 0 || std::isinf(read)))
    return {end, std::errc::result_out_of_range};
  value = read;
  return {end, std::errc{}};
}

}  // namespace

std::from_chars_result FloatFromChars(const char* first, const char* last, double& value) {
  return Read(first, last, value);
}

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value) {
  return Read(first, last, value);
}

std::to_chars_result FloatToChars(char* first, char* last, float value, int precision) {
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
  // snprintf returns the full length without the null, so 64 already means cut text. The null is
  // not copied: "0.5" fits in three characters.
  if (length < 0 || length >= static_cast<int>(sizeof text) || length > last - first) {
    return {last, std::errc::value_too_large};
  }
  return {std::copy(text, text + length, first), std::errc{}};
}

std::to_chars_result ShortestFloatToChars(char* first, char* last, float value) {
  // The web build's stand-in (cmake/web-include/charconv).
  return std::to_chars(first, last, value);
}

#else
#error "FloatFromChars needs the standard library's floating from_chars"
#endif

}  // namespace brindle
