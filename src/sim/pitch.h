#pragma once
// Builds the pitch and the body templates from the scene data.

#include <functional>

#include "sim/scene_data.h"

namespace brindle {

class Entity;
class PukController;
class Scene;

// The playing surface with its "Wall" boundary, the "Pole" goal posts and the "HomeGoal" (at
// negative y) and "AwayGoal" (at positive y) trigger areas; all children of one "Pitch" entity.
Entity& BuildPitch(Scene& scene, const PitchData& pitch);

// Registers the "Ball" and "Puk" object templates (names from the data).
void RegisterBodyTemplates(Scene& scene, const SceneData& data);

// Builds one puk on `root`: its body, its look, its picture and its PukController. `dress`, when
// given, adds what the match needs between the look and the picture (the aim), so a device's
// puk holds its parts in the same order as ever.
PukController& BuildPuk(Entity& root, const PukData& puk,
                        const std::function<void(Entity& root)>& dress = {});

// The physics tables and the shot state, each on its own entity.
void BuildPhysicsSystems(Scene& scene, const SceneData& data);

}  // namespace brindle
