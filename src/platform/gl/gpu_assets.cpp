/*
 * Uploads meshes and textures to the GPU on first request and serves them from maps afterwards.
 * Named assets are built by BuildMesh and BuildTexture, pictures come in as shared images, and
 * both kinds of texture pass through UploadTexture. A first request issues OpenGL calls, so the
 * context must be current.
 */
#include "platform/gl/gpu_assets.h"

#include <cstddef>

#include "platform/gl/art.h"
#include "platform/gl/meshes.h"

namespace brindle {
namespace {

// The vertex array is bound first because it records the index buffer and the attribute layout.
// Indices are 32-bit, so draws need GL_UNSIGNED_INT.
GpuMesh UploadMesh(const MeshData& data) {
  GpuMesh mesh;
  mesh.vertexArray = gl::MakeVertexArray();
  mesh.vertices = gl::MakeBuffer();
  mesh.indices = gl::MakeBuffer();
  mesh.indexCount = static_cast<GLsizei>(data.indices.size());
  mesh.twoSided = data.twoSided;
  glBindVertexArray(mesh.vertexArray.get());
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vertices.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(MeshVertex)),
               data.vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.get());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(data.indices.size() * sizeof(uint32_t)), data.indices.data(),
               GL_STATIC_DRAW);
  gl::DescribeVertices(sizeof(MeshVertex), {{3, offsetof(MeshVertex, position)},
                                            {3, offsetof(MeshVertex, normal)},
                                            {2, offsetof(MeshVertex, uv)}});
  // Unbinding keeps later index-buffer binds from changing this mesh.
  glBindVertexArray(0);
  return mesh;
}

}  // namespace

GpuTexture UploadTexture(const Image& image, bool mipmaps, bool repeat) {
  GpuTexture out;
  out.texture = gl::MakeTexture();
  out.size = {image.width, image.height};
  // Looks at alpha bytes only (3, 7, 11, ...); a single one below 255 marks the whole texture
  // translucent.
  for (size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != 255) {
      out.translucent = true;
      break;
    }
  }
  gl::UploadRgba(out.texture.get(), image.width, image.height, image.rgba.data(), mipmaps, repeat);
  return out;
}

const GpuMesh* GpuAssets::Mesh(std::string_view name) {
  auto it = meshes_.find(name);
  if (it == meshes_.end()) {
    // Stays empty for a name BuildMesh doesn't know, and is cached like that, so later requests
    // return null without building again.
    std::optional<GpuMesh> uploaded;
    if (const std::optional<MeshData> data = BuildMesh(name)) uploaded = UploadMesh(*data);
    it = meshes_.emplace(std::string(name), std::move(uploaded)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const GpuTexture* GpuAssets::Texture(std::string_view name) {
  auto it = textures_.find(name);
  if (it == textures_.end()) {
    std::optional<GpuTexture> uploaded;
    if (const std::optional<Image> image = BuildTexture(name)) {
      // The net's strands and the pitch's stand-in repeat; sprites and pieces do not.
      uploaded = UploadTexture(*image, true, name == "net");
      uploaded->border = SpriteBorder(name);
    }
    it = textures_.emplace(std::string(name), std::move(uploaded)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const GpuTexture* GpuAssets::Texture(const std::shared_ptr<const Image>& image) {
  if (!image || image->width <= 0 || image->height <= 0) return nullptr;
  // Looked up by address, not content: pixels changed in place would not be uploaded again.
  auto it = images_.find(image.get());
  if (it == images_.end()) {
    it = images_.emplace(image.get(), std::pair{image, UploadTexture(*image, true, false)}).first;
  }
  return &it->second.second;
}

// One opaque white pixel samples as 1 at any uv, so a shader that multiplies texture by colour
// draws the plain colour.
const GpuTexture& GpuAssets::White() {
  if (!white_) white_ = UploadTexture(Image{1, 1, {255, 255, 255, 255}}, false, false);
  return *white_;
}

}  // namespace brindle
