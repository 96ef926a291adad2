// The scene's meshes: sound triangles facing out, the documented sizes and texture layouts, and
// closed solids without holes.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/geometric.hpp>
#include <map>
#include <tuple>

#include "platform/gl/meshes.h"
#include "platform/log.h"
#include "platform/math.h"

namespace brindle {
namespace {

struct MeshCase {
  const char* name;
  glm::vec3 min, max;  // the bounds the renderer's scaling assumes
  float uvMax;         // texture coordinates lie in [0, uvMax]
  // Closed about `centre`: every face points away from it. Flat meshes face -z instead.
  bool flat;
  glm::vec3 centre;
};

const MeshCase kMeshes[] = {
    {"pitch", {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, 1, true, {}},
    {"quad", {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, 1, true, {}},
    {"puk", {-1, -1, -1}, {1, 1, 0}, 1, false, {0, 0, -0.5f}},
    {"sphere", glm::vec3(-0.5f), glm::vec3(0.5f), 1, false, {}},
    {"box", glm::vec3(-0.5f), glm::vec3(0.5f), 1, false, {}},
    {"post", {-1, -1, -1}, {1, 1, 0}, 1, false, {0, 0, -0.5f}},
    {"net", {-0.5f, 0, -1}, {0.5f, 1, 0}, 8, false, {0, 0.5f, -0.5f}},
    {"shot_indicator", {0.35f, -0.12f, -0.05f}, {1, 0.12f, -0.05f}, 1, true, {}},
    {"aim_arrow", {-0.05f, -0.08f, -0.06f}, {0.05f, 0.08f, -0.06f}, 1, true, {}},
    {"turn_indicator", {-1.4f, -1.4f, -0.02f}, {1.4f, 1.4f, -0.02f}, 1, true, {}},
};

void PrintTo(const MeshCase& c, std::ostream* out) {
  *out << c.name;
}

struct Triangle {
  glm::vec3 a, b, c;
  glm::vec3 Winding() const { return glm::cross(b - a, c - a); }  // by the corners' order
  glm::vec3 Centroid() const { return (a + b + c) / 3.0f; }
};

std::vector<Triangle> Triangles(const MeshData& mesh) {
  std::vector<Triangle> out;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    out.push_back({mesh.vertices[mesh.indices[i]].position,
                   mesh.vertices[mesh.indices[i + 1]].position,
                   mesh.vertices[mesh.indices[i + 2]].position});
  }
  return out;
}

float Area(const MeshData& mesh) {
  float area = 0;
  for (const Triangle& t : Triangles(mesh)) area += glm::length(t.Winding()) / 2;
  return area;
}

class EveryMesh : public testing::TestWithParam<MeshCase> {};

TEST_P(EveryMesh, HasSoundOutwardFacingTrianglesWithinItsBounds) {
  const MeshCase& expected = GetParam();
  const std::optional<MeshData> mesh = BuildMesh(expected.name);
  ASSERT_TRUE(mesh);
  ASSERT_FALSE(mesh->indices.empty());
  ASSERT_EQ(mesh->indices.size() % 3, 0u);
  for (const uint32_t i : mesh->indices) ASSERT_LT(i, mesh->vertices.size());

  glm::vec3 low(1e9f), high(-1e9f);
  for (const MeshVertex& v : mesh->vertices) {
    low = glm::min(low, v.position);
    high = glm::max(high, v.position);
    EXPECT_NEAR(glm::length(v.normal), 1, 1e-5) << "at " << v.position.x << ", " << v.position.y;
    for (int k = 0; k < 2; ++k) {
      EXPECT_GE(v.uv[k], -1e-6f);
      EXPECT_LE(v.uv[k], expected.uvMax + 1e-6f);
    }
    if (expected.flat) {
      EXPECT_EQ(v.normal, glm::vec3(0, 0, -1));
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(low[k], expected.min[k], 1e-5) << "axis " << k;
    EXPECT_NEAR(high[k], expected.max[k], 1e-5) << "axis " << k;
  }

  for (size_t i = 0; i < mesh->indices.size(); i += 3) {
    const Triangle t{mesh->vertices[mesh->indices[i]].position,
                     mesh->vertices[mesh->indices[i + 1]].position,
                     mesh->vertices[mesh->indices[i + 2]].position};
    const glm::vec3 winding = t.Winding();
    ASSERT_GT(glm::length(winding), 1e-7f) << "degenerate triangle " << i / 3;
    const glm::vec3 facing = glm::normalize(winding);
    // The corners' normals agree with the order of the corners (front faces counter-clockwise
    // seen from outside)...
    for (size_t k = 0; k < 3; ++k)
      EXPECT_GT(glm::dot(facing, mesh->vertices[mesh->indices[i + k]].normal), 0.5f)
          << "triangle " << i / 3;
    // ...and outside is away from the middle.
    if (expected.flat) {
      EXPECT_GT(-facing.z, 0.999f) << "triangle " << i / 3;
    } else {
      EXPECT_GT(glm::dot(facing, t.Centroid() - expected.centre), 0) << "triangle " << i / 3;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, EveryMesh, testing::ValuesIn(kMeshes),
                         [](const auto& test) { return std::string(test.param.name); });

// Closed solids: with corners that share a position welded, every edge is used once in each
// direction, so there is no hole and no triangle turned the wrong way.
TEST(Meshes, SolidsAreClosedAndConsistentlyWound) {
  for (const char* name : {"puk", "sphere", "box"}) {
    SCOPED_TRACE(name);
    const MeshData mesh = *BuildMesh(name);
    std::map<std::tuple<long, long, long>, int> welded;
    auto id = [&](glm::vec3 p) {
      const auto key = std::make_tuple(std::lround(p.x * 1e4f), std::lround(p.y * 1e4f),
                                       std::lround(p.z * 1e4f));
      return welded.emplace(key, int(welded.size())).first->second;
    };
    std::map<std::pair<int, int>, int> edges;
    for (const Triangle& t : Triangles(mesh)) {
      const int a = id(t.a), b = id(t.b), c = id(t.c);
      ++edges[{a, b}];
      ++edges[{b, c}];
      ++edges[{c, a}];
    }
    for (const auto& [edge, count] : edges) {
      EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second;
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u)
          << "open edge " << edge.first << "-" << edge.second;
    }
  }
}

TEST(Meshes, CoverTheSurfacesTheyStandFor) {
  // Round shapes come close to the true area; the rest are exact.
  EXPECT_NEAR(Area(*BuildMesh("sphere")), 4 * kPi * 0.25f, 0.02f * 4 * kPi * 0.25f);
  EXPECT_NEAR(Area(*BuildMesh("post")), 2 * kPi + kPi, 0.02f * 3 * kPi);  // side and top
  EXPECT_NEAR(Area(*BuildMesh("box")), 6, 1e-5);
  EXPECT_NEAR(Area(*BuildMesh("pitch")), 1, 1e-6);
  EXPECT_NEAR(Area(*BuildMesh("turn_indicator")), kPi * (1.4f * 1.4f - 1.12f * 1.12f), 0.01f);
  // The net is the back, the two sides and the roof of a unit box: open at the mouth and below.
  const MeshData net = *BuildMesh("net");
  EXPECT_NEAR(Area(net), 4, 1e-5);
  EXPECT_TRUE(net.twoSided);
  for (const Triangle& t : Triangles(net)) {
    EXPECT_FALSE(t.a.y == 0 && t.b.y == 0 && t.c.y == 0) << "a face across the mouth";
    EXPECT_FALSE(t.a.z == 0 && t.b.z == 0 && t.c.z == 0) << "a face on the floor";
  }
  for (const char* name : {"pitch", "puk", "sphere", "box", "post", "shot_indicator"})
    EXPECT_FALSE(BuildMesh(name)->twoSided) << name;
}

TEST(Meshes, FlatQuadsMapTheImageWithItsTopRowAtTheFarEnd) {
  for (const char* name : {"pitch", "quad"}) {
    const MeshData mesh = *BuildMesh(name);
    for (const MeshVertex& v : mesh.vertices) {
      EXPECT_NEAR(v.uv.x, v.position.x + 0.5f, 1e-6) << name;
      EXPECT_NEAR(v.uv.y, 0.5f - v.position.y, 1e-6) << name;
    }
  }
}

TEST(Meshes, PukHasARoundedTopEdgeAndItsTopShowsTheImagesMiddleDisc) {
  const MeshData puk = *BuildMesh("puk");
  int bevel = 0;
  for (const MeshVertex& v : puk.vertices) {
    const float radius = glm::length(glm::vec2(v.position));
    // Normals between the side's and the top's: the edge catches the light.
    if (v.normal.z < -0.2f && v.normal.z > -0.95f) {
      ++bevel;
      EXPECT_GT(radius, 0.7f);
      EXPECT_LT(v.position.z, -0.5f);
    }
    if (v.position.z < -0.999f) {  // on the top face
      EXPECT_LT(glm::length(v.normal - glm::vec3(0, 0, -1)), 1e-6f);
      EXPECT_NEAR(v.uv.x, 0.5f + v.position.x / 2, 1e-5);
      EXPECT_NEAR(v.uv.y, 0.5f - v.position.y / 2, 1e-5);
    }
  }
  // Several rings of the rounded edge all the way round.
  EXPECT_GE(bevel, 3 * 48);
  // Round enough: the side has at least 48 corners at full radius.
  int rim = 0;
  for (const MeshVertex& v : puk.vertices) {
    rim += std::abs(glm::length(glm::vec2(v.position)) - 1) < 1e-5f && v.position.z == 0 &&
           v.normal.z == 0;
  }
  EXPECT_GE(rim, 48);
}

TEST(Meshes, SphereMapsLongitudeToUAndLatitudeToV) {
  const MeshData sphere = *BuildMesh("sphere");
  int columns = 0;
  for (const MeshVertex& v : sphere.vertices) {
    EXPECT_NEAR(glm::length(v.position), 0.5f, 1e-5);
    EXPECT_LT(glm::length(v.normal - 2.0f * v.position), 1e-4);
    // v from the top (z = -0.5) to the bottom.
    EXPECT_NEAR(v.uv.y, std::acos(-2 * v.position.z) / kPi, 1e-4);
    const float ring = glm::length(glm::vec2(v.position));
    if (ring < 1e-4f) continue;  // the poles have no longitude
    const float longitude = std::atan2(v.position.y, v.position.x) / (2 * kPi);
    const float u = longitude < -1e-6f ? longitude + 1 : longitude;
    // The seam has both 0 and 1.
    EXPECT_TRUE(std::abs(v.uv.x - u) < 1e-4f || std::abs(v.uv.x - u - 1) < 1e-4f)
        << v.uv.x << " at longitude " << u;
    columns += v.uv.x == 1.0f;
    // The painter's mapping (SphereDirection) is the same one.
    EXPECT_LT(glm::length(SphereDirection(v.uv) * 0.5f - v.position), 1e-4);
  }
  EXPECT_GE(columns, 8);
}

TEST(Meshes, IndicatorsRunAlongTheirLengthAndAcrossTheRing) {
  const MeshData shot = *BuildMesh("shot_indicator"), ring = *BuildMesh("turn_indicator");
  float shaft = 0;
  for (const MeshVertex& v : shot.vertices) {
    EXPECT_NEAR(v.uv.x, (v.position.x - 0.35f) / 0.65f, 1e-5);
    if (v.position.x < 0.36f) shaft = std::max(shaft, 2 * std::abs(v.position.y));
  }
  EXPECT_NEAR(shaft, 0.12f, 0.02f);  // about 0.12 wide
  for (const MeshVertex& v : ring.vertices) {
    const float radius = glm::length(glm::vec2(v.position));
    EXPECT_NEAR(v.uv.y, (radius - 1.12f) / (1.4f - 1.12f), 1e-4);
  }
}

TEST(Meshes, UnknownNamesGiveNothingAndAWarning) {
  LogCapture log;
  EXPECT_FALSE(BuildMesh("teapot"));
  EXPECT_FALSE(BuildMesh(""));
  EXPECT_FALSE(BuildMesh("Puk"));  // names are exact
  EXPECT_EQ(log.Count(LogLevel::Warning), 3u);
  EXPECT_TRUE(log.Contains("teapot"));
}

}  // namespace
}  // namespace brindle
