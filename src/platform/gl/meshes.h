#pragma once
// The scene's meshes, made by code in unit sizes; the renderer scales each by its entity. Up, off
// the pitch towards the camera, is -z. Triangles are counter-clockwise seen from outside: for the
// corners a, b, c, cross(b - a, c - a) points the way the face's normals do. Texture coordinate
// (0, 0) is the image's top-left pixel, (1, 1) its bottom-right.
//
//   "pitch", "quad"   a unit quad in z = 0, x and y in [-0.5, 0.5], facing -z; u = x + 0.5,
//                     v = 0.5 - y (the image's top row at +y)
//   "puk"             a disc of radius 1 from z = 0 up to its top face at z = -1, with a rounded
//                     top edge; the top maps the unit disc to the image's middle
//                     (u = 0.5 + x / 2, v = 0.5 - y / 2), the side the image's rim
//   "sphere"          radius 0.5, latitude and longitude (see SphereDirection)
//   "box"             the cube [-0.5, 0.5]^3, uv 0..1 on each face, upright on the sides
//   "post"            a cylinder of radius 1 from z = 0 to -1, closed on top
//   "net"             the back, sides and roof of the goal box x in [-0.5, 0.5], y in [0, 1]
//                     (from the goal line back), z in [-1, 0]; open at the mouth and the floor,
//                     seen from both sides; uv 0..8 along each edge, for a repeating texture
//   "shot_indicator"  a flat arrow along +x in z = -0.05: shaft from x = 0.35, point at x = 1;
//                     u along it from 0 to 1
//   "aim_arrow"       a flat chevron pointing +x in z = -0.06, 0.1 long and 0.16 wide
//   "turn_indicator"  a flat ring in z = -0.02 from radius 1.12 to 1.4; u around, v outwards

#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace brindle {

struct MeshVertex {
  glm::vec3 position;
  glm::vec3 normal;  // unit length, outwards
  glm::vec2 uv;
};

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle
  bool twoSided = false;          // seen from behind too: drawn without culling
};

// The mesh of that name; nothing (and a warning) for an unknown name.
std::optional<MeshData> BuildMesh(std::string_view name);

// The point of the unit sphere that the "sphere" mesh shows at texture coordinate `uv`: u runs
// once round the z axis (u = 0 at +x, then towards +y), v from the top pole (z = -1) at v = 0 to
// the bottom one at v = 1. The ball's texture is painted through this.
glm::vec3 SphereDirection(glm::vec2 uv);

}  // namespace brindle
