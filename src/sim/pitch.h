#pragma once
// Builds the pitch and the body templates from the scene data.

#include "sim/scene_data.h"

namespace brindle {

class Entity;
class Scene;

// The playing surface with its "Wall" boundary, the "Pole" goal posts and the "HomeGoal" (at
// negative y) and "AwayGoal" (at positive y) trigger areas; all children of one "Pitch" entity.
Entity& BuildPitch(Scene& scene, const PitchData& pitch);

// Registers the "Ball" and "Puk" object templates (names from the data).
void RegisterBodyTemplates(Scene& scene, const SceneData& data);

// The physics tables and the shot state, each on its own entity.
void BuildPhysicsSystems(Scene& scene, const SceneData& data);

}  // namespace brindle
