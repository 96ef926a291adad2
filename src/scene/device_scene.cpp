/*
 * Assembles the scene of one device from the scene data and the widget files under assets/ui, then
 * connects its parts. BuildDeviceScene makes the world first, then the shell, the link and the
 * match, then the views and overlays, and wires the events last. A view read from a file is
 * loaded, switched off, given its panel and listed in MainUiController::MainViews, and after that
 * its fields and buttons are bound by path. The button actions hold references to components, so
 * these components must live as long as the buttons do. A missing file costs its own view and
 * whatever is built inside it, while the rest of the scene is still made.
 */
#include "scene/device_scene.h"

#include <nlohmann/json.hpp>
#include "match/ai_debug_panel_controller.h"
#include "match/goal_detector.h"
#include "match/match_controller.h"
#include "match/test_game_controller.h"
#include "net/network_manager.h"

#include "core/build_settings.h"
#include "core/user_manager.h"
#include "platform/animator.h"
#include "platform/assets.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widget_tree.h"
#include "platform/widgets.h"
#include "scene/game_world.h"
#include "scene/link_wiring.h"
#include "scene/match_wiring.h"
#include "shell/game_controller.h"
#include "ui/end_game_panel_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/leaderboard_panel.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"
#include "ui/overlays.h"
#include "ui/replay_viewer.h"
#include "ui/start_screen_panel_controller.h"

