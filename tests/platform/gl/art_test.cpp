// The textures the desktop game paints for itself: sizes, opacity, the layouts the meshes and
// the renderer's nine slices expect, and the looks the game relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <set>

#include "platform/gl/art.h"
#include "platform/gl/meshes.h"
#include "platform/http/image.h"
#include "platform/log.h"
#include "server/art/art.h"

namespace brindle {
namespace {

struct Rgba {
  int r, g, b, a;
  int Brightness() const { return (r + g + b) / 3; }
};

Rgba At(const Image& image, int x, int y) {
  const uint8_t* p = &image.rgba[size_t(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool Near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

enum class Kind {
  Opaque,  // a scene surface: every pixel opaque, so the renderer draws it with depth
  Effect,  // drawn blended over the scene
  Sprite,  // UI, tinted by the renderer: white, on transparent white
};

struct TextureCase {
  const char* name;
  int width, height;
  Kind kind;
  int border;  // SpriteBorder
};

const TextureCase kTextures[] = {
    {"pitch", 512, 512, Kind::Opaque, 0},
    {"puk_home", 256, 256, Kind::Opaque, 0},
    {"puk_away", 256, 256, Kind::Opaque, 0},
    {"ball", 512, 256, Kind::Opaque, 0},
    {"wall", 256, 256, Kind::Opaque, 0},
    {"post", 64, 64, Kind::Opaque, 0},
    {"aim_arrow", 64, 64, Kind::Opaque, 0},
    {"net", 64, 64, Kind::Effect, 0},
    {"shot_indicator", 256, 64, Kind::Effect, 0},
    {"turn_indicator", 128, 64, Kind::Effect, 0},
    {"particle", 64, 64, Kind::Effect, 0},
    {"button", 64, 64, Kind::Sprite, 24},
    {"bar", 64, 32, Kind::Sprite, 12},
    {"toggle", 64, 64, Kind::Sprite, 24},
    {"check", 64, 64, Kind::Sprite, 0},
    {"sound_on", 128, 128, Kind::Sprite, 0},
    {"sound_off", 128, 128, Kind::Sprite, 0},
    {"avatar_slot", 128, 128, Kind::Sprite, 0},
};

void PrintTo(const TextureCase& c, std::ostream* out) {
  *out << c.name;
}

bool PowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

class EveryTexture : public testing::TestWithParam<TextureCase> {};

TEST_P(EveryTexture, HasItsSizeAndIsNotBlank) {
  const TextureCase& expected = GetParam();
  const std::optional<Image> image = BuildTexture(expected.name);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, expected.width);
  EXPECT_EQ(image->height, expected.height);
  EXPECT_TRUE(PowerOfTwo(image->width) && PowerOfTwo(image->height));
  ASSERT_EQ(image->rgba.size(), size_t(image->width * image->height * 4));
  EXPECT_EQ(SpriteBorder(expected.name), expected.border);

  int opaque = 0, clear = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const Rgba p = At(*image, x, y);
      opaque += p.a == 255;
      clear += p.a == 0;
      // A sprite's pixels are white, its empty ones too, so tinting and filtering keep the
      // colour; only a button's lower edge is a little darker.
      if (expected.kind == Kind::Sprite || expected.kind == Kind::Effect) {
        if (expected.name != std::string("shot_indicator")) {
          EXPECT_GE(p.Brightness(), 200);
        }
        if (p.a == 0) {
          EXPECT_TRUE(p.r == 255 && p.g == 255 && p.b == 255) << x << ", " << y;
        }
      }
    }
  }
  const int pixels = image->width * image->height;
  if (expected.kind == Kind::Opaque) {
    EXPECT_EQ(opaque, pixels);
  } else {
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Textures, EveryTexture, testing::ValuesIn(kTextures),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Sprites, HaveTransparentCornersAndAntialiasedEdges) {
  for (const char* name :
       {"button", "bar", "toggle", "check", "sound_on", "sound_off", "avatar_slot"}) {
    SCOPED_TRACE(name);
    const Image image = *BuildTexture(name);
    const int w = image.width - 1, h = image.height - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}})
      EXPECT_EQ(At(image, x, y).a, 0) << x << ", " << y;
    std::set<int> alphas;
    for (size_t i = 3; i < image.rgba.size(); i += 4) alphas.insert(image.rgba[i]);
    // Edges blend over several steps rather than jumping from nothing to opaque.
    EXPECT_GE(alphas.size(), 8u);
  }
  // Panels are filled; the toggle is a frame whose faint middle lets a check and a label show.
  for (const char* name : {"button", "bar"}) {
    const Image image = *BuildTexture(name);
    EXPECT_EQ(At(image, image.width / 2, image.height / 2).a, 255) << name;
  }
  const Image toggle = *BuildTexture("toggle");
  EXPECT_EQ(At(toggle, 2, 32).a, 255);
  EXPECT_GT(At(toggle, 32, 32).a, 0);
  EXPECT_LT(At(toggle, 32, 32).a, 128);
  // The tick has its elbow low and its long arm up to the right.
  const Image check = *BuildTexture("check");
  EXPECT_EQ(At(check, 27, 46).a, 255);
  EXPECT_EQ(At(check, 48, 21).a, 255);
  EXPECT_EQ(At(check, 14, 50).a, 0);
}

