// Changes through table handles with each file call of the change failing
// in turn, on a directory and on a single-file database: appends, edits,
// deletions, batch moves and queued appends written by the modification
// check. A call that answers success stored its change; one that answers a
// failure stored nothing, or (an edit or deletion) failed after its change
// was stored, and what it still holds open stores it on a retry; a second
// session reads what the first shows; and no record of the table names a
// freed memo block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngTableFixture.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/vlCompoundFile.h"
#include "sessions/QlnBrowser.h"
#include "sql/quillon.h"
#include "statements/StmtSession.h"
#include "tables/QlnRelation.h"

namespace {

using stmttest::DbKind;
using stmttest::StmtSession;

// A record of t as "name|" and its note's length and digest; a table as
// its records sorted.
using FaultRows = std::vector<std::string>;

std::string FaultRow(const std::string& name, const std::string& note) {
  return name + "|" + std::to_string(note.size()) + "/" + std::to_string(std::hash<std::string>{}(note) % 100000);
}

FaultRows Sorted(FaultRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// rows without the record named name.
FaultRows Without(FaultRows rows, const std::string& name) {
  rows.erase(std::find_if(rows.begin(), rows.end(),
                          [&](const std::string& row) { return row.rfind(name + "|", 0) == 0; }));
  return rows;
}

FaultRows Plus(FaultRows rows, const FaultRows& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return Sorted(std::move(rows));
}

// The memo text of round n: long enough to take several blocks.
std::string Note(int n) { return std::string(600 + 37 * static_cast<size_t>(n), static_cast<char>('a' + n % 26)); }

// The records of a table handle's table, sorted.
FaultRows ReadFaultRows(int16_t table) {
  FaultRows rows;
  QlnTableRecalc(table);
  if (QlnTableFirst(table) != 1) return rows;
  do {
    char name[64] = {};
    EXPECT_EQ(QlnTableGetStr(table, "Name", name, sizeof name), 0);
    std::string note(static_cast<size_t>(std::max(QlnTableInitGetMemo(table, "Note"), 0)), '\0');
    if (!note.empty()) {
      EXPECT_EQ(QlnTableGetMemoBlock(table, note.data(), static_cast<int32_t>(note.size())),
                static_cast<int32_t>(note.size()));
      EXPECT_EQ(QlnTableDoneGetMemo(table), 0);
    }
    rows.push_back(FaultRow(name, note));
  } while (QlnTableMoveBy(table, 1) == 0 && rows.size() < 1000);
  return Sorted(rows);
}

class EditFaults : public ::testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override {
    db = std::make_unique<StmtSession>(dir, GetParam());
    const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                               qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
    rel = qlntest::CreateAndOpenTable(db->hdl, fields);
    ASSERT_GT(rel, 0);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    reader = QlnTableCreate(rel);
    ASSERT_GT(reader, 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(Append(table, "r" + std::to_string(i), Note(i)), 0);
    rows = ReadFaultRows(reader);
  }

  // Opens a new record with name and note in the table handle.
  static void Open(int16_t handle, const std::string& name, const std::string& note) {
    ASSERT_EQ(QlnTableAppend(handle), 0);
    ASSERT_EQ(QlnTableSetStr(handle, "Name", name.c_str()), 0);
    PutNote(handle, note);
  }
  static void PutNote(int16_t handle, const std::string& note) {
    ASSERT_EQ(QlnTableInitPutMemo(handle, "Note"), 0);
    ASSERT_EQ(QlnTablePutMemoBlock(handle, note.data(), static_cast<int32_t>(note.size())), 0);
    ASSERT_EQ(QlnTableDonePutMemo(handle), 0);
  }
  static int16_t Append(int16_t handle, const std::string& name, const std::string& note) {
    Open(handle, name, note);
    return QlnTableAppendConfirm(handle);
  }

  QlnBrowser::TQlnBrowser& Cursor() { return *QlnBrowser::GetBrowser(table); }

  // What a step left: t holds expected as this session and a second one
  // read it, and its memo file names no freed block (a block left unused
  // by a failure is allowed).
  void Expect(const FaultRows& expected) {
    rows = ReadFaultRows(reader);
    EXPECT_EQ(rows, expected);
    EXPECT_GE(QlnRelation::DF->GetRelation(rel)->CheckMemos(), 0);
    StmtSession other(dir, GetParam(), true);
    const int16_t otherRel = QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0);
    ASSERT_GT(otherRel, 0);
    const int16_t otherTable = QlnTableCreate(otherRel);
    ASSERT_GT(otherTable, 0);
    EXPECT_EQ(ReadFaultRows(otherTable), rows);
    EXPECT_EQ(QlnTableDelete(otherTable), 0);
  }

  // Fails each read and write call of the operation in turn (with Sticky,
  // every later one as well, until the fault is disarmed); step runs one
  // attempt (arming and disarming the fault around the call under test)
  // and checks what it left. At least one fault must have been met, and
  // (unless mayAllPass) at least one of them must have failed the call.
  void Sweep(const std::function<bool(qlntest::FaultStep&, int)>& step, bool mayAllPass = false) {
    qlntest::FailingFileApi api;
    const win::ScopedFileApi installed(&api);
    int round = 0;
    int failed = 0;
    const int64_t faults = qlntest::SweepFaults(api, qlntest::fcRead | qlntest::fcWrite, Sticky(),
                                                [&](qlntest::FaultStep& s) { failed += step(s, ++round) ? 0 : 1; });
    EXPECT_GT(faults, 0);
    if (!mayAllPass) {
      EXPECT_GT(failed, 0);
    }
  }

  // Whether a fault stays until it is disarmed.
  virtual bool Sticky() const { return false; }

  // Another session edits the first record and stores it unchanged: no
  // edit mark or write lock of this session stands in its way.
  void ExpectOtherSessionEdits() {
    StmtSession other(dir, GetParam(), true);
    const int16_t otherTable = QlnTableCreate(QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0));
    ASSERT_GT(otherTable, 0);
    EXPECT_EQ(QlnTableFirst(otherTable), 1);
    EXPECT_EQ(QlnTableEdit(otherTable), 0) << other.LastError();
    EXPECT_EQ(QlnTableEditConfirm(otherTable), 0) << other.LastError();
    EXPECT_EQ(QlnTableDelete(otherTable), 0);
  }

