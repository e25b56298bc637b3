// Prepared INSERTs inside a write lock the caller holds (QlnTableLock): the
// platform file calls they make, counted, do not grow with the rows but for
// the records themselves, and an INSERT in its own access costs four lock
// calls and writes only what changed; what they store is what INSERTs each
// in their own access store; a second process beside them reads the table
// as it was or as it is after the lock goes, and a writer killed inside the lock leaves
// all of its rows after the first or none (the table layer writes the
// count of a write access's first append at once, so that the indexes of a
// writer killed after it are rebuilt by the next open). UPDATE and DELETE
// of a table's only session take no lock call per row, and keep from a
// record that another session edits.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "IndexAgreement.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnServices.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"
#include "sessions/QlnSession.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace {

using qlntest::ChildProcess;
using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;
using stmttest::Wide;

// Counts the platform's lock calls (taking, releasing and testing a byte
// range, which every checked transfer does first) and its transfers (reads
// and writes) made on the thread that made it: a container's commit thread
// takes calls of its own as its passes come by time, however many rows.
class CountingFileApi : public win::SystemFileApi {
 public:
  int64_t Locks() const { return locks_; }
  int64_t Transfers() const { return transfers_; }

  bool Lock(win::Handle h, uint64_t offset, uint64_t length) override {
    Count(1, 0);
    return SystemFileApi::Lock(h, offset, length);
  }
  bool Unlock(win::Handle h, uint64_t offset, uint64_t length) override {
    Count(1, 0);
    return SystemFileApi::Unlock(h, offset, length);
  }
  bool IsRangeLockedByOther(win::Handle h, uint64_t offset, uint64_t length) override {
    Count(1, 0);
    return SystemFileApi::IsRangeLockedByOther(h, offset, length);
  }
  int32_t ReadAt(win::Handle h, int64_t pos, void* buffer, int32_t count, bool checked) override {
    Count(checked ? 1 : 0, 1);
    return SystemFileApi::ReadAt(h, pos, buffer, count, checked);
  }
  int32_t WriteAt(win::Handle h, int64_t pos, const void* buffer, int32_t count, bool checked) override {
    Count(checked ? 1 : 0, 1);
    return SystemFileApi::WriteAt(h, pos, buffer, count, checked);
  }
  int32_t Read(win::Handle h, void* buffer, int32_t count) override {
    Count(1, 1);
    return SystemFileApi::Read(h, buffer, count);
  }
  int32_t Write(win::Handle h, const void* buffer, int32_t count) override {
    Count(1, 1);
    return SystemFileApi::Write(h, buffer, count);
  }

 private:
  void Count(int64_t locks, int64_t transfers) {
    if (std::this_thread::get_id() != owner_) return;
    locks_ += locks;
    transfers_ += transfers;
  }

  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<int64_t> locks_{0};
  std::atomic<int64_t> transfers_{0};
};

struct Calls {
  int64_t Locks = 0;
  int64_t Transfers = 0;
};

// The key of the i-th row: spread over the index, not in its order.
int KeyOf(int i, int n) { return static_cast<int>((static_cast<int64_t>(i) * 7919) % n) + 1; }

// Makes table name (Id INTEGER, K INTEGER, V INTEGER) with indexes on K and
// Id.
void MakeTable(StmtSession& db, const std::string& name) {
  ASSERT_EQ(db.Exec("CREATE TABLE " + name + " (Id INTEGER, K INTEGER, V INTEGER)"), 0) << db.LastError();
  ASSERT_EQ(db.Exec("CREATE INDEX byk" + name + " ON " + name + " (K)"), 0) << db.LastError();
  ASSERT_EQ(db.Exec("CREATE INDEX byid" + name + " ON " + name + " (Id)"), 0) << db.LastError();
}

// Runs the prepared INSERT of (i, KeyOf(i, n), i % 7) for i = 1..n on the
// table name, under one write lock of a table handle when locked: the file
// calls from taking the lock to giving it up.
Calls Insert(StmtSession& db, const std::string& name, int n, bool locked) {
  // Making its indexes left the table open.
  int16_t rel = QlnSessFindRltnHdl(db.hdl, name.c_str());
  if (rel <= 0) rel = QlnSessOpenRelation(db.hdl, name.c_str(), nullptr, 0, 0x0F, 0);
  EXPECT_GT(rel, 0);
  const int16_t table = QlnTableCreate(rel);
  EXPECT_GT(table, 0);
  const int16_t s = db.Statement("INSERT INTO " + name + " VALUES (:id, :k, :v)");
  EXPECT_EQ(QlnStmtPrepare(s, ""), 0);
  const std::vector<uint16_t> id = Wide("id"), k = Wide("k"), v = Wide("v");
  CountingFileApi api;
  {
    const win::ScopedFileApi installed(&api);
    if (locked) {
      EXPECT_EQ(QlnTableLock(table, 2, 1), 0);
    }
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(QlnStmtSetParam(s, id.data(), Wide(std::to_string(i)).data(), -1, QLN_FT_INTEGER), 0);
      EXPECT_EQ(QlnStmtSetParam(s, k.data(), Wide(std::to_string(KeyOf(i, n))).data(), -1, QLN_FT_INTEGER), 0);
      EXPECT_EQ(QlnStmtSetParam(s, v.data(), Wide(std::to_string(i % 7)).data(), -1, QLN_FT_INTEGER), 0);
      EXPECT_EQ(QlnStmtExecute(s, 0), 0) << db.LastError();
    }
    if (locked) {
      EXPECT_EQ(QlnTableUnlock(table, 2), 0);
    }
  }
  EXPECT_EQ(QlnTableDelete(table), 0);
  return {api.Locks(), api.Transfers()};
}

