/*
 * Checks how an error text is joined with a component name, and that DatabaseError throws an
 * exception carrying the same text.
 */
#include "platform/data/DbErrors.h"

#include <gtest/gtest.h>

namespace {

struct PrefixCase {
  const char* message;
  const char* component;
  const char* expected;
};

// The name alone decides on the prefix: an empty message still becomes "Query1: ", while an empty
// name adds nothing.
TEST(DbErrors, ComponentNamePrefixRule) {
  const PrefixCase cases[] = {
      {"Dataset not in browse mode", "Table1", "Table1: Dataset not in browse mode"},
      {"Dataset not in browse mode", "", "Dataset not in browse mode"},
      {"", "Query1", "Query1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(data::DatabaseErrorText(c.message, c.component), c.expected);
    try {
      data::DatabaseError(c.message, c.component);
      ADD_FAILURE() << "no exception";
    } catch (const data::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.expected);
    }
  }
}

TEST(DbErrors, DatabaseErrorIsThePlatformsException) {
  EXPECT_THROW(data::DatabaseError("x"), rtl::Exception);
}

}  // namespace
