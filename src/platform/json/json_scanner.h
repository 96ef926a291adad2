#pragma once
// A one-pass JSON scanner for reading values straight from their text (the wire records, the
// Socket.IO packets), without building a document first. It accepts and rejects exactly the
// texts nlohmann::json::parse does (RFC 8259, UTF-8 checked in strings, \u escapes with paired
// surrogates, an optional UTF-8 byte order mark at the very start, a NUL byte ending the text).
// Where it cannot give nlohmann's result exactly and cheaply, a step answers Fallback and the
// caller reads the whole text through the document.

#include <cstdint>
#include <string>
#include <string_view>

namespace brindle {

// How a scanning step ended.
enum class ScanResult {
  Ok,
  NotJson,   // the text is not JSON, whatever follows
  Fallback,  // only the document path gives the exact result for this text
};

// A JSON number with nlohmann's type: integer text that fits 64 bits is an integer (unsigned
// without a sign), every other number a double.
struct ScannedNumber {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsignedValue = 0;
  std::int64_t signedValue = 0;
  double floatValue = 0.0;

  double AsDouble() const;  // as nlohmann's get<double>() gives it
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Skips the byte order mark, if any; false when the text starts with a broken one.
  bool SkipByteOrderMark();
  void SkipWhitespace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  // The next byte, or NUL at the end (which every caller treats as the end too).
  char Peek() const { return at_ != end_ ? *at_ : '\0'; }
  bool Consume(char expected) {
    if (Peek() != expected || at_ == end_) return false;
    ++at_;
    return true;
  }
  // True when nothing but the end (or a NUL byte, which ends nlohmann's input) follows.
  bool AtEnd() const { return at_ == end_ || *at_ == '\0'; }

  // At a '"': the decoded string into `out` (replacing its content).
  ScanResult ReadString(std::string& out) { return ScanString(&out); }
  // At a '"': the decoded key, valid until the next key is read.
  ScanResult ReadKey(std::string_view& key);
  // At a '-' or a digit.
  ScanResult ReadNumber(ScannedNumber& number);
  // At a 't' or an 'f'; NotJson when the literal is neither true nor false.
  ScanResult ReadBool(bool& value);
  // At an 'n'; NotJson when the literal is not null.
  ScanResult ReadNull() { return ReadLiteral("null") ? ScanResult::Ok : ScanResult::NotJson; }
  // Any value, validated and dropped. Iterative; nesting beyond kMaxSkipDepth falls back.
  ScanResult SkipValue();

  static constexpr int kMaxSkipDepth = 128;

 private:
  ScanResult ScanString(std::string* out);  // out null: validate only
  ScanResult ScanNumber(ScannedNumber* number);
  bool ReadLiteral(std::string_view literal);
  // After a '{' or a ',' inside an object: the key and its ':'.
  ScanResult SkipKeyAndColon();

  const char* at_;
  const char* end_;
  std::string key_;  // a key that held escapes, decoded
};

}  // namespace brindle
