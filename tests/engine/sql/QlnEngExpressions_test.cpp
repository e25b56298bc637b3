// The expression family of the engine interface: compiling into caller
// buffers, evaluating for sessions and cursors, checks and analyses, the
// session's variables, the function catalogue and the free conversions,
// driven through the exported C functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "foundation/QlnDate.h"
#include "foundation/QlnVars.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {


using qlntest::FieldSpec;
using qlntest::Wide;

// Table "t" (Name string 20, Qty float) of five records named r1..r5 and
// a table cursor on it.
class EngExpressions : public qlntest::EngTable {
 protected:
  // The cursor comes second because it is opened on the table that MakeTable has just built.
  void SetUp() override {
    MakeTable({FieldSpec("Name", QlnDataFile::ctString, 20), FieldSpec("Qty", QlnDataFile::ctFloat)}, 5);
    table = NewCursor();
  }
  // ASSERT_EQ leaves only this helper on failure. The calling test is marked as failed but runs on
  // with the cursor wherever it stands.
  void GoTo(int32_t recNo) { ASSERT_EQ(QlnCursor::GetCursor(table)->SetRecordNo(recNo), recNo); }
  // Joins the two parts with the session's own decimal character, so an expected value such as 3
  // and 50 matches whether the session writes a point or a comma.
  std::string Decimal(const std::string& whole, const std::string& fraction) {
    return whole + Session().Services->DecimalChar + fraction;
  }
  int16_t table = 0;
};

// The second argument of Solve is the number of decimals in the text: 7 / 2 with 2 decimals gives
// 3.50, so the division is not cut to a whole number.
TEST_F(EngExpressions, SolvingGivesTheLastStatementsValueAsText) {
  const struct {
    const char* source;
    int16_t decimals;
    std::string result;
  } cases[] = {
      {"1 + 2", 0, "3"},
      {"7 / 2", 2, Decimal("3", "50")},
      {"'ab' + 'cd'", 0, "abcd"},
      {"1; (9)", 0, "9"},  // two statements: the second one's value
      {"Upper('x') + 'y'", 0, "Xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(Solve(c.source, c.decimals), c.result) << c.source;
  // A value of another type.
  EXPECT_EQ(Solve("NULL"), "!Unexpected result type!");
}

TEST_F(EngExpressions, TokenBuffersAreFilledOnlyWhenTheCodeFits) {
  int16_t r = 0;
  const std::vector<uint8_t> full = Tokens("1 + 2 * 3", r);
  ASSERT_EQ(r, 0);
  // The first four bytes of compiled code hold the length n of what follows, so a buffer needs n +
  // 4 bytes in all.
  int32_t n = 0;
  std::memcpy(&n, full.data(), 4);
  ASSERT_GT(n, 0);
  const auto source = Wide("1 + 2 * 3");
  // The buffer is four bytes longer than the code needs and filled with 0xEE, so that a write past
  // n + 4 shows up in the check of the byte behind the code.
  std::vector<uint8_t> buffer(static_cast<size_t>(n) + 8, 0xEE);
  // One byte short of n + 4. The call must refuse before it writes anything, the length prefix
  // included.
  EXPECT_EQ(QlnSessTokenize(hdl, buffer.data(), source.data(), n + 3), -103);
  EXPECT_EQ(buffer, std::vector<uint8_t>(static_cast<size_t>(n) + 8, 0xEE));  // nothing written
  EXPECT_EQ(QlnSessTokenize(hdl, buffer.data(), source.data(), n + 4), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n + 4, full.begin()));
  EXPECT_EQ(buffer[static_cast<size_t>(n) + 4], 0xEE);
  // These sizes cannot hold even the four-byte length, and a negative one must not pass as a huge
  // unsigned size.
  for (int32_t size : {-1, 0, 3}) EXPECT_EQ(QlnSessTokenize(hdl, buffer.data(), source.data(), size), -103);
  EXPECT_EQ(QlnSessTokenize(hdl, nullptr, source.data(), 100), -103);
  QlnGetErrorMsg(-103, reinterpret_cast<char*>(buffer.data()), 40);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "Unknown error");
}

