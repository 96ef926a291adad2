// The scene data file: the real one is complete, and a damaged one is refused by name.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/assets.h"
#include "platform/log.h"
#include "sim/scene_data.h"

namespace brindle {
namespace {

// Checks the real scene file for sizes that must agree with each other, then shows that the parser
// gives no value for a damaged copy and logs what was wrong. The damaged copies start from the
// same file, parsed, changed in one place and written out again. Colour texts are tested on their
// own.
TEST(SceneData, TheShippedFileIsCompleteAndConsistent) {
  const auto data = LoadSceneData();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->maxBallSpinDuration, 80);
  EXPECT_GT(data->pitch.halfLength, data->pitch.halfWidth);  // long axis along y
  EXPECT_LT(data->ball.z, 0);                                // on the camera's side
  EXPECT_EQ(data->particles.size(), 5u);
  EXPECT_GE(data->camera.menuPaths.size(), 2u);
  for (const auto& path : data->camera.menuPaths) EXPECT_GE(path.size(), 2u);
  // The goal area starts once the whole ball has crossed the line.
  EXPECT_GE(data->pitch.goalAreaStart, 2 * data->ball.radius);
}

TEST(SceneData, ADamagedFileIsRefusedNamingTheFirstBadKey) {
  const auto text = ReadTextFile(AssetPath("scene.json"));
  ASSERT_TRUE(text.has_value());
  const nlohmann::json good = nlohmann::json::parse(*text);
  struct Case {
    const char* damage;
    std::function<void(nlohmann::json&)> apply;
    const char* named;
  } cases[] = {
      {"missing key", [](auto& j) { j["ball"].erase("radius"); }, "\"radius\" is missing"},
      {"wrong type", [](auto& j) { j["pitch"]["halfWidth"] = "wide"; }, "\"halfWidth\" is not"},
      {"bad colour", [](auto& j) { j["particles"][0]["systems"][0]["color"] = "#FFF"; },
       "\"color\" is not a #RRGGBBAA colour"},
      {"not an object", [](auto& j) { j["camera"] = 3; }, "\"camera\" is not an object"},
  };
  for (const Case& c : cases) {
    // Each case has a fresh copy and its own log, so neither an earlier damage nor its message can
    // satisfy a later one.
    nlohmann::json damaged = good;
    c.apply(damaged);
    LogCapture log;
    EXPECT_FALSE(ParseSceneData(damaged.dump()).has_value()) << c.damage;
    EXPECT_TRUE(log.Contains(c.named)) << c.damage;
  }
  LogCapture log;
  // Text cut off in the middle is not JSON, so there is no key to name; exactly one warning is
  // expected.
  EXPECT_FALSE(ParseSceneData("{\"physics\":").has_value());
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
}

TEST(SceneData, ColoursAreHexRedGreenBlueAlpha) {
  const auto colour = ParseColour("#FF8080C4");
  ASSERT_TRUE(colour.has_value());
  EXPECT_FLOAT_EQ(colour->r, 1.0f);
  EXPECT_FLOAT_EQ(colour->g, 128 / 255.0f);
  EXPECT_FLOAT_EQ(colour->a, 196 / 255.0f);
  // Refused in turn: nothing at all, no hash, two digits too few, two too many, a letter beyond F,
  // and a sign that a lenient number parser would accept.
  for (const char* bad : {"", "FF8080C4", "#FF8080", "#FF8080C4FF", "#GG8080C4", "#+F8080C4"}) {
    EXPECT_FALSE(ParseColour(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace brindle
