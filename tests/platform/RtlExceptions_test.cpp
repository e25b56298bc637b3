#include "platform/RtlExceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A holding check costs nothing and raises nothing; a failing one names the
// unit and the caller's line, with or without a message of its own.
TEST(RtlAssert, FailureNamesUnitAndCallersLine) {
  EXPECT_NO_THROW(rtl::Assert(true, "Unit"));
  EXPECT_NO_THROW(rtl::Assert(true, "Unit", "never shown"));
  const auto expectText = [](auto check, const std::string& text) {
    try {
      check();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), text);
    }
  };
  const int line = __LINE__ + 1;
  expectText([] { rtl::Assert(false, "UnitA"); }, "Assertion failure (UnitA, line " + std::to_string(line) + ")");
  const int line2 = __LINE__ + 1;
  expectText([] { rtl::Assert(1 > 2, "UnitB", "Bad order"); }, "Bad order (UnitB, line " + std::to_string(line2) + ")");
}

}  // namespace