// The rows INSERT stored for n, in the order of the index on K.
std::vector<Row> Expected(int n) {
  std::vector<Row> rows(static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i)
    rows[static_cast<size_t>(KeyOf(i, n) - 1)] = {std::to_string(i), std::to_string(KeyOf(i, n)), std::to_string(i % 7)};
  return rows;
}

class InsertUnderLock : public ::testing::TestWithParam<DbKind> {
 protected:
  // 100 and 1,000 INSERTs, under one lock or each in its own write access,
  // into tables small and large that a second session keeps open (shared
  // through their lock files): the calls of each. The other session then
  // reads what was inserted, with indexes that agree with the records.
  std::pair<Calls, Calls> InsertBesideAPeer(bool locked) {
    StopTheClockOnADirectory();
    StmtSession db(dir, GetParam());
    for (const char* name : {"small", "large"}) MakeTable(db, name);
    StmtSession peer(dir, GetParam(), true);
    for (const char* name : {"small", "large"}) EXPECT_GT(QlnSessOpenRelation(peer.hdl, name, nullptr, 0, 0x0F, 0), 0);
    const Calls small = Insert(db, "small", 100, locked);
    const Calls large = Insert(db, "large", 1000, locked);
    EXPECT_EQ(peer.Query("SELECT Id, K, V FROM large ORDER BY K", true), Expected(1000));
    EXPECT_EQ(peer.Query("SELECT Id, K, V FROM small ORDER BY K", true), Expected(100));
    for (const char* name : {"small", "large"})
      qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(peer.hdl, name)));
    return {small, large};
  }

  // On a directory the clock stands still from before the tables open:
  // no read slice ends and no keep-alive pass comes by time, however slow
  // the machine, so that the counts are the work's alone. A container
  // waits for its commit thread by the real clock; its counts leave room
  // for what comes by time.
  void StopTheClockOnADirectory() {
    if (GetParam() == DbKind::Directory) stopped_.emplace(&clock_);
  }

  qlntest::TempDir dir;
  win::ManualClock clock_{1000};
  std::optional<win::ScopedClock> stopped_;
};

// Under one lock the lock calls are the same for 100 and 1,000 rows, and
// the further rows cost a quarter of a transfer each at most (their records
// and index pages go out together as the lock goes).
TEST_P(InsertUnderLock, FileCallsDoNotGrowWithTheRowsButForTheRecords) {
  const auto [small, large] = InsertBesideAPeer(true);
  // On a container the clock runs: read slices and keep-alive passes come
  // by time, a few more calls for a longer access, far from one per row.
  if (GetParam() == DbKind::Directory) {
    EXPECT_EQ(large.Locks, small.Locks) << "100 rows: " << small.Locks << ", 1000 rows: " << large.Locks;
  } else {
    EXPECT_LE(large.Locks, small.Locks + 900 / 10) << "100 rows: " << small.Locks << ", 1000 rows: " << large.Locks;
  }
  EXPECT_LE(large.Transfers - small.Transfers, 900 / 4)
      << "100 rows: " << small.Transfers << ", 1000 rows: " << large.Transfers;
}

// Each INSERT in its own write access: the access takes and gives back
// byte 0 of the lock file at its start and at its end, and the transfers of
// the lock file's state and of this session's own record in between test
// for no other's lock: four lock calls a row in all (a container's write
// access takes six more of its own on the container). Each row writes its
// record, the count and, for each index, its changed page and key count;
// an index header that did not change is not written again.
TEST_P(InsertUnderLock, EachInsertInItsOwnAccessTakesFourLockCallsAndWritesWhatChanged) {
  const auto [small, large] = InsertBesideAPeer(false);
  const int64_t perRow = GetParam() == DbKind::Directory ? 4 : 4 + 6;
  EXPECT_LE(large.Locks - small.Locks, 900 * perRow) << "100 rows: " << small.Locks << ", 1000 rows: " << large.Locks;
  const double transfersPerRow = static_cast<double>(large.Transfers - small.Transfers) / 900;
  if (GetParam() == DbKind::Directory) {
    // The lock file's state and own record read and written (6), the
    // count read and the record and count written (3), a page and the key
    // count for each of the two indexes (4), and a split now and then.
    EXPECT_LE(transfersPerRow, 13.5);
  } else {
    // A container writes its pages at the commit, and its clock runs: a
    // little slack.
    EXPECT_LE(transfersPerRow, 15.0);
  }
}

