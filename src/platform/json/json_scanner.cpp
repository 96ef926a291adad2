#include "platform/json/json_scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/float_chars.h"
#include "platform/json/short_escapes.h"
#include "platform/json/utf8.h"

namespace brindle {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a string may hold as they are: everything but control characters, the quote, the
// backslash and the start of a multi-byte sequence, which is checked on its own.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
  return plain;
}();

#if defined(__SSE2__)
// One bit per byte of `bytes` that is not plain string text: as signed bytes, the control
// characters and the bytes of multi-byte sequences are exactly those below the space.
int SpecialBytes(__m128i bytes) {
  const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                       _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
  return _mm_movemask_epi8(special);
}
#endif

// The first byte at or after `at` that is not plain string text, or `end`. Sixteen bytes at a
// time where SSE2 is there (every x86-64).
const char* SkipPlainStringBytes(const char* at, const char* end) {
#if defined(__SSE2__)
  while (end - at >= 16) {
    if (const int mask = SpecialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))))
      return at + __builtin_ctz(unsigned(mask));
    at += 16;
  }
#endif
  while (at != end && kPlainStringBytes[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

// What each byte after a backslash stands for; 0 for \u and for what is no escape at all.
constexpr std::array<char, 256> kUnescaped = [] {
  std::array<char, 256> plain{};
  for (const ShortEscape& escape : kShortEscapes)
    plain[static_cast<unsigned char>(escape.letter)] = escape.byte;
  return plain;
}();

// The decoded bytes of a string with escapes, written through a pointer into a buffer the
// thread keeps, then copied to the string at its exact length: a record sent inside an event is
// mostly escaped quotes, append and push_back per escape cost several times the byte they add,
// and growing the string itself would allocate again at every doubling.
class DecodedString {
 public:
  explicit DecodedString(std::string& out) : out_(out), buffer_(ThreadBuffer()) {}
  ~DecodedString() {
    out_.assign(buffer_.data(), length_);
    if (buffer_.size() > kKeptBuffer) buffer_ = std::string();
  }
  DecodedString(const DecodedString&) = delete;
  DecodedString& operator=(const DecodedString&) = delete;

  void Append(const char* from, std::size_t count) {
    std::memcpy(Reserve(count), from, count);
    length_ += count;
  }
  void Push(char byte) {
    *Reserve(1) = byte;
    ++length_;
  }
  // Copies the blocks of sixteen bytes at `at` whose only escapes are escaped quotes, the whole
  // of a record's text sent as a string but for its ends, and returns the first byte after them.
  // Each escape costs a store there, not a trip through the decoder.
  const char* AppendEscapedQuoteBlocks(const char* at, [[maybe_unused]] const char* end) {
#if defined(__SSE2__)
    while (end - at >= 32) {  // the stores below read up to 31 bytes ahead
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto backslashes =
          unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
      const auto quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
      const auto others = _mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
      // Every backslash followed by a quote within the block (a shifted bit 15 matches no quote),
      // and every quote escaped.
      if (others != 0 || quotes != backslashes << 1) break;
      char* to = Reserve(32);
      unsigned from = 0;
      for (unsigned rest = backslashes; rest != 0; rest &= rest - 1) {
        const auto backslash = unsigned(__builtin_ctz(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from)));
        to += backslash - from;
        from = backslash + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from)));
      length_ = static_cast<std::size_t>(to - buffer_.data()) + 16 - from;
      at += 16;
    }
#endif
    return at;
  }
  // Copies the plain string text at `at` and returns the first byte after it (or `end`). Each
  // sixteen bytes are stored whole before they are looked at and only their plain lead is kept:
  // a record sent inside an event has an escape every few bytes, and a copy of its own length
  // for each would cost more than the bytes it moves.
  const char* AppendPlain(const char* at, const char* end) {
#if defined(__SSE2__)
    while (end - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Reserve(16)), bytes);
      if (const int mask = SpecialBytes(bytes)) {
        const auto plain = static_cast<std::size_t>(__builtin_ctz(unsigned(mask)));
        length_ += plain;
        return at + plain;
      }
      length_ += 16;
      at += 16;
    }
