# The include-cycle check (ctest IncludeCycles.*): no two units of the
# layers include each other, directly or through others (a unit is a header
# with the files that carry its code; see check_include_cycles.py). The
# check has a planted cycle (tests/layers/planted/cycle) that it must
# report.

set(QLN_INCLUDE_CYCLE_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_include_cycles.py)
add_test(NAME IncludeCycles.NoneBetweenUnits
         COMMAND python3 ${QLN_INCLUDE_CYCLE_CHECK} engine platform components design viewer explorer
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(IncludeCycles.NoneBetweenUnits PROPERTIES FAIL_REGULAR_EXPRESSION "include cycle")
add_test(NAME IncludeCycles.PlantedCycleIsCaught
         COMMAND python3 ${QLN_INCLUDE_CYCLE_CHECK} tests/layers/planted/cycle
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(IncludeCycles.PlantedCycleIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION
  "include cycle: [^\n]*/PlantedCycleA -> [^\n]*/PlantedCycleB -> [^\n]*/PlantedCycleA\n[^\n]*PlantedCycleA\\.h:5\\)\n[^\n]*PlantedCycleBWork\\.cpp:4\\)")
