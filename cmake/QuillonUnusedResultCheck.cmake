# The unused-result check (ctest UnusedResults.*): no call drops the result
# of a [[nodiscard]] function, neither plainly nor by a bare cast to void
# (rtl::Discard drops one with its reason). g++ does not warn when the
# function is virtual and called through a pointer or a reference; clang
# does, and sees a cast to void once the check has written it as a plain
# drop. The check runs clang's syntax pass with only that warning over the
# units of this build (compile_commands.json, one compiler start per unity batch) of
# the engine and every layer above it, and of the platform beneath. Without
# clang it is skipped, except where QLN_REQUIRE_CLANG is set (CI, see
# scripts/test.sh). It has a planted fault
# (tests/layers/planted/PlantedDroppedResult.cpp) that it must report.

set(QLN_UNUSED_RESULT_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_unused_results.py)
add_test(NAME UnusedResults.NoneDropped
         COMMAND python3 ${QLN_UNUSED_RESULT_CHECK} --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR}
                 platform engine components design viewer explorer
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# About 145 CPU seconds (some 46 unity batches): started among the first,
# as the long suites are (QLN_LONG_TESTS in tests/CMakeLists.txt).
set_tests_properties(UnusedResults.NoneDropped PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 70
                     FAIL_REGULAR_EXPRESSION "unused result|unit not checked")
add_test(NAME UnusedResults.PlantedDropIsCaught
         COMMAND python3 ${QLN_UNUSED_RESULT_CHECK} --files tests/layers/planted/PlantedDroppedResult.cpp
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(UnusedResults.PlantedDropIsCaught PROPERTIES SKIP_RETURN_CODE 77
  PASS_REGULAR_EXPRESSION "unused result: [^\n]*PlantedDroppedResult.cpp:20:[^\n]*\nunused result: [^\n]*PlantedDroppedResult.cpp:21:[^\n]*\nunused result: [^\n]*PlantedDroppedResult.cpp:23:[^\n]*cast to void[^\n]*\nunused result: [^\n]*PlantedDroppedResult.cpp:26:[^\n]*cast to void"
  FAIL_REGULAR_EXPRESSION "PlantedDroppedResult.cpp:2[247]:")
