#pragma once
// The browser back-end around one scene, the web's counterpart of the desktop: the page's
// canvas and its events in, the game's frames on the browser's animation frames, the renderer,
// the sound, and the device services the game asks for (the screen kept awake, an address in a
// new tab, quit). The game never knows a page exists; this only reads and feeds what the scene
// already keeps.

#include <memory>
#include <string>

#include "platform/gl/renderer.h"
#include "platform/web/page_canvas.h"
#include "platform/web/page_input.h"

namespace brindle {

class Scene;
class WebAudioOutput;

class WebPage {
 public:
  // The canvas, the renderer and the sound for `scene`, which outlives the page; nothing (and a
  // warning) without WebGL2. Without Web Audio the game is silent.
  static std::unique_ptr<WebPage> Open(Scene& scene);
  // `text` over the canvas, where the page said it was loading: what the player is told when
  // the game cannot start or has ended.
  static void ShowNotice(const std::string& text);
  WebPage(Scene& scene, std::unique_ptr<PageCanvas> canvas, std::unique_ptr<Renderer> renderer);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Runs the game on the browser's animation frames from now on and returns at once: the page
  // must live until the game quits, when the frames stop.
  void Run();
  // One frame of `deltaTime` seconds of game time, drawn.
  void Frame(float deltaTime);

  glm::ivec2 ScreenSize() const { return canvas_->Size(); }
  // How many frames have been drawn: the page's tests wait on it.
  long FramesDrawn() const { return framesDrawn_; }
  // Real seconds the last frame took in our code: the game's and issuing the drawing commands
  // (the browser's GPU process finishes them later).
  double LastFrameSeconds() const { return frameSeconds_; }

 private:
  static void Tick(void* self);
  void ServeDevice();

  Scene& scene_;
  WebAudioOutput* sound_ = nullptr;  // the scene's output while the page lives, or none
  std::unique_ptr<PageCanvas> canvas_;
  std::unique_ptr<Renderer> renderer_;
  PageInput input_;
  double lastTick_ = 0;  // ms, the page's clock at the last frame; 0 before the first
  size_t urlsOpened_ = 0;
  long framesDrawn_ = 0;
  double frameSeconds_ = 0;
  bool stopped_ = false;
};

}  // namespace brindle
