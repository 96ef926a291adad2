#pragma once
// The meshes and textures on the graphics card, made on first use from the project's own art
// (meshes.h, art.h) or from a downloaded picture, and kept for the renderer's life.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gl/gl.h"
#include "platform/http/image.h"

namespace brindle {

struct GpuMesh {
  gl::VertexArray vertexArray;
  gl::Buffer vertices;
  gl::Buffer indices;
  GLsizei indexCount = 0;
  bool twoSided = false;  // seen from both sides: drawn without culling
};

struct GpuTexture {
  gl::Texture texture;
  glm::ivec2 size{0};        // pixels
  bool translucent = false;  // some pixel is not fully opaque: drawn blended, after the opaque
  int border = 0;            // nine-slice corner size in pixels, for sprites
};

class GpuAssets {
 public:
  // nullptr for a name the art does not know (warned about once).
  const GpuMesh* Mesh(std::string_view name);
  const GpuTexture* Texture(std::string_view name);
  // A downloaded picture; kept while the renderer lives, as its caches keep it.
  const GpuTexture* Texture(const std::shared_ptr<const Image>& image);
  // One white pixel: plain rectangles and untextured meshes.
  const GpuTexture& White();

 private:
  std::map<std::string, std::optional<GpuMesh>, std::less<>> meshes_;
  std::map<std::string, std::optional<GpuTexture>, std::less<>> textures_;
  std::map<const Image*, std::pair<std::shared_ptr<const Image>, GpuTexture>> images_;
  std::optional<GpuTexture> white_;
};

// A texture made from `image`, with mipmaps when `mipmaps` (scene textures).
GpuTexture UploadTexture(const Image& image, bool mipmaps, bool repeat);

}  // namespace brindle
