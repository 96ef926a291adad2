#include "wire/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/json/float_chars.h"

namespace brindle {
namespace {

constexpr int kSignificantDigits = 7;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The white space of the decimal parser: tab, line feed, vertical tab, form feed, carriage
// return and space.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string FormatNumberText(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0.0f) return "0";  // also negative zero
  // A whole number of fewer than eight digits is written as it is, and a rotation is mostly
  // one: the integer writer does that several times faster than the general one below.
  if (std::fabs(value) < 1e7f && value == std::trunc(value)) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int32_t>(value));
    return std::string(buffer, result.ptr);
  }

  // The general form with 7 significant digits picks the exponent form exactly when the
  // rounded decimal exponent is below -4 or at least 7, drops trailing zeros and writes at
  // least two exponent digits with their sign; to_chars does it in the C locale whatever the
  // process locale is. Only the exponent letter differs.
  char buffer[32];
  const auto result = FloatToChars(buffer, buffer + sizeof buffer, value, kSignificantDigits);
  std::string text(buffer, result.ptr);
  std::replace(text.begin(), text.end(), 'e', 'E');
  return text;
}

std::optional<float> ParseNumberText(std::string_view text) {
  size_t i = 0;
  const size_t end = text.size();
  while (i < end && IsSpace(text[i])) ++i;

  // The cleaned number for from_chars: digits, one full stop, exponent, no commas, no '+'.
  std::string clean;
  clean.reserve(end - i);
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Decimal exponent of the first non-zero digit, to tell an underflow from an overflow when
  // the value is beyond the float range. Saturates instead of overflowing on absurd inputs.
  long magnitude = 0;
  bool seenNonZero = false;
  int digitCount = 0;

  while (i < end && (IsDigit(text[i]) || (text[i] == ',' && digitCount > 0))) {
    if (text[i] != ',') {
      if (text[i] != '0' && !seenNonZero) seenNonZero = true;
      if (seenNonZero && magnitude < 100000) ++magnitude;
      clean.push_back(text[i]);
      ++digitCount;
    }
    ++i;
  }
  if (seenNonZero) --magnitude;  // n integer digits put the first one at 10^(n-1)
  if (i < end && text[i] == '.') {
    clean.push_back('.');
    ++i;
    while (i < end && IsDigit(text[i])) {
      if (!seenNonZero) {
        if (text[i] != '0') {
          seenNonZero = true;
        }
        if (magnitude > -100000) --magnitude;
      }
      clean.push_back(text[i]);
      ++digitCount;
      ++i;
    }
  }
  if (digitCount == 0) return std::nullopt;

  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    clean.push_back('e');
    ++i;
    long exponent = 0;
    bool exponentNegative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      clean.push_back(text[i++]);
    }
    const size_t exponentStart = i;
    while (i < end && IsDigit(text[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      clean.push_back(text[i++]);
    }
    if (i == exponentStart) return std::nullopt;
    magnitude += exponentNegative ? -exponent : exponent;
  }

  while (i < end && IsSpace(text[i])) ++i;
  if (i != end) return std::nullopt;

  float value = 0.0f;
  const auto result = FloatFromChars(clean.data(), clean.data() + clean.size(), value);
  if (result.ptr != clean.data() + clean.size()) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for a float reads as zero; too large is refused like an infinity text.
    if (magnitude >= 0) return std::nullopt;
    value = 0.0f;
  } else if (result.ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace brindle
