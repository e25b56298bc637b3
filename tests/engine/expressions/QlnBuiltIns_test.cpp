/*
 * Runs the built-in function library end to end: a test writes an expression as text, the fixture
 * compiles and evaluates it, and the number, text, error code or side effect is compared. The
 * library is attached to the solver as its system functions, so calls reach it by the same route
 * as in a real run. Functions that touch files, hooks or the session are tried without permission,
 * where they answer a fixed refusal, and again under an ActionScope, where they act. Hooks, the
 * memory text, the clock and the drive root live outside the fixture, so tests set them up and,
 * where needed, put them back. Order matters inside many tests, because one expression leaves the
 * file, array or text that the next one uses.
 */
#include "expressions/QlnBuiltIns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ExprFixture.h"
#include "ScopedHook.h"
#include "TempDir.h"
#include "expressions/Qln02.h"
#include "expressions/QlnCgi.h"
#include "expressions/QlnExpression.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnFile.h"
#include "foundation/QlnRamFiles.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

using QlnSolver::ActionScope;
using QlnVariant::TQlnVariant;

// The expression fixture with the built-in library installed.
class BuiltIns : public exprtest::Expr {
 protected:
  // The solver keeps only a pointer to the library, which is a member of this class and so dies
  // before the base fixture does. The destructor therefore detaches it first, while both objects
  // still exist.
  BuiltIns() { solver->SystemFunctions = &library; }
  ~BuiltIns() override { solver->SystemFunctions = nullptr; }

  // Drops the value and returns the error code of an ordinary run; 0 means the expression
  // succeeded.
  int16_t ErrorOf(const std::string& Text) {
    TQlnVariant v;
    return Solve(Text, v);
  }

  // Mode 0 (checking) run of Text: its error.
  int16_t Check(const std::string& Text) {
    // Reading starts at position 1 of the compiled code, with no permission to act and a fresh
    // value. The returned code is the only thing looked at.
    const std::string code = Compile(Text);
    int32_t pos = 1;
    TQlnVariant v;
    uint16_t h = 0;
    return solver->CalcExpression(code, pos, 0, {}, v, h);
  }

  QlnBuiltIns::TQlnBuiltIns library;
};

TEST_F(BuiltIns, NumbersAndTexts) {
  // Int cuts toward zero and Frac keeps the sign, so -2.7 splits into -2 and -0.7. Pos counts from
  // 1 and gives 0 when nothing is found. Scan counts overlapping hits: 'aa' starts at 1, 2 and 3
  // in 'aaaa'. Random of a limit of 1 or less gives 0.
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
  // Chr takes its code modulo 256: 321 - 256 and -191 + 256 are both 65, an A. The second argument
  // of LTrim and RTrim is a set of characters, and an empty set means the blank. SubPath compares
  // case exactly and returns the path unchanged when the prefix differs. DigitStr drops the
  // fraction, so 12.9 reads as 12.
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
  // A 16-bit generator could never reach 65536. With a limit of 1000000 about 93 percent of the
  // draws do, so 50 tries are ample, and the fixed seed makes the sequence repeatable.
  bool above16Bits = false;
  for (int i = 0; i < 50 && !above16Bits; ++i) above16Bits = Number("Random(1000000)") >= 65536;
  EXPECT_TRUE(above16Bits);
}

TEST_F(BuiltIns, DatesAndTimes) {
  // A date is a whole number of days and the time its fraction, so adding 0.9 leaves the year
  // alone. TimeToDateTime takes minutes: 720 / 1440 is 0.5. 4 January 2027 is the Monday that
  // opens week 1, as 1 January falls on a Friday.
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
  // TimeStr also counts minutes since midnight: 750 = 12 * 60 + 30.
  EXPECT_EQ(Text("TimeStr(750)"), "12:30");
  EXPECT_EQ(Text("DateTimeStr(DateTimeVal('24.12.2026_10:30:15.250'))"), "24.12.2026_10:30:15.250");
  EXPECT_EQ(Text("DayOfWeek(D'24.12.2026')"), "Donnerstag");

  TQlnVariant v;
  // A text that is no date gives an error, a value of 0 and the rejected text in Missed, where a
  // message can pick it up.
  EXPECT_EQ(Solve("DateTimeVal('nonsense')", v), 137);
  EXPECT_EQ(v.AsDouble(), 0);
  EXPECT_EQ(QlnError::Missed.Str(), "nonsense");
}

TEST_F(BuiltIns, ArgumentAndArithmeticFaults) {
  // Three kinds of fault are kept apart: 43 for arithmetic outside the domain or range, 44 for an
  // argument of the wrong type, 56 for a wrong number of arguments or an unclosed bracket.
  // Exp(100000) is far beyond what a double can hold.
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
  // The answer is the same for a limit of 0, although an ordinary run would give a constant 0
  // there: a checking run does not look at the limit.
  EXPECT_EQ(Check("Random(0)"), -1);
}

