// The desktop game in a real window with the real renderer, under Xvfb and Mesa's software
// renderer, driven by SDL events pushed into SDL's own queue: from launch through the start
// screen, the search and a whole match against brindle-server's AI, played by dragging puks with
// the mouse, to the end screen. Screenshots of what a player sees are kept in the build folder and
// checked for it; the sound goes to SDL's "disk" driver and is checked there.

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
#include "net/network_config.h"
#include "physics/ball.h"
#include "physics/puk_controller.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/sdl/desktop.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "scene/device_scene.h"
#include "scene/scene_data.h"
#include "ui/camera_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/overlays.h"

namespace brindle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kShots = BRINDLE_SCREENSHOT_DIR;

// ---- Pictures -------------------------------------------------------------------------------

glm::vec3 PixelAt(const Image& image, glm::vec2 bottomLeftPixel) {
  const int x = std::clamp(int(bottomLeftPixel.x), 0, image.width - 1);
  const int y = std::clamp(image.height - 1 - int(bottomLeftPixel.y), 0, image.height - 1);
  const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
  return glm::vec3(p[0], p[1], p[2]);
}

float Luma(glm::vec3 rgb) {
  return 0.299f * rgb.r + 0.587f * rgb.g + 0.114f * rgb.b;
}

float MeanLuma(const Image& image) {
  double sum = 0;
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    sum += Luma({image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
  }
  return float(sum / double(image.width * image.height));
}

// Mean absolute Laplacian of the brightness in the middle half of the picture: edges make it
// large, a blur makes it small.
float Sharpness(const Image& image) {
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
std::vector<int16_t> SamplesSince(const fs::path& file, uintmax_t from) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(std::streamoff(from));
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

int PeakOf(const std::vector<int16_t>& samples) {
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
  GameState State() { return MainUiController::Instance->GetGameState(); }
  glm::vec2 ScreenSize() { return glm::vec2(desktop_->GetWindow().DrawableSize()); }

  // One frame of 1/60 s of game time, drawn every `drawEvery`th frame: the software renderer is
  // slower than the game, and the server's clock runs in real time.
  void Frame(bool draw = false) {
    desktop_->PumpEvents();
    desktop_->Frame(1.0f / 60, draw || ++frames_ % kDrawEvery == 0);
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

  // The local player's turn: a drag from one of their puks away from the ball, so the shot goes
  // towards it (the shot runs opposite the drag).
  void ShootAtTheBall(int turn, const std::function<void(const PukController&)>& held = {}) {
    MatchController& match = *MatchController::Instance;
    std::vector<PukController*> mine;
    for (Entity* e : scene().FindAllWithTag("Puk")) {
      auto* puk = e->GetComponent<PukController>();
      if (puk && puk->IsLocalUser()) mine.push_back(puk);
    }
    ASSERT_FALSE(mine.empty());
    const PukController& puk = *mine[size_t(turn) % mine.size()];
    const glm::vec3 at = puk.GetEntity().Position();
    const glm::vec3 ball = Ball::Instance ? Ball::Instance->GetEntity().Position() : glm::vec3(0);
    const glm::vec2 away = glm::normalize(glm::vec2(at) - glm::vec2(ball));
    Drag(OnScreen(at), OnScreen(at + glm::vec3(away * 5.0f, 0)), [&] {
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
};

TEST_F(DesktopGame, FromLaunchThroughAMatchWithTheMouseToTheEndScreen) {
  // The first frame is the fade's: black.
  Frame(true);
  const Image first = Shot("0_first_frame.png");
  EXPECT_LT(MeanLuma(first), 6.0f);

  // The start screen over the blurred menu flight.
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
  RunFor(1.5f);
  const Image start = Shot("1_start_screen.png");
  EXPECT_GT(MeanLuma(start), 20.0f) << "the fade never lifted";
  const float menuSharpness = Sharpness(start);

  Entity& startView = MainUiController::Instance->GetMainView(GameState::StartScreen)->GetEntity();

  // Typing: a click gives the server field the focus, and SDL's text input and keys edit it.
  Entity* url = FindByPath(startView, "ServerUrl");
  ASSERT_NE(url, nullptr);
  auto& field = *url->GetComponent<InputField>();
  Click(CentreOf(*url));
  ASSERT_TRUE(field.Focused());
  Type("10.0.0.7:4003");
  Type("x");
  Key(SDLK_BACKSPACE);
  Frame(true);
  EXPECT_EQ(field.Text, "10.0.0.7:4003");
  EXPECT_GT(BrightPixelsIn(Shot("1b_typing.png"), *url), 100) << "the typed text is not drawn";
  Key(SDLK_RETURN);
  Frame(true);
  EXPECT_FALSE(field.Focused());

  // Escape is the back button: the first press asks for a second one.
  Entity* toast = scene().Find("Toast");
  ASSERT_NE(toast, nullptr);
  Key(SDLK_ESCAPE);
  RunFor(0.6f);
  EXPECT_EQ(toast->GetComponent<ToastManager>()->ToastText->text, "Press back again to exit");
  EXPECT_GT(BrightPixelsIn(Shot("1c_back_pressed.png"), *toast), 100) << "no toast drawn";
  RunFor(3.5f);  // the toast goes, and the next Escape would be a first press again

  Entity* connect = FindByPath(startView, "ConnectButton");
  ASSERT_NE(connect, nullptr);
  Click(CentreOf(*connect));
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::Matchmaker; }));
  RunFor(0.6f);
  const Image search = Shot("2_matchmaking.png");
  EXPECT_LT(Sharpness(search), menuSharpness * 3) << "the search screen is not blurred";

  // The match: the camera settles behind the home goal; then the local player's turns are
  // played by dragging puks, the AI's in between, until the match ends.
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::InMatch; }, 60s));
  MatchController& match = *MatchController::Instance;
  ASSERT_TRUE(RunUntil([&] { return match.IsUserTurn && !match.UserTurnTaken; }, 60s));
  RunFor(2.0f);
  const Image inMatch = Shot("3_in_match.png");

  // What a player sees: the pitch where the camera projects it, the local puks' discs where
  // their positions project, the score, and no blur.
  const glm::vec3 pitchPoint{0, 10, 0};
  const glm::vec3 grass = PixelAt(inMatch, OnScreen(pitchPoint));
  EXPECT_GT(grass.g, grass.r * 1.15f) << "no grass at the pitch's middle";
  EXPECT_GT(grass.g, grass.b * 1.15f);
  int bluePuks = 0;
  for (Entity* e : scene().FindAllWithTag("Puk")) {
    auto* puk = e->GetComponent<PukController>();
    if (!puk || !puk->IsLocalUser()) continue;
    // The top face's rim, outside the avatar picture in its middle.
    const glm::vec3 top = e->Position() + glm::vec3(1.3f, 0, -0.9f);
    const glm::vec3 c = PixelAt(inMatch, OnScreen(top));
    if (c.b > c.r * 1.3f && c.b > c.g * 1.1f) ++bluePuks;
  }
  EXPECT_GE(bluePuks, 3) << "the home side's puks are not drawn blue where they stand";
  auto* panel =
      MainUiController::Instance->GetViewController<InGamePanelController>(GameState::InMatch);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->UserScoreText, nullptr);
  const RectTransform::Rect score =
      panel->UserScoreText->GetEntity().GetComponent<RectTransform>()->ScreenRect(ScreenSize());
  int inked = 0;
  for (float y = score.min.y; y < score.min.y + score.size.y; y += 1) {
    for (float x = score.min.x; x < score.min.x + score.size.x; x += 1) {
      if (Luma(PixelAt(inMatch, {x, y})) > 200) ++inked;
    }
  }
  EXPECT_GT(inked, 30) << "no score text drawn";
  EXPECT_GT(Sharpness(inMatch), menuSharpness * 1.5f) << "the match is blurred";

  // Play it out. The first shot must be heard.
  const uintmax_t beforeShot = fs::file_size(audioFile_);
  int turn = 0;
  ShootAtTheBall(turn++, [&](const PukController& puk) {
    // While aiming: the shot arrow on the pitch, from the puk towards where the shot goes.
    const Image aiming = Shot("3b_aiming.png");
    const Entity& indicator = *puk.ShotPowerIndicator;
    ASSERT_TRUE(indicator.ActiveInHierarchy());
    const glm::vec3 at = puk.GetEntity().Position();
    const glm::vec3 towards = glm::normalize(puk.AimTransform->Position() - at);
    // Half way along the arrow's shaft, which is drawn 3.5 times the indicator's own scale.
    const glm::vec3 shaft = at + towards * (0.6f * 3.5f * indicator.LocalScale().x);
    EXPECT_GT(Luma(PixelAt(aiming, OnScreen(shaft))), 170) << "no aim arrow drawn";
  });
  std::this_thread::sleep_for(600ms);  // the driver writes in real time
  // The flick's volume follows the shot's length over 200, so a table-sized shot is a soft one;
  // the knocks that follow are full ones.
  EXPECT_GT(PeakOf(SamplesSince(audioFile_, beforeShot)), 300) << "the shot made no sound";
  Shot("4_after_the_shot.png");

  // With the sound switched off, nothing is heard after the next shot.
  MusicController::Instance->ToggleMute();
  ASSERT_TRUE(MusicController::Instance->MuteSound);
  bool heardWhileMuted = false;
  while (State() == GameState::InMatch) {
    ASSERT_TRUE(RunUntil(
        [&] { return State() != GameState::InMatch || (match.IsUserTurn && !match.UserTurnTaken); },
        90s));
    if (State() != GameState::InMatch) break;
    std::this_thread::sleep_for(3s);  // what still plays from before the switch runs out
    const uintmax_t muted = fs::file_size(audioFile_);
    ShootAtTheBall(turn++);
    RunFor(1.0f);
    heardWhileMuted |= PeakOf(SamplesSince(audioFile_, muted)) > 0;
  }
  EXPECT_FALSE(heardWhileMuted);

  ASSERT_TRUE(RunUntil([&] { return State() == GameState::EndMatch; }, 30s));
  RunFor(1.5f);
  const Image end = Shot("5_end_screen.png");
  EXPECT_GT(MeanLuma(end), 20.0f);
  EXPECT_LT(Sharpness(end), Sharpness(inMatch)) << "the end screen is not blurred";
}

