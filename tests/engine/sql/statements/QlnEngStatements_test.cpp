// The statement family of the engine interface end to end: statement
// handles, every statement kind on a directory and on a single-file
// database, result handles, parameters, and the errors a caller sees
// (syntax errors with their row and column, unknown tables and columns,
// type errors, read-only tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "sql/quillon.h"

namespace {

using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;
using stmttest::Wide;

// An operation that adds 1 to the Price of every record of t: Prepare
// readies it on the fixture's open session, Run runs it once (done: the
// answer when it changed every record; a failure answers a negative code),
// Release frees what Prepare made.
struct PriceIncrement {
  std::function<void()> Prepare;
  std::function<int32_t()> Run;
  std::function<void()> Release;
  int32_t Done;
};

class Stmt : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    ASSERT_EQ(db->Exec("CREATE TABLE t (Id INTEGER, Name VARCHAR(20), Price FLOAT)"), 0) << db->LastError();
    ASSERT_EQ(db->Exec("INSERT INTO t VALUES (1, 'one', 1.5); INSERT INTO t VALUES (2, 'two', 2.5); "
                       "INSERT INTO t VALUES (3, 'three', 3.5)"),
              0)
        << db->LastError();
  }
  // Fails each read and write file call of the increment in turn. After each
  // run: every record changed once or not at all, all of them when it
  // answered done; a second session opened beside the first reads what the
  // first showed (no lock outlived the failed call); and the session opened
  // afresh reads it too (what it showed is what the database holds, also
  // after a container undid its write access).
  void Sweep(const PriceIncrement& op) {
    op.Prepare();
    qlntest::FailingFileApi api;
    const win::ScopedFileApi installed(&api);
    std::vector<double> prices = {1.5, 2.5, 3.5};
    const int64_t faults = qlntest::SweepFaults(api, qlntest::fcRead | qlntest::fcWrite, false, [&](qlntest::FaultStep& step) {
      step.Arm();
      const int32_t r = op.Run();
      step.Disarm();
      EXPECT_TRUE(r < 0 || r == op.Done) << r;
      const std::vector<Row> rows = db->Query("SELECT Id, Price FROM t ORDER BY Id");
      ASSERT_EQ(rows.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        const double now = std::stod(rows[i][1]);
        EXPECT_TRUE(now == prices[i] || now == prices[i] + 1) << rows[i][0] << ": " << rows[i][1];
        if (r == op.Done) {
          EXPECT_EQ(now, prices[i] + 1) << rows[i][0];
        }
        prices[i] = now;
      }
      {
        StmtSession other(dir, GetParam(), true);
        EXPECT_EQ(other.Query("SELECT Id, Price FROM t ORDER BY Id"), rows) << other.LastError();
      }
      op.Release();
      db.reset();
      db = std::make_unique<StmtSession>(dir, GetParam(), true);
      EXPECT_EQ(db->Query("SELECT Id, Price FROM t ORDER BY Id"), rows);
      op.Prepare();
    });
    op.Release();
    EXPECT_GT(faults, 0);
  }

  // The prepared lookup of t's rows by Id (a parameter), with an index on
  // Id.
  int16_t PrepareLookup() {
    EXPECT_EQ(db->Exec("CREATE INDEX byid ON t (Id)"), 0) << db->LastError();
    const int16_t s = db->Statement("SELECT Id, Name FROM t WHERE Id = :k");
    EXPECT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    return s;
  }
  // Executes lookup for Id k: QlnStmtExecute's answer.
  static int16_t Lookup(int16_t lookup, int k) {
    EXPECT_EQ(QlnStmtSetParam(lookup, Wide("k").data(), Wide(std::to_string(k)).data(), -1, 16), 0);
    return QlnStmtExecute(lookup, 0);
  }

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
};

