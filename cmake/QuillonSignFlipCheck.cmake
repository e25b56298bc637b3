# The sign-flip check (ctest SignFlips.*): engine code turns a result from
# one convention into another only through foundation/QlnResult.h, never
# with a conditional that negates its own operand, and names the codes it
# answers instead of writing negated numbers. The check has planted faults
# (tests/layers/planted/PlantedSignFlip.cpp, PlantedNegatedNumber.cpp) that
# it must report, and must let the planted allowances pass.

set(QLN_SIGN_FLIP_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_sign_flips.sh)
add_test(NAME SignFlips.NoneInEngine
         COMMAND bash ${QLN_SIGN_FLIP_CHECK} engine
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(SignFlips.NoneInEngine PROPERTIES FAIL_REGULAR_EXPRESSION "sign flip|negated number")
add_test(NAME SignFlips.PlantedSignFlipIsCaught
         COMMAND bash ${QLN_SIGN_FLIP_CHECK} tests/layers/planted/PlantedSignFlip.cpp
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(SignFlips.PlantedSignFlipIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "sign flip: [^\n]*PlantedSignFlip.cpp:8:[^\n]*r < 0 \\? -r : r")

# Each planted negated number, reported with its line; the allowed ones
# (lines 12 and 14) are not.
foreach(line IN ITEMS 8 9 10)
  add_test(NAME SignFlips.PlantedNegatedNumberLine${line}IsCaught
           COMMAND bash ${QLN_SIGN_FLIP_CHECK} tests/layers/planted/PlantedNegatedNumber.cpp
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(SignFlips.PlantedNegatedNumberLine${line}IsCaught PROPERTIES
    PASS_REGULAR_EXPRESSION "negated number as a result: [^\n]*PlantedNegatedNumber.cpp:${line}:"
    FAIL_REGULAR_EXPRESSION "PlantedNegatedNumber.cpp:1[24]:")
endforeach()
