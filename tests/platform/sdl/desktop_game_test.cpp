// The desktop game in a real window with the real renderer, under Xvfb and Mesa's software
// renderer, driven by SDL events pushed into SDL's own queue: from launch through the start
// screen, the search and a whole match against brindle-server's AI, played by dragging puks with
// the mouse, to the end screen. Screenshots of what a player sees are kept in the build folder and
// checked for it; the sound goes to SDL's "disk" driver and is checked there.

#include "desktop_fixture.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using namespace desktop_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

  Entity& startView =
      scene().Main<MainUiController>()->GetMainView(GameState::StartScreen)->GetEntity();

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
  MatchController& match = *scene().Main<MatchController>();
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
    if (!puk || !IsLocalUsersPuk(*puk)) continue;
    // The top face's rim, outside the avatar picture in its middle.
    const glm::vec3 top = e->Position() + glm::vec3(1.3f, 0, -0.9f);
    const glm::vec3 c = PixelAt(inMatch, OnScreen(top));
    if (c.b > c.r * 1.3f && c.b > c.g * 1.1f) ++bluePuks;
  }
  EXPECT_GE(bluePuks, 3) << "the home side's puks are not drawn blue where they stand";
  auto* panel = scene().Main<MainUiController>()->GetViewController<InGamePanelController>(
      GameState::InMatch);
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
    const Entity& indicator = *AimOf(puk)->ShotPowerIndicator;
    ASSERT_TRUE(indicator.ActiveInHierarchy());
    const glm::vec3 at = puk.GetEntity().Position();
    const glm::vec3 towards = glm::normalize(AimOf(puk)->AimTransform->Position() - at);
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
  scene().Main<MusicController>()->ToggleMute();
  ASSERT_TRUE(scene().Main<MusicController>()->MuteSound);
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
  for (MainView* view : scene().Main<MainUiController>()->MainViews) {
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