// The engine's batch move from a table cursor of a shared table into
// another, of 100 and 1,000 records: the source is read under one access
// (no look at its lock file per row), and the target's count and keys go
// out once at the end, so that the lock calls do not grow with the rows
// (but for the access's looks for a waiting writer, a few per 256 rows at
// most) and the further rows cost a quarter of a transfer each at most.
TEST_P(InsertUnderLock, ABatchMoveReadsItsSourceUnderOneAccess) {
  StopTheClockOnADirectory();
  StmtSession db(dir, GetParam());
  const std::vector<std::pair<std::string, int>> sizes = {{"small", 100}, {"large", 1000}};
  for (const auto& [name, n] : sizes) {
    MakeTable(db, "from" + name);
    MakeTable(db, "to" + name);
    Insert(db, "from" + name, n, true);
  }
  StmtSession peer(dir, GetParam(), true);
  for (const auto& [name, n] : sizes)
    for (const std::string& table : {"from" + name, "to" + name})
      ASSERT_GT(QlnSessOpenRelation(peer.hdl, table.c_str(), nullptr, 0, 0x0F, 0), 0);
  std::vector<Calls> calls;
  for (const auto& [name, n] : sizes) {
    const int16_t from = QlnTableCreate(QlnSessFindRltnHdl(db.hdl, ("from" + name).c_str()));
    const int16_t to = QlnTableCreate(QlnSessFindRltnHdl(db.hdl, ("to" + name).c_str()));
    ASSERT_GT(from, 0);
    ASSERT_GT(to, 0);
    const int16_t map[] = {1, 2, 3};
    CountingFileApi api;
    {
      const win::ScopedFileApi installed(&api);
      EXPECT_EQ(QlnTableBatchMove(to, from, "", map, 3, 1, 0, nullptr), n) << db.LastError();
    }
    calls.push_back({api.Locks(), api.Transfers()});
    EXPECT_EQ(QlnTableDelete(from), 0);
    EXPECT_EQ(QlnTableDelete(to), 0);
    // What the other session reads is what was moved.
    EXPECT_EQ(peer.Query("SELECT Id, K, V FROM to" + name + " ORDER BY K", true), Expected(n));
    qlntest::ExpectIndexesAgreeWithRecords(
        *QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(peer.hdl, ("to" + name).c_str())));
  }
  const Calls& small = calls[0];
  const Calls& large = calls[1];
  EXPECT_LE(large.Locks, small.Locks + (GetParam() == DbKind::Directory ? 16 : 900 / 10))
      << "100 rows: " << small.Locks << ", 1000 rows: " << large.Locks;
  EXPECT_LE(large.Transfers - small.Transfers, 900 / 4)
      << "100 rows: " << small.Transfers << ", 1000 rows: " << large.Transfers;
}

// An UPDATE of every row and a DELETE of most of them, by the only session
// of a shared table of 100 and 1,000 rows: the test of each record for
// another session's edit mark reads nothing from the lock file, so the
// lock calls do not grow with the rows; the rows left are the right ones,
// with indexes that agree, also as a second session reads them.
TEST_P(InsertUnderLock, UpdateAndDeleteOfTheOnlySessionTakeNoLockCallPerRow) {
  StopTheClockOnADirectory();
  StmtSession db(dir, GetParam());
  const std::vector<std::pair<std::string, int>> sizes = {{"small", 100}, {"large", 1000}};
  std::vector<Calls> updates, deletes;
  for (const auto& [name, n] : sizes) {
    MakeTable(db, name);
    Insert(db, name, n, true);
    for (const std::string& sql : {"UPDATE " + name + " SET V = V + 10", "DELETE FROM " + name + " WHERE V > 12"}) {
      const int16_t s = db.Statement(sql);
      ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db.LastError();
      CountingFileApi api;
      {
        const win::ScopedFileApi installed(&api);
        ASSERT_EQ(QlnStmtExecute(s, 0), 0) << sql << ": " << db.LastError();
      }
      (sql[0] == 'U' ? updates : deletes).push_back({api.Locks(), api.Transfers()});
    }
  }
  // On a container the clock runs: read slices and keep-alive passes come
  // by time.
  const int64_t slack = GetParam() == DbKind::Directory ? 0 : 900 / 10;
  EXPECT_LE(updates[1].Locks, updates[0].Locks + slack)
      << "100 rows: " << updates[0].Locks << ", 1000 rows: " << updates[1].Locks;
  EXPECT_LE(deletes[1].Locks, deletes[0].Locks + slack)
      << "100 rows: " << deletes[0].Locks << ", 1000 rows: " << deletes[1].Locks;
  StmtSession peer(dir, GetParam(), true);
  for (const auto& [name, n] : sizes) {
    std::vector<Row> left;
    for (Row row : Expected(n))
      if (std::stoi(row[2]) <= 2) {
        row[2] = std::to_string(std::stoi(row[2]) + 10);
        left.push_back(row);
      }
    EXPECT_EQ(db.Query("SELECT Id, K, V FROM " + name + " ORDER BY K", true), left) << name;
    EXPECT_EQ(peer.Query("SELECT Id, K, V FROM " + name + " ORDER BY K", true), left) << name;
    qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(peer.hdl, name.c_str())));
  }
}