TEST_F(EngExpressions, CompileErrorsAnswerTheirPositionAndRunErrorsMinus7) {
  int16_t r = 0;
  Tokens("(1 + 2", r);
  // A positive answer is the place of a compile error in the source, so callers must not test for
  // negative answers alone. The last error is set as well, here to -50 for an unknown name.
  EXPECT_GT(r, 0);
  Tokens("Unknown_Name_x", r);
  EXPECT_GT(r, 0);
  EXPECT_EQ(LastError().first, -50);
  // A statement that checks wrong: -7, the error as last error.
  Tokens("'a' + 1", r);
  EXPECT_EQ(r, -7);
  EXPECT_EQ(LastError().first, -44);
  // Code of two statements without the ";" between them.
  const std::vector<uint8_t> one = Tokens("1", r);
  // Builds code that the compiler was not asked for: a new length of 2 * n, then the body of "1"
  // twice. Each copy starts at byte 4 to leave out its own length prefix, which would otherwise be
  // read as code.
  int32_t n = 0;
  std::memcpy(&n, one.data(), 4);
  std::vector<uint8_t> two(4);
  const int32_t twice = 2 * n;
  std::memcpy(two.data(), &twice, 4);
  for (int i = 0; i < 2; ++i) two.insert(two.end(), one.begin() + 4, one.begin() + 4 + n);
  uint16_t out[16] = {0xEE};
  EXPECT_EQ(QlnSessSolve(hdl, out, two.data(), 15, 0), -7);
  // The marker in the first character is still there, so a failed run leaves the caller's text
  // alone.
  EXPECT_EQ(out[0], 0xEE);
  const auto [error, text] = LastError();
  EXPECT_EQ(error, -56);
  EXPECT_NE(text.find(';'), std::string::npos) << text;
}

TEST_F(EngExpressions, SolvingIsRefusedWhileTheProgramIsHalted) {
  int16_t r = 0;
  // Compiled before the halt, because compiling is refused with -102 as well while Halted is set.
  const std::vector<uint8_t> tokens = Tokens("1", r);
  QlnEng::SolverOf(Session()).Halted = true;
  uint16_t out[8];
  EXPECT_EQ(QlnSessSolve(hdl, out, tokens.data(), 7, 0), -102);
  EXPECT_EQ(QlnSessTokenize(hdl, out, Wide("1").data(), 16), -102);
  char text[8] = "#";
  // Unlike the session calls, a macro answers 0 here and leaves the text untouched, so its answer
  // alone does not tell whether anything was evaluated.
  EXPECT_EQ(QlnExecMacro(table, text, tokens.data(), 7, 0), 0);  // nothing runs
  EXPECT_STREQ(text, "#");
  // The same tokens solve again once the flag is cleared: the refusal came from the solver's state
  // and not from the code.
  QlnEng::SolverOf(Session()).Halted = false;
  EXPECT_EQ(QlnSessSolve(hdl, out, tokens.data(), 7, 0), 0);
}

TEST_F(EngExpressions, CursorsEvaluateOverTheirCurrentRecord) {
  GoTo(2);
  EXPECT_EQ(Solve("Name", 0, table), "r2");
  EXPECT_EQ(Solve("Name + '!'", 0, table), "r2!");
  const int16_t other = NewCursor();
  ASSERT_EQ(QlnCursor::GetCursor(other)->SetRecordNo(4), 4);
  EXPECT_EQ(Solve("Name", 0, other), "r4");
  EXPECT_EQ(Solve("Name", 0, table), "r2");  // each cursor its own record
  // The table's own position is not moved by the cursors.
  EXPECT_EQ(QlnRelation::DF->GetRelation(rel)->DataFile->CurRecNo, 0);

  int16_t r = 0;
  // Compiled for the cursor, since Name has a meaning only with a table behind it.
  const std::vector<uint8_t> tokens = Tokens("Name + 'x'", r, table);
  ASSERT_EQ(r, 0);
  char macro[8] = "";
  EXPECT_EQ(QlnExecMacro(table, macro, tokens.data(), 7, 0), 0);
  EXPECT_STREQ(macro, "r2x");
  // The size counts characters without the closing null: with 2, "r2x" is cut to "r2" and still
  // terminated. The answer stays 0, so a cut is not reported.
  EXPECT_EQ(QlnExecMacro(table, macro, tokens.data(), 2, 0), 0);
  EXPECT_STREQ(macro, "r2");
}

