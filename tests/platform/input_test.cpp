// Touches and the primary pointer, the camera's screen <-> world conversion, picking bodies by
// a ray, and the pointer calls to the entity under the pointer.
#include <gtest/gtest.h>

#include <functional>
#include <glm/geometric.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform/camera.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/physics2d.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {

// Feeds touch and hover reports to the scene's Input service between frames, runs a frame, and
// compares what a component saw with a table of expectations. The camera tests project points to
// the screen and back, and the pitch tests cast rays at layered bodies. The last test joins these
// parts: a camera turns the pointer position into a ray, the ray picks a body, and that body's
// entity gets the enter, exit and down calls. PrintTo gives failed touch comparisons readable
// text, and has to share Touch's namespace for GoogleTest to find it.
void PrintTo(const Touch& t, std::ostream* os) {
  *os << "{finger " << t.fingerId << " at (" << t.position.x << ", " << t.position.y << ") moved ("
      << t.deltaPosition.x << ", " << t.deltaPosition.y << ") phase " << static_cast<int>(t.phase)
      << "}";
}

namespace {

using Phase = TouchPhase;

// What the game sees in Update.
struct Seen {
  std::vector<Touch> touches;
  // down and up can be true in the same frame, as when a finger goes down and lifts again between
  // two frames.
  bool down = false;
  bool up = false;
  bool held = false;
  // Keeps the last place after the final finger lifts, (115, 190) in the first case, rather than
  // going back to zero.
  glm::vec2 pointer{0};
};

// Copies the input state during Update, because presses, lifts and deltas belong to one frame and
// the test looks only after Frame has returned.
class InputProbe final : public Component {
 public:
  void Update() override {
    const Input& input = GetScene().Service<Input>();
    seen = {input.Touches(), input.PointerDown(), input.PointerUp(), input.PointerHeld(),
            input.PointerPosition()};
    EXPECT_EQ(input.TouchCount(), static_cast<int>(input.Touches().size()));
  }
  Seen seen;
};

struct Report {
  enum Kind { Down, Move, Up } kind;
  int finger;
  // Left at zero for Up, which is sent with the finger alone and ends at the last known place.
  glm::vec2 at{0};
};

struct Step {
  std::vector<Report> reports;  // between the frames
  Seen seen;                    // in the frame after them
};

struct TouchCase {
  const char* name;
  std::vector<Step> steps;
  size_t warnings = 0;
};

TEST(Touches, PhasesDeltasAndThePointerFollowTheReportsBetweenFrames) {
  using enum Report::Kind;
  // In the third case finger 1 lifts while finger 2 is still down: up stays false, and the pointer
  // remains at (10, 10) for that frame, moving to finger 2's (60, 50) in the next. In the last
  // case the five warnings are the move and lift of finger 7, the second press of finger 1, and
  // its second lift and late move.
  const std::vector<TouchCase> cases = {
      {"one finger: moves add up, the lift shows for one frame",
       {{{{Down, 1, {100, 200}}},
         {{{1, {100, 200}, {0, 0}, Phase::Began}}, true, false, true, {100, 200}}},
        {{{Move, 1, {110, 200}}, {Move, 1, {115, 190}}},
         {{{1, {115, 190}, {15, -10}, Phase::Moved}}, false, false, true, {115, 190}}},
        {{}, {{{1, {115, 190}, {0, 0}, Phase::Stationary}}, false, false, true, {115, 190}}},
        {{{Up, 1}}, {{{1, {115, 190}, {0, 0}, Phase::Ended}}, false, true, false, {115, 190}}},
        {{}, {{}, false, false, false, {115, 190}}}}},
      {"a move in the frame it went down stays Began; a tap is down and up at once",
       {{{{Down, 1, {0, 0}}, {Move, 1, {5, 5}}},
         {{{1, {5, 5}, {5, 5}, Phase::Began}}, true, false, true, {5, 5}}},
        {{{Up, 1}, {Down, 2, {40, 40}}, {Up, 2}},
         {{{1, {5, 5}, {0, 0}, Phase::Ended}, {2, {40, 40}, {0, 0}, Phase::Ended}},
          true,
          true,
          false,
          {5, 5}}}}},
      {"a second finger does not press again; the pointer moves on when the first lifts",
       {{{{Down, 1, {10, 10}}},
         {{{1, {10, 10}, {0, 0}, Phase::Began}}, true, false, true, {10, 10}}},
        {{{Down, 2, {50, 50}}},
         {{{1, {10, 10}, {0, 0}, Phase::Stationary}, {2, {50, 50}, {0, 0}, Phase::Began}},
          false,
          false,
          true,
          {10, 10}}},
        {{{Up, 1}, {Move, 2, {60, 50}}},
         {{{1, {10, 10}, {0, 0}, Phase::Ended}, {2, {60, 50}, {10, 0}, Phase::Moved}},
          false,
          false,
          true,
          {10, 10}}},
        {{}, {{{2, {60, 50}, {0, 0}, Phase::Stationary}}, false, false, true, {60, 50}}},
        {{{Up, 2}}, {{{2, {60, 50}, {0, 0}, Phase::Ended}}, false, true, false, {60, 50}}}}},
      {"reports about fingers that are not down, or already down, warn and change nothing",
       {{{{Move, 7, {1, 1}}, {Up, 7}}, {{}, false, false, false, {0, 0}}},
        {{{Down, 1, {20, 30}}, {Down, 1, {99, 99}}},
         {{{1, {20, 30}, {0, 0}, Phase::Began}}, true, false, true, {20, 30}}},
        {{{Up, 1}, {Up, 1}, {Move, 1, {25, 30}}},
         {{{1, {20, 30}, {0, 0}, Phase::Ended}}, false, true, false, {20, 30}}}},
       5},
  };

  for (const TouchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own log, scene and input, so neither fingers nor warnings carry over to
    // the next.
    LogCapture log;
    MemoryPreferences prefs;
    Scene scene(prefs);
    Input& input = scene.Service<Input>();
    EXPECT_EQ(input.ScreenSize(), glm::vec2(1920, 1080));
    InputProbe& probe = scene.CreateEntity("probe").AddComponent<InputProbe>();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      for (const Report& r : c.steps[i].reports) {
        switch (r.kind) {
          case Down:
            input.TouchDown(r.finger, r.at);
            break;
          case Move:
            input.TouchMove(r.finger, r.at);
            break;
          case Up:
            input.TouchUp(r.finger);
            break;
        }
      }
      scene.Frame(1 / 60.0f);
      const Seen& want = c.steps[i].seen;
      EXPECT_EQ(probe.seen.touches, want.touches);
      EXPECT_EQ(probe.seen.down, want.down);
      EXPECT_EQ(probe.seen.up, want.up);
      EXPECT_EQ(probe.seen.held, want.held);
      EXPECT_EQ(probe.seen.pointer, want.pointer);
    }
    EXPECT_EQ(log.Count(LogLevel::Warning), c.warnings);
  }
}