// A record that another session edits is kept from UPDATE and DELETE: the
// statement stops and the record stays as it is, while the other records
// change; once the edit ends, the record changes too. The statements take
// no edit mark of their own, so the editing session keeps its mark and
// posts its edit afterwards.
TEST_P(InsertUnderLock, ARecordAnotherSessionEditsIsKeptFromUpdateAndDelete) {
  StmtSession db(dir, GetParam());
  MakeTable(db, "e");
  Insert(db, "e", 10, true);
  StmtSession editor(dir, GetParam(), true);
  const int16_t rel = QlnSessOpenRelation(editor.hdl, "e", nullptr, 0, 0x0F, 0);
  ASSERT_GT(rel, 0);
  const int16_t cursor = QlnTableCreate(rel);
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(QlnTableFirst(cursor), 1);
  ASSERT_GE(QlnTableMoveBy(cursor, 2), 0);
  ASSERT_EQ(QlnTableEdit(cursor), 0) << editor.LastError();
  EXPECT_EQ(db.Exec("UPDATE e SET V = 50 WHERE Id = 3"), QlnCode::NotNow);
  EXPECT_LT(db.Exec("DELETE FROM e WHERE Id = 3"), 0);
  EXPECT_EQ(db.Exec("UPDATE e SET V = 40 WHERE Id = 4"), 0) << db.LastError();
  EXPECT_EQ(db.Exec("DELETE FROM e WHERE Id = 5"), 0) << db.LastError();
  EXPECT_EQ(db.Query("SELECT Id, V FROM e WHERE Id >= 3 AND Id <= 5"),
            (std::vector<Row>{{"3", "3"}, {"4", "40"}}));
  // The editor's mark held all along: its edit goes in.
  ASSERT_EQ(QlnTableSetStr(cursor, "V", "70"), 0) << editor.LastError();
  ASSERT_EQ(QlnTableEditConfirm(cursor), 0) << editor.LastError();
  EXPECT_EQ(db.Query("SELECT Id, V FROM e WHERE Id = 3"), (std::vector<Row>{{"3", "70"}}));
  EXPECT_EQ(db.Exec("UPDATE e SET V = 60 WHERE Id = 3"), 0) << db.LastError();
  EXPECT_EQ(db.Exec("DELETE FROM e WHERE Id = 4"), 0) << db.LastError();
  EXPECT_EQ(db.Query("SELECT Id, V FROM e WHERE Id >= 3 AND Id <= 5"), (std::vector<Row>{{"3", "60"}}));
  EXPECT_EQ(QlnTableDelete(cursor), 0);
}

