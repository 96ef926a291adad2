// The pitches: a top view of the playing area, one pixel row per 1/16 unit, the away end at
// the top. Mown grass in bands or squares, and white markings sized from the goal mouth, so
// the boxes stand in front of the goals the physics uses.

#include <cmath>

#include "platform/canvas.h"
#include "server/art/art.h"

namespace brindle::server {
namespace {

constexpr float kPixelsPerUnit = 16.0f;
constexpr float kLineHalfWidth = 0.15f;  // units
constexpr float kLineInset = 0.8f;       // from the image's edge to the boundary line, units

enum class Mowing { Bands, Squares };

struct Design {
  int id;
  Colour grass, mown, lines;
  Mowing mowing;
  float mowingPeriod;  // units
};

const Design kDesigns[] = {
    {1, Rgb(0x2E8B3A), Rgb(0x3A9A46), Rgb(0xF4F4F0), Mowing::Bands, 10.0f},
    {2, Rgb(0x1F6F5C), Rgb(0x27806A), Rgb(0xFFF3C4), Mowing::Squares, 12.0f},
};

// The white markings, each drawn within its own bounds so a large pitch stays cheap to paint.
void DrawMarkings(Canvas& canvas, const PitchGeometry& pitch, Point centre, Colour colour) {
  const float s = kPixelsPerUnit;
  const float w = kLineHalfWidth * s;
  const float halfWidth = (pitch.halfWidth - kLineInset) * s;
  const float halfLength = (pitch.halfLength - kLineInset) * s;
  const float goal = pitch.goalHalfWidth * s;
  auto line = [&](Point middle, float halfX, float halfY) {
    canvas.Fill(Box(middle, halfX, halfY), colour, Around(middle, halfX, halfY));
  };
  auto outlineBox = [&](Point middle, float halfX, float halfY) {
    line({middle.x, middle.y - halfY}, halfX + w, w);
    line({middle.x, middle.y + halfY}, halfX + w, w);
    line({middle.x - halfX, middle.y}, w, halfY + w);
    line({middle.x + halfX, middle.y}, w, halfY + w);
  };
  auto ring = [&](Point middle, float radius) {
    canvas.Fill(Outline(Circle(middle, radius), w), colour, Around(middle, radius + w, radius + w));
  };
  auto spot = [&](Point middle, float radius) {
    canvas.Fill(Circle(middle, radius), colour, Around(middle, radius, radius));
  };

  outlineBox(centre, halfWidth, halfLength);
  line(centre, halfWidth, w);  // halfway line
  ring(centre, goal);
  spot(centre, 2.5f * w);
  const auto insidePitch = Box(centre, halfWidth, halfLength);
  for (float end : {-1.0f, 1.0f}) {
    const float goalLine = centre.y + end * halfLength;
    const float goalBoxDepth = 0.6f * goal, penaltyBoxDepth = 1.6f * goal;
    // The boxes' lines on the goal line are the goal line itself.
    outlineBox({centre.x, goalLine - end * goalBoxDepth / 2}, 1.4f * goal, goalBoxDepth / 2);
    outlineBox({centre.x, goalLine - end * penaltyBoxDepth / 2}, 2.2f * goal, penaltyBoxDepth / 2);
    spot({centre.x, goalLine - end * 1.2f * goal}, 2.0f * w);
    for (float side : {-1.0f, 1.0f}) {  // corner arcs, inside the pitch only
      const Point corner{centre.x + side * halfWidth, goalLine};
      canvas.Fill(Intersect(Outline(Circle(corner, s), w), insidePitch), colour,
                  Around(corner, s + w, s + w));
    }
  }
}

}  // namespace

std::vector<Pitch> DrawPitches(const PitchGeometry& pitch) {
  const int width = int(std::lround(2 * pitch.halfWidth * kPixelsPerUnit));
  const int height = int(std::lround(2 * pitch.halfLength * kPixelsPerUnit));
  const Point centre{float(width) / 2, float(height) / 2};
  std::vector<Pitch> pitches;
  for (const Design& design : kDesigns) {
    Canvas canvas(width, height);
    canvas.Fill(Box(centre, centre.x, centre.y), design.grass);
    const float period = design.mowingPeriod * kPixelsPerUnit;
    // Bands start at the halfway line, so both halves look alike.
    const auto bands = Stripes(0, 1, period, period / 2, centre.y);
    if (design.mowing == Mowing::Bands) {
      canvas.Fill(bands, design.mown);
    } else {
      const auto columns = Stripes(1, 0, period, period / 2, centre.x);
      canvas.Fill(
          [=](Point p) {
            const float a = bands(p), b = columns(p);
            return std::min(std::max(a, -b), std::max(b, -a));
          },
          design.mown);
    }
    DrawMarkings(canvas, pitch, centre, design.lines);
    pitches.push_back({design.id, MakeImageFile(EncodePng(canvas))});
  }
  return pitches;
}

}  // namespace brindle::server
