#pragma once
// Connects what the link reports (core/link_events.h) to the match, the in-match panel and the
// game's shell of a scene.

namespace brindle {

class Scene;

// Listens to the scene's LinkEvents from now on. Each receiver is looked up when its event
// comes; a missing one is warned about and skipped, so the call may come before or after the
// components are made.
void WireLink(Scene& scene);

}  // namespace brindle
