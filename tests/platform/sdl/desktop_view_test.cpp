// What a player sees of a match in the desktop window, in both window shapes: the camera frames
// the whole pitch from the window's shape, every puk lies flat on the pitch at every frame, the
// aim arrow starts at the puk and grows with the power, and a goal reads at a glance. Checked on
// the pictures and on the scene state the renderer draws (its own world transforms).

#include <glm/gtc/matrix_transform.hpp>

#include "desktop_fixture.h"
#include "fx/sound_fx_controller.h"
#include "match/puk_aim.h"
#include "platform/animator.h"
#include "platform/audio.h"
#include "platform/math.h"
#include "platform/particles.h"
#include "platform/physics2d.h"
#include "platform/gl/scene_pass.h"

namespace brindle {
namespace {

using namespace desktop_test;
using namespace std::chrono_literals;

class DesktopView : public DesktopGame {
 protected:
  // From launch to the local player's first turn, the camera settled, in a window of `size`.
  void StartMatch(glm::ivec2 size) {
    ASSERT_TRUE(RunUntil([&] { return State() == GameState::StartScreen; }));
    if (glm::ivec2(ScreenSize()) != size) {
      desktop_->GetWindow().Resize(size);
      ASSERT_TRUE(RunUntil([&] { return glm::ivec2(ScreenSize()) == size; }, 10s));
    }
    Entity& start =
        scene().Main<MainUiController>()->GetMainView(GameState::StartScreen)->GetEntity();
    Entity* connect = FindByPath(start, "ConnectButton");
    ASSERT_NE(connect, nullptr);
    Click(CentreOf(*connect));
    ASSERT_TRUE(RunUntil([&] { return State() == GameState::InMatch; }, 60s));
    MatchController& match = *scene().Main<MatchController>();
    ASSERT_TRUE(RunUntil([&] { return match.IsUserTurn && !match.UserTurnTaken; }, 60s));
    RunFor(2.5f);
  }

  // After every frame from now on: how far any puk's top face turns from the pitch's normal,
  // and how far its foot leaves the pitch, as the renderer places them.
  void WatchThePuks() {
    eachFrame_ = [this] {
      for (Entity* e : scene().FindAllWithTag("Puk")) {
        if (!e->ActiveInHierarchy()) continue;
        const Entity* look = e->FindChild("PukLook");
        ASSERT_NE(look, nullptr);
        const glm::mat4 world = WorldMatrix(*look, scene().StepFraction());
        // The disc's mesh stands along -z (up, towards the camera) from its foot at z = 0.
        const glm::vec3 top = glm::normalize(glm::vec3(world * glm::vec4(0, 0, -1, 0)));
        const float tilt = std::acos(std::clamp(-top.z, -1.0f, 1.0f)) * kRadToDeg;
        const float foot = std::abs((world * glm::vec4(0, 0, 0, 1)).z);
        worstTilt_ = std::max(worstTilt_, tilt);
        worstFoot_ = std::max(worstFoot_, foot);
        ++pukFrames_;
      }
    };
  }

  // The local player's puks.
  std::vector<PukController*> MyPuks() {
    std::vector<PukController*> mine;
    for (Entity* e : scene().FindAllWithTag("Puk")) {
      auto* puk = e->GetComponent<PukController>();
      if (puk && IsLocalUsersPuk(*puk)) mine.push_back(puk);
    }
    return mine;
  }

  // The screen's bounds of the pitch with its walls and goals, as the camera projects them.
  struct Extent {
    glm::vec2 min{1e9f}, max{-1e9f};
  };
  Extent PitchOnScreen() {
    const CameraController& camera = *scene().Main<CameraController>();
    Extent e;
    for (int i = 0; i < 8; ++i) {
      const glm::vec3 corner{(i & 1 ? camera.PitchBoundsMax : camera.PitchBoundsMin).x,
                             (i & 2 ? camera.PitchBoundsMax : camera.PitchBoundsMin).y,
                             (i & 4 ? camera.PitchBoundsMax : camera.PitchBoundsMin).z};
      const glm::vec2 at = OnScreen(corner);
      e.min = glm::min(e.min, at);
      e.max = glm::max(e.max, at);
    }
    return e;
  }

  // The shortest drag on the screen, in pixels, that gives a puk full power, over the
  // directions around it.
  float FullPowerDrag(const PukController& puk) {
    const glm::vec3 at = puk.GetEntity().Position();
    float shortest = 1e9f;
    for (int i = 0; i < 16; ++i) {
      const float a = float(i) * 2 * 3.14159265f / 16;
      const glm::vec3 reach = at + AimOf(puk)->DragForPower(AimOf(puk)->MaxShotPower) *
                                       glm::vec3(std::cos(a), std::sin(a), 0);
      shortest = std::min(shortest, glm::distance(OnScreen(at), OnScreen(reach)));
    }
    return shortest;
  }