#endif
    const char* const stop = SkipPlainStringBytes(at, end);
    Append(at, static_cast<std::size_t>(stop - at));
    return stop;
  }
  void AppendUtf8(std::uint32_t codepoint) {
    char* at = Reserve(4);
    if (codepoint < 0x80) {
      *at++ = static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
      *at++ = static_cast<char>(0xC0 | (codepoint >> 6));
      *at++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    } else if (codepoint < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (codepoint >> 12));
      *at++ = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (codepoint >> 18));
      *at++ = static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
      *at++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    length_ = static_cast<std::size_t>(at - buffer_.data());
  }

 private:
  static constexpr std::size_t kKeptBuffer = 64 * 1024;  // a larger one is let go after use

  char* Reserve(std::size_t count) {
    if (buffer_.size() - length_ < count) [[unlikely]]
      Grow(count);
    return buffer_.data() + length_;
  }
  [[gnu::noinline]] void Grow(std::size_t count) {
    buffer_.resize(std::max({2 * buffer_.size(), length_ + count, std::size_t{256}}));
  }

  static std::string& ThreadBuffer() {
    thread_local std::string buffer;
    return buffer;
  }

  std::string& out_;
  std::string& buffer_;
  std::size_t length_ = 0;
};

}  // namespace

double ScannedNumber::AsDouble() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(unsignedValue);
    case Kind::Signed:
      return static_cast<double>(signedValue);
    case Kind::Float:
      break;
  }
  return floatValue;
}

bool JsonScanner::SkipByteOrderMark() {
  if (at_ == end_ || static_cast<unsigned char>(*at_) != 0xEF) return true;
  if (end_ - at_ < 3 || static_cast<unsigned char>(at_[1]) != 0xBB ||
      static_cast<unsigned char>(at_[2]) != 0xBF) {
    return false;
  }
  at_ += 3;
  return true;
}

bool JsonScanner::ReadLiteral(std::string_view literal) {
  if (static_cast<std::size_t>(end_ - at_) < literal.size() ||
      std::memcmp(at_, literal.data(), literal.size()) != 0) {
    return false;
  }
  at_ += literal.size();
  return true;
}

ScanResult JsonScanner::ReadBool(bool& value) {
  if (ReadLiteral("true")) {
    value = true;
  } else if (ReadLiteral("false")) {
    value = false;
  } else {
    return ScanResult::NotJson;
  }
  return ScanResult::Ok;
}

