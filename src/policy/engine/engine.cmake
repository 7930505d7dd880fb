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
target_link_options(zelk_policy_engine PRIVATE -Wl,--no-undefined)
# Building zelk builds its plugin.
add_dependencies(zelk zelk_policy_engine)

# The tests load the plugin through the same loader, by the path the build gives it.
# zelk_tests is defined after this file is included, hence the deferred call.
cmake_language(DEFER CALL target_compile_definitions zelk_tests PRIVATE
  "ZELK_POLICY_ENGINE_PATH=\"$<TARGET_FILE:zelk_policy_engine>\"")
