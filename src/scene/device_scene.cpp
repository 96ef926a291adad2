#include "scene/device_scene.h"

#include "match/goal_detector.h"
#include "match/match_controller.h"
#include "match/test_game_controller.h"
#include "net/network_manager.h"
#include "platform/camera.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "scene/game_world.h"
#include "shell/game_controller.h"
#include "shell/user_manager.h"
#include "ui/end_game_panel_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"

namespace brindle {
namespace {

template <class Panel>
Panel& AddView(Scene& scene, Entity& parent, const char* name, GameState state) {
  Panel& panel = scene.CreateEntity(name, &parent).AddComponent<Panel>();
  panel.ViewType = state;
  return panel;
}

void BuildViews(Scene& scene) {
  Entity& root = scene.CreateEntity("MainUi");
  MainUiController& ui = root.AddComponent<MainUiController>();
  ui.MainViews = {
      &AddView<MatchmakerPanelController>(scene, root, "MatchmakerView", GameState::Matchmaker),
      &AddView<InGamePanelController>(scene, root, "InMatchView", GameState::InMatch),
      &AddView<EndGamePanelController>(scene, root, "EndMatchView", GameState::EndMatch)};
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
}

}  // namespace brindle