TEST_F(EngExpressions, SelectionsAreTestedAgainstTheCurrentRecord) {
  std::vector<uint8_t> tokens(256);
  const auto condition = Wide("Name = 'r3'");
  ASSERT_EQ(QlnTokenizeSelection(table, tokens.data(), condition.data(), 256), 0);
  // The refused call leaves the code compiled before it intact, and the evaluations below still
  // use that code.
  EXPECT_EQ(QlnTokenizeSelection(table, tokens.data(), condition.data(), 4), -103);
  GoTo(3);
  // 0 means that the record fits the condition and 1 or more that it does not, the reverse of a C
  // truth value.
  EXPECT_EQ(QlnEvalSelection(table, tokens.data()), 0);
  GoTo(4);
  EXPECT_GE(QlnEvalSelection(table, tokens.data()), 1);
  // An incomplete condition answers the negative error of the check here, not a position.
  EXPECT_EQ(QlnTokenizeSelection(table, tokens.data(), Wide("Name = ").data(), 256), -44);
}

TEST_F(EngExpressions, ChecksAndAnalysesOfCursorExpressions) {
  EXPECT_EQ(QlnCheckExpression(table, "Name + 'x'"), 0);
  EXPECT_EQ(QlnCheckExpression(table, "Name + 1"), -44);
  EXPECT_EQ(QlnCheckExpression(table, "Name + "), -41);  // compiles, does not check
  EXPECT_GT(QlnCheckExpression(table, "Name + Nmae"), 0);
  // Relations are told as a bit set with one bit for each relation index: index 2 would give 4.
  // The one is 64 bits wide so that the shift also works for indexes above 31.
  const uint64_t self = uint64_t{1} << RltnIdx();
  const struct {
    const char* text;
    int16_t result;
    // In these cases 1 stands for a bare field, blanks around it ignored, and 3 for a computed
    // value or a constant.
    int16_t kind;
    uint64_t relations;
  } cases[] = {
      {"Name", 0, 1, self},
      {"  Qty ", 0, 1, self},
      {"Qty * 2", 0, 3, self},
      {"'x'", 0, 3, 0},
  };
  for (const auto& c : cases) {
    int16_t kind = 0;
    // Starts at 99 so that the constant 'x', which uses no relation, proves that a 0 is really
    // stored.
    uint64_t relations = 99;
    EXPECT_EQ(QlnAnalizeExpression(table, c.text, &kind, &relations), c.result) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(relations, c.relations) << c.text;
  }
  int16_t kind = 0;
  // Either output pointer may be null when the caller does not want that result.
  EXPECT_GT(QlnAnalizeExpression(table, "Nmae", &kind, nullptr), 0);
  EXPECT_EQ(QlnAnalizeExpression(table, "Name", nullptr, nullptr), 0);
}

