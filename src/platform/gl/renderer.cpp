/*
 * Draws a frame by taking the scene through the world pass, the blur pass when one is wanted and
 * then the widget pass, and turns the finished pixels into an image or a PNG file. The world and
 * widget passes share one asset cache. The drawing and the reading back need the window's GL
 * context current.
 */
#include "platform/gl/renderer.h"

#include <cstring>
#include <fstream>

#include "platform/camera.h"
#include "platform/canvas.h"
#include "platform/gl/font.h"
#include "platform/log.h"
#include "platform/scene.h"

namespace brindle {
namespace {

constexpr int kFontPixels = 64;  // the atlas's em size: sharp up to large titles at 1080p
// Beyond the table's edge: a dim room.
constexpr glm::vec4 kBackground{0.10f, 0.11f, 0.13f, 1};

}  // namespace

std::unique_ptr<Renderer> Renderer::Create() {
  std::unique_ptr<Font> font = Font::Load(Font::DefaultPath(), kFontPixels);
  if (!font) LogWarning("renderer: no UI font; texts are not drawn");
  auto renderer = std::make_unique<Renderer>(std::move(font));
  if (!renderer->Ready()) return nullptr;
  return renderer;
}

// The world and widget passes keep hold of the assets and the font, so those two members must stay
// declared before the passes: they are then built first and destroyed last.
Renderer::Renderer(std::unique_ptr<Font> font)
    : font_(std::move(font)), world_(assets_), ui_(assets_, font_.get()) {}

Renderer::~Renderer() = default;

bool Renderer::Ready() const {
  return world_.Ready() && post_.Ready() && ui_.Ready();
}

void Renderer::Draw(const Scene& scene, glm::ivec2 size) {
  if (size.x <= 0 || size.y <= 0) return;
  const Camera* camera = Camera::Main(scene);
  const BlurEffect* effect = camera ? camera->GetEntity().GetComponent<BlurEffect>() : nullptr;
  const float blur = effect && effect->Enabled() ? effect->Strength : 0.0f;
  // A sharp world goes straight to the screen; a blurred one is drawn off screen first.
  glBindFramebuffer(GL_FRAMEBUFFER, blur > 0 ? post_.WorldTarget(size).framebuffer.get() : 0);
  glViewport(0, 0, size.x, size.y);
  glClearColor(kBackground.r, kBackground.g, kBackground.b, kBackground.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (camera) world_.Draw(scene, *camera, size);
  if (blur > 0) {
    // Present takes whatever frame buffer is bound as its destination, so the screen must be bound
    // again first.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    post_.Present(size, blur);
  }
  // Drawn after the blur, so the widgets stay sharp; they appear even when the scene has no
  // camera.
  ui_.Draw(scene, size);
}

Image Renderer::ReadPixels(glm::ivec2 size) const {
  Image image{size.x, size.y, std::vector<uint8_t>(size_t(size.x) * size_t(size.y) * 4)};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  // GL reads bottom row first; images run top to bottom.
  const size_t row = size_t(size.x) * 4;
  std::vector<uint8_t> swap(row);
  // Swaps rows from both ends inwards: of 5 rows, 0 and 4 then 1 and 3 change places, and row 2
  // stays.
  for (int y = 0; y < size.y / 2; ++y) {
    uint8_t* a = image.rgba.data() + size_t(y) * row;
    uint8_t* b = image.rgba.data() + size_t(size.y - 1 - y) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  return image;
}

bool WritePng(const Image& image, const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary);
  file << EncodePng(image.width, image.height, image.rgba);
  // A failed open leaves the stream in error too, so this one check covers both opening and
  // writing.
  if (!file.flush()) {
    LogWarning("screenshot: cannot write " + path.string());
    return false;
  }
  return true;
}

}  // namespace brindle
