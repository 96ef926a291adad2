#include "platform/sdl/desktop.h"

#include <epoxy/gl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "platform/audio.h"
#include "platform/device.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "platform/sdl/mixer_output.h"

// POSIX leaves this declaration to the program; the spawned child inherits the game's environment
// through it.
extern char** environ;

namespace brindle {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::unique_ptr<Desktop> Desktop::Open(Scene& scene, const DesktopOptions& options) {
  std::unique_ptr<Window> window = Window::Open(options.window);
  if (!window) return nullptr;
  std::unique_ptr<Renderer> renderer = Renderer::Create();
  if (!renderer) return nullptr;
  MixerAudioOutput* sound = nullptr;
  if (options.sound) {
    if (auto output = MixerAudioOutput::Open()) {
      // The scene's clips are made while the first frames are drawn, not during one of them.
      output->Prepare(scene.Service<Audio>().Clips());
      // Taken before the move below, which empties `output`; the scene then owns the object and
      // this pointer only borrows it.
      sound = output.get();
      scene.Service<Audio>().SetOutput(std::move(output));
    }
  }
  auto desktop = std::make_unique<Desktop>(scene, std::move(window), std::move(renderer));
  desktop->sound_ = sound;
  return desktop;
}

Desktop::Desktop(Scene& scene, std::unique_ptr<Window> window, std::unique_ptr<Renderer> renderer)
    : scene_(scene), window_(std::move(window)), renderer_(std::move(renderer)), input_(scene) {
  // The scene knows its screen size even if Frame runs before the first PumpEvents.
  scene_.Service<Input>().SetScreenSize(glm::vec2(window_->DrawableSize()));
  input_.SyncTextInput();
}

Desktop::~Desktop() {
  // The renderer's objects go while their context still exists; the sound's output goes back to
  // the silent one, as the scene may outlive the mixer.
  renderer_.reset();
  scene_.Service<Audio>().SetOutput(nullptr);
  for (const Browser& browser : browsers_) waitpid(browser.child, nullptr, WNOHANG);
}

bool Desktop::PumpEvents() {
  const glm::vec2 pixelsPerPoint = window_->PixelsPerPoint();
  const glm::ivec2 drawable = window_->DrawableSize();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      // No early return: the rest of the queue is still handled. The flag is never cleared, so
      // later calls return false too.
      closed_ = true;
    }
    input_.Handle(event, pixelsPerPoint, drawable);
  }
  scene_.Service<Input>().SetScreenSize(glm::vec2(drawable));
  return !closed_;
}

void Desktop::Frame(float deltaTime, bool draw) {
  const Clock::time_point start = Clock::now();
  scene_.Frame(deltaTime);
  if (sound_) sound_->Update();
  // After the scene's step, which may have moved the focus.
  input_.SyncTextInput();
  ServeDevice();
  gameSeconds_ = SecondsSince(start);
  // A frame that isn't drawn then reports zero instead of the last drawn frame's times.
  drawSeconds_ = driverSeconds_ = 0;
  if (!draw) return;
  const Clock::time_point drawStart = Clock::now();
  renderer_->Draw(scene_, window_->DrawableSize());
  drawSeconds_ = SecondsSince(drawStart);
  const Clock::time_point driverStart = Clock::now();
  // The first wait finishes the drawing commands, the second the presentation. Without profiling
  // the measured time is just that of the Swap call.
  if (profiling_) glFinish();
  window_->Swap();
  if (profiling_) glFinish();
  driverSeconds_ = SecondsSince(driverStart);
}

void Desktop::Run(const std::function<bool()>& keepGoing) {
  Clock::time_point last = Clock::now();
  // Events come first, so a close stops the loop before `keepGoing` is asked; an empty `keepGoing`
  // sets no limit.
  while (PumpEvents() && !scene_.Service<Device>().QuitRequested() && (!keepGoing || keepGoing())) {
    const Clock::time_point now = Clock::now();
    // After a long stall the time beyond the cap is dropped, so the game slows down rather than
    // leaping ahead.
    const float deltaTime =
        std::min(float(std::chrono::duration<double>(now - last).count()), Scene::kMaxDeltaTime);
    last = now;
    Frame(deltaTime);
    // Vsync paces the frames where the display allows; otherwise sleep to the frame rate.
    const int rate = scene_.Service<Device>().TargetFrameRate();
    // The deadline counts from the frame's start, so work is part of the interval: at rate 50, a
    // frame that took 8 ms sleeps about 12 ms.
    if (!window_->VSync() && rate > 0) {
      std::this_thread::sleep_until(now + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(1.0 / rate)));
    }
  }
}

Image Desktop::Capture() {
  const glm::ivec2 size = window_->DrawableSize();
  renderer_->Draw(scene_, size);
  return renderer_->ReadPixels(size);
}

void Desktop::ServeDevice() {
  const std::vector<std::string>& urls = scene_.Service<Device>().OpenedUrls();
  for (; urlsOpened_ < urls.size(); ++urlsOpened_) OpenInBrowser(urls[urlsOpened_]);
  // xdg-open ends at once when it handed the address to a browser, and fails when it found
  // none: then the player is shown the address instead.
  std::erase_if(browsers_, [this](const Browser& browser) {
    int status = 0;
    const pid_t ended = waitpid(browser.child, &status, WNOHANG);
    if (ended == 0) return false;
    if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      LogWarning("desktop: xdg-open could not open " + browser.address);
      scene_.Service<Device>().ReportNotOpened(browser.address);
    }
    return true;
  });
}

void Desktop::OpenInBrowser(const std::string& address) {
  // Only web pages, and never through a shell: the address is one argument of xdg-open.
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    LogWarning("desktop: not opening a non-web address");
    return;
  }
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    LogWarning("desktop: cannot start xdg-open to open " + address);
    scene_.Service<Device>().ReportNotOpened(address);
    return;
  }
  browsers_.push_back({child, address});
}

}  // namespace brindle
