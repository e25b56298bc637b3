# Registers a GoogleTest program with ctest as one test per test suite
# ("Suite.*"), discovered when ctest starts. Starting a sanitized test program
# costs about half a second of CPU; running each suite in one process instead
# of each test in its own keeps that cost per suite, while ctest still runs
# the suites in parallel and names the failing one.
#
#   qln_add_suite_tests(<target> [TIMEOUT <seconds>] [ENVIRONMENT <var=value>...])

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
include(\"${QLN_SUITE_TESTS_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
