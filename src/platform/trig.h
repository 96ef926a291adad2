#pragma once
// Sine, cosine, arc tangent and arc sine for whatever the pitch's state or records depend on.
// The C libraries' float versions differ in the last bits from one library to another (glibc's
// and the web's musl do), so a browser's device would drift from a native one; these are made
// of additions, multiplications, divisions and square roots in double, which IEEE arithmetic
// rounds alike on every machine, and rounded once to float at the end. Every build gets the
// same bits: the nearest float to the exact value, but where that lies within about 1e-14 of
// halfway between two floats, one of the two.

namespace brindle {

float Sin(float radians);
float Cos(float radians);
// The angle of (x, y) in [-pi, pi], with the C library's signs of zero and infinities.
float Atan2(float y, float x);
// In [-pi/2, pi/2]; NaN outside [-1, 1].
float Asin(float x);

}  // namespace brindle