  // The framing seen from the local end: every corner and both goal mouths inside the window,
  // and the pitch filling most of the window's tighter axis; returns that share.
  float CheckFraming(bool landscape) {
    const glm::vec2 size = ScreenSize();
    const Extent e = PitchOnScreen();
    EXPECT_GE(e.min.x, 0);
    EXPECT_GE(e.min.y, 0);
    EXPECT_LE(e.max.x, size.x);
    EXPECT_LE(e.max.y, size.y);
    const SceneData data = *LoadSceneData();
    for (const float y : {-data.pitch.halfLength, data.pitch.halfLength}) {
      for (const float x : {-data.pitch.goalHalfWidth, data.pitch.goalHalfWidth}) {
        for (const float z : {0.0f, -data.pitch.goalHeight}) {
          const glm::vec2 at = OnScreen({x, y, z});
          EXPECT_TRUE(at.x > 0 && at.y > 0 && at.x < size.x && at.y < size.y)
              << "goal post foot or top " << x << ", " << y << ", " << z << " at " << at.x << ", "
              << at.y;
        }
      }
    }
    return landscape ? (e.max.y - e.min.y) / size.y : (e.max.x - e.min.x) / size.x;
  }

  // The aim arrow's ends on the pitch as the renderer draws them: the shot indicator mesh's
  // tail (x = 0.35) and point (x = 1), world units from the puk's centre.
  std::pair<float, float> ArrowReach(const PukController& puk) {
    const glm::mat4 art = WorldMatrix(*AimOf(puk)->ShotPowerArt, scene().StepFraction());
    const glm::vec2 at(puk.GetEntity().Position());
    return {glm::distance(glm::vec2(art * glm::vec4(0.35f, 0, 0, 1)), at),
            glm::distance(glm::vec2(art * glm::vec4(1, 0, 0, 1)), at)};
  }

  // Pixels within `radius` pixels of `around` whose colour changed clearly from `a` to `b`.
  static int ChangedPixels(const Image& a, const Image& b, glm::vec2 around, float radius) {
    int n = 0;
    for (float y = around.y - radius; y <= around.y + radius; y += 1) {
      for (float x = around.x - radius; x <= around.x + radius; x += 1) {
        const glm::vec3 d = glm::abs(PixelAt(a, {x, y}) - PixelAt(b, {x, y}));
        n += d.r + d.g + d.b > 90;
      }
    }
    return n;
  }

  InGamePanelController* Panel() {
    return scene().Main<MainUiController>()->GetViewController<InGamePanelController>(
        GameState::InMatch);
  }
  // The notice's letters' height on the screen, pixels.
  float NoticeLetters() {
    const Text& text = *Panel()->TurnNotificationText;
    return text.FontSize *
           text.GetEntity().GetComponent<RectTransform>()->ScreenScale(ScreenSize()).y;
  }

  void ExpectTheTurnAtAGlance(const Image& view);
  void ExpectAGoalToReadAtAGlance();