TEST_P(Stmt, EveryStatementKindTakesEffect) {
  // CREATE INDEX, UPDATE, INSERT ... SELECT, DELETE with and without WHERE,
  // ALTER TABLE, DROP INDEX and DROP TABLE, each seen through a SELECT.
  EXPECT_EQ(db->Exec("CREATE INDEX byname ON t (Name)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("UPDATE t SET Price = Price * 2 WHERE Id >= 2"), 0) << db->LastError();
  EXPECT_EQ(db->Query("SELECT Id, Price FROM t ORDER BY Id"),
            (std::vector<Row>{{"1", "1.5"}, {"2", "5"}, {"3", "7"}}));
  // A live cursor in the order of the index.
  EXPECT_EQ(db->Query("SELECT Name FROM t ORDER BY Name", true),
            (std::vector<Row>{{"one"}, {"three"}, {"two"}}));
  EXPECT_EQ(db->Exec("CREATE TABLE u (Id INTEGER, Name VARCHAR(20))"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("INSERT INTO u SELECT Id, Name FROM t WHERE Price > 2"), 0) << db->LastError();
  EXPECT_EQ(db->Query("SELECT Id, Name FROM u ORDER BY Id"), (std::vector<Row>{{"2", "two"}, {"3", "three"}}));
  EXPECT_EQ(db->Exec("DELETE FROM t WHERE Name = 'two'"), 0) << db->LastError();
  EXPECT_EQ(db->Query("SELECT Id FROM t ORDER BY Id"), (std::vector<Row>{{"1"}, {"3"}}));
  EXPECT_EQ(db->Exec("ALTER TABLE t ADD Note VARCHAR(10)"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("UPDATE t SET Note = 'n' WHERE Id = 3"), 0) << db->LastError();
  EXPECT_EQ(db->Query("SELECT Id, Note FROM t WHERE Note = 'n'"), (std::vector<Row>{{"3", "n"}}));
  EXPECT_EQ(db->Exec("DROP INDEX t.byname"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("DROP INDEX t.byname"), -16);
  EXPECT_EQ(db->Exec("DELETE FROM u"), 0) << db->LastError();
  EXPECT_TRUE(db->Query("SELECT * FROM u").empty());
  EXPECT_EQ(db->Exec("DROP TABLE u"), 0) << db->LastError();
  EXPECT_EQ(db->Exec("SELECT * FROM u"), -1);
}

TEST_P(Stmt, TheAbsentSideOfAnOuterJoinIsNull) {
  // Columns declared NOT NULL keep no null flag in the table; in an outer
  // row they are null all the same.
  ASSERT_EQ(db->Exec("CREATE TABLE s (Ref INTEGER NOT NULL, Qty SMALLINT NOT NULL, Note VARCHAR(5) NOT NULL)"), 0)
      << db->LastError();
  ASSERT_EQ(db->Exec("INSERT INTO s VALUES (1, 0, 'a'); INSERT INTO s VALUES (9, 4, 'b')"), 0) << db->LastError();
  EXPECT_EQ(db->Query("SELECT t.Id, s.Qty, s.Note FROM t LEFT JOIN s ON t.Id = s.Ref ORDER BY t.Id"),
            (std::vector<Row>{{"1", "0", "a"}, {"2", "NULL", "NULL"}, {"3", "NULL", "NULL"}}));
  EXPECT_EQ(db->Query("SELECT s.Ref, t.Price FROM t RIGHT JOIN s ON t.Id = s.Ref ORDER BY s.Ref"),
            (std::vector<Row>{{"1", "1.5"}, {"9", "NULL"}}));
  // The field family reads the null flag of a row the caller copied.
  const int16_t s = db->Statement("SELECT s.Qty, t.Id FROM t LEFT JOIN s ON t.Id = s.Ref ORDER BY t.Id");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const int16_t table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0) << db->LastError();
  std::vector<char> record(static_cast<size_t>(QlnTableGetRecordSize(table)));
  int32_t value = -1, isNull = -1;
  ASSERT_EQ(QlnTableFirst(table), 1);
  ASSERT_EQ(QlnTableGetRecord(table, record.data()), 0);
  EXPECT_EQ(QlnTableGetRecordField(table, record.data(), 1, 1, &value, sizeof value, &isNull), 0);
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(QlnTableMoveBy(table, 1), 1);
  ASSERT_EQ(QlnTableGetRecord(table, record.data()), 0);
  EXPECT_EQ(QlnTableGetRecordField(table, record.data(), 1, 1, &value, sizeof value, &isNull), 0);
  EXPECT_EQ(isNull, 1);
  EXPECT_EQ(QlnTableDelete(table), 0);
}

// A field of the current record (no record given) reads as the same field
// of a copy of the record taken at that moment, in every format: on each
// row as the cursor moves, for a null value, and after another session
// changed the records under a result set and under a live cursor.
TEST_P(Stmt, AFieldOfTheCurrentRecordReadsAsTheFieldOfItsCopy) {
  ASSERT_EQ(db->Exec("INSERT INTO t (Id) VALUES (4)"), 0) << db->LastError();
  const auto same = [](int16_t table, const std::string& where) {
    std::vector<char> record(static_cast<size_t>(QlnTableGetRecordSize(table)));
    ASSERT_EQ(QlnTableGetRecord(table, record.data()), 0) << where;
    for (int32_t field = 1; field <= 4; ++field)
      for (int32_t mode = 0; mode <= 5; ++mode) {
        char copied[64] = {}, held[64] = {};
        int32_t copiedNull = -1, heldNull = -1;
        const int16_t r = QlnTableGetRecordField(table, record.data(), field, mode, copied, sizeof copied, &copiedNull);
        EXPECT_EQ(QlnTableGetRecordField(table, nullptr, field, mode, held, sizeof held, &heldNull), r)
            << where << " field " << field << " mode " << mode;
        EXPECT_EQ(heldNull, copiedNull) << where << " field " << field << " mode " << mode;
        EXPECT_EQ(std::string(held, sizeof held), std::string(copied, sizeof copied))
            << where << " field " << field << " mode " << mode;
      }
  };
  for (const bool live : {false, true}) {
    const std::string kind = live ? "live " : "result set ";
    const int16_t s = db->Statement("SELECT Id, Name, Price FROM t ORDER BY Id");
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    const int16_t table = QlnStmtExecute(s, live ? 1 : 0);
    ASSERT_GT(table, 0) << db->LastError();
    ASSERT_EQ(QlnTableFirst(table), 1);
    for (int row = 1; row <= 4; ++row) {
      same(table, kind + "row " + std::to_string(row));
      if (row < 4) {
        ASSERT_EQ(QlnTableMoveBy(table, 1), 1);
      }
    }
    int32_t isNull = -1;
    char text[32] = {};
    EXPECT_EQ(QlnTableGetRecordField(table, nullptr, 2, 3, text, sizeof text, &isNull), 0);
    EXPECT_EQ(isNull, 1) << kind;
    {
      StmtSession other(dir, GetParam(), true);
      ASSERT_EQ(other.Exec("UPDATE t SET Name = 'four', Price = 9.5 WHERE Id = 4"), 0) << other.LastError();
      ASSERT_EQ(other.Exec("DELETE FROM t WHERE Id = 3"), 0) << other.LastError();
    }
    same(table, kind + "after the change");
    ASSERT_EQ(QlnTableFirst(table), 1);
    same(table, kind + "first after the change");
    EXPECT_EQ(QlnTableDelete(table), 0);
    ASSERT_EQ(db->Exec("INSERT INTO t VALUES (3, 'three', 3.5); UPDATE t SET Name = NULL, Price = NULL WHERE Id = 4"),
              0)
        << db->LastError();
  }
}

TEST_P(Stmt, HandlesAreTheLowestFreeSlots) {
  const int16_t a = QlnSessCreateStatement(db->hdl);
  const int16_t b = QlnSessCreateStatement(db->hdl);
  const int16_t c = QlnSessCreateStatement(db->hdl);
  ASSERT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(QlnStmtDelete(b), 0);
  EXPECT_EQ(QlnStmtDelete(b), -104);
  EXPECT_EQ(QlnStmtIsPrepared(b), -104);
  EXPECT_EQ(QlnSessCreateStatement(db->hdl), b);
  EXPECT_EQ(QlnSessCreateStatement(db->hdl), c + 1);
  for (int16_t h : {a, b, c, static_cast<int16_t>(c + 1)}) EXPECT_EQ(QlnStmtDelete(h), 0);
}

TEST_P(Stmt, ASelectGivesATableHandleThatOutlivesItsStatement) {
  const int16_t s = db->Statement("SELECT Id, Name FROM t WHERE Id > 1");
  EXPECT_EQ(QlnStmtIsPrepared(s), 0);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  EXPECT_EQ(QlnStmtIsPrepared(s), 1);
  const int16_t first = QlnStmtExecute(s, 0);
  const int16_t second = QlnStmtExecute(s, 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(QlnStmtDelete(s), 0);
  // Both handles stay until the caller frees them.
  EXPECT_EQ(stmttest::ReadRows(first), (std::vector<Row>{{"2", "two"}, {"3", "three"}}));
  EXPECT_EQ(stmttest::ReadRows(second).size(), 2u);
  EXPECT_EQ(QlnTableDelete(first), 0);
  EXPECT_EQ(QlnTableDelete(second), 0);
  EXPECT_EQ(QlnTableFirst(first), -101);
}

// A prepared lookup executed again and again with a new key, its results
// freed between executions (the next execution takes over what a freed
// result leaves) or kept beside the next ones, gives the rows of a fresh
// statement: also after rows were added, changed and deleted between
// executions, after its index went and came back, and after a result was
// put to the access of its (empty) marks before it was freed.
TEST_P(Stmt, ALookupExecutedAgainAndAgainGivesTheRowsOfAFreshStatement) {
  const int16_t s = PrepareLookup();
  const auto execute = [&](int k) {
    const int16_t table = Lookup(s, k);
    EXPECT_GT(table, 0) << k << ": " << db->LastError();
    return table;
  };
  const auto sorted = [](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const auto rows = [&](int k) {
    const int16_t table = execute(k);
    if (table <= 0) return std::vector<Row>{};
    std::vector<Row> got = stmttest::ReadRows(table);
    EXPECT_EQ(QlnTableDelete(table), 0);
    return sorted(got);
  };
  const auto fresh = [&](int k) { return db->SortedQuery("SELECT Id, Name FROM t WHERE Id = " + std::to_string(k)); };
  for (const int k : {1, 2, 3, 2, 2, 4, 1, 3})
    EXPECT_EQ(rows(k), fresh(k)) << k;
  ASSERT_EQ(db->Exec("INSERT INTO t VALUES (2, 'deux', 0)"), 0) << db->LastError();
  EXPECT_EQ(rows(2), (std::vector<Row>{{"2", "deux"}, {"2", "two"}}));
  ASSERT_EQ(db->Exec("UPDATE t SET Id = 5 WHERE Name = 'one'"), 0) << db->LastError();
  EXPECT_EQ(rows(1), std::vector<Row>{});
  EXPECT_EQ(rows(5), (std::vector<Row>{{"5", "one"}}));
  ASSERT_EQ(db->Exec("DELETE FROM t WHERE Name = 'deux'"), 0) << db->LastError();
  EXPECT_EQ(rows(2), (std::vector<Row>{{"2", "two"}}));
  // Results side by side, freed in another order than they came.
  const int16_t two = execute(2);
  const int16_t three = execute(3);
  const int16_t five = execute(5);
  EXPECT_EQ(stmttest::ReadRows(three), (std::vector<Row>{{"3", "three"}}));
  EXPECT_EQ(QlnTableDelete(three), 0);
  EXPECT_EQ(rows(2), (std::vector<Row>{{"2", "two"}}));
  EXPECT_EQ(stmttest::ReadRows(two), (std::vector<Row>{{"2", "two"}}));
  EXPECT_EQ(stmttest::ReadRows(five), (std::vector<Row>{{"5", "one"}}));
  EXPECT_EQ(QlnTableDelete(five), 0);
  EXPECT_EQ(QlnTableDelete(two), 0);
  EXPECT_EQ(rows(3), (std::vector<Row>{{"3", "three"}}));
  // The index gone, then back.
  ASSERT_EQ(db->Exec("DROP INDEX t.byid"), 0) << db->LastError();
  for (const int k : {3, 2}) EXPECT_EQ(rows(k), fresh(k)) << "no index: " << k;
  ASSERT_EQ(db->Exec("CREATE INDEX byid ON t (Id)"), 0) << db->LastError();
  for (const int k : {3, 2, 5, 3}) EXPECT_EQ(rows(k), fresh(k)) << "index again: " << k;
  // A result shown through its marks, none set, shows no row; the next
  // result shows its rows.
  const int16_t marked = execute(3);
  ASSERT_GT(marked, 0);
  ASSERT_EQ(QlnTableSetAccess(marked, "Markierung", 0), 0);
  EXPECT_NE(QlnTableFirst(marked), 1);
  EXPECT_EQ(QlnTableDelete(marked), 0);
  EXPECT_EQ(rows(3), (std::vector<Row>{{"3", "three"}}));
  EXPECT_EQ(rows(3), (std::vector<Row>{{"3", "three"}}));
}

// A lookup executed while a file call fails answers a failure or its rows;
// executed again without the failure, it gives the rows of a fresh
// statement.
TEST_P(Stmt, ALookupThatFailedIsExecutedAgainWithItsRows) {
  const int16_t s = PrepareLookup();
  const auto execute = [&](int k) { return Lookup(s, k); };
  const std::vector<std::vector<Row>> expected = {
      {}, {{"1", "one"}}, {{"2", "two"}}, {{"3", "three"}}};
  const auto rowsOf = [&](int16_t table) {
    std::vector<Row> got = stmttest::ReadRows(table);
    EXPECT_EQ(QlnTableDelete(table), 0);
    return got;
  };
  for (const int k : {1, 2, 3}) {
    const int16_t table = execute(k);
    ASSERT_GT(table, 0) << db->LastError();
    EXPECT_EQ(rowsOf(table), expected[static_cast<size_t>(k)]);
  }
  qlntest::FailingFileApi api;
  const win::ScopedFileApi installed(&api);
  int round = 0;
  const int64_t faults = qlntest::SweepFaults(api, qlntest::fcAnyCall, false, [&](qlntest::FaultStep& step) {
    const int k = 1 + round % 3;
    ++round;
    step.Arm();
    const int16_t table = execute(k);
    step.Disarm();
    if (table > 0) {
      EXPECT_EQ(rowsOf(table), expected[static_cast<size_t>(k)]) << k;
    }
    for (const int again : {k, 1 + k % 3}) {
      const int16_t next = execute(again);
      ASSERT_GT(next, 0) << again << ": " << db->LastError();
      EXPECT_EQ(rowsOf(next), expected[static_cast<size_t>(again)]) << again;
    }
  });
  EXPECT_GT(faults, 0);
}

TEST_P(Stmt, StatementsWithoutResultAnswerZero) {
  for (const char* sql : {"UPDATE t SET Price = 0 WHERE Id = 1", "INSERT INTO t VALUES (4, 'four', 4)",
                          "DELETE FROM t WHERE 1 = 0", "CREATE INDEX byid ON t (Id)"}) {
    const int16_t s = db->Statement(sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << sql;
    EXPECT_EQ(QlnStmtExecute(s, 0), 0) << sql << ": " << db->LastError();
  }
}

TEST_P(Stmt, UnprepareLeavesTheStatementUnprepared) {
  const int16_t s = db->Statement("SELECT * FROM t");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  EXPECT_EQ(QlnStmtUnPrepare(s), 0);
  EXPECT_EQ(QlnStmtIsPrepared(s), 0);
  // Prepared again it runs as before.
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  const int16_t table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0);
  EXPECT_EQ(stmttest::ReadRows(table).size(), 3u);
  EXPECT_EQ(QlnTableDelete(table), 0);
}

TEST_P(Stmt, ParametersTakeValuesAndLoseThem) {
  const int16_t s = db->Statement("SELECT Name FROM t WHERE Id = :id OR Name = :name");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("ID").data(), Wide("1").data(), -1, 16), 0);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("name").data(), Wide("three").data(), -1, 1), 0);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("unused").data(), Wide("x").data(), -1, 1), 0);
  int16_t table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0) << db->LastError();
  std::vector<Row> rows = stmttest::ReadRows(table);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<Row>{{"one"}, {"three"}}));
  EXPECT_EQ(QlnTableDelete(table), 0);
  // A text cannot end the string it is put into early.
  EXPECT_EQ(QlnStmtSetParam(s, Wide("name").data(), Wide("x\" OR \"1\" = \"1").data(), -1, 1), 0);
  table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0) << db->LastError();
  EXPECT_EQ(stmttest::ReadRows(table), (std::vector<Row>{{"one"}}));
  EXPECT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(QlnStmtClearParams(s), 0);
  // Bad arguments are refused, nothing else.
  EXPECT_EQ(QlnStmtSetParam(s, nullptr, Wide("1").data(), -1, 16), -203);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("id").data(), nullptr, 4, 16), -203);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("id").data(), Wide("1").data(), -1, 256), -203);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("id").data(), Wide("1").data(), -1, -1), -203);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("id").data(), nullptr, -1, 16), 0);
}

