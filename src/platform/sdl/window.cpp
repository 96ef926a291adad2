/*
 * Opens the SDL window with its OpenGL context and undoes both in reverse order. Open builds in
 * steps, and each failure releases what the earlier steps made before returning null, so a Window
 * object always holds a window and a context.
 */
#include "platform/sdl/window.h"

#include <epoxy/gl.h>

#include "platform/log.h"

namespace brindle {

std::unique_ptr<Window> Window::Open(const WindowOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LogWarning(std::string("window: no video: ") + SDL_GetError());
    return nullptr;
  }
  // SDL reads these attributes when it creates the window and context, so they must be set before
  // both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  // The game runs for hours on a phone-like table; a screensaver would hide the match.
  SDL_DisableScreenSaver();

  SDL_Window* window = SDL_CreateWindow(
      options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.size.x,
      options.size.y, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    LogWarning(std::string("window: cannot open: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  // Creating the context also makes it current, which epoxy needs to read the version; 33 stands
  // for 3.3.
  if (!context || epoxy_gl_version() < 33) {
    LogWarning(std::string("window: no OpenGL 3.3 core context: ") + SDL_GetError());
    if (context) SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Adaptive sync first (a late frame tears instead of waiting a whole refresh), then plain.
  const bool vsync =
      options.vsync && (SDL_GL_SetSwapInterval(-1) == 0 || SDL_GL_SetSwapInterval(1) == 0);
  if (!vsync) SDL_GL_SetSwapInterval(0);
  // The Opened tag is private, yet the constructor is public so that make_unique can call it.
  return std::make_unique<Window>(Opened{}, window, context, vsync);
}

Window::~Window() {
  SDL_GL_DeleteContext(context_);
  SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

glm::ivec2 Window::DrawableSize() const {
  glm::ivec2 size;
  SDL_GL_GetDrawableSize(window_, &size.x, &size.y);
  return size;
}

// A window of 1280 points with 2560 pixels gives 2. A window without an area gives 1, avoiding a
// division by zero.
glm::vec2 Window::PixelsPerPoint() const {
  glm::ivec2 points;
  SDL_GetWindowSize(window_, &points.x, &points.y);
  const glm::ivec2 pixels = DrawableSize();
  if (points.x <= 0 || points.y <= 0) return glm::vec2(1);
  return glm::vec2(pixels) / glm::vec2(points);
}

void Window::Resize(glm::ivec2 points) {
  SDL_SetWindowSize(window_, points.x, points.y);
}

}  // namespace brindle