// Euler angles are in degrees. The home camera's 320.021 is the same turn as -39.979, and atan(122
// / 145.5) is about 39.979, so both match cameras point at the world origin. The away camera's 180
// about z turns the picture over, which is why both its screen signs are -1.
struct Placement {
  const char* name;
  glm::vec3 position;
  glm::vec3 euler;
  float fieldOfView;
  float worldXOnScreen;  // +1: world +x appears to the right, -1: to the left
  float worldYOnScreen;  // +1: world +y appears upward, -1: downward
};

// The two match cameras: the home and the away end of the pitch.
const Placement kMatchCameras[] = {
    {"home end", {0, -122, -145.5f}, {320.021f, 0, 0}, 17.7f, 1, 1},
    {"away end", {0, 122, -145.5f}, {39.979f, 0, 180}, 17.7f, -1, -1},
};

class CameraTest : public ::testing::Test {
 protected:
  Camera& Place(glm::vec3 position, glm::vec3 euler, float fieldOfView) {
    Entity& e = scene.CreateEntity("camera");
    e.SetPosition(position);
    e.SetEulerAngles(euler);
    Camera& camera = e.AddComponent<Camera>();
    camera.FieldOfView = fieldOfView;
    return camera;
  }

  MemoryPreferences prefs;
  Scene scene{prefs};
};

TEST_F(CameraTest, MatchCamerasSeeThePitchCentredAndTheRightWayRound) {
  const glm::vec2 size(1920, 1080);
  const glm::vec2 centre = size / 2.0f;
  for (const Placement& p : kMatchCameras) {
    SCOPED_TRACE(p.name);
    const Camera& camera = Place(p.position, p.euler, p.fieldOfView);
    const auto middle = camera.ScreenToWorldOnPlane(centre, size, 0);
    ASSERT_TRUE(middle.has_value());
    EXPECT_NEAR(glm::length(*middle), 0, 0.1f);

    const auto origin = camera.WorldToScreen({0, 0, 0}, size);
    const auto plusX = camera.WorldToScreen({1, 0, 0}, size);
    const auto plusY = camera.WorldToScreen({0, 1, 0}, size);
    ASSERT_TRUE(origin && plusX && plusY);
    EXPECT_NEAR(origin->x, centre.x, 0.5f);
    EXPECT_NEAR(origin->y, centre.y, 0.5f);
    EXPECT_GT((plusX->x - origin->x) * p.worldXOnScreen, 1);
    EXPECT_NEAR(plusX->y, origin->y, 1e-2f);
    EXPECT_GT((plusY->y - origin->y) * p.worldYOnScreen, 1);
    EXPECT_NEAR(plusY->x, origin->x, 1e-2f);
  }
}

