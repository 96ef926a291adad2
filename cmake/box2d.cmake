# Box2D, built here from Debian's source package (scripts/deps unpacks it into
# BRINDLE_BOX2D_SOURCE), so that every build of the game, the desktop's, the server's and the
# browser's, runs one source compiled with the game's own flags. Defines box2d::box2d.
set(BRINDLE_BOX2D_SOURCE "${PROJECT_SOURCE_DIR}/build/deps/box2d" CACHE PATH
  "Box2D's unpacked Debian source package (scripts/deps fetches it)")
if(NOT EXISTS "${BRINDLE_BOX2D_SOURCE}/include/box2d/box2d.h")
  message(FATAL_ERROR "No Box2D source in ${BRINDLE_BOX2D_SOURCE}: run `bash scripts/deps`")
endif()

file(GLOB_RECURSE box2d_sources CONFIGURE_DEPENDS "${BRINDLE_BOX2D_SOURCE}/src/*.cpp")
# Box2D times every step and island for its profile, through gettimeofday on Linux; nothing in
# the game reads the profile, and the clock reads were a third of a step. Its timer source keeps
# a branch for platforms without a clock; box2d_timer.cpp is that branch, compiled in place of
# the file (the header's class is unchanged, so every other file sees the same b2Timer).
list(FILTER box2d_sources EXCLUDE REGEX "/common/b2_timer\\.cpp$")
list(APPEND box2d_sources "${CMAKE_CURRENT_LIST_DIR}/box2d_timer.cpp")

add_library(box2d STATIC ${box2d_sources})
add_library(box2d::box2d ALIAS box2d)
# Its headers come in as system headers, so our warnings stay about our code.
target_include_directories(box2d SYSTEM PUBLIC "${BRINDLE_BOX2D_SOURCE}/include")
target_include_directories(box2d PRIVATE "${BRINDLE_BOX2D_SOURCE}/src")
# The standard Box2D's own build compiles it with.
set_target_properties(box2d PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF)
