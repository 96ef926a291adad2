#include "platform/gl/meshes.h"

#include <array>
#include <cmath>
#include <glm/geometric.hpp>
#include <initializer_list>
#include <string>

#include "platform/log.h"
#include "platform/math.h"

namespace brindle {
namespace {

constexpr glm::vec3 kUp{0, 0, -1};  // off the pitch, towards the camera

class MeshBuilder {
 public:
  uint32_t Vertex(glm::vec3 position, glm::vec3 normal, glm::vec2 uv) {
    mesh_.vertices.push_back({position, glm::normalize(normal), uv});
    return static_cast<uint32_t>(mesh_.vertices.size() - 1);
  }

  // A triangle turned so it faces `outwards` (its corners' normals, for a curved surface).
  void Triangle(uint32_t a, uint32_t b, uint32_t c, glm::vec3 outwards) {
    const glm::vec3 pa = mesh_.vertices[a].position;
    const glm::vec3 winding =
        glm::cross(mesh_.vertices[b].position - pa, mesh_.vertices[c].position - pa);
    if (glm::dot(winding, outwards) < 0) std::swap(b, c);
    mesh_.indices.insert(mesh_.indices.end(), {a, b, c});
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    Triangle(a, b, c, Normal(a) + Normal(b) + Normal(c));
  }

  // Corners in order round the quad, either way.
  void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Triangle(a, b, c);
    Triangle(a, c, d);
  }

  // A flat polygon facing -z at height `z`, convex or a fan from its first corner, with uv from
  // `uvOf`.
  template <class Uv>
  void FlatFan(std::initializer_list<glm::vec2> corners, float z, const Uv& uvOf) {
    const uint32_t first = static_cast<uint32_t>(mesh_.vertices.size());
    for (glm::vec2 p : corners) Vertex({p, z}, kUp, uvOf(p));
    for (uint32_t i = first + 1; i + 1 < first + corners.size(); ++i) Triangle(first, i, i + 1);
  }

  MeshData Take(bool twoSided = false) {
    mesh_.twoSided = twoSided;
    return std::move(mesh_);
  }

 private:
  glm::vec3 Normal(uint32_t i) const { return mesh_.vertices[i].normal; }

