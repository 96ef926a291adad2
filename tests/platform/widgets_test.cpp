// UI widgets: layout rectangles on any screen, the pointer routed to buttons, toggles and input
// fields through real touches, and widget trees built from scene data and found by path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <glm/vec2.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/animator.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

using Rect = RectTransform::Rect;

// One step of a 60 Hz screen, in seconds. Touches given to the input take effect when the scene
// next runs a frame, so the tests step by this after each press or release.
constexpr float kFrame = 1 / 60.0f;
const glm::vec2 kPortrait(1080, 1920);  // the default reference: one pixel per canvas unit

void ExpectRect(const Rect& got, const Rect& want, float tolerance) {
  EXPECT_NEAR(got.min.x, want.min.x, tolerance);
  EXPECT_NEAR(got.min.y, want.min.y, tolerance);
  EXPECT_NEAR(got.size.x, want.size.x, tolerance);
  EXPECT_NEAR(got.size.y, want.size.y, tolerance);
}

// With the anchors on opposite corners of the parent, SizeDelta is what the rect has more or less
// than the parent: zero covers it exactly, and (-200, -80) in a parent of 1920 x 1080 leaves 1720
// x 1000, centred.
RectTransform& Stretch(Entity& e, glm::vec2 sizeDelta = glm::vec2(0)) {
  auto& rect = e.AddComponent<RectTransform>();
  rect.AnchorMin = glm::vec2(0);
  rect.AnchorMax = glm::vec2(1);
  rect.SizeDelta = sizeDelta;
  return rect;
}

// One row of the layout table. The same rect is checked twice: in pixels for a given screen, and
// in canvas units measured from its parent's lower-left corner. The two differ by the screen scale
// and by where the parents sit.
struct LayoutCase {
  const char* name;
  glm::vec2 screen;
  std::function<RectTransform&(Scene&)> build;  // returns the rect under test
  Rect onScreen;                                // pixels
  Rect inParent;                                // GetRect, canvas units
};

