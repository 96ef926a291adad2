#pragma once
// The whole scene of one device, built from the scene data: the game world (pitch, bodies,
// sound, effects, camera), the goal detectors, the shell, the server link, the match, the view
// manager with its panels, and the offline test match. The tests, the headless client and the
// desktop window all build this same scene.

#include "sim/scene_data.h"

namespace brindle {

class Scene;

void BuildDeviceScene(Scene& scene, const SceneData& data);

}  // namespace brindle
