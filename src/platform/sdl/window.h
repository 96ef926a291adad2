#pragma once
// The desktop window: SDL2 with an OpenGL 3.3 core context. Owns SDL's video subsystem and the
// context for its lifetime; everything that draws is made after it and destroyed before it.

#include <SDL.h>

#include <glm/vec2.hpp>
#include <memory>
#include <string>

namespace brindle {

struct WindowOptions {
  std::string title = "Brindle";
  glm::ivec2 size{1280, 720};  // in screen points; the drawable may have more pixels (high DPI)
  bool vsync = true;
};

class Window {
 public:
  // The window, or nothing (and a warning) when there is no display or no OpenGL 3.3.
  static std::unique_ptr<Window> Open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  SDL_Window* Handle() const { return window_; }
  // The frame buffer's size in pixels: what the renderer draws and the game's screen size.
  glm::ivec2 DrawableSize() const;
  // Pixels per screen point along each axis (2 on a typical high-DPI display).
  glm::vec2 PixelsPerPoint() const;
  // Whether swapping waits for the display's refresh; without it the caller paces the frames.
  bool VSync() const { return vsync_; }
  void Resize(glm::ivec2 points);
  void Swap() { SDL_GL_SwapWindow(window_); }

 private:
  struct Opened {};  // only Open makes windows

 public:
  Window(Opened, SDL_Window* window, SDL_GLContext context, bool vsync)
      : window_(window), context_(context), vsync_(vsync) {}

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
  bool vsync_;
};

}  // namespace brindle
