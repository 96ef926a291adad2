// The desktop game in a real window against brindle-server (a process of its own):
//
//   bench_desktop [--cores N] [--first-core F] [--size WxH]
//
// Launch: milliseconds from the start of the game's set-up (the scene built, the window, the GL
// context and the renderer made, the sound opened) to the first frame drawn, and to the first
// frame drawn on the start screen, with the game time that passed (the game's own waits); beside
// them the web API's start-up chain measured again headless in the same run.
// Frames: one whole match at the window's size with the AI switch on (the server's AI plays both
// sides), every frame drawn, frames back to back: p50, p99 and the largest of the whole frame and
// of its parts: the game's code (the scene's frame), our drawing passes issuing their commands,
// and the driver finishing and presenting them (a glFinish after each; without a GPU that is
// Mesa's rasteriser). Each is also given as a share of the 16.7 ms frame budget, the baseline.
// With --cores N the process and Mesa's rasteriser threads keep to N cores from core F
// (--first-core, default 0): cores F to F + N - 1 (default 4 cores).
//
// Without a display, run it under xvfb-run: xvfb-run -a -s "-screen 0 1920x1080x24" bench_desktop

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/back_end.h"
#include "net/network_config.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/sdl/desktop.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "sim/scene_data.h"
#include "ui/main_ui_controller.h"

namespace {

using namespace brindle;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
  double p50, p99, max;
};

Spread SpreadOf(std::vector<double> ms) {
  if (ms.empty()) return {0, 0, 0};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  return {at(0.5), at(0.99), ms.back()};
}

void Print(const char* what, const std::vector<double>& ms) {
  constexpr double kBudget = 1000.0 / 60;
  const Spread s = SpreadOf(ms);
  std::printf("  %-34s p50 %6.2f ms (%3.0f%%)  p99 %6.2f ms (%3.0f%%)  max %6.2f ms\n", what, s.p50,
              100 * s.p50 / kBudget, s.p99, 100 * s.p99 / kBudget, s.max);
}

// The start screen is on and its view is showing.
bool OnStartScreen(const Scene& scene) {
  return scene.Main<MainUiController>() &&
         scene.Main<MainUiController>()->GetGameState() == GameState::StartScreen;
}

// Milliseconds of the headless start-up chain to the start screen: the web API's part.
double HeadlessStartUp(const std::string& apiHost) {
  MemoryPreferences prefs;
  NetworkConfig::SetApiHostName(apiHost);
  Scene scene(prefs);
  BuildDeviceScene(scene, *LoadSceneData());
  const Clock::time_point start = Clock::now();
  while (!OnStartScreen(scene) && Clock::now() - start < std::chrono::seconds(20)) {
    scene.Frame(1.0f / 60);
  }
  return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int cores = 4;
  int firstCore = 0;
  glm::ivec2 size{1280, 720};
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cores") cores = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--first-core") firstCore = std::max(0, std::atoi(argv[i + 1]));
    if (arg == "--size") std::sscanf(argv[i + 1], "%dx%d", &size.x, &size.y);
  }
  // The server starts first, so it is not held to the game's cores.
  testing::BackEnd server(BRINDLE_SERVER_PROGRAM,
                          {"--ai-wait", "0", "--ai-pause", "0", "--threads", "2"});
  if (server.ApiHost().empty()) {
    std::fprintf(stderr, "brindle-server did not start\n");
    return 1;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = firstCore; c < firstCore + cores && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  LogCapture quiet;

  const double chain = HeadlessStartUp(server.ApiHost());

  // Launch.
  const Clock::time_point launch = Clock::now();
  MemoryPreferences prefs;
  prefs.SetInt("aiRequest", 1);
  NetworkConfig::SetApiHostName(server.ApiHost());
  Scene scene(prefs);
  BuildDeviceScene(scene, *LoadSceneData());
  DesktopOptions options;
  options.window.size = size;
  options.window.vsync = false;
  std::unique_ptr<Desktop> desktop = Desktop::Open(scene, options);
  if (!desktop) {
    std::fprintf(stderr, "no window (run it under xvfb-run)\n");
    return 1;
  }
  const double opened = Ms(Clock::now() - launch);
  desktop->PumpEvents();
  desktop->Frame(1.0f / 60);
  const double firstFrame = Ms(Clock::now() - launch);
  while (!OnStartScreen(scene)) {
    desktop->PumpEvents();
    desktop->Frame(1.0f / 60);
  }
  const double firstStartScreen = Ms(Clock::now() - launch);
  const float gameSeconds = scene.Time();
  const glm::ivec2 drawable = desktop->GetWindow().DrawableSize();
  std::printf("bench_desktop: %dx%d pixels, %d cores from core %d\n", drawable.x, drawable.y, cores,
              firstCore);
  std::printf(
      "launch to the first drawn start screen: %.0f ms, of which the game's own waits "
      "(the fade and the screen's entry, %.2f s of game time at this frame rate)\n"
      "  window, context, renderer and sound open: %.0f ms; the first frame drawn: %.0f ms;"
      " the web API's start-up chain alone, headless: %.0f ms\n",
      firstStartScreen, gameSeconds, opened, firstFrame, chain);

  // A match, every frame drawn and measured.
  Entity* connect =
      FindByPath(scene.Main<MainUiController>()->GetMainView(GameState::StartScreen)->GetEntity(),
                 "ConnectButton");
  for (int i = 0; i < 90; ++i) desktop->Frame(1.0f / 60);  // the screen's entry animation
  if (!connect || !PressWidget(scene, *connect)) {
    std::fprintf(stderr, "could not press the connect button\n");
    return 1;
  }
  desktop->SetProfiling(true);
  std::vector<double> whole, game, draw, driver;
  const Clock::time_point bound = Clock::now() + std::chrono::minutes(10);
  auto state = [&] { return scene.Main<MainUiController>()->GetGameState(); };
  while (state() != GameState::EndMatch && Clock::now() < bound) {
    desktop->PumpEvents();
    desktop->Frame(1.0f / 60);
    if (state() != GameState::InMatch) continue;
    game.push_back(desktop->LastGameSeconds() * 1000);
    draw.push_back(desktop->LastDrawSeconds() * 1000);
    driver.push_back(desktop->LastDriverSeconds() * 1000);
    whole.push_back(game.back() + draw.back() + driver.back());
  }
  std::printf("a match: %zu frames drawn at %dx%d; share of the 16.7 ms budget in brackets\n",
              whole.size(), drawable.x, drawable.y);
  Print("whole frame", whole);
  Print("the game's code (scene frame)", game);
  Print("our drawing passes", draw);
  Print("the driver (finish and present)", driver);
  return state() == GameState::EndMatch ? 0 : 1;
}
