#pragma once
// The pieces of compact JSON text for writing values (wire records, Socket.IO packets) straight
// to one string, byte for byte as nlohmann's dump(-1, ' ', false, error_handler_t::replace) writes
// the same values.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace brindle {

// Appends pieces to a string through a cursor. The string is grown ahead in large steps and cut
// to what was written when the appender goes, so that a piece costs a bounds check and a copy;
// until then the string holds unwritten bytes past the cursor and is the appender's alone.
class JsonAppender {
 public:
  explicit JsonAppender(std::string& out) : out_(out), at_(out.data() + out.size()), end_(at_) {}
  ~JsonAppender() { out_.resize(Written()); }
  JsonAppender(const JsonAppender&) = delete;
  JsonAppender& operator=(const JsonAppender&) = delete;

  void Put(char c) {
    *Room(1) = c;
    ++at_;
  }
  void Put(std::string_view piece) {
    if (piece.empty()) return;  // which may have no data at all
    std::memcpy(Room(piece.size()), piece.data(), piece.size());
    at_ += piece.size();
  }
  // A quoted string: \" \\ \b \f \n \r \t, other control bytes as \u00xx, everything else as
  // is; invalid UTF-8 replaced by U+FFFD.
  void String(std::string_view text);
  // The same string as it reads inside JSON text that is itself written as a string (escaped
  // twice, its quotes included): a piece of String(the text of a whole document).
  void NestedString(std::string_view text);
  void Number(double value);  // finite values only
  void Number(int value);

 private:
  char* Room(std::size_t count) {
    if (static_cast<std::size_t>(end_ - at_) < count) [[unlikely]]
      Grow(count);
    return at_;
  }
  void Grow(std::size_t count);
  std::size_t Written() const { return static_cast<std::size_t>(at_ - out_.data()); }
  // For the rare pieces written by appending to the string itself.
  void AppendToString(void (*append)(std::string& out, std::string_view text),
                      std::string_view text);

  std::string& out_;
  char* at_;
  char* end_;
};

// One piece each, for callers that write just that.
void AppendJsonString(std::string& out, std::string_view text);
void AppendNestedJsonString(std::string& out, std::string_view text);
void AppendJsonNumber(std::string& out, double value);  // finite values only
void AppendJsonNumber(std::string& out, int value);

}  // namespace brindle
