#pragma once
// What the game's link to its servers (net/network_manager.h) reports, for the match, the
// panels and the game's shell to act on: one per scene (Scene::Service). The link raises these
// and knows nothing of who listens; the composition root connects the listeners
// (scene/link_wiring.h). Each record is the event's as parsed, raised once per event, in
// arrival order, on the main thread.

#include "core/signal.h"
#include "wire/records.h"

namespace brindle {

class Scene;

class LinkEvents {
 public:
  explicit LinkEvents(Scene&) {}

  // --- The match server's events ---

  // A new match server channel is being opened: a new match begins.
  GameEvent channelOpening;
  // "on_game_prepared": the match's pitch, sides and score.
  Signal<const OnGamePreparedModel&> matchPrepared;
  // "on_game_started".
  GameEvent matchStarted;
  // "on_request_move_action": the local side's turn to shoot.
  Signal<const TurnStartModel&> turnToTake;
  // "on_request_wait_action": the opponent's turn; the local side waits.
  Signal<const TurnStartModel&> turnToWait;
  // "on_other_player_action": the opponent's shot.
  Signal<const PlayerActionModel&> otherPlayerActed;
  // "on_other_player_aiming": where the opponent aims now.
  Signal<const AimDataModel&> otherPlayerAimed;
  // "on_turn_success": the turn's verdict, with the score and the bodies' places.
  Signal<const TurnResultsModel&> turnVerdict;
  // "requested_ai_shot": the server's AI shot for the local side.
  Signal<const PlayerActionModel&> aiShot;
  // "on_game_ended": the match is over (the link has stopped waiting for the server).
  Signal<const OnGameEnded&> matchEnded;
  // "disconnect": the channel is gone (the link has stopped waiting for the server).
  GameEvent disconnected;

  // --- What the link itself found ---

  // A server failed: a web request, its answer, a record a match cannot go on without, or a
  // wait for the match server that ran out. Shows the network error.
  GameEvent networkError;
  // One of the first connection errors of the match server channel: the network-error view.
  GameEvent connectError;
  // An attempt to reach the match server neither connected nor reported in time: the game
  // restarts after the seconds it carries.
  Signal<float> connectTimedOut;
};

}  // namespace brindle
