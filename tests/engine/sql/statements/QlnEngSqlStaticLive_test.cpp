// The rows a condition selects, through the engine interface: a static and
// a live SELECT select the same rows, and those are the rows a plain
// evaluation of the condition on every row selects; UPDATE and DELETE with
// the same condition touch exactly those rows. Classes of cases:
// comparisons on auto-increment columns; parameter values of every kind
// (column names, built-ins, operators, quotes, patterns, values and
// non-values) against every column type whose values are adapted;
// enumeration literals on either side and in BETWEEN; texts compared
// without regard to case; integer key ranges with bounds at and beyond the
// column's values; aggregates over values that are all NULL. Every case
// runs on a directory database and on a single-file database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;
using stmttest::Wide;

using TIds = std::set<int>;

// A parameter's name, text and column type code.
struct TParam {
  std::string Name;
  std::string Text;
  int16_t Type = QLN_FT_STRING;
};

// What a statement answered: its result code (for a SELECT the handle is
// replaced by 0), the session's last error, and the Ids of a SELECT's rows
// or the number of rows a change touched.
struct TAnswer {
  int16_t Code = 0;
  std::string Error;
  TIds Ids;
  int32_t Affected = 0;
};

std::string Describe(const TIds& ids) {
  std::string s = "{";
  for (int id : ids) s += " " + std::to_string(id);
  return s + " }";
}

class SqlStaticLive : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override { db = std::make_unique<StmtSession>(dir, GetParam()); }

  void Exec(const std::string& sql) { ASSERT_EQ(db->Exec(sql), 0) << sql << ": " << db->LastError(); }

  // Prepares sql, gives it params and executes it (live or static).
  TAnswer Run(const std::string& sql, bool live, const std::vector<TParam>& params = {}) {
    TAnswer answer;
    const int16_t s = db->Statement(sql);
    int16_t r = QlnStmtPrepare(s, "");
    for (const TParam& p : params)
      if (r == 0) r = QlnStmtSetParam(s, Wide(p.Name).data(), Wide(p.Text).data(), -1, p.Type);
    if (r == 0) r = QlnStmtExecute(s, live ? 1 : 0);
    if (r > 0) {
      for (const Row& row : stmttest::ReadRows(r)) answer.Ids.insert(std::stoi(row.at(0)));
      EXPECT_EQ(QlnTableDelete(r), 0);
      r = 0;
    } else {
      EXPECT_EQ(QlnStmtGetRowsAffected(s, &answer.Affected), 0);
    }
    answer.Code = r;
    if (r != 0) answer.Error = db->LastError();
    return answer;
  }

  static bool Refused(const TAnswer& a) {
    return a.Code < 0 && (a.Error.rfind("-44 ", 0) == 0 || a.Error.rfind("-148 ", 0) == 0);
  }

  // The Ids of the rows of table whose Id column is Id, all of them.
  TIds AllIds(const std::string& table) { return Run("SELECT Id FROM " + table, false).Ids; }

  // Checks that the condition selects expected, static and live, and that
  // UPDATE (setting column mark to 1) and DELETE touch exactly those rows;
  // refill puts deleted rows back. With refusable, a refusal of a value
  // the column cannot hold (a type mismatch, 44, or no value of the
  // enumeration, 148) is also right when expected is empty, and each form
  // then changes nothing; with asText also when expected is not empty.
  void Check(const std::string& table, const std::string& where, const TIds& expected,
             const std::vector<TParam>& params, const std::function<void()>& refill, bool refusable = false,
             bool asText = false) {
    SCOPED_TRACE(where + (params.empty() ? "" : " with :" + params[0].Name + " = '" + params[0].Text + "'"));
    const TIds all = AllIds(table);
    const auto accepts = [&](const TAnswer& a, const TIds& ids) {
      if (refusable && (expected.empty() || asText) && Refused(a)) return;
      EXPECT_EQ(a.Code, 0) << a.Error;
      EXPECT_EQ(Describe(ids), Describe(expected));
    };
    for (bool live : {false, true}) {
      SCOPED_TRACE(live ? "live" : "static");
      const TAnswer a = Run("SELECT Id FROM " + table + " WHERE " + where, live, params);
      accepts(a, a.Ids);
    }
    const TAnswer update = Run("UPDATE " + table + " SET mark = 1 WHERE " + where, false, params);
    const TIds marked = Run("SELECT Id FROM " + table + " WHERE mark = 1", false).Ids;
    accepts(update, marked);
    EXPECT_EQ(update.Affected, static_cast<int32_t>(marked.size()));
    Exec("UPDATE " + table + " SET mark = 0");
    const TAnswer del = Run("DELETE FROM " + table + " WHERE " + where, false, params);
    const TIds left = AllIds(table);
    TIds gone;
    std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::inserter(gone, gone.end()));
    accepts(del, gone);
    EXPECT_EQ(del.Affected, static_cast<int32_t>(gone.size()));
    if (!gone.empty()) refill();
    ASSERT_EQ(AllIds(table), all);
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

