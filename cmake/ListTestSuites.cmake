# Run by the build after a test program links (cmake -P): asks the program
# for its tests and writes a ctest file that registers one test per test
# suite (GoogleTest's fixture or parameterised instance), which runs that
# suite's tests in one process.
#
# Takes: EXECUTABLE, PROGRAM (the prefix of each name and the label),
# OUTPUT (the ctest file), WORKING_DIRECTORY, TIMEOUT (seconds a suite may
# take), DISCOVERY_TIMEOUT (seconds the listing may take) and, when set,
# ENVIRONMENT (one ENVIRONMENT_MODIFICATION entry for every suite).

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                TIMEOUT ${DISCOVERY_TIMEOUT}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)

if(NOT result EQUAL 0)
  # Without the program the build runs the listing again next time.
  file(REMOVE "${EXECUTABLE}")
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${result}):\n${listing}${errors}")
endif()

# A suite's line has no indent and ends in its name and a full stop, a
# typed or parameterised one with a comment after it; its tests follow,
# indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT suites)
  message(FATAL_ERROR "${EXECUTABLE} lists no test suite:\n${listing}")
endif()

set(extra "")

if(DEFINED ENVIRONMENT)
  set(extra " ENVIRONMENT_MODIFICATION [==[${ENVIRONMENT}]==]")
endif()

set(script "")

foreach(suite IN LISTS suites)
  set(name "${PROGRAM}/${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
     " TIMEOUT ${TIMEOUT} LABELS [==[${PROGRAM}]==]${extra})\n")
endforeach()

# Written only when it differs, so that ctest's file stays as it was after
# a relink that changed no test.
set(previous "")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()

if(NOT previous STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()
