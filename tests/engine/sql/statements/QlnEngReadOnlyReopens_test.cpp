// A read-only lookup opened again and again, as a query component opens it
// (its statement prepared again, the parameter cleared and set, executed,
// its row read, the result freed, the statement unprepared), takes a fixed
// few blocks from the heap per open, whatever the size of the table: the
// preparation takes its directory and its tables' definitions as they were
// without making them anew, and the result its rows' and kept records'
// room from the last one. Its rows are those of the live result over a
// table of parameter values, and are fixed once open: a record added by
// this process or another one is seen by the next open only. Every
// allocation of the test program is counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::Row;
using stmttest::StmtSession;
using stmttest::Wide;

constexpr const char* Lookup = "SELECT Id, Name, Price FROM t WHERE Id = :p";

class ReadOnlyReopens : public ::testing::TestWithParam<qlntest::DbKind> {
 protected:
  // The table t of rows records (Id 1..rows), indexed by Id.
  void Make(int rows) {
    db.reset();
    dir = std::make_unique<qlntest::TempDir>();
    db = std::make_unique<StmtSession>(*dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE t (Id INTEGER, Name VARCHAR(20), Price FLOAT)"), 0) << db->LastError();
    std::string inserts;
    for (int i = 1; i <= rows; ++i)
      inserts += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i % 7) + "', " +
                 std::to_string(i) + ".5);";
    ASSERT_EQ(db->Exec(inserts), 0) << db->LastError();
    ASSERT_EQ(db->Exec("CREATE INDEX byid ON t (Id)"), 0) << db->LastError();
    statement = db->Statement(Lookup);
  }

  // The directory a query component prepares its statement with.
  std::string Directory() const { return GetParam() == qlntest::DbKind::Directory ? db->Location() : std::string(); }