TEST(RectLayout, AnchorsPivotsNestingAndScreenScalingResolveToPixels) {
  const std::vector<LayoutCase> cases = {
      {"a fixed-size root sits centred on the canvas",
       kPortrait,
       [](Scene& s) -> RectTransform& { return s.CreateEntity("r").AddComponent<RectTransform>(); },
       {{490, 910}, {100, 100}},
       {{490, 910}, {100, 100}}},
      {"stretched anchors span the whole screen at half the reference size",
       {540, 960},
       [](Scene& s) -> RectTransform& { return Stretch(s.CreateEntity("r")); },
       {{0, 0}, {540, 960}},
       {{0, 0}, {1080, 1920}}},
      {"the pivot is where the anchored position puts it: top-right corner, inset",
       kPortrait,
       [](Scene& s) -> RectTransform& {
         auto& r = s.CreateEntity("r").AddComponent<RectTransform>();
         // The anchor is the canvas corner (1080, 1920). The offset puts the pivot at (1070,
         // 1900), and as the pivot is the rect's own top-right corner, its lower-left one is (1070
         // - 200, 1900 - 100) = (870, 1800).
         r.AnchorMin = r.AnchorMax = r.Pivot = glm::vec2(1);
         r.AnchoredPosition = {-10, -20};
         r.SizeDelta = {200, 100};
         return r;
       },
       {{870, 1800}, {200, 100}},
       {{870, 1800}, {200, 100}}},
      {"a landscape screen fits the reference height and widens the canvas",
       {1920, 1080},
       [](Scene& s) -> RectTransform& {
         // The width ratio is 1920 / 1080 = 1.78 and the height ratio 0.5625. The smaller one is
         // the scale, so a rect of the full reference size still fits: 1080 units become 607.5
         // pixels, and the rest of the width is extra canvas.
         auto& r = s.CreateEntity("r").AddComponent<RectTransform>();
         r.AnchorMin = r.AnchorMax = r.Pivot = glm::vec2(0);
         r.SizeDelta = {1080, 1920};
         return r;
       },
       {{0, 0}, {607.5f, 1080}},  // scale 1080 / 1920 = 0.5625
       {{0, 0}, {1080, 1920}}},
      {"a canvas scaler's own reference, stretched on a wider screen",
       {2400, 1080},
       [](Scene& s) -> RectTransform& {
         Entity& root = s.CreateEntity("r");
         // The ratios are 2400 / 1920 = 1.25 and 1080 / 1080 = 1, so the scale is 1 and the canvas
         // grows to 2400 x 1080. Inset by (200, 80), the rect is 2200 x 1000 on screen.
         root.AddComponent<CanvasScaler>().ReferenceResolution = {1920, 1080};
         return Stretch(root, {-200, -80});
       },
       {{100, 40}, {2200, 1000}},
       {{100, 40}, {1720, 1000}}},  // laid out on the 1920 x 1080 reference
      {"nested: left half inset by 10, then a bar hanging from its top edge",
       kPortrait,
       [](Scene& s) -> RectTransform& {
         Entity& root = s.CreateEntity("root");
         Stretch(root);
         Entity& half = s.CreateEntity("half", &root);
         auto& h = half.AddComponent<RectTransform>();
         // The left half is 540 x 1920. Less 20 each way it is 520 x 1900, and centred in that
         // half its corner falls on (10, 10).
         h.AnchorMin = {0, 0};
         h.AnchorMax = {0.5f, 1};
         h.SizeDelta = {-20, -20};
         auto& bar = s.CreateEntity("bar", &half).AddComponent<RectTransform>();
         // The half's top middle is (260, 1900) in its own units. Five down and with the pivot at
         // the bar's top middle, the bar's corner is (260 - 50, 1895 - 50) = (210, 1845); adding
         // the half's own (10, 10) gives the screen position.
         bar.AnchorMin = bar.AnchorMax = bar.Pivot = {0.5f, 1};
         bar.AnchoredPosition = {0, -5};
         bar.SizeDelta = {100, 50};
         return bar;
       },
       {{220, 1855}, {100, 50}},
       {{210, 1845}, {100, 50}}},  // from the half's corner at (10, 10)
      {"a plain entity between two UI entities is passed through",
       kPortrait,
       [](Scene& s) -> RectTransform& {
         Entity& root = s.CreateEntity("root");
         auto& r = root.AddComponent<RectTransform>();
         // Centred on the canvas, the root starts at (340, 760). The child sits in the lower-left
         // corner of this rect, its nearest ancestor with one, so it has the same corner on screen
         // and (0, 0) within its parent.
         r.SizeDelta = {400, 400};
         Entity& group = s.CreateEntity("group", &root);
         group.SetLocalPosition({500, 500, 0});  // not UI: ignored
         auto& c = s.CreateEntity("c", &group).AddComponent<RectTransform>();
         c.AnchorMin = c.AnchorMax = c.Pivot = glm::vec2(0);
         c.SizeDelta = {40, 40};
         return c;
       },
       {{340, 760}, {40, 40}},
       {{0, 0}, {40, 40}}},
      {"the entity's local position adds to the anchored position, its scale grows the subtree "
       "about the pivot",
       kPortrait,
       [](Scene& s) -> RectTransform& {
         Entity& panel = s.CreateEntity("panel");
         auto& p = panel.AddComponent<RectTransform>();
         p.SizeDelta = {200, 200};  // centred at (540, 960)
         panel.SetLocalPosition({-40, 0, 0});
         panel.SetLocalScale({2, 2, 1});
         auto& corner = s.CreateEntity("corner", &panel).AddComponent<RectTransform>();
         // In the panel's own units the corner starts at (200 - 50, 200 - 20) = (150, 180), which
         // the panel's scale does not change. On screen that offset doubles too: 300 + 2 * 150 =
         // 600 and 760 + 2 * 180 = 1120.
         corner.AnchorMin = corner.AnchorMax = corner.Pivot = glm::vec2(1);
         corner.SizeDelta = {50, 20};
         return corner;
       },
       // The panel spans (300, 760)-(700, 1160) on screen; the corner's 50 x 20 doubles.
       {{600, 1120}, {100, 40}},
       {{150, 180}, {50, 20}}},
      {"a screen of no size lays out nothing, and no NaN",
       {0, 0},
       [](Scene& s) -> RectTransform& { return Stretch(s.CreateEntity("r")); },
       {{0, 0}, {0, 0}},
       {{0, 0}, {1080, 1920}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPreferences prefs;
    // A new scene for each case keeps the entities of one case out of the next. It must outlive
    // `rect`, which refers to a component inside it.
    Scene scene(prefs);
    const RectTransform& rect = c.build(scene);
    ExpectRect(rect.ScreenRect(c.screen), c.onScreen, 1e-3f);
    // GetRect is given no screen, so it is laid out on the reference resolution. That is why the
    // case with a screen of no size still expects 1080 x 1920 here while its pixel rect is empty.
    ExpectRect(rect.GetRect(), c.inParent, 1e-3f);
  }
}

TEST(RectLayout, ContainsTakesTheLowerEdgesAndNotTheUpperOnes) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  auto& rect = scene.CreateEntity("r").AddComponent<RectTransform>();  // (490, 910) + 100 x 100
  // The rect is half open: 490 is in and 490 + 100 = 590 is out, and the same holds vertically.
  // Two widgets that share an edge therefore never both hold a point on it.
  const struct {
    glm::vec2 point;
    bool inside;
  } points[] = {
      {{490, 910}, true},   {{589.9f, 1009.9f}, true}, {{540, 960}, true},     {{590, 960}, false},
      {{540, 1010}, false}, {{489.9f, 960}, false},    {{540, 909.9f}, false},
  };
  for (const auto& p : points) {
    EXPECT_EQ(rect.Contains(p.point, kPortrait), p.inside) << p.point.x << ", " << p.point.y;
  }
  // On a screen twice the reference the same rect covers twice the pixels.
  EXPECT_TRUE(rect.Contains({1179, 2019}, kPortrait * 2.0f));
  // At scale 2 the rect spans (980, 1820) to (1180, 2020), so x = 1179 is within it and 1181 just
  // past its right edge.
  EXPECT_FALSE(rect.Contains({1181, 1920}, kPortrait * 2.0f));
}

TEST(Images, FillAmountIsClampedWhenSet) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  UiImage& image = scene.CreateEntity("bar").AddComponent<UiImage>();
  EXPECT_EQ(image.FillAmount, 1.0f);
  const struct {
    float set;
    float read;
  } cases[] = {{0.25f, 0.25f},
               {1.5f, 1},
               {-0.1f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 1}};
  for (const auto& c : cases) {
    // The assignment itself clamps, so the value read back is already in 0 to 1. NaN needs its own
    // case because comparisons with it are false and a plain pair of limit checks can let it
    // through; here it must read as 0.
    image.FillAmount = c.set;
    EXPECT_EQ(image.FillAmount, c.read) << c.set;
  }
}

// A portrait screen at the reference size, so canvas units are pixels, with a full-screen root.
class WidgetTest : public ::testing::Test {
 protected:
  // The canvas spans the whole screen at scale 1, so one position serves both for placing a widget
  // and for touching it.
  WidgetTest() {
    input.SetScreenSize(kPortrait);
    Stretch(canvas);
  }

