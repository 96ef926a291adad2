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

// The lines written for N warnings of one kind from one source: the first few, then one at each
// doubling, which counts the warnings held back since the line before. Other kinds, and other
// sources, are counted apart.
TEST(LogLimiter, WritesTheFirstFewOfAKindThenOneAtEachDoubling) {
  LogCapture capture;
  LogLimiter limiter;
  for (int i = 1; i <= 1000; ++i) {
    limiter.Warn("flood", "bad event " + std::to_string(i));
    if (i % 100 == 0) limiter.Warn("other", "other " + std::to_string(i));
  }
  LogLimiter elsewhere;
  elsewhere.Warn("flood", "from elsewhere");
  std::vector<std::string> lines;
  for (const LogCapture::Line& line : capture.Lines()) {
    EXPECT_EQ(line.level, LogLevel::Warning);
    lines.push_back(line.text);
  }
  const std::vector<std::string> expected = {"bad event 1",
                                             "bad event 2",
                                             "bad event 3",
                                             "bad event 4",
                                             "bad event 5",
                                             "bad event 10 (4 more like it held back)",
                                             "bad event 20 (9 more like it held back)",
                                             "bad event 40 (19 more like it held back)",
                                             "bad event 80 (39 more like it held back)",
                                             "other 100",
                                             "bad event 160 (79 more like it held back)",
                                             "other 200",
                                             "other 300",
                                             "bad event 320 (159 more like it held back)",
                                             "other 400",
                                             "other 500",
                                             "bad event 640 (319 more like it held back)",
                                             "other 1000 (4 more like it held back)",
                                             "from elsewhere"};
  EXPECT_EQ(lines, expected);
}

// Kinds past the first kKinds share one count: a source's counts do not grow without end.
TEST(LogLimiter, ManyKindsShareOneCount) {
  LogCapture capture;
  LogLimiter limiter;
  for (size_t kind = 0; kind < LogLimiter::kKinds + 100; ++kind)
    limiter.Warn("kind " + std::to_string(kind), "warning");
  // One line for each kind counted apart but the last; the last count takes the other hundred
  // too: five lines, then those at 10, 20, 40 and 80.
  EXPECT_EQ(capture.Lines().size(), LogLimiter::kKinds - 1 + LogLimiter::kInFull + 4);
}

}  // namespace
}  // namespace brindle
