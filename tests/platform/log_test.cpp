// Outside text in log lines: quoted so it can neither break its line nor forge another, and cut
// short; and the warnings of one source thinned out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace brindle {
namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct Quoted {
  const char* name;
  std::string outside;
  std::string logged;
};

class LogQuoteTest : public ::testing::TestWithParam<Quoted> {};

TEST_P(LogQuoteTest, WritesOutsideTextAsEscapes) {
  EXPECT_EQ(LogQuote(GetParam().outside, 16), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogQuoteTest,
    ::testing::Values(
        Quoted{"Plain", "request_game", R"("request_game")"}, Quoted{"Empty", "", R"("")"},
        Quoted{"ForgedLine", "x)\n[error] st", R"("x)\n[error] st")"},
        Quoted{"QuotesAndBackslashes", "a\"b\\c", R"("a\"b\\c")"},
        Quoted{"Controls", std::string("\r\t\x1b[2J\0\x7f", 8), R"("\r\t\x1b[2J\x00\x7f")"},
        Quoted{"Utf8Kept", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        Quoted{"NotUtf8", "a\xC0\xAF\xFF\xED\xA0\x80", R"("a\xc0\xaf\xff\xed\xa0\x80")"},
        Quoted{"LineBreakingCodePoints", "\xC2\x85\xE2\x80\xA8\xE2\x80\xAE",
               R"("\u0085\u2028\u202e")"},
        Quoted{"CutAtTheLimit", std::string(1000000, 'a'),
               "\"" + std::string(16, 'a') + "\"...(1000000 bytes)"},
        Quoted{"ExactlyTheLimit", std::string(16, 'b'), "\"" + std::string(16, 'b') + "\""},
        // The euro sign would be split by the cut at 16 bytes: it is left out whole.
        Quoted{"CutBeforeASplitCharacter", std::string(14, 'c') + "\xE2\x82\xAC",
               "\"" + std::string(14, 'c') + "\"...(17 bytes)"},
        Quoted{"CutCountsBytesNotEscapes", std::string(20, '\n'),
               "\"" + Repeat("\\n", 16) + "\"...(20 bytes)"}),
    [](const auto& test) { return std::string(test.param.name); });

// The lines written for N warnings of one source: the first few, then one at each doubling, which
// counts the warnings held back since the line before.
TEST(LogLimiter, WritesTheFirstFewThenOneAtEachDoubling) {
  LogCapture capture;
  LogLimiter limiter;
  for (int i = 1; i <= 1000; ++i) limiter.Warn("bad event " + std::to_string(i));
  std::vector<std::string> lines;
  for (const LogCapture::Line& line : capture.Lines()) {
    EXPECT_EQ(line.level, LogLevel::Warning);
    lines.push_back(line.text);
  }
  const std::vector<std::string> expected = {
      "bad event 1",
      "bad event 2",
      "bad event 3",
      "bad event 4",
      "bad event 5",
      "bad event 10 (4 more from the same source held back since its last line)",
      "bad event 20 (9 more from the same source held back since its last line)",
      "bad event 40 (19 more from the same source held back since its last line)",
      "bad event 80 (39 more from the same source held back since its last line)",
      "bad event 160 (79 more from the same source held back since its last line)",
      "bad event 320 (159 more from the same source held back since its last line)",
      "bad event 640 (319 more from the same source held back since its last line)"};
  EXPECT_EQ(lines, expected);
  // Another source has its own count.
  LogLimiter other;
  other.Warn("from elsewhere");
  EXPECT_EQ(capture.Lines().back().text, "from elsewhere");
}

}  // namespace
}  // namespace brindle
