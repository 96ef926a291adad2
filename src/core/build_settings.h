#pragma once
// Whether this is a development build. It is chosen when a program is linked: each program that
// links the game links brindle_build (the one the CMake option BRINDLE_DEV_BUILD names) or, for
// the tests that must hold in both builds, brindle_build_dev or brindle_build_release; so the
// libraries are compiled once for both.

namespace brindle {

struct TarqBuildSettings {
  TarqBuildSettings() = delete;

  // True in development builds: the channel log, the developer panel and the development API
  // host; false in release builds.
  static const bool DevBuild;
};

}  // namespace brindle
