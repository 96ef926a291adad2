#pragma once
// A small RGBA canvas for the art the project draws itself: the server's avatars and pitches, the
// desktop client's textures and sprites. Shapes are signed distance functions in pixels (negative
// inside), so one evaluation per pixel gives a one-pixel anti-aliased edge at any size.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace brindle {

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;  // straight alpha, each in [0, 1]
};

// "#RRGGBB" written as 0xRRGGBB.
constexpr Colour Rgb(uint32_t hex, float alpha = 1.0f) {
  return {float((hex >> 16) & 255) / 255.0f, float((hex >> 8) & 255) / 255.0f,
          float(hex & 255) / 255.0f, alpha};
}

struct Point {
  float x = 0, y = 0;
};

// A region in pixels; painting skips everything outside it.
struct Bounds {
  float left, top, right, bottom;
};

// The square around a circle or any shape that stays within `radius` of `centre`.
constexpr Bounds Around(Point centre, float halfWidth, float halfHeight) {
  return {centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight};
}

class Canvas {
 public:
  // `background` fills the canvas before anything is painted. A transparent white one keeps a
  // white sprite's edges white when the graphics card filters or mipmaps it.
  Canvas(int width, int height, Colour background = {0, 0, 0, 0})
      : width_(width), height_(height), pixels_(size_t(width * height), background) {}

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Paints `colour` over the canvas where `distance(p)` < 0, blending across the edge. The
  // shape must lie within `bounds`, when given.
  template <class Distance>
  void Fill(const Distance& distance, Colour colour) {
    Fill(distance, colour, Bounds{0, 0, float(width_), float(height_)});
  }

  template <class Distance>
  void Fill(const Distance& distance, Colour colour, Bounds bounds) {
    Paint(
        distance, [colour](Point) { return colour; }, bounds);
  }

  // As Fill, with the colour of each pixel given by `shade(p)` (gradients, grain, glows).
  template <class Distance, class Shade>
  void Paint(const Distance& distance, const Shade& shade) {
    Paint(distance, shade, Bounds{0, 0, float(width_), float(height_)});
  }

  template <class Distance, class Shade>
  void Paint(const Distance& distance, const Shade& shade, Bounds bounds) {
    // One pixel more on each side for the anti-aliased edge.
    const int left = std::max(0, int(std::floor(bounds.left)) - 1);
    const int top = std::max(0, int(std::floor(bounds.top)) - 1);
    const int right = std::min(width_, int(std::ceil(bounds.right)) + 1);
    const int bottom = std::min(height_, int(std::ceil(bounds.bottom)) + 1);
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const Point centre{float(x) + 0.5f, float(y) + 0.5f};
        const float coverage = std::clamp(0.5f - distance(centre), 0.0f, 1.0f);
        if (coverage <= 0.0f) continue;
        const Colour colour = shade(centre);
        Colour& pixel = pixels_[size_t(y * width_ + x)];
        if (coverage >= 1.0f && colour.a >= 1.0f)
          pixel = colour;
        else
          Blend(pixel, colour, coverage);
      }
    }
  }

  // 8-bit RGBA rows, top row first.
  std::vector<uint8_t> Rgba8() const;

 private:
  static void Blend(Colour& under, Colour over, float coverage);

  int width_, height_;
  std::vector<Colour> pixels_;
};

// --- Shapes: signed distances in pixels ---

inline float Length(float x, float y) {
  return std::sqrt(x * x + y * y);
}

inline auto Circle(Point centre, float radius) {
  return [=](Point p) { return Length(p.x - centre.x, p.y - centre.y) - radius; };
}

// An axis-aligned rectangle by its centre and half sizes.
inline auto Box(Point centre, float halfWidth, float halfHeight) {
  return [=](Point p) {
    const float dx = std::abs(p.x - centre.x) - halfWidth;
    const float dy = std::abs(p.y - centre.y) - halfHeight;
    return Length(std::max(dx, 0.0f), std::max(dy, 0.0f)) + std::min(std::max(dx, dy), 0.0f);
  };
}

// A rectangle with corners rounded to `radius` (at most the smaller half size).
inline auto RoundedBox(Point centre, float halfWidth, float halfHeight, float radius) {
  return [=](Point p) { return Box(centre, halfWidth - radius, halfHeight - radius)(p) - radius; };
}

// A stroke of `halfWidth` from `a` to `b` with round ends.
inline auto Segment(Point a, Point b, float halfWidth) {
  return [=](Point p) {
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float lengthSquared = ex * ex + ey * ey;
    const float t =
        lengthSquared > 0
            ? std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / lengthSquared, 0.0f, 1.0f)
            : 0.0f;
    return Length(p.x - a.x - ex * t, p.y - a.y - ey * t) - halfWidth;
  };
}

// Any simple polygon, convex or not.
float PolygonDistance(std::span<const Point> vertices, Point p);

// A line of `halfWidth` along the outline of a shape (a ring, for a circle).
template <class Shape>
auto Outline(Shape shape, float halfWidth) {
  return [=](Point p) { return std::abs(shape(p)) - halfWidth; };
}

template <class A, class B>
auto Union(A a, B b) {
  return [=](Point p) { return std::min(a(p), b(p)); };
}

template <class A, class B>
auto Intersect(A a, B b) {
  return [=](Point p) { return std::max(a(p), b(p)); };
}

template <class A, class B>
auto Subtract(A a, B b) {
  return [=](Point p) { return std::max(a(p), -b(p)); };
}

// Parallel bands `period` apart, the first `width` of each painted, across the direction
// (dx, dy) (a unit vector).
inline auto Stripes(float dx, float dy, float period, float width, float offset = 0.0f) {
  return [=](Point p) {
    const float along = std::fmod(std::fmod(p.x * dx + p.y * dy - offset, period) + period, period);
    // Distance to the nearest band edge, negative inside the band.
    const float inside = std::min(along, width - along);
    return along < width ? -inside : std::min(along - width, period - along);
  };
}

// A PNG file of the canvas, or of any 8-bit RGBA rows (top row first).
std::string EncodePng(const Canvas& canvas);
std::string EncodePng(int width, int height, std::span<const uint8_t> rgba);

}  // namespace brindle
