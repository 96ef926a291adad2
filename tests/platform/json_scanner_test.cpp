#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/json/json_scanner.h"

namespace brindle {
namespace {

// The string reader finds the end of plain text many bytes at a time: each kind of byte that
// ends a plain run, at every place in and across those blocks, must be read as nlohmann reads it.
TEST(JsonScannerTest, StringsAgreeWithNlohmannWhereverTheirSpecialBytesFall) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n",  "\\u00e9", "\xc3\xa9", "\xe2\x82\xac",
                                  "\x01", "\x7f", "\xff", "\xc3",    "\""};
  for (const std::string& special : specials) {
    for (size_t before = 0; before < 40; ++before) {
      const std::string text =
          '"' + std::string(before, 'a') + special + std::string(20, 'b') + '"';
      JsonScanner scanner(text);
      std::string read;
      bool ok = scanner.ReadString(read) == ScanResult::Ok;
      scanner.SkipWhitespace();
      ok = ok && scanner.AtEnd();  // the whole text is that one string
      const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      ASSERT_EQ(ok, reference.is_string()) << before << " " << special;
      if (ok) {
        EXPECT_EQ(read, reference.get<std::string>()) << before << " " << special;
      }
    }
  }
}

}  // namespace
}  // namespace brindle
