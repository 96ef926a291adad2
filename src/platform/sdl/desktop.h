#pragma once
// The desktop back-end around one scene: SDL's events in, the game's frames, the renderer and
// the window, the sound, and the device services the game asks for (quit, the frame rate, an
// address in the system browser). The game never knows a window exists; this only reads and
// feeds what the scene already keeps.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

#include "platform/http/image.h"
#include "platform/sdl/event_input.h"
#include "platform/gl/renderer.h"
#include "platform/sdl/window.h"

namespace brindle {

class MixerAudioOutput;
class Scene;

struct DesktopOptions {
  WindowOptions window;
  bool sound = true;  // false: the game plays silent (no audio device is opened)
};

class Desktop {
 public:
  // The window, the renderer and the sound for `scene`, which outlives the desktop; nothing
  // (and a warning) without a display or OpenGL 3.3. Without an audio device the game is silent.
  static std::unique_ptr<Desktop> Open(Scene& scene, const DesktopOptions& options);
  Desktop(Scene& scene, std::unique_ptr<Window> window, std::unique_ptr<Renderer> renderer);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Takes SDL's pending events; false once the window was closed.
  bool PumpEvents();
  // One frame of `deltaTime` seconds of game time, drawn and shown when `draw`.
  void Frame(float deltaTime, bool draw = true);
  // Until the window closes, the game quits or `keepGoing` says no: frames in real time, capped
  // at the target frame rate by vsync or, without it, by sleeping.
  void Run(const std::function<bool()>& keepGoing = {});

  // The scene as it stands, drawn now (no game time passes): a screenshot.
  Image Capture();
  Window& GetWindow() { return *window_; }
  bool Closed() const { return closed_; }

  // Real seconds the last Frame spent in the game's code, in drawing (our passes issuing their
  // commands) and, with profiling on, in the driver finishing them and presenting the frame.
  double LastGameSeconds() const { return gameSeconds_; }
  double LastDrawSeconds() const { return drawSeconds_; }
  double LastDriverSeconds() const { return driverSeconds_; }
  // Waits for the driver after drawing, so the time it takes is told apart from ours. Off by
  // default: waiting costs the overlap of the two.
  void SetProfiling(bool on) { profiling_ = on; }

 private:
  void ServeDevice();
  void OpenInBrowser(const std::string& address);

  Scene& scene_;
  // The scene's audio output while the desktop lives (the scene owns it; the destructor puts
  // the silent one back); nullptr without sound.
  MixerAudioOutput* sound_ = nullptr;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Renderer> renderer_;
  EventInput input_;
  bool closed_ = false;
  size_t urlsOpened_ = 0;
  struct Browser {
    pid_t child;
    std::string address;
  };
  std::vector<Browser> browsers_;  // xdg-open children, reaped as they end
  bool profiling_ = false;
  double gameSeconds_ = 0;
  double drawSeconds_ = 0;
  double driverSeconds_ = 0;
};

}  // namespace brindle