TEST_P(Stmt, ASyntaxErrorReportsItsRowAndColumn) {
  int16_t r = 0;
  const int16_t s = db->Statement("SELECT * FROM t;\nSELECT Id,, Name FROM t", &r);
  EXPECT_EQ(r, -59);
  int32_t row = 0, column = 0;
  EXPECT_EQ(QlnStmtGetErrorPos(s, &row, &column), 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 11);
  EXPECT_EQ(QlnStmtGetErrorPos(s, nullptr, nullptr), 0);
  int16_t error = 0;
  char text[256] = {};
  EXPECT_EQ(QlnSessGetLastError(db->hdl, &error, text, 255), 0);
  EXPECT_LT(error, 0);
  EXPECT_NE(std::string(text), "");
  // A new text that parses clears nothing but replaces the commands.
  EXPECT_EQ(QlnStmtSetSQLText(s, Wide("SELECT Id FROM t").data()), 0);
  EXPECT_EQ(QlnStmtPrepare(s, ""), 0);
}

// A text with a syntax error anywhere runs none of it: preparing it answers
// the same error again (with its position and last error), whatever the
// caller did with the answer of QlnStmtSetSQLText, and nothing is made.
TEST_P(Stmt, ATextWithASyntaxErrorIsNeitherPreparedNorRun) {
  const char* texts[] = {
      "CREATE INDEX left ON t (Id)",
      "CREATE INDEX ix ON select (Id)",
      "CREATE TABLE from (a INTEGER)",
      "CREATE TABLE made (a INTEGER);\nSELECT Id,, Name FROM t",
      "INSERT INTO t (Id, Name, Price) VALUES (9, 'nine', 9);\nDELETE FROM",
      "DELETE FROM t;\nSELECT FROM",
  };
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    int16_t set = 0;
    const int16_t s = db->Statement(sql, &set);
    EXPECT_EQ(set, -59);
    int32_t row = 0, column = 0;
    ASSERT_EQ(QlnStmtGetErrorPos(s, &row, &column), 0);
    const std::string error = db->LastError();
    EXPECT_EQ(QlnStmtPrepare(s, ""), -59);
    EXPECT_EQ(QlnStmtIsPrepared(s), 0);
    EXPECT_EQ(db->LastError(), error);
    int32_t againRow = 0, againColumn = 0;
    ASSERT_EQ(QlnStmtGetErrorPos(s, &againRow, &againColumn), 0);
    EXPECT_EQ(std::pair(againRow, againColumn), std::pair(row, column));
    EXPECT_LT(QlnStmtExecute(s, 0), 0);
  }
  EXPECT_EQ(db->Query("SELECT Id, Name, Price FROM t ORDER BY Id"),
            (std::vector<Row>{{"1", "one", "1.5"}, {"2", "two", "2.5"}, {"3", "three", "3.5"}}));
  EXPECT_NE(db->Exec("SELECT * FROM made"), 0);
}

