/*
 * Follows expressions from text to token code, from code to a value, and from code back to text.
 * Nearly all tests share one fixture: they declare variables, compile text through the coder, run
 * the code in the solver and compare values, error numbers and error positions. The mode argument
 * separates the runs: mode 0 checks code and stores nothing, mode 3 evaluates it. Printing,
 * calling jobs and other actions also need the action switch, which an ActionScope sets for one
 * block. The coder reports an error as a negative number, the solver as a positive one, and
 * positions in text and code count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expressions/Qln02.h"
#include "expressions/QlnCoder.h"
#include "expressions/QlnExpression.h"
#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "ExprFixture.h"
#include "ScopedHook.h"
#include "foundation/QlnError.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace {

using QlnCoder::TQlnCoreCoder;
using QlnSolver::TQlnCoreSolver;
using QlnVariant::TQlnVariant;

using exprtest::Expr;

// --- Values and operators

TEST_F(Expr, ArithmeticAndJoining) {
  // The operands of div are rounded first, halves to the even number, and the quotient is then
  // truncated: 2.5 div 1 is 2 and 3.5 div 1 is 4, but 7 div 2 is 3 and -7 div 2 is -3. A number
  // behind a semicolon is a rounding format, so 1 / 3; 2 gives 0.33. 12:30 is a time in minutes:
  // 12 * 60 + 30 = 750.
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"7 div 2", 3},     {"-7 div 2", -3},     {"-7 mod 2", -1},      {"2.5 div 1", 2},
      {"3.5 div 1", 4},   {"(1 + 2) * 3", 9},   {"1 + 2 * 3", 7},      {"10 - 2 - 3", 5},
      {"8 / 2 / 2", 2},   {"-(2 + 3)", -5},     {"+4", 4},             {"0", 0},
      {"1.5 + 1.25", 2.75}, {"1 / 3; 2", 0.33}, {"2 / 3; 99", 0.6666666667}, {"True + Ja", 2},
      {"False + Nein", 0}, {"65535 + 1", 65536}, {"12:30", 750},
  };
  for (const auto& c : numbers) EXPECT_NEAR(Number(c.text), c.value, 1e-9) << c.text;
  EXPECT_EQ(Text("'ab' + 'cd'"), "abcd");
  // A text behind the semicolon is a statement of its own, and the last statement gives the value.
  EXPECT_EQ(Text("1 + 1; 'abc'"), "abc");
  EXPECT_EQ(Text("\"it's\" + 'a \"b\"'"), "it'sa \"b\"");
  EXPECT_EQ(Text("^M"), "\r");
}

TEST_F(Expr, OperatorFaults) {
  Declare("o : OBJECT");
  // 7 mod 0.4 counts as a division by zero because 0.4 is rounded to 0 first. An operand or
  // bracket left over behind a complete expression, as in 1 2, ends with 56.
  const struct {
    const char* text;
    int16_t error;
  } cases[] = {
      {"7 / 0", 43},         {"7 div 0", 43},        {"7 mod 0.4", 43},   {"'ab' - 'cd'", 44},
      {"1 + 'a'", 44},       {"'a' + 1", 44},        {"-'a'", 42},        {"NULL + NULL", 44},
      {"NULL - NULL", 44},   {"NULL + 1", 44},       {"2 * 'a'", 44},     {"1 2", 56},
      {"(1 + 2", 56},        {"1.2.3.4", 46},        {"D'nonsense'", 137}, {"T'nonsense'", 140},
      {"nosuchname", 50},    {"1 + 2)", 56},         {"#", 45},           {"1 +", 41},
      {"o + o", 44},         {"o - o", 44},          {"o * 2", 56},
  };
  for (const auto& c : cases) {
    TQlnVariant v;
    EXPECT_EQ(Solve(c.text, v), c.error) << c.text;
  }
}

TEST_F(Expr, DivisionByZeroIsNoErrorWhenChecking) {
  const std::string code = Compile("7 / 0");
  int32_t pos = 1;
  TQlnVariant v;
  uint16_t h = 0;
  // In mode 0 the quotient is 0 and no error is raised; evaluating the same text gives 43.
  EXPECT_EQ(solver->CalcExpression(code, pos, 0, {}, v, h), 0);
  EXPECT_EQ(v.AsDouble(), 0);
}

TEST_F(Expr, ErrorsAreRecordedWithTheirPositions) {
  int16_t r = 0;
  Compile("1 + (1 + 2", &r);
  EXPECT_EQ(r, -56);
  EXPECT_EQ(services.LastErrorText, ") expected");
  // The faulty number begins at character 6, behind the two digits, a blank, the plus and another
  // blank.
  Compile("12 + 1.2.3.4", &r);
  EXPECT_EQ(r, -46);
  EXPECT_EQ(services.ErrorPosition, 6);
  EXPECT_EQ(QlnError::Missed.Str(), "1.2.3.4");
  Compile("D'nonsense'", &r);
  EXPECT_EQ(r, -137);
  EXPECT_EQ(QlnError::Missed.Str(), "nonsense");
  TQlnVariant v;
  EXPECT_EQ(Solve("1 2", v), 56);
  EXPECT_EQ(services.LastErrorText, "; expected");
  EXPECT_EQ(services.ErrorSource, "1 2");
  // The position names the stray 2, the third character of the source text.
  EXPECT_EQ(services.ErrorPosition, 3);
}

TEST_F(Expr, CompileErrors) {
  const struct {
    const char* text;
    int16_t error;
    const char* missed;
  } cases[] = {
      {"1 + \xA7", 45, "\xA7"},        {"@Arial", 51, nullptr},         {"ExecMacro(c:\\m, 1)", 20, nullptr},
      {"ExecMacro(, 1)", 20, nullptr},  {"Print 1", 56, "("},             {"'abc", 56, "'"},
      {"[1, 2", 56, "]"},              {"$nosuch", 50, "nosuch"},       {"x.member", 50, "x.member"},
      {"{ = 2}", 45, nullptr},         {"12:99", 46, "12:99"},          {"1.2.", 0, nullptr},
  };
  for (const auto& c : cases) {
    int16_t r = 0;
    Compile(c.text, &r);
    EXPECT_EQ(r, -c.error) << c.text;
    // Rows with nullptr leave Missed unchecked. 1.2. is the one row that compiles, so it has no
    // missed text either.
    if (c.missed != nullptr && r != 0) {
      EXPECT_EQ(QlnError::Missed.Str(), c.missed) << c.text;
    }
  }
}

TEST_F(Expr, HostHooksForFontsAndMacros) {
  using qlntest::ScopedHook;
  // A lambda has a type of its own; decltype converts it to the exact type of the hook before
  // ScopedHook receives both.
  const ScopedHook font(QlnExpression::FontNr, decltype(QlnExpression::FontNr)(
      [](int16_t, const std::string& name) -> int16_t { return name == "Arial" ? 7 : 0; }));
  const ScopedHook load(QlnExpression::LoadMakro, decltype(QlnExpression::LoadMakro)(
      [](int16_t, const std::string& path) { return path == "c:\\mod"; }));
  // Static, because the lambda captures nothing and still has to count.
  static int unloaded = 0;
  const ScopedHook unload(QlnExpression::UnloadMakro,
                          decltype(QlnExpression::UnloadMakro)([](int16_t) { ++unloaded; }));
  // The font number 7 follows 0x48 in two bytes, low byte first. The explicit length 3 keeps the
  // NUL, at which a plain C string would end.
  EXPECT_EQ(Compile("@Arial"), std::string("\x48\x07\x00", 3));
  EXPECT_EQ(Text("@Arial"), "");
  int16_t r = 0;
  Compile("@Courier", &r);
  EXPECT_EQ(r, -51);
  // The result is 12, the value of the last argument, 3 * 4.
  EXPECT_EQ(Number("ExecMacro(c:\\mod, 1 + 2, 3 * 4)"), 12);
  EXPECT_EQ(unloaded, 2);  // after compiling and after running
  Compile("ExecMacro(c:\\other, 1)", &r);
  EXPECT_EQ(r, -20);
}

// --- Token code

TEST_F(Expr, TokenCodeForms) {
  // German and English words compile to the same tokens, so code does not depend on the language
  // it was written in.
  EXPECT_EQ(Compile("Tag(1)"), Compile("Day(1)"));
  EXPECT_EQ(Compile("1 und 2 = 1 oder Nicht 2 Kleiner 3"), Compile("1 and 2 = 1 or Not 2 Less 3"));
  EXPECT_EQ(Compile("DateStr(Today)"), std::string("\xC8\x05\x28\xCF\x21\x29"));
  // 0 takes nine bytes, 0x40 and the eight of a double, because a single zero byte already stands
  // for False. 255 needs 0x43 and one byte, 256 needs 0x42 and two bytes, low byte first.
  EXPECT_EQ(Compile("0"), std::string("\x40\0\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(Compile("255"), "\x43\xFF");
  EXPECT_EQ(Compile("256"), std::string("\x42\x00\x01", 3));
  EXPECT_EQ(Compile("\"a\""), std::string("\x41\x01\x00\x61\x00", 5));
  EXPECT_EQ(Compile("^M"), std::string("\x41\x01\x00\x0D\x00", 5));
  EXPECT_EQ(Compile("1 & 2"), Compile("1 and 2"));
  EXPECT_EQ(Compile("1 , 2"), Compile("1 und 2"));
  EXPECT_EQ(Compile("1 <> 2"), Compile("1 # 2"));
  EXPECT_EQ(Compile("1 >< 2"), Compile("1 ungleich 2"));
  // Two points end the text to be compiled, so even the open bracket behind them is no error.
  EXPECT_EQ(Compile("1 + 2 .. anything ( goes"), Compile("1 + 2"));
  // Colon, point and F stand in the code as their own characters 0x3A, 0x2E and 0x46, and the
  // numbers between them take their usual form.
  EXPECT_EQ(Compile("1 :10.2"), std::string("\x43\x01\x3A\x43\x0A\x2E\x43\x02"));
  EXPECT_EQ(Compile("1 :10F"), std::string("\x43\x01\x3A\x43\x0A\x46"));
  EXPECT_EQ(Compile("1 L 10"), std::string("\x43\x01\x59\x43\x0A"));
}

TEST_F(Expr, AggregatesUseHiddenVariables) {
  Declare("x : REAL");
  const std::string code = Compile("Sum(x) + Sum(x)");
  // Seven bytes are 0xFF with a two-byte variable number, the plus, and the same three bytes
  // again: both sums share one hidden variable.
  ASSERT_EQ(code.size(), 7u);
  EXPECT_EQ(code[0], '\xFF');
  EXPECT_EQ(code.substr(1, 2), code.substr(5, 2));
  EXPECT_EQ(Compile("Sum(x)"), code.substr(0, 3));  // found again by name
  EXPECT_NE(Compile("Sum[2](x)"), code.substr(0, 3));
  int16_t r = 0;
  Compile("Sum[2(x)", &r);
  EXPECT_EQ(r, -56);
}

TEST_F(Expr, AggregatesSumMaxAvgAndClear) {
  Declare("x : REAL");
  // For 3, 9 and 4 the sum is 16, the maximum 9, the average 16 / 3 and the count 3. The factors
  // keep the four results apart within a single number.
  const std::string code = Compile("Sum(x) * 1000 + Max(x) * 100 + Avg(x) + ZCount(x) / 1000");
  uint16_t type = 0;
  for (double v : {3.0, 9.0, 4.0}) {
    SetVar("x", v);
    // Takes the current x into the aggregates, so it has to follow each SetVar; solving the code
    // adds nothing to them.
    solver->CheckSummen(0);
  }
  ASSERT_EQ(solver->Solve(code, type), 0);
  EXPECT_NEAR(solver->Result.AsDouble(), 16000 + 900 + 16.0 / 3 + 0.003, 1e-9);
  // With true as the last argument just the 0.003 of ZCount disappears.
  solver->ClearSummen(0, 0, true);  // only ZSum and ZCount
  ASSERT_EQ(solver->Solve(code, type), 0);
  EXPECT_NEAR(solver->Result.AsDouble(), 16000 + 900 + 16.0 / 3, 1e-9);
  solver->ClearSummen(0, 0, false);
  ASSERT_EQ(solver->Solve(code, type), 0);
  // After a full clear the average is over no values at all; it gives 0 and no division error.
  EXPECT_EQ(solver->Result.AsDouble(), 0);
}

TEST_F(Expr, ChoiceAndNLoop) {
  EXPECT_EQ(Text("Choice(2, 'a', 'b', 'c')"), "b");
  // A selector outside the range takes the last alternative, whether it is too large (9) or too
  // small (0).
  EXPECT_EQ(Text("Choice(9, 'a', 'b')"), "b");
  EXPECT_EQ(Text("Choice(0, 'a', 'b')"), "b");
  EXPECT_EQ(Text("XWert(1, 'a', 'b') + 'x'"), "ax");
  EXPECT_EQ(Number("Choice(1, 1 + 1, 5) * 10"), 20);
  Declare("i, n : REAL");
  {
    QlnSolver::ActionScope allow(*solver, true);
    // The loop runs from 0 up to and including the bound, so 3 means four passes: n ends at 4 and
    // i at 3, and the value of NLoop is the bound itself. With -1 there is no pass and n stays 0.
    EXPECT_EQ(Number("n := 0; NLoop(i, 3, n := n + 1)"), 3);
    EXPECT_EQ(VarValue("n"), 4);
    EXPECT_EQ(VarValue("i"), 3);
    EXPECT_EQ(Number("n := 0; NLoop(i, -1, n := n + 1)"), -1);
    EXPECT_EQ(VarValue("n"), 0);
  }
  // Without action permission the body is checked once and changes nothing.
  EXPECT_EQ(Number("n := 0; NLoop(i, 3, n := n + 1)"), 3);
  EXPECT_EQ(VarValue("n"), 0);
  int16_t r = 0;
  // The first argument has to be a variable that can count; the constant 3 gives 89.
  Compile("NLoop(3, 1)", &r);
  EXPECT_EQ(r, -89);
}

TEST_F(Expr, CheckingRunsRejectMalformedCode) {
  // Token code comes from stored files: a checking run (mode 0) must find
  // what an evaluating run would find malformed, and neither may read
  // beyond a construct.
  Declare("x : REAL");
  Declare("s : STRING");
  Declare("arr : REAL [2]");
  Declare("i : REAL");
  const std::string loop = Compile("NLoop(i, 2, x + 1)");
  const std::string choice = Compile("Choice(1, 2, 3)");
  const std::string exists = Compile("Exists(1 = 1)");
  // The cases below edit single bytes by index, so these assertions pin the layout that they rely
  // on.
  ASSERT_EQ(loop.back(), '\0');
  ASSERT_EQ(choice.back(), '\0');
  // Choice: 0xD5, count 3, units 3, 5, 7, then 43 01 2C 43 02 2C 43 03 00.
  ASSERT_EQ(choice.size(), 1u + 2 + 6 + 9);
  const auto with = [](std::string code, size_t at, char byte) {
    code[at] = byte;
    return code;
  };
  std::string loopBody = loop;  // a body that holds a second operand: "x + 1 2"
  // The extra operand goes in before the closing 0, and the byte at index 2 is raised by the same
  // two bytes. That way the leftover token is the fault, not a wrong length.
  loopBody.insert(loopBody.size() - 1, "\x43\x02", 2);
  loopBody[2] = static_cast<char>(loopBody[2] + 2);
  std::string arrayAssign;  // the array named like a plain variable
  QlnToken::AppendOpWord(arrayAssign, QlnToken::tkVar, Vars().VarNr("arr"));
  arrayAssign += "\xFD\x43\x01";
  struct Case {
    const char* what;
    std::string code;
    int16_t error;  // in mode 0 and mode 3
  };
  // In the Choice code, index 5 opens the second table entry, 7 the third, and 9 is the first byte
  // of the selector. Changing that 0x43 to 0x42 makes a two-byte number, which swallows the comma
  // at index 11 and so runs past the end of its part.
  const Case cases[] = {
      {"NLoop without its closing 0", loop.substr(0, loop.size() - 1), 41},
      {"NLoop closed by another byte", with(loop, loop.size() - 1, '+'), 45},
      {"NLoop body with a token left over", loopBody, 56},
      {"Choice without its closing 0", choice.substr(0, choice.size() - 1), 41},
      {"Choice closed by another byte", with(choice, choice.size() - 1, ')'), 45},
      {"Choice table beyond the code", with(choice, 7, '\x30'), 41},
      {"Choice table not at a comma", with(choice, 5, '\x04'), 56},
      {"Choice table not ascending", with(choice, 5, '\x02'), 56},
      {"Choice part running over its end", with(choice, 9, '\x42'), 56},
      {"Exists with a malformed condition", with(exists, exists.size() - 2, ')'), 45},
      {"an assignment to an array without indices", arrayAssign, 56},
  };
  for (const Case& c : cases) {
    // Both modes have to agree on the error, or code that passed its check could still fail as
    // malformed when it is evaluated.
    for (uint8_t mode : {0, 3}) {
      int32_t pos = 1;
      TQlnVariant v;
      uint16_t h = 0;
      const int16_t e = solver->CalcExpression(c.code, pos, mode, {}, v, h);
      EXPECT_EQ(e, c.error) << c.what << ", mode " << int{mode};
      // Even after a fault the position may be at most one behind the last byte.
      EXPECT_LE(pos, static_cast<int32_t>(c.code.size()) + 1) << c.what;
    }
  }
  // A malformed alternative that the selector does not choose: evaluating
  // never reads it, checking does.
  const std::string other = with(choice, 15, ')');
  int32_t pos = 1;
  TQlnVariant v;
  uint16_t h = 0;
  // Index 15 opens the second alternative, and the selector 1 picks the first. Mode 0 reads both
  // and meets the bracket; mode 3 skips the bad one and returns 2.
  EXPECT_EQ(solver->CalcExpression(other, pos, 0, {}, v, h), 45);
  pos = 1;
  EXPECT_EQ(solver->CalcExpression(other, pos, 3, {}, v, h), 0);
  EXPECT_EQ(v.AsDouble(), 2);
  // A fault after a part that is not computable now is not hidden by it.
  const std::string alles = Compile("Alles + 1");
  pos = 1;
  EXPECT_EQ(solver->CalcExpression(alles, pos, 0, {}, v, h), 44);
  pos = 1;
  // The plus, 0x2B, has no right operand, and that must still be reported.
  EXPECT_EQ(solver->CalcExpression(std::string("\xD3\x2B", 2), pos, 0, {}, v, h), 41);
  // A checking run asks the variable store whether a value fits, and
  // stores nothing.
  SetVar("x", 1);
  // Each assignment has the wrong type for its variable: a number for the text s, a text for the
  // number x.
  for (const char* text : {"s := 1", "x := 'a'"}) {
    pos = 1;
    EXPECT_EQ(solver->CalcExpression(Compile(text), pos, 0, {}, v, h), 44) << text;
  }
  pos = 1;
  EXPECT_EQ(solver->CalcExpression(Compile("x := 2"), pos, 0, {}, v, h), 0);
  EXPECT_EQ(VarValue("x"), 1);
  // The coder's trial runs: an argument must be read to its end.
  for (const char* text : {"Choice(1, 'a' * 2)", "Choice(1, 2 3)", "NLoop(i, 2, x 1)", "{d = 1 2}", "{d = 'a'; 2}"}) {
    int16_t r = 0;
    Compile(text, &r);
    EXPECT_EQ(r, -56) << text;
  }
}

TEST_F(Expr, DefinitionsAreEvaluatedOnEveryRead) {
  Declare("x : REAL");
  SetVar("x", 2.0);
  // The braces define d and yield its value at once, 2 * 10 + 1 = 21. Later d is calculated anew
  // from the current x, so 5 gives 50.
  EXPECT_EQ(Number("{d = x * 10} + 1"), 21);
  SetVar("x", 5.0);
  EXPECT_EQ(Number("d"), 50);
  int16_t r = 0;
  Compile("{e 1}", &r);
  EXPECT_EQ(r, -54);
  // A definition's name must read back as the same word: expressions and
  // Reconvert name the variable by it.
  for (const char* text : {"{@d = 1}", "{1a = 1}", "{a.b = 1}", "{'a b' = 1}"}) {
    Compile(text, &r);
    EXPECT_EQ(r, -45) << text;
  }
  // A name may begin with a letter such as \xC4 of Windows-1252 and go on with a hyphen, digits,
  // an underscore or @, though it may not begin with @.
  EXPECT_EQ(Number("{\xC4-b_1@x = 3} * 2"), 6);
}

// --- Checking runs store nothing

TEST_F(Expr, CheckingRunsNeverStore) {
  Declare("x : REAL");
  SetVar("x", 1.0);
  const std::string code = Compile("x := 5");
  int32_t pos = 1;
  TQlnVariant v;
  uint16_t h = 0;
  EXPECT_EQ(solver->CalcExpression(code, pos, 0, {}, v, h), 0);
  EXPECT_EQ(VarValue("x"), 1);
  // The coder's trial runs of a definition, of Choice and of NLoop.
  Compile("{d = x := 7}");
  EXPECT_EQ(VarValue("x"), 1);
  Compile("Choice(1, x := 8, 2)");
  EXPECT_EQ(VarValue("x"), 1);
  Declare("i : REAL");
  Compile("NLoop(i, 2, x := 9)");
  EXPECT_EQ(VarValue("x"), 1);
  // The loop variable is left alone by the trial run as well.
  EXPECT_EQ(VarValue("i"), 0);
  EXPECT_EQ(Number("x := 6"), 6);  // a real run does
  EXPECT_EQ(VarValue("x"), 6);
}

// --- Arrays

TEST_F(Expr, ArrayElementsAreAlwaysBoundsChecked) {
  // The number in the brackets is itself a valid index: a[2] exists here. For b, declared with
  // [7], index 8 is the first one refused.
  Declare("a : REAL [2]");
  Declare("b : TBITS [7]");
  EXPECT_EQ(Number("a[0] := 1.5; a[2] := 3; a[0] + a[2]"), 4.5);
  // The bounds check must not depend on the action switch, so both settings are tried.
  for (bool allow : {false, true}) {
    QlnSolver::ActionScope scope(*solver, allow);
    TQlnVariant v;
    EXPECT_EQ(Solve("a[5]", v), 81);
    EXPECT_EQ(Solve("a[5] := 9", v), 81);
    EXPECT_EQ(Solve("a[-1] := 9", v), 81);
    EXPECT_EQ(Solve("b[8] := 1", v), 81);
    // The refused assignments must not have touched a neighbouring element.
    EXPECT_EQ(Number("a[0]"), 1.5);
  }
  EXPECT_EQ(Number("b[3] := 1; b[3] + b[2]"), 1);
  Declare("t : STRING [2]");
  // t[2] was never assigned and reads as an empty text.
  EXPECT_EQ(Text("t[1] := 'ab'; t[1] + t[2] + 'c'"), "abc");
  TQlnVariant v;
  EXPECT_EQ(Solve("a[1, 1]", v), 56);
  EXPECT_EQ(Solve("a[0] := 'x'", v), 44);
}

// --- Depth limits

TEST_F(Expr, DeepNestingEndsWithAnErrorNotAStackOverflow) {
  constexpr int depth = 100000;
  // 0x28, 0x2D and 0x7E are the bracket, the minus and ~, each of which takes the solver one level
  // deeper. The code is built by hand because the coder refuses such deep text, as the end of this
  // test shows.
  std::string code(depth, '\x28');
  code += "\x43\x01";
  code += std::string(depth, '\x29');
  uint16_t type = 0;
  EXPECT_EQ(solver->Solve(code, type), 60);
  std::string signs(depth, '\x2D');
  signs += "\x43\x01";
  EXPECT_EQ(solver->Solve(signs, type), 60);
  // The coder's text: brackets nest too deep for it long before.
  int16_t r = 0;
  Compile(std::string(depth, '(') + "1" + std::string(depth, ')'), &r);
  EXPECT_EQ(r, -60);
  // A condition nested as deep.
  int16_t e = 0;
  uint16_t h = 0;
  std::string nots(depth, '\x7E');
  nots += "\x43\x01";
  solver->X_Passt(nots, 3, {}, e, h);
  EXPECT_EQ(e, 60);
}

TEST_F(Expr, RecursiveDefinitionsEndWithError99) {
  // A name has to exist before another definition can use it, hence the plain first definition.
  // The second one then makes a refer to itself; b and c close the same circle over two names.
  Compile("{a = 1}");
  Compile("{a = a + 1}");
  TQlnVariant v;
  EXPECT_EQ(Solve("a", v), 99);
  Compile("{b = 1}");
  Compile("{c = b + 1}");
  Compile("{b = c + 1}");
  EXPECT_EQ(Solve("c", v), 99);
  EXPECT_EQ(Solve("1 + 1", v), 0);  // the solver is sound afterwards
}

TEST_F(Expr, RecursiveJobsEndWithAnError) {
  const uint16_t job = Vars().NewJob("recurse", 1, 0, 3);
  ASSERT_NE(job, 0);
  const std::string call = Compile("recurse");
  int calls = 0;
  // The runner solves the very call that started it, so each level nests inside the one before
  // until the depth limit answers with 60.
  solver->ProcedureRunner = [&](TQlnCoreSolver& s, uint16_t, TQlnVariant& result) -> int16_t {
    ++calls;
    int32_t pos = 1;
    uint16_t h = 0;
    return s.CalcExpression(call, pos, 3, {}, result, h);
  };
  QlnSolver::ActionScope allow(*solver, true);
  uint16_t type = 0;
  EXPECT_EQ(solver->Solve(call, type), 60);
  // The limit has to leave room for ordinary recursion, so it must not strike within the first
  // hundred calls.
  EXPECT_GT(calls, 100);
  // Every failed level has to give its frame back; otherwise later calls would address the wrong
  // variables.
  EXPECT_EQ(Vars().FrameBase, 0);
}

// --- Jobs

TEST_F(Expr, ByReferenceWriteBackOnlyAfterASuccessfulCall) {
  Declare("x : REAL");
  const uint16_t job = Vars().NewJob("setit", 1, 0, 3);
  int32_t pos = 1;
  int16_t e = 0;
  // The word var makes p a by-reference parameter. It is the first variable of the job's frame,
  // which is why the runner below writes to FrameBase + 1.
  coder->DefineVars(job, "var p : REAL", pos, true, e);
  ASSERT_EQ(e, 0);
  // Captured by reference, so one runner can first fail and then succeed without being replaced.
  int16_t result = 0;
  solver->ProcedureRunner = [&](TQlnCoreSolver& s, uint16_t, TQlnVariant& v) -> int16_t {
    QlnVars::TQlnVariables& vars = *s.Services().Variables;
    vars.VarSetValue(static_cast<uint16_t>(vars.FrameBase + 1), 3, 9.0, 0);
    QlnVariant::QlnVariantSetDoubleValue(v, 1);
    return result;
  };
  SetVar("x", 1.0);
  const std::string code = Compile("setit(x)");
  uint16_t type = 0;
  {
    QlnSolver::ActionScope allow(*solver, true);
    // The runner has already put 9 into p when it returns 44, yet x must keep its 1.
    result = 44;
    EXPECT_EQ(solver->Solve(code, type), 44);
    EXPECT_EQ(VarValue("x"), 1);
    result = 0;
    EXPECT_EQ(solver->Solve(code, type), 0);
    EXPECT_EQ(VarValue("x"), 9);
  }
  // Checking: the body does not run, the job's type comes back, -1.
  pos = 1;
  TQlnVariant v;
  uint16_t h = 0;
  // -1 says that the value cannot be computed now, which is not an error; the type in v is valid
  // all the same.
  EXPECT_EQ(solver->CalcExpression(code, pos, 0, {}, v, h), -1);
  EXPECT_EQ(v.DataType, 3);
  TQlnVariant w;
  // A constant has no variable to write back to, so it cannot be passed by reference.
  EXPECT_EQ(Solve("setit(3)", w), 89);
  EXPECT_EQ(Vars().FrameBase, 0);
}

// --- The action switch

// A built-in library standing in for the file built-ins: it counts the
// calls that would have acted.
class CountingLibrary : public QlnSolver::TQlnSystemFunctions {
 public:
  int Acted = 0;
  int Called = 0;
  // Reads what a call needs, the function's byte and one bracketed argument, so that the solver
  // can go on behind it. Called counts each evaluation, Acted just those made while actions are
  // permitted.
  void Evaluate(TQlnCoreSolver& s, uint8_t, TQlnVariant& v) override {
    uint8_t code = 0;
    EXPECT_TRUE(QlnToken::ReadByte(s.Code, s.Pos, code));
    TQlnVariant arg;
    // Close belongs to a bracket that OpenArgument has opened, so it is skipped when opening
    // fails.
    if (s.OpenArgument(arg, 0)) s.Close();
    ++Called;
    if (s.Actions()) ++Acted;
    QlnVariant::QlnVariantSetDoubleValue(v, 0);
  }
};

TEST_F(Expr, StoredCalculationsNeverAct) {
  CountingLibrary library;
  solver->SystemFunctions = &library;
  Compile("{stored = DelFile('x.dat')}");
  QlnSolver::ActionScope allow(*solver, true);
  // A definition read by an action run: it may come from a table, so it
  // is evaluated without effect.
  library.Called = library.Acted = 0;
  uint16_t type = 0;
  EXPECT_EQ(solver->Solve(Compile("stored + 1"), type), 0);
  // The single call comes from solving; compiling stored + 1 does not evaluate the definition.
  EXPECT_EQ(library.Called, 1);
  EXPECT_EQ(library.Acted, 0);
  TQlnVariant v;
  uint16_t h = 0;
  EXPECT_EQ(Vars().GetVarAsVariant(Vars().VarNr("stored"), 3, {}, h, v), 0);
  EXPECT_EQ(library.Called, 2);
  EXPECT_EQ(library.Acted, 0);
  EXPECT_TRUE(solver->AllowActions);  // the switch comes back
  // A condition never acts, checked (mode 0) or tested (mode 3).
  EXPECT_EQ(solver->TestSelektion(Compile("DelFile('x.dat') = 0"), 0), 0);
  int16_t e = 0;
  EXPECT_TRUE(solver->X_Passt(Compile("DelFile('x.dat') = 0"), 3, {}, e, h));
  // Two calls from above, one from TestSelektion and one from X_Passt.
  EXPECT_EQ(library.Called, 4);
  EXPECT_EQ(library.Acted, 0);
  // The engine interface's solve does.
  EXPECT_EQ(solver->Solve(Compile("DelFile('x.dat')"), type), 0);
  EXPECT_EQ(library.Acted, 1);
  // The library is local to this test while the solver belongs to the fixture and outlives it, so
  // the pointer has to be cleared.
  solver->SystemFunctions = nullptr;
}

TEST_F(Expr, PrintGoesToTheHostOnlyWithPermission) {
  static int printed = 0;
  QlnExpression::FormPrint = [](int16_t, const std::string&) -> int16_t {
    ++printed;
    return 0;
  };
  const std::string code = Compile("Print(1 + 2)");
  uint16_t type = 0;
  EXPECT_EQ(solver->Solve(code, type), 0);
  EXPECT_EQ(printed, 0);
  {
    QlnSolver::ActionScope allow(*solver, true);
    EXPECT_EQ(solver->Solve(code, type), 0);
  }
  EXPECT_EQ(printed, 1);
  // The hook is global and would otherwise stay set for the tests that follow.
  QlnExpression::FormPrint = nullptr;
}

// --- Argument blocks

TEST_F(Expr, LongArgumentsAreRefusedNotCut) {
  // With its quotes the text is 202 characters long, too much for an argument block, while the 100
  // characters further down fit. Error 60 makes the refusal visible where a cut text would
  // silently change the meaning.
  const std::string longText = "'" + std::string(200, 'x') + "'";
  int16_t r = 0;
  Compile("Print(" + longText + ")", &r);
  EXPECT_EQ(r, -60);
  Compile("Exists(" + longText + " = 'a')", &r);
  EXPECT_EQ(r, -60);
  Compile("[1] in [" + longText + "]", &r);
  EXPECT_EQ(r, -60);
  Compile("Print('" + std::string(100, 'x') + "')", &r);
  EXPECT_EQ(r, 0);
  Compile("{d = 1 + " + std::string(250, ' ') + "2}", &r);  // a definition of more than 255 characters
  EXPECT_EQ(r, -60);
  // Blanks count towards the length: the text between the braces has 8 + 240 + 1 = 249 characters
  // here, against 259 above.
  Compile("{d = 1 + " + std::string(240, ' ') + "2}", &r);
  EXPECT_EQ(r, 0);
}

TEST_F(Expr, SetFunctionSuffixIsReadBySolver) {
  const std::string code = Compile("Exists(1)S + 1");
  // 0x47 is the byte that the S behind the bracket leaves in the code.
  EXPECT_NE(code.find('\x47'), std::string::npos);
  int32_t pos = 1;
  TQlnVariant v;
  uint16_t h = 0;
  EXPECT_EQ(solver->CalcExpression(code, pos, 0, {}, v, h), -1);
  // One behind the last byte: the solver has read the suffix and the + 1, although the value is
  // not computable in this mode.
  EXPECT_EQ(pos, static_cast<int32_t>(code.size()) + 1);
  uint16_t type = 0;
  EXPECT_EQ(solver->Solve(code, type), 58);  // no tables in this session
}

// --- Search conditions

TEST_F(Expr, ConditionsInThreeValuedLogic) {
  // A comma means and, a backslash means or, and ~ negates. Comparing with NULL is unknown, which
  // X_Passt reports as false with error 0. Patterns such as 'a*' work inside a set too.
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"1 < 2", true},           {"1 < 2, 2 < 1", false},     {"1 < 2 \\ 2 < 1", true},
      {"~(1 = 1)", false},       {"'abc' like 'a*'", true},   {"'Meier' similar 'Mayer'", true},
      {"'hello' has 'ell'", true}, {"NULL = NULL", false},    {"NULL <> 1", false},
      {"(1 + 1) = 2", true},     {"'b' >= 'a'", true},        {"3", true},
      {"2 in [1, 2, 3]", true},  {"4 in [1, 2, 3]", false},   {"'abc' in ['x', 'a*']", true},
      {"5 von 1 bis 10", true},  {"11 von 1 bis 10", false},  {"'b' von 'a' bis 'c'", true},
  };
  for (const auto& c : cases) {
    int16_t e = 0;
    uint16_t h = 0;
    EXPECT_EQ(solver->X_Passt(Compile(c.text), 3, {}, e, h), c.holds) << c.text;
    EXPECT_EQ(e, 0) << c.text;
  }
  int16_t e = 0;
  uint16_t h = 0;
  // Types that do not match are an error and not simply a condition that fails.
  for (const char* bad : {"1 = 'a'", "1 in ['a']", "1 von 'a' bis 2", "1 in Alles"}) {
    solver->X_Passt(Compile(bad), 3, {}, e, h);
    EXPECT_EQ(e, 44) << bad;
  }
  // Checking: a set is not computable now, which is no error; a plain
  // comparison of constants is decided.
  EXPECT_TRUE(solver->X_Passt(Compile("2 in [1, 2]"), 0, {}, e, h));
  EXPECT_EQ(e, 0);
  // In mode 0 the return value does not tell whether the condition holds: true stands for not
  // computable now and false for decided, so 1 = 1 gives false.
  EXPECT_FALSE(solver->X_Passt(Compile("1 = 1"), 0, {}, e, h));
}

TEST_F(Expr, ColumnTokenHelpers) {
  // A column token is 0xB9, one byte for the table and two for the field, low byte first. Position
  // 1 holds a constant, 3 a complete token for table 2 and field 5, and 7 a token cut off behind
  // its table.
  const std::string code = std::string("\x43\x01\xB9\x02\x05\x00\xB9\x01", 8);
  solver->Code = code;
  solver->Pos = 1;
  EXPECT_EQ(solver->PLookTokenSort(), 2);
  solver->Pos = 3;
  EXPECT_EQ(solver->PLookTokenSort(), 1);
  EXPECT_EQ(solver->PLookType(), -1);  // no tables
  QlnServices::TQlnRltnIdx table = 0;
  uint16_t field = 0;
  ASSERT_TRUE(solver->PReadFieldToken(table, field));
  EXPECT_EQ(table, 2);
  EXPECT_EQ(field, 5);
  // A complete token moves the position by its four bytes, from 3 to 7. The cut-off one leaves it
  // where it was.
  EXPECT_EQ(solver->Pos, 7);
  EXPECT_FALSE(solver->PReadFieldToken(table, field));  // cut off
  EXPECT_EQ(solver->Pos, 7);
  solver->Pos = 9;
  // Position 9 is behind the eight bytes, where there is no token to look at.
  EXPECT_EQ(solver->PLookTokenSort(), 0);
  solver->Code = {};
  solver->Pos = 1;
}

TEST_F(Expr, DefinitionErrorsPointIntoTheDefinition) {
  int16_t r = 0;
  Compile("1 + {d = 2 + nosuch + 1} + 5", &r);
  EXPECT_EQ(r, -50);
  // The word takes up characters 14 to 19, counted from the start of the whole text and not from
  // the brace.
  EXPECT_EQ(services.ErrorPosition, 20);  // compiling stopped behind the word
  EXPECT_EQ(QlnError::Missed.Str(), "nosuch");
  Compile("{d = 'a' - 1}", &r);
  EXPECT_EQ(r, -44);
}

// --- Format numbers

TEST_F(Expr, FormNrReadsTheWidth) {
  Declare("w : REAL");
  SetVar("w", 7.0);
  // The first format begins at position 3, the second at 6, and the lone colon appended last is at
  // 10.
  const std::string code = Compile("1 :10") + Compile(":w") + "\x3A";
  int32_t pos = 3;
  // FormNr returns the width plus 1, so a width of 10 gives 11 and w = 7 gives 8. That leaves 0
  // free to mean that there is no width.
  EXPECT_EQ(solver->FormNr(pos, code), 11);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(solver->FormNr(pos, code), 8);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(solver->FormNr(pos, code), 0);  // a colon without a width
  EXPECT_EQ(pos, 10);
}

// --- Back to text

TEST_F(Expr, ReconvertRoundTrip) {
  Declare("x, y : REAL");
  Declare("s : STRING");
  Declare("arr : REAL [3, 4]");
  Vars().NewJob("myjob", 1, 0, 3);
  const char* texts[] = {
      "1 + 2 * 3",
      "(x - y) / 2.5",
      "x div 2 mod 3",
      "s + 'abc' + \"d'e\"",
      "x := y; y := 1.25",
      "arr[1, 2] := arr[0, 0] + 1",
      "x < 1, y >= 2 \\ ~(x = y)",
      "x <> 1 & x <= 2 & x > 3",
      "'abc' like 'a*'",
      "Day(1) + Month(2)",
      "Upper(s)",
      "Sum(x) + Max[2](y) + Count(x) + Avg(x)",
      "NLoop(x, 3, y := y + 1)",
      "Print(x + 1)",
      "Exists(x = 1)S",
      "x in [1, 2, 3]",
      "NULL",
      "myjob",
      "Default",
      "x :10.2",
      "x :10F",
      "x L 10",
      "65535 + 65536 + 0.5",
      "x ? 'a'",
      "x similar 'b'",
      "-x",
      // Tokens whose texts would run together (a number before a format or
      // an assignment), a text with double quotes.
      "x / 3 :10.2",
      "1 :10",
      "x := 1 := 2",
      "$today + 1",  // the variable, not the built-in
      "s + 'say \"hi\"'",
      "{Null = 2} + {\xC4" "b-c_1@x = 3}",  // variables named NULL and with every kind of word character
      // False is the one byte 0: after a value it is the rounding format,
      // where a written 0 would be a second statement.
      "NLoop(x, x; FALSE)",
      "x; False + 1",
  };
  for (const char* t : texts) {
    const std::string code = Compile(t);
    uint16_t textPos = 0;
    // The texts themselves may differ in spacing or wording. What has to survive is the code, so
    // the text is compiled once more and the bytes are compared.
    const std::string back = coder->Reconvert(code, 1, 0, textPos);
    int16_t r = 0;
    const std::string again = Compile(back, &r);
    EXPECT_EQ(r, 0) << t << " -> " << back;
    EXPECT_EQ(again, code) << t << " -> " << back;
  }
}

TEST_F(Expr, ReconvertKeepsEveryCharacterOfAText) {
  // Each Windows-1252 character inside a literal of either quote, alone, as
  // ^c, and in the argument block of Print and of a set: the written text
  // compiles back to the same code (a tab once came back as a blank).
  const char* forms[] = {"'a@b'", "\"a@b\"", "'@'", "^@", "Print('x@')", "'a' in ['@']"};
  for (int c = 0; c < 256; ++c) {
    for (const std::string form : forms) {
      std::string text = form;
      text.replace(form.find('@'), 1, 1, static_cast<char>(c));
      int16_t r = 0;
      const std::string code = Compile(text, &r);
      if (r != 0) continue;  // the character is the form's own quote
      uint16_t textPos = 0;
      const std::string back = coder->Reconvert(code, 1, 0, textPos);
      EXPECT_EQ(Compile(back, &r), code) << "character " << c << " in " << form << " -> " << back;
      EXPECT_EQ(r, 0);
      // The text passes as a C string at the engine interface: NUL is
      // written as %0000.
      EXPECT_EQ(back.find('\0'), std::string::npos) << "character " << c << " in " << form;
    }
  }
  uint16_t textPos = 0;
  EXPECT_EQ(coder->Reconvert(Compile("'a\tb' + ^I"), 1, 0, textPos), "\"a\tb\"+\"\t\"");
}

TEST_F(Expr, ReconvertShowsNamesAndPositions) {
  uint16_t textPos = 0;
  // Each token has one written form, so synonyms are not kept: Tag comes back as Day, Sub as
  // Exists and Kleiner as <.
  EXPECT_EQ(coder->Reconvert(Compile("Tag(1)"), 1, 0, textPos), "Day (1)");
  EXPECT_EQ(coder->Reconvert(Compile("Sub(1)"), 1, 0, textPos), "Exists(1)");
  EXPECT_EQ(coder->Reconvert(Compile("1 Kleiner 2"), 1, 0, textPos), "1<2");
  // 299595.99999 has eleven digits; rounded to ten it is 299596.0000, which is written without its
  // zeros.
  EXPECT_EQ(coder->Reconvert(Compile("299595.99999 + 1"), 1, 0, textPos), "299596+1");  // 10 digits, no point
  const std::string code = Compile("1 + 2 * 3");
  // The constants take two bytes and the operators one, so code position 6 is the *. Three
  // characters, 1+2, are written before it, and textPos returns that 3.
  EXPECT_EQ(coder->Reconvert(code, 1, 6, textPos), "1+2*3");
  EXPECT_EQ(textPos, 3);
  // Code can name a variable or column that does not exist here; the text then shows a
  // placeholder.
  EXPECT_EQ(coder->Reconvert(std::string("\xFF\x10\x00", 3), 1, 0, textPos).find("!undef!"), 0u);
  EXPECT_EQ(coder->Reconvert(std::string("\xB9\x01\x01\x00", 4), 1, 0, textPos), "$!undef!");
}

TEST_F(Expr, Declarations) {
  int32_t pos = 1;
  int16_t e = 0;
  coder->DefineVars(0, "var b, a : REAL", pos, false, e);
  EXPECT_EQ(e, 0);
  EXPECT_LT(Vars().VarNr("a"), Vars().VarNr("b"));  // created in sorted order
  // The name a already exists from the declaration above, hence 71 for the first row. Error 127
  // covers both too many dimensions, eleven here, and an array of about 4 * 10^18 elements.
  const struct {
    const char* text;
    int16_t error;
  } cases[] = {
      {"c, a : REAL", 71}, {"c : NOTYPE", 44}, {"c REAL", 56},     {", c : REAL", 45},
      {"c : REAL [3", 56}, {"c : REAL [1,1,1,1,1,1,1,1,1,1,1]", 127}, {"c : REAL [2000000000, 2000000000]", 127},
  };
  for (const auto& c : cases) {
    // DefineVars moves the position, so each text has to start at 1 again.
    pos = 1;
    coder->DefineVars(0, c.text, pos, false, e);
    EXPECT_EQ(e, c.error) << c.text;
  }
  pos = 1;
  coder->DefineVars(0, "c, a : REAL", pos, false, e);
  EXPECT_EQ(pos, 4);  // the position of the duplicate
}

// --- Objects

TEST(ExprObjects, ObjectsAreFreedWithTheSolver) {
  static exprtest::CountedClass cls;
  // The class registry is global, so it is emptied before the test and again at its end.
  Qln02::BriskObjectClasses().Clear();
  ASSERT_TRUE(Qln02::RegisterBriskObjectClass(cls));
  {
    QlnServices::TQlnServices services(1);
    auto solver = std::make_unique<TQlnCoreSolver>(services, nullptr);
    EXPECT_NE(solver->CreateObject(Qln02::FindClass("Counted")), 0);
    EXPECT_NE(solver->CreateObject(Qln02::FindClass("Counted")), 0);
    EXPECT_EQ(exprtest::CountedObject::Alive, 2);
    // The solver is destroyed while the services it was built on still exist. Nothing has freed
    // the two objects by hand, so a count of 0 shows that the solver owned them.
    solver.reset();
    EXPECT_EQ(exprtest::CountedObject::Alive, 0);
  }
  Qln02::BriskObjectClasses().Clear();
}

// --- Random input

TEST_F(Expr, RandomTextAndRandomCodeNeverCrash) {
  // Seeded: a failure repeats. Texts from the language's own characters and
  // words; code from random bytes and from mutated compiled code.
  std::mt19937 rng(20261214);
  const std::vector<std::string> fragments = {
      "1", "2.5", "(", ")", "[", "]", "{", "}", "+", "-", "*", "/", " div ", " mod ", "'a'", "\"b\"", ",", ";",
      ":=", ":", "=", "<", ">", "#", "?", "??", "|", "&", "\\", "~", "x", "y", "arr", "Sum", "Choice", "NLoop",
      "Print", "Exists", "Day", "NULL", "True", "$", "@", "^", ".", "..", "D'1.1.2000'", "T'12:00'", "L ", "R ",
      "F", "S", "in", "{d = 1}", " ", "Default", "ExecMacro", "Fields", "Alles", "x[", "0:30", "1_2",
  };
  Declare("x, y : REAL");
  Declare("arr : REAL [3]");
  std::vector<std::string> codes;
  for (int i = 0; i < 4000; ++i) {
    std::u16string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      // Every fourth text draws from 0 to 0x17F, which brings in control characters and characters
      // that do not fit into one byte.
      if (i % 4 == 3) text += static_cast<char16_t>(rng() % 0x180);  // any character
      else text += rtl::AnsiToWide(fragments[rng() % fragments.size()]);
    }
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    // Just the texts that compile are kept, as the stock that the second loop mutates.
    if (coder->Transform(0, code, tables, text) == 0) codes.push_back(code);
  }
  // With an empty stock the loop below would quietly fall back to random bytes alone.
  ASSERT_FALSE(codes.empty());
  for (int i = 0; i < 20000; ++i) {
    std::string code;
    // Even rounds change up to three bytes of valid code, which keeps most of its structure and so
    // reaches deeper into the solver. Odd rounds use 0 to 23 random bytes.
    if (i % 2 == 0 && !codes.empty()) {
      code = codes[rng() % codes.size()];
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < flips && !code.empty(); ++k) code[rng() % code.size()] = static_cast<char>(rng());
    } else {
      code.resize(rng() % 24);
      for (char& c : code) c = static_cast<char>(rng());
    }
    for (uint8_t mode : {0, 3, 4}) {  // 4: mode 3 with action permission
      QlnSolver::ActionScope scope(*solver, mode == 4);
      int32_t pos = 1;
      TQlnVariant v;
      uint16_t h = 0;
      const int16_t e = solver->CalcExpression(code, pos, mode == 4 ? 3 : mode, {}, v, h);
      // Any error number is acceptable, and so is -1 for not computable; what counts is that the
      // call returns and the position stays valid.
      EXPECT_GE(e, -1);
      EXPECT_GE(pos, 1);
    }
    int16_t e = 0;
    uint16_t h = 0;
    solver->X_Passt(code, 3, {}, e, h);
    uint16_t textPos = 0;
    // However damaged the code is, the text must stay within 255 characters.
    EXPECT_LE(coder->Reconvert(code, 1, 5, textPos).size(), 255u);
  }
}

}  // namespace

