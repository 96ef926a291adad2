#pragma once
// Every scene value (pitch, bodies, tuning, sounds, effects, camera) as read from
// assets/scene.json: one truth for the client, the server's AI, the tests and the benchmarks.

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

struct PitchData {
  float halfWidth, halfLength;  // playing area: x in [-halfWidth, halfWidth], y likewise
  float wallThickness, wallFriction, wallRestitution;
  float goalHalfWidth, goalDepth, goalWallThickness;  // goal mouth and the box behind it
  float postRadius, postRestitution;
  // Distance behind the goal line where the goal area begins: a ball of radius r counts as in
  // the goal once its centre is goalAreaStart - r past the line, so with 2r here the whole ball
  // has crossed.
  float goalAreaStart;
  std::string texture;
  // What is drawn, not simulated: how high the walls and the goals (posts, net, bar) stand
  // above the pitch, world units.
  float wallHeight, goalHeight;
};

struct BodyData {
  std::string templateName;
  float radius, mass, friction, restitution, drag, angularDrag;
  std::string mesh;
};

struct BallData : BodyData {
  float z;  // the ball's depth: on the camera's side of the pitch plane
  float spinModifier, dragWhenGoalIsMade;
  std::string texture;
};

struct PukData : BodyData {
  float height;  // the disc's thickness as drawn, world units
  float maxShotPower, aimAngleOffset, aimDataSendRate, shotPowerMultiplier;
  float fullPowerDrag;  // the finger's distance from the puk for full power, world units
  std::string homeTexture, awayTexture;
  // The aim arrow as drawn, world units: where it starts from the puk's centre, its length at
  // no power and at full power, and the width of its head.
  float aimArrowStart;
  glm::vec2 aimArrowLength;
  float aimArrowWidth;
};

struct ClipData {
  std::string name;
  float length;  // seconds
  bool loop;
};

struct SoundEffectData {
  std::string type;  // a sound type name
  ClipData clip;
};

struct SoundData {
  int sources;
  std::vector<SoundEffectData> effects;
  ClipData music;
};

struct ParticleSystemData {
  std::string name;
  float duration, lifetime, speed, size;
  glm::vec4 color;
};

struct ParticleEffectData {
  std::string type;  // a particle type name
  std::string templateName;
  std::vector<ParticleSystemData> systems;  // the first is the effect's own system
};

struct CameraPointData {
  glm::vec3 position;
  glm::vec3 rotation;  // Euler degrees
  float fieldOfView;
};

struct CameraData {
  float menuFieldOfView, blur;
  float matchViewFill;        // share of the screen's tighter axis the pitch fills in a match
  float matchViewTopReserve;  // share of an upright screen's height kept clear at the top
  float shakeAmount;          // the goal shake's largest offset, world units
  CameraPointData inGameTargetHome, inGameTargetAway;
  std::vector<std::vector<CameraPointData>> menuPaths;
};

struct SceneData {
  int maxBallSpinDuration;
  PitchData pitch;
  BallData ball;
  PukData puk;
  SoundData sound;
  std::vector<ParticleEffectData> particles;
  CameraData camera;
};

// Parses the scene file's text; nothing (and a warning naming the bad key) when it is not a
// complete scene.
std::optional<SceneData> ParseSceneData(std::string_view json);
// Reads assets/scene.json.
std::optional<SceneData> LoadSceneData();

// "#RRGGBBAA" as a colour with components in [0, 1].
std::optional<glm::vec4> ParseColour(std::string_view text);

}  // namespace brindle
