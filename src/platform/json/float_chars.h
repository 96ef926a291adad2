#pragma once
// Floating point to decimal text and back as std::to_chars and std::from_chars do it: the full
// stop whatever the locale, correctly rounded. The web build's standard library has neither
// for floating point yet; there the C library's printf and strtod stand in, which musl (that
// emscripten ships) rounds correctly and writes and reads in the C locale's form always.

#include <charconv>

namespace brindle {

// As std::from_chars: no white space, no '+', the general format.
std::from_chars_result FloatFromChars(const char* first, const char* last, double& value);
std::from_chars_result FloatFromChars(const char* first, const char* last, float& value);

// As std::to_chars(first, last, value, std::chars_format::general, precision): printf's %.*g.
std::to_chars_result FloatToChars(char* first, char* last, float value, int precision);
// The fewest significant digits that read back as `value`, as std::to_chars(first, last,
// value) picks them. Its choice between the plain and the exponent form may differ on the web:
// read the text back as a number, never compare it as text.
std::to_chars_result ShortestFloatToChars(char* first, char* last, float value);

}  // namespace brindle
