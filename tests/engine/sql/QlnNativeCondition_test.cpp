// Native record tests against the solver: SQL conditions translated and
// compiled as a SELECT does, then answered natively and by X_Passt on the
// same records, which must agree in truth and in the position they name;
// over one table (every column type, nulls, a NaN, switched texts) and over
// two tables in both join orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "SqlFixture.h"
#include "sessions/QlnNativeCondition.h"

namespace {

using QlnNativeCondition::TQlnNativeCondition;
using sqltest::SqlTable;
using sqltest::WhereText;

class NativeCondition : public SqlTable {
 protected:
  void SetUp() override {
    SqlTable::SetUp();
    // 6: a text with a switch mark and a stored NaN price; 7: negative
    // numbers, a null bonus written over a stored value.
    AddPerson("b^Zed", "-3", std::numeric_limits<double>::quiet_NaN(), "4", -0.5);
    AddPerson("Ann^", "7", -1.25, nullptr, -2);
  }

  // A record; a null bonus keeps the value bytes Stored under its null
  // flag.
  void AddPerson(const char* name, const char* age, double price, const char* bonus, double stored) {
    QlnDataFile::TQlnDataFile& f = *Rel().DataFile;
    f.NewDat();
    uint8_t* rec = f.RecBuffer.data();
    ASSERT_EQ(f.SetAsString(rec, 1, name), 0);
    ASSERT_EQ(f.SetAsString(rec, 2, age), 0);
    std::memcpy(rec + QlnDataFile::ColumnOffset(f.ColumnArray(), 3), &price, sizeof price);
    if (bonus != nullptr) {
      ASSERT_EQ(f.SetAsString(rec, 4, bonus), 0);
    } else {
      std::memcpy(rec + QlnDataFile::ColumnOffset(f.ColumnArray(), 4), &stored, sizeof stored);
    }
    ASSERT_EQ(Rel().AppendRec(true, 0), 0);
  }

  // The token code of the WHERE condition of sql, as the statement
  // compiles it.
  std::string Code(const std::string& sql) {
    std::string code;
    EXPECT_EQ(Compile(WhereText(*Prepared(sql)), code), 0) << sql;
    return code;
  }

