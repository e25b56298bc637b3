// Two single-file databases in one directory and the directory itself as a
// database, open at once in one process, each with a table of the same
// name: every database reads, walks, searches and writes its own table
// only, whatever the others did last.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

class SameNamedTables : public ::testing::Test {
 protected:
  // Every way of reading t in database i agrees with the rows it was given.
  void CheckAll(const std::string& after) {
    SCOPED_TRACE(after);
    for (size_t i = 0; i < dbs.size(); ++i) {
      SCOPED_TRACE("database " + std::to_string(i));
      StmtSession& db = *dbs[i];
      if (!made[i]) continue;
      std::vector<Row> plain;  // the rows without their memos
      for (const Row& row : expected[i]) plain.push_back({row[0], row[1]});
      EXPECT_EQ(db.Query("SELECT n, s FROM t ORDER BY n"), plain);
      EXPECT_EQ(db.Query("SELECT n, s FROM t ORDER BY n", true), plain);
      // The index on n finds each row, static and live.
      for (const Row& row : plain) {
        const std::string sql = "SELECT n, s FROM t WHERE n = " + row[0];
        EXPECT_EQ(db.Query(sql), std::vector<Row>{row}) << sql;
        EXPECT_EQ(db.Query(sql, true), std::vector<Row>{row}) << sql;
      }
      // A table cursor walks the table in the index's order, counts it and
      // reads each record's memo.
      int16_t rel = QlnSessFindRltnHdl(db.hdl, "t.dat");
      if (rel <= 0) rel = QlnSessOpenRelation(db.hdl, "t.dat", nullptr, 0, 0x0F, 0);
      ASSERT_GT(rel, 0) << db.LastError();
      const int16_t table = QlnTableCreate(rel);
      ASSERT_GT(table, 0);
      ASSERT_EQ(QlnTableSetIndex(table, "tn.ind"), 0) << db.LastError();
      EXPECT_EQ(QlnTableRecordCount(table), static_cast<int32_t>(expected[i].size()));
      std::vector<Row> walked;
      for (int32_t r = QlnTableFirst(table); r == 1 || r == 0; r = QlnTableMoveBy(table, 1)) {
        char n[16] = {}, s[16] = {}, m[64] = {};
        EXPECT_EQ(QlnTableGetStr(table, "n", n, sizeof n), 0);
        EXPECT_EQ(QlnTableGetStr(table, "s", s, sizeof s), 0);
        const int32_t length = QlnTableInitGetMemo(table, "m");
        EXPECT_GE(length, 0);
        EXPECT_EQ(QlnTableGetMemoBlock(table, m, sizeof m - 1), length);
        EXPECT_EQ(QlnTableDoneGetMemo(table), 0);
        walked.push_back({n, s, m});
      }
      EXPECT_EQ(walked, expected[i]);
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
  }

  qlntest::TempDir dir;
  StmtSession a{dir, DbKind::Container, false, "a.qlnd"};
  StmtSession b{dir, DbKind::Container, false, "b.qlnd"};
  StmtSession d{dir, DbKind::Directory};
  std::array<StmtSession*, 3> dbs{&a, &b, &d};
  std::array<bool, 3> made{};
  std::array<std::vector<Row>, 3> expected;
};

TEST_F(SameNamedTables, EachDatabaseSeesOnlyItsOwnTable) {
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < dbs.size(); ++i) {
      StmtSession& db = *dbs[i];
      if (!made[i]) {
        ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER, s VARCHAR(10), m LONGVARCHAR)"), 0) << db.LastError();
        ASSERT_EQ(db.Exec("CREATE INDEX tn ON t (n)"), 0) << db.LastError();
        made[i] = true;
        CheckAll("table " + std::to_string(i) + " made");
      }
      // Each database gets its own number of rows, with values of its own.
      for (size_t k = 0; k <= i; ++k) {
        const std::string n = std::to_string(100 * (i + 1) + 10 * round + k);
        const std::string s = "db" + std::to_string(i) + "r" + std::to_string(round);
        const std::string m = "memo of " + n;
        ASSERT_EQ(db.Exec("INSERT INTO t (n, s, m) VALUES (" + n + ", '" + s + "', '" + m + "')"), 0)
            << db.LastError();
        expected[i].push_back({n, s, m});
        CheckAll("insert " + n);
      }
    }
  }
  // Changes and deletions stay in their database too.
  ASSERT_EQ(a.Exec("UPDATE t SET s = 'changed' WHERE n = 100"), 0) << a.LastError();
  expected[0][0][1] = "changed";
  CheckAll("update");
  ASSERT_EQ(b.Exec("DELETE FROM t WHERE n < 210"), 0) << b.LastError();
  std::erase_if(expected[1], [](const Row& row) { return std::stoi(row[0]) < 210; });
  CheckAll("delete");
}

}  // namespace