  // A widget entity centred at `centre` with `size`, under `parent` (the canvas by default).
  Entity& Place(const char* name, glm::vec2 centre, glm::vec2 size, Entity* parent = nullptr) {
    Entity& e = scene.CreateEntity(name, parent ? parent : &canvas);
    auto& rect = e.AddComponent<RectTransform>();
    // Both anchors sit on the parent's lower-left corner, so the anchored position counts from
    // there, and the default pivot in the middle makes it the widget's centre. It equals a screen
    // position only while the parent also starts at (0, 0), as the canvas and the stretched groups
    // do.
    rect.AnchorMin = rect.AnchorMax = glm::vec2(0);
    rect.AnchoredPosition = centre;
    rect.SizeDelta = size;
    return e;
  }
  Button& PlaceButton(const char* name, glm::vec2 centre, int& clicks, Entity* parent = nullptr) {
    Button& button = Place(name, centre, {200, 100}, parent).AddComponent<Button>();
    // The listener keeps a reference to the caller's counter, so the counter must live as long as
    // the button can still be clicked.
    button.AddListener([&clicks] { ++clicks; });
    return button;
  }
  // The press and the release each get a frame of their own. The release names no position: the
  // finger lifts where it last was.
  void Tap(glm::vec2 at) {
    input.TouchDown(1, at);
    scene.Frame(kFrame);
    input.TouchUp(1);
    scene.Frame(kFrame);
  }

  // The order of these members matters. The scene is built on the preferences, and `input` and
  // `canvas` refer into the scene, so each must be declared after what it uses; destruction then
  // runs the other way round.
  MemoryPreferences prefs;
  Scene scene{prefs};
  Input& input = scene.Service<Input>();
  Entity& canvas = scene.CreateEntity("Canvas");
};

// A button placed here spans (200, 350) to (400, 450), as PlaceButton makes it 200 x 100.
const glm::vec2 kOnButton(300, 400);  // the centre of the button in the cases below
const glm::vec2 kOffButton(800, 1500);

// One row of the click table, in the order in which its fields are used: set up, press, run a
// frame, interfere, move, lift. `pressed` is checked before `held` runs and `clicks` after the
// release frame, so a case can be pressed and still end without a click.
struct Gesture {
  const char* name;
  std::function<void(Button&)> before;  // runs before the finger goes down
  glm::vec2 down;
  std::function<void(Button&)> held;  // runs after the press frame, while the finger is down
  glm::vec2 up;                       // where the finger lifts (moved there first)
  bool pressed;                       // Pressed() while held
  int clicks;
};

TEST_F(WidgetTest, AButtonClicksWhenPressedAndReleasedOverItWhileLiveAndInteractable) {
  // A step that does nothing, since calling an empty std::function would throw.
  const auto none = [](Button&) {};
  // The tap near the edge goes down at (399, 350): just inside the right edge at 400, which is
  // excluded, and exactly on the lower edge at 350, which is included.
  const std::vector<Gesture> cases = {
      {"a tap", none, kOnButton, none, kOnButton, true, 1},
      {"a tap near its edge", none, kOnButton + glm::vec2(99, -50), none, kOnButton, true, 1},
      {"a slide within it", none, kOnButton, none, kOnButton + glm::vec2(80, 30), true, 1},
      {"released outside", none, kOnButton, none, kOffButton, true, 0},
      {"pressed outside, released on it", none, kOffButton, none, kOnButton, false, 0},
      {"not interactable", [](Button& b) { b.Interactable = false; }, kOnButton, none, kOnButton,
       false, 0},
      {"switched off", [](Button& b) { b.GetEntity().SetActive(false); }, kOnButton, none,
       kOnButton, false, 0},
      {"its parent switched off", [](Button& b) { b.GetEntity().Parent()->SetActive(false); },
       kOnButton, none, kOnButton, false, 0},
      {"the component disabled", [](Button& b) { b.SetEnabled(false); }, kOnButton, none, kOnButton,
       false, 0},
      {"switched off while held", none, kOnButton,
       [](Button& b) { b.GetEntity().SetActive(false); }, kOnButton, true, 0},
      {"made non-interactable while held", none, kOnButton,
       [](Button& b) { b.Interactable = false; }, kOnButton, true, 0},
      // The release frame runs after the button is gone: nothing may touch it.
      {"destroyed while held", none, kOnButton,
       [](Button& b) {
         // Destroy takes effect at the end of a frame, so this case runs that frame itself. The
         // release that follows then finds no button at all, not one still waiting to go.
         b.GetScene().Destroy(b.GetEntity());
         b.GetScene().Frame(kFrame);
       },
       kOnButton, true, 0},
  };
  for (const Gesture& c : cases) {
    SCOPED_TRACE(c.name);
    // The group gives each case a parent that it may switch off without touching the canvas, which
    // the later cases still need.
    Entity& group = scene.CreateEntity("group", &canvas);
    Stretch(group);
    int clicks = 0;
    Button& button = PlaceButton("button", kOnButton, clicks, &group);
    c.before(button);
    input.TouchDown(1, c.down);
    scene.Frame(kFrame);
    // The button must be read before `held` runs: the last case destroys it there, and `button`
    // dangles from then on.
    EXPECT_EQ(button.Pressed(), c.pressed);
    EXPECT_EQ(clicks, 0);  // a press alone never clicks
    c.held(button);
    // The move and the lift fall in the same frame, so the release must be judged at the new
    // position and not at the one of the frame before.
    input.TouchMove(1, c.up);
    input.TouchUp(1);
    scene.Frame(kFrame);
    EXPECT_EQ(clicks, c.clicks);
    // The press must be let go however it ended, also when the button was switched off or
    // destroyed; a pointer left here would carry over into the next case.
    EXPECT_EQ(scene.Service<Ui>().PressedWidget(), nullptr);
    scene.Destroy(group);
    scene.Frame(kFrame);
  }
}