// The renderer stretches what lies between the borders: those rows and columns must be alike,
// so the corners keep all of the rounding.
TEST(Sprites, NineSliceBordersHoldAllOfTheRounding) {
  for (const char* name : {"button", "bar", "toggle"}) {
    SCOPED_TRACE(name);
    const Image image = *BuildTexture(name);
    const int border = SpriteBorder(name);
    ASSERT_GT(border, 0);
    ASSERT_LT(2 * border, std::min(image.width, image.height) + 1);
    for (int y = 0; y < image.height; ++y) {
      for (int x = border; x < image.width - border; ++x)
        ASSERT_TRUE(Near(At(image, x, y), At(image, border, y), 0)) << x << ", " << y;
    }
    for (int x = 0; x < image.width; ++x) {
      for (int y = border; y < image.height - border; ++y)
        ASSERT_TRUE(Near(At(image, x, y), At(image, x, border), 0)) << x << ", " << y;
    }
  }
  // A button's lower edge is darker than its top edge.
  const Image button = *BuildTexture("button");
  EXPECT_LT(At(button, 32, 63).Brightness(), At(button, 32, 0).Brightness());
  EXPECT_EQ(SpriteBorder("check"), 0);
  EXPECT_EQ(SpriteBorder("no such sprite"), 0);
}

TEST(Sprites, SoundIconsShareTheSpeakerAndDifferBesideIt) {
  const Image on = *BuildTexture("sound_on"), off = *BuildTexture("sound_off");
  int speakerDiffers = 0, besideDiffers = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool differs = !Near(At(on, x, y), At(off, x, y), 0);
      (x < 64 ? speakerDiffers : besideDiffers) += differs;
    }
  }
  EXPECT_EQ(speakerDiffers, 0);
  EXPECT_GT(besideDiffers, 500);
}

// Repeats without a seam: the pair of columns (rows) across the wrap also occurs inside.
TEST(Effects, NetTilesSeamlesslyWithNothingBetweenItsStrands) {
  const Image net = *BuildTexture("net");
  const int n = net.width;
  auto column = [&](int x) {
    std::vector<int> alpha;
    for (int y = 0; y < n; ++y) alpha.push_back(At(net, x, y).a);
    return alpha;
  };
  auto row = [&](int y) {
    std::vector<int> alpha;
    for (int x = 0; x < n; ++x) alpha.push_back(At(net, x, y).a);
    return alpha;
  };
  bool columnsMatch = false, rowsMatch = false;
  for (int i = 0; i + 1 < n; ++i) {
    columnsMatch |= column(i) == column(n - 1) && column(i + 1) == column(0);
    rowsMatch |= row(i) == row(n - 1) && row(i + 1) == row(0);
  }
  EXPECT_TRUE(columnsMatch);
  EXPECT_TRUE(rowsMatch);
  // A strand is 2 to 3 pixels wide, with nothing at all between strands.
  int strand = 0, gap = 0;
  for (int x = 0; x < n; ++x) {
    const int a = At(net, x, n / 2 + n / 8).a;  // a row between horizontal strands
    strand += a > 192;
    gap += a == 0;
  }
  EXPECT_GE(strand, 2 * 4);
  EXPECT_LE(strand, 3 * 4);
  EXPECT_GE(gap, n / 2);
}

