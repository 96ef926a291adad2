// The camera: menu flights along camera paths, the zoom to the match view, blur and shake.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/geometric.hpp>
#include <set>

#include "platform/entity.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "ui/camera_controller.h"

namespace brindle {
namespace {

float Distance(glm::vec3 a, glm::vec3 b) {
  return glm::length(a - b);
}

// The angle in degrees between two orientations.
float AngleBetween(glm::quat a, glm::quat b) {
  return glm::degrees(glm::angle(glm::inverse(a) * b));
}

// Builds the same scene anew for each test: a rig that the flights and the zoom move, a camera
// below it that the shake moves, a target at either end of the pitch and three menu paths.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = &scene.CreateEntity("CameraRig");
    camera = &scene.CreateEntity("Camera", rig);
    // The shake is measured on this local position and the flights on the rig's position, so the
    // offset keeps the two apart.
    camera->SetLocalPosition({0, 0, 0.5f});
    controller = &rig->AddComponent<CameraController>();
    controller->MainCam = &camera->AddComponent<Camera>();
    // No path point and no match view uses 40, so a later reading of 34 or 17.7 shows that the
    // controller wrote it.
    controller->MainCam->FieldOfView = 40;
    controller->CameraShake = &camera->AddComponent<CameraShake>();
    controller->BlurEffect = &camera->AddComponent<BlurEffect>();
    // Off at first, so that a blur seen on can only come from ToggleBlur.
    controller->BlurEffect->SetEnabled(false);

    home = &scene.CreateEntity("InGameTargetHome");
    home->SetPosition({0, -122, -145.5f});
    home->SetEulerAngles({320, 0, 0});
    away = &scene.CreateEntity("InGameTargetAway");
    away->SetPosition({0, 122, -145.5f});
    away->SetEulerAngles({40, 0, 180});
    controller->InGameTargetHome = home;
    controller->IngameTargetAway = away;

    for (int i = 0; i < 3; ++i) {
      // Paths start at x = 0, 20 and 40. Each has three points and so two segments, which take 10
      // s at the flight's 0.2 segments per second.
      Entity& path = scene.CreateEntity("MenuPath" + std::to_string(i));
      const float x = 20.0f * static_cast<float>(i);
      path.AddComponent<CameraPath>().Points = {
          {{x, -100, -80}, {330, 10, 0}, 34},
          {{x + 10, -90, -80}, {330, 20, 10}, 32},
          {{x + 20, -70, -70}, {320, 30, 20}, 30},
      };
      controller->MenuPaths.push_back(&path);
    }
    // One path already carries a player set up otherwise; the others receive one.
    auto& carried = controller->MenuPaths[1]->AddComponent<CameraPathAnimator>();
    carried.Mode = CameraPathMode::Loop;
    carried.Speed = 5;
    carried.AnimateFieldOfView = false;
    // One frame runs with every reference in place before the test bodies change anything.
    scene.Frame(1.0f / 60);
  }

  const std::vector<CameraPathPoint>& PointsOf(Entity* path) {
    return path->GetComponent<CameraPath>()->Points;
  }

  // Declared before the scene, which is built on it, so it is also destroyed after the scene.
  MemoryPreferences prefs;
  // The fixed seed makes the random choice of path the same on each run.
  Scene scene{prefs, 7};
  Entity* rig = nullptr;
  Entity* camera = nullptr;
  Entity* home = nullptr;
  Entity* away = nullptr;
  CameraController* controller = nullptr;
};

TEST_F(CameraTest, AMenuFlightPlaysARandomPathOnceWithItsOrientationsAndFieldOfView) {
  controller->ZoomToMenu();
  Entity* path = controller->ActivePath();
  ASSERT_NE(path, nullptr);
  auto* player = path->GetComponent<CameraPathAnimator>();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->AnimatedObject, rig);
  EXPECT_EQ(player->Speed, 0.2f);
  EXPECT_EQ(player->Mode, CameraPathMode::Once);
  EXPECT_EQ(player->Orientation, CameraPathOrientation::Path);
  EXPECT_TRUE(player->AnimateFieldOfView);
  EXPECT_FALSE(player->PlayOnStart);

  const auto& points = PointsOf(path);
  // Checked before any frame has run: ZoomToMenu itself must place the rig and set the field of
  // view, or the first picture would show the old view.
  EXPECT_EQ(rig->Position(), points[0].Position);  // placed at the start at once
  EXPECT_EQ(controller->MainCam->FieldOfView, 34);
  scene.Advance(5);  // 0.2 segments per second: at the middle point
  EXPECT_LT(Distance(rig->Position(), points[1].Position), 0.1f);
  EXPECT_NEAR(controller->MainCam->FieldOfView, 32, 0.05f);
  EXPECT_LT(AngleBetween(rig->Rotation(), QuatFromEuler(points[1].Rotation)), 0.5f);
  // 11 s in all is 2.2 segments of a path that has 2, so the flight is over. Mode Once leaves the
  // rig on the last point, which is why position and field of view are compared exactly.
  scene.Advance(6);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_EQ(rig->Position(), points[2].Position);
  EXPECT_EQ(controller->MainCam->FieldOfView, 30);
  EXPECT_LT(AngleBetween(rig->Rotation(), QuatFromEuler(points[2].Rotation)), 1e-3f);
}