TEST_F(EngExpressions, VariablesAreDeclaredSetAndReleasedWithTheirSection) {
  EXPECT_EQ(QlnDefineNewVar(hdl, "Total", 'R'), 0);
  // The text is an expression evaluated at once, so Total holds 42. The failed settings below
  // leave that value in place, as the check after the section shows.
  EXPECT_EQ(QlnSessSetVar(hdl, "Total", "6 * 7"), 0);
  EXPECT_EQ(Solve("Total"), "42");
  EXPECT_EQ(QlnDefineNewVar(hdl, "Total", 'R'), -71);  // declared twice
  EXPECT_EQ(QlnSessSetVar(hdl, "Total", "'text'"), -44);
  EXPECT_EQ(QlnSessSetVar(hdl, "Nobody", "1"), -1);
  // An incomplete expression answers a negative code here, whereas tokenizing answers a positive
  // position.
  EXPECT_LT(QlnSessSetVar(hdl, "Total", "1 +"), 0);

  ASSERT_EQ(QlnStartVarSection(hdl), 0);
  EXPECT_EQ(QlnDefineNewVar(hdl, "Caption", 'S'), 0);
  EXPECT_EQ(QlnSessSetVar(hdl, "Caption", "'page ' + 'one'"), 0);
  EXPECT_EQ(Solve("Caption"), "page one");
  ASSERT_EQ(QlnEndVarSection(hdl), 0);
  // Ending the section removed Caption, which now answers -1 like a name never declared, while
  // Total from outside the section keeps its value.
  EXPECT_EQ(QlnSessSetVar(hdl, "Caption", "'x'"), -1);
  EXPECT_EQ(Solve("Total"), "42");
  EXPECT_EQ(QlnStartReport(hdl), 0);
  EXPECT_EQ(QlnEndReport(hdl), 0);
  EXPECT_EQ(QlnEndReport(hdl), -203);  // an end without its start

  EXPECT_EQ(QlnVarsSetPageNo(hdl, 7), 0);
  EXPECT_EQ(QlnVarsIncPageNo(hdl), 0);
  EXPECT_EQ(Session().Services->Variables->GetSysVar(QlnVars::svPage), 8);
  EXPECT_EQ(QlnVarsResetStatFuncs(hdl, 0), 0);
  EXPECT_EQ(QlnVarsUpdateStatFuncs(hdl), 0);
}

TEST_F(EngExpressions, ReportFormatsAreChecked) {
  // A format puts a literal and a parenthesised expression side by side with no operator between
  // them.
  EXPECT_EQ(QlnCheckFormat(hdl, "'Total: ' (1 + 2)"), 0);
  EXPECT_LT(QlnCheckFormat(hdl, "('a' + 1)"), 0);
  EXPECT_LT(QlnCheckFormat(hdl, "1 + "), 0);
}

TEST(EngCatalogue, NamesAndDescriptionsOfTheBuiltIns) {
  EXPECT_EQ(QlnGetFunctionCount(0xCB), 59);
  EXPECT_EQ(QlnGetFunctionCount(0x1CB), 59);  // the low byte is the group
  EXPECT_EQ(QlnGetFunctionCount(0x77), 0);
  char name[16] = "#";
  int32_t language = 0;
  QlnGetFunctionName(0xCB, 1, name, 15, &language);
  EXPECT_NE(std::string(name), "");
  EXPECT_TRUE(language == 1 || language == 2);
  // Indexes run from 1 to 59. Outside that range the name is emptied but the language is left as
  // it was, so the 7 set before each call survives.
  for (int16_t index : {0, -1, 60}) {
    language = 7;
    QlnGetFunctionName(0xCB, index, name, 15, &language);
    EXPECT_STREQ(name, "") << index;
    EXPECT_EQ(language, 7) << index;
  }
  int32_t sort = 0, minParams = 0;
  char text[128] = "", signature[16] = "";
  EXPECT_EQ(QlnGetFunctionDescription("abs", &sort, text, 127, signature, 15, &minParams), 0);
  EXPECT_EQ(sort, 1);
  EXPECT_STREQ(signature, "R R");
  EXPECT_EQ(minParams, 1);
  EXPECT_NE(std::string(text), "");
  EXPECT_EQ(QlnGetFunctionDescription("NoSuchFunction", &sort, text, 127, signature, 15, &minParams), -203);
  // A null name is answered like an unknown one, and none of the null outputs is written.
  EXPECT_EQ(QlnGetFunctionDescription(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr), -203);
}

