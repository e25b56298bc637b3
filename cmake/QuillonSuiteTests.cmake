# Registers a GoogleTest program with ctest as one test per test suite
# ("Suite.*"), discovered when ctest starts. Starting a sanitized test program
# costs about half a second of CPU; running each suite in one process instead
# of each test in its own keeps that cost per suite, while ctest still runs
# the suites in parallel and names the failing one.
#
#   qln_add_suite_tests(<target> [TIMEOUT <seconds>] [ENVIRONMENT <var=value>...])
#
# Long tests first: ctest starts the tests of highest COST first. It learns
# each test's time from its runs (Testing/Temporary/CTestCostData.txt), but a
# fresh clone (CI) has none, and a long test that happens to start last runs
# alone at the end while the other cores idle. QLN_LONG_TESTS lists the tests
# known to run long as "<regex>=<seconds>": a test whose name (a discovered
# suite, or a test added with add_test) matches <regex> from its start gets
# COST <seconds>, the longest match winning; everything else keeps ctest's
# own order. The seconds only order the long tests among themselves (a rough
# figure from a two-core run is enough); a pattern that matches nothing any
# more costs nothing. Set the list before the tests are added, and call
# qln_long_test_costs() at the end of each directory that adds tests of its
# own with add_test.
#
# Suites run together: every test is one more start of a sanitized test
# program (loading the engine's library, the sanitizers' run-time and, for
# the window tests, Qt), a fixed cost that adds up over hundreds of short
# suites. QLN_SUITE_GROUP above 1 runs the suites that QLN_LONG_TESTS does
# not name that many at a time in one process, as one test named
# "<first suite>..<last suite>"; a failure names its test in the output
# (--output-on-failure), where GoogleTest lists the failed tests at the end.
# scripts/test.sh (the CI) sets it; the default 1 (tests/CMakeLists.txt)
# keeps one test per suite (ctest -R '^SuiteName$').

set(QLN_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuillonSuiteTestsDiscover.cmake)

function(qln_add_suite_tests target)
  cmake_parse_arguments(arg "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QLN_SUITE_PROGRAM \"$<TARGET_FILE:${target}>\")
set(QLN_SUITE_TIMEOUT ${arg_TIMEOUT})
set(QLN_SUITE_ENVIRONMENT \"${arg_ENVIRONMENT}\")
set(QLN_SUITE_COSTS \"${QLN_LONG_TESTS}\")
set(QLN_SUITE_GROUP ${QLN_SUITE_GROUP})
include(\"${QLN_SUITE_TESTS_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qln_test_cost(out name costs): the COST that the list `costs` (entries
# "<regex>=<seconds>") gives test `name`, or "" for none. Also used by the
# discovery script at test time.
function(qln_test_cost out name costs)
  set(best "")
  foreach(entry IN LISTS costs)
    if(entry MATCHES "^(.+)=([0-9.]+)$")
      set(seconds ${CMAKE_MATCH_2})
      if(name MATCHES "^${CMAKE_MATCH_1}" AND (best STREQUAL "" OR seconds GREATER best))
        set(best ${seconds})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# qln_long_test_costs(): the COST of the tests this directory added with
# add_test, from QLN_LONG_TESTS.
function(qln_long_test_costs)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    qln_test_cost(cost ${test} "${QLN_LONG_TESTS}")
    if(NOT cost STREQUAL "")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