TEST_F(CameraTest, APathThatCarriesItsPlayerIsSetUpForTheFlightAllTheSame) {
  // With a single path in the list the random choice is certain. This is the one SetUp gave Loop,
  // speed 5 and no field of view.
  controller->MenuPaths = {controller->MenuPaths[1]};
  controller->ZoomToMenu();
  auto* player = controller->MenuPaths[0]->GetComponent<CameraPathAnimator>();
  EXPECT_EQ(player->Mode, CameraPathMode::Once);
  EXPECT_EQ(player->Speed, 0.2f);
  EXPECT_TRUE(player->AnimateFieldOfView);
  // 11 s outlasts the 10 s flight. A player still looping would not come to rest on the last
  // point.
  scene.Advance(11);
  EXPECT_EQ(rig->Position(), PointsOf(controller->MenuPaths[0]).back().Position);
}

TEST_F(CameraTest, TheMenuPathIsChosenByTheSeededRandomSourceFromAllPaths) {
  std::set<Entity*> chosen;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // Seeding again before each flight puts the source back in the same state, so equal choices
    // show that the path follows from the seed alone.
    scene.GetRandom().Seed(seed);
    controller->ZoomToMenu();
    Entity* first = controller->ActivePath();
    scene.GetRandom().Seed(seed);
    controller->ZoomToMenu();
    EXPECT_EQ(controller->ActivePath(), first);
    chosen.insert(first);
  }
  // Forty seeds must reach all three paths, so a choice that could not pick the first or the last
  // index would fail here.
  EXPECT_EQ(chosen.size(), 3u);
}

TEST_F(CameraTest, ZoomToPitchEndsTheFlightAndSettlesOnThePlayersEnd) {
  for (const bool playingHome : {true, false}) {
    controller->ZoomToMenu();
    // Fetched before ZoomToPitch, after which ActivePath is null and the player could not be
    // reached through it.
    auto* player = controller->ActivePath()->GetComponent<CameraPathAnimator>();
    // Only 1 s of the 10 s flight has passed, so ZoomToPitch has a running flight to stop.
    scene.Advance(1);
    controller->ZoomToPitch(playingHome);
    EXPECT_EQ(controller->ActivePath(), nullptr);
    EXPECT_TRUE(player->IsPaused());

    Entity* target = playingHome ? home : away;
    scene.Advance(1.7f);  // the turn ends 0.4 s before the move and the zoom
    EXPECT_LT(AngleBetween(rig->Rotation(), target->Rotation()), 1e-3f);
    EXPECT_GT(Distance(rig->Position(), target->Position()), 0.01f);
    scene.Advance(0.4f);
    EXPECT_EQ(rig->Position(), target->Position());
    EXPECT_EQ(controller->MainCam->FieldOfView, 17.7f);
    // The flight had 9 s left. Had it not been paused, it would pull the rig off the target within
    // these 10 s.
    scene.Advance(10);  // the paused path moves nothing
    EXPECT_EQ(rig->Position(), target->Position());
  }
}