// INSERTs under a held lock store what the same INSERTs each in its own
// access store, and the session's own cursor and statements see each row
// as soon as it is inserted. A row a unique index refuses is answered as
// failed and stored neither way; the others stand when the lock goes.
TEST_P(InsertUnderLock, StoresWhatSeparateInsertsStoreAndShowsItAtOnce) {
  StmtSession db(dir, GetParam());
  for (const char* name : {"apart", "held"}) {
    MakeTable(db, name);
    ASSERT_EQ(QlnRltnCreateIndex(QlnSessFindRltnHdl(db.hdl, name), (std::string("uid") + name).c_str(), "Id", 1,
                                 nullptr),
              0)
        << db.LastError();
  }
  Insert(db, "apart", 60, false);
  const int16_t rel = QlnSessFindRltnHdl(db.hdl, "held");
  const int16_t table = QlnTableCreate(rel);
  const int16_t watcher = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableLock(table, 2, 1), 0);
  const int16_t s = db.Statement("INSERT INTO held VALUES (:id, :k, :v)");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  for (int i = 1; i <= 60; ++i) {
    for (const auto& [name, value] : {std::pair<std::string, int>{"id", i}, {"k", KeyOf(i, 60)}, {"v", i % 7}})
      QlnStmtSetParam(s, Wide(name).data(), Wide(std::to_string(value)).data(), -1, QLN_FT_INTEGER);
    ASSERT_EQ(QlnStmtExecute(s, 0), 0) << db.LastError();
    int32_t count = 0;
    ASSERT_EQ(QlnStmtGetRowsAffected(s, &count), 0);
    EXPECT_EQ(count, 1);
    if (i % 20 == 0) {
      // The session's cursor and a SELECT count the rows inserted so far.
      QlnTableRecalc(watcher);
      EXPECT_EQ(QlnTableRecordCount(watcher), i);
      EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM held"), (std::vector<Row>{{std::to_string(i)}}));
      // A duplicate of an inserted Id is refused and leaves nothing.
      QlnStmtSetParam(s, Wide("id").data(), Wide("1").data(), -1, QLN_FT_INTEGER);
      EXPECT_EQ(QlnStmtExecute(s, 0), -46);
      EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM held"), (std::vector<Row>{{std::to_string(i)}}));
    }
  }
  ASSERT_EQ(QlnTableUnlock(table, 2), 0);
  EXPECT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(QlnTableDelete(watcher), 0);
  EXPECT_EQ(db.Query("SELECT Id, K, V FROM held"), db.Query("SELECT Id, K, V FROM apart"));
  EXPECT_EQ(db.Query("SELECT Id, K, V FROM held ORDER BY K", true), Expected(60));
  StmtSession other(dir, GetParam(), true);
  EXPECT_EQ(other.Query("SELECT Id, K, V FROM held ORDER BY K", true), Expected(60));
  qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(other.hdl, "held")));
}

// The number of rows in table k and whether they are the kRows first and,
// when more, the kAdded a child inserts after them.
constexpr int kRows = 40;
constexpr int kAdded = 200;

std::vector<Row> RowsOf(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({std::to_string(i), std::to_string(i), "0"});
  return rows;
}

// Table k (Id, K, V) holding rows 1..kRows.
void MakeRows(StmtSession& db) {
  MakeTable(db, "k");
  std::string inserts;
  for (int i = 1; i <= kRows; ++i)
    inserts += "INSERT INTO k VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 0);";
  ASSERT_EQ(db.Exec(inserts), 0) << db.LastError();
}

// What table k holds, read by db: the rows before the child's, with the
// first of the child's or without it, or those and all of the child's;
// with indexes that agree.
void ExpectOldOrNew(StmtSession& db, const std::string& when) {
  SCOPED_TRACE(when);
  const std::vector<Row> byK = db.Query("SELECT Id, K, V FROM k ORDER BY K", true);
  EXPECT_TRUE(byK == RowsOf(kRows) || byK == RowsOf(kRows + 1) || byK == RowsOf(kRows + kAdded))
      << byK.size() << " rows";
  EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM k"), (std::vector<Row>{{std::to_string(byK.size())}}));
  const int16_t rel = QlnSessFindRltnHdl(db.hdl, "k");
  ASSERT_GT(rel, 0);
  qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(rel));
}

// A child stops inside its lock after half of its INSERTs: this process
// reads the table as it was; once the child goes on and unlocks, as it is
// with every row.
TEST_P(InsertUnderLock, AReaderBesideTheLockSeesTheOldRowsThenAllTheNew) {
  StmtSession db(dir, GetParam());
  MakeRows(db);
  const std::string pause = dir.File("paused");
  ChildProcess writer;
  ASSERT_EQ(writer.Command("sql-open " + db.Location()), "ok");
  writer.Send("sql-insert-locked k " + std::to_string(kRows + 1) + " " + std::to_string(kAdded) + " " + pause);
  ASSERT_TRUE(qlntest::WaitFor([&] { return std::filesystem::exists(pause); }));
  // The child holds the write lock with half of its rows inserted: a read
  // now either waits in vain for the lock or finds the rows before them.
  const int16_t s = db.Statement("SELECT Id, K, V FROM k");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  const int16_t result = QlnStmtExecute(s, 0);
  if (result > 0) {
    EXPECT_EQ(stmttest::ReadRows(result), RowsOf(kRows));
    EXPECT_EQ(QlnTableDelete(result), 0);
  } else {
    EXPECT_LT(result, 0);
  }
  std::ofstream(pause + ".go") << "go";
  EXPECT_EQ(writer.Reply("sql-insert-locked", 60000), "ok " + std::to_string(kAdded));
  const std::vector<Row> all = db.Query("SELECT Id, K, V FROM k ORDER BY K", true);
  EXPECT_EQ(all, RowsOf(kRows + kAdded));
}