TEST_F(BuiltIns, OtherGroupsGoToTheNextLibrary) {
  // With no next library attached, a function outside this library's groups ends in error 45.
  EXPECT_EQ(ErrorOf("FirstRec(1)"), 45);
  struct Upper : QlnSolver::TQlnSystemFunctions {
    void Evaluate(QlnSolver::TQlnCoreSolver& s, uint8_t token, TQlnVariant& v) override {
      // A next library has to read the function's code byte and its argument itself, so that
      // evaluation goes on at the right place. Returning token * 256 + code shows both in one
      // number: for FirstRec 0xCB * 256 + 2.
      uint8_t code = 0;
      EXPECT_TRUE(QlnToken::ReadByte(s.Code, s.Pos, code));
      TQlnVariant a;
      if (s.OpenArgument(a, 3)) s.Close();
      QlnVariant::QlnVariantSetDoubleValue(v, token * 256 + code);
    }
  } next;
  // The library keeps the address of a local object, so nothing may be evaluated through it once
  // this body has ended.
  library.Next = &next;
  EXPECT_EQ(Number("FirstRec(1)"), 0xCB * 256 + 2);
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
  // The refusal value differs by function: DiskFree and GetDrive answer 1, not 0, when they may
  // not ask the host.
  EXPECT_EQ(Number("DiskFree(0)"), 1);
  EXPECT_EQ(Number("GetDrive(2)"), 1);
  EXPECT_EQ(Text("GetDir(0)"), "");
  solver->NoDirtyCheck = false;
  // The answer 1 does not show that the switch was changed, so the solver's field is checked as
  // well.
  EXPECT_EQ(Number("DirtyChk(0)"), 1);
  EXPECT_FALSE(solver->NoDirtyCheck);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("b.txt")), "");

  ActionScope allow(*solver, true);
  // CopyFile reports success as 0, the same number as its refusal above; only the content of c.txt
  // shows that it ran. Rename reports success as 1. The copy has to come first, because the rename
  // takes a.txt away.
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
  // Letters end at 26, so drive 27 does not exist and gives -1.
  EXPECT_EQ(Number("DiskFree(27)"), -1);
  EXPECT_EQ(Number("GetDrive(25)"), 0);
  // GetDrive counts from 0, making C number 2, whereas GetDir below counts from 1, making C number
  // 3.
  EXPECT_EQ(Number("GetDrive(2)"), win::GetDriveType("C:\\"));
  EXPECT_NE(Text("GetDir(0)"), "");
  EXPECT_EQ(Text("GetDir(3)").substr(0, 3), "C:\\");
  // The argument has the opposite sense of the field: 0 turns NoDirtyCheck on and 1 turns it off.
  // Both calls answer 1.
  EXPECT_EQ(Number("DirtyChk(0)"), 1);
  EXPECT_TRUE(solver->NoDirtyCheck);
  EXPECT_EQ(Number("DirtyChk(1)"), 1);
  EXPECT_FALSE(solver->NoDirtyCheck);
  EXPECT_EQ(Number("DelMemo(1)"), 1);
  // The manual clock stands in for real waiting. A unit of Pause is ten milliseconds, so Pause(3)
  // moves it by 30.
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  EXPECT_EQ(Number("Pause(3)"), 1);
  EXPECT_EQ(clock.TickCount(), 30u);
}

TEST_F(BuiltIns, ParamStrAsksTheHost) {
  // Without a hook ParamStr gives an empty text, as tested earlier; with one, the number in the
  // expression is passed on unchanged.
  const qlntest::ScopedHook hook(QlnExpression::GetParams, decltype(QlnExpression::GetParams)([](int32_t n) {
                                   return std::string("param") + std::to_string(n);
                                 }));
  EXPECT_EQ(Text("ParamStr(2)"), "param2");
}

// --- The string group

std::vector<std::string> cgiWrites;
// Stores a copy of each text, so that the order and the splitting of the writes can be compared
// afterwards. Returning 0 reports success.
int16_t RecordCgiWrite(const char* Text) {
  cgiWrites.emplace_back(Text);
  return 0;
}

