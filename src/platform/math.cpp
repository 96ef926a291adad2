#include "platform/math.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "platform/trig.h"

namespace brindle {

glm::quat QuatFromEuler(glm::vec3 degrees) {
  const glm::quat x = UnitAxisRotation(degrees.x * kDegToRad, glm::vec3(1, 0, 0));
  const glm::quat y = UnitAxisRotation(degrees.y * kDegToRad, glm::vec3(0, 1, 0));
  const glm::quat z = UnitAxisRotation(degrees.z * kDegToRad, glm::vec3(0, 0, 1));
  return y * x * z;
}

glm::vec3 EulerFromQuat(const glm::quat& rotation) {
  // With R = Ry Rx Rz: R[1][2] = -sin x, R[0][2] = sin y cos x, R[2][2] = cos y cos x,
  // R[1][0] = cos x sin z, R[1][1] = cos x cos z (row, column). glm is column-major.
  const glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
  const float sinX = std::clamp(-m[2][1], -1.0f, 1.0f);
  float x = Asin(sinX);
  float y;
  float z;
  if (std::abs(sinX) < 0.9999999f) {
    y = Atan2(m[2][0], m[2][2]);
    z = Atan2(m[0][1], m[1][1]);
  } else {
    // Gimbal lock: only y - z (or y + z) is defined; put it all in y.
    z = 0.0f;
    y = sinX > 0 ? Atan2(m[1][0], m[0][0]) : Atan2(-m[1][0], m[0][0]);
  }
  return {NormaliseDegrees(x * kRadToDeg), NormaliseDegrees(y * kRadToDeg),
          NormaliseDegrees(z * kRadToDeg)};
}

glm::quat AngleAxis(float degrees, glm::vec3 axis) {
  const float length = glm::length(axis);
  if (length < 1e-12f) return glm::quat(1, 0, 0, 0);
  return UnitAxisRotation(degrees * kDegToRad, axis / length);
}

glm::quat UnitAxisRotation(float radians, glm::vec3 axis) {
  const float half = radians * 0.5f;
  return glm::quat(Cos(half), axis * Sin(half));
}

float NormaliseDegrees(float degrees) {
  float d = std::fmod(degrees, 360.0f);
  if (d < 0) d += 360.0f;
  if (d >= 360.0f) d -= 360.0f;
  return d == 0.0f ? 0.0f : d;
}

glm::vec2 NormalisedOrZero(glm::vec2 v) {
  const float length = glm::length(v);
  return length > 0.00001f ? v / length : glm::vec2(0);
}

glm::vec3 NormalisedOrZero(glm::vec3 v) {
  const float length = glm::length(v);
  return length > 0.00001f ? v / length : glm::vec3(0);
}

float SignedAngle(glm::vec2 from, glm::vec2 to) {
  const glm::vec2 a = NormalisedOrZero(from);
  const glm::vec2 b = NormalisedOrZero(to);
  const float cross = a.x * b.y - a.y * b.x;
  const float dot = a.x * b.x + a.y * b.y;
  return Atan2(cross, dot) * kRadToDeg;
}

}  // namespace brindle
