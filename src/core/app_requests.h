#pragma once
// What the screens ask of the application's life, which sits above them (the shell listens):
// one per scene (Scene::Service).

#include "core/signal.h"

namespace brindle {

class Scene;

class AppRequests {
 public:
  explicit AppRequests(Scene&) {}

  // Restart the whole game after this many seconds of game time.
  Signal<float> RestartGame;
};

}  // namespace brindle