ScanResult JsonScanner::ScanString(std::string* out) {
  const char* const text = ++at_;  // after the opening quote
  at_ = SkipPlainStringBytes(at_, end_);
  if (at_ != end_ && *at_ == '"') {
    // Most strings hold no escape and no multi-byte text: one copy.
    if (out) out->assign(text, static_cast<std::size_t>(at_ - text));
    ++at_;
    return ScanResult::Ok;
  }
  std::optional<DecodedString> decoded;
  if (out) {
    decoded.emplace(*out);
    decoded->Append(text, static_cast<std::size_t>(at_ - text));
  }
  // From here on every byte before `at_` is out already.
  for (;;) {
    at_ = decoded ? decoded->AppendPlain(decoded->AppendEscapedQuoteBlocks(at_, end_), end_)
                  : SkipPlainStringBytes(at_, end_);
    if (at_ == end_) return ScanResult::NotJson;
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      ++at_;
      return ScanResult::Ok;
    }
    if (c < 0x20) return ScanResult::NotJson;  // control characters must be escaped
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(at_, end_);
      if (length == 0) return ScanResult::NotJson;
      if (decoded) decoded->Append(at_, length);
      at_ += length;
      continue;
    }
    // A backslash escape.
    if (++at_ == end_) return ScanResult::NotJson;
    const char plain = kUnescaped[static_cast<unsigned char>(*at_)];
    if (plain != 0) {
      if (decoded) decoded->Push(plain);
      ++at_;
      continue;
    }
    if (*at_++ != 'u') return ScanResult::NotJson;
    const auto hex4 = [this]() -> int {
      if (end_ - at_ < 4) return -1;
      int value = 0;
      for (int i = 0; i < 4; ++i) {
        const int digit = HexValue(at_[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
      }
      at_ += 4;
      return value;
    };
    const int first = hex4();
    if (first < 0) return ScanResult::NotJson;
    std::uint32_t codepoint = static_cast<std::uint32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low surrogate.
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return ScanResult::NotJson;
      at_ += 2;
      const int second = hex4();
      if (second < 0xDC00 || second > 0xDFFF) return ScanResult::NotJson;
      codepoint =
          0x10000 + ((codepoint - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
      return ScanResult::NotJson;  // a lone low surrogate
    }
    if (decoded) decoded->AppendUtf8(codepoint);
  }
}

ScanResult JsonScanner::ReadKey(std::string_view& key) {
  // Most keys hold no escape: then the key is the text between the quotes.
  const char* start = at_ + 1;
  const char* plainEnd = SkipPlainStringBytes(start, end_);
  if (plainEnd != end_ && *plainEnd == '"') {
    key = std::string_view(start, static_cast<std::size_t>(plainEnd - start));
    at_ = plainEnd + 1;
    return ScanResult::Ok;
  }
  const ScanResult result = ScanString(&key_);
  key = key_;
  return result;
}

ScanResult JsonScanner::ScanNumber(ScannedNumber* number) {
  const char* start = at_;
  const bool negative = *at_ == '-';
  if (negative) ++at_;
  if (at_ == end_ || !IsDigit(*at_)) return ScanResult::NotJson;
  std::uint64_t magnitude = 0;
  bool beyond64Bits = false;
  if (*at_ == '0') {
    ++at_;  // no digit may follow a leading zero; the caller sees it as the next token
  } else {
    for (; at_ != end_ && IsDigit(*at_); ++at_) {
      const auto digit = static_cast<std::uint64_t>(*at_ - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        beyond64Bits = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
  }
  bool isFloat = false;
  if (at_ != end_ && *at_ == '.') {
    ++at_;
    if (at_ == end_ || !IsDigit(*at_)) return ScanResult::NotJson;
    while (at_ != end_ && IsDigit(*at_)) ++at_;
    isFloat = true;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !IsDigit(*at_)) return ScanResult::NotJson;
    while (at_ != end_ && IsDigit(*at_)) ++at_;
    isFloat = true;
  }

  constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
  if (!isFloat && !beyond64Bits) {
    if (!negative) {
      if (number) *number = {ScannedNumber::Kind::Unsigned, magnitude, 0, 0.0};
      return ScanResult::Ok;
    }
    if (magnitude <= kInt64MinMagnitude) {
      // -(2^63) has no positive int64; unsigned wrap-around gives it exactly.
      const auto value = static_cast<std::int64_t>(~magnitude + 1);
      if (number) *number = {ScannedNumber::Kind::Signed, 0, value, 0.0};
      return ScanResult::Ok;
    }
  }
  // Everything else is a double, correctly rounded as strtod gives it. Beyond the range of
  // double nlohmann rejects the text, and below it strtod's underflow result stands: both are
  // rare enough to leave to the document path.
  double value = 0.0;
  const auto converted = FloatFromChars(start, at_, value);
  if (converted.ec != std::errc{} || converted.ptr != at_) return ScanResult::Fallback;
  if (number) *number = {ScannedNumber::Kind::Float, 0, 0, value};
  return ScanResult::Ok;
}

ScanResult JsonScanner::ReadNumber(ScannedNumber& number) {
  return ScanNumber(&number);
}

ScanResult JsonScanner::SkipKeyAndColon() {
  SkipWhitespace();
  if (Peek() != '"') return ScanResult::NotJson;
  const ScanResult key = ScanString(nullptr);
  if (key != ScanResult::Ok) return key;
  SkipWhitespace();
  return Consume(':') ? ScanResult::Ok : ScanResult::NotJson;
}

ScanResult JsonScanner::SkipValue() {
  bool inObject[kMaxSkipDepth];  // per open container: an object, else an array
  int depth = 0;
  for (;;) {
    // At the start of a value.
    SkipWhitespace();
    ScanResult result = ScanResult::Ok;
    bool opened = false;
    switch (Peek()) {
      case '{':
      case '[': {
        const bool object = *at_ == '{';
        ++at_;
        SkipWhitespace();
        if (Consume(object ? '}' : ']')) break;  // empty
        if (depth == kMaxSkipDepth) return ScanResult::Fallback;
        inObject[depth++] = object;
        if (object) result = SkipKeyAndColon();
        opened = true;
        break;
      }
      case '"':
        result = ScanString(nullptr);
        break;
      case 't':
      case 'f':
      case 'n':
        if (!ReadLiteral("true") && !ReadLiteral("false") && !ReadLiteral("null")) {
          result = ScanResult::NotJson;
        }
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        result = ScanNumber(nullptr);
        break;
      default:
        return ScanResult::NotJson;
    }
    if (result != ScanResult::Ok) return result;
    if (opened) continue;

    // After a value: close containers until one continues with a next value.
    for (;;) {
      if (depth == 0) return ScanResult::Ok;
      SkipWhitespace();
      const bool object = inObject[depth - 1];
      if (Consume(',')) {
        if (object) result = SkipKeyAndColon();
        if (result != ScanResult::Ok) return result;
        break;
      }
      if (!Consume(object ? '}' : ']')) return ScanResult::NotJson;
      --depth;
    }
  }
}

}  // namespace brindle