  MeshData mesh_;
};

glm::vec2 Around(int i, int segments) {
  const float angle = 2 * kPi * float(i) / float(segments);
  return {std::cos(angle), std::sin(angle)};
}

// The texture coordinate of a point seen from above: the unit disc on the image's middle.
glm::vec2 TopUv(glm::vec2 p) {
  return {0.5f + p.x / 2, 0.5f - p.y / 2};
}

MeshData FlatQuad() {
  MeshBuilder b;
  b.FlatFan({{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}, 0,
            [](glm::vec2 p) { return glm::vec2(p.x + 0.5f, 0.5f - p.y); });
  return b.Take();
}

// The puk's outline from the bottom edge up to the middle of its top, as (radius, height) with
// height = -z. The rounded edge is a quarter ellipse, narrower across than up, because the
// renderer stretches the disc more across (radius 1.6) than up (height 0.9): on the pitch it is
// a round bevel of about a quarter unit.
struct ProfilePoint {
  glm::vec2 at;      // radius, height
  glm::vec2 normal;  // outwards along the radius, upwards
};

MeshData Puk() {
  constexpr int kSegments = 48;
  constexpr int kBevelSteps = 8;
  constexpr float kBevelAcross = 0.16f;  // of the radius
  constexpr float kBevelUp = 0.28f;      // of the height
  std::vector<ProfilePoint> profile{{{1, 0}, {1, 0}}};
  for (int i = 0; i <= kBevelSteps; ++i) {
    const float t = 0.5f * kPi * float(i) / kBevelSteps;
    profile.push_back(
        {{1 - kBevelAcross + kBevelAcross * std::cos(t), 1 - kBevelUp + kBevelUp * std::sin(t)},
         glm::normalize(glm::vec2(std::cos(t) / kBevelAcross, std::sin(t) / kBevelUp))});
  }
  // A ring half way in keeps the top's triangles from becoming long slivers.
  profile.push_back({{0.5f * (1 - kBevelAcross), 1}, {0, 1}});

  MeshBuilder b;
  // Rings of the profile; the side and the top take their uv from the view from above, so the
  // rim painted round the image's edge runs down the bevel and the side.
  std::vector<std::array<uint32_t, kSegments>> rings;
  for (const ProfilePoint& p : profile) {
    std::array<uint32_t, kSegments>& ring = rings.emplace_back();
    for (int i = 0; i < kSegments; ++i) {
      const glm::vec2 dir = Around(i, kSegments);
      ring[size_t(i)] =
          b.Vertex({dir * p.at.x, -p.at.y}, {dir * p.normal.x, -p.normal.y}, TopUv(dir * p.at.x));
    }
  }
  for (size_t r = 0; r + 1 < rings.size(); ++r) {
    for (size_t i = 0; i < kSegments; ++i) {
      const size_t j = (i + 1) % kSegments;
      b.Quad(rings[r][i], rings[r][j], rings[r + 1][j], rings[r + 1][i]);
    }
  }
  const uint32_t top = b.Vertex({0, 0, -1}, kUp, {0.5f, 0.5f});
  for (size_t i = 0; i < kSegments; ++i)
    b.Triangle(top, rings.back()[i], rings.back()[(i + 1) % kSegments]);
  // The underside, on the pitch: never seen, but it closes the solid.
  const uint32_t bottom = b.Vertex({0, 0, 0}, -kUp, {0.5f, 0.5f});
  std::array<uint32_t, kSegments> under;
  for (int i = 0; i < kSegments; ++i) {
    const glm::vec2 dir = Around(i, kSegments);
    under[size_t(i)] = b.Vertex({dir, 0}, -kUp, TopUv(dir));
  }
  for (size_t i = 0; i < kSegments; ++i) b.Triangle(bottom, under[i], under[(i + 1) % kSegments]);
  return b.Take();
}

MeshData Sphere() {
  constexpr int kAround = 32;
  constexpr int kDown = 16;
  MeshBuilder b;
  auto vertex = [&](float u, float v) {
    const glm::vec3 direction = SphereDirection({u, v});
    return b.Vertex(0.5f * direction, direction, {u, v});
  };
  // One column more than segments: the seam at u = 0 and u = 1 has both coordinates. At the
  // poles each segment has its own vertex, with u in its middle, so the image is not twisted.
  std::vector<std::vector<uint32_t>> rows(kDown + 1);
  for (int j = 0; j <= kDown; ++j) {
    const float v = float(j) / kDown;
    const bool pole = j == 0 || j == kDown;
    for (int i = 0; i < (pole ? kAround : kAround + 1); ++i)
      rows[size_t(j)].push_back(vertex((float(i) + (pole ? 0.5f : 0.0f)) / kAround, v));
  }
  for (size_t j = 0; j < kDown; ++j) {
    const std::vector<uint32_t>& upper = rows[j];
    const std::vector<uint32_t>& lower = rows[j + 1];
    for (size_t i = 0; i < kAround; ++i) {
      if (j == 0) {
        b.Triangle(upper[i], lower[i], lower[i + 1]);
      } else if (j + 1 == kDown) {
        b.Triangle(upper[i], lower[i], upper[i + 1]);
      } else {
        b.Quad(upper[i], lower[i], lower[i + 1], upper[i + 1]);
      }
    }
  }
  return b.Take();
}

MeshData Box() {
  MeshBuilder b;
  // Each face by its normal and the directions of u and v on it, so a picture on it reads the
  // right way round from outside on screen (where the view's mirrored z makes "right" on a side
  // z x normal). On the sides v runs down, so grain and shading stay upright.
  struct Face {
    glm::vec3 normal, u, v;
  };
  const Face faces[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
  };
  for (const Face& f : faces) {
    std::array<uint32_t, 4> corner;
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (size_t k = 0; k < 4; ++k) {
      const glm::vec2 uv = uvs[k];
      corner[k] =
          b.Vertex(0.5f * f.normal + (uv.x - 0.5f) * f.u + (uv.y - 0.5f) * f.v, f.normal, uv);
    }
    b.Quad(corner[0], corner[1], corner[2], corner[3]);
  }
  return b.Take();
}

MeshData Post() {
  constexpr int kSegments = 32;
  MeshBuilder b;
  std::vector<uint32_t> top, bottom, cap;
  for (int i = 0; i <= kSegments; ++i) {
    const glm::vec2 dir = Around(i % kSegments, kSegments);
    const float u = float(i) / kSegments;
    top.push_back(b.Vertex({dir, -1}, {dir, 0}, {u, 0}));
    bottom.push_back(b.Vertex({dir, 0}, {dir, 0}, {u, 1}));
    if (i < kSegments) cap.push_back(b.Vertex({dir, -1}, kUp, TopUv(dir)));
  }
  for (size_t i = 0; i < kSegments; ++i) b.Quad(top[i], bottom[i], bottom[i + 1], top[i + 1]);
  const uint32_t middle = b.Vertex({0, 0, -1}, kUp, {0.5f, 0.5f});
  for (size_t i = 0; i < kSegments; ++i) b.Triangle(middle, cap[i], cap[(i + 1) % kSegments]);
  return b.Take();
}

MeshData Net() {
  constexpr float kRepeats = 8;  // of the net's texture along each edge
  MeshBuilder b;
  // A quad from its corner at uv (0, 0) and its two edges, facing out of the goal box.
  auto quad = [&](glm::vec3 origin, glm::vec3 alongU, glm::vec3 alongV, glm::vec3 outwards) {
    const uint32_t a = b.Vertex(origin, outwards, {0, 0});
    const uint32_t c = b.Vertex(origin + alongU, outwards, {kRepeats, 0});
    const uint32_t d = b.Vertex(origin + alongU + alongV, outwards, {kRepeats, kRepeats});
    const uint32_t e = b.Vertex(origin + alongV, outwards, {0, kRepeats});
    b.Quad(a, c, d, e);
  };
  const glm::vec3 across{1, 0, 0}, back{0, 1, 0}, down{0, 0, 1};
  quad({-0.5f, 1, -1}, across, down, back);   // back, v down from the roof
  quad({-0.5f, 0, -1}, back, down, -across);  // left side
  quad({0.5f, 0, -1}, back, down, across);    // right side
  quad({-0.5f, 0, -1}, across, back, kUp);    // roof, v from the mouth back
  return b.Take(true);
}

MeshData ShotIndicator() {
  constexpr float kTail = 0.35f, kHeadBase = 0.9f, kTip = 1.0f;
  constexpr float kShaftHalfWidth = 0.06f, kHeadHalfWidth = 0.12f;
  constexpr float kZ = -0.05f;  // just above the pitch, under the aim arrow
  auto uv = [](glm::vec2 p) {
    return glm::vec2((p.x - kTail) / (kTip - kTail), 0.5f - p.y / (2 * kHeadHalfWidth));
  };
  MeshBuilder b;
  b.FlatFan({{kTail, -kShaftHalfWidth},
             {kHeadBase, -kShaftHalfWidth},
             {kHeadBase, kShaftHalfWidth},
             {kTail, kShaftHalfWidth}},
            kZ, uv);
  b.FlatFan({{kHeadBase, -kHeadHalfWidth}, {kTip, 0}, {kHeadBase, kHeadHalfWidth}}, kZ, uv);
  return b.Take();
}

MeshData AimArrow() {
  constexpr float kHalfLength = 0.05f, kHalfWidth = 0.08f;
  constexpr float kThickness = 0.04f;  // of each arm, measured along x
  constexpr float kZ = -0.06f;         // just above the shot indicator
  auto uv = [](glm::vec2 p) {
    return glm::vec2(0.5f + p.x / (2 * kHalfLength), 0.5f - p.y / (2 * kHalfWidth));
  };
  const glm::vec2 outerTip{kHalfLength, 0}, innerTip{kHalfLength - kThickness, 0};
  MeshBuilder b;
  for (const float side : {1.0f, -1.0f}) {  // the two arms of the ">"
    b.FlatFan({outerTip,
               {-kHalfLength + kThickness, side * kHalfWidth},
               {-kHalfLength, side * kHalfWidth},
               innerTip},
              kZ, uv);
  }
  return b.Take();
}

MeshData TurnIndicator() {
  constexpr int kSegments = 64;
  constexpr float kInner = 1.12f, kOuter = 1.4f;  // radii, just outside a unit puk
  constexpr float kZ = -0.02f;
  MeshBuilder b;
  std::vector<uint32_t> inner, outer;
  for (int i = 0; i <= kSegments; ++i) {
    const glm::vec2 dir = Around(i % kSegments, kSegments);
    const float u = float(i) / kSegments;
    inner.push_back(b.Vertex({kInner * dir, kZ}, kUp, {u, 0}));
    outer.push_back(b.Vertex({kOuter * dir, kZ}, kUp, {u, 1}));
  }
  for (size_t i = 0; i < kSegments; ++i) b.Quad(inner[i], outer[i], outer[i + 1], inner[i + 1]);
  return b.Take();
}

}  // namespace

glm::vec3 SphereDirection(glm::vec2 uv) {
  const float longitude = 2 * kPi * uv.x;
  const float fromTop = kPi * uv.y;
  return {std::sin(fromTop) * std::cos(longitude), std::sin(fromTop) * std::sin(longitude),
          -std::cos(fromTop)};
}

std::optional<MeshData> BuildMesh(std::string_view name) {
  if (name == "pitch" || name == "quad") return FlatQuad();
  if (name == "puk") return Puk();
  if (name == "sphere") return Sphere();
  if (name == "box") return Box();
  if (name == "post") return Post();
  if (name == "net") return Net();
  if (name == "shot_indicator") return ShotIndicator();
  if (name == "aim_arrow") return AimArrow();
  if (name == "turn_indicator") return TurnIndicator();
  LogWarning("no mesh is called \"" + std::string(name) + "\"");
  return std::nullopt;
}

}  // namespace brindle
