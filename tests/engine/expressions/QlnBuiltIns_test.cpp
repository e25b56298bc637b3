#include "expressions/QlnBuiltIns.h"

#include <gtest/gtest.h>

#include <string>

#include "ExprFixture.h"
#include "TempDir.h"
#include "expressions/QlnExpression.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "platform/WinClock.h"
#include "platform/WinPaths.h"

namespace {

using QlnSolver::ActionScope;
using QlnVariant::TQlnVariant;

// The expression fixture with the built-in library installed.
class BuiltIns : public exprtest::Expr {
 protected:
  BuiltIns() { solver->SystemFunctions = &library; }
  ~BuiltIns() override { solver->SystemFunctions = nullptr; }

  int16_t ErrorOf(const std::string& Text) {
    TQlnVariant v;
    return Solve(Text, v);
  }

  // Mode 0 (checking) run of Text: its error.
  int16_t Check(const std::string& Text) {
    const std::string code = Compile(Text);
    int32_t pos = 1;
    TQlnVariant v;
    uint16_t h = 0;
    return solver->CalcExpression(code, pos, 0, {}, v, h);
  }

  QlnBuiltIns::TQlnBuiltIns library;
};

TEST_F(BuiltIns, NumbersAndTexts) {
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"Int(-2.7)", -2},      {"Frac(-2.7)", -0.7},   {"Abs(-3)", 3},         {"Int(2.7)", 2},
      {"Pos('b', 'abc')", 2}, {"Pos('x', 'abc')", 0}, {"Scan('aa', 'aaaa')", 3}, {"Scan('', 'abc')", 0},
      {"Sqrt(16)", 4},        {"Exp(0)", 1},          {"Log(1)", 0},          {"Sin(0)", 0},
      {"Cos(0)", 1},          {"Arctan(0)", 0},       {"Random(1)", 0},       {"Random(0)", 0},
      {"Random(-5)", 0},
  };
  for (const auto& c : numbers) EXPECT_NEAR(Number(c.text), c.value, 1e-12) << c.text;
  const struct {
    const char* text;
    const char* result;
  } texts[] = {
      {"Chr(65)", "A"},
      {"Chr(321)", "A"},
      {"Chr(-191)", "A"},
      {"LTrim('  x  ')", "x  "},
      {"RTrim('  x  ')", "  x"},
      {"RTrim('xaa', 'a')", "x"},
      {"LTrim('aax', 'abc')", "x"},
      {"LTrim(' x', '')", "x"},
      {"SubPath('C:\\data\\t1', 'C:\\data\\')", "t1"},
      {"SubPath('D:\\x', 'C:\\')", "D:\\x"},
      {"SubPath('c:\\data\\t1', 'C:\\data\\')", "c:\\data\\t1"},
      {"DigitStr(12.9)", "one*two"},
      {"Bold(1)", "\x06"},
      {"Bold(0)", "\x07"},
      {"Italic(2)", "\x0B"},
      {"Italic(0)", "\x0C"},
      {"ParamStr(1)", ""},
  };
  for (const auto& c : texts) EXPECT_EQ(Text(c.text), c.result) << c.text;
  // Random covers its whole range, not only 16 bits of it.
  win::SetRandSeed(7);
  bool above16Bits = false;
  for (int i = 0; i < 50 && !above16Bits; ++i) above16Bits = Number("Random(1000000)") >= 65536;
  EXPECT_TRUE(above16Bits);
}

TEST_F(BuiltIns, DatesAndTimes) {
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"Day(D'24.12.2026')", 24},
      {"Month(D'24.12.2026')", 12},
      {"Year(D'24.12.2026' + 0.9)", 2026},
      {"Week(D'04.01.2027')", 1},
      {"Hour(DateTimeVal('24.12.2026_10:30:15.250'))", 10},
      {"Minute(DateTimeVal('24.12.2026_10:30:15.250'))", 30},
      {"Second(DateTimeVal('24.12.2026_10:30:15.250'))", 15},
      {"MilliSecond(DateTimeVal('24.12.2026_10:30:15.250'))", 250},
      {"Int(DateTimeVal('24.12.2026_10:30')) - D'24.12.2026'", 0},
      {"Frac(TimeToDateTime(720))", 0.5},
  };
  for (const auto& c : numbers) EXPECT_NEAR(Number(c.text), c.value, 1e-9) << c.text;
  EXPECT_EQ(Text("DateStr(D'24.12.2026')"), "24.12.2026");
  EXPECT_EQ(Text("TimeStr(750)"), "12:30");
  EXPECT_EQ(Text("DateTimeStr(DateTimeVal('24.12.2026_10:30:15.250'))"), "24.12.2026_10:30:15.250");
  EXPECT_EQ(Text("DayOfWeek(D'24.12.2026')"), "Donnerstag");

  TQlnVariant v;
  EXPECT_EQ(Solve("DateTimeVal('nonsense')", v), 137);
  EXPECT_EQ(v.AsDouble(), 0);
  EXPECT_EQ(QlnError::Missed.Str(), "nonsense");
}

