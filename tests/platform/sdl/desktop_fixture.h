#pragma once
// The desktop game in a real window for the tests: brindle-server in a process, the device
// scene in a window under Xvfb with Mesa's software renderer, SDL events pushed into SDL's own
// queue as a player's mouse and keys, screenshots kept in the build folder, and the sound on
// SDL's "disk" driver.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "device/back_end.h"
#include "fx/music_controller.h"
#include "match/match_controller.h"
#include "match/puk_aim.h"
#include "net/network_config.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/sdl/desktop.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "sim/scene_data.h"
#include "ui/camera_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/overlays.h"

namespace brindle::desktop_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const fs::path kShots = BRINDLE_SCREENSHOT_DIR;

// ---- Pictures -------------------------------------------------------------------------------

inline glm::vec3 PixelAt(const Image& image, glm::vec2 bottomLeftPixel) {
  const int x = std::clamp(int(bottomLeftPixel.x), 0, image.width - 1);
  const int y = std::clamp(image.height - 1 - int(bottomLeftPixel.y), 0, image.height - 1);
  const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
  return glm::vec3(p[0], p[1], p[2]);
}

inline float Luma(glm::vec3 rgb) {
  return 0.299f * rgb.r + 0.587f * rgb.g + 0.114f * rgb.b;
}

inline float MeanLuma(const Image& image) {
  double sum = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    sum += Luma({image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  }
  return float(sum / double(image.width * image.height));
}

// Mean absolute Laplacian of the brightness in the middle half of the picture: edges make it
// large, a blur makes it small.
inline float Sharpness(const Image& image) {
  auto luma = [&](int x, int y) {
    const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    return Luma({p[0], p[1], p[2]});
  };
  double sum = 0;
  int n = 0;
  for (int y = image.height / 4; y < 3 * image.height / 4; ++y) {
    for (int x = image.width / 4; x < 3 * image.width / 4; ++x) {
      sum += std::abs(4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) -
                      luma(x, y + 1));
      ++n;
    }
  }
  return float(sum / n);
}

// ---- Sound ----------------------------------------------------------------------------------

// The bytes SDL's disk driver has written to `file` from `from` on.
inline std::vector<int16_t> SamplesSince(const fs::path& file, uintmax_t from) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(from));
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

inline int PeakOf(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
  return peak;
}

// ---- The game in its window -----------------------------------------------------------------

class DesktopGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kShots);
    audioFile_ = kShots / "audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audioFile_.c_str(), 1);
    // Software GL under Xvfb: never a GPU of the machine the tests happen to run on.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Mesa's driver is unloaded when SDL lets GL go, after which the leak checker cannot name
    // what the driver keeps until exit; held loaded, its allocations are named and suppressed
    // (lsan.supp). Where a library is elsewhere, nothing is held and nothing else changes.
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                "/usr/lib/dri/swrast_dri.so"}) {
      dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
  }

  void SetUp() override {
    server_ = std::make_unique<testing::BackEnd>(
        BRINDLE_SERVER_PROGRAM,
        std::vector<std::string>{"--ai-wait", "0", "--ai-pause", "0", "--ai-candidates", "8",
                                 "--turn-limit", "6", "--threads", "2"});
    ASSERT_FALSE(server_->ApiHost().empty()) << "brindle-server did not start";
    NetworkConfig::SetApiHostName(server_->ApiHost());
    scene_ = std::make_unique<Scene>(prefs_);
    BuildDeviceScene(*scene_, *LoadSceneData());
    NetworkConfig::SetApiHostName(NetworkConfig::kDefaultApiHost);
    DesktopOptions options;
    options.window.size = {1280, 720};
    options.window.vsync = false;
    desktop_ = Desktop::Open(*scene_, options);
    ASSERT_TRUE(desktop_) << "no window: is there a display (xvfb-run)?";
  }

  void TearDown() override {
    desktop_.reset();
    scene_.reset();
    server_.reset();
  }

  Scene& scene() { return *scene_; }
  GameState State() { return scene().Main<MainUiController>()->GetGameState(); }
  glm::vec2 ScreenSize() { return glm::vec2(desktop_->GetWindow().DrawableSize()); }

  // One frame of 1/60 s of game time, drawn every `drawEvery`th frame: the software renderer is
  // slower than the game, and the server's clock runs in real time.
  void Frame(bool draw = false) {
    desktop_->PumpEvents();
    desktop_->Frame(1.0f / 60, draw || ++frames_ % kDrawEvery == 0);
    if (eachFrame_) eachFrame_();
    std::this_thread::sleep_for(1ms);
  }
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Frame();
    }
    return true;
  }
  void RunFor(float gameSeconds) {
    for (int i = 0; i < int(gameSeconds * 60); ++i) Frame();
  }

  // The mouse as SDL reports it: window points from the top-left.
  void Mouse(Uint32 type, glm::vec2 pixel) {
    const glm::vec2 perPoint = desktop_->GetWindow().PixelsPerPoint();
    const glm::vec2 point{pixel.x / perPoint.x, (ScreenSize().y - pixel.y) / perPoint.y};
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
      event.motion.x = int(point.x);
      event.motion.y = int(point.y);
      event.motion.state = mouseDown_ ? SDL_BUTTON_LMASK : 0;
    } else {
      mouseDown_ = type == SDL_MOUSEBUTTONDOWN;
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = mouseDown_ ? SDL_PRESSED : SDL_RELEASED;
      event.button.x = int(point.x);
      event.button.y = int(point.y);
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void Click(glm::vec2 pixel) {
    Mouse(SDL_MOUSEMOTION, pixel);
    Frame(true);
    Mouse(SDL_MOUSEBUTTONDOWN, pixel);
    Frame(true);
    Mouse(SDL_MOUSEBUTTONUP, pixel);
    Frame(true);
  }
  void Key(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  void Type(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << "text input is off";
  }
  // Pixels at least as bright as `luma` within `widget`'s rect.
  int BrightPixelsIn(const Image& image, const Entity& widget, float luma = 200) {
    const RectTransform::Rect r = widget.GetComponent<RectTransform>()->ScreenRect(ScreenSize());
    int bright = 0;
    for (float y = r.min.y; y < r.min.y + r.size.y; y += 1) {
      for (float x = r.min.x; x < r.min.x + r.size.x; x += 1) {
        if (Luma(PixelAt(image, {x, y})) >= luma) ++bright;
      }
    }
    return bright;
  }
  glm::vec2 CentreOf(const Entity& widget) {
    const RectTransform::Rect r = widget.GetComponent<RectTransform>()->ScreenRect(ScreenSize());
    return r.min + r.size / 2.0f;
  }
  // A drag from `from` to `to` over a few frames, as a hand moves; `held` runs before the
  // release.
  void Drag(glm::vec2 from, glm::vec2 to, const std::function<void()>& held = {}) {
    Mouse(SDL_MOUSEMOTION, from);
    Mouse(SDL_MOUSEBUTTONDOWN, from);
    Frame(true);
    for (int step = 1; step <= 8; ++step) {
      Mouse(SDL_MOUSEMOTION, from + (to - from) * (float(step) / 8));
      Frame(true);
    }
    if (held) held();
    Mouse(SDL_MOUSEBUTTONUP, to);
    Frame(true);
  }

  glm::vec2 OnScreen(glm::vec3 world) {
    const std::optional<glm::vec2> at = Camera::Main(scene())->WorldToScreen(world, ScreenSize());
    return at.value_or(glm::vec2(-1));
  }
  Image Shot(const char* name) {
    Image image = desktop_->Capture();
    WritePng(image, kShots / name);
    return image;
  }

  // The local player's turn: a drag for power 5 from one of their puks away from the ball, so
  // the shot goes towards it (the shot runs opposite the drag).
  void ShootAtTheBall(int turn, const std::function<void(const PukController&)>& held = {}) {
    MatchController& match = *scene().Main<MatchController>();
    std::vector<PukController*> mine;
    for (Entity* e : scene().FindAllWithTag("Puk")) {
      auto* puk = e->GetComponent<PukController>();
      if (puk && IsLocalUsersPuk(*puk)) mine.push_back(puk);
    }
    ASSERT_FALSE(mine.empty());
    const PukController& puk = *mine[size_t(turn) % mine.size()];
    const glm::vec3 at = puk.GetEntity().Position();
    const glm::vec3 ball =
        scene().Main<Ball>() ? scene().Main<Ball>()->GetEntity().Position() : glm::vec3(0);
    const glm::vec2 away = glm::normalize(glm::vec2(at) - glm::vec2(ball));
    Drag(OnScreen(at), OnScreen(at + glm::vec3(away * AimOf(puk)->DragForPower(5), 0)), [&] {
      if (held) held(puk);
    });
    EXPECT_TRUE(match.UserTurnTaken) << "the drag made no shot";
  }

  static constexpr int kDrawEvery = 6;
  static inline fs::path audioFile_;
  LogCapture log_;  // the channel log stays out of the test's output
  MemoryPreferences prefs_;
  std::unique_ptr<testing::BackEnd> server_;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<Desktop> desktop_;
  bool mouseDown_ = false;
  int frames_ = 0;
  std::function<void()> eachFrame_;  // a check after every frame
};

}  // namespace brindle::desktop_test
