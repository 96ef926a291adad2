#include "sim/curve_value_results.h"

#include <algorithm>
#include <cassert>

namespace brindle {

CurveValueResults::CurveValueResults(int size)
    : table(static_cast<size_t>(std::max(size, 1)), 0.0f), size_(std::max(size, 1)) {
  assert(size >= 1);
}

CurveValueResults PhysicsUtils::CalculateCurveValues(std::span<const float> velocityPoints,
                                                     std::span<const float> dragValues, int size) {
  assert(velocityPoints.size() == dragValues.size() && !velocityPoints.empty());
  CurveValueResults result(size);
  const size_t n = std::min(velocityPoints.size(), dragValues.size());
  if (n == 0) return result;
  const std::span<const float> s = velocityPoints.first(n);
  const std::span<const float> y = dragValues.first(n);

  size_t k = 0;
  for (int i = 0; i < size; ++i) {
    const auto x = static_cast<float>(i);
    float& entry = result.table[static_cast<size_t>(i)];
    if (k == 0 && s[0] >= x) {
      entry = y[0];
      continue;
    }
    // Pass every point at or below x. Built-in curves have points at least one unit apart, so
    // this passes at most one per entry; for closer points it keeps the segment around x (and
    // never a zero-width one, which would divide by zero).
    while (k < n && s[k] <= x) ++k;
    if (k < n) {
      const float sLo = s[k - 1], yLo = y[k - 1], sHi = s[k], yHi = y[k];
      entry = yHi - ((sHi - x) / (sHi - sLo)) * (yHi - yLo);
    } else {
      entry = y[n - 1];
    }
  }
  return result;
}

}  // namespace brindle
