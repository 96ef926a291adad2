#include "platform/trig.h"

#include <cmath>

namespace brindle {
namespace {

constexpr double kPiDouble = 3.14159265358979323846;
constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kQuarterPi = 0.78539816339744830962;
constexpr double kTwoOverPi = 0.63661977236758134308;
// pi/2 in two parts: the first has 33 significant bits, so k times it is exact for every
// |k| < 2^20, and the second carries the rest. Beyond |x| of about a million the reduction
// loses accuracy, though never its agreement between builds; no angle of the game comes near.
constexpr double kHalfPiHigh = 1.57079632673412561417;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;

// Taylor series by Horner's rule on |r| <= pi/4, where the first omitted term is below 1e-14
// of the result, far inside a float's half unit: the final rounding is all the error there is.
double SinSeries(double r) {
  const double r2 = r * r;
  const double sum = 1.0 / 6227020800 * r2 - 1.0 / 39916800;  // 1/13!, 1/11!
  return r * (1 + r2 * (-1.0 / 6 +
                        r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * sum)))));
}

double CosSeries(double r) {
  const double r2 = r * r;
  const double sum = -1.0 / 87178291200 * r2 + 1.0 / 479001600;  // 1/14!, 1/12!
  return 1 + r2 * (-1.0 / 2 +
                   r2 * (1.0 / 24 + r2 * (-1.0 / 720 +
                                          r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 + r2 * sum)))));
}

// x less the nearest multiple k of pi/2, and k's quarter turn (k mod 4).
double Reduce(double x, int& quadrant) {
  const double k = std::floor(x * kTwoOverPi + 0.5);
  const double turn = std::fmod(k, 4.0);  // exact, and k may be far beyond any integer type
  quadrant = static_cast<int>(turn < 0 ? turn + 4 : turn);
  return (x - k * kHalfPiHigh) - k * kHalfPiLow;
}

// atan(t) for t >= 0 (infinity included).
double AtanNonNegative(double t) {
  if (t > 1) return kHalfPi - AtanNonNegative(1 / t);
  // Three halvings of the angle, atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))), take t from at
  // most 1 to at most tan(pi/32) < 0.1, where the series' first omitted term is below 1e-16.
  for (int i = 0; i < 3; ++i) t = t / (1 + std::sqrt(1 + t * t));
  const double t2 = t * t;
  const double series =
      t * (1 + t2 * (-1.0 / 3 +
                     t2 * (1.0 / 5 +
                           t2 * (-1.0 / 7 + t2 * (1.0 / 9 + t2 * (-1.0 / 11 + t2 * (1.0 / 13)))))));
  return 8 * series;
}

}  // namespace

float Sin(float radians) {
  if (!std::isfinite(radians)) return radians - radians;  // NaN
  int quadrant = 0;
  const double r = Reduce(radians, quadrant);
  switch (quadrant) {
    case 0:
      return static_cast<float>(SinSeries(r));
    case 1:
      return static_cast<float>(CosSeries(r));
    case 2:
      return static_cast<float>(-SinSeries(r));
    default:
      return static_cast<float>(-CosSeries(r));
  }
}

float Cos(float radians) {
  if (!std::isfinite(radians)) return radians - radians;
  int quadrant = 0;
  const double r = Reduce(radians, quadrant);
  switch (quadrant) {
    case 0:
      return static_cast<float>(CosSeries(r));
    case 1:
      return static_cast<float>(-SinSeries(r));
    case 2:
      return static_cast<float>(-CosSeries(r));
    default:
      return static_cast<float>(SinSeries(r));
  }
}

float Atan2(float y, float x) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const double ay = std::fabs(static_cast<double>(y));
  const double ax = std::fabs(static_cast<double>(x));
  double angle;
  if (std::isinf(ax) && std::isinf(ay)) {
    angle = kQuarterPi;
  } else if (ay == 0) {
    angle = 0;
  } else if (ax == 0) {
    angle = kHalfPi;
  } else {
    angle = AtanNonNegative(ay / ax);  // finite: a float over a float fits a double
  }
  if (std::signbit(x)) angle = kPiDouble - angle;
  return static_cast<float>(std::copysign(angle, static_cast<double>(y)));
}

float Asin(float x) {
  const double d = x;
  if (!(std::fabs(d) <= 1)) return std::nanf("");
  const double angle = AtanNonNegative(std::fabs(d) / std::sqrt((1 - d) * (1 + d)));
  return static_cast<float>(std::copysign(angle, d));
}

}  // namespace brindle
