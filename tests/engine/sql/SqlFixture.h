// A session with one small table, people.dat, for translating SQL and
// running the translation through the session's coder and solver.
//
//  #  Name          Age Price Bonus Born        Start Stamp                 Color Active Nick
//  1  Smith          30  2.5  null  01.02.1990  10:15 01.02.1990 10:15:30   Red   Ja     "Smitty"
//  2  Smyth          40  0    0     15.06.1985  08:00 15.06.1985 08:00:00   Green Nein   null
//  3  Sm%th           0  7    2     31.12.2001  23:59 31.12.2001 23:59:00   Blue  Ja     "P%Q"
//  4  O'Hara "Q"     25  1.5  null  (none)      00:00 (none)                Red   Nein   null
//  5  (empty)         0  0    5     29.02.2000  12:00 29.02.2000 12:00:00   Green Ja     "x_y"
// Bonus and Nick are nullable; Notes (a memo) is set for record 1 only.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "SqlDescribe.h"
#include "expressions/QlnSolver.h"
#include "platform/CodePages.h"

namespace sqltest {

using QlnDataFile::cfNullable;

class SqlTable : public qlntest::SessionTest {
 protected:
  static constexpr int16_t kHdl = 1;

  void SetUp() override {
    ASSERT_EQ(qlntest::MakeTable(session, "people.dat",
                                 {{"Name", QlnDataFile::ctString, 20},
                                  {"Age", QlnDataFile::ctInteger, 4},
                                  {"Price", QlnDataFile::ctFloat, 8},
                                  {"Bonus", QlnDataFile::ctFloat, 8, "", cfNullable},
                                  {"Born", QlnDataFile::ctDate, 4},
                                  {"Start", QlnDataFile::ctTime, 2},
                                  {"Stamp", QlnDataFile::ctDateTime, 8},
                                  {"Color", QlnDataFile::ctEnum, 0, "Red,Green,Blue"},
                                  {"Active", QlnDataFile::ctBoolean, 1},
                                  {"Nick", QlnDataFile::ctString, 10, "", cfNullable},
                                  {"Notes", QlnDataFile::ctMemo, 1}}),
              0);
    ASSERT_EQ(Open("people"), kHdl);
    struct TRow {
      const char *name, *age, *price, *bonus, *born, *start, *stamp, *color, *active, *nick;
    };
    const TRow rows[] = {
        {"Smith", "30", "2.5", nullptr, "01.02.1990", "10:15", "01.02.1990_10:15:30", "Red", "Ja", "Smitty"},
        {"Smyth", "40", "0", "0", "15.06.1985", "08:00", "15.06.1985_08:00:00", "Green", "Nein", nullptr},
        {"Sm%th", "0", "7", "2", "31.12.2001", "23:59", "31.12.2001_23:59:00", "Blue", "Ja", "P%Q"},
        {"O'Hara \"Q\"", "25", "1.5", nullptr, "", "00:00", "", "Red", "Nein", nullptr},
        {"", "0", "0", "5", "29.02.2000", "12:00", "29.02.2000_12:00:00", "Green", "Ja", "x_y"},
    };
    QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    for (const TRow& r : rows) {
      f.NewDat();
      uint8_t* rec = f.RecBuffer.data();
      const char* values[] = {r.name, r.age, r.price, r.bonus, r.born, r.start, r.stamp, r.color, r.active, r.nick};
      for (uint16_t c = 0; c < 10; ++c) {
        if (values[c] != nullptr) {
          ASSERT_EQ(f.SetAsString(rec, static_cast<uint16_t>(c + 1), values[c]), 0) << c;
        }
      }
      if (r.name == std::string("Smith")) {
        ASSERT_EQ(Rel().WriteMemoString(nullptr, 11, "a note"), 0);
      }
      ASSERT_EQ(Rel().AppendRec(true, 0), 0) << Services().LastErrorText;
    }
    session.SetFileNo(kHdl);
  }

  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(kHdl); }
  QlnSolver::TQlnCoreSolver& Solver() { return static_cast<QlnSolver::TQlnCoreSolver&>(*Services().Solver); }

  // Compiles an expression-language text for the table: the coder's answer.
  int16_t Compile(const std::u16string& text, std::string& code) {
    QlnServices::TQlnRltnIdxSet tables = 0;
    return Services().Coder->Transform(kHdl, code, tables, text);
  }

  void Go(int32_t n) {
    Rel().DataFile->CurRecNo = n;
    ASSERT_EQ(Rel().ReadDat(), 0);
  }

  // The one command of Text, parsed for this session and prepared.
  std::unique_ptr<TQlnSqlCommand> Prepared(const std::string& text) {
    auto commands = Parse(text, &session);
    EXPECT_EQ(commands.size(), 1u) << text;
    commands.at(0)->Prepare();
    return std::move(commands.at(0));
  }

  // The numbers of the records that the translation of the WHERE condition
  // holds for; error holds the first solver error (0 when none).
  std::set<int32_t> Matches(const std::u16string& condition, int16_t* error = nullptr) {
    std::string code;
    const int16_t r = Compile(condition, code);
    EXPECT_EQ(r, 0) << rtl::WideToAnsi(condition) << ": " << Services().LastErrorText;
    std::set<int32_t> hits;
    if (error != nullptr) *error = 0;
    for (int32_t n = 1; n <= 5; ++n) {
      Go(n);
      int16_t e = 0;
      uint16_t h = 0;
      if (Solver().X_Passt(code, 3, {}, e, h)) hits.insert(n);
      if (error != nullptr && *error == 0) *error = e;
    }
    return hits;
  }

  // The value of an expression-language text on record n as text.
  std::string Value(const std::u16string& expression, int32_t n) {
    std::string code;
    EXPECT_EQ(Compile(expression, code), 0) << rtl::WideToAnsi(expression) << ": " << Services().LastErrorText;
    Go(n);
    uint16_t type = 0;
    const int16_t e = Solver().Solve(code, type);
    if (e != 0) return "error " + std::to_string(e);
    const QlnVariant::TQlnVariant& v = Solver().Result;
    if (v.DataType == 18) return rtl::WideToAnsi(v.StrValue);
    if (v.DataType == -1) return "null";
    char number[32];
    std::snprintf(number, sizeof number, "%g", v.AsDouble());
    return number;
  }
};

// The WHERE condition of a SELECT command.
inline std::u16string WhereText(const TQlnSqlCommand& c) {
  return dynamic_cast<const TQlnSqlSelectCommand&>(c).Where->GetQlnExpression();
}

}  // namespace sqltest