TEST_P(Stmt, UnknownTablesColumnsAndTypesAreErrors) {
  const struct {
    const char* sql;
    int16_t code;
  } cases[] = {
      {"SELECT * FROM nosuch", -1},
      {"INSERT INTO nosuch VALUES (1)", -1},
      {"INSERT INTO t (Nosuch) VALUES (1)", -46},
      {"UPDATE t SET Nosuch = 1", -10},
      {"SELECT * FROM t a JOIN t b ON a.Id + 1 = b.Id", -203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(db->Exec(c.sql), c.code);
    EXPECT_NE(db->LastError(), "0 ");
  }
  // Nothing changed.
  EXPECT_EQ(db->Query("SELECT Id, Name, Price FROM t ORDER BY Id"),
            (std::vector<Row>{{"1", "one", "1.5"}, {"2", "two", "2.5"}, {"3", "three", "3.5"}}));
}

TEST_P(Stmt, AReadOnlySessionChangesNothing) {
  ASSERT_EQ(db->Exec("CREATE TABLE r (Id INTEGER)"), 0);
  ASSERT_EQ(db->Exec("INSERT INTO r VALUES (1)"), 0);
  const int16_t ro = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(ro, db->Location().c_str(), QLN_OPEN_READONLY), 0);
  for (const char* sql : {"UPDATE r SET Id = 2", "INSERT INTO r VALUES (3)", "DELETE FROM r WHERE Id = 1"}) {
    const int16_t s = QlnSessCreateStatement(ro);
    ASSERT_EQ(QlnStmtSetSQLText(s, Wide(sql).data()), 0);
    int16_t r = QlnStmtPrepare(s, "");
    if (r == 0) r = QlnStmtExecute(s, 0);
    EXPECT_LT(r, 0) << sql;
    EXPECT_EQ(QlnStmtDelete(s), 0);
  }
  EXPECT_EQ(QlnSessDelete(ro), 0);
  EXPECT_EQ(db->Query("SELECT Id FROM r"), (std::vector<Row>{{"1"}}));
}