TEST_F(WidgetTest, ButtonStateFollowsThePointerAndListenersRunInOrder) {
  int clicks = 0;
  Button& button = PlaceButton("button", kOnButton, clicks);
  std::vector<int> order;
  button.AddListener([&] { order.push_back(1); });
  // This listener adds another while the listeners are being run. The new one must neither disturb
  // that run nor take part in it, so the first click gives 1, 2 and the second 1, 2, 3.
  button.AddListener([&] {
    order.push_back(2);
    button.AddListener([&] { order.push_back(3); });  // joins from the next click
  });
  EXPECT_FALSE(button.Hovered());
  input.TouchDown(1, kOnButton);
  scene.Frame(kFrame);
  EXPECT_TRUE(button.Pressed());
  EXPECT_TRUE(button.Hovered());
  // The button holds the press until the finger lifts, while hovering follows the position from
  // frame to frame. That lets a finger slide off and back and still click.
  input.TouchMove(1, kOffButton);
  scene.Frame(kFrame);
  EXPECT_TRUE(button.Pressed());  // held, though not over it
  EXPECT_FALSE(button.Hovered());
  input.TouchMove(1, kOnButton);
  input.TouchUp(1);
  scene.Frame(kFrame);
  EXPECT_FALSE(button.Pressed());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  button.Click();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 3}));
  // This drops the counting listener from PlaceButton as well, so the third click leaves `clicks`
  // at 2: one from the touch and one from the direct call.
  button.RemoveAllListeners();
  button.Click();
  EXPECT_EQ(clicks, 2);
}

TEST_F(WidgetTest, TheTopmostWidgetUnderThePointerTakesThePress) {
  // The first button spans x from 200 to 400 and the second from 300 to 500, so x = 350 lies on
  // both and x = 210, tapped later, on the first alone.
  const glm::vec2 overlap(350, 400);
  const struct {
    const char* name;
    std::function<void(Button& first, Button& second)> arrange;  // second is made after first
    int firstClicks;
    int secondClicks;
  } cases[] = {
      {"the later sibling is on top", [](Button&, Button&) {}, 0, 1},
      {"a child is on top of its parent",
       [](Button&, Button& second) {
         // The press goes to the inner button and is not passed up to its parent, so neither
         // counter moves.
         Entity& inner = second.GetScene().CreateEntity("inner", &second.GetEntity());
         Stretch(inner);
         inner.AddComponent<Button>();  // covers its parent; its own clicks are not counted
       },
       0, 0},
      {"a later root is on top of an earlier one",
       [](Button& first, Button&) { first.GetEntity().SetParent(nullptr, false); }, 1, 0},
      {"a sibling moved to the end comes on top",
       [](Button& first, Button&) {
         // Leaving the parent and coming back puts the entity at the end of the list of children,
         // and the last child is the one on top.
         Entity& f = first.GetEntity();
         Entity* parent = f.Parent();
         f.SetParent(nullptr, false);
         f.SetParent(parent, false);
       },
       1, 0},
      {"a top widget that is not interactable still covers the one below",
       [](Button&, Button& second) { second.Interactable = false; }, 0, 0},
      {"a switched-off top widget covers nothing",
       [](Button&, Button& second) { second.GetEntity().SetActive(false); }, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entity& group = scene.CreateEntity("group", &canvas);
    Stretch(group);
    int firstClicks = 0;
    int secondClicks = 0;
    Button& first = PlaceButton("first", {300, 400}, firstClicks, &group);
    Button& second = PlaceButton("second", {400, 400}, secondClicks, &group);
    c.arrange(first, second);
    Tap(overlap);
    EXPECT_EQ(firstClicks, c.firstClicks);
    EXPECT_EQ(secondClicks, c.secondClicks);
    // Off the overlap each is on its own.
    Tap({210, 400});
    EXPECT_EQ(firstClicks, c.firstClicks + 1);
    // One case has made the first button a root, out of the group's reach. Destroying the group
    // alone would leave it over the overlap in the cases that follow.
    scene.Destroy(first.GetEntity());
    scene.Destroy(group);
    scene.Frame(kFrame);
  }
}

TEST_F(WidgetTest, AWidgetBeingDestroyedTakesNoPressAndCoversNothing) {
  int lowerClicks = 0;
  int upperClicks = 0;
  PlaceButton("lower", kOnButton, lowerClicks);
  Button& upper = PlaceButton("upper", kOnButton, upperClicks);
  // The button still exists until the end of the next frame, so the routing has to pass over it by
  // itself during that frame.
  scene.Destroy(upper.GetEntity());
  // A quick tap in the frame at whose end the upper button goes.
  input.TouchDown(1, kOnButton);
  // Both touch events come before a single frame, so a tap shorter than a frame must still count
  // as a press and a click.
  input.TouchUp(1);
  scene.Frame(kFrame);
  EXPECT_EQ(upperClicks, 0);
  EXPECT_EQ(lowerClicks, 1);
  Tap(kOnButton);
  EXPECT_EQ(lowerClicks, 2);
}

TEST_F(WidgetTest, PressWidgetPressesThroughTheRealRoutingAndReportsWhatTookThePress) {
  int lowerClicks = 0;
  int upperClicks = 0;
  Button& lower = PlaceButton("lower", {300, 400}, lowerClicks);
  Button& upper = PlaceButton("upper", {300, 400}, upperClicks);
  // The result tells whether this very widget took the press, not whether anything was clicked:
  // the call returns false although the upper button does get its click.
  EXPECT_FALSE(PressWidget(scene, lower.GetEntity()));  // covered: the upper one takes it
  EXPECT_EQ(lowerClicks, 0);
  EXPECT_EQ(upperClicks, 1);
  upper.GetEntity().SetActive(false);
  EXPECT_TRUE(PressWidget(scene, lower.GetEntity()));
  EXPECT_EQ(lowerClicks, 1);

  // On a landscape phone the widget is elsewhere in pixels; the helper follows it.
  input.SetScreenSize({2340, 1080});
  // The scale is now 1080 / 1920 = 0.5625, so the centre at (300, 400) lies at about (169, 225) in
  // pixels. A press at the old spot would miss the button, which now ends at y = 253.
  EXPECT_TRUE(PressWidget(scene, lower.GetEntity()));
  EXPECT_EQ(lowerClicks, 2);

  LogCapture log;
  // An entity without a rect has no place to press. The helper warns and returns false, which
  // tells this apart from a press that another widget took.
  EXPECT_FALSE(PressWidget(scene, scene.CreateEntity("no rect")));
  EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
}

TEST_F(WidgetTest, AToggleFlipsOnAClickAndReportsOnlyChanges) {
  Toggle& toggle = Place("ai", kOnButton, {100, 100}).AddComponent<Toggle>();
  std::vector<bool> changes;
  // The list records each call, so its length shows the calls that must not happen as well as
  // those that must.
  toggle.OnValueChanged = [&](bool on) { changes.push_back(on); };
  EXPECT_FALSE(toggle.IsOn());

  EXPECT_TRUE(PressWidget(scene, toggle.GetEntity()));
  EXPECT_TRUE(toggle.IsOn());
  toggle.Set(true);  // no change, no call
  EXPECT_EQ(changes, (std::vector<bool>{true}));
  EXPECT_TRUE(PressWidget(scene, toggle.GetEntity()));
  EXPECT_FALSE(toggle.IsOn());
  toggle.Set(true);
  toggle.SetWithoutNotify(false);
  EXPECT_FALSE(toggle.IsOn());
  // The third entry comes from Set(true); SetWithoutNotify(false) after it changed the value but
  // added nothing.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));

  toggle.Interactable = false;
  EXPECT_FALSE(PressWidget(scene, toggle.GetEntity()));
  // A direct Click obeys Interactable just as a touch does, so the value stays false.
  toggle.Click();
  EXPECT_FALSE(toggle.IsOn());
  toggle.Set(true);  // the code may still set it
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, true}));
}