TEST_F(CameraTest, ScreenAndWorldConversionsAreInverses) {
  const glm::vec2 size(1280, 720);
  const glm::vec2 screenPoints[] = {{0, 0}, {1280, 720}, {0, 720}, {640, 360}, {100, 650}};
  const glm::vec3 worldPoints[] = {{0, 0, 0}, {20, -30, 0}, {-15, 40, -0.81f}};
  for (const Placement& p : kMatchCameras) {
    SCOPED_TRACE(p.name);
    const Camera& camera = Place(p.position, p.euler, p.fieldOfView);
    // Screen points go to a plane and back, world points to the screen and back. A pixel alone
    // fixes no depth, so the way into the world needs the plane's z.
    for (const glm::vec2 screen : screenPoints) {
      EXPECT_NEAR(glm::length(camera.ScreenPointToRay(screen, size).direction), 1, 1e-5f);
      const auto world = camera.ScreenToWorldOnPlane(screen, size, -0.81f);
      ASSERT_TRUE(world.has_value());
      EXPECT_NEAR(world->z, -0.81f, 1e-3f);
      const auto back = camera.WorldToScreen(*world, size);
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR(back->x, screen.x, 0.05f);
      EXPECT_NEAR(back->y, screen.y, 0.05f);
    }
    for (const glm::vec3 world : worldPoints) {
      const auto screen = camera.WorldToScreen(world, size);
      ASSERT_TRUE(screen.has_value());
      const auto back = camera.ScreenToWorldOnPlane(*screen, size, world.z);
      ASSERT_TRUE(back.has_value());
      EXPECT_NEAR(glm::distance(*back, world), 0, 0.01f);
    }
  }
}

TEST_F(CameraTest, ScreenEdgesFollowTheVerticalFieldOfViewAndNothingBehindIsSeen) {
  // Looking along +z with a 90 degree view on a 2:1 screen: one unit ahead, the view reaches
  // one unit up and two to the side.
  const glm::vec2 size(200, 100);
  const Camera& camera = Place({0, 0, 0}, {0, 0, 0}, 90);
  // (2, 1, 1) sits on the upper right edge of that view and maps to (200, 100), so screen
  // coordinates start at the bottom left and y grows upward. At depth 3 the reach triples, which
  // puts pixel (0, 0) at (-6, -3, 3).
  const auto topRight = camera.WorldToScreen({2, 1, 1}, size);
  ASSERT_TRUE(topRight.has_value());
  EXPECT_NEAR(topRight->x, 200, 1e-3f);
  EXPECT_NEAR(topRight->y, 100, 1e-3f);
  const auto bottomLeft = camera.ScreenToWorldOnPlane({0, 0}, size, 3);
  ASSERT_TRUE(bottomLeft.has_value());
  EXPECT_NEAR(glm::distance(*bottomLeft, glm::vec3(-6, -3, 3)), 0, 1e-4f);

  EXPECT_FALSE(camera.WorldToScreen({0, 0, -1}, size));
  EXPECT_FALSE(camera.ScreenToWorldOnPlane({100, 50}, size, -1));
  // Turned to look along +x, the centre ray runs parallel to every z plane.
  const Camera& sideways = Place({0, 0, 0}, {0, 90, 0}, 60);
  EXPECT_FALSE(sideways.ScreenToWorldOnPlane({100, 50}, size, 1));
}

TEST_F(CameraTest, MainIsTheFirstLiveTaggedCamera) {
  EXPECT_EQ(Camera::Main(scene), nullptr);
  Camera& inactive = Place({}, {}, 60);
  Camera& disabled = Place({}, {}, 60);
  Camera& live = Place({}, {}, 60);
  Place({}, {}, 60);  // untagged
  for (Camera* c : {&inactive, &disabled, &live}) c->GetEntity().SetTag("MainCamera");
  // An inactive entity and a disabled component are two separate ways of being off, and both rule
  // a camera out even though it was created before the live one.
  inactive.GetEntity().SetActive(false);
  disabled.SetEnabled(false);
  EXPECT_EQ(Camera::Main(scene), &live);
  // The untagged camera is still live here, so a null result shows that it is not used as a
  // fallback.
  live.GetEntity().SetActive(false);
  EXPECT_EQ(Camera::Main(scene), nullptr);
}

