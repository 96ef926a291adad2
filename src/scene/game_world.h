#pragma once
// Everything a game scene holds besides the match itself, built from the scene data: the
// physics tables and the simulation watcher, the pitch and the body templates, the sound pool
// and the music, the particle effect pool, and the camera rig with its targets and menu paths.

#include "sim/scene_data.h"

namespace brindle {

class Scene;

void BuildGameWorld(Scene& scene, const SceneData& data);

}  // namespace brindle
