// The view manager: one view per state, brought in and out through its animator or switched on
// and off, the entry waiting for the panel's data, and the menu blur following the state.

#include <gtest/gtest.h>

#include "platform/animator.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "ui/camera_controller.h"
#include "ui/main_ui_controller.h"

namespace brindle {
namespace {

constexpr float kFrame = 1.0f / 60;

class ViewManager : public ::testing::Test {
 protected:
  ViewManager() {
    Entity& lens = scene.CreateEntity("MainCamera");
    camera = &lens.AddComponent<CameraController>();
    blur = &lens.AddComponent<BlurEffect>();
    camera->BlurEffect = blur;
    ui = &scene.CreateEntity("MainUi").AddComponent<MainUiController>();
    for (GameState state : {GameState::StartScreen, GameState::InMatch, GameState::EndMatch,
                            GameState::NetworkError, GameState::Matchmaker}) {
      ui->MainViews.push_back(&AddView(state));
    }
    scene.Frame(kFrame);
  }

  // An animated view: "in" leads to "shown", "out" to "gone".
  MainView& AddView(GameState state) {
    Entity& entity = scene.CreateEntity(std::string(GameStateName(state)) + "View");
    MainView& view = entity.AddComponent<MainView>();
    view.ViewType = state;
    view.Animates = true;
    view.DataLoaded = true;
    Animator& animator = entity.AddComponent<Animator>();
    for (const char* name : {"idle", "shown", "gone"}) {
      AnimatorState played;
      played.Name = name;
      played.Length = 10;
      animator.States.push_back(played);
    }
    animator.Transitions = {{"in", "shown"}, {"out", "gone"}};
    view.ViewAnimator = &animator;
    entity.SetActive(false);
    return view;
  }
  MainView& View(GameState state) { return *ui->GetMainView(state); }
  static std::string_view Playing(const MainView& view) {
    return view.ViewAnimator->CurrentState();
  }
  bool Active(GameState state) { return View(state).GetEntity().ActiveSelf(); }

  MemoryPreferences prefs;
  Scene scene{prefs};
  CameraController* camera = nullptr;
  BlurEffect* blur = nullptr;
  MainUiController* ui = nullptr;
};

TEST_F(ViewManager, AStateChangeHidesTheOldViewAndBringsTheNewOneIn) {
  // Out of None nothing is hidden; the new view is switched on and plays "in".
  ui->UpdateGameState(GameState::StartScreen);
  scene.Frame(kFrame);
  scene.Frame(kFrame);
  EXPECT_EQ(ui->GetGameState(), GameState::StartScreen);
  EXPECT_TRUE(Active(GameState::StartScreen));
  EXPECT_EQ(Playing(View(GameState::StartScreen)), "shown");

  // The old view plays "out" and stays on for its second, then goes.
  ui->UpdateGameState(GameState::Matchmaker);
  scene.Advance(0.5f);
  EXPECT_EQ(Playing(View(GameState::StartScreen)), "gone");
  EXPECT_TRUE(Active(GameState::StartScreen));
  EXPECT_EQ(Playing(View(GameState::Matchmaker)), "shown");
  scene.Advance(0.6f);
  EXPECT_FALSE(Active(GameState::StartScreen));
  EXPECT_TRUE(Active(GameState::Matchmaker));

  // Asking for the current state again does nothing: no "out", no new "in".
  const float time = View(GameState::Matchmaker).ViewAnimator->StateTime();
  ui->UpdateGameState(GameState::Matchmaker);
  scene.Frame(kFrame);
  EXPECT_EQ(Playing(View(GameState::Matchmaker)), "shown");
  EXPECT_GT(View(GameState::Matchmaker).ViewAnimator->StateTime(), time);
}

TEST_F(ViewManager, TheBlurIsOnBehindEveryStateButTheMatchAndNoneLeavesItAsItWas) {
  const struct {
    GameState state;
    bool blurred;
  } road[] = {{GameState::StartScreen, true}, {GameState::None, true},
              {GameState::Matchmaker, true},  {GameState::InMatch, false},
              {GameState::None, false},       {GameState::EndMatch, true},
              {GameState::NetworkError, true}};
  for (const auto& step : road) {
    SCOPED_TRACE(GameStateName(step.state));
    ui->UpdateGameState(step.state);
    scene.Frame(kFrame);
    EXPECT_EQ(blur->Enabled(), step.blurred);
    EXPECT_EQ(ui->GetGameState(), step.state);
  }
}

TEST_F(ViewManager, TheEntryWaitsForThePanelsDataAndPollsEveryQuarterSecond) {
  MainView& view = View(GameState::EndMatch);
  view.DataLoaded = false;
  ui->UpdateGameState(GameState::EndMatch);
  scene.Advance(1.0f);
  EXPECT_TRUE(Active(GameState::EndMatch));
  EXPECT_EQ(Playing(view), "idle");
  view.DataLoaded = true;
  scene.Advance(0.3f);
  EXPECT_EQ(Playing(view), "shown");
}

TEST_F(ViewManager, PlainAndTogglingViewsAndAStateWithoutAView) {
  // A view that does not animate is switched on and off at once.
  MainView& error = View(GameState::NetworkError);
  error.Animates = false;
  ui->UpdateGameState(GameState::NetworkError);
  EXPECT_TRUE(Active(GameState::NetworkError));
  ui->UpdateGameState(GameState::None);
  EXPECT_FALSE(Active(GameState::NetworkError));

  // A toggling view asked to show while it is on is hidden instead.
  error.Toggles = true;
  error.ShowView();
  EXPECT_TRUE(Active(GameState::NetworkError));
  error.ShowView();
  EXPECT_FALSE(Active(GameState::NetworkError));

  // Loading has no view: the old view goes, and the old state stays recorded.
  LogCapture log;
  ui->UpdateGameState(GameState::StartScreen);
  scene.Frame(kFrame);  // switched on
  scene.Frame(kFrame);  // "in"
  ui->UpdateGameState(GameState::Loading);
  EXPECT_TRUE(log.Contains("MAIN VEIW NOT IMPLEMENTED: Loading"));
  EXPECT_EQ(ui->GetGameState(), GameState::StartScreen);
  EXPECT_EQ(Playing(View(GameState::StartScreen)), "shown");
  scene.Frame(kFrame);
  EXPECT_EQ(Playing(View(GameState::StartScreen)), "gone");
}

TEST(ViewPlacement, ViewsMarkedTopOrLeftStartMovedByTwiceTheirSize) {
  MemoryPreferences prefs;
  Scene scene(prefs);
  MainUiController& ui = scene.CreateEntity("MainUi").AddComponent<MainUiController>();
  const struct {
    bool top, left;
    glm::vec3 expected;
  } cases[] = {{false, false, {5, 7, 1}},
               {true, false, {5, 7 + 2 * 300, 1}},
               {false, true, {5 - 2 * 200, 7, 1}},
               {true, true, {5 - 2 * 200, 7 + 2 * 300, 1}}};
  std::vector<Entity*> entities;
  for (const auto& c : cases) {
    Entity& entity = scene.CreateEntity("View");
    entity.SetPosition({5, 7, 1});
    entity.AddComponent<RectTransform>().SizeDelta = {200, 300};
    MainView& view = entity.AddComponent<MainView>();
    view.Top = c.top;
    view.Left = c.left;
    ui.MainViews.push_back(&view);
    entities.push_back(&entity);
  }
  scene.Frame(kFrame);
  for (size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(entities[i]->Position(), cases[i].expected) << i;
  }
}

}  // namespace
}  // namespace brindle