TEST_P(Stmt, AStatementOfADeletedSessionAnswers105UntilDeleted) {
  const int16_t other = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(other, db->Location().c_str(), 0), 0);
  const int16_t s = QlnSessCreateStatement(other);
  ASSERT_EQ(QlnStmtSetSQLText(s, Wide("SELECT * FROM t").data()), 0);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  ASSERT_EQ(QlnSessDelete(other), 0);
  int32_t row = 0, column = 0;
  EXPECT_EQ(QlnStmtSetSQLText(s, Wide("SELECT * FROM t").data()), -105);
  EXPECT_EQ(QlnStmtPrepare(s, ""), -105);
  EXPECT_EQ(QlnStmtIsPrepared(s), -105);
  EXPECT_EQ(QlnStmtUnPrepare(s), -105);
  EXPECT_EQ(QlnStmtClearParams(s), -105);
  EXPECT_EQ(QlnStmtSetParam(s, Wide("a").data(), Wide("1").data(), -1, 1), -105);
  EXPECT_EQ(QlnStmtExecute(s, 0), -105);
  EXPECT_EQ(QlnStmtGetErrorPos(s, &row, &column), -105);
  // The handle is not given to another statement before the caller frees
  // it.
  const int16_t next = QlnSessCreateStatement(db->hdl);
  EXPECT_NE(next, s);
  EXPECT_EQ(QlnStmtDelete(s), 0);
  EXPECT_EQ(QlnStmtExecute(s, 0), -104);
  EXPECT_EQ(QlnStmtDelete(next), 0);
}

