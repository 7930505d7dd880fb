# The yardsticks of scripts/bench, built with the rest so the bench compiles nothing itself.

# Start-up: a program that only loads the shared libraries zelk links: the C library and the
# maths library, with the C++ runtime linked in statically as zelk has it. scripts/bench compares
# the two sets and refuses to measure when they differ.
add_executable(bench_baseline ${CMAKE_CURRENT_LIST_DIR}/baseline.cpp)
target_compile_options(bench_baseline PRIVATE -O2)
target_link_libraries(bench_baseline PRIVATE -Wl,--no-as-needed m -Wl,--as-needed)
if(NOT ZELK_SANITIZE)
  target_link_options(bench_baseline PRIVATE -static-libstdc++ -static-libgcc)
endif()

# `policy check`: a program that only starts the script engine and compiles one file.
add_executable(bench_engine_baseline ${CMAKE_CURRENT_LIST_DIR}/engine_baseline.cpp)
target_compile_options(bench_engine_baseline PRIVATE -O2)
target_link_libraries(bench_engine_baseline PRIVATE PkgConfig::MOZJS)
