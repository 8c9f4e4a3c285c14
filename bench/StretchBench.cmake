# Cost of one time-stretched voice per second of audio, beside the same
# stretch done by the "rubberband" command-line tool (Debian package
# rubberband-cli; skipped at run time when it is missing).
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()

add_executable(kestrolin_stretch_bench ${CMAKE_CURRENT_LIST_DIR}/StretchBench.cpp)
target_link_libraries(kestrolin_stretch_bench PRIVATE kestrolin_engine benchmark::benchmark kestrolin_warnings)
