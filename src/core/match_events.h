#pragma once
// What happens in a match on the device, raised for whatever shows, sounds or films it: the
// panels, the view manager, the camera and the effects listen (scene/match_wiring.cpp). One per
// scene (Scene::Service); a scene without listeners plays the match unseen.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <string>

#include "core/signal.h"
#include "wire/records.h"

namespace brindle {

class Scene;

// A verdict's receipt beside the one this device computed for the same turn.
struct TurnReceipt {
  int turn = 0;                       // from 1, as the match's history numbers its turns
  std::string server;                 // as the verdict carried it; empty: the server sent none
  std::optional<std::string> device;  // none: this device did not simulate the turn's shot

  bool Matches() const { return device && *device == server; }
};

class MatchEvents {
 public:
  explicit MatchEvents(Scene&) {}

  // --- Set-up ---

  // The pictures of a prepared match are in: the matchmaking screen may end its reveal.
  GameEvent MatchAssetsLoaded;
  // The ball and the puks stand on the pitch for a match played home (true) or away.
  Signal<bool> PitchSetUp;
  // "on_game_started".
  GameEvent GameStarted;

  // --- Turns ---

  // A turn opened for the local side or for the opponent, lasting that many seconds.
  Signal<int> UserTurnOpened;
  Signal<int> OpponentTurnOpened;
  // A shot was taken, by either side or the AI.
  GameEvent ShotTaken;
  // The local player let go of an aimed puk with this shot vector (direction times power).
  Signal<glm::vec2> PlayerShot;
  // The server's verdict on a turn placed the bodies.
  GameEvent TurnCompleted;
  // The verdict's receipt, checked against this device's own.
  Signal<const TurnReceipt&> ReceiptChecked;
  // The match's physics step ran (its shot, if one was due, applied).
  GameEvent MatchStepped;

  // --- Goals and the end ---

  // The ball entered a goal area at that place, against the local player (never in the test
  // match or with no match) or not.
  Signal<glm::vec3, bool> BallEnteredGoal;
  // The same, in a match with a server: not the test match.
  GameEvent MatchGoalEntered;
  // The local simulation saw a goal by the local user (true) or by the opponent.
  Signal<bool> GoalSeen;
  // That goal came from the first shot after a kick-off.
  GameEvent FoulCommitted;
  // That goal counts, for the local user (true) or against.
  Signal<bool> GoalScored;
  // "on_game_ended": the pitch is cleared.
  Signal<const OnGameEnded&> MatchOver;
};

}  // namespace brindle