TEST_F(BuiltIns, TextFunctions) {
  // The memory text is started anew so that its size is exactly 5. GetSize finds it under its name
  // in any case of letters, but does not trim blanks: ' ramtext ' is taken for a file name and
  // gives -1.
  QlnRamFiles::RewriteRamText();
  QlnRamFiles::WriteRamText("12345");
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"Length('')", 0}, {"Length('abc')", 3}, {"Asc('')", 0}, {"Asc('Ab')", 65},
      {"GetSize(' ramtext ')", -1}, {"GetSize('rAmText')", 5}, {"GetSize('/no/such/file')", -1},
  };
  for (const auto& c : numbers) EXPECT_EQ(Number(c.text), c.value) << c.text;
  // The expected bytes are Windows-1252, where E4 and C4 are the small and capital a-umlaut, which
  // is 84 in OEM. Soundex does not pad with zeros, so Lee stays L. TestLn trims the text and adds
  // a line end, but gives nothing for a blank one.
  const struct {
    const char* text;
    const char* result;
  } texts[] = {
      {"Upper('ab\xE4')", "AB\xC4"},   {"Lower('AB\xC4')", "ab\xE4"}, {"Swap('Name^First')", "First^Name"},
      {"Soundex('Robert')", "R163"},     {"Soundex('Lee')", "L"},         {"TestLn('   ')", ""},
      {"TestLn(' x ')", "x\r\n"},        {"AnsiToOem('\xE4')", "\x84"},   {"OemToAnsi('\x84')", "\xE4"},
      {"CgiGetParam('none')", ""},
  };
  for (const auto& c : texts) EXPECT_EQ(Text(c.text), c.result) << c.text;
  // The size of a file is asked only while acting.
  qlntest::TempDir dir;
  qlntest::WriteHostFile(dir.File("s.txt"), "1234");
  const std::string size = "GetSize('" + dir.File("s.txt") + "')";
  // The file exists, yet the answer is -1, the same as for a file that cannot be found.
  EXPECT_EQ(Number(size), -1);
  ActionScope allow(*solver, true);
  EXPECT_EQ(Number(size), 4);
}

TEST_F(BuiltIns, ValEvaluatesTextOnlyWhenActing) {
  // Without permission the text is not evaluated: Val answers 0 and ValStr an empty text, both
  // without an error.
  EXPECT_EQ(Number("Val('3*4')"), 0);
  EXPECT_EQ(Text("ValStr('3*4')"), "");
  ActionScope allow(*solver, true);
  EXPECT_EQ(Number("ValStr('3*4')"), 12);  // the value, not a text
  EXPECT_EQ(Number("Val('2+3') * 2"), 10);
  EXPECT_EQ(Text("Val(\"'a' + 'b'\")"), "ab");
  EXPECT_EQ(Number("Val('')"), 0);
  EXPECT_EQ(Text("ValStr('')"), "");
  // An error inside the evaluated text becomes the error of the outer run, with its own code: 41
  // for the incomplete sum, 43 for the division by zero.
  EXPECT_EQ(ErrorOf("Val('1+')"), 41);
  EXPECT_EQ(ErrorOf("Val('1/0')"), 43);
  // Nested texts evaluate in turn; a checking run evaluates nothing.
  EXPECT_EQ(Number("Val(\"Val('7')\")"), 7);
  // Written directly, Random makes a checking run answer -1. Here it answers 0, which shows that
  // the quoted text was not looked into.
  EXPECT_EQ(Check("Val('Random(5)')"), 0);
  EXPECT_EQ(ErrorOf("Val('nosuchname')"), 50);
  // The inner run's H (the deepest position it read; Random gives 1) is
  // merged into the outer run's, the larger one kept.
  const struct {
    const char* text;
    uint16_t h;
  } runs[] = {{"Val('Random(5)')", 1}, {"Val('1')", 0}, {"Val('1') + Random(5)", 1}, {"Random(5) + Val('1')", 1}};
  for (const auto& run : runs) {
    const std::string code = Compile(run.text);
    int32_t pos = 1;
    TQlnVariant v;
    // Starting at 99 makes sure that the run really sets H; a value left untouched would fail the
    // comparison.
    uint16_t h = 99;
    EXPECT_EQ(solver->CalcExpression(code, pos, 3, {}, v, h), 0) << run.text;
    EXPECT_EQ(h, run.h) << run.text;
  }
}

TEST_F(BuiltIns, FileFunctionsActOnlyWithPermission) {
  qlntest::TempDir dir;
  const std::string file = dir.File("f.txt"), sub = dir.File("sub");
  qlntest::WriteHostFile(file, "x");
  // The steps depend on each other: the second IsFile needs the deletion before it, and the second
  // MakeDir and RemDir fail with 2 because the first ones succeeded. DelFile and MakeDir answer 0
  // both when refused and when successful, so the first pass alone proves little; had it created
  // the directory, the first acting MakeDir would give 2.
  const struct {
    std::string text;
    double checking;
    double acting;
  } steps[] = {
      {"IsFile('" + file + "')", 0, 1},     {"DelFile('" + file + "')", 0, 0},
      {"IsFile('" + file + "')", 0, 0},     {"MakeDir('" + sub + "')", 0, 0},
      {"MakeDir('" + sub + "')", 0, 2},     {"RemDir('" + sub + "')", 0, 0},
      {"RemDir('" + sub + "')", 0, 2},      {"ChDir('" + sub + "')", 0, 2},
  };
  qlntest::WriteHostFile(file, "x");
  for (const auto& step : steps) EXPECT_EQ(Number(step.text), step.checking) << step.text;
  EXPECT_EQ(qlntest::ReadHostFile(file), "x");  // nothing deleted
  ActionScope allow(*solver, true);
  for (const auto& step : steps) EXPECT_EQ(Number(step.text), step.acting) << step.text;
  EXPECT_EQ(qlntest::ReadHostFile(file), "");
}