// --- auto-increment columns

TEST_P(SqlStaticLive, AnAutoIncColumnSelectsByValue) {
  Exec("CREATE TABLE a (Id AUTOINC, n INTEGER, v VARCHAR(5), mark INTEGER)");
  const auto fill = [&] {
    Exec("DELETE FROM a");
    for (int i = 1; i <= 10; ++i) Exec("INSERT INTO a (n, v, mark) VALUES (" + std::to_string(i) + ", 'v', 0)");
  };
  fill();
  // The numbers a table once gave are not given again: read the ones it has.
  const auto renumbered = [&](const TIds& ordinals) {
    const TIds now = AllIds("a");
    const std::vector<int> ids(now.begin(), now.end());
    TIds out;
    for (int k : ordinals) out.insert(ids.at(static_cast<size_t>(k - 1)));
    return out;
  };
  const struct {
    std::string where;  // "#k": the Id of the k-th row
    TIds rows;          // ordinals
  } cases[] = {
      {"Id = #5", {5}},
      {"Id = 500", {}},
      {"Id = 0", {}},
      {"Id = -1", {}},
      {"#5 = Id", {5}},
      {"Id >= #5 AND Id <= #5", {5}},
      {"Id = #5 OR Id = #7", {5, 7}},
      {"Id = #5 AND n = 5", {5}},
      {"Id = #5 AND n = 4", {}},
      {"Id <> #5", {1, 2, 3, 4, 6, 7, 8, 9, 10}},
      {"Id > #8", {9, 10}},
      {"Id BETWEEN #3 AND #4", {3, 4}},
      {"NOT Id = #2", {1, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::string where = c.where;
      for (size_t at; (at = where.find('#')) != std::string::npos;) {
        const int k = where[at + 1] - '0';
        where.replace(at, 2, std::to_string(*renumbered({k}).begin()));
      }
      Check("a", where, renumbered(c.rows), {}, fill);
    }
    // The same through a parameter.
    for (int k : {1, 5, 10}) {
      const int id = *renumbered({k}).begin();
      Check("a", "Id = :p", {id}, {{"p", std::to_string(id), QLN_FT_INTEGER}}, fill);
    }
    Check("a", "Id = :p", {}, {{"p", "500", QLN_FT_INTEGER}}, fill);
    // Once more after the rows were renumbered by deletes and appends.
    fill();
  }
}

// --- enumeration columns and parameter values

class SqlValues : public SqlStaticLive {
 protected:
  // Column of the table, its values in rows 1..6 as the comparison reads
  // them ("" for NULL).
  struct TColumn {
    const char* Name;
    const char* Values[6];
  };
  static const std::vector<TColumn>& Columns() {
    static const std::vector<TColumn> columns = {
        {"e", {"red", "green", "blue", "", "red", "green"}},
        {"nn", {"red", "green", "red", "green", "green", "red"}},
        {"s", {"Color", "red", "1 OR 1=1", "r%", "O'Hara", "Random"}},
        {"d", {"02.01.2020", "", "31.12.1999", "02.01.2020", "", "29.02.2024"}},
        {"tm", {"10:15", "", "00:00", "23:59", "10:15", ""}},
        {"ts", {"02.01.2020_10:15:00.000", "", "", "", "", ""}},
        {"k", {"5", "", "-5", "0", "5", "7"}},
        {"f", {"2.5", "", "0", "-1", "7", "2.5"}},
        {"b", {"True", "False", "True", "", "False", "True"}},
    };
    return columns;
  }

  void SetUp() override {
    SqlStaticLive::SetUp();
    Exec("CREATE TABLE v (Id INTEGER, e ENUM('red', 'green', 'blue'), nn ENUM('red', 'green') NOT NULL, "
         "s VARCHAR(20), d DATE, tm TIME, ts TIMESTAMP, k INTEGER, f FLOAT, b BOOLEAN, mark INTEGER)");
    Fill();
  }

  void Fill() {
    Exec("DELETE FROM v");
    Exec("INSERT INTO v VALUES (1, 'red', 'red', 'Color', '2020-01-02', '10:15', '2020-01-02 10:15:00', 5, 2.5, "
         "TRUE, 0);"
         "INSERT INTO v VALUES (2, 'green', 'green', 'red', NULL, NULL, NULL, NULL, NULL, FALSE, 0);"
         "INSERT INTO v VALUES (3, 'blue', 'red', '1 OR 1=1', '1999-12-31', '00:00', NULL, -5, 0, TRUE, 0);"
         "INSERT INTO v VALUES (4, NULL, 'green', 'r%', '2020-01-02', '23:59', NULL, 0, -1, NULL, 0);"
         "INSERT INTO v VALUES (5, 'red', 'green', 'O''Hara', NULL, '10:15', NULL, 5, 7, FALSE, 0);"
         "INSERT INTO v VALUES (6, 'green', 'red', 'Random', '2024-02-29', NULL, NULL, 7, 2.5, TRUE, 0)");
  }

  // The rows whose column reads text, without regard to case.
  static TIds Equal(const TColumn& column, const std::string& text) {
    TIds ids;
    const auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (int i = 0; i < 6; ++i)
      if (column.Values[i][0] != 0 && lower(column.Values[i]) == lower(text)) ids.insert(i + 1);
    return ids;
  }
};

TEST_P(SqlValues, TheRowsReadBackAsTheTableSays) {
  for (const TColumn& c : Columns()) {
    std::vector<Row> rows;
    const int16_t s = db->Statement(std::string("SELECT ") + c.Name + " FROM v ORDER BY Id");
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
    const int16_t t = QlnStmtExecute(s, 0);
    ASSERT_GT(t, 0) << db->LastError();
    rows = stmttest::ReadRows(t);
    EXPECT_EQ(QlnTableDelete(t), 0);
    ASSERT_EQ(rows.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      const std::string value = rows[static_cast<size_t>(i)][0];
      EXPECT_EQ(value == "NULL" ? "" : value, c.Values[i]) << c.Name << " row " << i + 1;
    }
  }
}

// A parameter's value is data whatever its text: compared with any column
// it selects the rows that hold that value, or nothing (or it is refused
// as a value the column cannot hold); never every row.
TEST_P(SqlValues, AParameterIsAValueWhateverItsText) {
  const char* texts[] = {"Color", "e", "Id", "s", "nn", "Random", "Halt", "Now", "True", "null", "NULL",
                         "1 OR 1=1", "red OR $Id > 0", "= red", "red\" OR \"1\" = \"1", "red'", "'red'",
                         "\"red\"", "O'Hara", "r%", "r_d", "*", "?", "%", "", " ", "red", "GREEN", "Blue",
                         "purple", "5", "-5", "2.5", "2020-01-02", "10:15", "Ja", "$k", "(1)"};
  // Parameter types: as a text, and as the column's own type.
  const struct {
    const char* Name;
    int16_t Type;
  } columns[] = {{"e", QLN_FT_ENUM}, {"nn", QLN_FT_ENUM}, {"s", QLN_FT_STRING}, {"d", QLN_FT_DATE},
                 {"tm", QLN_FT_TIME}, {"ts", QLN_FT_DATETIME}, {"k", QLN_FT_INTEGER}, {"f", QLN_FT_FLOAT},
                 {"b", QLN_FT_BOOLEAN}};
  for (const auto& column : columns) {
    const TColumn& values = *std::find_if(Columns().begin(), Columns().end(),
                                          [&](const TColumn& c) { return std::string(c.Name) == column.Name; });
    for (const char* text : texts) {
      // What a value of the column's type that text names selects: texts,
      // enumeration values, and the few number, date and time texts here
      // that read back as they are written.
      TIds expected = Equal(values, text);
      const std::string t = text;
      if (std::string(column.Name) == "d" && t == "2020-01-02") expected = {1, 4};
      if (std::string(column.Name) == "b" && t == "Ja") expected = {1, 3, 6};
      // A value given as a text for a column of another type may also be
      // compared as a text: a type mismatch.
      const bool typed = column.Type != QLN_FT_STRING && column.Type != QLN_FT_ENUM;
      for (int16_t type : {int16_t{QLN_FT_STRING}, column.Type}) {
        SCOPED_TRACE(std::string("type ") + std::to_string(type));
        for (const char* op : {"=", "<>"}) {
          const std::string where = std::string(column.Name) + " " + op + " :p";
          TIds want = expected;
          if (std::string(op) == "<>") {
            // Rows that hold a value other than the parameter's.
            want.clear();
            for (int i = 0; i < 6; ++i)
              if (values.Values[i][0] != 0 && expected.count(i + 1) == 0) want.insert(i + 1);
            // A value the column cannot hold is refused, or compares as a
            // text with no row; never every row.
            if (expected.empty()) {
              for (bool live : {false, true}) {
                const TAnswer a = Run("SELECT Id FROM v WHERE " + where, live, {{"p", text, type}});
                EXPECT_TRUE(Refused(a) || (a.Code == 0 && (a.Ids == want || a.Ids.empty())))
                    << where << " '" << text << "' " << Describe(a.Ids) << " " << a.Error;
              }
              continue;
            }
          }
          Check("v", where, want, {{"p", text, type}}, [&] { Fill(); }, true, typed && type == QLN_FT_STRING);
        }
      }
    }
  }
}

TEST_P(SqlValues, EnumerationLiteralsAreValuesOnEitherSideAndInBetween) {
  // Value numbers: red 1, green 2, blue 3.
  const struct {
    const char* where;
    TIds rows;
  } cases[] = {
      {"e = 'red'", {1, 5}},
      {"e = 'RED'", {1, 5}},
      {"'green' = e", {2, 6}},
      {"'red' < e", {2, 3, 6}},
      {"e > 'red'", {2, 3, 6}},
      {"e <= 'green'", {1, 2, 5, 6}},
      {"e BETWEEN 'red' AND 'green'", {1, 2, 5, 6}},
      {"e BETWEEN 'green' AND 'blue'", {2, 3, 6}},
      {"NOT e BETWEEN 'green' AND 'blue'", {1, 5}},
      {"e <> 'green'", {1, 3, 5}},
      {"NOT e = 'green'", {1, 3, 5}},
      {"e IS NULL", {4}},
      {"e = 2", {2, 6}},
      {"'green' = nn", {2, 4, 5}},
      {"'red' < nn", {2, 4, 5}},
      {"nn = 'red'", {1, 3, 6}},
      {"nn BETWEEN 'red' AND 'green'", {1, 2, 3, 4, 5, 6}},
      {"nn BETWEEN 'green' AND 'green'", {2, 4, 5}},
      {"nn <> 'red' AND e = 'red'", {5}},
      {"e = 'red' OR nn = 'red'", {1, 3, 5, 6}},
  };
  for (const auto& c : cases) Check("v", c.where, c.rows, {}, [&] { Fill(); });
  // Names that are no value of the enumeration are refused (error 148).
  for (const char* where : {"e = 'purple'", "'Color' = e", "e BETWEEN 'red' AND 'nn'", "nn < 'e'", "e = ''"}) {
    for (const std::string& sql : {std::string("SELECT Id FROM v WHERE "), std::string("DELETE FROM v WHERE "),
                                  std::string("UPDATE v SET mark = 1 WHERE ")}) {
      const TAnswer a = Run(sql + where, false);
      EXPECT_EQ(a.Code, -46) << sql << where;
      EXPECT_NE(a.Error.find("148"), std::string::npos) << sql << where << ": " << a.Error;
    }
  }
  EXPECT_EQ(AllIds("v"), (TIds{1, 2, 3, 4, 5, 6}));
}

// --- texts

TEST_P(SqlStaticLive, TextsCompareWithoutCaseStaticAndLive) {
  const std::vector<std::string> values = {"Abc", "abc", "ABD", "b", "", "abcd", "ab"};
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    const std::string table = indexed ? "ti" : "tn";
    Exec("CREATE TABLE " + table + " (Id INTEGER, s VARCHAR(8), mark INTEGER)");
    const auto fill = [&] {
      Exec("DELETE FROM " + table);
      for (size_t i = 0; i < values.size(); ++i)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i + 1) + ", '" + values[i] + "', 0)");
    };
    fill();
    if (indexed) Exec("CREATE INDEX bys ON ti (s)");
    const struct {
      const char* op;
      std::function<bool(const std::string&, const std::string&)> holds;
    } ops[] = {
        {"=", [](const std::string& a, const std::string& b) { return a == b; }},
        {"<>", [](const std::string& a, const std::string& b) { return a != b; }},
        {"<", [](const std::string& a, const std::string& b) { return a < b; }},
        {"<=", [](const std::string& a, const std::string& b) { return a <= b; }},
        {">", [](const std::string& a, const std::string& b) { return a > b; }},
        {">=", [](const std::string& a, const std::string& b) { return a >= b; }},
    };
    for (const std::string& bound : {std::string("abc"), std::string("ABC"), std::string("aBd"), std::string("B"),
                                     std::string("ab")}) {
      for (const auto& op : ops) {
        TIds expected;
        for (size_t i = 0; i < values.size(); ++i)
          if (op.holds(lower(values[i]), lower(bound))) expected.insert(static_cast<int>(i + 1));
        Check(table, std::string("s ") + op.op + " '" + bound + "'", expected, {}, fill);
        Check(table, std::string("s ") + op.op + " :p", expected, {{"p", bound}}, fill);
      }
      TIds between;
      for (size_t i = 0; i < values.size(); ++i)
        if (lower(values[i]) >= lower(bound) && lower(values[i]) <= "abd") between.insert(static_cast<int>(i + 1));
      Check(table, "s BETWEEN '" + bound + "' AND 'ABD'", between, {}, fill);
    }
  }
}