TEST_F(WidgetTest, AnInputFieldTakesTheFocusByTouchAndTypesOnlyWhileFocused) {
  InputField& url = Place("url", {540, 1500}, {800, 100}).AddComponent<InputField>();
  InputField& name = Place("name", {540, 1300}, {800, 100}).AddComponent<InputField>();
  std::vector<std::string> ended;
  url.OnEndEdit = [&](const std::string& text) { ended.push_back("url:" + text); };
  name.OnEndEdit = [&](const std::string& text) { ended.push_back("name:" + text); };
  int clicks = 0;
  PlaceButton("connect", {540, 300}, clicks);

  // The field has no focus yet, so both calls must leave the text as it is.
  url.Type("ignored");
  url.Backspace();
  EXPECT_EQ(url.Text, "");
  EXPECT_FALSE(InputField::AnyFocused(scene));

  // The letter after the h is two bytes in UTF-8, both above the control range, so dropping the
  // line break and the tab must not harm it.
  EXPECT_TRUE(TypeIntoWidget(scene, url.GetEntity(), "ws://h\xC3\xA9\n\t:4003"));
  EXPECT_TRUE(url.Focused());
  EXPECT_TRUE(InputField::AnyFocused(scene));
  EXPECT_EQ(InputField::FocusedIn(scene), &url);
  EXPECT_EQ(url.Text, "ws://h\xC3\xA9:4003");  // control characters dropped
  // Five steps remove ":4003" and the sixth the letter before it. Removing byte by byte would
  // leave half a letter at the end.
  for (int i = 0; i < 6; ++i) url.Backspace();
  EXPECT_EQ(url.Text, "ws://h");  // the two-byte letter went as one

  // Pressing the focused field again keeps it; pressing another moves the focus.
  EXPECT_TRUE(PressWidget(scene, url.GetEntity()));
  EXPECT_TRUE(ended.empty());
  // Focus moves within one press: the url field loses it and reports its text once, then the name
  // field takes it and gets the typing.
  EXPECT_TRUE(TypeIntoWidget(scene, name.GetEntity(), "Ann"));
  EXPECT_FALSE(url.Focused());
  EXPECT_EQ(ended, (std::vector<std::string>{"url:ws://h"}));
  url.Type("x");
  EXPECT_EQ(url.Text, "ws://h");

  // A press on a button ends the edit before the click.
  url.OnEndEdit = nullptr;
  // The handler notes the click count at the moment the edit ends. "clicks 0" beside a final count
  // of 1 proves that the edit ended first, so a click listener can rely on the finished text.
  name.OnEndEdit = [&](const std::string& text) {
    ended.push_back("name:" + text + " clicks " + std::to_string(clicks));
  };
  PressWidget(scene, *scene.Find("connect"));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ended.back(), "name:Ann clicks 0");
  EXPECT_FALSE(InputField::AnyFocused(scene));

  // A press on nothing ends the edit too; so does switching the field off.
  EXPECT_TRUE(TypeIntoWidget(scene, name.GetEntity(), "e"));
  Tap({50, 50});
  EXPECT_EQ(ended.back(), "name:Anne clicks 1");
  EXPECT_TRUE(TypeIntoWidget(scene, name.GetEntity(), "!"));
  // No frame runs between this and the checks, so switching the field off must end the edit at
  // once.
  name.GetEntity().SetActive(false);
  EXPECT_EQ(ended.back(), "name:Anne! clicks 1");
  EXPECT_FALSE(InputField::AnyFocused(scene));
  name.Focus();  // an inactive field takes no focus
  EXPECT_FALSE(name.Focused());
  // The four are the url's one edit and the three of the name field: Ann, Anne and Anne!. The
  // refused Focus above added none.
  EXPECT_EQ(ended.size(), 4u);
}