TEST_F(BuiltIns, HostHooksOfTheStringGroup) {
  ::setenv("QLN_BUILTIN_TEST", "value", 1);
  // CGIWrite is shared by the whole program, so the former writer is kept and put back at the end.
  const auto savedWrite = QlnCgi::CGIWrite;
  QlnCgi::CGIWrite = RecordCgiWrite;
  cgiWrites.clear();
  // Being static, this text can be used by the hook lambdas without a capture. The hooks return 7,
  // 8 and 9, so a result also tells which of them answered.
  static std::string handed;
  QlnExpression::GetPara = [](const std::string& t) -> int16_t { handed = t; return 7; };
  QlnExpression::Compile = [](int16_t, const std::string& t) -> int16_t { handed = t; return 8; };
  QlnExpression::InitFont = [](const std::string& t) -> int16_t { handed = t; return 9; };
  QlnExpression::TestKey = [](uint8_t& k) { k = 'Q'; return true; };
  std::string dot;
  solver->DotCommand = [&](int16_t, int16_t, int16_t, const std::string& t) { dot = t; };
  // Without permission nothing reaches the host.
  EXPECT_EQ(Text("GetEnv('QLN_BUILTIN_TEST')"), "");
  EXPECT_EQ(Number("CgiWriteLn('x')"), 0);
  EXPECT_EQ(Number("GetPara('p')"), 0);
  EXPECT_EQ(Number("SetPara('d')"), 0);
  EXPECT_EQ(Text("TestKeys('Q')"), "Q");  // the argument itself
  EXPECT_TRUE(cgiWrites.empty());
  EXPECT_EQ(handed, "");
  EXPECT_EQ(dot, "");
  {
    ActionScope allow(*solver, true);
    EXPECT_EQ(Text("GetEnv('QLN_BUILTIN_TEST')"), "value");
    EXPECT_EQ(Text("GetEnv('QLN_BUILTIN_UNSET')"), "");
    EXPECT_EQ(Number("CgiWriteLn('x')"), 0);
    EXPECT_EQ(Number("CgiWriteHtm('<')"), 0);
    // CgiWriteLn sends the text and the line end as two separate writes, and CgiWriteHtm escapes
    // its text before sending it.
    EXPECT_EQ(cgiWrites, (std::vector<std::string>{"x", "\r\n", "&lt;"}));
    EXPECT_EQ(Number("GetPara('p')"), 7);
    EXPECT_EQ(handed, "p");
    EXPECT_EQ(Number("Compile('c')"), 8);
    EXPECT_EQ(Number("InitFont('f')"), 9);
    EXPECT_EQ(handed, "f");
    EXPECT_EQ(Number("SetPara('d')"), 0);
    EXPECT_EQ(dot, "d");
    // An empty argument accepts whatever key is pressed; otherwise the key must occur in the list.
    // The hook reports Q, so 'AQ' gives Q and 'AB' gives nothing.
    EXPECT_EQ(Text("TestKeys('')"), "Q");
    EXPECT_EQ(Text("TestKeys('AQ')"), "Q");
    EXPECT_EQ(Text("TestKeys('AB')"), "");
    // Cleared hooks must be harmless: TestKeys then finds no key and the others answer 0. Clearing
    // them also keeps these lambdas from being called by later tests.
    QlnExpression::TestKey = nullptr;
    EXPECT_EQ(Text("TestKeys('')"), "");
    QlnExpression::GetPara = nullptr;
    QlnExpression::Compile = nullptr;
    QlnExpression::InitFont = nullptr;
    EXPECT_EQ(Number("GetPara('p')") + Number("Compile('c')") + Number("InitFont('f')"), 0);
  }
  QlnCgi::CGIWrite = savedWrite;
  ::unsetenv("QLN_BUILTIN_TEST");
}

// --- The miscellaneous group

