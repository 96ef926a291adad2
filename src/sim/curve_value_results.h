#pragma once
// Speed-indexed lookup tables, expanded once from a handful of control points so that the
// per-step read is one truncation, one comparison and one array access.

#include <span>
#include <vector>

namespace brindle {

class CurveValueResults {
 public:
  // `size` zero entries; size must be at least 1.
  explicit CurveValueResults(int size);

  // The entry at `vel` truncated toward zero; keys past the end read the last entry. Keys are
  // speeds or step counts and never negative; a negative or NaN key reads an edge entry rather
  // than memory outside the table.
  float getValue(float vel) const {
    if (!(vel < static_cast<float>(size_))) return table.back();
    if (vel <= -1.0f) return table.front();
    return table[static_cast<size_t>(static_cast<int>(vel))];
  }

  std::vector<float> table;

 private:
  int size_;
};

struct PhysicsUtils {
  // Expands control points (ascending speeds and their values, equal lengths) into a table of
  // `size` entries: linear interpolation between neighbouring points, measured back from the
  // upper point, in 32-bit floats; the first value before the first point, the last after it.
  static CurveValueResults CalculateCurveValues(std::span<const float> velocityPoints,
                                                std::span<const float> dragValues, int size);
};

}  // namespace brindle