class PitchTest : public ::testing::Test {
 protected:
  // The body is not dynamic, so it holds its place while frames run. z acts as its layer: the rays
  // that hit something run towards +z, so a smaller z is met first.
  Body2D& Piece(const char* name, glm::vec3 at, Shape2D shape, float turnDegrees = 0) {
    Entity& e = scene.CreateEntity(name);
    e.SetPosition(at);
    e.SetEulerAngles({0, 0, turnDegrees});
    BodyDef2D def;
    def.dynamic = false;
    def.shape = shape;
    return e.AddComponent<Body2D>(def);
  }
  static Shape2D Circle(float radius) { return {Shape2D::Kind::Circle, radius, {}}; }
  static Shape2D Box(glm::vec2 half) { return {Shape2D::Kind::Box, 0, half}; }

  MemoryPreferences prefs;
  Scene scene{prefs};
};

TEST_F(PitchTest, RaycastFindsTheNearestBodyThatCollides) {
  Piece("puk", {0, 0, 0}, Circle(1.2f));
  Piece("ball", {0.2f, 0, -0.81f}, Circle(0.4f));  // above the puk, and listed after it
  Piece("target", {10, 0, 0}, Circle(1));
  // The pieces above the target at x = 10 are each excluded for a different reason: a collider
  // switched off, a sensor, an inactive entity and a disabled body. A ray there must pass all four
  // and stop at the target.
  Piece("ghost", {10, 0, -1}, Circle(1)).SetColliderEnabled(false);
  BodyDef2D goal;
  goal.dynamic = false;
  goal.sensor = true;
  goal.shape = Box({2, 2});
  Entity& goalArea = scene.CreateEntity("goal");
  goalArea.SetPosition({10, 0, -2});
  goalArea.AddComponent<Body2D>(goal);
  Piece("stored", {10, 0, -3}, Circle(1)).GetEntity().SetActive(false);
  Piece("switched off", {10, 0, -4}, Circle(1)).SetEnabled(false);
  // Long across the diagonal: (1, 1) lies on it, (1.5, 0) would be inside it unturned.
  Piece("post", {20, 0, 0}, Box({2, 0.5f}), 45);
  Piece("underneath", {10, 0, 1}, Circle(1));  // listed last, below the target

  const glm::vec3 down(0, 0, 1);
  // The ball's layer is z = -0.81. The first slanted ray is at x = 0.919 there, 0.719 from the
  // ball's centre and outside its radius of 0.4, then meets the puk at x = 1. The second starts at
  // 9.39 and has moved 9.19 to reach x = 0.2, the ball's centre. At (21.5, 0) the offset (1.5, 0)
  // is about 1.06 across the turned post, beyond its half-width of 0.5.
  const struct {
    glm::vec3 origin;
    glm::vec3 direction;
    const char* hit;  // nullptr: nothing
  } rays[] = {
      {{0, 0, -10}, down, "ball"},
      {{0.8f, 0, -10}, down, "puk"},
      // Slanted: each body is met in its own layer.
      {{0, 0, -10}, {0.1f, 0, 1}, "puk"},
      {{9.39f, 0, -10}, {-1, 0, 1}, "ball"},
      {{0.2f, 0, -0.5f}, down, "puk"},  // the ball is behind the ray's start
      {{0, 0, -10}, -down, nullptr},
      {{0, 0, -10}, {1, 0, 0}, nullptr},
      {{10, 0, -10}, down, "target"},
      {{21, 1, -10}, down, "post"},
      {{21.5f, 0, -10}, down, nullptr},
      {{5, 5, -10}, down, nullptr},
  };
  for (const auto& r : rays) {
    const Ray ray{r.origin, glm::normalize(r.direction)};
    const Body2D* body = scene.Physics().Raycast(ray);
    SCOPED_TRACE(::testing::Message()
                 << "ray from (" << r.origin.x << ", " << r.origin.y << ", " << r.origin.z << ")");
    if (!r.hit) {
      // The name is read only if the expectation fails, which is when body is not null.
      EXPECT_EQ(body, nullptr) << body->GetEntity().Name();
    } else {
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(body->GetEntity().Name(), r.hit);
    }
  }
}