TEST(Effects, TurnIndicatorGlowsInTheMiddleAndFadesToBothEdges) {
  const Image ring = *BuildTexture("turn_indicator");
  const int middle = ring.height / 2;
  EXPECT_GE(At(ring, 0, middle).a, 240);
  EXPECT_LE(At(ring, 0, 0).a, 8);
  EXPECT_LE(At(ring, 0, ring.height - 1).a, 8);
  for (int y = 0; y < ring.height; ++y) {
    // The same all the way round, so the ring has no seam.
    for (int x = 1; x < ring.width; ++x) ASSERT_TRUE(Near(At(ring, x, y), At(ring, 0, y), 0));
    // Never brighter further from the middle.
    if (y > middle) {
      EXPECT_LE(At(ring, 0, y).a, At(ring, 0, y - 1).a);
    }
    if (y < middle) {
      EXPECT_LE(At(ring, 0, y).a, At(ring, 0, y + 1).a);
    }
  }
}

TEST(Effects, ShotIndicatorFadesInFromTheTailAndTurnsYellow) {
  const Image shot = *BuildTexture("shot_indicator");
  const int y = shot.height / 2, last = shot.width - 1;
  EXPECT_LE(At(shot, 0, y).a, 8);
  EXPECT_EQ(At(shot, last, y).a, 255);
  for (int x = 1; x < shot.width; ++x) EXPECT_GE(At(shot, x, y).a, At(shot, x - 1, y).a);
  const Rgba tail = At(shot, shot.width / 8, y), head = At(shot, last, y);
  EXPECT_GE(std::min({tail.r, tail.g, tail.b}), 230);  // white
  EXPECT_GE(head.r, 230);
  EXPECT_LT(head.b, 128);  // yellow
}

TEST(Effects, ParticleIsASoftDotFallingToNothingAtItsEdge) {
  const Image dot = *BuildTexture("particle");
  const int c = dot.width / 2;
  EXPECT_GE(At(dot, c, c).a, 240);
  for (int x = c + 1; x < dot.width; ++x) EXPECT_LE(At(dot, x, c).a, At(dot, x - 1, c).a);
  EXPECT_LE(At(dot, dot.width - 1, c).a, 8);
  EXPECT_EQ(At(dot, 0, 0).a, 0);
  EXPECT_GT(At(dot, c + c / 2, c).a, 16);  // soft: still there half way out
  EXPECT_LT(At(dot, c + c / 2, c).a, 240);
}

// --- Scene textures ---

TEST(SceneTextures, PuksAreTheSidesColoursWithALighterRimRing) {
  const Image home = *BuildTexture("puk_home"), away = *BuildTexture("puk_away");
  const int c = home.width / 2;
  const Rgba homeMiddle = At(home, c, c), awayMiddle = At(away, c, c);
  // Near #2F6FE0 and #E0442F, shaded a little.
  EXPECT_TRUE(Near(homeMiddle, {0x2F, 0x6F, 0xE0, 255}, 28)) << homeMiddle.b;
  EXPECT_TRUE(Near(awayMiddle, {0xE0, 0x44, 0x2F, 255}, 28)) << awayMiddle.r;
  // Outwards along a radius: the brightest band is a ring out near the edge, at the same place
  // on both sides' pieces, and the very edge is darker than the middle.
  auto brightestAt = [&](const Image& image) {
    int best = c;
    for (int x = c; x < image.width; ++x)
      if (At(image, x, c).Brightness() > At(image, best, c).Brightness()) best = x;
    return best - c;
  };
  const int ring = brightestAt(home);
  EXPECT_GT(ring, c * 7 / 10);
  EXPECT_LT(ring, c * 9 / 10);
  EXPECT_NEAR(brightestAt(away), ring, 1);
  EXPECT_LT(At(home, home.width - 2, c).Brightness(), homeMiddle.Brightness());
  // Subtle shading: the middle is not one flat colour, and it is the same all round, as the
  // piece turns.
  EXPECT_GT(homeMiddle.Brightness(), At(home, c + c * 6 / 10, c).Brightness());
  EXPECT_TRUE(Near(At(home, c + c * 6 / 10, c), At(home, c, c - c * 6 / 10), 1));
}

