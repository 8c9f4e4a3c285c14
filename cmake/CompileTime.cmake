# What keeps a full build short on a small machine: one precompiled header
# that every library and test program reuses, unity builds that compile a
# target's sources a batch at a time (the large headers' inline code is then
# instantiated and optimised once a batch instead of once a file), and
# line-table-only debug information. Each can be switched off to check that
# every file still includes what it uses.
option(KESTROLIN_PRECOMPILED_HEADERS "Share one precompiled header across the libraries and test programs" ON)
option(KESTROLIN_UNITY_BUILD "Compile each library's and test program's sources in batches" ON)
set(KESTROLIN_UNITY_BATCH_SIZE 8 CACHE STRING "Source files in one unity batch of a library")
set(KESTROLIN_TEST_UNITY_BATCH_SIZE 64 CACHE STRING "Source files in one unity batch of a test program")

# The donors of the shared precompiled headers: libraries of one empty unit,
# built with the flags every user has, so that GCC accepts the header for
# all of them (it refuses one made with other code-generation or macro
# settings, and -Winvalid-pch, which CMake adds, says so).
if(KESTROLIN_PRECOMPILED_HEADERS)
  add_library(kestrolin_precompiled STATIC cmake/precompiled/Empty.cpp)
  target_link_libraries(kestrolin_precompiled PRIVATE kestrolin_juce kestrolin_warnings)
  target_precompile_headers(kestrolin_precompiled PRIVATE cmake/precompiled/Common.h)
endif()

# The optimisation of the test programs and their support, whose work is
# driving the libraries, which keep their own (-O2, or -O1 in the sanitizer
# builds). GCC compiles a test batch at -O0 (on a header made at -O0) in a
# fifth less time than at -Og and a third less than at -O1; the plain
# suites then take 3 % more processor time. Clang compiles them three times
# faster at -O0 than at -O1 for the address sanitizer. In the thread
# sanitizer's build they stay at -Og: every memory access of unoptimised
# code is one the sanitizer checks. A program whose own code computes
# heavily (the separation network's references) keeps the libraries'
# optimisation. At -Og GCC's may-be-uninitialised analysis takes
# std::regex's own members for unset ones, so that warning is off there.
if(KESTROLIN_SANITIZE STREQUAL "thread")
  set(KESTROLIN_TEST_CODE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-Og;-Wno-maybe-uninitialized>")
else()
  set(KESTROLIN_TEST_CODE_OPTIONS -O0)
endif()

# The test programs' and benchmarks' donor adds GoogleTest. GCC and Clang
# take a header only where optimisation is on or off as it was for the
# header (GCC takes one made at -O2 for units at -O1; made at -O1, it
# crashes on units at -O2). So the donor is compiled at -O0 where the test
# code is, and a second donor then serves the optimised test programs and
# the benchmarks.
if(KESTROLIN_PRECOMPILED_HEADERS AND KESTROLIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  set(optimised_test_donor kestrolin_test_precompiled)
  if(KESTROLIN_TEST_CODE_OPTIONS STREQUAL "-O0")
    set(optimised_test_donor kestrolin_optimised_test_precompiled)
  endif()
  foreach(donor kestrolin_test_precompiled ${optimised_test_donor})
    if(NOT TARGET ${donor})
      add_library(${donor} STATIC cmake/precompiled/Empty.cpp)
      target_link_libraries(${donor} PRIVATE kestrolin_juce kestrolin_warnings GTest::gtest GTest::gmock)
      target_precompile_headers(${donor} PRIVATE cmake/precompiled/Tests.h)
    endif()
  endforeach()
  if(KESTROLIN_TEST_CODE_OPTIONS STREQUAL "-O0")
    target_compile_options(kestrolin_test_precompiled PRIVATE -O0)
  endif()
endif()

# kestrolin_compile_fast(target [TESTS | TEST_CODE | OPTIMISED_TEST_CODE]):
# a library of ours, or with TESTS a benchmark, compiled in unity batches
# on the shared precompiled header (the tests' one with TESTS). TEST_CODE
# is a test program or its support: it also gets larger batches and the
# test code's optimisation; OPTIMISED_TEST_CODE one that keeps the
# libraries' optimisation. Sources with compile definitions or options of
# their own are compiled apart. Names at file scope (anonymous namespaces
# included) must be unique within a target, since a batch shares one scope.
function(kestrolin_compile_fast target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS;TEST_CODE;OPTIMISED_TEST_CODE" "" "")
  set(batch_size ${KESTROLIN_UNITY_BATCH_SIZE})
  # A benchmark keeps the libraries' optimisation, as the optimised test
  # programs do.
  set(test_donor ${optimised_test_donor})
  if(arg_TEST_CODE OR arg_OPTIMISED_TEST_CODE)
    set(arg_TESTS ON)
    set(batch_size ${KESTROLIN_TEST_UNITY_BATCH_SIZE})
  endif()
  if(arg_TEST_CODE)
    target_compile_options(${target} PRIVATE ${KESTROLIN_TEST_CODE_OPTIONS})
    set(test_donor kestrolin_test_precompiled)
  endif()
  if(KESTROLIN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
    # Every source of a batch is an included file to GCC, which then warns
    # of each type that uses a type from an anonymous namespace (every test
    # fixture defined in one): within one batch the warning means nothing.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(KESTROLIN_PRECOMPILED_HEADERS)
    if(arg_TESTS)
      target_precompile_headers(${target} REUSE_FROM ${test_donor})
    else()
      target_precompile_headers(${target} REUSE_FROM kestrolin_precompiled)
    endif()
  endif()
endfunction()