  void AnAppendIsStoredOrStaysOpen();
  void AnEditIsStoredOrStaysOpen();
  void AnEditStartsFromTheStoredRecordOrNotAtAll();
  void ADeletionIsStoredOrLeavesTheTable();

  qlntest::TempDir dir;
  std::unique_ptr<StmtSession> db;
  int16_t rel = 0;
  int16_t table = 0;
  // Reads t, so that table keeps its position and record.
  int16_t reader = 0;
  FaultRows rows;
};

void EditFaults::AnAppendIsStoredOrStaysOpen() {
  Sweep([&](qlntest::FaultStep& step, int round) {
    const std::string name = "a" + std::to_string(round);
    const FaultRows before = rows;
    Open(table, name, Note(round));
    step.Arm();
    const int16_t r = QlnTableAppendConfirm(table);
    step.Disarm();
    if (r == 0 && Cursor().MustFlush()) {
      // The write lock was not had: the record waits in the queue for the
      // next modification check.
      Expect(before);
      EXPECT_GE(QlnSessRegisterModifications(db->hdl), 0);
      EXPECT_FALSE(Cursor().MustFlush());
    }
    if (r == 0) {
      Expect(Plus(before, {FaultRow(name, Note(round))}));
      ExpectOtherSessionEdits();
      return true;
    }
    EXPECT_EQ(r, -25);
    Expect(before);
    // The append is still open with its note: the retry stores it.
    EXPECT_EQ(QlnTableAppendConfirm(table), 0);
    Expect(Plus(before, {FaultRow(name, Note(round))}));
    ExpectOtherSessionEdits();
    return false;
  });
}

void EditFaults::AnEditIsStoredOrStaysOpen() {
  Sweep([&](qlntest::FaultStep& step, int round) {
    const FaultRows before = rows;
    EXPECT_EQ(QlnTableFirst(table), 1);
    char old[64] = {};
    EXPECT_EQ(QlnTableGetStr(table, "Name", old, sizeof old), 0);
    const std::string name = "e" + std::to_string(round);
    const FaultRows after = Plus(Without(before, old), {FaultRow(name, Note(round))});
    EXPECT_EQ(QlnTableEdit(table), 0);
    EXPECT_EQ(QlnTableSetStr(table, "Name", name.c_str()), 0);
    PutNote(table, Note(round));
    step.Arm();
    const int16_t r = QlnTableEditConfirm(table);
    step.Disarm();
    if (r == 0) {
      Expect(after);
      ExpectOtherSessionEdits();
      return true;
    }
    if (r == -31) {
      // The write lock was not had: nothing written, the edit ends here.
      Expect(before);
      EXPECT_EQ(QlnTableEditCancel(table), 0);
      ExpectOtherSessionEdits();
      return false;
    }
    EXPECT_EQ(r, -25);
    // Stored but for freeing the replaced note's blocks, or not at all.
    FaultRows now = ReadFaultRows(reader);
    EXPECT_TRUE(now == before || now == after);
    Expect(now);
    EXPECT_EQ(QlnTableEditConfirm(table), 0) << db->LastError();
    Expect(after);
    ExpectOtherSessionEdits();
    return false;
  });
}

