/*
 * Blends colours into canvas pixels, measures distance to a polygon and turns pixels into 8-bit
 * rows and PNG data. Encoding a canvas goes through Rgba8 and then the raw-pixel overload, which
 * checks the size and throws on failure.
 */
#include "platform/canvas.h"

// stb's writer is compiled into this file only, with internal linkage, so it cannot clash with
// another copy elsewhere in the program.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <stdexcept>

namespace brindle {

void Canvas::Blend(Colour& under, Colour over, float coverage) {
  const float a = over.a * coverage;
  const float outA = a + under.a * (1.0f - a);
  // Nothing visible results, and the divisions below would be by zero.
  if (outA <= 0.0f) return;
  const float keep = under.a * (1.0f - a);
  // Colours are weighted by alpha and divided back to stay straight: opaque white at coverage 0.25
  // over opaque black gives 0.25.
  under.r = (over.r * a + under.r * keep) / outA;
  under.g = (over.g * a + under.g * keep) / outA;
  under.b = (over.b * a + under.b * keep) / outA;
  under.a = outA;
}

std::vector<uint8_t> Canvas::Rgba8() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(pixels_.size() * 4);
  // Clamped first so that the rounded value fits a byte; 0.5 becomes 127.5 and rounds to 128.
  auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (const Colour& c : pixels_) {
    bytes.push_back(byte(c.r));
    bytes.push_back(byte(c.g));
    bytes.push_back(byte(c.b));
    bytes.push_back(byte(c.a));
  }
  return bytes;
}

float PolygonDistance(std::span<const Point> v, Point p) {
  if (v.empty()) return 1e9f;
  auto dot = [](float ax, float ay, float bx, float by) { return ax * bx + ay * by; };
  // Holds the squared distance, so one square root at the end is enough.
  float best = dot(p.x - v[0].x, p.y - v[0].y, p.x - v[0].x, p.y - v[0].y);
  float sign = 1.0f;
  // j trails i and starts at the last vertex, which brings in the closing edge.
  for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
    const float ex = v[j].x - v[i].x, ey = v[j].y - v[i].y;
    const float wx = p.x - v[i].x, wy = p.y - v[i].y;
    const float t = std::clamp(dot(wx, wy, ex, ey) / dot(ex, ey, ex, ey), 0.0f, 1.0f);
    const float bx = wx - ex * t, by = wy - ey * t;
    best = std::min(best, dot(bx, by, bx, by));
    // Crossing count of a ray to the right: an odd count is inside.
    const bool up = p.y >= v[i].y, down = p.y<v[j].y, left = ex * wy> ey * wx;
    if ((up && down && left) || (!up && !down && !left)) sign = -sign;
  }
  return sign * std::sqrt(best);
}

std::string EncodePng(int width, int height, std::span<const uint8_t> rgba) {
  // Widened before multiplying, so a large image does not overflow int. The writer trusts the size
  // it is given and would read past a shorter buffer.
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
    throw std::invalid_argument("PNG encoding: the pixels do not match the size");
  std::string file;
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
  };
  if (!stbi_write_png_to_func(append, &file, width, height, 4, rgba.data(), width * 4))
    throw std::runtime_error("PNG encoding failed");
  return file;
}

std::string EncodePng(const Canvas& canvas) {
  return EncodePng(canvas.Width(), canvas.Height(), canvas.Rgba8());
}

}  // namespace brindle
