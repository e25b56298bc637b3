// SQL between real processes: a child updating with SQL while this process
// reads with SQL, a prepared SELECT executed again after a child's changes,
// and a child killed in the middle of an UPDATE or a DELETE, after which
// the statement's records are all changed or none and the indexes agree
// with the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IndexAgreement.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

constexpr int kRecords = 40;

// Fills table name (Id, K, V) with kRecords records: Id and K 1..kRecords,
// V 0; with an index on K and one on Id.
void MakeProcessTable(StmtSession& db, const std::string& name) {
  ASSERT_EQ(db.Exec("CREATE TABLE " + name + " (Id INTEGER, K INTEGER, V INTEGER)"), 0) << db.LastError();
  std::string inserts;
  for (int i = 1; i <= kRecords; ++i)
    inserts += "INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 0);";
  ASSERT_EQ(db.Exec(inserts), 0) << db.LastError();
  ASSERT_EQ(db.Exec("CREATE INDEX byk ON " + name + " (K)"), 0) << db.LastError();
  ASSERT_EQ(db.Exec("CREATE INDEX byid ON " + name + " (Id)"), 0) << db.LastError();
}

class SqlProcesses : public ::testing::TestWithParam<DbKind> {};

TEST_P(SqlProcesses, AReaderSeesEachUpdateWholeOrNotAtAll) {
  qlntest::TempDir dir;
  StmtSession db(dir, GetParam());
  MakeProcessTable(db, "acc");
  constexpr int kUpdates = 25;
  ChildProcess writer;
  ASSERT_EQ(writer.Command("sql-open " + db.Location()), "ok");
  writer.Send("sql-repeat " + std::to_string(kUpdates) + " UPDATE acc SET V = V + 1");
  std::string reply;
  int reads = 0;
  // The grouped query reads every record under one read lock: it finds
  // all of them at the same value, so their sum is a multiple of their
  // number (each UPDATE adds 1 to every V).
  for (;;) {
    const std::vector<Row> rows = db.Query("SELECT SUM(V) AS S, COUNT(Id) AS N FROM acc");
    ++reads;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0][0]) % kRecords, 0) << "read " << reads << ": " << rows[0][0];
    EXPECT_EQ(rows[0][1], std::to_string(kRecords));
    if (!reply.empty()) break;  // one read after the writer's end
    reply = stmttest::ReplyIfAny(writer, "sql", 0);
  }
  EXPECT_EQ(reply, "ok " + std::to_string(kUpdates));
  EXPECT_EQ(db.Query("SELECT SUM(V) AS S FROM acc"), (std::vector<Row>{{std::to_string(kUpdates * kRecords)}}));
}

// A statement prepared once and executed again, with the same or a new
// parameter value, finds the rows as another process left them meanwhile:
// through the index on K and without one.
TEST_P(SqlProcesses, APreparedSelectExecutedAgainSeesWhatAnotherProcessChanged) {
  qlntest::TempDir dir;
  StmtSession db(dir, GetParam());
  MakeProcessTable(db, "acc");
  ChildProcess writer;
  ASSERT_EQ(writer.Command("sql-open " + db.Location()), "ok");
  for (const char* sql : {"SELECT Id, V FROM acc WHERE K = :p", "SELECT Id, V FROM acc WHERE V = :p"}) {
    SCOPED_TRACE(sql);
    const int16_t s = db.Statement(sql);
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db.LastError();
    const auto execute = [&](const std::string& value) {
      EXPECT_EQ(QlnStmtSetParam(s, stmttest::Wide("p").data(), stmttest::Wide(value).data(), -1, 16), 0);
      const int16_t table = QlnStmtExecute(s, 0);
      EXPECT_GT(table, 0) << db.LastError();
      if (table <= 0) return std::vector<Row>{};
      std::vector<Row> rows = stmttest::ReadRows(table);
      EXPECT_EQ(QlnTableDelete(table), 0);
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    const bool byK = std::string(sql).find("K =") != std::string::npos;
    ASSERT_EQ(writer.Command("sql UPDATE acc SET V = 0"), "ok 0");
    if (byK) EXPECT_EQ(execute("5"), (std::vector<Row>{{"5", "0"}}));
    else EXPECT_EQ(execute("7").size(), 0u);
    ASSERT_EQ(writer.Command("sql UPDATE acc SET V = 7 WHERE K = 5 OR K = 6"), "ok 0");
    if (byK) {
      EXPECT_EQ(execute("5"), (std::vector<Row>{{"5", "7"}}));
      EXPECT_EQ(execute("6"), (std::vector<Row>{{"6", "7"}}));
    } else {
      EXPECT_EQ(execute("7"), (std::vector<Row>{{"5", "7"}, {"6", "7"}}));
    }
    ASSERT_EQ(writer.Command("sql DELETE FROM acc WHERE K = 6"), "ok 0");
    ASSERT_EQ(writer.Command("sql INSERT INTO acc VALUES (77, 6, 7)"), "ok 0");
    if (byK) EXPECT_EQ(execute("6"), (std::vector<Row>{{"77", "7"}}));
    else EXPECT_EQ(execute("7"), (std::vector<Row>{{"5", "7"}, {"77", "7"}}));
    ASSERT_EQ(writer.Command("sql DELETE FROM acc WHERE Id = 77"), "ok 0");
    ASSERT_EQ(writer.Command("sql INSERT INTO acc VALUES (6, 6, 0)"), "ok 0");
  }
}

// Runs sql on a fresh table k (MakeTable) in a child that waits after its
// n-th write, for n = 1, 2, 3, 5, ... 34, and kills it there; then check
// looks at what the table holds, in this process. A statement that wrote
// fewer times than n ends whole and is not checked. Held counts the
// children killed inside the statement.
void KillRounds(DbKind kind, const std::string& sql, const std::function<void(StmtSession&)>& check, int& held) {
  for (const int holdAt : {1, 2, 3, 5, 8, 13, 21, 34}) {
    SCOPED_TRACE("held after write " + std::to_string(holdAt));
    qlntest::TempDir dir;
    std::string location;
    {
      StmtSession db(dir, kind);
      location = db.Location();
      MakeProcessTable(db, "k");
    }
    const std::string holdFile = dir.File("held");
    {
      ChildProcess child;
      ASSERT_EQ(child.Command("sql-open " + location), "ok");
      ASSERT_EQ(child.Command("sql-hold " + std::to_string(holdAt) + " " + holdFile), "ok");
      child.Send("sql " + sql);
      std::string reply;
      ASSERT_TRUE(qlntest::WaitFor([&] {
        if (reply.empty()) reply = stmttest::ReplyIfAny(child, "sql", 0);
        return !reply.empty() || std::filesystem::exists(holdFile);
      }));
      if (!reply.empty()) {
        // The statement wrote fewer times than that: it ended whole.
        EXPECT_EQ(reply, "ok 0");
        continue;
      }
      // The child waits inside the statement, after one of its writes.
      child.Kill();
      ++held;
    }
    StmtSession db(dir, kind, true);
    check(db);
  }
}

// The indexes of table k hold every record under the keys it holds.
void ExpectIndexesAgree(StmtSession& db) {
  const int16_t rel = QlnSessFindRltnHdl(db.hdl, "k");
  ASSERT_GT(rel, 0);
  qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(rel));
}

