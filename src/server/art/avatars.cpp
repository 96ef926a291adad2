// The avatars: round badges, each a base colour with a pattern, a plate in the middle with an
// emblem, and a dark rim. Eight designs, told apart by colour, pattern and emblem alike, so a
// player can find theirs at a glance on a small button.

#include <cmath>
#include <numbers>

#include "platform/canvas.h"
#include "server/art/art.h"

namespace brindle::server {
namespace {

constexpr int kSize = 256;  // pixels, square
constexpr Point kCentre{kSize / 2.0f, kSize / 2.0f};
constexpr float kBadgeRadius = 120.0f;
constexpr float kPlateRadius = 58.0f;

enum class Pattern { VerticalStripes, Hoops, Diagonal, Halves, Rings, Checks, Chevron, Sash };
enum class Emblem { Star, Diamond, Hexagon, Crescent, Ring, Cross, Triangle, Bolt };

struct Design {
  int id;
  const char* name;
  Colour base, pattern, plate, emblem;
  Pattern patternShape;
  Emblem emblemShape;
};

// Lookups by id or name take the first match, so both have to stay unique. The four colours stand
// in the order base, pattern, plate, emblem.
const Design kDesigns[] = {
    {1, "ember.png", Rgb(0xD7263D), Rgb(0xF46036), Rgb(0x1B1B1E), Rgb(0xFFD23F),
     Pattern::VerticalStripes, Emblem::Star},
    {2, "tide.png", Rgb(0x1B4F8A), Rgb(0x3FA7D6), Rgb(0xF5F5F5), Rgb(0x0B2545), Pattern::Hoops,
     Emblem::Diamond},
    {3, "moss.png", Rgb(0x2D6A4F), Rgb(0x95D5B2), Rgb(0xFFFFFF), Rgb(0x2D6A4F), Pattern::Diagonal,
     Emblem::Hexagon},
    {4, "dusk.png", Rgb(0x5A189A), Rgb(0xE0AAFF), Rgb(0x240046), Rgb(0xFFB703), Pattern::Halves,
     Emblem::Crescent},
    {5, "sun.png", Rgb(0xFFB703), Rgb(0xFB8500), Rgb(0xFFFFFF), Rgb(0xD00000), Pattern::Rings,
     Emblem::Ring},
    {6, "frost.png", Rgb(0xE0FBFC), Rgb(0x98C1D9), Rgb(0x293241), Rgb(0xE0FBFC), Pattern::Checks,
     Emblem::Cross},
    {7, "plum.png", Rgb(0x6D214F), Rgb(0xB33F62), Rgb(0xF9E0AE), Rgb(0x6D214F), Pattern::Chevron,
     Emblem::Triangle},
    {8, "slate.png", Rgb(0x33415C), Rgb(0x5C677D), Rgb(0xFFD166), Rgb(0x33415C), Pattern::Sash,
     Emblem::Bolt},
};

// Vertices given around the centre, in pixels.
auto Polygon(std::vector<Point> offsets) {
  for (Point& p : offsets) p = {kCentre.x + p.x, kCentre.y + p.y};
  // The shape owns its vertices by move, so it stays usable after this function returns.
  return [vertices = std::move(offsets)](Point p) { return PolygonDistance(vertices, p); };
}

// With an inner radius the points double and alternate between the two radii: the star (5 sides,
// 46 and 19) gets 10 points 36 degrees apart, even ones at 46 and odd ones at 19. Without one,
// there is a point per side, all at `radius`.
auto RegularPolygon(int sides, float radius, float turn, float innerRadius = 0) {
  std::vector<Point> offsets;
  const int points = innerRadius > 0 ? sides * 2 : sides;
  for (int i = 0; i < points; ++i) {
    const float angle = turn + 2.0f * std::numbers::pi_v<float> * float(i) / float(points);
    const float r = (innerRadius > 0 && i % 2 == 1) ? innerRadius : radius;
    offsets.push_back({r * std::sin(angle), -r * std::cos(angle)});
  }
  return Polygon(std::move(offsets));
}

// A shape here is a function giving a signed distance, negative inside. So std::min joins two
// shapes, std::max keeps what they share, and a minus sign swaps inside and outside.
void DrawPattern(Canvas& canvas, Pattern pattern, Colour colour) {
  const auto badge = Circle(kCentre, kBadgeRadius);
  auto fill = [&](auto shape) { canvas.Fill(Intersect(shape, badge), colour); };
  // About 0.7071, so {diagonal, diagonal} has length 1 and distances along it stay in pixels.
  const float diagonal = std::numbers::sqrt2_v<float> / 2;
  switch (pattern) {
    case Pattern::VerticalStripes:
      return fill(Stripes(1, 0, 40, 20, 8));
    case Pattern::Hoops:
      return fill(Stripes(0, 1, 40, 20, 8));
    case Pattern::Diagonal:
      return fill(Stripes(diagonal, diagonal, 44, 18));
    case Pattern::Halves:
      return fill(Box({kCentre.x / 2, kCentre.y}, kCentre.x / 2, kCentre.y));
    case Pattern::Rings:
      return fill([](Point p) {
        return std::min(Outline(Circle(kCentre, 100), 9)(p), Outline(Circle(kCentre, 76), 7)(p));
      });
    case Pattern::Checks: {
      const auto across = Stripes(1, 0, 64, 32), down = Stripes(0, 1, 64, 32);
      // Inside exactly one of the two band sets.
      return fill([=](Point p) {
        const float a = across(p), b = down(p);
        // With a = -5 and b = 3 the result is min(-3, 5) = -3, inside; within both bands, a = -5
        // and b = -3, it is min(3, 5) = 3, outside.
        return std::min(std::max(a, -b), std::max(b, -a));
      });
    }
    case Pattern::Chevron:
      // Reaches out to 130, past the badge's radius of 120, so the clipping in `fill` gives its
      // ends the curve of the badge.
      return fill(Polygon({{-130, 10}, {0, 90}, {130, 10}, {130, 50}, {0, 130}, {-130, 50}}));
    case Pattern::Sash:
      return fill([=](Point p) {
        // Distance from the diagonal line through the centre, less 26, so the band is 52 pixels
        // wide.
        return std::abs((p.x - kCentre.x) * diagonal + (p.y - kCentre.y) * diagonal) - 26.0f;
      });
  }
}

// No emblem reaches further than about 49.5 pixels from the centre (the bolt's point {-12, 48}),
// so each stays on the plate of radius 58; a new one has to keep to that.
void DrawEmblem(Canvas& canvas, Emblem emblem, Colour colour) {
  const float pi = std::numbers::pi_v<float>;
  switch (emblem) {
    case Emblem::Star:
      return canvas.Fill(RegularPolygon(5, 46, 0, 19), colour);
    case Emblem::Diamond:
      return canvas.Fill(Polygon({{0, -48}, {34, 0}, {0, 48}, {-34, 0}}), colour);
    case Emblem::Hexagon:
      return canvas.Fill(RegularPolygon(6, 42, pi / 6), colour);
    case Emblem::Crescent:
      // The cut-out circle's centre lies about 19.7 pixels off, so it breaks through the edge on
      // one side (19.7 + 34 > 40) and leaves about 25.7 pixels on the other.
      return canvas.Fill(
          Subtract(Circle(kCentre, 40), Circle({kCentre.x + 17, kCentre.y - 10}, 34)), colour);
    case Emblem::Ring:
      canvas.Fill(Outline(Circle(kCentre, 34), 8), colour);
      return canvas.Fill(Circle(kCentre, 12), colour);
    case Emblem::Cross:
      return canvas.Fill(
          [](Point p) { return std::min(Box(kCentre, 12, 40)(p), Box(kCentre, 40, 12)(p)); },
          colour);
    case Emblem::Triangle:
      return canvas.Fill(RegularPolygon(3, 44, 0), colour);
    case Emblem::Bolt:
      return canvas.Fill(Polygon({{8, -48}, {-26, 6}, {-4, 6}, {-12, 48}, {26, -8}, {4, -8}}),
                         colour);
  }
}

}  // namespace

std::vector<Avatar> DrawAvatars() {
  std::vector<Avatar> avatars;
  for (const Design& design : kDesigns) {
    Canvas canvas(kSize, kSize);
    canvas.Fill(Circle(kCentre, kBadgeRadius), design.base);
    DrawPattern(canvas, design.patternShape, design.pattern);
    // Laid down before the plate, so only the 5 pixels beyond the plate's edge still show.
    canvas.Fill(Circle(kCentre, kPlateRadius + 5), Rgb(0x000000, 0.25f));  // soft edge
    canvas.Fill(Circle(kCentre, kPlateRadius), design.plate);
    DrawEmblem(canvas, design.emblemShape, design.emblem);
    // Drawn last, so that it covers the outer ends of the pattern.
    canvas.Fill(Outline(Circle(kCentre, kBadgeRadius), 5), Rgb(0x111111, 0.9f));
    avatars.push_back({design.id, design.name, MakeImageFile(EncodePng(canvas))});
  }
  return avatars;
}

}  // namespace brindle::server