// Points to the running test's log; the components below write through it without a check, so it
// has to be set before a frame runs.
std::vector<std::string>* calls = nullptr;

class PointerJournal final : public Component {
 public:
  explicit PointerJournal(std::string name) : name_(std::move(name)) {}
  void OnPointerEnter() override { calls->push_back(name_ + ".enter"); }
  void OnPointerExit() override { calls->push_back(name_ + ".exit"); }
  void OnPointerDown() override { calls->push_back(name_ + ".down"); }

 private:
  std::string name_;
};

class StepMarker final : public Component {
 public:
  void FixedUpdate() override { calls->push_back("step"); }
};

TEST_F(PitchTest, PointerCallsReachTheEntityUnderThePointerBeforeTheSteps) {
  std::vector<std::string> log;
  calls = &log;
  Input& input = scene.Service<Input>();
  const glm::vec2 size(800, 600);
  input.SetScreenSize(size);
  Entity& lens = scene.CreateEntity("lens");
  lens.SetTag("MainCamera");
  lens.SetPosition(kMatchCameras[0].position);
  lens.SetEulerAngles(kMatchCameras[0].euler);
  Camera& camera = lens.AddComponent<Camera>();
  camera.FieldOfView = kMatchCameras[0].fieldOfView;
  lens.AddComponent<StepMarker>();  // input is dispatched before the frame's fixed steps

  Entity& a = Piece("a", {0, 0, 0}, Circle(1)).GetEntity();
  a.AddComponent<PointerJournal>("a");
  // Shares entity a but is disabled, so its name must not turn up in the log.
  a.AddComponent<PointerJournal>("a-off").SetEnabled(false);
  Entity& b = Piece("b", {0, 10, 0}, Circle(1)).GetEntity();
  b.AddComponent<PointerJournal>("b");
  // Projecting world points through the same camera, at the size given to Input, yields pixels
  // known to lie over a, over b, and over neither.
  const glm::vec2 onA = *camera.WorldToScreen({0.3f, 0.2f, 0}, size);
  const glm::vec2 onB = *camera.WorldToScreen({0, 10.5f, 0}, size);
  const glm::vec2 onGrass = *camera.WorldToScreen({5, 5, 0}, size);

  // Each row sends its reports, then lists the calls and the entity under the pointer after one
  // frame. When finger 1 lifts, a stays under the pointer for that frame and b is entered in the
  // next. Destroying b clears the pointer's entity without an exit call, and removing the camera's
  // tag counts as leaving a.
  const struct {
    std::function<void()> report;
    std::vector<std::string> calls;
    Entity* over;
  } steps[] = {
      {[&] { input.SetHoverPosition(onA); }, {"a.enter", "step"}, &a},
      {[&] { input.SetHoverPosition(onGrass); }, {"a.exit", "step"}, nullptr},
      {[&] {
         input.SetHoverPosition(std::nullopt);
         input.TouchDown(1, onGrass);
       },
       {"step"},
       nullptr},
      {[&] { input.TouchMove(1, onA); }, {"a.enter", "step"}, &a},  // moved on, not pressed
      {[&] { input.TouchUp(1); }, {"step"}, &a},  // still there in the frame it lifts
      {[] {}, {"a.exit", "step"}, nullptr},
      {[&] { input.TouchDown(1, onA); }, {"a.enter", "a.down", "step"}, &a},
      {[&] { input.TouchDown(2, onB); }, {"step"}, &a},  // the pointer is the first finger
      {[&] { input.TouchUp(1); }, {"step"}, &a},
      {[] {}, {"a.exit", "b.enter", "step"}, &b},
      {[&] { scene.Destroy(b); }, {"step"}, nullptr},  // gone at the end of this frame
      {[] {}, {"step"}, nullptr},
      {[&] { input.TouchMove(2, onA); }, {"a.enter", "step"}, &a},
      {[&] { lens.SetTag("Untagged"); }, {"a.exit", "step"}, nullptr},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    steps[i].report();
    // A frame of exactly one fixed delta runs one fixed step, hence the single "step" in each row.
    scene.Frame(Scene::kFixedDeltaTime);
    EXPECT_EQ(std::exchange(log, {}), steps[i].calls);
    EXPECT_EQ(input.PointerOver(), steps[i].over);
  }
  // log ends with this function while the fixture's scene lives on, so the pointer must not
  // outlast it.
  calls = nullptr;
}

}  // namespace
}  // namespace brindle