  // One open of the kept statement with the value p: its rows, read as a
  // component reads a one-row result.
  std::vector<Row> Open(const std::string& p, bool live = false) {
    EXPECT_EQ(QlnStmtPrepare(statement, Directory().c_str()), 0) << db->LastError();
    EXPECT_EQ(QlnStmtClearParams(statement), 0);
    EXPECT_EQ(QlnStmtSetParam(statement, Wide("p").data(), Wide(p).data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(statement, live ? 1 : 0);
    EXPECT_GT(table, 0) << db->LastError();
    std::vector<Row> rows;
    if (table > 0) {
      rows = stmttest::ReadRows(table);
      EXPECT_EQ(QlnTableDelete(table), 0);
    }
    EXPECT_EQ(QlnStmtUnPrepare(statement), 0);
    return rows;
  }

  // The heap blocks of one open with the value p, whose row is read (after
  // opens that made what is kept).
  long OpenAllocations(int p) {
    for (int i = 0; i < 3; ++i) Open(std::to_string(p + i));
    const std::string directory = Directory();
    const std::vector<uint16_t> name = Wide("p"), value = Wide(std::to_string(p));
    int32_t id = 0, isNull = 0;
    qlntest::allocations::Start();
    EXPECT_EQ(QlnStmtPrepare(statement, directory.c_str()), 0);
    EXPECT_EQ(QlnStmtClearParams(statement), 0);
    EXPECT_EQ(QlnStmtSetParam(statement, name.data(), value.data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(statement, 0);
    EXPECT_EQ(QlnTableFirst(table), 1);
    EXPECT_EQ(QlnTableGetRecordField(table, nullptr, 1, 1, &id, sizeof id, &isNull), 0);
    EXPECT_EQ(QlnTableDelete(table), 0);
    EXPECT_EQ(QlnStmtUnPrepare(statement), 0);
    const long count = qlntest::allocations::Stop();
    EXPECT_EQ(id, p);
    return count;
  }

  std::unique_ptr<qlntest::TempDir> dir;
  std::unique_ptr<StmtSession> db;
  int16_t statement = 0;
};

INSTANTIATE_TEST_SUITE_P(Both, ReadOnlyReopens,
                         ::testing::Values(qlntest::DbKind::Directory, qlntest::DbKind::Container),
                         stmttest::KindName);

// Two blocks remain: the result set itself and the list of the tables its
// read access holds.
TEST_P(ReadOnlyReopens, AnOpenTakesAFixedFewBlocksWhateverTheRows) {
  Make(50);
  const long small = OpenAllocations(20);
  Make(3000);
  const long large = OpenAllocations(2500);
  EXPECT_EQ(small, large);
  EXPECT_LE(large, 2) << "blocks per open";
}

// Values that find no row, one row and many rows in turn (so that the
// rows and kept records of one open meet those of the last): the read-only
// rows are the live ones and a fresh statement's, in the same order.
TEST_P(ReadOnlyReopens, TheRowsAreTheLiveRowsForEveryValue) {
  Make(400);
  // Id 7 many times over (Ids 100 to 299 become 7).
  ASSERT_EQ(db->Exec("UPDATE t SET Id = 7 WHERE Price > 100 AND Price < 300"), 0) << db->LastError();
  const std::vector<std::string> values = {"7",  "1",   "0", "-5", "7",   "400",
                                           "401", "150", "7", "7",  "350", "2147483647"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const std::vector<Row> readOnly = Open(v);
    EXPECT_EQ(readOnly, Open(v, true));
    EXPECT_EQ(readOnly, db->Query("SELECT Id, Name, Price FROM t WHERE Id = " + v));
    EXPECT_EQ(readOnly.size(), v == "7" ? 201u : v == "1" || v == "400" || v == "350" ? 1u : 0u);
  }
}

// The rows of an open result are fixed: a record of the value that this
// process or another one adds afterwards is not among them (the rows read
// and read again are the same), and the next open has it. A DISTINCT
// result is a copy of its values as well: a change of them is not seen in
// it until it is opened again.
TEST_P(ReadOnlyReopens, AnOpenResultKeepsItsRowsUntilOpenedAgain) {
  Make(40);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("sql-open " + db->Location()), "ok");
  const std::string directory = Directory();
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "another process" : "this process");
    const std::vector<Row> before = Open("5");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(QlnStmtPrepare(statement, directory.c_str()), 0) << db->LastError();
    ASSERT_EQ(QlnStmtSetParam(statement, Wide("p").data(), Wide("5").data(), -1, 16), 0);
    const int16_t table = QlnStmtExecute(statement, 0);
    ASSERT_GT(table, 0) << db->LastError();
    const std::string insert = "INSERT INTO t VALUES (5, 'added', 0.25)";
    if (otherProcess)
      ASSERT_EQ(child.Command("sql " + insert), "ok 0");
    else
      ASSERT_EQ(db->Exec(insert), 0) << db->LastError();
    EXPECT_EQ(QlnTableRecordCount(table), 1);
    EXPECT_EQ(stmttest::ReadRows(table), before);
    EXPECT_EQ(stmttest::ReadRows(table), before);
    EXPECT_EQ(QlnTableDelete(table), 0);
    EXPECT_EQ(QlnStmtUnPrepare(statement), 0);
    const std::vector<Row> after = Open("5");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], (Row{"5", "added", "0.25"}));
    ASSERT_EQ(db->Exec("DELETE FROM t WHERE Name = 'added'"), 0) << db->LastError();
  }
  const int16_t distinct = db->Statement("SELECT DISTINCT Name FROM t WHERE Id < 3");
  ASSERT_EQ(QlnStmtPrepare(distinct, directory.c_str()), 0) << db->LastError();
  const int16_t table = QlnStmtExecute(distinct, 0);
  ASSERT_GT(table, 0) << db->LastError();
  const std::vector<Row> names = {{"n1"}, {"n2"}};
  ASSERT_EQ(stmttest::ReadRows(table), names);
  ASSERT_EQ(child.Command("sql UPDATE t SET Name = 'renamed' WHERE Id = 1"), "ok 0");
  EXPECT_EQ(stmttest::ReadRows(table), names);
  EXPECT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(db->Query("SELECT DISTINCT Name FROM t WHERE Id < 3"), (std::vector<Row>{{"renamed"}, {"n2"}}));
}

}  // namespace