  float worstTilt_ = 0;  // degrees
  float worstFoot_ = 0;  // world units
  int pukFrames_ = 0;
};

// The shot just taken ends in the opponent's goal: the notice large and readable for long, the
// goal effect on the screen, the camera shaken and the cheer heard. The ball is put into the goal
// on this device only; the server plays the shot itself and keeps its own result.
// Whose turn and how long is left, at a glance: the local side's indicator with its label and
// its seconds drawn, the opponent's off.
void DesktopView::ExpectTheTurnAtAGlance(const Image& view) {
  auto* panel = Panel();
  ASSERT_TRUE(panel->UserTurnIndicator->ActiveSelf());
  EXPECT_FALSE(panel->OpponentTurnIndicator->ActiveSelf());
  EXPECT_GT(BrightPixelsIn(view, panel->UserTurnSeconds->GetEntity(), 150), 60)
      << "no seconds left drawn";
  EXPECT_GT(BrightPixelsIn(view, *FindByPath(*panel->UserTurnIndicator, "Label"), 150), 100)
      << "no turn label drawn";
}

void DesktopView::ExpectAGoalToReadAtAGlance() {
  MatchController& match = *scene().Main<MatchController>();
  const SceneData data = *LoadSceneData();
  const float side = match.IsPlayingHome() ? 1.0f : -1.0f;  // the opponent's goal
  const Image before = Shot("v1d_before_goal.png");
  ASSERT_TRUE(scene().Main<Ball>());
  scene().Main<Ball>()->GetEntity().SetPosition(
      {0, side * (data.pitch.halfLength + 0.7f * data.pitch.goalDepth), data.ball.z});
  const uintmax_t heardFrom = fs::file_size(audioFile_);
  const glm::vec3 centre{0, 0, 0};
  const glm::vec2 rest = OnScreen(centre);
  for (int i = 0; i < 12 && Panel()->TurnNotificationText->text != "GOALLL!!!"; ++i) Frame();
  ASSERT_EQ(Panel()->TurnNotificationText->text, "GOALLL!!!");
  const SoundFXController& sounds = *scene().Main<SoundFXController>();
  const AudioClip* cheerClip = sounds.GetSFXByType(SFXType::GoalFor)->Clip;
  EXPECT_TRUE(std::any_of(sounds.Sources.begin(), sounds.Sources.end(), [&](AudioSource* s) {
    return s->IsPlaying() && s->Clip() == cheerClip && s->Volume() == 1;
  })) << "the cheer is not playing";
  // From the notice's first frame: how long it reads fully opaque, how far the shake moves the
  // picture, and half a second in (the shake over, the effect playing on) what is drawn.
  const Animator& notice = *Panel()->TurnNotificationAnimator;
  float readable = 0, shaken = 0;
  Image goal;
  for (int frame = 0; frame < 4 * 60; ++frame) {
    if (Panel()->TurnNotificationText->text != "GOALLL!!!") break;
    if (notice.CurrentState() == "show" && notice.Value("alpha") >= 0.9f) readable += 1.0f / 60;
    shaken = std::max(shaken, glm::distance(OnScreen(centre), rest));
    Frame(frame == 30);
    if (frame == 30) goal = Shot("v1d_goal.png");
  }
  ASSERT_FALSE(goal.rgba.empty());
  const float letters = NoticeLetters();
  EXPECT_GT(BrightPixelsIn(goal, Panel()->TurnNotificationText->GetEntity(), 200), 2000)
      << "the notice is not drawn large";
  const glm::vec2 mouth = OnScreen({0, side * data.pitch.halfLength, 0});
  const int burst = ChangedPixels(before, goal, mouth, 0.1f * ScreenSize().y);
  EXPECT_GT(burst, 2000) << "no goal effect seen at the goal";
  std::this_thread::sleep_for(400ms);  // the driver writes in real time
  const int cheer = PeakOf(SamplesSince(audioFile_, heardFrom));
  std::printf(
      "[ figures  ] goal: notice readable %.1f s, letters %.0f px (%.0f%% of the height), "
      "camera shaken %.1f px, effect over %d px at the goal, sound peak %d\n",
      readable, letters, 100 * letters / ScreenSize().y, shaken, burst, cheer);
  EXPECT_GE(readable, 1.5f);
  EXPECT_GT(letters, 0.08f * ScreenSize().y);
  EXPECT_GT(shaken, 3.0f) << "the shake is not seen";
  EXPECT_GT(cheer, 4000) << "the cheer is not heard";
}

TEST_F(DesktopView, InALandscapeWindowThePitchFillsTheHeightAndEveryPukLiesFlatAllMatch) {
  WatchThePuks();
  StartMatch({1280, 720});
  const Image view = Shot("v1_landscape.png");
  const float share = CheckFraming(true);
  EXPECT_GT(share, 0.85f) << "the pitch fills too little of the window's height";

  // Every one of the local player's puks is seen, the keeper by its goal too: its top face's
  // rim is drawn in the home colour where it stands.
  const std::vector<PukController*> mine = MyPuks();
  ASSERT_FALSE(mine.empty());
  for (const PukController* puk : mine) {
    const glm::vec3 rim = puk->GetEntity().Position() + glm::vec3(1.3f, 0, -0.9f);
    const glm::vec3 c = PixelAt(view, OnScreen(rim));
    EXPECT_TRUE(c.b > c.r * 1.3f && c.b > c.g * 1.1f)
        << "puk " << puk->PukId << " is hidden: " << c.r << " " << c.g << " " << c.b;
  }
  const float drag = FullPowerDrag(*mine[0]);
  std::printf(
      "[ figures  ] landscape 1280x720: pitch %.0f%% of the height; full power after a "
      "%.0f px drag (%.1f%% of the height)\n",
      100 * share, drag, 100 * drag / ScreenSize().y);

  ExpectTheTurnAtAGlance(view);

  // The aim: the arrow starts at the puk's rim and runs along the shot, longer with more power;
  // back on the puk, where letting go cancels, there is none, and letting go there shoots
  // nothing.
  MatchController& match = *scene().Main<MatchController>();
  {
    const PukController& puk = *mine[0];
    const glm::vec3 at = puk.GetEntity().Position();
    const glm::vec3 ball = scene().Main<Ball>()->GetEntity().Position();
    const glm::vec2 away = glm::normalize(glm::vec2(at) - glm::vec2(ball));
    std::vector<std::pair<float, float>> reaches;
    Mouse(SDL_MOUSEMOTION, OnScreen(at));
    Mouse(SDL_MOUSEBUTTONDOWN, OnScreen(at));
    Frame(true);
    for (const float power : {1.5f, 5.0f}) {
      Mouse(SDL_MOUSEMOTION, OnScreen(at + glm::vec3(away * AimOf(puk)->DragForPower(power), 0)));
      Frame(true);
      Frame(true);
      ASSERT_TRUE(AimOf(puk)->ShotPowerIndicator->ActiveInHierarchy());
      reaches.push_back(ArrowReach(puk));
      const glm::vec3 towards = glm::normalize(AimOf(puk)->AimTransform->Position() - at);
      EXPECT_LT(glm::dot(glm::vec2(towards), away), -0.99f) << "the arrow is not along the shot";
      const Image aiming = Shot(power < 2 ? "v1b_aim_soft.png" : "v1c_aim_hard.png");
      // Just outside the rim, and near the arrow's point.
      const float rim = reaches.back().first + 0.4f;
      EXPECT_GT(Luma(PixelAt(aiming, OnScreen(at + towards * rim))), 170) << "no arrow at the puk";
      EXPECT_GT(Luma(PixelAt(aiming, OnScreen(at + towards * (reaches.back().second - 1.0f)))), 170)
          << "no arrow out along the shot";
    }
    const float radius = puk.PukBody->Radius();
    EXPECT_GE(reaches[0].first, radius);
    EXPECT_LT(reaches[0].first, radius + 0.3f);
    EXPECT_NEAR(reaches[1].first, reaches[0].first, 1e-3f) << "the arrow leaves the puk";
    EXPECT_GT(reaches[1].second - reaches[1].first, 2 * (reaches[0].second - reaches[0].first));
    Mouse(SDL_MOUSEMOTION, OnScreen(at));
    Frame(true);
    Frame(true);
    EXPECT_FALSE(AimOf(puk)->ShotPowerIndicator->ActiveInHierarchy())
        << "an arrow where letting go cancels";
    Mouse(SDL_MOUSEBUTTONUP, OnScreen(at));
    Frame(true);
    EXPECT_FALSE(match.UserTurnTaken) << "letting go on the puk shot";
  }

  // The whole match: every puk flat at every frame, through shots, slides, verdicts and
  // kick-offs. After the first turn, one shot's ball is put into the opponent's goal while it
  // runs: the goal must read at a glance.
  int turn = 0;
  bool goalSeen = false;
  while (State() == GameState::InMatch) {
    ASSERT_TRUE(RunUntil(
        [&] { return State() != GameState::InMatch || (match.IsUserTurn && !match.UserTurnTaken); },
        90s));
    if (State() != GameState::InMatch) break;
    ShootAtTheBall(turn++);
    if (turn >= 2 && !goalSeen && !match.IsFirstMove) {
      goalSeen = true;
      ExpectAGoalToReadAtAGlance();
    }
  }
  EXPECT_TRUE(goalSeen);
  EXPECT_GE(turn, 2);
  EXPECT_GT(pukFrames_, 1000);
  EXPECT_LT(worstTilt_, 1.0f) << "a puk was drawn tilted off the pitch";
  EXPECT_LT(worstFoot_, 0.01f) << "a puk was drawn off the pitch's plane";
}

TEST_F(DesktopView, InAPortraitWindowThePitchFillsTheWidth) {
  WatchThePuks();
  StartMatch({720, 1280});
  ExpectTheTurnAtAGlance(Shot("v2_portrait.png"));
  const float share = CheckFraming(false);
  EXPECT_GT(share, 0.85f) << "the pitch fills too little of the window's width";
  const std::vector<PukController*> mine = MyPuks();
  ASSERT_FALSE(mine.empty());
  const float drag = FullPowerDrag(*mine[0]);
  std::printf(
      "[ figures  ] portrait 720x1280: pitch %.0f%% of the width; full power after a "
      "%.0f px drag (%.1f%% of the width)\n",
      100 * share, drag, 100 * drag / ScreenSize().x);

  // Turned to landscape mid-match, the camera frames the pitch again.
  desktop_->GetWindow().Resize({1280, 720});
  ASSERT_TRUE(RunUntil([&] { return ScreenSize().x > ScreenSize().y; }, 10s));
  RunFor(0.2f);
  EXPECT_GT(CheckFraming(true), 0.85f);
  EXPECT_LT(worstTilt_, 1.0f);
}

}  // namespace
}  // namespace brindle
