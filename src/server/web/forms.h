#pragma once
// The parsing the web API does itself, on text straight from the network: the request target
// (path and query) and URL-encoded forms (application/x-www-form-urlencoded, in a body or a
// query). Strict: anything malformed is refused as a whole, never half read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::server {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Decodes %XX escapes, and "+" as a space when `plusIsSpace` (forms, not paths). Nothing when
// an escape is not two hex digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// The inverse of form decoding: letters, digits and "-._~" stay, a space becomes "+", every
// other byte %XX.
std::string FormEncode(std::string_view text);

class Form {
 public:
  static constexpr size_t kMaxFields = 32;

  // Nothing when a field is malformed (a bad escape, an empty name, text that is not UTF-8 or
  // holds a control character), a name repeats, or there are more than kMaxFields fields.
  // Empty segments ("a=1&&b=2") are skipped; a field without "=" has an empty value. `error`,
  // when given, says what was wrong without quoting the input.
  static std::optional<Form> Parse(std::string_view encoded, std::string* error = nullptr);

  // The value of a field, or nothing when the form lacks it.
  std::optional<std::string_view> Get(std::string_view name) const;
  // Adds the other form's fields; false (and this form unchanged) when a name is in both.
  bool Merge(const Form& other);

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct RequestTarget {
  std::string path;        // decoded, starting with "/"
  std::string_view query;  // still encoded, without the "?"; a view into the target
};

// An origin-form target ("/path?query"). Nothing when it does not start with "/", holds a bad
// escape, decodes to text that is not UTF-8 or holds a control character (NUL included), or
// has a "." or ".." segment: a name never walks out of its folder.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

}  // namespace brindle::server