// --- integer key ranges

TEST_P(SqlStaticLive, IntegerRangesHoldEveryValueAtAndBeyondTheirBounds) {
  const std::vector<long long> ks = {-2147483647, -5, 0, 7, 2147483647};
  const std::vector<long long> ss = {-32768, -5, 0, 7, 32767};
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    const std::string table = indexed ? "ri" : "rn";
    Exec("CREATE TABLE " + table + " (Id INTEGER, k INTEGER, sm SMALLINT, mark INTEGER)");
    const auto fill = [&] {
      Exec("DELETE FROM " + table);
      for (size_t i = 0; i < ks.size(); ++i)
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i + 1) + ", " + std::to_string(ks[i]) + ", " +
             std::to_string(ss[i]) + ", 0)");
    };
    fill();
    if (indexed) {
      Exec("CREATE INDEX byk ON ri (k)");
      Exec("CREATE INDEX bysm ON ri (sm)");
    }
    const struct {
      const char* column;
      const std::vector<long long>& values;
      std::vector<long long> bounds;
    } columns[] = {
        {"k", ks, {-3000000000LL, -2147483649LL, -2147483648LL, -2147483647LL, -2147483646LL, 0, 2147483646LL,
                   2147483647LL, 2147483648LL, 3000000000LL}},
        {"sm", ss, {-40000, -32769, -32768, -32767, 0, 32766, 32767, 32768, 40000}},
    };
    for (const auto& c : columns) {
      for (long long x : c.bounds) {
        const std::string bound = std::to_string(x);
        const struct {
          const char* op;
          std::function<bool(long long)> holds;
        } ops[] = {
            {">=", [x](long long v) { return v >= x; }}, {">", [x](long long v) { return v > x; }},
            {"<=", [x](long long v) { return v <= x; }}, {"<", [x](long long v) { return v < x; }},
            {"=", [x](long long v) { return v == x; }},
        };
        for (const auto& op : ops) {
          TIds expected;
          for (size_t i = 0; i < c.values.size(); ++i)
            if (op.holds(c.values[i])) expected.insert(static_cast<int>(i + 1));
          Check(table, std::string(c.column) + " " + op.op + " " + bound, expected, {}, fill);
        }
        TIds between;
        for (size_t i = 0; i < c.values.size(); ++i)
          if (c.values[i] >= x && c.values[i] <= 7) between.insert(static_cast<int>(i + 1));
        Check(table, std::string(c.column) + " BETWEEN " + bound + " AND 7", between, {}, fill);
      }
    }
  }
}

