// Equi-joins that look the right table's records up through an index (the
// JOIN ... ON form, the WHERE form, outer joins) give the rows that
// comparing the values gives: whatever the two columns' definitions (NOT
// NULL or nullable, integer widths, floats, text lengths), through the
// right table's auto-increment column, and through an index with further
// columns after the join column. Conditions read the missing side of an
// outer join as null, as its result does, and a self join reads the table
// as earlier statements left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

class JoinLinks : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override { db = std::make_unique<StmtSession>(dir, GetParam()); }
  void Run(const std::string& sql) { ASSERT_EQ(db->Exec(sql), 0) << sql << ": " << db->LastError(); }
  std::vector<Row> Rows(const std::string& sql) {
    std::vector<Row> rows = db->Query(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

// A pair of column definitions, the values each side holds and the pairs
// (left value, right value) that compare equal.
struct DefinitionPair {
  const char* left;
  const char* right;
  std::vector<const char*> leftValues, rightValues;
  std::vector<Row> pairs;
};

const DefinitionPair kPairs[] = {
    {"INTEGER NOT NULL", "INTEGER", {"1", "2", "-5"}, {"2", "-5", "7"}, {{"-5", "-5"}, {"2", "2"}}},
    {"INTEGER", "INTEGER NOT NULL", {"1", "2", "-5"}, {"2", "-5", "7"}, {{"-5", "-5"}, {"2", "2"}}},
    {"INTEGER", "SMALLINT", {"1", "2", "-5", "70000"}, {"2", "-5", "7"}, {{"-5", "-5"}, {"2", "2"}}},
    {"SMALLINT", "INTEGER", {"1", "2", "-5"}, {"2", "-5", "70000"}, {{"-5", "-5"}, {"2", "2"}}},
    {"INTEGER", "FLOAT", {"1", "2", "-5"}, {"2", "-5", "2.5", "1.25"}, {{"-5", "-5"}, {"2", "2"}}},
    {"FLOAT", "INTEGER", {"2.5", "2", "-5"}, {"2", "-5", "3"}, {{"-5", "-5"}, {"2", "2"}}},
    {"BYTE", "INTEGER", {"2", "200"}, {"2", "-56", "200"}, {{"2", "2"}, {"200", "200"}}},
    {"BIGINT", "INTEGER", {"2", "4294967298"}, {"2", "-5"}, {{"2", "2"}}},
    {"VARCHAR(8)", "VARCHAR(3)", {"'abcdef'", "'abc'", "'xy'"}, {"'abc'", "'xy'"}, {{"abc", "abc"}, {"xy", "xy"}}},
    {"VARCHAR(3)", "VARCHAR(8)", {"'abc'", "'xy'"}, {"'abcdef'", "'abc'", "'XY'"}, {{"abc", "abc"}, {"xy", "XY"}}},
    {"CHAR(4)", "VARCHAR(4) NOT NULL", {"'ab'", "'cd'"}, {"'AB'", "'ef'"}, {{"ab", "AB"}}},
};

// Every pair of definitions in the JOIN ... ON form, the WHERE form and a
// LEFT JOIN, with and without an index on the right column; enough left
// rows that the lookups also go through the table of the index's keys.
TEST_P(JoinLinks, ColumnsOfDifferentDefinitionsJoinByValue) {
  int n = 0;
  for (const DefinitionPair& p : kPairs) {
    const std::string l = "l" + std::to_string(n), r = "r" + std::to_string(n);
    ++n;
    SCOPED_TRACE(std::string(p.left) + " joined with " + p.right);
    Run("CREATE TABLE " + l + " (x " + p.left + ", k INTEGER)");
    Run("CREATE TABLE " + r + " (y " + p.right + ")");
    std::string inserts;
    // Each left value many times over: the lookups pass the number after
    // which a join looks keys up in a table of them.
    constexpr int kCopies = 40;
    for (int copy = 0; copy < kCopies; ++copy)
      for (const char* v : p.leftValues)
        inserts += "INSERT INTO " + l + " (x, k) VALUES (" + v + ", " + std::to_string(copy) + ");";
    for (const char* v : p.rightValues) inserts += "INSERT INTO " + r + " (y) VALUES (" + v + ");";
    inserts.pop_back();
    Run(inserts);
    const std::string pick = " WHERE " + l + ".k = 0";
    for (const bool indexed : {false, true}) {
      if (indexed) Run("CREATE INDEX " + r + "y ON " + r + " (y)");
      SCOPED_TRACE(indexed ? "indexed" : "not indexed");
      const std::string cols = "SELECT " + l + ".x, " + r + ".y FROM ";
      EXPECT_EQ(Rows(cols + l + " JOIN " + r + " ON " + l + ".x = " + r + ".y" + pick), p.pairs);
      EXPECT_EQ(Rows(cols + l + ", " + r + pick + " AND " + l + ".x = " + r + ".y"), p.pairs);
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + l + " JOIN " + r + " ON " + l + ".x = " + r + ".y"),
                std::vector<Row>{{std::to_string(p.pairs.size() * kCopies)}});
      // LEFT JOIN: every left row, matched or with an empty right side.
      const std::vector<Row> left = Rows(cols + l + " LEFT JOIN " + r + " ON " + l + ".x = " + r + ".y" + pick);
      EXPECT_EQ(left.size(), p.leftValues.size());
    }
  }
}

