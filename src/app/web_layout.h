#pragma once
// A read-only account of what the page shows, for the page's tests: the game state, the screen,
// every widget that shows when its view is on (its rectangle in screen pixels), and the pitch's
// outer corners as the match camera sees them from either end. Nothing here changes the scene.

#include <glm/vec2.hpp>
#include <string>

namespace brindle {

class Scene;
struct SceneData;

// As JSON: {"state": "StartScreen", "screen": [w, h], "widgets": [{"view", "name", "shown",
// "rect": [x, y, w, h]}...], "pitch": [[x, y]...]}, pixels from the bottom-left.
std::string LayoutJson(const Scene& scene, const SceneData& data, glm::vec2 screen);

}  // namespace brindle