TEST_F(BuiltIns, MiscellaneousValuesAndTexts) {
  // The bit number is taken modulo 32, so bit 32 of 5 is bit 0 again, which is set. Round keeps
  // one decimal by default and moves a tie upward: 2.25 is exact in binary and becomes 2.3, where
  // rounding to even would give 2.2.
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"TestBit(5, 0)", 1},     {"TestBit(5, 1)", 0},      {"TestBit(5, 32)", 1},    {"TestBit(5)", 0},
      {"TestBit(-1, 31)", 1},   {"Round(2.345, 2)", 2.35}, {"Round(2.25)", 2.3},     {"Calc(3)", 3},
      {"NHandles", 0},          {"FileNo", 0},             {"MaxFile", 0},             {"UserNo", 0},            {"Halt", 1},
      {"EndProg", 0},           {"GotoXY(1, 2)", 1},
  };
  for (const auto& c : numbers) EXPECT_NEAR(Number(c.text), c.value, 1e-12) << c.text;
  // FillStr pads on the right to the given length, cutting the filler ('a' plus 'xyx' for 4) or
  // the text itself. The width in Str is a minimum, so 3,14 overflows a width of 1. In the long
  // form the texts are thousands mark, filler and decimal mark: 1.234,5 has 7 characters, so one
  // star fills it to 8.
  const struct {
    const char* text;
    const char* result;
  } texts[] = {
      {"NTimes('ab', 3)", "ababab"},        {"NTimes('ab', 0)", ""},          {"NTimes('ab', -1)", ""},
      {"FillStr('abc', '-', 6)", "abc---"}, {"FillStr('abcdef', '-', 3)", "abc"}, {"FillStr('abc')", "abc"},
      {"FillStr('abc', '', 6)", "abc"},     {"FillStr('abc', 'xy', 0)", ""},  {"FillStr('a', 'xy', 4)", "axyx"},
      {"RightStr('abc', 5)", "abc"},        {"RightStr('abc', 2)", "bc"},     {"LeftStr('abc', 0)", ""},
      {"LeftStr('abc', 2)", "ab"},          {"LeftStr('abc', -2)", ""},       {"Exchange('abab', 'b', 'xy')", "axyaxy"},
      {"ToHtml('a<b')", "a&lt;b"},          {"Str(3.14159, 1, 2)", "3,14"},   {"Str(NULL)", ""},
      {"Str(1234.5, 8, 1, '.', '*', ',')", "*1.234,5"}, {"Calc('x')", "x"}, {"PrivDir", ""},
      {"NetId", ""},                        {"Subst('m', 'r')", ""},
  };
  for (const auto& c : texts) {
    TQlnVariant v;
    EXPECT_EQ(Solve(c.text, v), 0) << c.text;
    // Type 18 is a text. A result of another type passes only where the expected text is empty.
    if (v.DataType == 18) EXPECT_EQ(rtl::WideToAnsi(v.StrValue), c.result) << c.text;
    else EXPECT_EQ(std::string(c.result), "") << c.text << " gave type " << v.DataType;
  }
  EXPECT_EQ(ErrorOf("NTimes('ab', 100000000)"), 49);
  EXPECT_EQ(ErrorOf("FillStr('a', 'b', 2000000000)"), 49);
  library.PrimaryTable = [] { return int16_t{3}; };
  // Only the low bits count as the number of tables: 0x85 is 133, and without its top bit 5.
  library.MaxRltnIdx = [] { return int16_t{0x85}; };
  EXPECT_EQ(Number("FileNo"), 3);
  EXPECT_EQ(Number("MaxFile"), 5);
  EXPECT_EQ(ErrorOf("CreateObject('NoSuchClass')"), 132);
  EXPECT_EQ(QlnError::Missed.Str(), "NoSuchClass");
  TQlnVariant v;
  // Text2Clip succeeds but yields no value, which type 0 shows.
  EXPECT_EQ(Solve("Text2Clip", v), 0);
  EXPECT_EQ(v.DataType, 0);
}

TEST_F(BuiltIns, Note) {
  EXPECT_EQ(Text("Note('x')"), "x");
  // Note without an argument returns the text stored last, so these calls must stay in this order.
  EXPECT_EQ(Text("Note"), "x");
  EXPECT_EQ(Text("Note(1)"), "x");  // a wrong argument: the note, no error
  // In test mode the argument is returned but not stored, which is why the last line still finds
  // x.
  Vars().TestMode = true;
  EXPECT_EQ(Text("Note('y')"), "y");
  Vars().TestMode = false;
  EXPECT_EQ(Text("Note"), "x");
}

TEST_F(BuiltIns, ArraysAndBitArrays) {
  Declare("n : REAL[3]");
  Declare("s : STRING[2]");
  Declare("b1 : TBITS[16]");
  Declare("b2 : TBITS[16]");
  EXPECT_EQ(Number("High(1, n)"), 3);
  // InArray answers the place counted from 1, so a hit at n[0] gives 1 and 0 is left to mean not
  // found.
  EXPECT_EQ(Number("n[0] := 4; InArray(4, n)"), 1);
  EXPECT_EQ(Number("InArray(5, n)"), 0);
  EXPECT_EQ(ErrorOf("High(1, 2)"), 51);
  EXPECT_EQ(ErrorOf("ClrArray(1)"), 51);
  // Bit arrays change only while acting.
  EXPECT_EQ(Number("b1[1] := 1; b1[2] := 1; b2[2] := 1; BitAnd(b1, b2)"), 0);
  // Had BitAnd acted, b1 would hold only bit 2 and this bit would be 0. Plain assignments work
  // without permission, as the lines before show.
  EXPECT_EQ(Number("b1[1]"), 1);
  EXPECT_EQ(Number("ClrArray(n); n[0]"), 4);
  ActionScope allow(*solver, true);
  // Each call stores its result in b1 and returns the number of bits set. From b1 = {1, 2} and b2
  // = {2} the Or gives {1, 2}, so 2; AndNot leaves {1}, so 1; And then leaves nothing, so 0.
  // Another order would give other counts.
  EXPECT_EQ(Number("BitOr(b1, b2)"), 2);
  EXPECT_EQ(Number("BitAndNot(b1, b2)"), 1);
  EXPECT_EQ(Number("BitAnd(b1, b2)"), 0);
  // An array of the wrong kind is reported as a negative value here, not as an error of the run.
  EXPECT_EQ(Number("BitAnd(b1, n)"), -52);
  EXPECT_EQ(Number("s[0] := 'b'; s[1] := 'a'; StrSort(s, 1); 0"), 0);
  EXPECT_EQ(Text("s[0]"), "a");
  EXPECT_EQ(Number("ClrArray(n); n[0]"), 0);
  EXPECT_EQ(Number("EndProg"), 0);
  EXPECT_TRUE(solver->Halted);
  int halts = 0;
  bool halted = false;
  // The hook is told whether the run may act. Under the inner scope Halt still answers 1 and still
  // calls it, but with false, which resets halted.
  library.HaltSession = [&](bool h) {
    ++halts;
    halted = h;
  };
  EXPECT_EQ(Number("Halt"), 1);
  EXPECT_EQ(halts, 1);
  EXPECT_TRUE(halted);
  QlnSolver::ActionScope deny(*solver, false);
  EXPECT_EQ(Number("Halt"), 1);
  EXPECT_FALSE(halted);
}

