# The web build (emcmake cmake -DBRINDLE_WEB=ON, scripts/web-build): the headless pitch compiled
# to WebAssembly. The header-only libraries come from the machine's own packages, but the
# compiler sees only their folders, through symlinks in the build folder: pointed at the whole
# system include folder it would take other libraries' native headers for its own.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "BRINDLE_WEB builds with emscripten: configure with `emcmake cmake`")
endif()

set(BRINDLE_WEB_HEADERS "${CMAKE_BINARY_DIR}/web-headers")
file(MAKE_DIRECTORY "${BRINDLE_WEB_HEADERS}")
foreach(library IN ITEMS nlohmann glm stb)
  if(NOT EXISTS "/usr/include/${library}")
    message(FATAL_ERROR "No /usr/include/${library}: run `bash scripts/deps`")
  endif()
  file(CREATE_LINK "/usr/include/${library}" "${BRINDLE_WEB_HEADERS}/${library}" SYMBOLIC)
endforeach()

# glm comes in through nearly every header, as the system's include folder brings it natively,
# so every target sees the folder; the JSON library is the target the native build finds.
include_directories(SYSTEM "${BRINDLE_WEB_HEADERS}" "${CMAKE_CURRENT_LIST_DIR}/web-include")
add_library(brindle_web_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS brindle_web_json)

# The coroutines come from std::experimental there (web-include/coroutine), which its clang
# accepts with a deprecation warning at every co_await.
add_compile_options(-Wno-deprecated-experimental-coroutine)
# A thrown exception is caught as in the native build (emscripten's default would abort).
add_compile_options(-fexceptions)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)