// Another session renames the record this cursor stands on; an edit begun
// while a read fails either starts from the renamed record or opens no
// edit at all (one started from the name the cursor read before would
// write it back over the other session's change).
void EditFaults::AnEditStartsFromTheStoredRecordOrNotAtAll() {
  StmtSession other(dir, GetParam(), true);
  const int16_t otherRel = QlnSessOpenRelation(other.hdl, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(otherRel, 0);
  const int16_t otherTable = QlnTableCreate(otherRel);
  ASSERT_GT(otherTable, 0);
  Sweep([&](qlntest::FaultStep& step, int round) {
    EXPECT_EQ(QlnTableFirst(table), 1);
    const std::string name = "x" + std::to_string(round);
    EXPECT_EQ(QlnTableFirst(otherTable), 1);
    EXPECT_EQ(QlnTableEdit(otherTable), 0);
    EXPECT_EQ(QlnTableSetStr(otherTable, "Name", name.c_str()), 0);
    EXPECT_EQ(QlnTableEditConfirm(otherTable), 0) << other.LastError();
    step.Arm();
    const int16_t r = QlnTableEdit(table);
    step.Disarm();
    char shown[64] = {};
    if (r == 0) {
      EXPECT_EQ(QlnTableGetStr(table, "Name", shown, sizeof shown), 0);
      EXPECT_EQ(std::string(shown), name);
      EXPECT_EQ(QlnTableEditCancel(table), 0);
      return true;
    }
    EXPECT_TRUE(r == QLN_ERR_NOT_NOW || r == QLN_ERR_READ_FAILED) << r;
    // The failure is told.
    EXPECT_NE(db->LastError(), "0 ") << r;
    // No edit is open: the next one starts from the stored record.
    EXPECT_EQ(QlnTableEdit(table), 0) << db->LastError();
    EXPECT_EQ(QlnTableGetStr(table, "Name", shown, sizeof shown), 0);
    EXPECT_EQ(std::string(shown), name);
    EXPECT_EQ(QlnTableEditCancel(table), 0);
    return r != QLN_ERR_READ_FAILED;
  },
        // In a directory a record read whose read-ahead fails reads the
        // record alone, and the look at the table reads nothing: no single
        // failing call fails the read there, only the container's page reads.
        GetParam() == DbKind::Directory);
  EXPECT_EQ(QlnTableDelete(otherTable), 0);
}

void EditFaults::ADeletionIsStoredOrLeavesTheTable() {
  Sweep([&](qlntest::FaultStep& step, int round) {
    EXPECT_EQ(Append(table, "d" + std::to_string(round), Note(round)), 0);
    const FaultRows before = ReadFaultRows(reader);
    EXPECT_EQ(QlnTableFirst(table), 1);
    char name[64] = {};
    EXPECT_EQ(QlnTableGetStr(table, "Name", name, sizeof name), 0);
    const FaultRows after = Without(before, name);
    step.Arm();
    const int16_t r = QlnTableDeleteRecord(table);
    step.Disarm();
    const FaultRows now = ReadFaultRows(reader);
    // A failure may come after the record is gone; success never before.
    EXPECT_TRUE(now == after || (r < 0 && now == before)) << r;
    Expect(now);
    ExpectOtherSessionEdits();
    return r >= 0;
  });
}

// The same with every call failing from the fault on until it is disarmed:
// what a failed change took of the lock file (its edit mark, its write
// lock) is given back once the calls work again, so that another session
// edits the record.
class StickyEditFaults : public EditFaults {
 protected:
  bool Sticky() const override { return true; }
};

TEST_P(EditFaults, AnAppendIsStoredOrStaysOpen) { AnAppendIsStoredOrStaysOpen(); }
TEST_P(EditFaults, AnEditIsStoredOrStaysOpen) { AnEditIsStoredOrStaysOpen(); }
TEST_P(EditFaults, AnEditStartsFromTheStoredRecordOrNotAtAll) { AnEditStartsFromTheStoredRecordOrNotAtAll(); }
TEST_P(EditFaults, ADeletionIsStoredOrLeavesTheTable) { ADeletionIsStoredOrLeavesTheTable(); }
TEST_P(StickyEditFaults, AnAppendIsStoredOrStaysOpen) {
  AnAppendIsStoredOrStaysOpen();
}
TEST_P(StickyEditFaults, AnEditIsStoredOrStaysOpen) { AnEditIsStoredOrStaysOpen(); }
TEST_P(StickyEditFaults, AnEditStartsFromTheStoredRecordOrNotAtAll) { AnEditStartsFromTheStoredRecordOrNotAtAll(); }
TEST_P(StickyEditFaults, ADeletionIsStoredOrLeavesTheTable) {
  ADeletionIsStoredOrLeavesTheTable();
}

// A batch move of the rows of a second table "s" into t, with and without
// a transaction: a move that answers a count stored every row; one that
// answers a failure stored the first rows of s in order (none inside a
// transaction), which a second session reads as well; and a retry moves
// all rows.
class BatchMoveFaults : public EditFaults {
 protected:
  void SetUp() override {
    EditFaults::SetUp();
    const std::vector<TQlnFieldSpec> fields = {qlntest::FieldSpec("Name", QlnDataFile::ctString, 20),
                                               qlntest::FieldSpec("Note", QlnDataFile::ctMemo)};
    ASSERT_EQ(QlnSessCreateRelation(db->hdl, "s", nullptr, nullptr, 0, 3, 2, fields.data(), 0), 0);
    const int16_t sourceRel = QlnSessOpenRelation(db->hdl, "s", nullptr, 0, 0x0F, 0);
    ASSERT_GT(sourceRel, 0);
    source = QlnTableCreate(sourceRel);
    ASSERT_GT(source, 0);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "m" + std::to_string(i);
      ASSERT_EQ(Append(source, name, Note(10 + i)), 0);
      moved.push_back(FaultRow(name, Note(10 + i)));
    }
  }

  int32_t Move(bool transaction) {
    const int16_t map[] = {1, 2};
    return QlnTableBatchMove(table, source, "", map, 2, 1, transaction ? 1 : 0, nullptr);
  }

  // Each failing call of a move in turn, with and without a transaction.
  void SweepMoves() {
    for (const bool transaction : {false, true}) {
      SCOPED_TRACE(transaction ? "in a transaction" : "without a transaction");
      Sweep([&](qlntest::FaultStep& step, int) {
        // Each round starts from an empty table.
        EXPECT_EQ(QlnTableEmpty(table), 0);
        const FaultRows before = ReadFaultRows(reader);
        step.Arm();
        const int32_t r = Move(transaction);
        step.Disarm();
        if (r >= 0) {
          EXPECT_EQ(r, static_cast<int32_t>(moved.size()));
          Expect(Plus(before, moved));
          return true;
        }
        // The first rows of s in order, each with its note (all of them when
        // the source failed after its last row).
        const FaultRows now = ReadFaultRows(reader);
        const size_t most = transaction ? 0 : moved.size();
        bool prefix = false;
        for (size_t n = 0; n <= most; ++n)
          prefix = prefix || now == Plus(before, FaultRows(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_TRUE(prefix) << r << " " << db->LastError();
        Expect(now);
        EXPECT_EQ(Move(transaction), static_cast<int32_t>(moved.size())) << db->LastError();
        Expect(Plus(now, moved));
        return false;
      });
    }
  }

  int16_t source = 0;
  // The rows of s, in their order.
  FaultRows moved;
};

TEST_P(BatchMoveFaults, AMoveStoresWhatItAnswers) { SweepMoves(); }

// The container's commit thread may run a pass between any two changes of
// a move (a slow or loaded process): a failure after it still leaves the
// table as the answer says. The pass runs here after every change. Only a
// container commits in passes.
class BatchMoveCommitPassFaults : public BatchMoveFaults {};

TEST_P(BatchMoveCommitPassFaults, AMoveStoresWhatItAnswersWithACommitPassAfterEveryChange) {
  auto* container =
      dynamic_cast<vlCompoundFile::TvlCompoundFile*>(QlnRelation::DF->GetRelation(rel)->DataFile->FileSystem);
  ASSERT_NE(container, nullptr);
  container->OnWriteAccessEnd = [container] { container->CommitPass(); };
  SweepMoves();
  container->OnWriteAccessEnd = nullptr;
}

// Appends queued while another session holds the write lock, written by
// the modification check: each is stored, or stays queued for the next
// check (the records of an access that was undone, the last of the queue),
// or is dropped and handed out by QlnSessGetDroppedRecord.
class QueuedFaults : public EditFaults {};

TEST_P(QueuedFaults, QueuedAppendsAreStoredStayQueuedOrAreReported) {
  StmtSession holder(dir, GetParam(), true);
  const int16_t holderTable = QlnTableCreate(QlnSessOpenRelation(holder.hdl, "t", nullptr, 0, 0x0F, 0));
  ASSERT_GT(holderTable, 0);
  const int16_t nameField = QlnTableGetFieldNo(table, "Name");
  ASSERT_GT(nameField, 0);
  Sweep([&](qlntest::FaultStep& step, int round) {
    const FaultRows before = rows;
    const std::vector<std::string> names = {"q" + std::to_string(round), "p" + std::to_string(round)};
    const FaultRows queued = {FaultRow(names[0], Note(round)), FaultRow(names[1], Note(0))};
    EXPECT_EQ(QlnTableLock(holderTable, 2, 0), 0);
    EXPECT_EQ(Append(table, names[0], Note(round)), 0);
    EXPECT_EQ(Append(table, names[1], Note(0)), 0);
    EXPECT_EQ(Cursor().AppendQueue.size(), 2U);
    EXPECT_EQ(QlnTableUnlock(holderTable, 2), 0);
    db->LastError();  // cleared
    step.Arm();
    EXPECT_GE(QlnSessRegisterModifications(db->hdl), 0);
    step.Disarm();
    const size_t left = Cursor().AppendQueue.size();
    // The dropped records, by name, as the session hands them out.
    std::vector<std::string> dropped;
    std::vector<uint8_t> record(static_cast<size_t>(QlnTableGetRecordSize(table)));
    int16_t handle = 0;
    int16_t code = 0;
    while (QlnSessGetDroppedRecord(db->hdl, &handle, record.data(), static_cast<int32_t>(record.size()), &code,
                                   nullptr, 0) > 0) {
      EXPECT_EQ(handle, table);
      EXPECT_LT(code, 0);
      char name[64] = {};
      int32_t isNull = 0;
      EXPECT_EQ(QlnTableGetRecordField(handle, record.data(), nameField, 3, name, 63, &isNull), 0);
      dropped.push_back(name);
    }
    const FaultRows now = ReadFaultRows(reader);
    // The records before those left went in, in order, but for the ones
    // dropped: nothing vanishes unreported.
    EXPECT_LE(left, queued.size());
    if (left > queued.size()) return false;
    FaultRows stored;
    size_t reported = 0;
    for (size_t i = 0; i + left < queued.size(); ++i) {
      if (reported < dropped.size() && dropped[reported] == names[i])
        ++reported;
      else
        stored.push_back(queued[i]);
    }
    EXPECT_EQ(reported, dropped.size()) << "a record was reported dropped that was not";
    EXPECT_EQ(now, Plus(before, stored)) << "a queued record vanished unreported";
    Expect(now);
    // The next check writes what stayed queued.
    EXPECT_GE(QlnSessRegisterModifications(db->hdl), 0);
    EXPECT_TRUE(Cursor().AppendQueue.empty());
    Expect(Plus(now, FaultRows(queued.end() - static_cast<std::ptrdiff_t>(left), queued.end())));
    return left == 0 && dropped.empty();
  });
  EXPECT_EQ(QlnTableDelete(holderTable), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, EditFaults, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Both, StickyEditFaults, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);
// One suite a kind, so that the two sweeps run side by side.
INSTANTIATE_TEST_SUITE_P(Directory, BatchMoveFaults, ::testing::Values(DbKind::Directory), stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Container, BatchMoveFaults, ::testing::Values(DbKind::Container), stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Container, BatchMoveCommitPassFaults, ::testing::Values(DbKind::Container),
                         stmttest::KindName);
INSTANTIATE_TEST_SUITE_P(Both, QueuedFaults, ::testing::Values(DbKind::Directory, DbKind::Container),
                         stmttest::KindName);

}  // namespace
