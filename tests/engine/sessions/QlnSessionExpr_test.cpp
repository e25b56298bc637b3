// The session's coder compiles table, column, link and enumeration names of
// the session's open tables; its solver reads their columns.
#include <gtest/gtest.h>

#include <string>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctEnum;
using QlnDataFile::ctLink;

class SessionNames : public qlntest::SessionTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat", {{"Nr", ctAutoInc, 1, "Nr"}, {"Name"}}), 0);
    ASSERT_EQ(MakeTable(session, "auftrag.dat",
                        {{"Text"}, {"Kunde", ctLink, 4, "kunden"}, {"Farbe", ctEnum, 0, "rot,gruen,blau"}}),
              0);
    ASSERT_EQ(Open("auftrag"), 1);
    ASSERT_EQ(Open("kunden"), 2);
  }
  // Compiles text for the table of rltnHdl: the coder's result.
  int16_t Compile(int16_t rltnHdl, const std::string& text) {
    code.clear();
    tables = 0;
    return Services().Coder->Transform(rltnHdl, code, tables, rtl::AnsiToWide(text));
  }
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
};

TEST_F(SessionNames, ColumnsTablesAndLinkPathsOfOpenTablesCompile) {
  const struct {
    const char* text;
    QlnServices::TQlnRltnIdxSet tables;
  } cases[] = {
      {"Text", 0b10},                     // a column of the current table
      {"Name", 0b100},                    // found in another open table
      {"auftrag.Text", 0b10},             // table and column
      {"Kunde.Name", 0b110},              // through the link column
      {"auftrag.Kunde.Name = 'x'", 0b110},
      {"Farbe = blau", 0b10},             // an enumeration value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Compile(1, c.text), 0) << Services().LastErrorText;
    EXPECT_EQ(tables, c.tables);
    EXPECT_FALSE(code.empty());
  }
}

TEST_F(SessionNames, NamesOfNoOpenTableAreUnknown) {
  EXPECT_NE(Compile(1, "Nichts"), 0);
  EXPECT_NE(Compile(1, "Kunde.Nichts"), 0);
  EXPECT_NE(Compile(1, "Farbe = gelb"), 0);
  ASSERT_EQ(session.CloseRelation(2, QlnSession::rfmNone), 0);
  EXPECT_NE(Compile(1, "Name"), 0);
}

TEST_F(SessionNames, ACompileKeepsThePrimaryRelation) {
  session.SetFileNo(2);
  ASSERT_EQ(Compile(1, "Text"), 0);
  EXPECT_EQ(session.GetFileNo(), 2);
  EXPECT_EQ(session.GetPrimaryRelation(), 2);
}

TEST_F(SessionNames, EnumerationValuesAndPositions) {
  uint16_t value = 0;
  EXPECT_TRUE(session.FindEnumValue(1, 3, "GRUEN", value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(session.FindEnumValue(1, 3, "gelb", value));
  EXPECT_FALSE(session.FindEnumValue(1, 1, "rot", value));  // no enumeration
  EXPECT_FALSE(session.FindEnumValue(7, 3, "rot", value));  // no table
  EXPECT_FALSE(session.FindEnumValue(1, 99, "rot", value));

  session.SetFileNo(1);
  const uint8_t vector[] = {2, 1};
  EXPECT_EQ(session.RltnPosFromIdx({}, 1), 1);
  EXPECT_EQ(session.RltnPosFromIdx({}, 2), 2);
  EXPECT_EQ(session.RltnPosFromIdx(vector, 1), 2);
  EXPECT_EQ(session.RltnPosFromIdx(vector, 2), 1);
  EXPECT_EQ(session.RltnPosFromIdx(vector, 5), 0);
  EXPECT_EQ(session.RltnPosFromIdx(vector, 0), 3);
}

TEST_F(SessionNames, ColumnLookupsRefuseWhatNamesNothing) {
  std::string name;
  QlnExprTables::TColumnInfo info;
  for (uint8_t table : {uint8_t{0}, uint8_t{3}, uint8_t{63}, uint8_t{255}}) {
    EXPECT_FALSE(session.GetColumn(table, 1, name, info));
    EXPECT_EQ(session.FindColumn(table, "Text"), 0);
    EXPECT_EQ(session.TableName(table), "");
  }
  EXPECT_FALSE(session.GetColumn(1, 0, name, info));
  EXPECT_FALSE(session.GetColumn(1, 4, name, info));
  EXPECT_EQ(session.FindColumn(1, ""), 0);
  EXPECT_EQ(session.FindColumn(1, "0"), 0);
  EXPECT_EQ(session.FindColumn(1, "99999999999999999999"), 0);
}

// Str of an enumeration column alone gives the text of its value; a column
// that holds no value gives the empty text.
TEST_F(SessionNames, StrOfAnEnumerationColumnIsItsValuesText) {
  using QlnDataFile::cfNullable;
  ASSERT_EQ(MakeTable(session, "farben.dat",
                      {{"Color", ctEnum, 0, "Red,Green,Blue"},
                       {"Amount", QlnDataFile::ctFloat, 8, "", cfNullable},
                       {"Shade", ctEnum, 0, "Red,Green", cfNullable}}),
            0);
  ASSERT_EQ(Open("farben"), 3);
  QlnDataFile::TQlnDataFile& f = *session.GetRelation(3)->DataFile;
  f.NewDat();
  ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, "Red"), 0);
  auto& solver = static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver);
  const auto run = [&](const std::string& text, bool actions = false) {
    EXPECT_EQ(Compile(3, text), 0) << text << ": " << Services().LastErrorText;
    QlnSolver::ActionScope scope(solver, actions);
    uint16_t type = 0;
    EXPECT_EQ(solver.Solve(code, type), 0) << text << ": " << Services().LastErrorText;
    return QlnVariant::QlnVariantGetLongStringValue(solver.Result);
  };
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"Str(Color)", "Red"},
      {"Str(farben.Color, 8, 2)", "Red"},  // the formatting arguments change nothing
      {"Str(Color + 0)", "1"},             // a number computed from it is a number
      {"Color", "1"},
      {"Str(42)", "42"},
      {"Str(3.14159, 1, 2)", "3,14"},
      {"Str(NULL)", ""},
      {"Str(Amount)", ""},  // no value in a column that may hold none
      {"Str(Shade)", ""},
      {"Str(Amount) + Str(Color) + Str(Amount + 1)", "Red"},  // only the argument that read it is empty
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text;

  run("Color := 3", true);
  EXPECT_EQ(run("Str(Color)"), "Blue");
  run("Color := 9", true);  // a value number without a text
  EXPECT_EQ(run("Color"), "9");
  EXPECT_EQ(run("Str(Color)"), "");
  run("Color := 0", true);
  EXPECT_EQ(run("Str(Color)"), "");
  run("Amount := 2.5", true);
  run("Shade := 2", true);
  EXPECT_EQ(run("Str(Amount, 1, 1) + Str(Shade)"), "2,5Green");
}

}  // namespace