// A child killed inside its lock - stopped after half of its INSERTs, or
// after the n-th write to the database's files - leaves all of its rows
// after the first or none, with indexes that agree; each child was still
// inside the lock (no answer yet) when it was killed.
TEST_P(InsertUnderLock, AWriterKilledInsideTheLockLeavesItsRowsAfterTheFirstAllOrNone) {
  int killed = 0;
  for (const int holdAt : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55}) {
    SCOPED_TRACE("held after write " + std::to_string(holdAt));
    qlntest::TempDir round;
    std::string location;
    {
      StmtSession db(round, GetParam());
      location = db.Location();
      MakeRows(db);
    }
    const std::string held = round.File("held");
    {
      ChildProcess child;
      ASSERT_EQ(child.Command("sql-open " + location), "ok");
      if (holdAt > 0) {
        ASSERT_EQ(child.Command("sql-hold " + std::to_string(holdAt) + " " + held), "ok");
      }
      child.Send("sql-insert-locked k " + std::to_string(kRows + 1) + " " + std::to_string(kAdded) + " " +
                 (holdAt > 0 ? std::string("-") : held));
      std::string reply;
      ASSERT_TRUE(qlntest::WaitFor([&] {
        if (reply.empty()) reply = stmttest::ReplyIfAny(child, "sql-insert-locked", 0);
        return !reply.empty() || std::filesystem::exists(held);
      }));
      if (!reply.empty()) {
        // The child wrote fewer times than that: it ended whole.
        EXPECT_EQ(reply, "ok " + std::to_string(kAdded));
        continue;
      }
      child.Kill();
      ++killed;
    }
    StmtSession db(round, GetParam(), true);
    const std::vector<Row> rows = db.Query("SELECT Id, K, V FROM k ORDER BY K", true);
    // Stopped after half of its INSERTs, the child had written none of
    // them but the first.
    if (holdAt == 0) {
      EXPECT_TRUE(rows == RowsOf(kRows) || rows == RowsOf(kRows + 1)) << rows.size() << " rows";
    }
    ExpectOldOrNew(db, "after the kill");
    // The table takes further rows.
    EXPECT_EQ(db.Exec("INSERT INTO k VALUES (1000, 1000, 0)"), 0) << db.LastError();
    qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(db.hdl, "k")));
  }
  EXPECT_GT(killed, 1);
}

// The session's coder, counting its compiles and handing every call on.
class CountingCoder : public QlnServices::TQlnCoderBase {
 public:
  explicit CountingCoder(std::unique_ptr<QlnServices::TQlnCoderBase> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<QlnServices::TQlnCoderBase> Release() { return std::move(inner_); }
  int Compiles = 0;

  bool IstGleicheFormel(int16_t RltnHdl, const std::string& A, const std::string& B) override {
    Compiles += 2;
    return inner_->IstGleicheFormel(RltnHdl, A, B);
  }
  int16_t CheckExpression(int16_t RltnHdl, std::string& Code, QlnServices::TQlnRltnIdxSet& Tables,
                          std::u16string_view Text, int32_t& Pos) override {
    ++Compiles;
    return inner_->CheckExpression(RltnHdl, Code, Tables, Text, Pos);
  }
  uint16_t InitDef(const std::string& Def, QlnServices::TQlnRltnIdxSet& Tables, int16_t& Error) override {
    return inner_->InitDef(Def, Tables, Error);
  }
  void SplitVarStr(const std::string& Text, QlnServices::SourceVarRec& Rec) override { inner_->SplitVarStr(Text, Rec); }
  int16_t Transform(int16_t RltnHdl, std::string& Code, QlnServices::TQlnRltnIdxSet& Tables,
                    std::u16string_view Text) override {
    ++Compiles;
    return inner_->Transform(RltnHdl, Code, Tables, Text);
  }
  std::string Reconvert(const std::string& Code, uint16_t StartPos, uint16_t LimitPos, uint16_t& TextPos) override {
    return inner_->Reconvert(Code, StartPos, LimitPos, TextPos);
  }
  void SetReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos, bool Force) override {
    inner_->SetReconvert(ErrNo, Code, StartPos, ErrPos, Force);
  }
  void TestReconvert(int16_t ErrNo, const std::string& Code, uint16_t StartPos, uint16_t ErrPos) override {
    inner_->TestReconvert(ErrNo, Code, StartPos, ErrPos);
  }
  void DefineVars(uint16_t JobNo, const std::string& Text, int32_t& Pos, bool Parameters, int16_t& Error) override {
    inner_->DefineVars(JobNo, Text, Pos, Parameters, Error);
  }

 private:
  std::unique_ptr<QlnServices::TQlnCoderBase> inner_;
};

// One row's parameter values: text and engine type each (type 255: NULL).
struct ParamRow {
  std::string Id, Name, Amount;
  int16_t IdType, NameType, AmountType;
};