TEST_F(BuiltIns, ArgumentAndArithmeticFaults) {
  const struct {
    const char* text;
    int16_t error;
  } cases[] = {
      {"Log(0)", 43},        {"Log(-1)", 43},         {"Sqrt(-1)", 43},    {"Exp(100000)", 43},
      {"Abs('x')", 44},      {"Chr(1, 2)", 56},       {"Pos('a')", 56},    {"Pos('a', 1)", 44},
      {"LTrim(1)", 44},      {"DateTimeVal(1)", 44},  {"Bold('x')", 44},   {"Day(1", 56},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
  // Checking runs report no arithmetic faults; chance is not computable.
  EXPECT_EQ(Check("Log(0)"), 0);
  EXPECT_EQ(Check("Random(10)"), -1);
  EXPECT_EQ(Check("Random(0)"), -1);
}

TEST_F(BuiltIns, OtherGroupsGoToTheNextLibrary) {
  EXPECT_EQ(ErrorOf("Upper('a')"), 45);
  struct Upper : QlnSolver::TQlnSystemFunctions {
    void Evaluate(QlnSolver::TQlnCoreSolver& s, uint8_t token, TQlnVariant& v) override {
      uint8_t code = 0;
      QlnToken::ReadByte(s.Code, s.Pos, code);
      TQlnVariant a;
      if (s.OpenArgument(a, 18)) s.Close();
      QlnVariant::QlnVariantSetDoubleValue(v, token * 256 + code);
    }
  } next;
  library.Next = &next;
  EXPECT_EQ(Number("Upper('a')"), 0xC9 * 256 + 3);
}

TEST_F(BuiltIns, HostFunctionsActOnlyWithPermission) {
  qlntest::TempDir dir;
  const std::string a = dir.File("a.txt");
  qlntest::WriteHostFile(a, "abc");
  const std::string rename = "Rename('" + a + "', '" + dir.File("b.txt") + "')";
  const std::string copy = "CopyFile('" + a + "', '" + dir.File("c.txt") + "')";
  // Without the action switch nothing happens.
  EXPECT_EQ(Number(rename), 0);
  EXPECT_EQ(Number(copy), 0);
  EXPECT_EQ(Number("DiskFree(0)"), 1);
  EXPECT_EQ(Number("GetDrive(2)"), 1);
  EXPECT_EQ(Text("GetDir(0)"), "");
  solver->NoDirtyCheck = false;
  EXPECT_EQ(Number("DirtyChk(0)"), 1);
  EXPECT_FALSE(solver->NoDirtyCheck);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("b.txt")), "");

  ActionScope allow(*solver, true);
  EXPECT_EQ(Number(copy), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("c.txt")), "abc");
  EXPECT_EQ(Number(rename), 1);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("b.txt")), "abc");
  EXPECT_EQ(Number(rename), 0);  // a is gone
  // A new name beyond 64 characters is refused, not cut to another path.
  const std::string longName = dir.File(std::string(70, 'x'));
  EXPECT_GT(longName.size(), 64u);
  EXPECT_EQ(Number("Rename('" + dir.File("b.txt") + "', '" + longName + "')"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("b.txt")), "abc");
  EXPECT_GT(Number("DiskFree(0)"), 0);
  EXPECT_EQ(Number("DiskFree(27)"), -1);
  EXPECT_EQ(Number("GetDrive(25)"), 0);
  EXPECT_EQ(Number("GetDrive(2)"), win::GetDriveType("C:\\"));
  EXPECT_NE(Text("GetDir(0)"), "");
  EXPECT_EQ(Text("GetDir(3)"), "C:\\");
  EXPECT_EQ(Number("DirtyChk(0)"), 1);
  EXPECT_TRUE(solver->NoDirtyCheck);
  EXPECT_EQ(Number("DirtyChk(1)"), 1);
  EXPECT_FALSE(solver->NoDirtyCheck);
  EXPECT_EQ(Number("DelMemo(1)"), 1);
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  EXPECT_EQ(Number("Pause(3)"), 1);
  EXPECT_EQ(clock.TickCount(), 30u);
}

TEST_F(BuiltIns, ParamStrAsksTheHost) {
  QlnExpression::GetParams = [](int32_t n) { return std::string("param") + std::to_string(n); };
  EXPECT_EQ(Text("ParamStr(2)"), "param2");
  QlnExpression::GetParams = nullptr;
}

}  // namespace