TEST_F(BuiltIns, SubstReplacesInTheMemoryTextWhileActing) {
  QlnRamFiles::RewriteRamText();
  QlnRamFiles::WriteRamText("Dear #name#,");
  // The refusal is 0, the same as for no hit. That the text stayed unchanged shows below, where
  // #name# is still there to be replaced.
  EXPECT_EQ(Number("Subst('#name#', 'Ann')"), 0);
  ActionScope allow(*solver, true);
  EXPECT_EQ(Number("Subst('#none#', 'Ann')"), 0);
  // The result is the number of replacements. The third argument 1 escapes the new text for HTML,
  // turning & into &amp;.
  EXPECT_EQ(Number("Subst('#name#', 'A&B', 1)"), 1);
  EXPECT_EQ(QlnRamFiles::RamTextView(), "Dear A&amp;B,");
  EXPECT_EQ(Number("Subst('#x#', 1, 2)"), -2);  // no tables
  // With two numbers the replacement comes from a table and a column. The library asks this hook
  // for it and passes on its answer; with no hook set, the result is -2.
  library.FieldToRamText = [](int32_t t, int32_t c, const std::string& m, int32_t) {
    return t == 1 && c == 2 && m == "#x#" ? 1 : 0;
  };
  EXPECT_EQ(Number("Subst('#x#', 1, 2)"), 1);
}

}  // namespace

namespace {

TEST_F(BuiltIns, FileBuiltInsInAStoredCalculationDoNothing) {
  // A definition may come from a table: read by a run that may act, its
  // file built-ins still answer their refusal and touch nothing, while the
  // same calls written in the run itself act.
  qlntest::TempDir dir;
  const std::string keep = dir.File("keep.txt"), gone = dir.File("gone.txt"), out = dir.File("out.txt");
  qlntest::WriteHostFile(keep, "k");
  qlntest::WriteHostFile(gone, "g");
  const struct {
    std::string definition;  // the calculation stored as a definition
    double refusal;
  } stored[] = {
      {"DelFile('" + keep + "')", 0},
      {"Rename('" + keep + "', '" + dir.File("renamed.txt") + "')", 0},
      {"CopyFile('" + keep + "', '" + dir.File("copy.txt") + "')", 0},
      {"MakeDir('" + dir.File("sub") + "')", 0},
      {"Rewrite('" + dir.File("new.txt") + "')", 0},
      {"TAppend('" + keep + "')", 0},
      {"Length(Writeln(1, 'stored'))", 6},  // the text, not written
  };
  ActionScope allow(*solver, true);
  // Opens out.txt as file 1, so that the stored Writeln has a real target and its silence comes
  // from the refusal, not from a closed file.
  ASSERT_EQ(Number("Rewrite('" + out + "')"), 1);
  for (size_t i = 0; i < std::size(stored); ++i) {
    const std::string name = "stored" + std::to_string(i);
    // Compiling the braces only registers the name with its calculation. It is evaluated when the
    // name is used on the next line.
    Compile("{" + name + " = " + stored[i].definition + "}");
    EXPECT_EQ(Number(name), stored[i].refusal) << stored[i].definition;
    EXPECT_EQ(qlntest::ReadHostFile(keep), "k") << stored[i].definition;
  }
  for (const char* made : {"renamed.txt", "copy.txt", "sub", "new.txt"})
    EXPECT_FALSE(QlnFile::Existiert(dir.File(made))) << made;
  EXPECT_EQ(Number("DelFile('" + gone + "') + stored0"), 0);
  EXPECT_FALSE(QlnFile::Existiert(gone));  // the run's own call acted
  EXPECT_EQ(qlntest::ReadHostFile(keep), "k");
  // The file is closed before it is read, so that no written text could still be waiting in a
  // buffer.
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(out), "");
  // An error inside the stored calculation is the run's error, and its
  // built-in still writes nothing.
  Declare("x : REAL");
  SetVar("x", 1);
  // The same definition is run twice: x = 1 gives Chr(65), an A, while x = 0 makes the division
  // fail inside the stored calculation.
  Compile("{faulty = Writeln(1, Chr(65 / x))}");
  ASSERT_EQ(Number("Rewrite('" + out + "')"), 1);
  EXPECT_EQ(Text("faulty"), "A");
  SetVar("x", 0);
  EXPECT_EQ(ErrorOf("faulty"), 43);
  EXPECT_NE(services.LastErrorText.find("Real overflow"), std::string::npos) << services.LastErrorText;
  EXPECT_EQ(Number("Close(1)"), 0);
  EXPECT_EQ(qlntest::ReadHostFile(out), "");
}