TEST_F(DesktopGame, APhoneShapedWindowKeepsEveryWidgetAndThePitchInView) {
  ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
  desktop_->GetWindow().Resize({720, 1280});
  ASSERT_TRUE(RunUntil([&] { return ScreenSize().x < ScreenSize().y; }, 10s));
  RunFor(1.5f);
  Shot("6_phone_start_screen.png");
  // Every widget that shows when its view is on lies inside the window, in every view.
  const glm::vec2 size = ScreenSize();
  int checked = 0;
  for (MainView* view : MainUiController::Instance->MainViews) {
    for (const auto* rect : view->GetEntity().GetComponentsInChildren<RectTransform>()) {
      bool shows = true;
      for (const Entity* e = &rect->GetEntity(); e != &view->GetEntity(); e = e->Parent()) {
        shows = shows && e->ActiveSelf();
      }
      if (!shows) continue;
      const RectTransform::Rect r = rect->ScreenRect(size);
      const std::string where = view->GetEntity().Name() + "/" + rect->GetEntity().Name();
      EXPECT_GE(r.min.x, -1) << where;
      EXPECT_GE(r.min.y, -1) << where;
      EXPECT_LE(r.min.x + r.size.x, size.x + 1) << where;
      EXPECT_LE(r.min.y + r.size.y, size.y + 1) << where;
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
  // From behind either goal, the whole pitch with its walls and goals is in view.
  Camera& camera = *Camera::Main(scene());
  const SceneData data = *LoadSceneData();
  const float x = data.pitch.halfWidth + data.pitch.wallThickness;
  const float y = data.pitch.halfLength + data.pitch.goalDepth + data.pitch.goalWallThickness;
  for (const CameraPointData& end : {data.camera.inGameTargetHome, data.camera.inGameTargetAway}) {
    camera.GetEntity().Parent()->SetPosition(end.position);
    camera.GetEntity().Parent()->SetEulerAngles(end.rotation);
    camera.GetEntity().SetLocalPosition({0, 0, 0});
    camera.GetEntity().SetLocalRotation(glm::quat(1, 0, 0, 0));
    camera.FieldOfView = CameraController::kMatchFieldOfView;
    for (const glm::vec3 corner :
         {glm::vec3(-x, -y, 0), glm::vec3(x, -y, 0), glm::vec3(-x, y, 0), glm::vec3(x, y, 0)}) {
      const glm::vec2 at = OnScreen(corner);
      EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x <= size.x && at.y <= size.y)
          << "corner " << corner.x << ", " << corner.y << " at " << at.x << ", " << at.y;
    }
  }
}

}  // namespace
}  // namespace brindle
