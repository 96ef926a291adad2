// The number text rule in both directions, under the C locale and under a comma-decimal one.

#include "wire/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

namespace brindle {
namespace {

struct WriteCase {
  float value;
  const char* text;
};

const WriteCase kWriteCases[] = {
    // The examples of the rule.
    {0.1f, "0.1"},
    {-3.0f, "-3"},
    {270.0f, "270"},
    {1.2345678f, "1.234568"},
    {0.00001f, "1E-05"},
    {12345678.0f, "1.234568E+07"},
    {0.0f, "0"},
    {-0.0f, "0"},
    // Rounding at the 7th significant digit, down, up and carrying into a new digit.
    {1.2345674f, "1.234567"},
    {-2.7182818f, "-2.718282"},
    {1.9999999f, "2"},
    {-1.9999999f, "-2"},
    {123456.79f, "123456.8"},
    // Trailing fraction zeros dropped, no group separators.
    {2.5f, "2.5"},
    {1000000.0f, "1000000"},
    // The lower exponent boundary is decided after rounding: 0.0001f is a little below 1E-04
    // but rounds to it.
    {0.0001f, "0.0001"},
    {-0.0001f, "-0.0001"},
    {0.00012345678f, "0.0001234568"},
    {9.999999e-05f, "9.999999E-05"},
    {-0.00001f, "-1E-05"},
    {1e-10f, "1E-10"},
    {1.401298e-45f, "1.401298E-45"},
    // The upper boundary: 10000000 and above in exponent form.
    {9999999.0f, "9999999"},
    {10000000.0f, "1E+07"},
    {-12345678.0f, "-1.234568E+07"},
    {1e20f, "1E+20"},
    {3.4028235e38f, "3.402823E+38"},
    // Values that are not finite get texts that the reader refuses.
    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    {std::numeric_limits<float>::infinity(), "Infinity"},
    {-std::numeric_limits<float>::infinity(), "-Infinity"},
};

struct ReadCase {
  const char* text;
  float value;
};

const ReadCase kReadCases[] = {
    {"0.1", 0.1f},
    {"-3", -3.0f},
    {"1.234568", 1.234568f},
    {"1E-05", 0.00001f},
    {"-1E-05", -0.00001f},
    {"1.234568E+07", 12345680.0f},
    {"1e3", 1000.0f},
    {"2.5e-1", 0.25f},
    {"+7", 7.0f},
    {"  12.5  ", 12.5f},
    {"\t-0.25\r\n", -0.25f},
    {".5", 0.5f},
    {"5.", 5.0f},
    {"0012", 12.0f},
    // Commas are group separators in the integer part, wherever they stand there.
    {"1,234.5", 1234.5f},
    {"1,234,567", 1234567.0f},
    {"-1,2,3", -123.0f},
    {"0,5", 5.0f},  // a comma is never a decimal point
    {"0", 0.0f},
    {"-0", -0.0f},
    // Too small for a float is zero; the largest float still reads.
    {"1e-50", 0.0f},
    {"0.0000000000000000000000000000000000000000000000000001", 0.0f},
    {"3.4028235E+38", 3.4028235e38f},
};

const char* const kRejectedTexts[] = {
    "",     " ",  "abc", "1.2.3", "NaN",       "nan",  "Infinity", "-Infinity", "inf",
    "∞",    "1e", "1e+", "e5",    ".",         "-",    "--1",      "+-1",       "1-",
    "0x10", ",5", "1 2", "1.2,5", "1,234.5,6", "1.5f", "1e39",     "-1e39",     "3.5E+38",
};

class NumberTextTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* name = GetParam();
    previousC_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
        << "locale " << name << " is missing (scripts/deps installs locales-all)";
    previousCpp_ = std::locale::global(std::locale(name));
    if (std::strcmp(name, "C") != 0) {
      // The point of running the table here: this locale really writes a comma.
      ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
  }
  void TearDown() override {
    std::locale::global(previousCpp_);
    std::setlocale(LC_ALL, previousC_.c_str());
  }

 private:
  std::string previousC_;
  std::locale previousCpp_;
};

TEST_P(NumberTextTest, WritesTheTable) {
  for (const WriteCase& c : kWriteCases) {
    EXPECT_EQ(FormatNumberText(c.value), c.text) << "value " << c.value;
  }
}

TEST_P(NumberTextTest, ReadsTheTable) {
  for (const ReadCase& c : kReadCases) {
    const std::optional<float> value = ParseNumberText(c.text);
    ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << '"' << c.text << '"';
  }
}

TEST_P(NumberTextTest, RefusesTextsThatAreNotFiniteNumbers) {
  for (const char* text : kRejectedTexts) {
    EXPECT_FALSE(ParseNumberText(text).has_value()) << '"' << text << '"';
  }
  // A text is read up to its end, not up to an embedded zero byte.
  EXPECT_FALSE(ParseNumberText(std::string_view("1\0"
                                                "5",
                                                3))
                   .has_value());
}

TEST_P(NumberTextTest, WrittenTextReadsBackWithinSevenDigits) {
  // A spread of magnitudes and signs, including both exponent forms.
  for (float magnitude = 1.1e-7f; magnitude < 1e9f; magnitude *= 1.37f) {
    for (const float value : {magnitude, -magnitude}) {
      const std::optional<float> read = ParseNumberText(FormatNumberText(value));
      ASSERT_TRUE(read.has_value()) << value;
      EXPECT_NEAR(*read, value, magnitude * 5e-7f) << value;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberTextTest, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& test) {
                           return std::string(test.param[0] == 'C' ? "CLocale" : "CommaDecimal");
                         });

}  // namespace
}  // namespace brindle
