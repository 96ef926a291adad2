// Box2D's profile timer as its own b2_timer.cpp has it for a platform without a clock: every
// reading is 0. Compiled in place of that file (cmake/box2d.cmake); the game never reads the
// profile, and gettimeofday on every step and island cost a third of the step.
#include "box2d/b2_timer.h"

b2Timer::b2Timer() {}

void b2Timer::Reset() {}

float b2Timer::GetMilliseconds() const {
  return 0.0f;
}
