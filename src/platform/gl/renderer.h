#pragma once
// The desktop renderer's whole contract: draw a scene's state into the window's frame buffer,
// and read back what was drawn (screenshots). It only reads what the game keeps: the main
// camera, its blur, mesh renderers, pictures, particle systems and the widgets.

#include <filesystem>
#include <memory>

#include "platform/gl/gpu_assets.h"
#include "platform/gl/post_pass.h"
#include "platform/gl/scene_pass.h"
#include "platform/gl/ui_pass.h"
#include "platform/http/image.h"

namespace brindle {

class Font;
class Scene;

class Renderer {
 public:
  // Needs the window's context current. Nothing (and a warning) when a shader does not build.
  static std::unique_ptr<Renderer> Create();
  explicit Renderer(std::unique_ptr<Font> font);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // One frame of `scene` into the default frame buffer of `size` pixels.
  void Draw(const Scene& scene, glm::ivec2 size);
  // What the default frame buffer holds now, rows top to bottom (call before swapping).
  Image ReadPixels(glm::ivec2 size) const;

 private:
  bool Ready() const;

  std::unique_ptr<Font> font_;
  GpuAssets assets_;
  ScenePass world_;
  PostPass post_;
  UiPass ui_;
};

// `image` as a PNG file; false (and a warning) when it cannot be written.
bool WritePng(const Image& image, const std::filesystem::path& path);

}  // namespace brindle
