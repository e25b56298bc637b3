// The session's solver over linked tables: Str of an enumeration reached
// through a link, the highest relation-vector position a run read (H),
// RECORD declarations sized by a table, and the type errors that checking
// runs find after reading a column.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SessionFixture.h"
#include "expressions/QlnSolver.h"
#include "foundation/QlnError.h"
#include "foundation/QlnVars.h"
#include "platform/CodePages.h"

namespace {

using qlntest::MakeTable;
using QlnDataFile::ctAutoInc;
using QlnDataFile::ctEnum;
using QlnDataFile::ctFloat;
using QlnDataFile::ctLink;
using QlnVariant::TQlnVariant;

// Customers K1 (Red, 10), K2 (Green, 20), K3 (Blue, 30); orders a1 of K1,
// a3 of K3; payments, linked to nothing here.
class ExprRuns : public qlntest::SessionTest {
 protected:
  static constexpr uint8_t kKunden = 1, kAuftrag = 2, kZahlung = 3;

  void SetUp() override {
    ASSERT_EQ(MakeTable(session, "kunden.dat",
                        {{"Nr", ctAutoInc, 1, "Nr"}, {"Name"}, {"Color", ctEnum, 0, "Red,Green,Blue"}, {"Amount", ctFloat, 8}}),
              0);
    ASSERT_EQ(MakeTable(session, "auftrag.dat", {{"Text"}, {"Kunde", ctLink, 4, "kunden"}, {"Menge", ctFloat, 8}}), 0);
    ASSERT_EQ(MakeTable(session, "zahlung.dat", {{"Betrag", ctFloat, 8}}), 0);
    ASSERT_EQ(Open("kunden"), kKunden);
    ASSERT_EQ(Open("auftrag"), kAuftrag);
    ASSERT_EQ(Open("zahlung"), kZahlung);
    const std::pair<const char*, const char*> customers[] = {{"K1", "Red"}, {"K2", "Green"}, {"K3", "Blue"}};
    double amount = 10;
    for (auto [name, color] : customers) {
      QlnRelation::TQlnRelation& r = *session.GetRelation(kKunden);
      QlnDataFile::TQlnDataFile& f = *r.DataFile;
      f.NewDat();
      ASSERT_EQ(r.SetAutoNum(), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 2, name), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 3, color), 0);
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 4, std::to_string(static_cast<int>(amount))), 0);
      ASSERT_EQ(r.AppendRec(true, 0), 0) << Services().LastErrorText;
      amount += 10;
    }
    for (auto [text, customer] : std::vector<std::pair<const char*, int>>{{"a1", 1}, {"a3", 3}}) {
      QlnRelation::TQlnRelation& r = *session.GetRelation(kAuftrag);
      QlnDataFile::TQlnDataFile& f = *r.DataFile;
      f.NewDat();
      ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), 1, text), 0);
      ASSERT_EQ(f.SetLinkValue(f.RecBuffer.data(), 2, customer), 0);
      ASSERT_EQ(r.AppendRec(true, 0), 0) << Services().LastErrorText;
    }
  }

  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  void Go(uint8_t table, int32_t n) {
    session.GetRelation(table)->DataFile->CurRecNo = n;
    ASSERT_EQ(session.GetRelation(table)->ReadDat(), 0);
  }

  std::string Compile(const std::string& text) {
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    EXPECT_EQ(Services().Coder->Transform(kAuftrag, code, tables, rtl::AnsiToWide(text)), 0)
        << text << ": " << Services().LastErrorText;
    return code;
  }

  // One run of text for the orders in mode, over relations: the error, H
  // and the value.
  int16_t Run(const std::string& text, uint8_t mode, QlnServices::TQlnRelationVector relations, uint16_t& h,
              TQlnVariant& v) {
    const std::string code = Compile(text);
    int32_t pos = 1;
    h = 0xFFFF;
    return Solver().CalcExpression(code, pos, mode, relations, v, h);
  }

  std::string Text(const std::string& text) {
    uint16_t type = 0;
    EXPECT_EQ(Solver().Solve(Compile(text), type), 0) << text << ": " << Services().LastErrorText;
    return QlnVariant::QlnVariantGetLongStringValue(Solver().Result);
  }
};

