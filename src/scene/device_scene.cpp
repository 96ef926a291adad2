#include "scene/device_scene.h"

#include "match/goal_detector.h"
#include "match/match_controller.h"
#include "match/test_game_controller.h"
#include "net/network_manager.h"
#include "platform/animator.h"
#include "platform/camera.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "scene/game_world.h"
#include "shell/game_controller.h"
#include "shell/user_manager.h"
#include "ui/end_game_panel_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"
#include "ui/overlays.h"

namespace brindle {
namespace {

template <class Panel>
Panel& AddView(Scene& scene, Entity& parent, const char* name, GameState state) {
  Entity& entity = scene.CreateEntity(name, &parent);
  Panel& panel = entity.AddComponent<Panel>();
  panel.ViewType = state;
  // Every view starts hidden; the view manager shows the one of the current state.
  entity.SetActive(false);
  return panel;
}

Animator& AddTriggers(Entity& entity, std::vector<std::string> triggers) {
  // Until the views' art comes as scene data, each trigger leads to a state of its own name.
  Animator& animator = entity.AddComponent<Animator>();
  animator.States.push_back({.Name = "idle"});
  for (std::string& trigger : triggers) {
    animator.States.push_back({.Name = trigger});
    animator.Transitions.push_back({trigger, trigger});
  }
  return animator;
}

void BuildOverlays(Scene& scene) {
  Entity& fade = scene.CreateEntity("Fade");
  fade.AddComponent<UiImage>();
  fade.AddComponent<FadeController>().Animator = &AddTriggers(fade, {"fadein", "fadeout"});
  Entity& toast = scene.CreateEntity("Toast");
  ToastManager& manager = toast.AddComponent<ToastManager>();
  manager.ToastText = &scene.CreateEntity("ToastText", &toast).AddComponent<Text>();
  manager.Animator = &AddTriggers(toast, {"in", "out"});
}

void BuildViews(Scene& scene) {
  Entity& root = scene.CreateEntity("MainUi");
  MainUiController& ui = root.AddComponent<MainUiController>();
  ui.MainViews = {
      &AddView<MatchmakerPanelController>(scene, root, "MatchmakerView", GameState::Matchmaker),
      &AddView<InGamePanelController>(scene, root, "InMatchView", GameState::InMatch),
      &AddView<EndGamePanelController>(scene, root, "EndMatchView", GameState::EndMatch),
      // These two hold no panel of their own.
      &AddView<MainView>(scene, root, "NetworkErrorView", GameState::NetworkError),
      &AddView<MainView>(scene, root, "LoadingView", GameState::Loading)};
  Entity& error = ui.GetMainView(GameState::NetworkError)->GetEntity();
  auto& panel = error.AddComponent<NetworkErrorPanelController>();
  panel.RestartButton = &scene.CreateEntity("RestartButton", &error);
  panel.RestartButton->AddComponent<RectTransform>();
  panel.RestartButton->AddComponent<Button>().AddListener([&panel] { panel.RestartGame(); });
}

}  // namespace

void BuildDeviceScene(Scene& scene, const SceneData& data) {
  BuildGameWorld(scene, data);
  if (Entity* lens = scene.Find("MainCamera")) lens->SetTag("MainCamera");
  for (const char* tag : {"HomeGoal", "AwayGoal"}) {
    for (Entity* area : scene.FindAllWithTag(tag)) area->AddComponent<GoalDetector>();
  }

  Entity& shell = scene.CreateEntity("Game");
  shell.AddComponent<GameController>();
  shell.AddComponent<UserManager>();
  scene.CreateEntity("Network").AddComponent<NetworkManager>();

  Entity& matchEntity = scene.CreateEntity("Match");
  MatchController& match = matchEntity.AddComponent<MatchController>();
  MatchController::ShotPowerMultiplyer = data.puk.shotPowerMultiplyer;
  match.BallStartPosition = {0, 0, data.ball.z};
  match.PukTemplate = data.puk.templateName;
  match.BallTemplate = data.ball.templateName;
  match.PitchExtent = {data.pitch.halfWidth, data.pitch.halfLength + data.pitch.goalDepth};
  if (Entity* pitch = scene.Find("Pitch"))
    match.FieldMeshRenderer = pitch->GetComponent<MeshRenderer>();
  matchEntity.AddComponent<TestGameController>();

  BuildViews(scene);
  BuildOverlays(scene);
}

}  // namespace brindle