TEST_F(CameraTest, ZoomToPitchTwiceWritesTheErrorAndRestartsFromWhereTheCameraIs) {
  controller->ZoomToMenu();
  controller->ZoomToPitch(true);
  scene.Advance(1);
  const float fieldOfView = controller->MainCam->FieldOfView;
  const glm::vec3 position = rig->Position();
  // Makes sure the first zoom is still under way after 1 s; once it had settled on 17.7, a restart
  // from the current value could not be told from other behaviour.
  ASSERT_GT(fieldOfView, 17.8f);

  // Capturing starts after the first ZoomToPitch, so the single line counted belongs to the
  // second. The first call has already cleared the active path, hence the error, yet the camera
  // must still turn to the new end.
  LogCapture log;
  controller->ZoomToPitch(false);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].level, LogLevel::Error);
  EXPECT_EQ(log.Lines()[0].text, "cannot stop camera pan. no camera path currently active");

  // The new tweens start where the first ones had got to (the camera moves some 1.3 units a
  // frame at mid-move), not back at the flight's start some 70 units away.
  scene.Frame(1.0f / 60);
  EXPECT_NEAR(controller->MainCam->FieldOfView, fieldOfView, 0.1f);
  EXPECT_LT(Distance(rig->Position(), position), 2.0f);
  scene.Advance(2.1f);
  EXPECT_EQ(rig->Position(), away->Position());
  EXPECT_EQ(controller->MainCam->FieldOfView, 17.7f);
}

TEST_F(CameraTest, ANewMenuFlightTakesTheCameraFromAnEarlierOneStillFlying) {
  // A copy, since MenuPaths is replaced below to force which path each flight takes.
  auto paths = controller->MenuPaths;
  controller->MenuPaths = {paths[0]};
  controller->ZoomToMenu();
  scene.Advance(1);
  controller->MenuPaths = {paths[2]};
  controller->ZoomToMenu();
  EXPECT_TRUE(paths[0]->GetComponent<CameraPathAnimator>()->IsPaused());
  controller->ZoomToPitch(true);
  // The first flight had 9 s left and the second 10 s. If either still drove the rig, it would not
  // rest at the home target.
  scene.Advance(12);  // longer than either flight had left to run
  EXPECT_EQ(rig->Position(), home->Position());
}

TEST_F(CameraTest, BlurSwitchesOnAndOff) {
  controller->ToggleBlur(true);
  // The second call shows that the argument sets the blur and does not flip it.
  controller->ToggleBlur(true);
  EXPECT_TRUE(controller->BlurEffect->Enabled());
  controller->ToggleBlur(false);
  EXPECT_FALSE(controller->BlurEffect->Enabled());
}

TEST_F(CameraTest, AShakeStaysWithinItsAmountAndReturnsExactlyToItsRestPosition) {
  const glm::vec3 rest = camera->LocalPosition();
  controller->ShakeCamera();
  bool moved = false;
  for (int frame = 0; frame < 12; ++frame) {
    scene.Frame(1.0f / 60);
    const float offset = Distance(camera->LocalPosition(), rest);
    EXPECT_LE(offset, 0.2f + 1e-6f);
    // The upper bound alone would pass for a shake that never moves the camera, so some movement
    // is required too.
    moved |= offset > 0;
  }
  EXPECT_TRUE(moved);
  // The second shake begins while the camera may be displaced. Taking that position for the rest
  // position would leave the camera off its place for good, which the exact comparison below
  // catches.
  controller->ShakeCamera();  // a second goal while still shaking
  scene.Advance(0.5f);
  EXPECT_FALSE(controller->CameraShake->shaking);
  EXPECT_EQ(camera->LocalPosition(), rest);
}

