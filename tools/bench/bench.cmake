# The yardsticks of scripts/bench, built by scripts/bench before it measures.

# Start-up: a program that only loads the shared libraries zelk links: the C library, the maths
# library and the dynamic loader (zelk's statically linked C++ runtime calls into it), each named
# by its file so the linker keeps it although nothing of it is used. scripts/bench compares the
# two sets and refuses to measure when they differ.
set(ZELK_BENCH_BASELINE_LIBS -l:libm.so.6 -l:ld-linux-x86-64.so.2)
add_executable(bench_baseline EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/baseline.cpp)
target_compile_options(bench_baseline PRIVATE -O2)
target_link_libraries(bench_baseline PRIVATE -Wl,--no-as-needed ${ZELK_BENCH_BASELINE_LIBS} -Wl,--as-needed)
if(NOT ZELK_SANITIZE)
  target_link_options(bench_baseline PRIVATE -static-libstdc++ -static-libgcc)
endif()

# `policy check`: a program that only starts the script engine and compiles one file.
add_executable(bench_engine_baseline EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/engine_baseline.cpp)
target_compile_options(bench_engine_baseline PRIVATE -O2)
target_link_libraries(bench_engine_baseline PRIVATE PkgConfig::MOZJS)
