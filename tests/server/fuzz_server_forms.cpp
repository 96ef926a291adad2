// Arbitrary bytes as a request target and as a form. Neither parser may crash, and whatever
// they accept must hold up: decoded text is valid UTF-8 without control characters, a path
// has no "." or ".." segment, and a form written back out parses to the same fields.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/web/forms.h"

using namespace brindle::server;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool CleanText(std::string_view text) {
  if (!IsValidUtf8(text)) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto target = ParseRequestTarget(input)) {
    Require(target->path.starts_with('/') && CleanText(target->path));
    size_t start = 1;
    while (start <= target->path.size()) {
      size_t end = target->path.find('/', start);
      if (end == std::string::npos) end = target->path.size();
      const std::string_view segment = std::string_view(target->path).substr(start, end - start);
      Require(segment != "." && segment != "..");
      start = end + 1;
    }
    Form::Parse(target->query);
  }

  if (const auto form = Form::Parse(input)) {
    Require(form->Fields().size() <= Form::kMaxFields);
    std::string written;
    for (const auto& [name, value] : form->Fields()) {
      Require(!name.empty() && CleanText(name) && CleanText(value));
      written += FormEncode(name) + "=" + FormEncode(value) + "&";
    }
    const auto again = Form::Parse(written);
    Require(again && again->Fields() == form->Fields());
  }
  return 0;
}