TEST_F(WidgetTest, FocusBelongsToOneSceneAndDiesWithItsField) {
  InputField& field = Place("field", kOnButton, {200, 100}).AddComponent<InputField>();
  field.Focus();
  {
    // The inner block gives the second scene a shorter life than the first, so that it dies while
    // its field has the focus.
    MemoryPreferences otherPrefs;
    Scene other(otherPrefs);
    Entity& otherRoot = other.CreateEntity("root");
    Stretch(otherRoot);
    InputField& elsewhere = other.CreateEntity("field", &otherRoot).AddComponent<InputField>();
    EXPECT_FALSE(InputField::AnyFocused(other));
    elsewhere.Focus();  // the other scene's focus is its own
    EXPECT_TRUE(field.Focused());
    EXPECT_EQ(InputField::FocusedIn(other), &elsewhere);
    EXPECT_EQ(InputField::FocusedIn(scene), &field);
  }
  // The other scene went with its field still focused; a dangling entry would be read here.
  EXPECT_EQ(InputField::FocusedIn(scene), &field);

  // The focus is given up first; otherwise the check after the refused Focus could not tell a
  // refusal from a focus still held.
  field.Blur();
  field.Interactable = false;
  field.Focus();
  EXPECT_FALSE(field.Focused());
  field.Interactable = true;
  field.Focus();
  // The focused field goes at the end of the next frame and must take its focus entry with it, or
  // AnyFocused would read a dead field.
  scene.Destroy(field.GetEntity());
  scene.Frame(kFrame);
  EXPECT_FALSE(InputField::AnyFocused(scene));
}

// A small start screen with every kind of widget.
constexpr std::string_view kStartScreen = R"({
  "name": "UI",
  "canvas": {"referenceResolution": [1080, 1920]},
  "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
  "children": [
    {"name": "StartScreen",
     "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
     "image": {"sprite": "panel", "color": "#10203080"},
     "animator": {
       "states": [{"name": "hidden"},
                  {"name": "in", "length": 0.5, "speedParameter": "speed",
                   "tracks": [{"property": "localPosition.x", "keys": [[0, -1080], [0.5, 0]]}]}],
       "transitions": [{"trigger": "in", "to": "in"}]},
     "children": [
       {"name": "Level", "rect": {"anchorMin": [0.5, 1], "anchorMax": [0.5, 1], "pivot": [0.5, 1],
                                  "position": [0, -40], "size": [600, 80]},
        "text": {"text": "LEVEL 3", "fontSize": 48, "alignment": "upperCenter",
                 "color": "#FFCC00"}},
       {"name": "Avatar", "active": false, "rawImage": {}},
       {"name": "Buttons", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 0.5], "size": [0, 0]},
        "children": [
          {"name": "Connect", "rect": {"position": [0, -200], "size": [400, 120]},
           "button": {}, "image": {"sprite": "button", "fillAmount": 0.5}},
          {"name": "Privacy", "rect": {"position": [0, -400]},
           "button": {"interactable": false}}]},
       {"name": "Ai", "rect": {"position": [0, 300]}, "toggle": {"on": true}},
       {"name": "Url", "rect": {"position": [0, 500], "size": [800, 100]},
        "input": {"text": "ws://localhost"}}]}]
})";

class WidgetTreeTest : public ::testing::Test {
 protected:
  // The screen has the size of the reference in the start screen's data, so the rects in that data
  // can be checked directly as pixels.
  WidgetTreeTest() { scene.Service<Input>().SetScreenSize(kPortrait); }
  MemoryPreferences prefs;
  Scene scene{prefs};
};