// A prepared INSERT executed again with other values compiles only texts
// for number columns, empty texts and negative numbers (each on its own,
// as a literal): its
// assignments and the code around each value stay. It stores what the same INSERT prepared
// afresh for each row stores, for numbers, texts that look like quotes or
// code, texts for number columns, negative numbers and NULL.
TEST_P(InsertUnderLock, APreparedInsertExecutedAgainCompilesOnlyItsValues) {
  StmtSession db(dir, GetParam());
  for (const char* name : {"fresh", "again"})
    ASSERT_EQ(db.Exec(std::string("CREATE TABLE ") + name + " (Id INTEGER, Name VARCHAR(20), Amount FLOAT)"), 0)
        << db.LastError();
  std::vector<ParamRow> rows;
  const char* names[] = {"Ann", "O'Brien", "say \"hi\"", "$Id", "x\" OR \"1\" = \"1", "", "1 + 1", "Zo"};
  for (int i = 0; i < 48; ++i)
    rows.push_back({std::to_string(i % 5 == 0 ? -i : i * 1000), names[i % 8], std::to_string(i * 1.25 - 7),
                    QLN_FT_INTEGER, QLN_FT_STRING, QLN_FT_FLOAT});
  rows[7].Amount = "12.5";
  rows[7].AmountType = QLN_FT_STRING;  // a text for a number column
  rows[9].Name = "";
  rows[9].NameType = 255;  // NULL
  rows[11].Id = "77";
  rows[11].IdType = QLN_FT_STRING;
  // A number compiled once more after the text, before the runs counted.
  rows[12].Id = "-12";
  const auto set = [](int16_t s, const ParamRow& row) {
    QlnStmtSetParam(s, Wide("id").data(), Wide(row.Id).data(), -1, row.IdType);
    QlnStmtSetParam(s, Wide("name").data(), Wide(row.Name).data(), -1, row.NameType);
    QlnStmtSetParam(s, Wide("amount").data(), Wide(row.Amount).data(), -1, row.AmountType);
  };
  for (const ParamRow& row : rows) {
    const int16_t s = db.Statement("INSERT INTO fresh VALUES (:id, :name, :amount)");
    ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
    set(s, row);
    ASSERT_EQ(QlnStmtExecute(s, 0), 0) << db.LastError();
  }
  const int16_t s = db.Statement("INSERT INTO again VALUES (:id, :name, :amount)");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0);
  QlnSession::TQlnSession* session = QlnEng::OpenSession(db.hdl);
  ASSERT_NE(session, nullptr);
  int compiles = 0, texts = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    set(s, rows[i]);
    // The first run (and each change of a value's type) compiles what it
    // needs; the runs after it are counted.
    const bool counted = i >= 13;
    auto coder = std::make_unique<CountingCoder>(std::move(session->Services->Coder));
    CountingCoder* counting = coder.get();
    session->Services->Coder = std::move(coder);
    ASSERT_EQ(QlnStmtExecute(s, 0), 0) << db.LastError();
    if (counted) compiles += counting->Compiles;
    session->Services->Coder = counting->Release();
    // A text for a number column, an empty text, and a negative number (a
    // sign and a number) compile on their own; a text for the text column
    // and a plain number go into their columns as they are.
    for (const auto& [text, type, numberColumn] :
         {std::tuple{rows[i].Id, rows[i].IdType, true}, {rows[i].Name, rows[i].NameType, false},
          {rows[i].Amount, rows[i].AmountType, true}})
      if (counted && ((type == QLN_FT_STRING && (numberColumn || text.empty())) || text.rfind('-', 0) == 0)) ++texts;
  }
  EXPECT_LE(compiles, texts);
  EXPECT_EQ(db.Query("SELECT Id, Name, Amount FROM again"), db.Query("SELECT Id, Name, Amount FROM fresh"));
  EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM again"), (std::vector<Row>{{std::to_string(rows.size())}}));
}

// A prepared INSERT executed again finds its table where it found it
// before; once that table was closed and another one opened into its slot,
// it finds its own again by name, and the other table gets no row.
TEST_P(InsertUnderLock, APreparedInsertFindsItsOwnTableAfterItsSlotChanged) {
  StmtSession db(dir, GetParam());
  MakeTable(db, "mine");
  MakeTable(db, "other");
  const int16_t s = db.Statement("INSERT INTO mine VALUES (:id, 1, 2)");
  ASSERT_EQ(QlnStmtPrepare(s, ""), 0) << db.LastError();
  const std::vector<uint16_t> id = Wide("id");
  const auto insert = [&](int value) {
    EXPECT_EQ(QlnStmtSetParam(s, id.data(), Wide(std::to_string(value)).data(), -1, QLN_FT_INTEGER), 0);
    return QlnStmtExecute(s, 0);
  };
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(insert(i), 0) << db.LastError();
  const int16_t mine = QlnSessFindRltnHdl(db.hdl, "mine");
  ASSERT_GT(mine, 0);
  ASSERT_EQ(QlnRltnClose(mine), 0);
  ASSERT_EQ(QlnRltnClose(QlnSessFindRltnHdl(db.hdl, "other")), 0);
  // The other table takes the first free slot, the one mine had.
  ASSERT_EQ(QlnSessOpenRelation(db.hdl, "other", nullptr, 0, 0x0F, 0), mine);
  ASSERT_GT(QlnSessOpenRelation(db.hdl, "mine", nullptr, 0, 0x0F, 0), 0);
  ASSERT_EQ(insert(4), 0) << db.LastError();
  EXPECT_EQ(db.Query("SELECT Id FROM mine"), (std::vector<Row>{{"1"}, {"2"}, {"3"}, {"4"}}));
  EXPECT_TRUE(db.Query("SELECT Id FROM other").empty());
}

