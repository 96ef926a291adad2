#pragma once
// JSON's short escapes, for the reader and the writer of strings: the letter after the
// backslash and the byte it stands for.

#include <array>

namespace brindle {

struct ShortEscape {
  char letter;
  char byte;
  bool written;  // the solidus is read escaped, but written as itself (as nlohmann writes it)
};

inline constexpr std::array<ShortEscape, 8> kShortEscapes = {{
    {'"', '"', true},
    {'\\', '\\', true},
    {'b', '\b', true},
    {'f', '\f', true},
    {'n', '\n', true},
    {'r', '\r', true},
    {'t', '\t', true},
    {'/', '/', false},
}};

}  // namespace brindle