TEST_F(WidgetTreeTest, BuildsEveryWidgetKindWithItsValues) {
  LogCapture log;
  Entity* ui = LoadWidgetTree(scene, kStartScreen, nullptr);
  ASSERT_NE(ui, nullptr);
  // No line of any level may be logged: good data has to load silently, as the bad data cases
  // count warnings to find what was refused.
  EXPECT_EQ(log.Lines().size(), 0u);
  // The nine are UI, StartScreen, Level, Avatar, Buttons, Connect, Privacy, Ai and Url; the
  // inactive Avatar counts too.
  EXPECT_EQ(scene.EntityCount(), 9u);
  ASSERT_NE(ui->GetComponent<CanvasScaler>(), nullptr);

  Entity* screen = FindByPath(*ui, "StartScreen");
  ASSERT_NE(screen, nullptr);
  const auto* panel = screen->GetComponent<UiImage>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Sprite, "panel");
  // The colour text "#10203080" is read as pairs of hex digits: green is 0x20 = 32 and alpha 0x80
  // = 128, each divided by 255.
  EXPECT_FLOAT_EQ(panel->Color.g, 32 / 255.0f);
  EXPECT_FLOAT_EQ(panel->Color.a, 128 / 255.0f);

  const Entity* level = FindByPath(*ui, "StartScreen/Level");
  ASSERT_NE(level, nullptr);
  const auto* text = level->GetComponent<Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "LEVEL 3");
  EXPECT_EQ(text->FontSize, 48);
  EXPECT_EQ(text->Alignment, TextAnchor::UpperCenter);
  EXPECT_EQ(text->Color.a, 1);  // "#RRGGBB" is opaque
  // The top middle of the screen is (540, 1920). Forty down and hung by its own top middle, the
  // text ends at y = 1880, so its corner is (540 - 300, 1880 - 80) = (240, 1800).
  ExpectRect(level->GetComponent<RectTransform>()->ScreenRect(kPortrait), {{240, 1800}, {600, 80}},
             1e-3f);

  const Entity* avatar = FindByPath(*ui, "StartScreen/Avatar");
  ASSERT_NE(avatar, nullptr);
  EXPECT_NE(avatar->GetComponent<RawImage>(), nullptr);
  EXPECT_FALSE(avatar->ActiveSelf());
  // Avatar has no "rect" in the data and still gets one with the default values: 100 x 100,
  // centred in its parent.
  ExpectRect(avatar->GetComponent<RectTransform>()->GetRect(), {{490, 910}, {100, 100}}, 1e-3f);

  const Entity* connect = FindByPath(*ui, "StartScreen/Buttons/Connect");
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(connect->GetComponent<Button>(), nullptr);
  EXPECT_TRUE(connect->GetComponent<Button>()->Interactable);
  EXPECT_EQ(connect->GetComponent<UiImage>()->FillAmount, 0.5f);
  EXPECT_FALSE(
      FindByPath(*ui, "StartScreen/Buttons/Privacy")->GetComponent<Button>()->Interactable);
  EXPECT_TRUE(FindByPath(*ui, "StartScreen/Ai")->GetComponent<Toggle>()->IsOn());
  EXPECT_EQ(FindByPath(*ui, "StartScreen/Url")->GetComponent<InputField>()->Text, "ws://localhost");

  // The animator is the scene's own: its trigger slides the screen in.
  auto* animator = screen->GetComponent<Animator>();
  ASSERT_NE(animator, nullptr);
  ASSERT_EQ(animator->States.size(), 2u);
  EXPECT_EQ(animator->States[1].SpeedParameter, "speed");
  // The "hidden" state gives no length in the data, which reads as 0.
  EXPECT_EQ(animator->States[0].Length, 0);
  // The "in" state names this parameter for its speed, so it is set before the trigger starts the
  // state.
  animator->SetFloat("speed", 1);
  animator->SetTrigger("in");
  scene.Frame(kFrame);
  EXPECT_EQ(animator->CurrentState(), "in");
  // At an even pace one frame is 1/30 of the 0.5 second slide and brings x from -1080 to about
  // -1044, so it must still be below -1000.
  EXPECT_LT(screen->LocalPosition().x, -1000);
  scene.Advance(1);
  // One second is longer than the slide, and past the last key the value stays exactly on that
  // key, without overshoot.
  EXPECT_EQ(screen->LocalPosition().x, 0);
}

TEST_F(WidgetTreeTest, FindByPathWalksChildNamesAndTheLoadedWidgetsWork) {
  Entity* ui = LoadWidgetTree(scene, kStartScreen, nullptr);
  ASSERT_NE(ui, nullptr);
  // An empty path is the root itself, but an empty step within a path matches no child. So a
  // doubled, leading or trailing slash finds nothing and is not skipped over.
  const struct {
    const char* path;
    const char* found;  // its name, or nullptr
  } paths[] = {
      {"", "UI"},
      {"StartScreen", "StartScreen"},
      {"StartScreen/Buttons/Connect", "Connect"},
      {"StartScreen/Connect", nullptr},  // one step at a time, no deep search
      {"StartScreen/Buttons/Connect/Label", nullptr},
      {"UI/StartScreen", nullptr},  // relative to the root
      {"StartScreen//Buttons", nullptr},
      {"StartScreen/", nullptr},
      {"/StartScreen", nullptr},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    const Entity* found = FindByPath(*ui, p.path);
    if (!p.found) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Name(), p.found);
    }
  }

  int connects = 0;
  Entity& connect = *FindByPath(*ui, "StartScreen/Buttons/Connect");
  connect.GetComponent<Button>()->AddListener([&] { ++connects; });
  EXPECT_TRUE(PressWidget(scene, connect));
  EXPECT_EQ(connects, 1);
  EXPECT_FALSE(PressWidget(scene, *FindByPath(*ui, "StartScreen/Buttons/Privacy")));
  EXPECT_TRUE(PressWidget(scene, *FindByPath(*ui, "StartScreen/Ai")));
  EXPECT_FALSE(FindByPath(*ui, "StartScreen/Ai")->GetComponent<Toggle>()->IsOn());
  // Typing adds to the text that came from the data, so the result is both joined.
  EXPECT_TRUE(TypeIntoWidget(scene, *FindByPath(*ui, "StartScreen/Url"), ":4003"));
  EXPECT_EQ(FindByPath(*ui, "StartScreen/Url")->GetComponent<InputField>()->Text,
            "ws://localhost:4003");

  scene.Destroy(connect);
  // No frame has run since Destroy, so the entity still exists; the search must already pass over
  // it.
  EXPECT_EQ(FindByPath(*ui, "StartScreen/Buttons/Connect"), nullptr);
}

