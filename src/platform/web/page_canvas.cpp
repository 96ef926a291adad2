#include "platform/web/page_canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace brindle {
namespace {

constexpr const char* kCanvas = "#canvas";
// A drawing buffer larger than this on a side is drawn at this size and stretched: a 4K tablet
// at pixel ratio 3 would otherwise ask for more than phones' WebGL gives.
constexpr int kMaxSide = 4096;

}  // namespace

std::unique_ptr<PageCanvas> PageCanvas::Open() {
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.majorVersion = 2;
  attributes.minorVersion = 0;
  attributes.alpha = false;  // the page behind never shows through
  attributes.depth = true;
  attributes.stencil = false;
  attributes.antialias = false;  // as the desktop's window: no multisampling to pay for
  attributes.premultipliedAlpha = false;
  attributes.powerPreference = EM_WEBGL_POWER_PREFERENCE_DEFAULT;
  const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
      emscripten_webgl_create_context(kCanvas, &attributes);
  if (context <= 0) {
    LogWarning("page: this browser gives no WebGL2 context");
    return nullptr;
  }
  emscripten_webgl_make_context_current(context);
  auto canvas = std::make_unique<PageCanvas>(Opened{}, context);
  canvas->Fit();
  return canvas;
}

PageCanvas::~PageCanvas() {
  emscripten_webgl_destroy_context(context_);
}

glm::ivec2 PageCanvas::Fit() {
  double cssWidth = 0, cssHeight = 0;
  emscripten_get_element_css_size(kCanvas, &cssWidth, &cssHeight);
  // Both sides scale alike, so a buffer held to kMaxSide keeps the canvas's shape.
  double ratio = emscripten_get_device_pixel_ratio();
  if (!(ratio > 0 && ratio < 16)) ratio = 1;
  const double largest = std::max(cssWidth, cssHeight) * ratio;
  if (largest > kMaxSide) ratio *= kMaxSide / largest;
  const glm::ivec2 wanted{
      std::clamp(static_cast<int>(std::lround(cssWidth * ratio)), 1, kMaxSide),
      std::clamp(static_cast<int>(std::lround(cssHeight * ratio)), 1, kMaxSide)};
  if (wanted != size_) {
    emscripten_set_canvas_element_size(kCanvas, wanted.x, wanted.y);
    size_ = wanted;
  }
  pixelsPerCss_ = {cssWidth > 0 ? float(size_.x / cssWidth) : 1.0f,
                   cssHeight > 0 ? float(size_.y / cssHeight) : 1.0f};
  return size_;
}

}  // namespace brindle