TEST_F(ExprRuns, StrOfAnEnumerationThroughALinkIsItsValuesText) {
  Go(kAuftrag, 2);  // a3, of K3
  Go(kKunden, 1);
  EXPECT_EQ(Text("Kunde.Color"), "3");
  EXPECT_EQ(Text("Str(Kunde.Color)"), "Blue");
  EXPECT_EQ(Text("Str(auftrag.Kunde.Color, 8)"), "Blue");
  EXPECT_EQ(Text("Str(Kunde.Color + 0)"), "3");  // a number computed from it
  EXPECT_EQ(Text("Str(Kunde.Amount)"), "30");
  EXPECT_EQ(Text("Str(Kunde.Color) + '/' + Str(Color)"), "Blue/Red");  // and the customer's own column
  Go(kAuftrag, 1);
  EXPECT_EQ(Text("Str(Kunde.Color)"), "Red");
}

TEST_F(ExprRuns, ALinkPathOfRawCodeIsCheckedStepByStep) {
  // Token code crosses the engine interface: a path made by hand that
  // names a column the table lacks, or steps over a column that is no link,
  // is an error of the run, in every mode.
  Go(kAuftrag, 2);
  const std::string good = Compile("Kunde.Amount");
  ASSERT_EQ(good, std::string("\xFE\x01\x02\x02\x00\x01\x04\x00", 8));
  const struct {
    const char* what;
    std::string code;
    int16_t error;
  } cases[] = {
      {"a first column beyond the table's", std::string("\xFE\x01\x02\x09\x00\x01\x04\x00", 8), 14},
      {"a last column beyond the table's", std::string("\xFE\x01\x02\x02\x00\x01\x40\x00", 8), 14},
      {"a step over a text column", std::string("\xFE\x01\x02\x01\x00\x01\x04\x00", 8), 14},
      {"a step over column 0", std::string("\xFE\x01\x02\x00\x00\x01\x04\x00", 8), 14},
      {"a table that is not open", std::string("\xFE\x01\x09\x02\x00\x01\x04\x00", 8), 58},
      {"an assignment through a broken path", std::string("\xFE\x01\x02\x01\x00\x01\x04\x00\xFD\x43\x01", 11), 14},
  };
  for (const auto& c : cases) {
    for (const uint8_t mode : {uint8_t{0}, uint8_t{3}}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      int32_t pos = 1;
      uint16_t h = 0;
      TQlnVariant v;
      int16_t e = 0;
      EXPECT_NO_THROW(e = Solver().CalcExpression(c.code, pos, mode, {}, v, h));
      EXPECT_EQ(e, c.error);
    }
  }
  int32_t pos = 1;
  uint16_t h = 0;
  TQlnVariant v;
  ASSERT_EQ(Solver().CalcExpression(good, pos, 3, {}, v, h), 0) << Services().LastErrorText;
  EXPECT_EQ(v.AsDouble(), 30);
}

TEST_F(ExprRuns, HIsTheHighestPositionARunRead) {
  Go(kAuftrag, 2);
  Go(kKunden, 1);
  QlnServices::TQlnRltnIdxSet defTables = 0;
  int16_t defError = 0;
  session.SetFileNo(kAuftrag);  // a definition is compiled for the primary table
  ASSERT_NE(Services().Coder->InitDef("d = Menge + 1", defTables, defError), 0);
  ASSERT_EQ(defError, 0) << Services().LastErrorText;
  const uint8_t joined[] = {kKunden, kAuftrag};    // customers, then their orders
  const uint8_t reversed[] = {kAuftrag, kKunden};
  const struct {
    const char* text;
    uint16_t joined, reversed;
  } cases[] = {
      {"1 + 2", 0, 0},
      {"Name", 1, 2},                   // a column of the customers
      {"Text", 2, 1},                   // of the orders
      {"Name + Text", 2, 2},
      {"Kunde.Name", 2, 1},             // a link path: its first table
      {"kunden", 1, 2},                 // a table reference
      {"zahlung.Betrag + 1", 0, 0},     // a table outside the vector
      {"d * 2", 2, 1},                  // a definition reading the orders
      {"Random(5) + 0 * Menge", 2, 1},  // Random sets 1
      {"Random(5)", 1, 1},
      {"Str(Kunde.Color) + Name", 2, 2},
  };
  for (const auto& c : cases) {
    for (uint8_t mode : {uint8_t{3}, uint8_t{0}}) {
      SCOPED_TRACE(std::string(c.text) + " in mode " + std::to_string(mode));
      uint16_t h = 0;
      TQlnVariant v;
      const int16_t e = Run(c.text, mode, joined, h, v);
      EXPECT_LE(e, 0) << Services().LastErrorText;
      EXPECT_EQ(h, c.joined);
      Run(c.text, mode, reversed, h, v);
      EXPECT_EQ(h, c.reversed);
    }
  }
}

