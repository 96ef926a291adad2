#pragma once
// A read-only account of what the page shows, for the page's tests: the game state, the screen,
// every widget that shows when its view is on (its rectangle in screen pixels), the pitch's outer
// corners as the match camera frames them from either end, the touches the game sees, the
// focused text field, and in a match the player's turn, puks and ball on the screen.
// Nothing here changes the scene.

#include <glm/vec2.hpp>
#include <string>

namespace brindle {

class Scene;
struct SceneData;

// As JSON: {"state": "StartScreen", "screen": [w, h], "widgets": [{"view", "name", "shown",
// "rect": [x, y, w, h]}...], "pitch": [[x, y]...], "touches": [{"finger", "position": [x, y],
// "phase"}...], "field": {"name", "text"} or null, "match": {"userTurn", "turnTaken", "ball":
// [x, y], "puks": [{"screen": [x, y], "aiming", "aim", "drag": [x, y]}...]} in a
// match}, pixels from the
// bottom-left; a phase is TouchPhase's number, a puk's aim its arrow's turn in degrees, and its
// drag where a shot of power 5 at the ball lets go.
std::string LayoutJson(Scene& scene, const SceneData& data, glm::vec2 screen);

}  // namespace brindle