TEST_F(WidgetTreeTest, BadDataWarnsWithThePathAndSkipsOnlyTheBadNode) {
  // Each input has one mistake, so that one warning is expected. The 1e300 is valid JSON and fits
  // a double, but not a float, whose largest value is about 3.4e38; it is refused instead of
  // becoming infinite.
  const struct {
    const char* name;
    std::string_view json;
    const char* warning;  // found in the one warning
    size_t built;         // entities made
  } cases[] = {
      {"not JSON", R"({"name": "UI", )", "not JSON", 0},
      {"not an object", R"(["UI"])", "the node is not an object", 0},
      {"no name", R"({"rect": {}})", "'name' is missing", 0},
      {"a name that is a number", R"({"name": 7})", "'name' is not a text", 0},
      {"an unknown widget kind", R"({"name": "UI", "slider": {}})", "unknown key 'slider'", 0},
      {"a misspelt key in a widget", R"({"name": "UI", "button": {"interactible": false}})",
       "UI: button has an unknown key 'interactible'", 0},
      {"active as a text", R"({"name": "UI", "active": "yes"})", "'active' is not true or false",
       0},
      {"a size of three numbers", R"({"name": "UI", "rect": {"size": [1, 2, 3]}})",
       "'size' is not two numbers", 0},
      {"a number too large for a float", R"({"name": "UI", "rect": {"position": [1e300, 0]}})",
       "'position' is not two numbers", 0},
      {"a colour without #", R"({"name": "UI", "image": {"color": "FFFFFFFF"}})",
       "'color' is not a #RRGGBBAA colour", 0},
      {"a fill amount as a text", R"({"name": "UI", "image": {"fillAmount": "half"}})",
       "'fillAmount' is not a number", 0},
      {"an unknown alignment", R"({"name": "UI", "text": {"alignment": "centre"}})",
       "'alignment' is not an alignment", 0},
      {"a raw image with a key", R"({"name": "UI", "rawImage": {"texture": "a"}})",
       "rawImage has an unknown key 'texture'", 0},
      {"a zero reference", R"({"name": "UI", "canvas": {"referenceResolution": [0, 1920]}})",
       "'referenceResolution' is not positive", 0},
      {"keys going back in time",
       R"({"name": "UI", "animator": {"states": [{"name": "in", "tracks": [
             {"property": "alpha", "keys": [[0.5, 1], [0, 0]]}]}]}})",
       "not in ascending time", 0},
      {"a transition to no state",
       R"({"name": "UI", "animator": {"states": [{"name": "in"}],
                                      "transitions": [{"trigger": "out", "to": "out"}]}})",
       "'to' names no state: 'out'", 0},
      {"a state without a name", R"({"name": "UI", "animator": {"states": [{"length": 1}]}})",
       "'name' is missing", 0},
      {"children that are no list", R"({"name": "UI", "children": {"name": "A"}})",
       "'children' is not a list", 0},
      {"one bad child among good ones: the rest are built",
       R"({"name": "UI", "children": [{"name": "A"},
             {"name": "B", "toggle": {"on": 1}, "children": [{"name": "C"}]}, {"name": "D"}]})",
       "UI/B: 'on' is not true or false", 3},
      {"a child that is no object", R"({"name": "UI", "children": [3, {"name": "A"}]})",
       "UI/?: the node is not an object", 2},
      {"a toggle's check mark that is no image",
       R"({"name": "UI", "toggle": {"graphic": "Box"}, "children": [{"name": "Box"}]})",
       "no image at the toggle's graphic 'Box'", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPreferences casePrefs;
    Scene caseScene(casePrefs);
    LogCapture log;
    Entity* root = LoadWidgetTree(caseScene, c.json, nullptr);
    // A mistake in the root node builds nothing and returns null. One in a child drops that child
    // with all below it: of UI, A, B with C, and D, three are left. A bad toggle graphic only
    // warns, and both its entities stay.
    EXPECT_EQ(root != nullptr, c.built > 0);
    EXPECT_EQ(caseScene.EntityCount(), c.built);
    // This must stop the test when it fails, since the next line reads the first log entry for its
    // message and there might be none.
    ASSERT_EQ(log.Count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.Contains(c.warning)) << log.Lines()[0].text;
  }
}

TEST_F(WidgetTreeTest, AToggleShowsItsCheckMarkOnlyWhileOn) {
  Entity* ai = LoadWidgetTree(scene, R"({"name": "Ai", "rect": {"size": [400, 200]},
      "toggle": {"on": true, "graphic": "Box/Check"},
      "children": [{"name": "Box", "children": [{"name": "Check", "image": {}}]}]})",
                              nullptr);
  ASSERT_NE(ai, nullptr);
  auto* toggle = ai->GetComponent<Toggle>();
  // The graphic's path is followed from the toggle's own entity, in the same steps as here, so
  // both must arrive at one and the same image.
  const auto* check = FindByPath(*ai, "Box/Check")->GetComponent<UiImage>();
  ASSERT_EQ(toggle->Graphic, check);
  EXPECT_TRUE(check->Enabled());
  EXPECT_TRUE(PressWidget(scene, *ai));
  EXPECT_FALSE(toggle->IsOn());
  // The image component is switched off and not its entity, which is why Enabled is checked here.
  EXPECT_FALSE(check->Enabled());
  toggle->SetWithoutNotify(true);  // a stored choice restored shows as well
  EXPECT_TRUE(check->Enabled());
}

TEST_F(WidgetTreeTest, ATreeBuildsUnderAGivenParentAndItsInactiveWidgetsWakeWhenShown) {
  Entity& canvas = scene.CreateEntity("Canvas");
  Stretch(canvas);
  const nlohmann::json node = nlohmann::json::parse(R"({
    "name": "Panel", "active": false,
    "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
    "children": [{"name": "Ok", "button": {}}]})");
  // Unlike LoadWidgetTree, which is given text, this takes JSON that is already parsed; the root
  // it returns is a child of the given parent.
  Entity* panel = BuildWidgetTree(scene, node, &canvas);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Parent(), &canvas);
  // The search finds inactive entities too, so a hidden panel can be wired up before it is shown.
  Entity& ok = *FindByPath(canvas, "Panel/Ok");
  int clicks = 0;
  ok.GetComponent<Button>()->AddListener([&] { ++clicks; });
  EXPECT_FALSE(PressWidget(scene, ok));  // hidden with its panel
  panel->SetActive(true);
  // The button's own active flag never changed, only its panel's. Showing the panel is enough for
  // it to take a press, and the listener added while it was hidden is still there.
  EXPECT_TRUE(PressWidget(scene, ok));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace brindle
