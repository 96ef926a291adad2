#pragma once
// Vectors and orientations. Euler angles are degrees in the wire records' convention: a turn
// about z, then about x, then about y, each about the fixed world axes (R = Ry * Rx * Rz);
// read back normalised to [0, 360).

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace brindle {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kRadToDeg = 57.29578f;
inline constexpr float kDegToRad = 0.017453292f;

glm::quat QuatFromEuler(glm::vec3 degrees);
glm::vec3 EulerFromQuat(const glm::quat& rotation);

// The rotation by `degrees` about `axis` (which need not be unit length; zero gives identity).
glm::quat AngleAxis(float degrees, glm::vec3 axis);
// The rotation by `radians` about a unit `axis`, as glm::angleAxis has it, but with the sine and
// cosine of platform/trig.h, so that every build turns a body alike.
glm::quat UnitAxisRotation(float radians, glm::vec3 axis);

// Degrees normalised to [0, 360), with no negative zero.
float NormaliseDegrees(float degrees);

// `v` scaled to unit length, or the zero vector when shorter than 0.00001.
glm::vec2 NormalisedOrZero(glm::vec2 v);
glm::vec3 NormalisedOrZero(glm::vec3 v);

// Signed angle in degrees from `from` to `to`, in [-180, 180], positive counter-clockwise.
float SignedAngle(glm::vec2 from, glm::vec2 to);

}  // namespace brindle
