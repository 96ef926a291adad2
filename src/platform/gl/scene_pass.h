#pragma once
// Draws the world as the main camera sees it: lit, textured meshes (opaque first, then the
// translucent ones back to front), soft shadows under the pieces, pictures laid on entities and
// the particle systems as blended billboards.

#include <glm/mat4x4.hpp>
#include <vector>

#include "platform/gl/gl.h"

namespace brindle {

class Camera;
class Entity;
class GpuAssets;
class Scene;

// The entity's whole transform chain: parents' positions, rotations and scales, with the moving
// bodies `stepFraction` of the way from their last place to their current one.
glm::mat4 WorldMatrix(const Entity& entity, float stepFraction = 1);
// The camera's view (world to eye, looking down -z) and projection for a `size`-pixel screen.
glm::mat4 ViewMatrix(const Camera& camera);
glm::mat4 ProjectionMatrix(const Camera& camera, glm::ivec2 size);

class ScenePass {
 public:
  explicit ScenePass(GpuAssets& assets);
  ~ScenePass();
  bool Ready() const { return lit_ && particles_; }

  // Into the bound frame buffer, whose depth buffer it clears too.
  void Draw(const Scene& scene, const Camera& camera, glm::ivec2 size);

 private:
  struct Item;
  struct ParticleVertex;
  void DrawItems(std::vector<Item>& items, const glm::mat4& viewProjection, glm::vec3 eye);
  void DrawParticles(const Scene& scene, const Camera& camera, const glm::mat4& viewProjection);

  GpuAssets& assets_;
  gl::Program lit_;
  gl::Program particles_;
  gl::VertexArray particleArray_;
  gl::Buffer particleBuffer_;
  std::vector<ParticleVertex> particleVertices_;  // kept to stream without allocating
};

}  // namespace brindle
