// Processes killed in the middle of an operation of the engine interface,
// held there by qln_child's file hooks and killed by this process: a
// reader killed inside a look at a table's lock file (a one-table SELECT,
// a lookup through an index, a move to a record number) takes the byte
// lock with it, and another process writes at once; a batch move killed
// after each of a range of its writes leaves the target with a whole
// prefix of the source's rows at most (all or none where the move is one
// transaction or one container access), its indexes agreeing with its
// records, the source as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IndexAgreement.h"
#include "StmtSession.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnNet.h"
#include "platform/WinFiles.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

namespace killedmidop {

using qlntest::ChildProcess;
using stmttest::DbKind;
using stmttest::Row;
using stmttest::StmtSession;

constexpr int kRows = 40;

// Table name (Id, K, V) with rows Id = first..first+n-1, K = Id, V = Id % 7,
// and an index on K.
void MakeTable(StmtSession& db, const std::string& name, int first, int n) {
  ASSERT_EQ(db.Exec("CREATE TABLE " + name + " (Id INTEGER, K INTEGER, V INTEGER)"), 0) << db.LastError();
  std::string inserts;
  for (int i = first; i < first + n; ++i)
    inserts += "INSERT INTO " + name + " VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", " +
               std::to_string(i % 7) + ");";
  if (n > 0) {
    ASSERT_EQ(db.Exec(inserts), 0) << db.LastError();
  }
  ASSERT_EQ(db.Exec("CREATE INDEX " + name + "_k ON " + name + " (K)"), 0) << db.LastError();
}

std::vector<Row> RowsOf(int first, int n) {
  std::vector<Row> rows;
  for (int i = first; i < first + n; ++i) rows.push_back({std::to_string(i), std::to_string(i), std::to_string(i % 7)});
  return rows;
}

// The rows of a table ordered by Id.
std::vector<Row> SortedRows(StmtSession& db, const std::string& name) {
  std::vector<Row> rows = db.Query("SELECT Id, K, V FROM " + name);
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return std::stoi(a[0]) < std::stoi(b[0]); });
  return rows;
}

// Waits until the child holds (its hold file exists) or answers; the
// answer, empty while it holds.
std::string HoldOrReply(ChildProcess& child, const std::string& holdFile, const std::string& what) {
  std::string reply;
  EXPECT_TRUE(qlntest::WaitFor([&] {
    if (reply.empty()) reply = stmttest::ReplyIfAny(child, what, 0);
    return !reply.empty() || std::filesystem::exists(holdFile);
  }));
  return reply;
}

// The state block of a lock file and the Sema of its session records.
struct LockFileView {
  QlnNet::TNetState state{};
  std::vector<int8_t> recordSemas;
};
LockFileView ReadLockFileView(const std::string& path) {
  LockFileView view;
  const std::string bytes = qlntest::ReadHostFile(path);
  if (bytes.size() < sizeof view.state) return view;
  std::memcpy(&view.state, bytes.data(), sizeof view.state);
  for (size_t pos = QlnNet::StateSize; pos + QlnNet::NetRecSize <= bytes.size(); pos += QlnNet::NetRecSize) {
    QlnNet::TNetRec rec{};
    std::memcpy(&rec, bytes.data() + pos, sizeof rec);
    if (rec.Active != 0) view.recordSemas.push_back(rec.Sema);
  }
  return view;
}

// Whether another process holds byte 0 of the file.
bool ByteZeroHeldByOther(const std::string& path) {
  const win::Handle h = win::FileOpen(path, win::fmOpenRead | win::fmShareDenyNone);
  EXPECT_NE(h, win::INVALID_HANDLE_VALUE) << path;
  if (h == win::INVALID_HANDLE_VALUE) return false;
  const bool held = win::IsRangeLockedByOther(h, 0, 1);
  EXPECT_TRUE(win::FileClose(h));
  return held;
}

