#pragma once
// Number text: how positions, rotations and shot vectors travel inside the wire records, as a
// JSON string that holds a decimal number. Both directions ignore the process locale, so a
// device set to a comma-decimal language still writes and reads "0.5".

#include <optional>
#include <string>
#include <string_view>

namespace brindle {

// At most 7 significant digits, trailing fraction zeros dropped, a full stop as the decimal
// point, no group separators; exponent form ("1E-05", "1.234568E+07") when the rounded magnitude
// is below 0.0001 or at least 10000000. Zero, also negative zero, is "0". Values that are not
// finite are written "NaN", "Infinity" and "-Infinity", which ParseNumberText refuses, so such a
// value can never arrive as a position.
std::string FormatNumberText(float value);

// Ordinary decimal parsing: surrounding white space, a leading sign, a fraction after a full
// stop, an exponent (e or E, signed) and commas as group separators in the integer part (ignored)
// are accepted. Nothing when the text is empty, not a number, or not a finite float (NaN and
// infinity texts, or a magnitude beyond the float range); a magnitude too small for a float reads
// as zero.
std::optional<float> ParseNumberText(std::string_view text);

}  // namespace brindle