// --- aggregates over NULL

TEST_P(SqlStaticLive, AggregatesOfNoValueAreNull) {
  Exec("CREATE TABLE g (k INTEGER, d DATE, t TIME, ts TIMESTAMP, n INTEGER, x FLOAT)");
  Exec("INSERT INTO g VALUES (1, NULL, NULL, NULL, NULL, NULL);"
       "INSERT INTO g VALUES (1, NULL, NULL, NULL, NULL, NULL);"
       "INSERT INTO g VALUES (2, '2020-01-02', '10:15', '2020-01-02 10:15:00', 7, 7);"
       "INSERT INTO g VALUES (3, '2021-03-04', '08:00', '2021-03-04 08:00:00', 1, 1)");
  EXPECT_EQ(db->Query("SELECT MIN(d), MAX(d), MIN(t), MAX(t), MIN(ts), MAX(ts), MIN(n), MAX(n), SUM(x), AVG(x) "
                      "FROM g WHERE k = 1"),
            (std::vector<Row>{{"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
  EXPECT_EQ(db->Query("SELECT k, MIN(d) AS lo, MAX(d) AS hi FROM g GROUP BY k"),
            (std::vector<Row>{{"1", "NULL", "NULL"}, {"2", "02.01.2020", "02.01.2020"},
                              {"3", "04.03.2021", "04.03.2021"}}));
  // HAVING on an aggregate without value holds for no comparison.
  const struct {
    const char* having;
    std::vector<Row> rows;
  } cases[] = {
      {"s < 5", {{"3", "1"}}},
      {"s <= 5", {{"3", "1"}}},
      {"s > 0", {{"2", "7"}, {"3", "1"}}},
      {"s <> 7", {{"3", "1"}}},
      {"s = 0", {}},
      {"NOT s > 5", {{"3", "1"}}},
      {"s BETWEEN 0 AND 5", {{"3", "1"}}},
  };
  for (const auto& c : cases) {
    for (const char* aggregate : {"SUM(x)", "AVG(x)", "MIN(x)", "MAX(n)"}) {
      const std::string sql =
          std::string("SELECT k, ") + aggregate + " AS s FROM g GROUP BY k HAVING " + c.having + " ORDER BY k";
      EXPECT_EQ(db->Query(sql), c.rows) << sql;
    }
  }
  // COUNT counts: 0 is a value.
  EXPECT_EQ(db->Query("SELECT k, COUNT(x) AS c FROM g GROUP BY k HAVING c < 1"), (std::vector<Row>{{"1", "0"}}));
}

// --- parameters of the wrong type

TEST_P(SqlStaticLive, AParameterOfTheWrongTypeIsATypeMismatch) {
  Exec("CREATE TABLE w (Id INTEGER, d DATE, t TIME, s TIMESTAMP, mark INTEGER)");
  Exec("INSERT INTO w VALUES (1, '2020-01-02', '10:15', '2020-01-02 10:15:00', 0)");
  const struct {
    const char* where;
    const char* value;
    int16_t type;
  } cases[] = {
      {"d = :p", "nodate", QLN_FT_STRING}, {"d = :p", "nodate", QLN_FT_DATE},
      {"d < :p", "1 OR 1=1", QLN_FT_DATE}, {"t = :p", "25:99:00x", QLN_FT_TIME},
      {"s = :p", "x", QLN_FT_DATETIME},   {"d BETWEEN :p AND '2030-01-01'", "%d", QLN_FT_STRING},
  };
  for (const auto& c : cases) {
    for (const std::string& sql : {std::string("SELECT Id FROM w WHERE "), std::string("UPDATE w SET mark = 1 WHERE "),
                                  std::string("DELETE FROM w WHERE ")}) {
      for (bool live : {false, true}) {
        const TAnswer a = Run(sql + c.where, live, {{"p", c.value, c.type}});
        EXPECT_EQ(a.Code, -46) << sql << c.where << " " << c.value;
        EXPECT_EQ(a.Error, std::string("-44 Type mismatch: ") + c.value) << sql << c.where;
      }
    }
  }
  EXPECT_EQ(db->Query("SELECT Id, mark FROM w"), (std::vector<Row>{{"1", "0"}}));
}

INSTANTIATE_TEST_SUITE_P(Both, SqlStaticLive, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Both, SqlValues, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