TEST_P(SqlProcesses, AKilledUpdateLeavesEveryRecordOldOrNewWithAgreeingIndexes) {
  // Every record, and every record through the key range of the index on
  // K, whose keys the UPDATE changes.
  for (const char* sql : {"UPDATE k SET K = K + 1000, V = 1", "UPDATE k SET K = K + 1000, V = 1 WHERE K <= 40"}) {
    SCOPED_TRACE(sql);
    int held = 0;
    KillRounds(GetParam(), sql, [](StmtSession& db) {
      int updated = 0;
      const std::vector<Row> rows = db.Query("SELECT Id, K, V FROM k ORDER BY Id");
      ASSERT_EQ(rows.size(), static_cast<size_t>(kRecords));
      for (int i = 1; i <= kRecords; ++i) {
        const Row& row = rows[static_cast<size_t>(i - 1)];
        const Row before{std::to_string(i), std::to_string(i), "0"};
        const Row after{std::to_string(i), std::to_string(i + 1000), "1"};
        EXPECT_TRUE(row == before || row == after) << row[0] << " " << row[1] << " " << row[2];
        if (row == after) ++updated;
      }
      // Through the index on K every record is found under the key it holds.
      const std::vector<Row> byK = db.Query("SELECT K FROM k ORDER BY K", true);
      ASSERT_EQ(byK.size(), static_cast<size_t>(kRecords));
      for (size_t i = 1; i < byK.size(); ++i) EXPECT_LT(std::stoi(byK[i - 1][0]), std::stoi(byK[i][0]));
      ExpectIndexesAgree(db);
      // A second UPDATE finishes what the first left.
      EXPECT_EQ(db.Exec("UPDATE k SET K = K + 1000, V = 1 WHERE V = 0"), 0) << db.LastError();
      EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM k WHERE V = 1"), (std::vector<Row>{{std::to_string(kRecords)}}));
      // The UPDATE runs in one write access, whose replacements the table's
      // journal keeps together: a kill anywhere inside it leaves all of
      // them or none.
      EXPECT_TRUE(updated == 0 || updated == kRecords) << updated << " of " << kRecords << " updated";
    }, held);
    // Each held child waited inside a write of the UPDATE when it was killed.
    EXPECT_GT(held, 0);
  }
}

TEST_P(SqlProcesses, AKilledDeleteOfARangeLeavesAllOrNoneOfItsRecords) {
  int held = 0;
  KillRounds(GetParam(), "DELETE FROM k WHERE K > 10 AND K <= 30", [](StmtSession& db) {
    std::vector<Row> rows = db.Query("SELECT Id, K, V FROM k");
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
    // The deletions reach the files together: every record, or those
    // outside the range.
    std::vector<Row> all, kept;
    for (int i = 1; i <= kRecords; ++i) {
      const Row row{std::to_string(i), std::to_string(i), "0"};
      all.push_back(row);
      if (i <= 10 || i > 30) kept.push_back(row);
    }
    EXPECT_TRUE(rows == all || rows == kept) << rows.size() << " records left";
    ExpectIndexesAgree(db);
    EXPECT_EQ(db.Exec("DELETE FROM k WHERE K > 10 AND K <= 30"), 0) << db.LastError();
    EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM k"), (std::vector<Row>{{std::to_string(kept.size())}}));
    ExpectIndexesAgree(db);
  }, held);
  EXPECT_GT(held, 0);
}

INSTANTIATE_TEST_SUITE_P(Both, SqlProcesses, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
