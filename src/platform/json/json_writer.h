#pragma once
// The pieces of compact JSON text for writing values (wire records, Socket.IO packets) straight
// to one string, byte for byte as nlohmann's dump(-1, ' ', false, error_handler_t::replace) writes
// the same values.

#include <string>
#include <string_view>

namespace brindle {

// A quoted string: \" \\ \b \f \n \r \t, other control bytes as \u00xx, everything else as is;
// invalid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// The same string as it reads inside JSON text that is itself written as a string (escaped
// twice, its quotes included): a piece of AppendJsonString(out, text of a whole document).
void AppendNestedJsonString(std::string& out, std::string_view text);
void AppendJsonNumber(std::string& out, double value);  // finite values only
void AppendJsonNumber(std::string& out, int value);

}  // namespace brindle
