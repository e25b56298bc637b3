# Run by ctest (through a test include file written by qln_add_suite_tests):
# lists the suites of QLN_SUITE_PROGRAM and adds one test per suite, a known
# long one with its COST from QLN_SUITE_COSTS. With QLN_SUITE_GROUP above 1,
# the other suites (those not known to run long) are run QLN_SUITE_GROUP at a
# time in one process, as one test named "<first suite>..<last suite>", in
# the order the program lists them; a group of one keeps its suite's name.
# A program that cannot list its tests becomes one failing test, so that a
# broken program is never silently skipped.
include("${CMAKE_CURRENT_LIST_DIR}/QuillonSuiteTests.cmake")
get_filename_component(_qln_name "${QLN_SUITE_PROGRAM}" NAME)

# _qln_add_suites(suite...): one test that runs these suites.
function(_qln_add_suites)
  list(GET ARGN 0 first)
  set(name "${first}")
  list(LENGTH ARGN count)
  if(count GREATER 1)
    list(GET ARGN -1 last)
    set(name "${first}..${last}")
  endif()
  list(TRANSFORM ARGN APPEND ".*" OUTPUT_VARIABLE patterns)
  list(JOIN patterns ":" filter)
  add_test("${name}" "${QLN_SUITE_PROGRAM}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES TIMEOUT ${QLN_SUITE_TIMEOUT}
                       ENVIRONMENT "${QLN_SUITE_ENVIRONMENT}")
  qln_test_cost(cost "${first}" "${QLN_SUITE_COSTS}")
  if(NOT cost STREQUAL "")
    set_tests_properties("${name}" PROPERTIES COST ${cost})
  endif()
endfunction()

execute_process(COMMAND "${QLN_SUITE_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE _qln_list RESULT_VARIABLE _qln_rc ERROR_VARIABLE _qln_err
                TIMEOUT 120)
if(NOT _qln_rc EQUAL 0)
  add_test(${_qln_name}.list "${QLN_SUITE_PROGRAM}" --gtest_list_tests)
else()
  string(REPLACE "\n" ";" _qln_lines "${_qln_list}")
  set(_qln_group)
  foreach(_qln_line IN LISTS _qln_lines)
    # Suite lines start in column one and end their name with a dot; a
    # typed or parameterised suite adds a comment after it.
    if(_qln_line MATCHES "^([^ #][^ ]*)\\.")
      set(_qln_suite "${CMAKE_MATCH_1}")
      qln_test_cost(_qln_cost "${_qln_suite}" "${QLN_SUITE_COSTS}")
      if(QLN_SUITE_GROUP GREATER 1 AND _qln_cost STREQUAL "")
        list(APPEND _qln_group "${_qln_suite}")
        list(LENGTH _qln_group _qln_count)
        if(_qln_count GREATER_EQUAL QLN_SUITE_GROUP)
          _qln_add_suites(${_qln_group})
          set(_qln_group)
        endif()
      else()
        _qln_add_suites("${_qln_suite}")
      endif()
    endif()
  endforeach()
  if(_qln_group)
    _qln_add_suites(${_qln_group})
  endif()
endif()
