#include "platform/gl/art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/gl/meshes.h"
#include "platform/log.h"
#include "platform/math.h"

namespace brindle {
namespace {

constexpr Colour kWhite{1, 1, 1, 1};
// What a white sprite's empty pixels hold: white, so filtering blends its edges with white.
constexpr Colour kClear{1, 1, 1, 0};

// A shape that covers the whole canvas.
float Everywhere(Point) {
  return -1;
}

float SmoothStep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

Colour Mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// `c` lighter (k > 1) or darker (k < 1), alpha kept.
Colour Shade(Colour c, float k) {
  return {std::min(c.r * k, 1.0f), std::min(c.g * k, 1.0f), std::min(c.b * k, 1.0f), c.a};
}

Image ToImage(const Canvas& canvas) {
  return {canvas.Width(), canvas.Height(), canvas.Rgba8()};
}

// Smooth value noise in [0, 1] with one lattice cell per unit, repeating every `period` cells
// along x (so a texture can wrap) and never along y.
float ValueNoise(float x, float y, int period, uint32_t seed) {
  auto lattice = [&](int i, int j) {
    uint32_t h = uint32_t(((i % period) + period) % period) * 0x8DA6B343u ^
                 uint32_t(j) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return float(h & 0xFFFFFF) / float(0xFFFFFF);
  };
  const float fx = std::floor(x), fy = std::floor(y);
  const int i = int(fx), j = int(fy);
  const float tx = SmoothStep(0, 1, x - fx), ty = SmoothStep(0, 1, y - fy);
  const float top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * tx;
  const float bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * tx;
  return top + (bottom - top) * ty;
}

// --- The scene ---

// The stand-in pitch: the server's first design (src/server/art/pitches.cpp), mown bands and
// white markings, drawn for the pitch of assets/scene.json. A pitch of other proportions only
// stretches it, and the match's own picture replaces it as soon as it has arrived.
Image Pitch() {
  constexpr int kSize = 512;
  constexpr float kHalfWidth = 18, kHalfLength = 30, kGoalHalfWidth = 5;  // world units
  constexpr float kLineHalfWidth = 0.15f, kLineInset = 0.8f;              // world units
  constexpr float kMowingPeriod = 10;                                     // world units
  const Colour grass = Rgb(0x2E8B3A), mown = Rgb(0x3A9A46), lines = Rgb(0xF4F4F0);
  // Pixels per world unit: the square image is stretched over the long pitch.
  constexpr float kAcross = kSize / (2 * kHalfWidth), kAlong = kSize / (2 * kHalfLength);
  constexpr float kMiddle = kSize / 2.0f;
  // A shape in world units (x across, y along with the far end at the image's top) as a
  // distance in pixels. Along x a pixel is finer, so the edges there blur over a little more
  // than one pixel.
  auto world = [](auto shape) {
    return [=](Point p) {
      return shape(Point{(p.x - kMiddle) / kAcross, (kMiddle - p.y) / kAlong}) * kAlong;
    };
  };
  auto pixelBounds = [](Point centre, float halfX, float halfY) {
    return Bounds{kMiddle + (centre.x - halfX) * kAcross, kMiddle - (centre.y + halfY) * kAlong,
                  kMiddle + (centre.x + halfX) * kAcross, kMiddle - (centre.y - halfY) * kAlong};
  };

  Canvas canvas(kSize, kSize, grass);
  // Bands as on the server's picture: one ends at the halfway line.
  canvas.Fill(world(Stripes(0, 1, kMowingPeriod, kMowingPeriod / 2, -kMowingPeriod / 2)), mown);

  const float w = kLineHalfWidth;
  const float halfWidth = kHalfWidth - kLineInset, halfLength = kHalfLength - kLineInset;
  const float goal = kGoalHalfWidth;
  auto line = [&](Point middle, float halfX, float halfY) {
    canvas.Fill(world(Box(middle, halfX, halfY)), lines, pixelBounds(middle, halfX, halfY));
  };
  auto outlineBox = [&](Point middle, float halfX, float halfY) {
    line({middle.x, middle.y - halfY}, halfX + w, w);
    line({middle.x, middle.y + halfY}, halfX + w, w);
    line({middle.x - halfX, middle.y}, w, halfY + w);
    line({middle.x + halfX, middle.y}, w, halfY + w);
  };
  auto spot = [&](Point middle, float radius) {
    canvas.Fill(world(Circle(middle, radius)), lines, pixelBounds(middle, radius, radius));
  };
  outlineBox({0, 0}, halfWidth, halfLength);
  line({0, 0}, halfWidth, w);  // halfway line
  canvas.Fill(world(Outline(Circle({0, 0}, goal), w)), lines,
              pixelBounds({0, 0}, goal + w, goal + w));
  spot({0, 0}, 2.5f * w);
  const auto insidePitch = Box({0, 0}, halfWidth, halfLength);
  for (const float end : {-1.0f, 1.0f}) {
    const float goalLine = end * halfLength;
    const float goalBoxDepth = 0.6f * goal, penaltyBoxDepth = 1.6f * goal;
    outlineBox({0, goalLine - end * goalBoxDepth / 2}, 1.4f * goal, goalBoxDepth / 2);
    outlineBox({0, goalLine - end * penaltyBoxDepth / 2}, 2.2f * goal, penaltyBoxDepth / 2);
    spot({0, goalLine - end * 1.2f * goal}, 2.0f * w);
    for (const float side : {-1.0f, 1.0f}) {  // corner arcs of one unit, inside the pitch
      const Point corner{side * halfWidth, goalLine};
      canvas.Fill(world(Intersect(Outline(Circle(corner, 1), w), insidePitch)), lines,
                  pixelBounds(corner, 1 + w, 1 + w));
    }
  }
  return ToImage(canvas);
}

// A piece's top as "puk" maps it: the unit disc fills the square. A lighter middle, a thin
// groove, a lighter rim ring just inside the rounded edge, and the edge itself darker. Outside
// the disc (the side's strip and the corners) is the edge colour, so the texture is opaque.
Image Puk(Colour base) {
  constexpr int kSize = 256;
  constexpr float kRadius = kSize / 2.0f;  // pixels
  constexpr float kPixel = 1 / kRadius;    // one pixel, in disc radii
  // The bands, in disc radii; the mesh's rounded edge begins at 0.84.
  constexpr float kGroove = 0.735f, kRing = 0.75f, kRingEnd = 0.83f, kEdge = 0.97f;
  const Colour ring = Mix(base, kWhite, 0.42f);
  const Colour edge = Shade(base, 0.72f);
  auto from = [](float r, float at) { return SmoothStep(at - kPixel / 2, at + kPixel / 2, r); };
  Canvas canvas(kSize, kSize);
  canvas.Paint(Everywhere, [&](Point p) {
    const float r = Length(p.x - kRadius, p.y - kRadius) / kRadius;
    // Lightest in the middle, the same all round: the piece turns as it slides.
    Colour c = Shade(base, 1.08f - 0.14f * r * r);
    c = Mix(c, Shade(base, 0.78f), from(r, kGroove) * (1 - from(r, kRing)));
    c = Mix(c, ring, from(r, kRing) * (1 - from(r, kRingEnd)));
    const float bevel = std::clamp((r - kRingEnd) / (kEdge - kRingEnd), 0.0f, 1.0f);
    c = Mix(c, Mix(Shade(base, 0.95f), edge, bevel), from(r, kRingEnd));
    return c;
  });
  return ToImage(canvas);
}

// The faces of a truncated icosahedron (a classic football): 12 pentagons round the corners of
// an icosahedron, 20 hexagons on its faces.
struct FootballFace {
  // The face's unit normal over the distance of its plane from the middle: a ray from the middle
  // in direction d meets the plane at 1 / dot(d, toPlane), so the face it meets first is the one
  // with the largest dot(d, toPlane).
  glm::vec3 toPlane;
  bool pentagon;
};

std::vector<FootballFace> FootballFaces() {
  const float phi = (1 + std::sqrt(5.0f)) / 2;
  std::vector<glm::vec3> corners;  // of the icosahedron, edge length 2
  for (const float a : {-1.0f, 1.0f}) {
    for (const float b : {-phi, phi}) {
      corners.push_back({0, a, b});
      corners.push_back({a, b, 0});
      corners.push_back({b, 0, a});
    }
  }
  auto neighbours = [&](size_t i, size_t j) {
    return std::abs(glm::distance(corners[i], corners[j]) - 2) < 0.01f;
  };
  auto face = [](glm::vec3 normal, float distance, bool pentagon) {
    return FootballFace{normal / distance, pentagon};
  };
  std::vector<FootballFace> faces;
  for (size_t i = 0; i < corners.size(); ++i) {
    // Cut a third of the way along each edge: the pentagon's plane passes through those cuts.
    size_t next = 0;
    while (!neighbours(i, next)) ++next;
    const glm::vec3 n = glm::normalize(corners[i]);
    faces.push_back(face(n, glm::dot(corners[i] + (corners[next] - corners[i]) / 3.0f, n), true));
  }
  for (size_t i = 0; i < corners.size(); ++i) {
    for (size_t j = i + 1; j < corners.size(); ++j) {
      for (size_t k = j + 1; k < corners.size(); ++k) {
        if (!neighbours(i, j) || !neighbours(j, k) || !neighbours(i, k)) continue;
        const glm::vec3 middle = (corners[i] + corners[j] + corners[k]) / 3.0f;
        faces.push_back(face(glm::normalize(middle), glm::length(middle), false));
      }
    }
  }
  return faces;
}

// The ball on the sphere's latitude-longitude layout: white hexagons with grey seams between
// them and black pentagons, so its turning shows from any side.
Image Ball() {
  constexpr int kWidth = 512, kHeight = 256;
  constexpr float kSeamHalfWidth = 0.9f;  // pixels
  const Colour white = Rgb(0xF4F4F1), seam = Rgb(0xA9ABAE), black = Rgb(0x1A1A1C);
  const std::vector<FootballFace> faces = FootballFaces();
  auto direction = [](Point p) {
    return SphereDirection({p.x / float(kWidth), p.y / float(kHeight)});
  };
  auto score = [&](size_t f, glm::vec3 d) { return glm::dot(d, faces[f].toPlane); };
  // The rays through a pixel's middle and half a pixel to either side of it, across and down.
  struct Rays {
    glm::vec3 middle, right, left, below, above;
  };
  // Where one face gives way to another: score(a) - score(b) divided by its slope in pixels is
  // about the distance in pixels to their edge, even where the layout squeezes the sphere
  // towards its poles.
  auto edgeDistance = [&](size_t a, size_t b, const Rays& rays) {
    auto gap = [&](glm::vec3 d) { return score(a, d) - score(b, d); };
    const float dx = gap(rays.right) - gap(rays.left);
    const float dy = gap(rays.below) - gap(rays.above);
    return gap(rays.middle) / std::max(Length(dx, dy), 1e-6f);
  };
  auto coverage = [](float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); };