namespace brindle {
namespace {

// Makes a view in code, without a widget file or an animator. Unlike AddDataView it doesn't list
// the panel in MainViews, so the caller has to do that with the returned reference.
template <class Panel>
Panel& AddView(Scene& scene, Entity& parent, const char* name, GameState state) {
  Entity& entity = scene.CreateEntity(name, &parent);
  Panel& panel = entity.AddComponent<Panel>();
  panel.ViewType = state;
  // Every view starts hidden; the view manager shows the one of the current state.
  entity.SetActive(false);
  return panel;
}

// A view's widgets from its file under assets/ui; nullptr (with the loader's warning) when the
// file is missing or broken.
Entity* LoadView(Scene& scene, Entity* root, const char* file) {
  const std::optional<std::string> text = ReadTextFile(AssetPath(std::string("ui/") + file));
  return text ? LoadWidgetTree(scene, *text, root) : nullptr;
}

// An overlay is loaded without a parent, so it stands outside the MainUi entity and isn't listed
// among the views there.
Entity* LoadOverlay(Scene& scene, const char* file) {
  return LoadView(scene, nullptr, file);
}

// Looks up the entity at the path below the view and returns its T. A missing entity and an entity
// without a T end the same way, with one warning and nullptr, so the result can be stored straight
// in a panel's field. Code that later uses such a field has to allow for null.
template <class T>
T* Widget(Entity& view, std::string_view path) {
  Entity* entity = FindByPath(view, path);
  T* widget = entity ? entity->GetComponent<T>() : nullptr;
  if (!widget) LogWarning(view.Name() + ": no widget at '" + std::string(path) + "'");
  return widget;
}

// A missing button costs only its own action: Widget has already warned, the action is dropped and
// the building goes on. The action is kept by the button, so what it captures by reference must
// outlive the button.
void OnClick(Entity& view, std::string_view path, std::function<void()> action) {
  if (auto* button = Widget<Button>(view, path)) button->AddListener(std::move(action));
}

// The view of `state` from its data file, with its panel, animated by its own animator when it
// has one (else shown and hidden at once), and hidden until the view manager shows it; nullptr
// when the file is missing or broken.
template <class Panel>
Panel* AddDataView(Scene& scene, Entity& root, MainUiController& ui, const char* file,
                   GameState state) {
  Entity* view = LoadView(scene, &root, file);
  // Leaving before the push below means a view that failed to load leaves no null entry in
  // MainViews.
  if (!view) return nullptr;
  // Off before the panel is added: a panel's enable code is for its view coming on, and run
  // here it would look up avatars before the start-up fetched them and start timers.
  view->SetActive(false);
  // Any Panel used here needs ViewType, ViewAnimator and Animates, and its pointer must convert to
  // what MainViews holds.
  auto& panel = view->AddComponent<Panel>();
  panel.ViewType = state;
  panel.ViewAnimator = view->GetComponent<Animator>();
  panel.Animates = panel.ViewAnimator != nullptr;
  ui.MainViews.push_back(&panel);
  return &panel;
}

// The replay's player, and its controls over every view.
void BuildReplayViewer(Scene& scene, const SceneData& data) {
  // The viewer is made before its bar is loaded, so it exists even when replay_bar.json can't be
  // used. In that case it has no bar, no labels and no bound buttons, but WireMatch can still find
  // it and ask it to give way.
  ReplayViewer& viewer = scene.CreateEntity("Replay").AddComponent<ReplayViewer>();
  viewer.Data = data;
  Entity* bar = LoadOverlay(scene, "replay_bar.json");
  if (!bar) return;
  viewer.Bar = bar;
  viewer.StatusText = Widget<Text>(*bar, "Head/Status");
  viewer.SpeedLabel = Widget<Text>(*bar, "SpeedButton/Label");
  OnClick(*bar, "SpeedButton", [&viewer] { viewer.CycleSpeed(); });
  OnClick(*bar, "BackButton", [&viewer] { viewer.Back(); });
}

// The fade and the toast over every view, from their data files.
void BuildOverlays(Scene& scene) {
  // The controllers are added here in code, while their animators come with the widget files; a
  // file without an animator leaves the field null.
  if (Entity* fade = LoadOverlay(scene, "fade.json")) {
    fade->AddComponent<FadeController>().Animator = fade->GetComponent<Animator>();
  }
  if (Entity* toast = LoadOverlay(scene, "toast.json")) {
    ToastManager& manager = toast->AddComponent<ToastManager>();
    manager.ToastText = Widget<Text>(*toast, "ToastText");
    manager.Animator = toast->GetComponent<Animator>();
  }
}

// The labels are looked up below the row, so "Row0" needs children named Rank, Name, Level and
// Experience. The braces fill Row in the order of its fields, so reordering those fields means
// reordering these lines. A missing row gives one warning and an empty Row instead of a warning
// for each label.
LeaderboardPanel::Row LeaderboardRow(Entity& panel, const std::string& path) {
  Entity* row = FindByPath(panel, path);
  if (!row) {
    LogWarning(panel.Name() + ": no row at '" + path + "'");
    return {};
  }
  return {row, Widget<Text>(*row, "Rank"), Widget<Text>(*row, "Name"), Widget<Text>(*row, "Level"),
          Widget<Text>(*row, "Experience")};
}

// The leaderboard, a panel of the start screen's view data.
void BuildLeaderboard(Entity& view) {
  // Without this panel the start screen keeps its LeaderboardButton, but the function leaves
  // before binding an action to it.
  Entity* entity = FindByPath(view, "LeaderboardPanel");
  if (!entity) return;
  auto& board = entity->AddComponent<LeaderboardPanel>();
  // The names run from Row0 to the one numbered kRowsPerPage - 1. A missing row is still pushed,
  // as an empty Row, so an index into Rows keeps matching the number in the name.
  for (size_t i = 0; i < LeaderboardPanel::kRowsPerPage; ++i)
    board.Rows.push_back(LeaderboardRow(*entity, "Row" + std::to_string(i)));
  board.Me = LeaderboardRow(*entity, "Me");
  board.StatusText = Widget<Text>(*entity, "Status");
  board.PageText = Widget<Text>(*entity, "Page");
  board.PreviousButton = FindByPath(*entity, "PreviousButton");
  board.NextButton = FindByPath(*entity, "NextButton");
  // The opening button is looked up from the whole view because it lies outside the leaderboard;
  // the other three lie inside the panel.
  OnClick(view, "LeaderboardButton", [&board] { board.Open(); });
  OnClick(*entity, "BackButton", [&board] { board.Close(); });
  OnClick(*entity, "PreviousButton", [&board] { board.PreviousPage(); });
  OnClick(*entity, "NextButton", [&board] { board.NextPage(); });
}

void BuildStartScreen(Scene& scene, Entity& root, MainUiController& ui) {
  auto* start = AddDataView<StartScreenPanelController>(scene, root, ui, "start_screen.json",
                                                        GameState::StartScreen);
  // Leaving here also skips the leaderboard and the AvatarSelectButton template, which are both
  // set up further down.
  if (!start) return;
  auto& panel = *start;
  Entity* view = &panel.GetEntity();
  panel.ServerUrlText = Widget<InputField>(*view, "ServerUrl");
  panel.RequestAiToggle = Widget<Toggle>(*view, "RequestAi");
  panel.MuteOnSprite = "sound_off";
  panel.MuteOffSprite = "sound_on";
  panel.MuteButton = Widget<UiImage>(*view, "MuteButton");
  panel.AdminPanel = FindByPath(*view, "AdminPanel");
  panel.UserAvatarImage = Widget<RawImage>(*view, "UserAvatar");
  panel.UserLevelText = Widget<Text>(*view, "UserLevel");
  panel.AvatarSelectionPanel = FindByPath(*view, "AvatarSelectionPanel");
  panel.AvatarSelectParent = FindByPath(*view, "AvatarSelectionPanel/Avatars");
  // This name must equal the one given to RegisterTemplate at the end of this function.
  panel.AvatarSelectionTemplate = "AvatarSelectButton";
  panel.PrivacyAddressText = Widget<Text>(*view, "PrivacyAddress");
  // The developer panel's button is for development builds only.
  if (Entity* dev = FindByPath(*view, "DevButton"); dev && !TarqBuildSettings::DevBuild) {
    dev->SetActive(false);
  }
  OnClick(*view, "ConnectButton", [&panel] { panel.ConnectToGameServer(); });
  OnClick(*view, "AvatarButton", [&panel] { panel.OpenAvatarSelectScreen(); });
  OnClick(*view, "AvatarSelectionPanel/CloseButton", [&panel] { panel.CloseAvatarSelectPanel(); });
  OnClick(*view, "MuteButton", [&panel] { panel.ToggleMute(); });
  OnClick(*view, "PrivacyButton", [&panel] { panel.OpenPrivacyPolicy(); });
  OnClick(*view, "DevButton", [&panel] { panel.OpenDevPanel(); });
  OnClick(*view, "AdminPanel/TestMatchButton", [&panel] { panel.LoadPukTestScene(); });
  BuildLeaderboard(*view);

  // The file is read and parsed once; each button made from the template is built from the same
  // parsed node.
  const std::optional<std::string> button = ReadTextFile(AssetPath("ui/avatar_select_button.json"));
  if (!button) return;
  // With exceptions turned off, broken JSON gives a discarded value instead of throwing. It is
  // handed on unchecked, and the template copes with a tree that could not be built.
  const nlohmann::json node = nlohmann::json::parse(*button, nullptr, false);
  // The node is captured by value because the template runs after this function has returned and
  // its local is gone.
  scene.RegisterTemplate("AvatarSelectButton", [node](Entity& holder) {
    Entity* built = BuildWidgetTree(holder.GetScene(), node, &holder);
    // Added before the check on the tree, so a holder has its AvatarSelectButton even when no
    // widgets could be built; its icon is then left unset and no click is bound.
    auto& select = holder.AddComponent<AvatarSelectButton>();
    if (!built) return;
    select.AvatarIcon = Widget<RawImage>(*built, "Icon");
    OnClick(*built, "", [&select] { select.Clicked(); });
  });
}

void BuildEndScreen(Scene& scene, Entity& root, MainUiController& ui) {
  auto* built =
      AddDataView<EndGamePanelController>(scene, root, ui, "end_screen.json", GameState::EndMatch);
  if (!built) return;
  auto& panel = *built;
  // The panel sits on the entity that LoadView returned, so the paths below are relative to that
  // entity and must match the names in end_screen.json.
  Entity* view = &panel.GetEntity();
  panel.ResultText = Widget<Text>(*view, "Result");
  panel.UserScoreText = Widget<Text>(*view, "UserScore");
  panel.OpponentScoreText = Widget<Text>(*view, "OpponentScore");
  panel.UserXPText = Widget<Text>(*view, "UserXP");
  panel.UserAvatarImage = Widget<RawImage>(*view, "UserAvatar");
  panel.OpponentAvatarImage = Widget<RawImage>(*view, "OpponentAvatar");
  OnClick(*view, "ContinueButton", [&panel] { panel.Continue(); });
  OnClick(*view, "WatchAgainButton", [&panel] { panel.WatchAgain(); });
}

void BuildMatchmakingScreen(Scene& scene, Entity& root, MainUiController& ui) {
  auto* built = AddDataView<MatchmakerPanelController>(scene, root, ui, "matchmaking_screen.json",
                                                       GameState::Matchmaker);
  if (!built) return;
  auto& panel = *built;
  Entity* view = &panel.GetEntity();
  panel.UserAvatar = Widget<RawImage>(*view, "UserAvatar");
  panel.OpponentAvatar = Widget<RawImage>(*view, "OpponentAvatar");
  // The badge is kept as a whole entity, not as one of its components. FindByPath is called
  // directly, so a missing badge gives null without the warning that Widget would log. The
  // in-match panel fills its Opponent the same way.
  panel.Opponent = {Widget<Text>(*view, "OpponentName"), FindByPath(*view, "OpponentAiBadge")};
  OnClick(*view, "CancelButton", [&panel] { panel.CancelMatchMaking(); });
}

// The AI debug panel of development builds, in the in-match panel's view data.
void BuildAiDebugPanel(Entity& view) {
  Entity* entity = FindByPath(view, "AIDebugPanel");
  if (!entity) return;
  // Outside development builds the panel is switched off and gets no controller, so nothing is
  // bound to its buttons.
  if (!TarqBuildSettings::DevBuild) {
    entity->SetActive(false);
    return;
  }
  auto& debug = entity->AddComponent<AIDebugPanelController>();
  debug.PauseButtonText = Widget<Text>(*entity, "PauseButton/Label");
  debug.JsonInputField = Widget<InputField>(*entity, "Json");
  debug.XInput = Widget<InputField>(*entity, "X");
  debug.YInput = Widget<InputField>(*entity, "Y");
  debug.IDinput = Widget<InputField>(*entity, "Id");
  OnClick(*entity, "PauseButton", [&debug] { debug.TogglePauseGame(); });
  OnClick(*entity, "ApplyButton", [&debug] { debug.ApplyJson(); });
  OnClick(*entity, "AiShotButton", [&debug] { debug.RequestAIShot(); });
  OnClick(*entity, "ShotButton", [&debug] { debug.MakeShot(); });
}

void BuildInMatchPanel(Scene& scene, Entity& root, MainUiController& ui) {
  auto* built = AddDataView<InGamePanelController>(scene, root, ui, "in_match_panel.json",
                                                   GameState::InMatch);
  if (!built) return;
  auto& panel = *built;
  Entity* view = &panel.GetEntity();
  panel.UserScoreText = Widget<Text>(*view, "UserScore");
  panel.OpponentScoreText = Widget<Text>(*view, "OpponentScore");
  panel.DebugText = Widget<Text>(*view, "DebugArea/DebugText");
  panel.UserLevel = Widget<Text>(*view, "UserLevel");
  panel.OpponentLevel = Widget<Text>(*view, "OpponentLevel");
  panel.Opponent = {Widget<Text>(*view, "OpponentName"), FindByPath(*view, "OpponentAiBadge")};
  panel.UserTurnTimeImage = Widget<UiImage>(*view, "UserTurnTime");
  panel.OpponentTurnTimeImage = Widget<UiImage>(*view, "OpponentTurnTime");
  panel.UserTurnIndicator = FindByPath(*view, "UserTurnIndicator");
  panel.OpponentTurnIndicator = FindByPath(*view, "OpponentTurnIndicator");
  panel.UserAvatar = Widget<RawImage>(*view, "UserAvatar");
  panel.OpponentAvatar = Widget<RawImage>(*view, "OpponentAvatar");
  // Widget works for any component type. This animator belongs to the notice alone and is separate
  // from the ViewAnimator that AddDataView took from the view's own entity.
  panel.TurnNotificationAnimator = Widget<Animator>(*view, "Notice");
  panel.TurnNotificationText = Widget<Text>(*view, "Notice/Text");
  panel.UserTurnSeconds = Widget<Text>(*view, "UserTurnIndicator/Seconds");
  panel.OpponentTurnSeconds = Widget<Text>(*view, "OpponentTurnIndicator/Seconds");
  panel.ReceiptText = Widget<Text>(*view, "Receipt");
  // Kept as an entity besides getting its click action below; the TurnCompleted event leads to
  // ShowLastGoalButton on this panel.
  panel.LastGoalButton = FindByPath(*view, "LastGoalButton");
  OnClick(*view, "ExitButton", [&panel] { panel.ExitGame(); });
  OnClick(*view, "LastGoalButton", [&panel] { panel.WatchLastGoal(); });
  BuildAiDebugPanel(*view);
}

void BuildViews(Scene& scene) {
  Entity& root = scene.CreateEntity("MainUi");
  root.AddComponent<RectTransform>();  // stretched over the whole canvas below
  root.GetComponent<RectTransform>()->AnchorMin = {0, 0};
  root.GetComponent<RectTransform>()->AnchorMax = {1, 1};
  root.GetComponent<RectTransform>()->SizeDelta = {0, 0};
  root.AddComponent<CanvasScaler>();
  // MainViews is assigned once, just below, before the AddDataView calls push onto it. An
  // assignment after them would drop the views already listed.
  MainUiController& ui = root.AddComponent<MainUiController>();
  // Nothing enters Loading; its view holds nothing.
  ui.MainViews = {&AddView<MainView>(scene, root, "LoadingView", GameState::Loading)};
  if (auto* error =
          AddDataView<MainView>(scene, root, ui, "network_error.json", GameState::NetworkError)) {
    // The view itself is a plain MainView, so the error screen's own behaviour comes as a second
    // component on the same entity. AddDataView has already switched that entity off, so this one
    // too is added while the view is hidden.
    auto& panel = error->GetEntity().AddComponent<NetworkErrorPanelController>();
    panel.RestartButton = FindByPath(error->GetEntity(), "Panel/RestartButton");
    panel.MessageText = Widget<Text>(error->GetEntity(), "Panel/Message");
    OnClick(error->GetEntity(), "Panel/RestartButton", [&panel] { panel.RestartGame(); });
  }
  // When every file loads, the list reads Loading, NetworkError, StartScreen, Matchmaker, InMatch,
  // EndMatch. A view that failed to load moves the later ones up, so a view is told by its
  // ViewType and not by its index.
  BuildStartScreen(scene, root, ui);
  BuildMatchmakingScreen(scene, root, ui);
  BuildInMatchPanel(scene, root, ui);
  BuildEndScreen(scene, root, ui);
}

}  // namespace

void BuildDeviceScene(Scene& scene, const SceneData& data) {
  // The world has to come first: the lines below look up the MainCamera entity that BuildCamera
  // makes, and the goal areas and the pitch surface by tag and name.
  BuildGameWorld(scene, data);
  if (Entity* lens = scene.Find("MainCamera")) lens->SetTag("MainCamera");
  for (const char* tag : {"HomeGoal", "AwayGoal"}) {
    // Each area found gets a detector of its own; a tag that matches nothing is passed over
    // without a warning.
    for (Entity* area : scene.FindAllWithTag(tag)) area->AddComponent<GoalDetector>();
  }

  Entity& shell = scene.CreateEntity("Game");
  shell.AddComponent<GameController>();
  shell.AddComponent<UserManager>();
  scene.CreateEntity("Network").AddComponent<NetworkManager>();

  Entity& matchEntity = scene.CreateEntity("Match");
  MatchController& match = matchEntity.AddComponent<MatchController>();
  // A static member, so it is shared by every MatchController in the process, and building another
  // scene overwrites it.
  MatchController::ShotPowerMultiplier = data.puk.shotPowerMultiplier;
  // The ball starts at the origin of x and y; only its z comes from the data.
  match.BallStartPosition = {0, 0, data.ball.z};
  match.PukTemplate = data.puk.templateName;
  match.BallTemplate = data.ball.templateName;
  // These are half sizes measured from the centre, with the goal's depth added lengthwise. A
  // halfLength of 10 and a goalDepth of 2 give 12, so a body inside a goal still counts as within
  // the extent.
  match.PitchExtent = {data.pitch.halfWidth, data.pitch.halfLength + data.pitch.goalDepth};
  match.PlayingPitch = data.pitch;
  if (Entity* pitch = scene.Find("PitchSurface"))
    match.FieldMeshRenderer = pitch->GetComponent<MeshRenderer>();
  matchEntity.AddComponent<TestGameController>();

  BuildViews(scene);
  BuildReplayViewer(scene, data);
  BuildOverlays(scene);
  // Both calls add listeners without looking for earlier ones, so building twice into the same
  // scene would make each event act twice.
  WireLink(scene);
  WireMatch(scene);
}

}  // namespace brindle
