#pragma once
// What the match raises (core/match_events.h), connected to the parts that show, sound and film
// it: the in-match panel, the matchmaking screen, the view manager, the camera, the sound
// effects, the music and the particle effects.

namespace brindle {

class Scene;

// Listens to the scene's match events from now on. Each listener finds its receiver when the
// event is raised, so a receiver missing then (or made later) is handled as the match always
// did: quietly, or with the warning below where there is one.
void WireMatch(Scene& scene);

}  // namespace brindle
