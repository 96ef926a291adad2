#pragma once
// The state of the match that the game's parts share: one per scene (Scene::Service).

#include <optional>

namespace brindle {

class Scene;

// Goals from the local side's view. A count is missing while the server's last score for that
// side was not a count of goals; its text is then shown as written.
struct Score {
  std::optional<int> user = 0;
  std::optional<int> opponent = 0;
};

class MatchState {
 public:
  explicit MatchState(Scene&) {}

  Score score;
};

}  // namespace brindle
