// The seven motion tables: expansion from control points and the lookup rule.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/preferences.h"
#include "platform/scene.h"
#include "sim/custom_physics_manager.h"

namespace brindle {
namespace {

// The tables are built with the default spin duration. The entries expected below fit a duration
// of 80: top spin levels off at 20, a quarter of it, and back spin at 80.
class DragTables : public ::testing::Test {
 protected:
  MemoryPreferences prefs;
  Scene scene{prefs};
  CustomPhysicsManager& tables = scene.CreateEntity("physics").AddComponent<CustomPhysicsManager>();
};

struct Entry {
  const char* table;
  float key;
  float value;
};

// A name without its own line gives the top spin table, which is how "TopSpin" is resolved. A new
// table needs its line above the last return, or its entries would be checked against the wrong
// curve.
const CurveValueResults& Table(const CustomPhysicsManager& m, std::string_view name) {
  if (name == "PukDrag") return m.PukDragValues;
  if (name == "PukReducer") return m.PukAngularDragReducer;
  if (name == "BallDrag") return m.BallDragValues;
  if (name == "BallAngular") return m.BallAngularDragValues;
  if (name == "BallSpinDrag") return m.BallSpinDragMultiplier;
  if (name == "BackSpin") return m.BallBackSpinMultipliers;
  return m.BallTopSpinMultipliers;
}

TEST_F(DragTables, BuiltEntriesMatchTheCurves) {
  // Entries between control points are interpolated linearly. PukDrag falls from 3.2 at 0 to 0.8
  // at 7, so entry 1 is 3.2 - 2.4 / 7 = 2.85714. Past the last point the value is held, as from 40
  // to 99.
  const Entry entries[] = {
      {"PukDrag", 0, 3.2f},       {"PukDrag", 1, 2.85714f},     {"PukDrag", 6, 1.14286f},
      {"PukDrag", 7, 0.8f},       {"PukDrag", 20, 0.76f},       {"PukDrag", 21, 0.732f},
      {"PukDrag", 40, 0.2f},      {"PukDrag", 99, 0.2f},        {"PukReducer", 0, 1.0f},
      {"PukReducer", 1, 0.9985f}, {"PukReducer", 200, 0.7f},    {"PukReducer", 399, 0.6005f},
      {"BallDrag", 0, 5.0f},      {"BallDrag", 1, 3.15f},       {"BallDrag", 2, 1.3f},
      {"BallDrag", 3, 1.2f},      {"BallDrag", 6, 0.9f},        {"BallDrag", 10, 0.8f},
      {"BallDrag", 11, 0.79f},    {"BallDrag", 29, 0.61f},      {"BallDrag", 30, 0.6f},
      {"BallDrag", 99, 0.6f},     {"BallAngular", 0, 2.2f},     {"BallAngular", 1, 1.89f},
      {"BallAngular", 5, 0.65f},  {"BallAngular", 60, 0.5f},    {"BallAngular", 399, 0.5f},
      {"BallSpinDrag", 0, 0.1f},  {"BallSpinDrag", 1, 0.1875f}, {"BallSpinDrag", 8, 0.8f},
      {"BallSpinDrag", 60, 1.0f}, {"BallSpinDrag", 399, 1.0f},  {"BackSpin", 0, -1.3f},
      {"BackSpin", 20, -1.1f},    {"BackSpin", 51, -0.015f},    {"BackSpin", 52, 0.02f},
      {"BackSpin", 80, 1.0f},     {"BackSpin", 399, 1.0f},      {"TopSpin", 0, 1.5f},
      {"TopSpin", 10, 1.25f},     {"TopSpin", 20, 1.0f},        {"TopSpin", 399, 1.0f},
  };
  // The tolerance covers expected values rounded to five decimals. The message names the table and
  // key, since all entries share this one check.
  for (const Entry& e : entries) {
    EXPECT_NEAR(Table(tables, e.table).getValue(e.key), e.value, 5e-6)
        << e.table << " at " << e.key;
  }
  // Control points are hit exactly, not merely nearly.
  EXPECT_EQ(tables.PukDragValues.getValue(7), 0.8f);
  EXPECT_EQ(tables.BallDragValues.getValue(2), 1.3f);
}

TEST_F(DragTables, LookupTruncatesSaturatesAndStaysInsideTheTable) {
  // The key 6.99 reads entry 6. Rounding to the nearest would read entry 7, which is 0.8.
  EXPECT_NEAR(tables.PukDragValues.getValue(6.99f), 1.14286f, 5e-6);  // not 0.8
  EXPECT_EQ(tables.PukDragValues.getValue(250), 0.2f);
  EXPECT_EQ(tables.PukAngularDragReducer.getValue(10000), tables.PukAngularDragReducer.table[399]);
  // Truncation goes towards zero, so -0.5 already gives entry 0, while -50 below needs the lower
  // limit.
  EXPECT_EQ(tables.PukDragValues.getValue(-0.5f), 3.2f);
  // Outside the readers' domain, but no read outside the table either.
  EXPECT_EQ(tables.PukDragValues.getValue(-50), 3.2f);
  // Converting NaN or a float too large for the integer type is undefined in C++, so both must be
  // caught before the conversion. Both give the last entry.
  EXPECT_EQ(tables.PukDragValues.getValue(NAN), 0.2f);
  EXPECT_EQ(tables.PukDragValues.getValue(1e30f), 0.2f);
  // The tables differ in length, so the upper limit has to come from each table's own size.
  EXPECT_EQ(tables.PukDragValues.table.size(), 100u);
  EXPECT_EQ(tables.BallTopSpinMultipliers.table.size(), 400u);
}

// Back spin rises from -1.1 at step 20 to 1.0 at step 80, or 0.035 a step. That gives -0.015 at 51
// and 0.02 at 52.
TEST_F(DragTables, BackSpinTurnsForwardBetweenSteps51And52) {
  const CurveValueResults& back = tables.BallBackSpinMultipliers;
  EXPECT_LT(back.getValue(51), 0);
  EXPECT_GT(back.getValue(52), 0);
}

TEST(CurveExpansion, TheSpinDurationPlacesTheSpinPointsWhenTheTablesAreBuilt) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  // The argument replaces the default spin duration, and the spin control points move with it.
  auto& tables = scene.CreateEntity("physics").AddComponent<CustomPhysicsManager>(40);
  EXPECT_EQ(tables.BallTopSpinMultipliers.getValue(10), 1.0f);  // M/4 = 10
  EXPECT_EQ(tables.BallBackSpinMultipliers.getValue(40), 1.0f);
  EXPECT_EQ(scene.Main<CustomPhysicsManager>(), &tables);
}

TEST(CurveExpansion, PointsCloserThanOneUnitStillGiveFiniteSegments) {
  // A spin duration below 4 puts two control points at 0: no entry may divide by zero.
  const std::array<float, 3> speeds{0, 0, 2};
  const std::array<float, 3> values{-1.3f, -1.1f, 1.0f};
  // The last argument is the number of entries. Entry 0 takes the first of the two points at 0,
  // entry 1 is -1.1 + 2.1 / 2 = -0.05, and entries past 2 hold 1.0.
  const CurveValueResults table = PhysicsUtils::CalculateCurveValues(speeds, values, 5);
  for (float v : table.table) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(table.table[0], -1.3f);
  EXPECT_NEAR(table.table[1], -0.05f, 1e-6);  // halfway from the second point to the third
  EXPECT_EQ(table.table[4], 1.0f);

  const std::array<float, 2> close{0, 0.5f};
  const std::array<float, 2> y{2, 4};
  // Both points lie before key 1, so the last value is held. Extending the segment's slope would
  // give 6 instead of 4.
  const CurveValueResults lagging = PhysicsUtils::CalculateCurveValues(close, y, 3);
  EXPECT_EQ(lagging.table[1], 4.0f);  // past both points
}

}  // namespace
}  // namespace brindle