  Canvas canvas(kWidth, kHeight);
  canvas.Paint(Everywhere, [&](Point p) {
    const Rays rays{direction(p), direction({p.x + 0.5f, p.y}), direction({p.x - 0.5f, p.y}),
                    direction({p.x, p.y + 0.5f}), direction({p.x, p.y - 0.5f})};
    // The three faces nearest this pixel's ray, best first.
    const glm::vec3 d = rays.middle;
    std::array<size_t, 3> best{};
    std::array<float, 3> top{-1e9f, -1e9f, -1e9f};
    for (size_t f = 0; f < faces.size(); ++f) {
      float s = score(f, d);
      size_t id = f;
      for (size_t k = 0; k < 3; ++k) {
        if (s > top[k]) {
          std::swap(s, top[k]);
          std::swap(id, best[k]);
        }
      }
    }
    Colour c = white;
    // Seams between hexagons only: a pentagon's edge is the change to black.
    for (size_t k = 1; k < 3; ++k) {
      if (!faces[best[0]].pentagon && !faces[best[k]].pentagon)
        c = Mix(c, seam, coverage(edgeDistance(best[0], best[k], rays) - kSeamHalfWidth));
    }
    // Pentagons never touch, so at most one is near, and a hexagon is nearer than any other.
    for (size_t k = 0; k < 3; ++k) {
      if (!faces[best[k]].pentagon) continue;
      const size_t hexagon = best[k == 0 ? 1 : 0];
      c = Mix(c, black, coverage(edgeDistance(hexagon, best[k], rays)));
      break;
    }
    return c;
  });
  return ToImage(canvas);
}

// Varnished wood: warm brown growth rings that waver along u, each darkening to a thin late-wood
// line, over fine fibres.
Image Wall() {
  constexpr int kSize = 256;
  const Colour early = Rgb(0xA8703F), late = Rgb(0x6A3E20);
  Canvas canvas(kSize, kSize);
  canvas.Paint(Everywhere, [&](Point p) {
    const float u = p.x / kSize, v = p.y / kSize;
    const float waver = ValueNoise(u * 3, v * 5, 3, 1) + 0.4f * ValueNoise(u * 7, v * 11, 7, 2);
    const float ring = v * 9 + 1.1f * waver;
    const float inRing = ring - std::floor(ring);  // 0 at a ring's start, 1 at its late wood
    const float fibres = ValueNoise(u * 2, v * 200, 2, 3) - 0.5f;
    // The late wood ends over about two pixels rather than in a jagged step.
    const float lateWood = std::pow(inRing, 4.0f) * (1 - SmoothStep(0.93f, 1.0f, inRing));
    const float grain =
        0.15f + 0.55f * lateWood + 0.12f * fibres + 0.1f * ValueNoise(u * 5, v * 3, 5, 4);
    const Colour c = Mix(early, late, std::clamp(grain, 0.0f, 1.0f));
    // A faint sheen along the board, as varnish catches the light.
    return Shade(c, 1.0f + 0.07f * std::exp(-14 * (v - 0.3f) * (v - 0.3f)));
  });
  return ToImage(canvas);
}

// Painted white, a shade darker towards the foot (v = 1).
Image Post() {
  constexpr int kSize = 64;
  Canvas canvas(kSize, kSize);
  canvas.Paint(Everywhere, [](Point p) {
    return Shade(Rgb(0xF7F7F4), 1.0f - 0.1f * SmoothStep(0.3f, 1.0f, p.y / kSize));
  });
  return ToImage(canvas);
}

// White strands on nothing: 4 x 4 meshes per tile, each strand centred on a cell edge, so the
// tile repeats without a seam.
Image Net() {
  constexpr int kSize = 64;
  constexpr float kCell = kSize / 4.0f, kStrand = 3;  // pixels
  Canvas canvas(kSize, kSize, kClear);
  canvas.Fill(Union(Stripes(1, 0, kCell, kStrand, -kStrand / 2),
                    Stripes(0, 1, kCell, kStrand, -kStrand / 2)),
              kWhite);
  return ToImage(canvas);
}

// Along the aim from the puk (u = 0) to the point: white to yellow, soft only at the very tail so
// the arrow is seen to start at the puk.
Image ShotIndicator() {
  constexpr int kWidth = 256, kHeight = 64;
  Canvas canvas(kWidth, kHeight, kClear);
  canvas.Paint(Everywhere, [](Point p) {
    const float u = p.x / kWidth;
    Colour c = Mix(kWhite, Rgb(0xFFD23F), SmoothStep(0.15f, 0.95f, u));
    c.a = SmoothStep(0.01f, 0.07f, u);
    return c;
  });
  return ToImage(canvas);
}

Image Plain(int size) {
  return ToImage(Canvas(size, size, kWhite));
}

// A soft glowing ring: u runs round it, v across it from the inner edge to the outer. A bright
// core in the middle of v and a glow that fades out before either edge.
Image TurnIndicator() {
  constexpr int kWidth = 128, kHeight = 64;
  Canvas canvas(kWidth, kHeight, kClear);
  canvas.Paint(Everywhere, [](Point p) {
    const float across = std::abs(p.y / kHeight - 0.5f) * 2;  // 0 in the middle, 1 at an edge
    const float core = 1 - SmoothStep(0.12f, 0.3f, across);
    const float glow = std::exp(-3.5f * across * across) * (1 - SmoothStep(0.75f, 1.0f, across));
    return Colour{1, 1, 1, std::max(core, 0.75f * glow)};
  });
  return ToImage(canvas);
}

// A soft round dot for particles and shadows: opaque in the middle, nothing at the edge.
Image Particle() {
  constexpr int kSize = 64;
  constexpr float kRadius = kSize / 2.0f;
  Canvas canvas(kSize, kSize, kClear);
  canvas.Paint(Everywhere, [](Point p) {
    const float r = std::min(Length(p.x - kRadius, p.y - kRadius) / kRadius, 1.0f);
    const float falloff = 1 - r * r;
    return Colour{1, 1, 1, falloff * falloff};
  });
  return ToImage(canvas);
}

// --- UI sprites ---

// A rounded rectangle over the whole sprite, its last rows a little darker, like a key's lower
// edge.
Image RoundedPanel(int width, int height, float radius, float darkRows) {
  Canvas canvas(width, height, kClear);
  const float bottom = float(height);
  canvas.Paint(
      RoundedBox({width / 2.0f, height / 2.0f}, width / 2.0f, height / 2.0f, radius), [=](Point p) {
        return Shade(kWhite,
                     1 - 0.2f * SmoothStep(bottom - darkRows - 1, bottom - darkRows + 0.5f, p.y));
      });
  return ToImage(canvas);
}

// A rounded frame with a faint fill, so a check drawn over it and the label in it show whatever
// colour tints it.
Image Toggle() {
  constexpr int kSize = 64;
  constexpr float kRadius = 16, kFrameHalfWidth = 2.5f;
  constexpr Point kMiddle{kSize / 2.0f, kSize / 2.0f};
  constexpr float kHalf = kSize / 2.0f - kFrameHalfWidth - 0.5f;  // to the frame line's middle
  Canvas canvas(kSize, kSize, kClear);
  canvas.Fill(RoundedBox(kMiddle, kHalf, kHalf, kRadius - kFrameHalfWidth), Colour{1, 1, 1, 0.2f});
  canvas.Fill(
      Outline(RoundedBox(kMiddle, kHalf, kHalf, kRadius - kFrameHalfWidth), kFrameHalfWidth),
      kWhite);
  return ToImage(canvas);
}

Image Check() {
  constexpr int kSize = 64;
  constexpr float kStroke = 5;  // half width, pixels
  constexpr Point kStart{14, 34}, kElbow{27, 47}, kEnd{51, 18};
  Canvas canvas(kSize, kSize, kClear);
  canvas.Fill(Union(Segment(kStart, kElbow, kStroke), Segment(kElbow, kEnd, kStroke)), kWhite);
  return ToImage(canvas);
}

// A faint disc in a bright ring: where an avatar picture goes, before there is one.
Image AvatarSlot() {
  constexpr int kSize = 128;
  constexpr Point kMiddle{kSize / 2.0f, kSize / 2.0f};
  Canvas canvas(kSize, kSize, kClear);
  canvas.Fill(Circle(kMiddle, 60), Colour{1, 1, 1, 0.18f});
  canvas.Fill(Outline(Circle(kMiddle, 59), 2.5f), kWhite);
  return ToImage(canvas);
}

constexpr int kIconSize = 128;

// A speaker facing right, its cone opening at x = 62.
void DrawSpeaker(Canvas& canvas) {
  const std::vector<Point> cone{{36, 48}, {62, 24}, {62, 104}, {36, 80}};
  canvas.Fill(
      Union(RoundedBox({29, 64}, 11, 16, 3), [&](Point p) { return PolygonDistance(cone, p); }),
      kWhite);
}

Image SoundOn() {
  Canvas canvas(kIconSize, kIconSize, kClear);
  DrawSpeaker(canvas);
  constexpr Point kCentre{62, 64};
  constexpr float kSpread = 0.785f;  // half the angle the waves cover, radians
  const float s = std::sin(kSpread), c = std::cos(kSpread);
  // Within kSpread of the +x direction, by the signed distance to the wedge's sides.
  auto wedge = [=](Point p) {
    const float x = p.x - kCentre.x, y = std::abs(p.y - kCentre.y);
    return -s * x + c * y;
  };
  for (const float radius : {20.0f, 34.0f, 48.0f})
    canvas.Fill(Intersect(Outline(Circle(kCentre, radius), 4.5f), wedge), kWhite);
  return ToImage(canvas);
}

Image SoundOff() {
  Canvas canvas(kIconSize, kIconSize, kClear);
  DrawSpeaker(canvas);
  constexpr Point kCentre{94, 64};
  constexpr float kArm = 15, kStroke = 5;
  canvas.Fill(Union(Segment({kCentre.x - kArm, kCentre.y - kArm},
                            {kCentre.x + kArm, kCentre.y + kArm}, kStroke),
                    Segment({kCentre.x - kArm, kCentre.y + kArm},
                            {kCentre.x + kArm, kCentre.y - kArm}, kStroke)),
              kWhite);
  return ToImage(canvas);
}

}  // namespace

std::optional<Image> BuildTexture(std::string_view name) {
  if (name == "pitch") return Pitch();
  if (name == "puk_home") return Puk(Rgb(0x2F6FE0));
  if (name == "puk_away") return Puk(Rgb(0xE0442F));
  if (name == "ball") return Ball();
  if (name == "wall") return Wall();
  if (name == "post") return Post();
  if (name == "net") return Net();
  if (name == "shot_indicator") return ShotIndicator();
  if (name == "aim_arrow") return Plain(64);
  if (name == "turn_indicator") return TurnIndicator();
  if (name == "particle") return Particle();
  if (name == "button") return RoundedPanel(64, 64, 20, 2);
  if (name == "bar") return RoundedPanel(64, 32, 12, 1);
  if (name == "toggle") return Toggle();
  if (name == "check") return Check();
  if (name == "sound_on") return SoundOn();
  if (name == "sound_off") return SoundOff();
  if (name == "avatar_slot") return AvatarSlot();
  LogWarning("no texture is called \"" + std::string(name) + "\"");
  return std::nullopt;
}

int SpriteBorder(std::string_view name) {
  if (name == "button" || name == "toggle") return 24;
  if (name == "bar") return 12;
  return 0;
}

}  // namespace brindle