// A join through the right table's auto-increment column, and one of two
// auto-increment columns.
TEST_P(JoinLinks, JoinThroughAutoIncrementColumn) {
  Run("CREATE TABLE a (Id AUTOINC, x INTEGER)");
  Run("CREATE TABLE b (Id2 AUTOINC, w VARCHAR(5))");
  Run("INSERT INTO a (x) VALUES (2); INSERT INTO a (x) VALUES (3); INSERT INTO a (x) VALUES (9)");
  Run("INSERT INTO b (w) VALUES ('one'); INSERT INTO b (w) VALUES ('two'); INSERT INTO b (w) VALUES ('three')");
  const std::vector<Row> byX = {{"2", "two"}, {"3", "three"}};
  EXPECT_EQ(Rows("SELECT a.x, b.w FROM a JOIN b ON a.x = b.Id2"), byX);
  EXPECT_EQ(Rows("SELECT a.x, b.w FROM a, b WHERE a.x = b.Id2"), byX);
  EXPECT_EQ(Rows("SELECT a.x, b.w FROM a LEFT JOIN b ON a.x = b.Id2"),
            (std::vector<Row>{{"2", "two"}, {"3", "three"}, {"9", "NULL"}}));
  const std::vector<Row> byId = {{"1", "one"}, {"2", "two"}, {"3", "three"}};
  EXPECT_EQ(Rows("SELECT a.Id, b.w FROM a, b WHERE a.Id = b.Id2"), byId);
  EXPECT_EQ(Rows("SELECT a.Id, b.w FROM a JOIN b ON a.Id = b.Id2"), byId);
}

// The right index has a further column after the join column: rows whose
// further part sorts below zero are found too.
TEST_P(JoinLinks, IndexWithFurtherColumnsFindsEveryRow) {
  Run("CREATE TABLE l (y1 INTEGER)");
  Run("CREATE TABLE r (y2 INTEGER, z2 INTEGER)");
  Run("INSERT INTO l (y1) VALUES (2); INSERT INTO l (y1) VALUES (3)");
  Run("INSERT INTO r (y2, z2) VALUES (2, -5); INSERT INTO r (y2, z2) VALUES (2, 4); "
      "INSERT INTO r (y2, z2) VALUES (3, -2147483647); INSERT INTO r (y2, z2) VALUES (3, NULL)");
  Run("CREATE INDEX ri1 ON r (y2, z2)");
  const std::vector<Row> all = {{"2", "-5"}, {"2", "4"}, {"3", "-2147483647"}, {"3", "NULL"}};
  EXPECT_EQ(Rows("SELECT l.y1, r.z2 FROM l JOIN r ON l.y1 = r.y2"), all);
  EXPECT_EQ(Rows("SELECT l.y1, r.z2 FROM l, r WHERE l.y1 = r.y2"), all);
  EXPECT_EQ(Rows("SELECT l.y1, r.z2 FROM l LEFT JOIN r ON l.y1 = r.y2"), all);
}

// The missing side of an outer join: its auto-increment column reads NULL,
// and conditions take it as NULL.
TEST_P(JoinLinks, MissingSideAutoIncrementIsNull) {
  Run("CREATE TABLE a (x INTEGER)");
  Run("CREATE TABLE b (Id AUTOINC, y INTEGER)");
  Run("INSERT INTO a (x) VALUES (1); INSERT INTO a (x) VALUES (2)");
  Run("INSERT INTO b (y) VALUES (1)");
  EXPECT_EQ(Rows("SELECT a.x, b.Id FROM a LEFT JOIN b ON a.x = b.y"), (std::vector<Row>{{"1", "1"}, {"2", "NULL"}}));
  EXPECT_EQ(Rows("SELECT a.x FROM a LEFT JOIN b ON a.x = b.y WHERE b.Id IS NULL"), std::vector<Row>{{"2"}});
  EXPECT_EQ(Rows("SELECT a.x FROM a LEFT JOIN b ON a.x = b.y WHERE b.Id IS NOT NULL"), std::vector<Row>{{"1"}});
  EXPECT_EQ(Rows("SELECT a.x FROM a LEFT JOIN b ON a.x = b.y WHERE b.Id <> 7"), std::vector<Row>{{"1"}});
  EXPECT_EQ(Rows("SELECT a.x FROM a LEFT JOIN b ON a.x = b.y WHERE b.Id < 7"), std::vector<Row>{{"1"}});
  EXPECT_EQ(Rows("SELECT b.y FROM b RIGHT JOIN a ON a.x = b.y WHERE b.Id IS NULL"), std::vector<Row>{{"NULL"}});
}