// --- Hostile input: bounded work and faithful wide text

TEST_F(BuiltIns, TextFunctionsKeepCharactersWindows1252Lacks) {
  // "%'%hhhh'" writes a UTF-16 unit; a = U+0101, A = U+0100, 中 = U+4E2D.
  const struct {
    const char* text;
    // Results are compared as UTF-16, since several of these characters have no byte in
    // Windows-1252. Soundex keeps the first character as it is and codes the rest: b, r and t of
    // 'obert' give 163.
    std::u16string result;
  } cases[] = {
      {"Upper(%'%0101%4E2Dx')", u"\u0100\u4E2DX"},
      {"Lower(%'%0100%4E2DX')", u"\u0101\u4E2Dx"},
      {"Upper(%'%03B1\xE4')", u"\u0391\xC4"},         // Greek by Unicode, 1252 by the engine's table
      {"Swap(%'a%4E2D^b')", u"b^a\u4E2D"},
      {"Soundex(%'%4E2Dobert')", u"\u4E2D163"},
      {"TestLn(%' %4E2D ')", u"\u4E2D\r\n"},
      {"OemToAnsi(%'%4E2D%201E')", u"\u4E2D\xE4"},      // OEM 0x84 is "\xE4" in ANSI
      {"AnsiToOem(%'%4E2D%00E4')", u"\u4E2D\u201E"},
  };
  for (const auto& c : cases) {
    TQlnVariant v;
    ASSERT_EQ(Solve(c.text, v), 0) << c.text;
    EXPECT_EQ(v.StrValue, c.result) << c.text;
  }
}

TEST_F(BuiltIns, ChoiceWithMoreAlternativesThanACountHoldsIsACompileError) {
  std::string many = "Choice(2";
  // Together with the selector these are 65536 arguments, one more than 16 bits can count. The
  // compiler must refuse them rather than let the count wrap to 0.
  for (int i = 0; i < 65535; ++i) many += ",1";
  many += ")";
  int16_t r = 0;
  Compile(many, &r);
  EXPECT_EQ(r, -60);
  EXPECT_GE(services.ErrorPosition, 1);
  // The selector counts from 1, so 1000 picks the last of the 1000 alternatives.
  std::string fewer = "Choice(1000";
  for (int i = 1; i <= 1000; ++i) fewer += "," + std::to_string(i);
  EXPECT_EQ(Number(fewer + ")"), 1000);
}

TEST_F(BuiltIns, EveryTextThatGrowsStopsAtTheCap) {
  // 65535 x 65535 characters asked for: refused before anything is made.
  EXPECT_EQ(ErrorOf("Exchange(NTimes('a', 65535), 'a', NTimes('b', 65535))"), 49);
  EXPECT_EQ(ErrorOf("'b' + NTimes('ab', 8388608)"), 49);   // 16 Mi + 1
  EXPECT_EQ(ErrorOf("ToHtml(NTimes('<', 4200000))"), 49);  // "&lt;" each
  // Below the cap the lengths are exact: 1000 times 'a' becomes 'xy' and 1000 times 'b' stays, so
  // 2000 + 1000.
  EXPECT_EQ(Number("Length(Exchange(NTimes('ab', 1000), 'a', 'xy'))"), 3000);
  EXPECT_EQ(Number("Length(ToHtml(NTimes('<', 1000)))"), 4000);
}