// The ball's patches show its turning from any side: every cap of the sphere has some black
// and more white, and the image wraps round at u = 0 without a seam.
TEST(SceneTextures, BallHasPatchesSeenFromAnySide) {
  const Image ball = *BuildTexture("ball");
  std::vector<glm::vec3> directions;
  for (int i = 0; i < 60; ++i) {  // spread over the sphere (a spiral)
    const float z = 1 - 2 * (float(i) + 0.5f) / 60, r = std::sqrt(1 - z * z);
    const float a = 2.39996f * float(i);
    directions.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  std::vector<int> dark(directions.size()), total(directions.size());
  for (int y = 0; y < ball.height; y += 2) {
    for (int x = 0; x < ball.width; x += 2) {
      const glm::vec3 d =
          SphereDirection({(float(x) + 0.5f) / ball.width, (float(y) + 0.5f) / ball.height});
      const bool black = At(ball, x, y).Brightness() < 64;
      for (size_t k = 0; k < directions.size(); ++k) {
        if (glm::dot(d, directions[k]) > std::cos(0.6f)) {  // within about 34 degrees
          ++total[k];
          dark[k] += black;
        }
      }
    }
  }
  for (size_t k = 0; k < directions.size(); ++k) {
    ASSERT_GT(total[k], 0);
    const float share = float(dark[k]) / float(total[k]);
    EXPECT_GT(share, 0.03f) << "direction " << k;
    EXPECT_LT(share, 0.6f) << "direction " << k;
  }
  int seam = 0;
  for (int y = 0; y < ball.height; ++y)
    seam += !Near(At(ball, 0, y), At(ball, ball.width - 1, y), 40);
  EXPECT_LE(seam, ball.height / 20);
}

TEST(SceneTextures, WallAndPostAreWoodAndWhite) {
  const Image wall = *BuildTexture("wall"), post = *BuildTexture("post");
  std::set<int> shades;
  for (int y = 0; y < wall.height; ++y) {
    const Rgba p = At(wall, wall.width / 3, y);
    EXPECT_GT(p.r, p.g);  // warm brown
    EXPECT_GT(p.g, p.b);
    shades.insert(p.Brightness());
  }
  EXPECT_GE(shades.size(), 12u);  // grain, not a flat colour
  for (int y = 0; y < post.height; ++y) EXPECT_GE(At(post, 0, y).Brightness(), 200);
  EXPECT_GT(At(post, 0, 0).Brightness(), At(post, 0, post.height - 1).Brightness());
}

// The stand-in is the server's first pitch design for the scene's pitch: wherever the server's
// picture is one flat colour, the stand-in has that colour at the same place on the pitch.
TEST(SceneTextures, PitchStandInLooksLikeTheServersPitch) {
  constexpr float kHalfWidth = 18, kHalfLength = 30, kGoalHalfWidth = 5;  // assets/scene.json
  const std::vector<server::Pitch> pitches =
      server::DrawPitches({kHalfWidth, kHalfLength, kGoalHalfWidth});
  ASSERT_FALSE(pitches.empty());
  const std::shared_ptr<const Image> served = DecodeImage(pitches.front().image.png);
  ASSERT_TRUE(served);
  const Image standIn = *BuildTexture("pitch");
  // A pixel of `image` at a point of the pitch, x across, y towards the image's top.
  auto sample = [](const Image& image, float x, float y, int dx, int dy) {
    const int px =
        std::clamp(int((x / (2 * kHalfWidth) + 0.5f) * image.width) + dx, 0, image.width - 1);
    const int py =
        std::clamp(int((0.5f - y / (2 * kHalfLength)) * image.height) + dy, 0, image.height - 1);
    return At(image, px, py);
  };
  int compared = 0, agreed = 0, white = 0;
  for (float y = -kHalfLength + 0.125f; y < kHalfLength; y += 0.25f) {
    for (float x = -kHalfWidth + 0.125f; x < kHalfWidth; x += 0.25f) {
      const Rgba there = sample(*served, x, y, 0, 0);
      bool flat = true;  // away from any edge on the server's picture
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx)
          flat = Near(sample(*served, x, y, dx, dy), there, 0);
      if (!flat) continue;
      ++compared;
      white += there.Brightness() > 200;
      agreed += Near(sample(standIn, x, y, 0, 0), there, 6);
    }
  }
  EXPECT_GT(compared, 20000);
  EXPECT_GT(white, 20);  // the markings were compared too
  EXPECT_GE(agreed, compared * 99 / 100) << agreed << " of " << compared << ", " << white;
}

TEST(SceneTextures, UnknownNamesGiveNothingAndAWarning) {
  LogCapture log;
  EXPECT_FALSE(BuildTexture("mona_lisa"));
  EXPECT_FALSE(BuildTexture(""));
  EXPECT_FALSE(BuildTexture("PUK_HOME"));
  EXPECT_EQ(log.Count(LogLevel::Warning), 3u);
  EXPECT_TRUE(log.Contains("mona_lisa"));
}

}  // namespace
}  // namespace brindle
