#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_scanner.h"

namespace brindle {
namespace {

// The string reader finds the end of plain text many bytes at a time, and copies blocks whose
// only escapes are escaped quotes whole: each kind of byte that ends such a run, at every place
// in and across those blocks, in plain text and in a record's text sent as a string, must be
// read as nlohmann reads it.
TEST(JsonScannerTest, StringsAgreeWithNlohmannWhereverTheirSpecialBytesFall) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n",  "\\u00e9", "\xc3\xa9", "\xe2\x82\xac",
                                  "\x01", "\x7f", "\xff", "\xc3",    "\"",       "\\"};
  auto repeated = [](std::string_view piece, size_t length) {
    std::string text;
    while (text.size() < length) text += piece;
    return text.substr(0, length);
  };
  for (const std::string_view background : {"a", "\\\"id\\\":\\\"p1\\\",", "\\\"\\\""}) {
    for (const std::string& special : specials) {
      for (size_t before = 0; before < 40; ++before) {
        std::string prefix = repeated(background, before);
        if (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();  // not half an escape
        const std::string text = '"' + prefix + special + repeated(background, 50) + '"';
        JsonScanner scanner(text);
        std::string read;
        bool ok = scanner.ReadString(read) == ScanResult::Ok;
        scanner.SkipWhitespace();
        ok = ok && scanner.AtEnd();  // the whole text is that one string
        const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_EQ(ok, reference.is_string()) << text;
        if (ok) {
          EXPECT_EQ(read, reference.get<std::string>()) << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brindle
