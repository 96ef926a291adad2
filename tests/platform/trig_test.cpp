// The game's own sine, cosine, arc tangent and arc sine (platform/trig.h) against the C
// library's long double ones rounded to float: the nearest float everywhere but where the
// exact value lies a hair from halfway, and the library's results at zeros, infinities and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/trig.h"

namespace brindle {
namespace {

// Whether `ours` is the float nearest `exact`, or one of the two around it when `exact` lies
// within a relative 1e-12 of their midpoint (where a double's rounding may tip either way).
bool NearestOrTie(float ours, long double exact) {
  const auto nearest = static_cast<float>(exact);
  if (ours == nearest) return true;
  const long double midpoint = (static_cast<long double>(ours) + nearest) / 2;
  return std::fabs(exact - midpoint) <= 1e-12L * std::fabs(exact) &&
         std::fabs(static_cast<long double>(ours) - nearest) <=
             std::fabs(std::nextafter(nearest, ours) - static_cast<long double>(nearest));
}

struct Sweep {
  const char* name;
  std::function<float(float)> ours;
  std::function<long double(long double)> exact;
  float from, to;
};

TEST(Trig, EachFunctionGivesTheNearestFloatAcrossItsRange) {
  const Sweep sweeps[] = {
      {"Sin", Sin, [](long double x) { return std::sin(x); }, -1000, 1000},
      {"Cos", Cos, [](long double x) { return std::cos(x); }, -1000, 1000},
      {"Asin", Asin, [](long double x) { return std::asin(x); }, -1, 1},
      {"Atan2(y, 1)", [](float y) { return Atan2(y, 1); },
       [](long double y) { return std::atan2(y, 1.0L); }, -50, 50},
      {"Atan2(1, x)", [](float x) { return Atan2(1, x); },
       [](long double x) { return std::atan2(1.0L, x); }, -50, 50},
      {"Atan2(-3, x)", [](float x) { return Atan2(-3, x); },
       [](long double x) { return std::atan2(-3.0L, x); }, -50, 50},
  };
  constexpr int kSteps = 200000;
  for (const Sweep& sweep : sweeps) {
    int wrong = 0;
    for (int i = 0; i <= kSteps; ++i) {
      const float x = sweep.from + (sweep.to - sweep.from) * static_cast<float>(i) / kSteps;
      const float ours = sweep.ours(x);
      if (!NearestOrTie(ours, sweep.exact(x)) && ++wrong <= 3) {
        ADD_FAILURE() << sweep.name << "(" << x << ") = " << ours << ", nearest "
                      << static_cast<float>(sweep.exact(x));
      }
    }
    EXPECT_EQ(wrong, 0) << sweep.name;
  }
  // Tiny angles, where the result is the argument itself or a hair from it.
  for (float x = 1e-30f; x < 1; x *= 1.7f) {
    EXPECT_TRUE(NearestOrTie(Sin(x), std::sin(static_cast<long double>(x)))) << x;
    EXPECT_TRUE(NearestOrTie(Sin(-x), std::sin(-static_cast<long double>(x)))) << x;
    EXPECT_TRUE(NearestOrTie(Cos(x), std::cos(static_cast<long double>(x)))) << x;
    EXPECT_TRUE(NearestOrTie(Asin(x), std::asin(static_cast<long double>(x)))) << x;
    EXPECT_TRUE(NearestOrTie(Atan2(x, 1), std::atan2(static_cast<long double>(x), 1.0L))) << x;
  }
}

TEST(Trig, ZerosInfinitiesAndNaNAsTheCLibraryHasThem) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf};
  for (float y : values) {
    for (float x : values) {
      const float expected = std::atan2(y, x);
      const float ours = Atan2(y, x);
      EXPECT_EQ(ours, expected) << "Atan2(" << y << ", " << x << ")";
      EXPECT_EQ(std::signbit(ours), std::signbit(expected)) << "Atan2(" << y << ", " << x << ")";
    }
    EXPECT_TRUE(std::isnan(Atan2(y, nan)));
    EXPECT_TRUE(std::isnan(Atan2(nan, y)));
  }
  for (float x : {0.0f, -0.0f}) {
    EXPECT_EQ(std::signbit(Sin(x)), std::signbit(x));
    EXPECT_EQ(std::signbit(Asin(x)), std::signbit(x));
    EXPECT_EQ(Cos(x), 1.0f);
  }
  EXPECT_EQ(Asin(1), std::asin(1.0f));
  EXPECT_EQ(Asin(-1), std::asin(-1.0f));
  for (float x : {inf, -inf, nan}) {
    EXPECT_TRUE(std::isnan(Sin(x)));
    EXPECT_TRUE(std::isnan(Cos(x)));
  }
  for (float x : {1.0000001f, -1.0000001f, inf, nan}) EXPECT_TRUE(std::isnan(Asin(x))) << x;
}

}  // namespace
}  // namespace brindle
