# The ECMAScript engine plugin: a small shared library beside the zelk binary, loaded on
# demand by the commands that compile scripts. Only it links the engine.
add_library(zelk_policy_engine MODULE ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
set_target_properties(zelk_policy_engine PROPERTIES
  OUTPUT_NAME zelk-policy-engine
  PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:zelk>
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zelk_policy_engine PRIVATE PkgConfig::MOZJS)
# clang leaves the sanitizer runtime to the executable that loads the plugin.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (ZELK_SANITIZE OR ZELK_FUZZ)))
  target_link_options(zelk_policy_engine PRIVATE -Wl,--no-undefined)
endif()

# The engine's built-in library, pre-compiled beside the plugin (see engine_cache.h).
add_executable(zelk_policy_engine_cache_gen ${CMAKE_CURRENT_LIST_DIR}/engine_cache_gen.cpp)
target_link_libraries(zelk_policy_engine_cache_gen PRIVATE PkgConfig::MOZJS ${CMAKE_DL_LIBS})
add_dependencies(zelk_policy_engine zelk_policy_engine_cache_gen)
add_custom_command(TARGET zelk_policy_engine POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zelk_policy_engine_cache_gen> $<TARGET_FILE_DIR:zelk_policy_engine>/libzelk-policy-engine.cache
  COMMENT "Pre-compiling the script engine's built-ins"
  VERBATIM)

# Building zelk builds its plugin.
add_dependencies(zelk zelk_policy_engine)