TEST(EngConversions, DatesAndTimesWithTheirQuirks) {
  int16_t error = 9;
  const int32_t christmas = DateStrToLongInt("24.12.2026 and more", &error);
  EXPECT_EQ(error, 0);  // only the first 10 characters are read
  char text[16] = "#";
  LongIntToDateStr(christmas, text, 10);
  EXPECT_STREQ(text, "24.12.2026");
  // The date takes ten characters. With room for nine the text is emptied rather than cut.
  LongIntToDateStr(christmas, text, 9);
  EXPECT_STREQ(text, "");
  // A day that does not exist gives 0, just as an empty text does, so only the error value tells
  // the two apart.
  EXPECT_EQ(DateStrToLongInt("31.02.2026", &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(DateStrToLongInt(nullptr, &error), 0);  // an empty text is no date error
  EXPECT_EQ(error, 0);

  EXPECT_EQ(TimeStrToLongInt("12:34 and 99", &error), 12 * 60 + 34);  // five characters
  EXPECT_EQ(error, 0);
  TimeStrToLongInt("25:00", &error);
  EXPECT_NE(error, 0);
  // 754 + 65536 is 66290, whose low 16 bits are 754 again, or 12:34.
  LongIntToTimeStr(12 * 60 + 34 + 0x10000, text, 10);  // the low 16 bits
  EXPECT_STREQ(text, "12:34");
  // Nine is refused although 12:34 takes only five characters: the room asked for is the same as
  // for a date.
  LongIntToTimeStr(754, text, 9);
  EXPECT_STREQ(text, "");

  QlnGetDate(text, 15);
  EXPECT_EQ(DateStrToLongInt(text, &error), QlnDate::Heute());
  QlnGetTime(text, 15);
  EXPECT_EQ(std::strlen(text), 5u);
  // QlnGetDate cuts its text to the size given, unlike LongIntToDateStr, which empties it.
  QlnGetDate(text, 3);
  EXPECT_EQ(std::strlen(text), 3u);
}

TEST(EngConversions, ScramblersAreTheirOwnInverseAndStayInsideTheBuffer) {
  unsigned char data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<unsigned char>(i * 7);
  unsigned char copy[32];
  std::memcpy(copy, data, 32);
  QlnEncrypt(data, 20, 12345);
  EXPECT_NE(std::memcmp(data, copy, 20), 0);
  // The twelve bytes behind the given length serve as a guard and must stay unchanged.
  EXPECT_EQ(std::memcmp(data + 20, copy + 20, 12), 0);
  QlnDecrypt(data, 20, 12345);
  EXPECT_EQ(std::memcmp(data, copy, 32), 0);
  // None of these lengths may reach the data, which has only 32 bytes. Cutting 70000 to 16 bits
  // would not help, as 4464 is still far too long.
  for (int32_t length : {0, -1, -65536, 65536, 70000}) {
    QlnEncrypt(data, length, 1);
    QlnDecrypt(data, length, 1);
    EXPECT_EQ(std::memcmp(data, copy, 32), 0) << length;
  }
  QlnEncrypt(nullptr, 10, 1);

  char password[] = "secret";
  // Works in place on a writable, null-terminated text, and a second call restores it.
  QlnScrambleString(password);
  EXPECT_STRNE(password, "secret");
  QlnScrambleString(password);
  EXPECT_STREQ(password, "secret");
  char longer[] = "abcdefghijklmno";
  QlnScrambleString(longer);
  EXPECT_STREQ(longer + 10, "klmno");  // only the first 10 characters
  QlnScrambleString(longer);
  EXPECT_STREQ(longer, "abcdefghijklmno");
  QlnScrambleString(nullptr);
}

TEST_F(EngExpressions, RealToStrFormatsLikeAnEvaluation) {
  char text[16] = "";
  EXPECT_EQ(RealToStr(hdl, 3.14159, 2, text, 15), 0);
  EXPECT_EQ(std::string(text), Decimal("3", "14"));
  // A negative number of decimals counts as none: 2.6 is rounded to 3, not to thousands, which
  // would give 0.
  EXPECT_EQ(RealToStr(hdl, 2.6, -3, text, 15), 0);
  EXPECT_EQ(std::string(text), "3");
  // The session handle is needed even for plain formatting, and 0 is answered with -105.
  EXPECT_EQ(RealToStr(0, 1.0, 0, text, 15), -105);
}

}  // namespace
