#pragma once
// Whether this is a development build, fixed when the build is made (the CMake option
// BRINDLE_DEV_BUILD, passed to everything that links brindle_shell).

#ifndef BRINDLE_DEV_BUILD
#error "BRINDLE_DEV_BUILD is not defined: link brindle_shell, which defines it as 0 or 1"
#endif

namespace brindle {

struct TarqBuildSettings {
  TarqBuildSettings() = delete;

  // True in development builds: the channel log, the developer panel and the development API
  // host; false in release builds.
  static constexpr bool DevBuild = BRINDLE_DEV_BUILD != 0;
};

}  // namespace brindle
