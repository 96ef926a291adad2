#include "app/web_layout.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "match/match_controller.h"
#include "match/puk_aim.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/preferences.h"
#include "platform/scene.h"
#include "platform/widgets.h"
#include "sim/ball.h"
#include "sim/puk_controller.h"
#include "sim/scene_data.h"
#include "ui/camera_controller.h"
#include "ui/leaderboard_panel.h"
#include "ui/main_ui_controller.h"
#include "ui/main_view.h"
#include "ui/replay_viewer.h"

namespace brindle {

std::string LayoutJson(Scene& scene, const SceneData& data, glm::vec2 screen) {
  nlohmann::json out;
  const MainUiController* ui = scene.Main<MainUiController>();
  out["state"] = ui ? std::string(GameStateName(ui->GetGameState())) : "";
  out["screen"] = {screen.x, screen.y};
  nlohmann::json widgets = nlohmann::json::array();
  if (ui) {
    for (const MainView* view : ui->MainViews) {
      for (const auto* rect : view->GetEntity().GetComponentsInChildren<RectTransform>()) {
        // Shows when its view is on: every entity from it up to the view is switched on.
        bool shows = true;
        for (const Entity* e = &rect->GetEntity(); e != &view->GetEntity(); e = e->Parent()) {
          shows = shows && e->ActiveSelf();
        }
        if (!shows) continue;
        const RectTransform::Rect r = rect->ScreenRect(screen);
        widgets.push_back({{"view", view->GetEntity().Name()},
                           {"name", rect->GetEntity().Name()},
                           {"shown", rect->GetEntity().ActiveInHierarchy()},
                           {"rect", {r.min.x, r.min.y, r.size.x, r.size.y}}});
      }
    }
  }
  out["widgets"] = std::move(widgets);
  // The touches the game sees in this frame, as the back-end fed them.
  nlohmann::json touches = nlohmann::json::array();
  for (const Touch& touch : scene.Service<Input>().Touches()) {
    touches.push_back({{"finger", touch.fingerId},
                       {"position", {touch.position.x, touch.position.y}},
                       {"phase", static_cast<int>(touch.phase)}});
  }
  out["touches"] = std::move(touches);
  // The text field that has the focus, and what it holds.
  if (const InputField* field = InputField::FocusedIn(scene)) {
    out["field"] = {{"name", field->GetEntity().Name()}, {"text", field->Text}};
  } else {
    out["field"] = nullptr;
  }

  // The match as the player sees it: whether it is their turn to shoot, where their puks and the
  // ball stand on the screen, and for each puk where a drag for a shot of power 5 at the ball
  // ends (the shot runs opposite the drag).
  if (const MatchController* match = scene.Main<MatchController>()) {
    const Camera* eye = Camera::Main(scene);
    const auto onScreen = [&](glm::vec3 world) {
      const std::optional<glm::vec2> at = eye ? eye->WorldToScreen(world, screen) : std::nullopt;
      return at ? nlohmann::json{at->x, at->y} : nlohmann::json();
    };
    const Ball* ball = scene.Main<Ball>();
    const glm::vec3 ballAt = ball ? ball->GetEntity().Position() : glm::vec3(0);
    nlohmann::json puks = nlohmann::json::array();
    for (Entity* entity : scene.FindAllWithTag("Puk")) {
      const auto* puk = entity->GetComponent<PukController>();
      const PukAim* aim = puk ? AimOf(*puk) : nullptr;
      if (!puk || !aim || !IsLocalUsersPuk(*puk) || !entity->ActiveInHierarchy()) continue;
      const glm::vec3 at = entity->Position();
      const glm::vec2 away = glm::vec2(at) == glm::vec2(ballAt)
                                 ? glm::vec2(0, -1)
                                 : glm::normalize(glm::vec2(at) - glm::vec2(ballAt));
      puks.push_back({{"screen", onScreen(at)},
                      {"aiming", aim->IsSelected},
                      {"aim", aim->IndicatorAngle()},
                      {"drag", onScreen(at + glm::vec3(away * aim->DragForPower(5), 0))}});
    }
    out["match"] = {{"userTurn", match->IsUserTurn && !match->UserTurnTaken},
                    {"turnTaken", match->UserTurnTaken},
                    {"ball", onScreen(ballAt)},
                    {"puks", std::move(puks)}};
  }

  // The match camera from behind either goal, framed for this screen as the camera controller
  // frames it, on a scene of its own, so the game's camera does not move.
  nlohmann::json pitch = nlohmann::json::array();
  const CameraController* controller = scene.Main<CameraController>();
  if (controller && controller->InGameTargetHome && controller->IngameTargetAway) {
    MemoryPreferences prefs;
    Scene probe(prefs);
    Entity& eye = probe.CreateEntity("Probe");
    Camera& camera = eye.AddComponent<Camera>();
    camera.FieldOfView = CameraController::kMatchFieldOfView;
    const float x = data.pitch.halfWidth + data.pitch.wallThickness;
    const float y = data.pitch.halfLength + data.pitch.goalDepth + data.pitch.goalWallThickness;
    for (const Entity* end : {controller->InGameTargetHome, controller->IngameTargetAway}) {
      eye.SetPosition(controller->FramedPosition(*end, screen));
      eye.SetRotation(end->Rotation());
      for (const glm::vec3 corner :
           {glm::vec3(-x, -y, 0), glm::vec3(x, -y, 0), glm::vec3(-x, y, 0), glm::vec3(x, y, 0)}) {
        const std::optional<glm::vec2> at = camera.WorldToScreen(corner, screen);
        pitch.push_back(at ? nlohmann::json{at->x, at->y} : nlohmann::json());
      }
    }
  }
  out["pitch"] = std::move(pitch);

  // A replay under way: how many of its turns are decided and how many of those agree with
  // their stored verdicts, and where its controls are.
  if (const ReplayViewer* replay = scene.Main<ReplayViewer>()) {
    nlohmann::json shown = {{"playing", replay->Playing()}, {"fetching", replay->Fetching()}};
    if (const MatchPlayback* playback = replay->Playback()) {
      const std::vector<ReplayedTurn>& played = playback->Played();
      shown["turns"] = playback->TurnCount();
      shown["decided"] = played.size();
      shown["agreeing"] = std::count_if(played.begin(), played.end(),
                                        [](const ReplayedTurn& turn) { return turn.Agrees(); });
      shown["finished"] = replay->Finished();
      shown["speed"] = replay->Speed();
    }
    nlohmann::json controls = nlohmann::json::array();
    if (replay->Bar && replay->Bar->ActiveInHierarchy()) {
      for (const auto* rect : replay->Bar->GetComponentsInChildren<RectTransform>()) {
        if (!rect->GetEntity().ActiveInHierarchy()) continue;
        const RectTransform::Rect r = rect->ScreenRect(screen);
        controls.push_back(
            {{"name", rect->GetEntity().Name()}, {"rect", {r.min.x, r.min.y, r.size.x, r.size.y}}});
      }
    }
    shown["controls"] = std::move(controls);
    out["replay"] = std::move(shown);
  }
  if (const LeaderboardPanel* board = scene.Main<LeaderboardPanel>()) {
    out["leaderboard"] = {{"open", board->IsOpen()},
                          {"loaded", board->Board().has_value()},
                          {"page", board->Page()},
                          {"pages", board->Pages()}};
  }
  return out.dump();
}

}  // namespace brindle
