// One-character text columns (CHAR(1) and VARCHAR(1), kept in the table's
// character form, whose key orders by the character's byte) answer every
// query as a longer text column with the same values does: texts compare
// without regard to case in an index range, in GROUP BY, ORDER BY and in
// the links of joins (of two one-character columns, and of one with a
// longer text column), on both kinds of database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "StmtSession.h"

namespace onechartest {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

// Letters in both cases, a digit, a sign, Windows-1252 letters and the
// empty text; each twice, for the index's second part and the groups.
const std::vector<std::string> kValues = {"", "a", "A", "b", "B", "t", "T", "z", "Z", "1", "_", "\xE4", "\xC4"};
// The rows of the right side of the joins: some values, some missing.
const std::vector<std::string> kRightValues = {"a", "B", "b", "T", "1", "\xC4", "q"};

// The tables: "ref" of a longer text column gives the answers; the others
// hold the same rows in one-character columns, with an index that starts
// with the column and without one.
struct TableKind {
  const char* name;
  const char* type;
  bool keyed;
};
const std::vector<TableKind> kTables = {
    {"ref", "VARCHAR(3)", false}, {"ch", "CHAR(1)", false},  {"chk", "CHAR(1)", true},
    {"vc", "VARCHAR(1)", false},  {"vck", "VARCHAR(1)", true},
};

std::string Quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A text as compared: in capitals. A string column's empty text reads as
// null, a character column's as the empty text.
std::string Upper(std::string s) {
  if (s == "NULL") return "";
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The Windows-1252 letter pair of the values.
  for (char& c : s)
    if (c == '\xE4') c = '\xC4';
  return s;
}

class OneCharText : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    for (const TableKind& t : kTables) {
      for (const char* side : {"", "r"}) {
        const std::string name = std::string(t.name) + side;
        ASSERT_EQ(db->Exec("CREATE TABLE " + name + " (Id INTEGER, v " + t.type + ", n INTEGER)"), 0)
            << db->LastError();
        const std::vector<std::string>& values = *side == 'r' ? kRightValues : kValues;
        int id = 0;
        for (int round = 0; round < 2; ++round)
          for (const std::string& v : values) {
            ++id;
            ASSERT_EQ(db->Exec("INSERT INTO " + name + " (Id, v, n) VALUES (" + std::to_string(id) + ", " +
                               Quoted(v) + ", " + std::to_string(round * 10 + id % 7) + ")"),
                      0)
                << db->LastError();
          }
        if (t.keyed) {
          ASSERT_EQ(db->Exec("CREATE INDEX " + name + "_vn ON " + name + " (v, n)"), 0) << db->LastError();
        }
      }
    }
  }

  // The rows of sql with each "@" replaced by table, sorted; the columns
  // listed in upper are compared in capitals.
  std::vector<Row> Rows(std::string sql, const std::string& table, bool live, std::vector<size_t> upper = {}) {
    for (size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at + table.size()))
      sql.replace(at, 1, table);
    std::vector<Row> rows = db->Query(sql, live);
    for (Row& row : rows)
      for (size_t c : upper)
        if (c < row.size()) row[c] = Upper(row[c]);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

TEST_P(OneCharText, ComparisonsSelectWhatALongerTextSelects) {
  for (const std::string& v : kValues) {
    for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
      const std::string sql = std::string("SELECT Id FROM @ WHERE v ") + op + " " + Quoted(v);
      SCOPED_TRACE(sql);
      const std::vector<Row> expected = Rows(sql, "ref", false);
      if (std::string(op) == "=") {
        EXPECT_FALSE(expected.empty());
      }
      for (const TableKind& t : kTables)
        for (bool live : {false, true}) EXPECT_EQ(Rows(sql, t.name, live), expected) << t.name << " live " << live;
    }
    // An equality that fixes the index's first part, and a range of it.
    for (const std::string& sql :
         {"SELECT Id FROM @ WHERE v = " + Quoted(v) + " AND n >= 3",
          "SELECT Id FROM @ WHERE v BETWEEN " + Quoted(v) + " AND 'T'", "SELECT Id FROM @ WHERE NOT (v < " +
                                                                             Quoted(v) + ")"}) {
      SCOPED_TRACE(sql);
      const std::vector<Row> expected = Rows(sql, "ref", false);
      for (const TableKind& t : kTables) EXPECT_EQ(Rows(sql, t.name, false), expected) << t.name;
    }
  }
}

