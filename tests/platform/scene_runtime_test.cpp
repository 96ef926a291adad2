// The scene runtime's contract: lifecycle calls and their order, Instance slots, templates,
// deferred destruction, activation, timed calls and routines on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"

namespace brindle {
namespace {

std::vector<std::string>* journal = nullptr;

class Recorder : public Component {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {
    RegisterMethod("Ping", [this] { Note("Ping@" + std::to_string(GetScene().Time())); });
    RegisterMethod("Tick", [this] { ++ticks; });
  }
  void Awake() override { Note("Awake"); }
  void Start() override { Note("Start"); }
  void OnEnable() override { Note("OnEnable"); }
  void OnDisable() override { Note("OnDisable"); }
  void Update() override { Note("Update"); }
  void FixedUpdate() override { Note("FixedUpdate"); }

  int ticks = 0;

 private:
  void Note(const std::string& what) { journal->push_back(name_ + "." + what); }
  std::string name_;
};

// Components with only one of the two updates, which the scene keeps on one list each.
class FixedOnly : public Component {
 public:
  void FixedUpdate() override { journal->push_back("fixed"); }
};
class UpdateOnly : public Component {
 public:
  void Update() override { journal->push_back("update"); }
};

class Singleton final : public MainComponent<Singleton> {};

class SceneRuntime : public ::testing::Test {
 protected:
  SceneRuntime() { journal = &log; }
  ~SceneRuntime() override { journal = nullptr; }

  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  MemoryPreferences prefs;
  Scene scene{prefs};
};

TEST_F(SceneRuntime, LifecycleFollowsTheFrameOrder) {
  Entity& a = scene.CreateEntity("a");
  a.AddComponent<Recorder>("A");
  EXPECT_EQ(Take(), (std::vector<std::string>{"A.Awake", "A.OnEnable"}));

  // One frame of 0.02 s holds exactly one fixed step, after Start and before Update.
  scene.Frame(0.02f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A.Start", "A.FixedUpdate", "A.Update"}));

  // A 1/60 s frame runs no step until the accumulated time reaches 0.02 s.
  scene.Frame(1 / 60.0f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A.Update"}));
  scene.Frame(1 / 60.0f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A.FixedUpdate", "A.Update"}));
}

TEST_F(SceneRuntime, FixedUpdatesRunInCreationOrderAndLongFramesCatchUp) {
  scene.CreateEntity("b").AddComponent<Recorder>("B");
  scene.CreateEntity("a").AddComponent<Recorder>("A");
  scene.Frame(0.0f);
  Take();
  scene.Frame(0.06f);
  EXPECT_EQ(Take(), (std::vector<std::string>{"B.FixedUpdate", "A.FixedUpdate", "B.FixedUpdate",
                                              "A.FixedUpdate", "B.FixedUpdate", "A.FixedUpdate",
                                              "B.Update", "A.Update"}));
}

TEST_F(SceneRuntime, InactiveEntitiesWaitForAwakeAndChildrenFollowTheirParent) {
  Entity& parent = scene.CreateEntity("parent");
  Entity& child = scene.CreateEntity("child", &parent);
  parent.SetActive(false);
  child.AddComponent<Recorder>("C");
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(child.ActiveInHierarchy());

  scene.Frame(0.02f);
  EXPECT_TRUE(Take().empty());

  parent.SetActive(true);
  EXPECT_EQ(Take(), (std::vector<std::string>{"C.Awake", "C.OnEnable"}));
  parent.SetActive(false);
  EXPECT_EQ(Take(), (std::vector<std::string>{"C.OnDisable"}));
}

TEST_F(SceneRuntime, DestroyTakesEffectAtTheEndOfTheFrameAndClearsTheInstanceSlot) {
  Entity& first = scene.CreateEntity("first");
  first.AddComponent<Singleton>();
  Singleton* firstInstance = scene.Main<Singleton>();
  ASSERT_NE(firstInstance, nullptr);

  // A newer instance takes the slot; destroying the older one must not clear it.
  Entity& second = scene.CreateEntity("second");
  second.AddComponent<Singleton>();
  Singleton* secondInstance = scene.Main<Singleton>();
  EXPECT_NE(secondInstance, firstInstance);

  scene.Destroy(first);
  EXPECT_EQ(scene.Find("first"), nullptr);  // already gone for lookups
  EXPECT_EQ(scene.EntityCount(), 2u);       // but still alive until the frame ends
  scene.Frame(0.02f);
  EXPECT_EQ(scene.EntityCount(), 1u);
  EXPECT_EQ(scene.Main<Singleton>(), secondInstance);

  scene.Destroy(second);
  scene.Frame(0.02f);
  EXPECT_EQ(scene.Main<Singleton>(), nullptr);
}

TEST_F(SceneRuntime, DestroyingAParentTakesItsChildrenAndTheirCalls) {
  Entity& parent = scene.CreateEntity("parent");
  Entity& child = scene.CreateEntity("child", &parent);
  Recorder& recorder = child.AddComponent<Recorder>("C");
  recorder.InvokeRepeating("Tick", 0, 0.1f);
  scene.Destroy(parent);
  scene.Frame(0.02f);
  EXPECT_EQ(scene.EntityCount(), 0u);
  scene.Advance(1.0f);  // a dangling timed call would be a use after free here
  Take();
}

TEST_F(SceneRuntime, DestroyedComponentsOfEveryKindLeaveAllTheLists) {
  scene.CreateEntity("a").AddComponent<Recorder>("A");
  Entity& doomed = scene.CreateEntity("doomed");
  doomed.AddComponent<FixedOnly>();
  doomed.AddComponent<UpdateOnly>();
  Entity& asleep = scene.CreateEntity("asleep");
  asleep.SetActive(false);
  asleep.AddComponent<Recorder>("Z");  // never started: still waits for its Start
  scene.CreateEntity("b").AddComponent<Recorder>("B");
  scene.Frame(0.02f);
  Take();

  scene.Destroy(doomed);
  scene.Destroy(asleep);
  scene.Frame(0.0f);  // their last frame
  Take();
  // A component left on a list would be called here after it was freed.
  scene.Frame(0.02f);
  EXPECT_EQ(Take(),
            (std::vector<std::string>{"A.FixedUpdate", "B.FixedUpdate", "A.Update", "B.Update"}));
}

TEST_F(SceneRuntime, TemplatesBuildNamedEntitiesAndUnknownOnesWarn) {
  scene.RegisterTemplate("Box", [](Entity& root) {
    root.SetTag("Crate");
    root.GetScene().CreateEntity("Lid", &root);
  });
  Entity* box = scene.Instantiate("Box", {1, 2, 3});
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Tag(), "Crate");
  EXPECT_EQ(box->Position(), glm::vec3(1, 2, 3));
  ASSERT_NE(box->FindChild("Lid"), nullptr);
  EXPECT_EQ(box->FindChild("Lid")->Position(), glm::vec3(1, 2, 3));

  LogCapture capture;
  EXPECT_EQ(scene.Instantiate("Nope", {}), nullptr);
  EXPECT_TRUE(capture.Contains("Nope"));
}

TEST_F(SceneRuntime, TimedCallsRepeatAndCancelByName) {
  Recorder& r = scene.CreateEntity("r").AddComponent<Recorder>("R");
  r.InvokeRepeating("Tick", 0, 0.5f);
  r.Invoke("Ping", 0.25f);
  scene.Advance(1.2f);  // ticks at 0, 0.5, 1.0
  EXPECT_EQ(r.ticks, 3);
  EXPECT_FALSE(r.IsInvoking("Ping"));
  EXPECT_TRUE(r.IsInvoking("Tick"));
  r.CancelInvoke("Tick");
  scene.Advance(2.0f);
  EXPECT_EQ(r.ticks, 3);

  LogCapture capture;
  r.Invoke("NoSuchMethod", 0);
  EXPECT_FALSE(r.IsInvoking("NoSuchMethod"));
  EXPECT_EQ(capture.Count(LogLevel::Warning), 1u);
}

Routine CountEverySecond(int& count) {
  for (;;) {
    ++count;
    co_await WaitForSeconds{1.0f};
  }
}

Routine NextThenEnd(std::vector<std::string>& out) {
  out.push_back("begin");
  co_await NextFrame{};
  out.push_back("next");
  co_await EndOfFrame{};
  out.push_back("end");
}

TEST_F(SceneRuntime, RoutinesResumeOnTheClockAndStopWithTheirComponent) {
  Recorder& r = scene.CreateEntity("r").AddComponent<Recorder>("R");
  int count = 0;
  r.StartRoutine(CountEverySecond(count));
  EXPECT_EQ(count, 1);  // runs at once up to its first wait
  scene.Advance(3.05f);
  EXPECT_EQ(count, 4);
  r.SetEnabled(false);
  scene.Advance(3.0f);
  EXPECT_EQ(count, 4);

  std::vector<std::string> steps;
  r.SetEnabled(true);
  r.StartRoutine(NextThenEnd(steps));
  EXPECT_EQ(steps, (std::vector<std::string>{"begin"}));
  scene.Frame(0.01f);
  EXPECT_EQ(steps, (std::vector<std::string>{"begin", "next", "end"}));
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A component that could not start (its entity switched off, or itself disabled, before its
// first frame) starts in the first frame after it comes live, however long it waited, and
// whichever way it comes live: itself, its parent, or its component switched on.
TEST_F(SceneRuntime, AComponentThatWaitsStartsOnceItComesLive) {
  Entity& parent = scene.CreateEntity("parent");
  Entity& off = scene.CreateEntity("off");
  Entity& child = scene.CreateEntity("child", &parent);
  Recorder& a = off.AddComponent<Recorder>("A");
  child.AddComponent<Recorder>("B");
  Recorder& c = scene.CreateEntity("disabled").AddComponent<Recorder>("C");
  off.SetActive(false);
  parent.SetActive(false);
  c.SetEnabled(false);
  Take();
  for (int i = 0; i < 5; ++i) scene.Frame(0.02f);
  EXPECT_TRUE(Take().empty());

  const auto starts = [&] {
    std::vector<std::string> started;
    for (const std::string& line : Take()) {
      if (line.ends_with(".Start")) started.push_back(line);
    }
    return started;
  };
  off.SetActive(true);
  scene.Frame(0.02f);
  EXPECT_EQ(starts(), std::vector<std::string>{"A.Start"});
  parent.SetActive(true);
  scene.Frame(0.02f);
  EXPECT_EQ(starts(), std::vector<std::string>{"B.Start"});
  c.SetEnabled(true);
  scene.Frame(0.02f);
  EXPECT_EQ(starts(), std::vector<std::string>{"C.Start"});
  a.SetEnabled(false);
  a.SetEnabled(true);
  scene.Frame(0.02f);
  EXPECT_TRUE(starts().empty());  // a component starts once
}

}  // namespace
}  // namespace brindle
