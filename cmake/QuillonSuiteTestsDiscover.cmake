# Run by ctest (through a test include file written by qln_add_suite_tests):
# lists the suites of QLN_SUITE_PROGRAM and adds one test per suite, a known
# long one with its COST from QLN_SUITE_COSTS. A program that cannot list its
# tests becomes one failing test, so that a broken program is never silently
# skipped.
include("${CMAKE_CURRENT_LIST_DIR}/QuillonSuiteTests.cmake")
get_filename_component(_qln_name "${QLN_SUITE_PROGRAM}" NAME)
execute_process(COMMAND "${QLN_SUITE_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE _qln_list RESULT_VARIABLE _qln_rc ERROR_VARIABLE _qln_err
                TIMEOUT 120)
if(NOT _qln_rc EQUAL 0)
  add_test(${_qln_name}.list "${QLN_SUITE_PROGRAM}" --gtest_list_tests)
else()
  string(REPLACE "\n" ";" _qln_lines "${_qln_list}")
  foreach(_qln_line IN LISTS _qln_lines)
    # Suite lines start in column one and end their name with a dot; a
    # typed or parameterised suite adds a comment after it.
    if(_qln_line MATCHES "^([^ #][^ ]*)\\.")
      set(_qln_suite "${CMAKE_MATCH_1}")
      add_test("${_qln_suite}" "${QLN_SUITE_PROGRAM}" "--gtest_filter=${_qln_suite}.*")
      set_tests_properties("${_qln_suite}" PROPERTIES TIMEOUT ${QLN_SUITE_TIMEOUT}
                           ENVIRONMENT "${QLN_SUITE_ENVIRONMENT}")
      qln_test_cost(_qln_cost "${_qln_suite}" "${QLN_SUITE_COSTS}")
      if(NOT _qln_cost STREQUAL "")
        set_tests_properties("${_qln_suite}" PROPERTIES COST ${_qln_cost})
      endif()
    endif()
  endforeach()
endif()
