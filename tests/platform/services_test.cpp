// Math conventions, the random source and the preference store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <glm/geometric.hpp>

#include "platform/log.h"
#include "platform/math.h"
#include "platform/preferences.h"
#include "platform/random.h"

namespace brindle {
namespace {

TEST(EulerAngles, TurnAboutZThenXThenYAndReadBackInRange) {
  // (0, 90, 0): a quarter turn about y takes +z to +x.
  EXPECT_NEAR(glm::length(QuatFromEuler({0, 90, 0}) * glm::vec3(0, 0, 1) - glm::vec3(1, 0, 0)), 0,
              1e-6);
  // z first, then x: (90, 0, 90) takes +x to +y (by z), then +y to +z (by x).
  EXPECT_NEAR(glm::length(QuatFromEuler({90, 0, 90}) * glm::vec3(1, 0, 0) - glm::vec3(0, 0, 1)), 0,
              1e-6);
  // The read-back is compared number for number, so the inputs stay in [0, 360): 350 must return
  // as 350 and not as the equal turn -10. No case has x at 90 or 270, where y and z turn about one
  // axis and cannot be told apart.
  const glm::vec3 cases[] = {{10, 20, 30}, {350, 5, 270}, {0, 0, 0}, {45, 300, 120}};
  for (const glm::vec3& euler : cases) {
    const glm::vec3 back = EulerFromQuat(QuatFromEuler(euler));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], euler[i], 1e-3) << euler[i];
  }
  const glm::vec3 negative = EulerFromQuat(QuatFromEuler({0, 0, -90}));
  EXPECT_NEAR(negative.z, 270, 1e-3);
  EXPECT_EQ(NormaliseDegrees(-0.0f), 0.0f);
  // -0.0f equals 0.0f in a comparison, so a negative zero would slip past EXPECT_EQ; the sign bit
  // shows it.
  EXPECT_FALSE(std::signbit(NormaliseDegrees(-360.0f)));
  EXPECT_EQ(NormaliseDegrees(720.0f), 0.0f);
}

TEST(EulerAngles, SignedAngleIsCounterClockwisePositive) {
  EXPECT_NEAR(SignedAngle({1, 0}, {0, 1}), 90, 1e-4);
  EXPECT_NEAR(SignedAngle({1, 0}, {0, -1}), -90, 1e-4);
  EXPECT_NEAR(SignedAngle({1, 0}, {-1, 0}), 180, 1e-4);
  // A vector of no length has no direction; the result must be exactly 0, not NaN.
  EXPECT_EQ(SignedAngle({1, 0}, {0, 0}), 0);
}

TEST(RandomSource, SameSeedSameSequenceAndRangesHold) {
  Random a(42), b(42), c(43);
  // Two seeds may agree on a single draw, so one difference in 1000 draws is enough.
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t x = a.NextBits();
    EXPECT_EQ(x, b.NextBits());
    differs |= x != c.NextBits();
  }
  EXPECT_TRUE(differs);
  for (int i = 0; i < 1000; ++i) {
    const int n = a.Range(0, 3);
    EXPECT_TRUE(n >= 0 && n < 3);
    const float f = a.Value();
    EXPECT_TRUE(f >= 0 && f < 1);
    EXPECT_LE(glm::length(a.InsideUnitSphere()), 1.0f);
  }
  // [5, 5) holds no value, and the bound itself comes back.
  EXPECT_EQ(a.Range(5, 5), 5);
}

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("brindle-prefs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is cleared but not made, so the first test also needs the store to create it when
    // it writes.
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(FileStore, EveryChangeIsOnDiskAtOnceAndSurvivesAReopen) {
  const auto file = dir / "prefs.json";
  {
    FilePreferences prefs(file);
    prefs.SetString("user", R"({"UserToken":"t"})");
    prefs.SetInt("mute", 1);
  }
  FilePreferences reopened(file);
  EXPECT_EQ(reopened.GetString("user", ""), R"({"UserToken":"t"})");
  EXPECT_EQ(reopened.GetInt("mute", 0), 1);
  EXPECT_FALSE(reopened.GetInt("user").has_value());  // a text is not an integer
  reopened.DeleteAll();
  // `reopened` is still alive here, so a second store sees the deletion only if DeleteAll wrote it
  // to disk itself.
  EXPECT_FALSE(FilePreferences(file).HasKey("mute"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(FileStore, AFileThatDoesNotParseIsSetAsideNotLost) {
  std::filesystem::create_directories(dir);
  const auto file = dir / "prefs.json";
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // the store opens it.
  std::ofstream(file) << "{\"user\": \"half";
  LogCapture capture;
  FilePreferences prefs(file);
  EXPECT_FALSE(prefs.HasKey("user"));
  EXPECT_EQ(capture.Count(LogLevel::Warning), 1u);
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".unreadable"));
  prefs.SetInt("mute", 0);
  // The fallback 7 differs from the stored 0, so a 0 can only have come from the new file.
  EXPECT_EQ(FilePreferences(file).GetInt("mute", 7), 0);
}

}  // namespace
}  // namespace brindle
