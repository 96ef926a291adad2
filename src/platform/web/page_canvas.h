#pragma once
// The page's canvas with its WebGL2 context (OpenGL ES 3.0). The canvas fills the page; its
// drawing buffer follows the canvas's size on screen times the device's pixel ratio, so a phone
// draws at its full resolution, upright or on its side.

#include <emscripten/html5.h>

#include <glm/vec2.hpp>
#include <memory>

namespace brindle {

class PageCanvas {
 public:
  // The context on the canvas `#canvas`, made current; nothing (and a warning) when the browser
  // has no WebGL2.
  static std::unique_ptr<PageCanvas> Open();
  ~PageCanvas();
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  // Sizes the drawing buffer to the canvas as it is laid out now: call once a frame, before
  // drawing. Returns the drawing buffer's size in pixels (the game's screen size).
  glm::ivec2 Fit();
  glm::ivec2 Size() const { return size_; }
  // Drawing-buffer pixels per CSS pixel of the page, along each axis: event coordinates times
  // this are the game's pixels.
  glm::vec2 PixelsPerCssPixel() const { return pixelsPerCss_; }

 private:
  struct Opened {};

 public:
  PageCanvas(Opened, EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context) : context_(context) {}

 private:
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context_;
  glm::ivec2 size_{0};
  glm::vec2 pixelsPerCss_{1};
};

}  // namespace brindle
