/*
 * Turns raw request text into checked strings, and encodes text for forms. Forms and paths are
 * first split at their literal separators, and only then is each piece percent-decoded and tested
 * for UTF-8 and control characters. Escaped separators therefore stay data, and the tests see the
 * bytes that callers will use. The first bad piece makes the whole parse return nothing.
 */
#include "server/web/forms.h"

#include <algorithm>

namespace brindle::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Decoded text that is fit to handle: valid UTF-8, no control characters.
std::optional<std::string> DecodeText(std::string_view text, bool plusIsSpace) {
  std::optional<std::string> decoded = PercentDecode(text, plusIsSpace);
  // Tested after decoding because the escapes hide the bytes: "%00" is plain ASCII until it
  // becomes a NUL.
  if (!decoded || !IsValidUtf8(*decoded) || HasControlCharacter(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, codePoint = lead & 0x07u;
    } else {
      return false;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
    }
    // A sequence cut off by the end of the text is refused here, before the loop below reads its
    // continuation bytes.
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = codePoint << 6 | (next & 0x3Fu);
    }
    // The lead byte alone cannot rule these out. E0 80 AF gives 0x2F, which fits in one byte; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    const bool overlong =
        (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // An escape needs three characters including the "%", so "%4" at the end is refused before
      // the digits are read.
      if (text.size() - i < 3) return std::nullopt;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      // Skips both digits, so decoded output is never scanned again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return decoded;
}

std::string FormEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded.push_back(c);
    } else if (c == ' ') {
      encoded.push_back('+');
    } else {
      encoded += {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
  }
  return encoded;
}

std::optional<Form> Form::Parse(std::string_view encoded, std::string* error) {
  auto fail = [error](const char* what) -> std::optional<Form> {
    if (error) *error = what;
    return std::nullopt;
  };
  Form form;
  size_t start = 0;
  // The last field sets `start` to size + 1, which ends the loop. An empty input passes once with
  // an empty field and gives an empty form.
  while (start <= encoded.size()) {
    size_t end = encoded.find('&', start);
    if (end == std::string_view::npos) end = encoded.size();
    const std::string_view field = encoded.substr(start, end - start);
    start = end + 1;
    if (field.empty()) continue;

    // Only the first "=" separates, so "a=b=c" has the value "b=c". An escaped "%3D" or "%26" is
    // still encoded here and cannot split anything.
    const size_t equals = field.find('=');
    std::optional<std::string> name = DecodeText(field.substr(0, equals), true);
    std::optional<std::string> value = equals == std::string_view::npos
                                           ? std::string()
                                           : DecodeText(field.substr(equals + 1), true);
    if (!name || !value) return fail("malformed form field");
    if (name->empty()) return fail("form field without a name");
    // Compares decoded names, so "a=1&%61=2" counts as a repeat.
    if (form.Get(*name)) return fail("repeated form field");
    if (form.fields_.size() == kMaxFields) return fail("too many form fields");
    form.fields_.emplace_back(std::move(*name), std::move(*value));
  }
  return form;
}

// The view points into `fields_`: it must not be kept past a Merge into this form, which may move
// the strings, or past the form itself.
std::optional<std::string_view> Form::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

bool Form::Merge(const Form& other) {
  // All names are checked before anything is inserted, which keeps this form unchanged on failure.
  for (const auto& field : other.fields_)
    if (Get(field.first)) return false;
  fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
  return true;
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  const size_t question = target.find('?');
  const std::string_view rawPath = target.substr(0, question);
  RequestTarget result;
  if (question != std::string_view::npos) result.query = target.substr(question + 1);

  // Segment by segment, so an escaped "/" ("%2F") cannot hide a "..".
  size_t start = 1;
  result.path = "/";
  for (;;) {
    const size_t slash = rawPath.find('/', start);
    // Without a further slash the length is huge and substr clamps it to the rest of the path.
    const std::string_view raw = rawPath.substr(start, slash - start);
    std::optional<std::string> segment = DecodeText(raw, false);
    // The comparison uses the decoded segment, so "%2e%2e" is refused like "..". Empty segments
    // pass, so "/a//b" and a trailing slash are kept as they are.
    if (!segment || *segment == "." || *segment == ".." || segment->find('/') != std::string::npos)
      return std::nullopt;
    result.path += *segment;
    if (slash == std::string_view::npos) break;
    result.path += '/';
    start = slash + 1;
  }
  return result;
}

}  // namespace brindle::server