// A reader in a child reads the table once; another process changes it;
// then the reader's next short read (a one-table SELECT, a lookup through
// an index, a move to a record number) is held at its first read of the
// table's files made inside a look (the reader takes in the change there:
// byte 0 of the lock file held, no semaphore taken, the state block and
// every session record show none) and killed there. The byte lock goes
// with it: another process inserts and updates at once, and this process
// reads what it wrote.
TEST(KilledInALook, TheByteLockGoesWithTheProcessAndOthersWrite) {
  qlntest::TempDir scratch;
  const std::string hold = scratch.File("held");
  const struct Case {
    const char* name;
    bool armFirst;  // held through sql-hold-look; else the command arms
    std::string command;
  } cases[] = {
      {"select", true, "sql SELECT Id, V FROM k WHERE V = 3"},
      {"find", false, "sql-seek k k_k.ind 17 1 " + hold},
      {"set record number", false, "sql-seek k - 23 1 " + hold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qlntest::TempDir dir;
    std::string location;
    {
      StmtSession db(dir, DbKind::Directory);
      location = db.Location();
      MakeTable(db, "k", 1, kRows);
    }
    const std::string lockFile = dir.File("k.net");
    std::filesystem::remove(hold);
    ChildProcess writer;
    ASSERT_EQ(writer.Command("sql-open " + location), "ok");
    {
      ChildProcess reader;
      ASSERT_EQ(reader.Command("sql-open " + location), "ok");
      ASSERT_EQ(reader.Command("sql SELECT Id FROM k WHERE Id = 40"), "ok 1 40");
      ASSERT_EQ(writer.Command("sql INSERT INTO k VALUES (41, 41, 6)"), "ok 0");
      if (c.armFirst) {
        ASSERT_EQ(reader.Command("sql-hold-look 1 " + hold), "ok");
      }
      reader.Send(c.command);
      const std::string reply = HoldOrReply(reader, hold, c.command);
      ASSERT_EQ(reply, "") << "the command read nothing inside a look";
      // Held inside the look: byte 0 is held by the reader, and no session
      // holds or has taken a semaphore.
      ASSERT_TRUE(ByteZeroHeldByOther(lockFile));
      const LockFileView view = ReadLockFileView(lockFile);
      EXPECT_EQ(+view.state.Sema, 0);
      EXPECT_EQ(+view.state.Users, 2);
      EXPECT_EQ(view.recordSemas, (std::vector<int8_t>{0, 0}));
      reader.Kill();
    }
    EXPECT_FALSE(ByteZeroHeldByOther(lockFile));
    EXPECT_EQ(writer.Command("sql INSERT INTO k VALUES (100, 100, 6)"), "ok 0");
    EXPECT_EQ(writer.Command("sql UPDATE k SET V = 9 WHERE K = 17"), "ok 0");
    EXPECT_EQ(writer.Command("sql SELECT Id FROM k WHERE V = 9"), "ok 1 17");
    StmtSession db(dir, DbKind::Directory, true);
    std::vector<Row> expected = RowsOf(1, kRows);
    expected[16][2] = "9";
    expected.push_back({"41", "41", "6"});
    expected.push_back({"100", "100", "6"});
    EXPECT_EQ(SortedRows(db, "k"), expected);
  }
}

// The batch move of the 40 rows of src into dst (which holds 5 rows of
// its own) in a child, held after its n-th write to the database's files
// for n = 1, 2, 3, 5, 13 and killed there; then this process looks at
// both tables. Each held child was inside the move (armed after both
// tables were open, and the move had not answered).
void KilledBatchMoveRounds(DbKind kind, bool transaction) {
  int held = 0, none = 0, ended = 0;
  for (const int holdAt : {1, 2, 3, 5, 13}) {
    SCOPED_TRACE("held after write " + std::to_string(holdAt));
    qlntest::TempDir dir;
    std::string location;
    {
      StmtSession db(dir, kind);
      location = db.Location();
      MakeTable(db, "src", 1, kRows);
      MakeTable(db, "dst", 1001, 5);
    }
    const std::string holdFile = dir.File("held");
    {
      ChildProcess mover;
      ASSERT_EQ(mover.Command("sql-open " + location), "ok");
      const std::string command = std::string("sql-batch-move dst src ") + (transaction ? "1 " : "0 ") +
                                  std::to_string(holdAt) + " " + holdFile;
      mover.Send(command);
      const std::string reply = HoldOrReply(mover, holdFile, command);
      if (!reply.empty()) {
        // The move wrote fewer times than that: it ended whole (a hold
        // after its end, in the container's commit thread, is not waited
        // for).
        EXPECT_EQ(reply, "ok " + std::to_string(kRows));
        ++ended;
        if (std::filesystem::exists(holdFile)) mover.Kill();
        continue;
      }
      mover.Kill();
      ++held;
    }
    StmtSession db(dir, kind, true);
    // The source as it was.
    EXPECT_EQ(SortedRows(db, "src"), RowsOf(1, kRows));
    // The target: its own rows, then a prefix of the source's rows, each
    // whole and each once.
    const std::vector<Row> target = SortedRows(db, "dst");
    ASSERT_GE(target.size(), 5u);
    std::vector<Row> moved;
    std::vector<Row> own;
    for (const Row& row : target) (std::stoi(row[0]) > 1000 ? own : moved).push_back(row);
    EXPECT_EQ(own, RowsOf(1001, 5));
    EXPECT_EQ(moved, RowsOf(1, static_cast<int>(moved.size())));
    if (moved.empty()) ++none;
    // A transaction, or the container's access, takes all of it or none.
    if (transaction || kind == DbKind::Container) {
      EXPECT_TRUE(moved.empty() || moved.size() == static_cast<size_t>(kRows)) << moved.size() << " rows moved";
    }
    // Through the index on K every record is found under its key.
    const std::vector<Row> byK = db.Query("SELECT K FROM dst ORDER BY K", true);
    EXPECT_EQ(byK.size(), target.size());
    for (size_t i = 1; i < byK.size(); ++i) EXPECT_LT(std::stoi(byK[i - 1][0]), std::stoi(byK[i][0]));
    const int16_t rel = QlnSessFindRltnHdl(db.hdl, "dst");
    ASSERT_GT(rel, 0);
    qlntest::ExpectIndexesAgreeWithRecords(*QlnRelation::DF->GetRelation(rel));
    // Another process writes into the target, and the move runs again.
    ChildProcess writer;
    ASSERT_EQ(writer.Command("sql-open " + location), "ok");
    EXPECT_EQ(writer.Command("sql INSERT INTO dst VALUES (2000, 2000, 0)"), "ok 0");
    EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM dst"), (std::vector<Row>{{std::to_string(target.size() + 1)}}));
    EXPECT_EQ(writer.Command("sql DELETE FROM dst WHERE Id < 1000"), "ok 0");
    EXPECT_EQ(writer.Command("sql-batch-move dst src 1 0 -"), "ok " + std::to_string(kRows));
    EXPECT_EQ(db.Query("SELECT COUNT(Id) AS N FROM dst"), (std::vector<Row>{{std::to_string(kRows + 6)}}));
  }
  // Kills landed inside the move, some before anything of it was kept,
  // and the last rounds went past its last write.
  EXPECT_GT(held, 2);
  EXPECT_GT(none, 0);
  EXPECT_GT(ended, 0);
}

class KilledBatchMove : public ::testing::TestWithParam<DbKind> {};

TEST_P(KilledBatchMove, InATransactionTheTargetHoldsAllOrNone) { KilledBatchMoveRounds(GetParam(), true); }

TEST_P(KilledBatchMove, WithoutATransactionTheTargetHoldsAWholePrefix) { KilledBatchMoveRounds(GetParam(), false); }

INSTANTIATE_TEST_SUITE_P(Both, KilledBatchMove, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace killedmidop