TEST_F(BuiltIns, SubstringSearchesTakeLinearTime) {
  // Texts on which a search that compares anew from every start needs
  // about 10^12 steps (hours); a linear one a few million.
  Declare("t, p : STRING");
  ActionScope allow(*solver, true);
  ASSERT_EQ(Number("t := NTimes('a', 2000000) + 'b'; p := NTimes('a', 1000000) + 'b'; 1"), 1);
  // The text has 2000001 characters and p 1000001, and both end in their only b. The single match
  // therefore starts at 2000001 - 1000001 + 1 = 1000001.
  EXPECT_EQ(Number("Pos(p, t)"), 1000001);
  EXPECT_EQ(Number("Scan(p, t)"), 1);
  EXPECT_EQ(Number("Length(Exchange(t, p, 'x'))"), 1000001);
  // Overlapping hits count, so each start from 1 to 1000001 is one.
  EXPECT_EQ(Number("Scan(NTimes('a', 1000000), NTimes('a', 2000000))"), 1000001);
  // Evaluates Text as a condition and also requires that it raised no error, so a false answer
  // cannot hide a failure.
  const auto holds = [this](const std::string& Text) {
    int16_t e = 0;
    uint16_t h = 0;
    const bool r = solver->X_Passt(Compile(Text), 3, {}, e, h);
    EXPECT_EQ(e, 0) << Text;
    return r;
  };
  EXPECT_TRUE(holds("t has p"));
  EXPECT_FALSE(holds("p has t"));
  // What the searches find.
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"Pos('abcabd', 'abcabcabd')", 4}, {"Pos('x', 'abc')", 0},    {"Pos('', 'abc')", 0},
      {"Pos('abc', 'ab')", 0},           {"Scan('aa', 'aaaa')", 3}, {"Scan('ab', 'abxab')", 2},
      {"Scan('', 'abc')", 0},
  };
  for (const auto& c : numbers) EXPECT_EQ(Number(c.text), c.value) << c.text;
  EXPECT_TRUE(holds("'xabcabd' has 'abcabd'"));
  EXPECT_FALSE(holds("'abcab' has 'abd'"));
  // Unlike Scan, Exchange takes hits without overlap: 'aaaa' holds two. Inserted text is not
  // searched again, or replacing 'ab' by 'abab' would never end.
  EXPECT_EQ(Text("Exchange('aaaa', 'aa', 'b')"), "bb");
  EXPECT_EQ(Text("Exchange('abab', 'ab', 'abab')"), "abababab");
  EXPECT_EQ(Text("Exchange('abc', '', 'x')"), "abc");
}

TEST_F(BuiltIns, CreateObjectMakesObjectsOnlyWhileActing) {
  // The class is registered by reference, so it is static to outlive this body, and the registry
  // is emptied before and after to keep other tests apart.
  static exprtest::CountedClass cls;
  Qln02::BriskObjectClasses().Clear();
  ASSERT_TRUE(Qln02::RegisterBriskObjectClass(cls));
  const uint16_t id = Qln02::FindClass("Counted");
  EXPECT_EQ(Check("CreateObject('Counted')"), 0);
  TQlnVariant v;
  EXPECT_EQ(Solve("CreateObject('Counted')", v), 0);
  // Without permission the value already has the type of the class, so the expression stays well
  // typed, but no object is made.
  EXPECT_EQ(v.DataType, id);
  EXPECT_EQ(v.AsInt32(), 0);  // the class's empty object
  EXPECT_EQ(exprtest::CountedObject::Alive, 0);
  EXPECT_EQ(Act("CreateObject('Counted')", v), 0);
  EXPECT_EQ(v.DataType, id);
  EXPECT_NE(v.AsInt32(), 0);
  EXPECT_EQ(exprtest::CountedObject::Alive, 1);
  Qln02::BriskObjectClasses().Clear();
}

TEST_F(BuiltIns, PauseWaitsAtMostOneHour) {
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  EXPECT_EQ(ActNumber("Pause(2147483647)"), 1);  // ten milliseconds each: 248 days asked
  // The clock starts at 0 and the second pause adds to the first, hence 3600000 and then twice
  // that.
  EXPECT_EQ(clock.TickCount(), 3600000u);
  // 429496730 * 10 is 4294967300, which is 4 in 32 bits. The limit must be applied before the
  // product can wrap.
  EXPECT_EQ(ActNumber("Pause(429496730)"), 1);   // once wrapped to a few milliseconds
  EXPECT_EQ(clock.TickCount(), 7200000u);
}

TEST_F(BuiltIns, GetDirIsTheDrivesCurrentDirectoryBelowItsRoot) {
  qlntest::TempDir dir;
  // The drive root and the current directory belong to the whole process, so both are saved here
  // and restored at the end.
  const std::string savedRoot = win::GetDriveRoot();
  const std::string savedDir = win::GetCurrentDirectory();
  ASSERT_TRUE(win::CreateDirectory(dir.File("db")));
  ASSERT_TRUE(win::CreateDirectory(dir.File("db/sub")));
  win::SetDriveRoot(dir.Path());
  ActionScope allow(*solver, true);
  ASSERT_TRUE(win::SetCurrentDirectory(dir.File("db/sub")));
  EXPECT_EQ(Text("GetDir(3)"), "C:\\db\\sub");
  EXPECT_EQ(Text("GetDir(4)"), "D:\\db\\sub");  // every letter leads to the one root
  ASSERT_TRUE(win::SetCurrentDirectory(dir.Path()));
  EXPECT_EQ(Text("GetDir(3)"), "C:\\");
  // The root moves below the current directory, which now lies outside it and has no path relative
  // to the drive.
  win::SetDriveRoot(dir.File("db/sub"));
  EXPECT_EQ(Text("GetDir(3)"), "C:\\");  // outside the root: the root
  EXPECT_EQ(Text("GetDir(27)"), "");
  win::SetDriveRoot(savedRoot);
  ASSERT_TRUE(win::SetCurrentDirectory(savedDir));
}

}  // namespace
