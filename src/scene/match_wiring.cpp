/*
 * Turns the events of a match into what the player sees and hears: views, panel texts, camera
 * moves, music, sounds and particles, and the end of a running replay. WireMatch subscribes in
 * four groups to the scene's MatchEvents. Listeners of one event run in the order they were added,
 * so the order of the groups and of the lines in them is part of the behaviour. Receivers are
 * looked up at each event, and a missing one means that its step is skipped.
 */
#include "scene/match_wiring.h"

#include <string>

#include "core/game_state.h"
#include "core/match_events.h"
#include "fx/music_controller.h"
#include "fx/particle_controller.h"
#include "fx/sound_fx_controller.h"
#include "match/match_controller.h"
#include "platform/log.h"
#include "platform/scene.h"
#include "ui/camera_controller.h"
#include "ui/in_game_panel_controller.h"
#include "ui/main_ui_controller.h"
#include "ui/matchmaker_panel_controller.h"
#include "ui/replay_viewer.h"

namespace brindle {
namespace {

// The panel of the InMatch view; nullptr when there is no view manager, and with the view
// manager's warning when it has no such panel.
InGamePanelController* InMatchPanel(const Scene& scene) {
  // A scene without a view manager is passed over silently, so events can be raised in a scene
  // that has no views.
  if (!scene.Main<MainUiController>()) return nullptr;
  return scene.Main<MainUiController>()->GetViewController<InGamePanelController>(
      GameState::InMatch);
}

// A listener that hands the event to the in-match panel, when there is one.
template <class... Args, class Show>
auto ToInMatchPanel(const Scene& scene, Show show) {
  // Args can't be deduced from the call, so an event with arguments has to name them, as in
  // ToInMatchPanel<int>; an event without arguments names none. The show function is kept by value
  // and receives the panel first.
  return [&scene, show](Args... args) {
    if (InGamePanelController* panel = InMatchPanel(scene)) show(*panel, args...);
  };
}

void TellMatchmakingScreen(const Scene& scene) {
  if (!scene.Main<MainUiController>()) {
    LogWarning("match assets loaded with no view manager to tell the matchmaking screen");
    return;
  }
  MainView* view = scene.Main<MainUiController>()->GetMainView(GameState::Matchmaker);
  // A missing view and a view without the screen's component both end in a null panel, so the one
  // warning below covers both.
  auto* panel = view ? view->GetEntity().GetComponent<MatchmakerPanelController>() : nullptr;
  if (!panel) {
    LogWarning("match assets loaded, but the Matchmaker view has no matchmaking screen");
    return;
  }
  panel->MatchFound();
}

void WireSetUp(Scene& scene, MatchEvents& events) {
  events.MatchAssetsLoaded.AddListener([&scene] { TellMatchmakingScreen(scene); });
  // The camera sets off for the pitch before the view changes to the match.
  events.PitchSetUp.AddListener([&scene](bool home) {
    if (scene.Main<CameraController>()) scene.Main<CameraController>()->ZoomToPitch(home);
  });
  // A separate listener from the camera's, so the view changes even in a scene without a
  // CameraController. The side is of no use to it and is ignored.
  events.PitchSetUp.AddListener([&scene](bool) {
    if (scene.Main<MainUiController>()) {
      scene.Main<MainUiController>()->UpdateGameState(GameState::InMatch);
    }
  });
  events.GameStarted.AddListener([&scene] {
    if (scene.Main<MusicController>()) scene.Main<MusicController>()->StopMusic();
  });
  events.GameStarted.AddListener(
      ToInMatchPanel(scene, [](InGamePanelController& panel) { panel.GameReadyToStart(); }));
}

// Added first, so a replay has given the pitch back before anyone else acts on the event.
void WireReplays(Scene& scene, MatchEvents& events) {
  // Captures only the scene's reference, so the wrappers below can copy it and go on using it
  // after this function has returned.
  auto giveWay = [&scene] {
    if (ReplayViewer* viewer = scene.Main<ReplayViewer>()) viewer->GiveWay();
  };
  events.ShotTaken.AddListener(giveWay);
  // The wrappers only drop the event's arguments, since giving way is the same whatever the turn's
  // length or the match's result.
  events.UserTurnOpened.AddListener([giveWay](int) { giveWay(); });
  events.MatchOver.AddListener([giveWay](const OnGameEnded&) { giveWay(); });
}

void WireTurns(Scene& scene, MatchEvents& events) {
  events.UserTurnOpened.AddListener(ToInMatchPanel<int>(
      scene, [](InGamePanelController& panel, int seconds) { panel.ShowPlayerTurn(seconds); }));
  events.OpponentTurnOpened.AddListener(ToInMatchPanel<int>(
      scene,
      [](InGamePanelController& panel, int seconds) { panel.ShowOtherPlayerTurn(seconds); }));
  // By the time this runs, the listener from WireReplays has already made a replay give way on the
  // same event.
  events.ShotTaken.AddListener(
      ToInMatchPanel(scene, [](InGamePanelController& panel) { panel.StopCountdown(); }));
  events.PlayerShot.AddListener([&scene](glm::vec2 shot) {
    if (SoundFXController* sounds = scene.Main<SoundFXController>()) sounds->OnPlayerShoot(shot);
  });
  // One listener does both steps, which keeps them in order: the timers are reset before the
  // button for the last goal shows.
  events.TurnCompleted.AddListener(ToInMatchPanel(scene, [](InGamePanelController& panel) {
    panel.ResetTurnTimers();
    panel.ShowLastGoalButton();
  }));
  events.ReceiptChecked.AddListener(ToInMatchPanel<const TurnReceipt&>(
      scene, [](InGamePanelController& panel, const TurnReceipt& receipt) {
        panel.ShowReceipt(receipt);
      }));
  // Needs two receivers: the panel comes from ToInMatchPanel and the match is looked up inside.
  // Without either one nothing is written. It runs at each MatchStepped, so work added here is
  // repeated just as often.
  events.MatchStepped.AddListener(ToInMatchPanel(scene, [&scene](InGamePanelController& panel) {
    if (const MatchController* match = scene.Main<MatchController>()) {
      panel.WriteDebugPositionsText(match->GetCurrentPucks());
    }
  }));
}

void WireGoals(Scene& scene, MatchEvents& events) {
  // A goal is spread over several events, each with its own effect: BallEnteredGoal plays the
  // particles, MatchGoalEntered shakes the camera, GoalSeen updates the panel at once, and
  // GoalScored brings the sound and the notice.
  events.BallEnteredGoal.AddListener([&scene](glm::vec3 at, bool against) {
    if (scene.Main<ParticleController>()) {
      scene.Main<ParticleController>()->PlayGoalEffect(at, against);
    }
  });
  events.MatchGoalEntered.AddListener([&scene] {
    if (scene.Main<CameraController>()) scene.Main<CameraController>()->ShakeCamera();
  });
  events.GoalSeen.AddListener(ToInMatchPanel<bool>(
      scene, [](InGamePanelController& panel, bool user) { panel.ShowInstantGoal(user); }));
  events.FoulCommitted.AddListener(ToInMatchPanel(scene, [](InGamePanelController& panel) {
    panel.ShowNotification(std::string(InGamePanelController::kFoulNotice));
  }));
  // The goal is heard before its notice shows.
  events.GoalScored.AddListener([&scene](bool forUser) {
    SoundFXController* sound = scene.Main<SoundFXController>();
    if (!sound) return;
    if (forUser) {
      sound->GoalFor();
    } else {
      sound->GoalAgainst();
    }
  });
  // The notice is the same for both sides, so the flag is ignored; only the sound above tells who
  // scored.
  events.GoalScored.AddListener(ToInMatchPanel<bool>(scene, [](InGamePanelController& panel, bool) {
    panel.ShowNotification(std::string(InGamePanelController::kGoalNotice));
  }));
  // WireReplays listens to this event too and was added earlier, so a replay has given way before
  // the result is shown.
  events.MatchOver.AddListener([&scene](const OnGameEnded& data) {
    if (scene.Main<MainUiController>()) {
      scene.Main<MainUiController>()->EndGame(data);
    } else {
      LogWarning("the match ended with no view manager to show it");
    }
  });
}

}  // namespace

// Each call adds a fresh set of listeners, so a scene should be wired once; a second call would
// play each sound and show each notice twice.
void WireMatch(Scene& scene) {
  MatchEvents& events = scene.Service<MatchEvents>();
  WireReplays(scene, events);
  WireSetUp(scene, events);
  WireTurns(scene, events);
  WireGoals(scene, events);
}

}  // namespace brindle