  // Native and solver on the current records: same truth, same position.
  void ExpectSame(const TQlnNativeCondition& native, const std::string& code,
                  const std::vector<QlnServices::TQlnRltnIdx>& vector, const std::string& what) {
    uint16_t hn = 0, hs = 0;
    int16_t e = 0;
    const bool n = native.Passes(hn);
    const bool s = Solver().X_Passt(code, 3, vector, e, hs);
    EXPECT_EQ(e, 0) << what;
    EXPECT_EQ(n, s) << what;
    EXPECT_EQ(hn, hs) << what;
  }
};

TEST_F(NativeCondition, AnswersAsTheSolverOnEveryRecord) {
  const char* cases[] = {
      "Age = 30", "Age <> 30", "Age < 25", "Age <= 25", "Age > 0", "Age >= 30", "Age > 29.5", "Age < -2.5",
      "30 = Age", "0 < Age", "Age > 20 AND Price < 2", "Price = 2.5", "Price > 0", "Price <= 7", "Price <> 0",
      "Price >= Age", "Age BETWEEN 25 AND 30", "NOT Age BETWEEN 25 AND 30", "Price BETWEEN 0 AND 3",
      "Bonus > 1", "Bonus < 3", "Bonus = 0", "Bonus <> 2", "Bonus BETWEEN 1 AND 4", "NOT (Bonus < 3)",
      "Bonus IS NULL", "Bonus IS NOT NULL", "NOT Bonus IS NULL", "Bonus IS NULL AND Age > 5",
      "Born = '1.2.1990'", "Born > '31.12.1999'", "Born BETWEEN '1.1.1980' AND '1/1/95'", "Start < '09:00'",
      "Start >= '12:00'", "Stamp = '01.02.1990 10:15:30'", "Stamp < '01.01.2000 00:00:00'", "Color = 'Red'",
      "Color <> 'Green'", "Active = TRUE", "Active = FALSE", "Name = 'Smith'", "Name <> 'Smith'", "Name < 'smith'",
      "Name > 'Sm'", "Name >= 'zed'", "Name = ''", "Name LIKE 'Sm_th'", "Name LIKE 'sm%'", "Name LIKE '%^%'",
      "Name BETWEEN 'A' AND 'Sn'", "Name = 'Zed^b'", "Name > 'Zed'", "Nick = 'P%Q'", "Nick <> 'x_y'",
  };
  for (const char* where : cases) {
    const std::string code = Code(std::string("SELECT * FROM people WHERE ") + where);
    const auto native = TQlnNativeCondition::Compile(session, code, {kHdl});
    ASSERT_NE(native, nullptr) << where;
    EXPECT_TRUE(native->ReadsOnly(Rel().DataFile->RecBuffer)) << where;
    for (int32_t n = 1; n <= 7; ++n) {
      Go(n);
      ExpectSame(*native, code, {kHdl}, where + (" on " + std::to_string(n)));
    }
  }
}

TEST_F(NativeCondition, LeavesWhatIsNotSimpleToTheSolver) {
  const char* cases[] = {
      "Age = 0 OR Price = 2.5",             // or
      "NOT (Age > 20 AND Price < 2)",       // not over an and
      "Age - 5 = 25",                       // arithmetic
      "-Price < -2",                        // a sign before a column
      "UPPER(Name) = 'SMITH'",              // a function
      "Nick IS NULL",                       // a text column keeps no null: a constant test
      "Age = NULL",                         // null as an operand
      "Notes IS NOT NULL",                  // a memo
      "EXTRACT(YEAR FROM Born) = 2000",     // a built-in
      "Age = '30'",                         // mixed types: the solver's error
  };
  for (const char* where : cases) {
    const std::string sql = std::string("SELECT * FROM people WHERE ") + where;
    std::string code;
    try {
      code = Code(sql);
    } catch (const std::exception&) {
      continue;  // a condition the SQL layer refuses has no code to test
    }
    EXPECT_EQ(TQlnNativeCondition::Compile(session, code, {kHdl}), nullptr) << where;
  }
  // Code the solver would read differently: a rounding suffix after a
  // number, unread bytes, an or, cut off, an unknown column or table.
  const std::string age = std::string("\xB9\x01\x02\x00", 4);
  for (const std::string& code :
       {age + "\x85\x43\x05\x3B\x43\x01", age + "\x85\x43\x05\x29", age + "\x85\x43\x05\x5C" + age,
        age + "\x85\x43", age + "\x85", std::string("\xB9\x01\x63\x00\x85\x43\x05", 7),
        std::string("\xB9\x09\x02\x00\x85\x43\x05", 7), std::string(100, '\x7E') + age, std::string()})
    EXPECT_EQ(TQlnNativeCondition::Compile(session, code, {kHdl}), nullptr);
}

TEST_F(NativeCondition, NamesTheOuterFailingRelationInBothJoinOrders) {
  ASSERT_EQ(qlntest::MakeTable(session, "orders.dat",
                               {{"Amount", QlnDataFile::ctFloat, 8},
                                {"Qty", QlnDataFile::ctSmallInt, 2},
                                {"Code", QlnDataFile::ctString, 8}}),
            0);
  const int16_t opened = Open("orders");
  ASSERT_GT(opened, 0);
  const auto orders = static_cast<QlnServices::TQlnRltnIdx>(opened);
  QlnRelation::TQlnRelation& o = *session.GetRelation(orders);
  QlnDataFile::TQlnDataFile& f = *o.DataFile;
  const char* rows[][3] = {{"5", "1", "a"}, {"50", "3", "B"}, {"500", "-2", "c"}};
  for (const auto& row : rows) {
    f.NewDat();
    for (uint16_t c = 1; c <= 3; ++c) ASSERT_EQ(f.SetAsString(f.RecBuffer.data(), c, row[c - 1]), 0);
    ASSERT_EQ(o.AppendRec(true, 0), 0);
  }
  const char* cases[] = {
      "o.Amount > 10 AND p.Age > 20",
      "p.Age > 20 AND o.Qty < 2",
      "o.Amount > p.Age AND p.Price < 3",
      "o.Code >= 'b' AND p.Name LIKE 'S%' AND o.Qty <> 3",
      "NOT (p.Bonus < 3) AND o.Amount BETWEEN 1 AND 60",
  };
  for (const char* where : cases) {
    const std::string code = Code(std::string("SELECT * FROM people p, orders o WHERE ") + where);
    for (const std::vector<QlnServices::TQlnRltnIdx>& vector :
         {std::vector<QlnServices::TQlnRltnIdx>{kHdl, orders}, std::vector<QlnServices::TQlnRltnIdx>{orders, kHdl}}) {
      const auto native = TQlnNativeCondition::Compile(session, code, vector);
      ASSERT_NE(native, nullptr) << where;
      // Each case reads both tables: it is a condition of neither alone.
      EXPECT_FALSE(native->ReadsOnly(f.RecBuffer)) << where;
      EXPECT_FALSE(native->ReadsOnly(Rel().DataFile->RecBuffer)) << where;
      for (int32_t p = 1; p <= 7; ++p) {
        Go(p);
        for (int32_t r = 1; r <= 3; ++r) {
          f.CurRecNo = r;
          ASSERT_EQ(o.ReadDat(), 0);
          ExpectSame(*native, code, vector, std::string(where) + " on " + std::to_string(p) + "/" + std::to_string(r));
        }
      }
    }
  }
}

}  // namespace