// Every column of the missing side reads as null in conditions, whatever
// its definition (NOT NULL numbers too), while a row that is there keeps
// its values, 0 included; the same where the condition needs the solver
// (OR), for a plain column name and for a self join's missing side.
TEST_P(JoinLinks, MissingSideColumnsAreNullInConditions) {
  Run("CREATE TABLE a (x INTEGER)");
  Run("CREATE TABLE b (Id AUTOINC, y INTEGER, f FLOAT NOT NULL, n INTEGER NOT NULL, k INTEGER)");
  Run("INSERT INTO a (x) VALUES (1); INSERT INTO a (x) VALUES (2)");
  Run("INSERT INTO b (y, f, n) VALUES (1, 0, 0)");
  const struct {
    const char* where;
    std::vector<Row> rows;
  } cases[] = {
      {"b.f IS NULL", {{"2"}}},
      {"b.f IS NOT NULL", {{"1"}}},
      {"b.f = 0", {{"1"}}},
      {"b.n <> 5", {{"1"}}},
      {"b.n < 5 AND a.x > 0", {{"1"}}},
      {"NOT (b.n = 5)", {{"1"}}},
      {"b.k IS NULL", {{"1"}, {"2"}}},
      {"n IS NULL", {{"2"}}},
      {"b.n IS NULL OR a.x = 7", {{"2"}}},
      {"b.Id IS NULL OR a.x = 7", {{"2"}}},
      {"b.f < 1 OR a.x = 7", {{"1"}}},
      {"b.Id + 1 > 0", {{"1"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Rows(std::string("SELECT a.x FROM a LEFT JOIN b ON a.x = b.y WHERE ") + c.where), c.rows) << c.where;
  EXPECT_EQ(Rows("SELECT a.x FROM b FULL OUTER JOIN a ON a.x = b.y WHERE b.n IS NULL"), std::vector<Row>{{"2"}});
  Run("CREATE TABLE e (Id AUTOINC, Boss INTEGER)");
  Run("INSERT INTO e (Boss) VALUES (0); INSERT INTO e (Boss) VALUES (1)");
  EXPECT_EQ(Rows("SELECT p.Id FROM e p LEFT JOIN e q ON p.Boss = q.Id WHERE q.Id IS NULL"), std::vector<Row>{{"1"}});
  EXPECT_EQ(Rows("SELECT p.Id FROM e p LEFT JOIN e q ON p.Boss = q.Id WHERE q.Id > 0"), std::vector<Row>{{"2"}});
}

// Both sides of a self join read the table as it is now, after DELETE and
// UPDATE statements of the session.
TEST_P(JoinLinks, SelfJoinSeesEarlierChanges) {
  Run("CREATE TABLE e (Id INTEGER, Boss INTEGER)");
  Run("INSERT INTO e VALUES (1, 0); INSERT INTO e VALUES (2, 1); INSERT INTO e VALUES (3, 1); "
      "INSERT INTO e VALUES (4, 2)");
  const std::string pairs = "SELECT a.Id, b.Id FROM e a JOIN e b ON a.Boss = b.Id";
  EXPECT_EQ(Rows(pairs), (std::vector<Row>{{"2", "1"}, {"3", "1"}, {"4", "2"}}));
  Run("DELETE FROM e WHERE Id = 1");
  EXPECT_EQ(Rows(pairs), (std::vector<Row>{{"4", "2"}}));
  Run("UPDATE e SET Id = 5 WHERE Id = 2");
  EXPECT_EQ(Rows(pairs), std::vector<Row>{});
  Run("UPDATE e SET Boss = 5 WHERE Id = 3");
  EXPECT_EQ(Rows(pairs), (std::vector<Row>{{"3", "5"}}));
  EXPECT_EQ(Rows("SELECT a.Id, b.Id FROM e a, e b WHERE a.Boss = b.Id"), (std::vector<Row>{{"3", "5"}}));
}

INSTANTIATE_TEST_SUITE_P(Both, JoinLinks, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
