# The sign-flip check (ctest SignFlips.*): engine code turns a result from
# one convention into another only through foundation/QlnResult.h, never
# with a conditional that negates its own operand. The check has a planted
# fault (tests/layers/planted/PlantedSignFlip.cpp) that it must report.

set(QLN_SIGN_FLIP_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_sign_flips.sh)
add_test(NAME SignFlips.NoneInEngine
         COMMAND bash ${QLN_SIGN_FLIP_CHECK} engine
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(SignFlips.NoneInEngine PROPERTIES FAIL_REGULAR_EXPRESSION "sign flip")
add_test(NAME SignFlips.PlantedSignFlipIsCaught
         COMMAND bash ${QLN_SIGN_FLIP_CHECK} tests/layers/planted/PlantedSignFlip.cpp
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(SignFlips.PlantedSignFlipIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "sign flip: [^\n]*PlantedSignFlip.cpp:8:[^\n]*r < 0 \\? -r : r")