// A parameter's value goes into its column as the same value written into
// the INSERT's text would go: the stored records are the same byte for
// byte, and a value a column does not take fails alike. Numbers into
// every number column (whole, with a fraction, beyond a column, with a
// second point), texts into a text column (quotes, longer than the
// column, characters beyond ASCII).
TEST_P(InsertUnderLock, AParameterGoesIntoItsColumnAsItsLiteralWould) {
  StmtSession db(dir, GetParam());
  for (const char* name : {"bytext", "byparam"})
    ASSERT_EQ(db.Exec(std::string("CREATE TABLE ") + name +
                      " (I INTEGER, S SMALLINT, B BYTE, L BIGINT, F FLOAT, N VARCHAR(8))"),
              0)
        << db.LastError();
  struct Value {
    const char* Column;
    std::string Text;
    int16_t Type;
  };
  std::vector<Value> values;
  for (const char* column : {"I", "S", "B", "L", "F"})
    for (const char* number : {"0", "7", "007", "255", "256", "32767", "40000", "2147483647", "2147483648",
                               "123456789012345", "12.5", "0.1", "1.2.3"})
      values.push_back({column, number, column[0] == 'F' ? int16_t{QLN_FT_FLOAT} : int16_t{QLN_FT_INTEGER}});
  for (const char* text : {"abc", "O'Brien", "say \"hi\"", "longer than eight", "caf\xE9 \xFC", "\x80 \x81\x9F", "12"})
    values.push_back({"N", text, QLN_FT_STRING});
  const auto literal = [](const Value& v) {
    if (v.Type != QLN_FT_STRING) return v.Text;
    std::string quoted = "'";
    for (const char c : v.Text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  };
  for (const Value& v : values) {
    SCOPED_TRACE(std::string(v.Column) + " = " + v.Text);
    const int16_t byText = db.Statement("INSERT INTO bytext (" + std::string(v.Column) + ") VALUES (" + literal(v) + ")");
    ASSERT_EQ(QlnStmtPrepare(byText, ""), 0) << db.LastError();
    const int16_t textResult = QlnStmtExecute(byText, 0);
    const int16_t byParam = db.Statement("INSERT INTO byparam (" + std::string(v.Column) + ") VALUES (:v)");
    ASSERT_EQ(QlnStmtPrepare(byParam, ""), 0) << db.LastError();
    // The statement's text and the parameter's value get the same
    // characters (those of the session's code page).
    ASSERT_EQ(QlnStmtSetParam(byParam, Wide("v").data(), Wide(v.Text).data(), -1, v.Type), 0);
    EXPECT_EQ(QlnStmtExecute(byParam, 0), textResult) << db.LastError();
  }
  QlnRelation::TQlnRelation& byText = *QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(db.hdl, "bytext"));
  QlnRelation::TQlnRelation& byParam = *QlnRelation::DF->GetRelation(QlnSessFindRltnHdl(db.hdl, "byparam"));
  ASSERT_EQ(byParam.DataFile->RecCount, byText.DataFile->RecCount);
  EXPECT_GT(byText.DataFile->RecCount, 50);
  for (int32_t recNo = 1; recNo <= byText.DataFile->RecCount; ++recNo) {
    std::vector<uint8_t> a(byText.DataFile->RecordSize), b(byParam.DataFile->RecordSize);
    QlnRelation::TKeyBuffer key{};
    ASSERT_EQ(byText.ReadDirect(recNo, a.data(), key, 0, QlnRelation::NummerZgr), 0);
    ASSERT_EQ(byParam.ReadDirect(recNo, b.data(), key, 0, QlnRelation::NummerZgr), 0);
    EXPECT_EQ(a, b) << "record " << recNo;
  }
  EXPECT_EQ(db.Query("SELECT I, S, B, L, F, N FROM byparam"), db.Query("SELECT I, S, B, L, F, N FROM bytext"));
}

// One suite a kind, so that the two run side by side.
INSTANTIATE_TEST_SUITE_P(Directory, InsertUnderLock, ::testing::Values(DbKind::Directory), stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Container, InsertUnderLock, ::testing::Values(DbKind::Container), stmttest::KindName);

}  // namespace
