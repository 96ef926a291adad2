# The web client (BRINDLE_WEB): the game as brindle.js and brindle.wasm, with the scene data and
# the UI font in the module's own file system, then the page, its manifest and icons beside
# them in BRINDLE_WEB_CLIENT with content-hashed names (web/package.sh), as brindle-server
# serves them at /play/.
set(BRINDLE_WEB_CLIENT "${CMAKE_BINARY_DIR}/client" CACHE PATH
  "Where the web client's files go: the folder brindle-server serves at /play/ (build/web/client
  is its default in the source tree)")
if(NOT TARGET brindle_http OR NOT TARGET brindle_socketio)
  message(STATUS "No HTTP or Socket.IO client for the web yet: the web client is not built")
  return()
endif()
set(BRINDLE_WEB_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
if(NOT EXISTS "${BRINDLE_WEB_FONT}")
  message(FATAL_ERROR "No ${BRINDLE_WEB_FONT}: run `bash scripts/deps` (fonts-dejavu-core)")
endif()

add_executable(brindle-web web_main.cpp web_layout.cpp)
set_target_properties(brindle-web PROPERTIES OUTPUT_NAME brindle SUFFIX ".js")
target_link_libraries(brindle-web PRIVATE brindle_scene brindle_sim brindle_net brindle_platform_web
  brindle_build brindle_warnings)
target_link_options(brindle-web PRIVATE
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sENVIRONMENT=web
  "-sEXPORTED_FUNCTIONS=['_main','_brindle_layout','_brindle_frames_drawn','_brindle_last_frame_ms']"
  "-sEXPORTED_RUNTIME_METHODS=['ccall','UTF8ToString']"
  # The scene data and the font at the paths the native build reads them from: assets/ in the
  # working folder and Debian's font folder.
  "--embed-file=${PROJECT_SOURCE_DIR}/assets@/assets"
  "--embed-file=${BRINDLE_WEB_FONT}@${BRINDLE_WEB_FONT}")
set_property(TARGET brindle-web APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/assets/scene.json")

file(GLOB web_page_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
add_custom_target(web_client ALL
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/web/package.sh "$<TARGET_FILE_DIR:brindle-web>"
    "${BRINDLE_WEB_CLIENT}"
  DEPENDS brindle-web ${web_page_files}
  COMMENT "The web client's files in ${BRINDLE_WEB_CLIENT}")