TEST_F(ExprRuns, ARecordVariableHoldsOneRecordOfItsTable) {
  QlnVars::TQlnVariables& vars = *Services().Variables;
  for (const char* table : {"kunden", "auftrag.dat", "zahlung"}) {
    SCOPED_TRACE(table);
    const std::string name = std::string("r") + table[0];
    const std::string text = name + " : RECORD " + table;
    int32_t pos = 1;
    int16_t e = 0;
    Services().Coder->DefineVars(0, text, pos, false, e);
    ASSERT_EQ(e, 0) << Services().LastErrorText;
    EXPECT_EQ(pos, static_cast<int32_t>(text.size()) + 1);
    const int32_t size = session.GetRelation(session.FindRltnIdx(table))->DataFile->RecordSize;
    // (size - 1) div 8 as the upper bound: room for the record in REALs.
    const uint16_t last = static_cast<uint16_t>((size - 1) / 8);
    uint8_t* address = nullptr;
    const uint16_t number = vars.VarNr(name);
    ASSERT_NE(number, 0);
    const std::vector<uint16_t> inside{last}, beyond{static_cast<uint16_t>(last + 1)};
    EXPECT_EQ(vars.GetArrayVar(number, true, address, inside), QlnVars::dtReal);
    EXPECT_LT(vars.GetArrayVar(number, true, address, beyond), 0);
    EXPECT_GE((last + 1) * 8, size);
    EXPECT_LT(last * 8, size);
    // The elements are REALs of the expression language.
    EXPECT_EQ(Text(name + "[" + std::to_string(last) + "] := 2.5; " + name + "[" + std::to_string(last) + "] * 2"),
              "5");
  }
  // Not a table that is open, or among parameters: RECORD is no type.
  for (const char* text : {"x : RECORD nichts", "x : RECORD", "x : RECORD kunden"}) {
    int32_t pos = 1;
    int16_t e = 0;
    const bool parameters = std::string(text) == "x : RECORD kunden";
    if (parameters) vars.NewJob("job", 1, 0, 3);
    Services().Coder->DefineVars(parameters ? vars.JobNr("job") : 0, text, pos, parameters, e);
    EXPECT_EQ(e, 44) << text;
  }
}

// A checking run reads a column's value as it stands (no record needs to
// be there) and marks itself not computable now; a type error after that
// is still reported, with its text.
TEST_F(ExprRuns, ATypeMismatchAfterAColumnReadIsReportedInACheckingRun) {
  Go(kAuftrag, 2);
  const struct {
    const char* text;
    const char* missed;
  } expressions[] = {
      {"Menge + 'x'", "WIDESTRING->REAL"},
      {"'x' + Menge", "REAL->WIDESTRING"},
      {"Menge * Text", "WIDESTRING->REAL"},
      {"Upper(Menge)", "REAL->WIDESTRING"},
      {"Kunde.Amount + 'x'", "WIDESTRING->REAL"},
  };
  for (const auto& c : expressions) {
    for (uint8_t mode : {uint8_t{0}, uint8_t{2}, uint8_t{3}}) {
      uint16_t h = 0;
      TQlnVariant v;
      EXPECT_EQ(Run(c.text, mode, {}, h, v), 44) << c.text << " in mode " << int(mode);
      EXPECT_EQ(QlnError::Missed.Str(), c.missed) << c.text;
    }
  }
  const struct {
    const char* text;
    const char* message;
  } conditions[] = {
      {"Menge = 'x'", "Type mismatch: REAL:WIDESTRING"},
      {"Text > 1", "Type mismatch: WIDESTRING:REAL"},
      {"Kunde.Amount <> 'x'", "Type mismatch: REAL:WIDESTRING"},
      {"Menge von 1 bis 'x'", "Type mismatch: REAL:REAL:WIDESTRING"},
      {"Menge in ['x']", "Type mismatch: "},
  };
  for (const auto& c : conditions) {
    const std::string code = Compile(c.text);
    for (uint8_t mode : {uint8_t{0}, uint8_t{2}, uint8_t{3}}) {
      SCOPED_TRACE(std::string(c.text) + " in mode " + std::to_string(mode));
      int16_t e = 0;
      uint16_t h = 0;
      Solver().X_Passt(code, mode, {}, e, h);
      EXPECT_EQ(e, 44);
      EXPECT_EQ(Services().LastErrorText, c.message);
    }
    EXPECT_EQ(Solver().TestSelektion(code, 0), 44) << c.text;
  }
  // A comparison whose types fit is only not computable in a checking run.
  int16_t e = 0;
  uint16_t h = 0;
  EXPECT_TRUE(Solver().X_Passt(Compile("Menge = 1 & Text = 'a3'"), 0, {}, e, h));
  EXPECT_EQ(e, 0);
}

}  // namespace