TEST_P(Stmt, WithoutAFreeTableHandleTheResultIsFreedAndTheAnswerIsMinus2) {
  const int16_t rel = QlnSessFindRltnHdl(db->hdl, "t");
  ASSERT_GT(rel, 0);
  std::vector<int16_t> taken;
  for (int16_t h = QlnTableCreate(rel); h > 0; h = QlnTableCreate(rel)) taken.push_back(h);
  ASSERT_FALSE(taken.empty());
  for (const char* sql : {"SELECT * FROM t", "SELECT COUNT(Id) FROM t"}) {
    const int16_t s = db->Statement(sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
    EXPECT_EQ(QlnStmtExecute(s, 0), -2) << sql;
  }
  const int16_t relations = QlnSessGetNumRelations(db->hdl);
  // With one handle free again, the same statement gives it out.
  EXPECT_EQ(QlnTableDelete(taken.back()), 0);
  const int16_t s = db->Statement("SELECT COUNT(Id) FROM t");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  const int16_t table = QlnStmtExecute(s, 0);
  EXPECT_EQ(table, taken.back());
  EXPECT_EQ(stmttest::ReadRows(table), (std::vector<Row>{{"3"}}));
  EXPECT_EQ(QlnTableDelete(table), 0);
  taken.pop_back();
  for (int16_t h : taken) EXPECT_EQ(QlnTableDelete(h), 0);
  // The refused grouped results left no temporary table open.
  EXPECT_EQ(QlnSessGetNumRelations(db->hdl), relations);
}


// Each static result holds a table of the session; once the session has
// no free table left, the next result says so (not a write error of its
// work file), the results before stay readable, and one freed makes room.
TEST_P(Stmt, WithoutAFreeTableOfTheSessionAStaticResultSaysSo) {
  // A grouped result keeps its rows in a work table of the session.
  const char* const kGrouped = "SELECT Name, COUNT(Id) FROM t WHERE Id >= 2 GROUP BY Name";
  const auto rows = [](int16_t table) {
    std::vector<Row> read = stmttest::ReadRows(table);
    std::sort(read.begin(), read.end());
    return read;
  };
  std::vector<int16_t> results;
  int16_t failed = 0;
  for (int i = 0; i < 70 && failed == 0; ++i) {
    const int16_t s = db->Statement(kGrouped);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
    const int16_t r = QlnStmtExecute(s, 0);
    if (r > 0) results.push_back(r);
    else failed = r;
  }
  ASSERT_NE(failed, 0) << "70 static results, and no session has room for that many tables";
  EXPECT_EQ(failed, QLN_ERR_SQL_EXECUTE);
  const auto [error, text] = stmttest::LastErrorOf(db->hdl);
  EXPECT_EQ(error, -94);
  EXPECT_EQ(text, "Cannot open more than 62 tables per session");
  EXPECT_EQ(rows(results.front()), (std::vector<Row>{{"three", "1"}, {"two", "1"}}));
  EXPECT_EQ(rows(results.back()), (std::vector<Row>{{"three", "1"}, {"two", "1"}}));
  EXPECT_EQ(QlnTableDelete(results.back()), 0);
  results.pop_back();
  const int16_t s = db->Statement(kGrouped);
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  const int16_t again = QlnStmtExecute(s, 0);
  EXPECT_GT(again, 0) << db->LastError();
  if (again > 0) results.push_back(again);
  for (int16_t h : results) EXPECT_EQ(QlnTableDelete(h), 0);
}

TEST_P(Stmt, AFailedFileCallDuringAnUpdateIsAFailureOrChangesEverything) {
  int16_t s = 0;
  Sweep({[&] {
           s = db->Statement("UPDATE t SET Price = Price + 1");
           ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
         },
         [&] { return int32_t{QlnStmtExecute(s, 0)}; }, [] {}, 0});
}

TEST_P(Stmt, AFailedFileCallDuringAReplaceIsAFailureOrChangesEverything) {
  int16_t table = 0;
  const std::vector<uint16_t> list = Wide("Price := Price + 1");
  Sweep({[&] {
           table = QlnTableCreate(QlnSessFindRltnHdl(db->hdl, "t"));
           ASSERT_GT(table, 0);
           QlnTableAttach(table);
         },
         [&] { return QlnTableReplace(table, nullptr, list.data(), nullptr, 0); },
         [&] { EXPECT_EQ(QlnTableDelete(table), 0); }, 3});
}

// Dates and date-times given as texts, in either written form, reach the
// table whole: as literals of INSERT with and without a column list and of
// UPDATE, and as parameters.
TEST_P(Stmt, DateTextsArriveWhole) {
  ASSERT_EQ(db->Exec("CREATE TABLE dd (Id INTEGER, D DATE, T TIMESTAMP)"), 0) << db->LastError();
  for (const char* sql : {"INSERT INTO dd VALUES (1, '2026-12-15', '2026-12-15 10:11:12')",
                          "INSERT INTO dd VALUES (2, '12/15/2026', '12/15/2026 10:11:12')",
                          "INSERT INTO dd (Id, D, T) VALUES (3, '2026-12-15', '12/15/2026 10:11:12')",
                          "INSERT INTO dd (Id) VALUES (4)", "INSERT INTO dd (Id) VALUES (5)",
                          "UPDATE dd SET D = '12/15/2026', T = '2026-12-15 10:11:12' WHERE Id = 4"}) {
    EXPECT_EQ(db->Exec(sql), 0) << sql << ": " << db->LastError();
  }
  for (const char* sql : {"INSERT INTO dd (Id, D) VALUES (6, :d)", "UPDATE dd SET D = :d WHERE Id = 5"}) {
    const int16_t s = db->Statement(sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    for (const char* value : {"12/15/2026", "2026-12-15"}) {
      ASSERT_EQ(QlnStmtSetParam(s, Wide("d").data(), Wide(value).data(), -1, 6), 0);
      EXPECT_EQ(QlnStmtExecute(s, 0), 0) << sql << " with " << value << ": " << db->LastError();
    }
  }
  const Row day{"15.12.2026"};  // the table's own written form
  const std::string stamp = "15.12.2026_10:11:12.000";
  EXPECT_EQ(db->Query("SELECT Id, D, T FROM dd ORDER BY Id"),
            (std::vector<Row>{{"1", day[0], stamp}, {"2", day[0], stamp}, {"3", day[0], stamp},
                              {"4", day[0], stamp}, {"5", day[0], "NULL"}, {"6", day[0], "NULL"},
                              {"6", day[0], "NULL"}}));
  // A text that is no date is refused, also without a column list.
  EXPECT_NE(db->Exec("INSERT INTO dd VALUES (7, '2026-13-45', NULL)"), 0);
  EXPECT_EQ(db->Query("SELECT COUNT(Id) FROM dd"), (std::vector<Row>{{"7"}}));
}

// Execute runs what Prepare readied: without it the answer says so.
TEST_P(Stmt, ExecuteWithoutPrepareSaysWhy) {
  const int16_t s = db->Statement("UPDATE t SET Price = 0");
  EXPECT_EQ(QlnStmtExecute(s, 0), -46);
  const std::string error = db->LastError();
  EXPECT_NE(error.find("QlnStmtPrepare"), std::string::npos) << error;
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  EXPECT_EQ(QlnStmtExecute(s, 0), 0) << db->LastError();
  // A new text needs preparing again.
  ASSERT_EQ(QlnStmtSetSQLText(s, Wide("DELETE FROM t").data()), 0);
  EXPECT_EQ(QlnStmtExecute(s, 0), -46);
  EXPECT_NE(db->LastError().find("QlnStmtPrepare"), std::string::npos);
  EXPECT_EQ(db->Query("SELECT Price FROM t"), (std::vector<Row>{{"0"}, {"0"}, {"0"}}));
}

// A text may create a table and use it in the statements that follow:
// they are readied as their turn comes.
TEST_P(Stmt, DefinitionsInOneTextRunInOrder) {
  const int16_t s = db->Statement(
      "CREATE TABLE p (Id INTEGER, Name VARCHAR(20)); CREATE INDEX i ON p (Name); "
      "INSERT INTO p VALUES (1, 'b'); INSERT INTO p (Id, Name) VALUES (2, 'a'); "
      "UPDATE p SET Id = 3 WHERE Name = 'b'; SELECT Id, Name FROM p ORDER BY Name");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
  const int16_t table = QlnStmtExecute(s, 0);
  ASSERT_GT(table, 0) << db->LastError();
  EXPECT_EQ(stmttest::ReadRows(table), (std::vector<Row>{{"2", "a"}, {"3", "b"}}));
  EXPECT_EQ(QlnTableDelete(table), 0);
  // The index was made.
  EXPECT_EQ(db->Exec("DROP INDEX p.i"), 0) << db->LastError();
  // Run again, the CREATE TABLE fails and nothing after it runs.
  EXPECT_EQ(QlnStmtExecute(s, 0), -14);
  EXPECT_EQ(db->Query("SELECT Id FROM p ORDER BY Id"), (std::vector<Row>{{"2"}, {"3"}}));
  // A later statement's error is found when its turn comes; the ones
  // before it took effect.
  const int16_t bad = db->Statement("CREATE TABLE q (Id INTEGER); INSERT INTO q (Nosuch) VALUES (1)");
  ASSERT_EQ(QlnStmtPrepare(bad, ""), 0) << db->LastError();
  EXPECT_EQ(QlnStmtExecute(bad, 0), -46);
  EXPECT_NE(db->LastError().find("Nosuch"), std::string::npos);
  EXPECT_TRUE(db->Query("SELECT Id FROM q").empty());
}

// The count of rows the last execution inserted, changed or deleted.
TEST_P(Stmt, ChangesCountTheirRows) {
  const struct {
    const char* sql;
    int32_t rows;
  } cases[] = {
      {"INSERT INTO t VALUES (4, 'four', 4.5)", 1},
      {"INSERT INTO t VALUES (5, 'five', 5.5); INSERT INTO t (Id) VALUES (6)", 2},
      {"UPDATE t SET Price = 0 WHERE Id > 3", 3},
      {"UPDATE t SET Price = 1 WHERE Id > 99", 0},
      {"DELETE FROM t WHERE Name = 'FIVE'", 1},
      {"SELECT * FROM t", 0},
      {"CREATE TABLE u (Id INTEGER, Name VARCHAR(20))", 0},
      {"INSERT INTO u SELECT Id, Name FROM t WHERE Id <= 3", 3},
      {"DELETE FROM u", 3},
      {"UPDATE t SET Price = 2; DELETE FROM t WHERE Id = 6", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const int16_t s = db->Statement(c.sql);
    int32_t count = -1;
    EXPECT_EQ(QlnStmtGetRowsAffected(s, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db->LastError();
    const int16_t r = QlnStmtExecute(s, 0);
    ASSERT_GE(r, 0) << db->LastError();
    if (r > 0) {
      EXPECT_EQ(QlnTableDelete(r), 0);
    }
    EXPECT_EQ(QlnStmtGetRowsAffected(s, &count), 0);
    EXPECT_EQ(count, c.rows);
  }
  EXPECT_EQ(QlnStmtGetRowsAffected(0, nullptr), -104);
}

// An unknown column in a JOIN's ON is an invalid query, named in the last
// error, as elsewhere.
TEST_P(Stmt, AJoinOnAnUnknownColumnIsAnInvalidQuery) {
  ASSERT_EQ(db->Exec("CREATE TABLE o (Who INTEGER, Qty INTEGER)"), 0) << db->LastError();
  for (const char* sql : {"SELECT p.Name FROM t p JOIN o ON o.Who = p.Nam2",
                          "SELECT p.Name FROM t p LEFT JOIN o ON o.Nosuch = p.Id"}) {
    SCOPED_TRACE(sql);
    const int16_t s = db->Statement(sql);
    EXPECT_EQ(QlnStmtPrepare(s, ""), -46);
    const std::string error = db->LastError();
    EXPECT_TRUE(error.find("Nam2") != std::string::npos || error.find("Nosuch") != std::string::npos) << error;
    EXPECT_EQ(error.find("CreateQueryExecutionPlan"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Stmt, ::testing::Values(DbKind::Directory, DbKind::Container), stmttest::KindName);

}  // namespace
