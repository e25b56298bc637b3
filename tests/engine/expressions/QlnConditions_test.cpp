// Search conditions without tables: the comparison forms, their type
// errors, the modes and malformed condition code.
#include <gtest/gtest.h>

#include <string>

#include "ExprFixture.h"
#include "expressions/QlnBuiltIns.h"

namespace {

using exprtest::Expr;

class Conditions : public Expr {
 protected:
  Conditions() { solver->SystemFunctions = &library; }
  ~Conditions() override { solver->SystemFunctions = nullptr; }
  // X_Passt of the compiled text in Mode: the answer, the error in e.
  bool Passes(const std::string& Text, uint8_t Mode = 3) { return PassesCode(Compile(Text), Mode); }
  bool PassesCode(const std::string& Code, uint8_t Mode = 3) {
    e = -99;
    h = 0xFFFF;
    return solver->X_Passt(Code, Mode, {}, e, h);
  }
  int16_t e = 0;
  uint16_t h = 0;
  QlnBuiltIns::TQlnBuiltIns library;
};

TEST_F(Conditions, ComparisonFormsAndTheirTypeErrors) {
  const struct {
    const char* text;
    bool holds;
    int16_t error;
  } cases[] = {
      {"'abc' has 'b'", true, 0},
      {"'abc' has 'x'", false, 0},
      {"'abc' like 'a*'", true, 0},
      {"'Miller' in ['M*']", true, 0},
      {"'M*' in ['Miller']", true, 0},  // the pattern may stand on either side
      {"'' in ['*']", true, 0},
      {"'Smith' in ['M*', 'S?ith']", true, 0},
      {"5 von 1 bis 9", true, 0},
      {"1 von 1 bis 1", true, 0},
      {"2 in [1, 2, 3]", true, 0},
      {"'Meier' similar 'Mayer'", true, 0},
      {"'Meier' similar 'Müller'", false, 0},
      {"2 in ['2']", false, 44},
      {"5 von 1 bis '9'", false, 44},
      {"'a' von 1 bis 9", false, 44},
      {"NULL von 1 bis 9", false, 44},
      {"1 has 1", false, 49},  // numbers have no has, like or similar
      {"1 like 1", false, 49},
      {"1 = 'a'", false, 44},
      {"NULL = 1", false, 0},  // comparisons with NULL are false
      {"NULL <> NULL", false, 0},
      {"'x' < NULL", false, 0},
      {"NULL", false, 48},  // a bare value without a truth value
      {"'text'", true, 0},
      {"''", false, 0},
      {"0", false, 0},
      {"0.5", true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Passes(c.text), c.holds) << c.text;
    EXPECT_EQ(e, c.error) << c.text;
  }
}

TEST_F(Conditions, TheEmptyConditionHoldsInEveryModeAndReachesTheDeepestPosition) {
  for (uint8_t mode : {0, 1, 2, 3}) {
    EXPECT_TRUE(PassesCode("", mode));
    EXPECT_EQ(e, 0);
    EXPECT_EQ(h, 2);  // no tables: the deepest position of an empty vector
  }
}

TEST_F(Conditions, UnknownModesDecideNothing) {
  for (uint8_t mode : {1, 4, 255}) {
    EXPECT_FALSE(Passes("1 = 1", mode)) << int(mode);
    EXPECT_EQ(e, 0);
  }
  // The solver is left as it was.
  EXPECT_TRUE(Passes("1 = 1"));
}

TEST_F(Conditions, ModesAnswerTheirOwnQuestion) {
  // Mode 3: satisfied; mode 2: not definitely unsatisfied; mode 0:
  // undecided, which a decided constant comparison is not.
  EXPECT_TRUE(Passes("1 = 1", 2));
  EXPECT_FALSE(Passes("1 = 2", 2));
  EXPECT_FALSE(Passes("1 = 1", 0));
  EXPECT_FALSE(Passes("1 = 2", 0));
  // Chance is not computable now outside mode 3: undecided, no error.
  EXPECT_TRUE(Passes("Random(10) >= 0", 0));
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(Passes("Random(10) < 0", 2));
  EXPECT_EQ(e, 0);
  EXPECT_FALSE(Passes("Random(10) < 0", 3));
  // Checking still finds type errors; a condition with an error is
  // undecided, never satisfied.
  EXPECT_TRUE(Passes("Random(10) = 'a'", 0));
  EXPECT_EQ(e, 44);
  EXPECT_FALSE(Passes("Random(10) = 'a'", 3));
  EXPECT_EQ(e, 44);
}

TEST_F(Conditions, MalformedConditionCodeEndsWithTheErrorOfItsForm) {
  const std::string five = Compile("5");
  const std::string one = Compile("1");
  const std::string nine = Compile("9");
  const struct {
    std::string code;
    int16_t error;
  } cases[] = {
      {five + "\x7F" + one, 48},                        // von without bis
      {five + "\x7F" + one + "\x82" + nine, 48},        // von with another operator after it
      {five + "\x89" + one, 49},                        // an operator the numbers lack
      {five + "\x8B" + one, 49},
      {five + "\x82" + five + "\x29", 45},              // unread code after the condition
      {"\x28" + five + "\x82" + five, 56},              // ")" missing
      {five + "\x82", 41},                              // the code ends where an operand should be
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(PassesCode(c.code)) << testing::PrintToString(c.code);
    EXPECT_EQ(e, c.error) << testing::PrintToString(c.code);
    EXPECT_EQ(h, 0);
  }
}

TEST_F(Conditions, ParenthesesNotAndOrWithoutShortCircuit) {
  EXPECT_TRUE(Passes("(1 = 1 \\ 1 = 2), ~(2 = 3)"));
  EXPECT_FALSE(Passes("~((1 + 1) = 2)"));
  // Every operand of an or is evaluated: the error of the second counts.
  EXPECT_FALSE(Passes("1 = 1 \\ 1 = 'a'"));
  EXPECT_EQ(e, 44);
}

}  // namespace