// The match view framed from the screen's shape: the pitch's box (here 40 x 69, 3.2 high) fills
// the given share of the tighter axis, centred, every corner inside, at the match's field of
// view, from either end.
TEST_F(CameraTest, TheMatchViewFramesThePitchFromTheScreensShape) {
  controller->PitchBoundsMin = {-20, -34.5f, -3.2f};
  controller->PitchBoundsMax = {20, 34.5f, 0};
  controller->MatchViewFill = 0.9f;
  Entity& lens = scene.CreateEntity("Lens");
  Camera& view = lens.AddComponent<Camera>();
  view.FieldOfView = CameraController::kMatchFieldOfView;
  struct Shape {
    glm::vec2 size;
    bool heightBinds;
  };
  // The pitch is 40 / 69 = 0.58 as wide as it is long. A 1280 x 720 screen is far wider than that,
  // so height is the tight axis; 720 x 1280 gives 0.56, so width is.
  for (const Shape shape : {Shape{{1280, 720}, true}, Shape{{720, 1280}, false},
                            Shape{{1920, 1080}, true}, Shape{{1080, 2400}, false}}) {
    for (Entity* target : {home, away}) {
      for (const float reserve : {0.0f, 0.15f}) {
        controller->MatchViewTopReserve = reserve;
        SCOPED_TRACE(std::to_string(int(shape.size.x)) + "x" + std::to_string(int(shape.size.y)) +
                     " from " + target->Name() + " with " + std::to_string(reserve) +
                     " kept clear at the top");
        lens.SetPosition(controller->FramedPosition(*target, shape.size));
        lens.SetRotation(target->Rotation());
        // Starts inside out, so the first corner replaces both limits.
        glm::vec2 low(1e9f), high(-1e9f);
        // Each bit of i picks the minimum or maximum on one axis: i = 5 takes the largest x, the
        // smallest y and the largest z.
        for (int i = 0; i < 8; ++i) {
          const glm::vec3 corner{
              (i & 1 ? controller->PitchBoundsMax : controller->PitchBoundsMin).x,
              (i & 2 ? controller->PitchBoundsMax : controller->PitchBoundsMin).y,
              (i & 4 ? controller->PitchBoundsMax : controller->PitchBoundsMin).z};
          const std::optional<glm::vec2> at = view.WorldToScreen(corner, shape.size);
          ASSERT_TRUE(at);
          low = glm::min(low, *at);
          high = glm::max(high, *at);
        }
        const glm::vec2 share = (high - low) / shape.size;
        const float tight = shape.heightBinds ? share.y : share.x;
        // On a 720 x 1280 screen the pitch is to be 0.9 * 720 = 648 pixels wide, which leaves 36
        // on either side.
        EXPECT_NEAR(tight, 0.9f, 0.005f);
        EXPECT_LE(std::max(share.x, share.y), 0.905f);
        // Centred: as much room on either side of the pitch, along both axes, but for the top's
        // reserve on an upright screen.
        const float kept = shape.heightBinds ? 0 : reserve * shape.size.y;
        EXPECT_NEAR(low.x, shape.size.x - high.x, 1.0f);
        // With a reserve of 0.15 on a 720 x 1280 screen, kept is 192 pixels: the room above the
        // pitch exceeds the room below by that much. On a wide screen kept is 0 and both are
        // equal.
        EXPECT_NEAR(low.y + kept, shape.size.y - high.y, 1.0f);
      }
    }
  }
}

TEST_F(CameraTest, TheMatchViewIsFramedAgainWhenTheScreenChangesShape) {
  // With the box and the fill set, the zoom settles on FramedPosition and not on the target's own
  // position, as it does in the tests that leave them unset.
  controller->PitchBoundsMin = {-20, -34.5f, -3.2f};
  controller->PitchBoundsMax = {20, 34.5f, 0};
  controller->MatchViewFill = 0.9f;
  Input& input = scene.Service<Input>();
  input.SetScreenSize({1280, 720});
  controller->ZoomToMenu();
  controller->ZoomToPitch(true);
  scene.Advance(2.1f);
  EXPECT_LT(Distance(rig->Position(), controller->FramedPosition(*home, {1280, 720})), 1e-3f);
  input.SetScreenSize({720, 1280});
  // A single frame must be enough: the new framing is taken at once, with no second move.
  scene.Frame(1.0f / 60);
  EXPECT_LT(Distance(rig->Position(), controller->FramedPosition(*home, {720, 1280})), 1e-3f);
  // Back in the menus, the screen's shape moves nothing.
  controller->ZoomToMenu();
  scene.Advance(1);
  const glm::vec3 flying = rig->Position();
  input.SetScreenSize({1280, 720});
  // A frame of no length does not carry the flight onward, so any change of position could only
  // come from framing the match view again.
  scene.Frame(0);
  EXPECT_EQ(rig->Position(), flying);
}

TEST_F(CameraTest, MissingSceneObjectsAreWarnedAboutAndSkipped) {
  // A list holding a null path and, further down, an empty list are separate cases; both must
  // leave the rig alone.
  controller->MenuPaths = {nullptr};
  controller->CameraShake = nullptr;
  controller->BlurEffect = nullptr;
  controller->MainCam = nullptr;
  controller->InGameTargetHome = nullptr;
  LogCapture log;
  controller->ZoomToMenu();
  controller->ShakeCamera();
  controller->ToggleBlur(true);
  controller->ZoomToPitch(true);
  controller->OnFOVUpdate(20);
  controller->MenuPaths.clear();
  controller->ZoomToMenu();
  scene.Advance(1);
  // The count is taken after a second of frames, so a warning repeated on every frame would fail
  // it as well.
  EXPECT_EQ(log.Count(LogLevel::Warning), 7u);
  EXPECT_EQ(rig->Position(), glm::vec3(0));
}

}  // namespace
}  // namespace brindle
