#pragma once
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF. JSON
// strings and WebSocket text frames are checked by the same rule.

#include <cstddef>
#include <string_view>

namespace brindle {

// The length of the well-formed sequence at `at` whose first byte is >= 0x80, or 0 when there
// is none before `end`.
std::size_t Utf8SequenceLength(const char* at, const char* end);

bool IsUtf8(std::string_view text);

}  // namespace brindle