TEST_P(OneCharText, GroupsAndOrderTakeLettersOfBothCasesAsOne) {
  for (const std::string& sql :
       {std::string("SELECT v AS g, COUNT(*) AS c, MIN(n) AS lo, MAX(n) AS hi FROM @ GROUP BY g"),
        std::string("SELECT v AS g, COUNT(*) AS c FROM @ WHERE n > 2 GROUP BY g"),
        std::string("SELECT v AS g, COUNT(*) AS c FROM @ WHERE v BETWEEN 'a' AND 'T' GROUP BY g HAVING c > 1"),
        std::string("SELECT COUNT(*) AS c, SUM(n) AS s FROM @ GROUP BY v")}) {
    SCOPED_TRACE(sql);
    const std::vector<Row> expected = Rows(sql, "ref", false, {0});
    EXPECT_FALSE(expected.empty());
    for (const TableKind& t : kTables) EXPECT_EQ(Rows(sql, t.name, false, {0}), expected) << t.name;
  }
  // ORDER BY: the values in the longer column's order, in capitals.
  const auto ordered = [&](const std::string& table) {
    std::vector<std::string> values;
    for (const Row& row : db->Query("SELECT v FROM " + table + " ORDER BY v")) values.push_back(Upper(row.at(0)));
    return values;
  };
  const std::vector<std::string> expected = ordered("ref");
  for (const TableKind& t : kTables) EXPECT_EQ(ordered(t.name), expected) << t.name;
}

TEST_P(OneCharText, JoinsMatchLettersOfBothCases) {
  const std::vector<std::string> joins = {
      "SELECT l.Id, r.Id FROM @ l JOIN #r r ON l.v = r.v",
      "SELECT l.Id, r.Id FROM @ l LEFT JOIN #r r ON l.v = r.v",
      "SELECT l.Id, r.Id FROM @ l RIGHT JOIN #r r ON l.v = r.v",
      "SELECT l.Id, r.Id FROM @ l FULL OUTER JOIN #r r ON l.v = r.v",
      "SELECT l.Id, r.Id FROM @ l, #r r WHERE l.v = r.v",
      "SELECT l.Id, r.Id FROM @ l JOIN #r r ON l.v = r.v WHERE r.n > 3",
      "SELECT l.Id, r.Id FROM @r l JOIN # r ON l.v = r.v",
  };
  const auto run = [&](std::string sql, const std::string& left, const std::string& right) {
    for (size_t at = sql.find('#'); at != std::string::npos; at = sql.find('#', at + right.size()))
      sql.replace(at, 1, right);
    return Rows(sql, left, false);
  };
  for (const std::string& sql : joins) {
    SCOPED_TRACE(sql);
    const std::vector<Row> expected = run(sql, "ref", "ref");
    EXPECT_FALSE(expected.empty());
    // One-character columns on both sides, and against the longer column
    // on either side.
    for (const TableKind& t : kTables)
      for (const TableKind& u : kTables) EXPECT_EQ(run(sql, t.name, u.name), expected) << t.name << " with " << u.name;
  }
}

// An empty text, read field by field (QlnTableGetRecordField): a
// character column (CHAR(1), and VARCHAR(1), made as one) holds the
// character 0 and reads as the empty text; a string or wide-string column
// reports its empty text as null. In SQL neither is NULL: `= ''` finds it
// and IS NULL does not. The same through a table cursor, a static and a
// live result and a join's side.
TEST_P(OneCharText, AnEmptyTextReadsAsItsColumnTypeSays) {
  const struct {
    const char* Type;
    const char* Empty;  // how the empty text reads
  } cases[] = {
      {"CHAR(1)", ""}, {"VARCHAR(1)", ""}, {"VARCHAR(3)", "NULL"}, {"WCHAR(1)", "NULL"}, {"VARWCHAR(3)", "NULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    const std::string e = "e" + std::to_string(++n);
    ASSERT_EQ(db->Exec("CREATE TABLE " + e + " (Id INTEGER, v " + c.Type + ")"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("INSERT INTO " + e + " VALUES (1, ''); INSERT INTO " + e + " VALUES (2, 'x')"), 0)
        << db->LastError();
    const std::vector<Row> expected = {{"1", c.Empty}, {"2", "x"}};
    for (bool live : {false, true}) EXPECT_EQ(db->Query("SELECT Id, v FROM " + e, live), expected);
    EXPECT_EQ(db->Query("SELECT Id, v FROM " + e + " WHERE v = ''"), (std::vector<Row>{{"1", c.Empty}}));
    EXPECT_EQ(db->Query("SELECT Id FROM " + e + " WHERE v IS NULL"), std::vector<Row>{});
    EXPECT_EQ(db->Query("SELECT a.Id, b.v FROM " + e + " a JOIN " + e + " b ON a.Id = b.Id ORDER BY Id"), expected);
    const int16_t rltn = QlnSessFindRltnHdl(db->hdl, (e + ".dat").c_str());
    ASSERT_GT(rltn, 0) << db->LastError();
    const int16_t table = QlnTableCreate(rltn);
    ASSERT_GT(table, 0) << db->LastError();
    EXPECT_EQ(stmttest::ReadRows(table), expected);
    EXPECT_EQ(QlnTableDelete(table), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, OneCharText, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace onechartest
