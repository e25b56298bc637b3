// A table cursor keeps the order it was last given - record order after
// QlnTableSetIndex(""), an index's order after QlnTableSetIndex(name) -
// whatever statements of its session change in the table meanwhile, and
// QlnTableGetAccessIndex answers the order it walks in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StmtSession.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

class CursorOrder : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.Exec("CREATE TABLE t (n INTEGER, Name VARCHAR(10), Qty INTEGER)"), 0) << db.LastError();
    ASSERT_EQ(db.Exec("INSERT INTO t VALUES (1, 'c', 20); INSERT INTO t VALUES (2, 'a', 30); "
                      "INSERT INTO t VALUES (3, 'b', 10)"),
              0)
        << db.LastError();
    ASSERT_EQ(db.Exec("CREATE INDEX ByName ON t (Name)"), 0) << db.LastError();
    ASSERT_EQ(db.Exec("CREATE INDEX ByQty ON t (Qty)"), 0) << db.LastError();
    rel = QlnSessFindRltnHdl(db.hdl, "t.dat");
    if (rel <= 0) rel = QlnSessOpenRelation(db.hdl, "t.dat", nullptr, 0, 0x0F, 0);
    ASSERT_GT(rel, 0) << db.LastError();
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
  }
  void TearDown() override {
    if (table > 0) {
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
  }
  // The first column of each record the cursor walks.
  std::vector<std::string> Walk() {
    std::vector<std::string> numbers;
    for (const Row& row : stmttest::ReadRows(table)) numbers.push_back(row[0]);
    return numbers;
  }

  qlntest::TempDir dir;
  StmtSession db{dir, GetParam()};
  int16_t rel = 0;
  int16_t table = 0;
};

TEST_P(CursorOrder, TheLastOrderChosenOutlivesStatements) {
  struct TCase {
    std::vector<const char*> Indexes;  // set one after the other
    int16_t Access;                    // QlnTableGetAccessIndex afterwards
    std::vector<std::string> Order;    // of n, before any statement
  };
  const TCase cases[] = {
      {{"ByName.ind", ""}, -1, {"1", "2", "3"}},
      {{"ByQty.ind", "ByName.ind", ""}, -1, {"1", "2", "3"}},
      {{"ByName.ind", "ByQty.ind"}, 0, {"3", "1", "2"}},
      {{"", "ByName.ind"}, 0, {"2", "3", "1"}},
  };
  // Each statement changes the table without moving a record.
  const char* statements[] = {
      "UPDATE t SET Qty = Qty WHERE n = 3",
      "INSERT INTO t VALUES (9, 'z', 99)",
      "DELETE FROM t WHERE n = 9",
  };
  for (const TCase& c : cases) {
    std::string trace;
    for (const char* index : c.Indexes) {
      ASSERT_EQ(QlnTableSetIndex(table, index), 0) << index;
      trace += std::string("[") + index + "]";
    }
    SCOPED_TRACE(trace);
    const int16_t access = QlnTableGetAccessIndex(table);
    if (c.Access < 0) {
      EXPECT_EQ(access, c.Access);
    } else {
      EXPECT_GT(access, 0);
    }
    EXPECT_EQ(Walk(), c.Order);
    for (const char* sql : statements) {
      SCOPED_TRACE(sql);
      ASSERT_EQ(db.Exec(sql), 0) << db.LastError();
      EXPECT_EQ(QlnTableGetAccessIndex(table), access);
      // The new record sorts last in every order.
      std::vector<std::string> order = c.Order;
      if (std::string(sql).starts_with("INSERT")) order.push_back("9");
      EXPECT_EQ(Walk(), order);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Db, CursorOrder, ::testing::Values(DbKind::Directory, DbKind::Container), stmttest::KindName);

}  // namespace
