// Editing through the engine interface in two real processes: the child
// program edits, locks and reads the same table through its own session
// while this process edits it through table handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EngTableFixture.h"
#include "Hex.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {

using qlntest::FieldSpec;
namespace dt = QlnDataFile;

// Table "t" (Name string 20, Note memo, Pic blob) of three records, a table
// handle on it here and one in the child.
class EngEditingProcess : public qlntest::EngTable {
 protected:
  void SetUp() override {
    MakeTable({FieldSpec("Name", dt::ctString, 20), FieldSpec("Note", dt::ctMemo), FieldSpec("Pic", dt::ctBlob)}, 3);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
    const std::string opened = child.Command("eng-open " + dir.Path() + " t");
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
  }
  std::string Name(int32_t recNo) {
    char text[32] = {};
    EXPECT_EQ(QlnTableSetRecNo(table, recNo), recNo);
    QlnTableGetStr(table, "Name", text, 31);
    return text;
  }
  qlntest::ChildProcess child;
  int16_t table = 0;
};

TEST_F(EngEditingProcess, ARecordEditedByAnotherProgramIsRefusedUntilItsEditEnds) {
  ASSERT_EQ(child.Command("eng-edit 2"), "ok 0");
  ASSERT_EQ(QlnTableSetRecNo(table, 2), 2);
  EXPECT_EQ(QlnTableEdit(table), -31);
  EXPECT_EQ(QlnTableDeleteRecord(table), -31);
  EXPECT_EQ(QlnRltnRecordCount(rel), 3);
  ASSERT_EQ(child.Command("eng-set Name other"), "ok 0");
  ASSERT_EQ(child.Command("eng-confirm"), "ok 0");
  // Its edit ended: this process edits the record the child wrote.
  ASSERT_EQ(QlnTableSetRecNo(table, 2), 2);
  ASSERT_EQ(QlnTableEdit(table), 0);
  EXPECT_EQ(child.Command("eng-edit 2"), "err -31");
  ASSERT_EQ(QlnTableSetStr(table, "Name", "mine"), 0);
  ASSERT_EQ(QlnTableEditConfirm(table), 0);
  EXPECT_EQ(Name(2), "mine");
  EXPECT_EQ(child.Command("eng-edit 2"), "ok 0");
  EXPECT_EQ(child.Command("eng-cancel"), "ok 0");
}

// The other program edits the last record; this process deletes record 2,
// which moves the last record into its place: the edit follows the record
// and the other program's confirm writes it there.
TEST_F(EngEditingProcess, AnEditWhoseRecordMovedIsWrittenAtItsNewPlace) {
  ASSERT_EQ(child.Command("eng-edit 3"), "ok 0");
  ASSERT_EQ(child.Command("eng-set Name child"), "ok 0");
  // The edit is open in the other program while the record moves.
  ASSERT_EQ(QlnTableSetRecNo(table, 3), 3);
  EXPECT_EQ(QlnTableEdit(table), -31);
  ASSERT_EQ(QlnTableSetRecNo(table, 2), 2);
  ASSERT_GE(QlnTableDeleteRecord(table), 0) << LastError().second;
  EXPECT_EQ(child.Command("eng-confirm"), "ok 0");
  EXPECT_EQ(QlnRltnRecordCount(rel), 2);
  EXPECT_EQ(Name(1), "r1");
  EXPECT_EQ(Name(2), "child");
  // The record is free again.
  ASSERT_EQ(QlnTableEdit(table), 0);
  EXPECT_EQ(QlnTableEditCancel(table), 0);
}

// The same between two sessions of this process, for each pair of edited
// and deleted record of three: the edit is written to the record it began
// on, wherever the deletion moved it.
TEST_F(EngEditingProcess, AnEditOfAnotherSessionFollowsItsMovedRecord) {
  const int16_t other = QlnCreateSession();
  ASSERT_GT(other, 0);
  ASSERT_EQ(QlnSessOpen(other, dir.Path().c_str(), 0), 0);
  const int16_t otherRel = QlnSessOpenRelation(other, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(otherRel, 0);
  const int16_t editor = QlnTableCreate(otherRel);
  ASSERT_GT(editor, 0);
  struct TCase {
    int32_t Edited, Deleted;
    std::vector<std::string> After;  // the names of records 1 and 2
  };
  const TCase cases[] = {
      {3, 2, {"r1", "edited"}},  // the edited record moves into 2
      {3, 1, {"edited", "r2"}},  // into 1
      {2, 1, {"r3", "edited"}},  // the last one moves, the edited stays
      {1, 3, {"edited", "r2"}},  // nothing moves
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Edited) + " edited, " + std::to_string(c.Deleted) + " deleted");
    // Three records named r1, r2, r3 again.
    while (QlnRltnRecordCount(rel) < 3) {
      ASSERT_EQ(QlnTableAppend(table), 0);
      ASSERT_EQ(QlnTableAppendConfirm(table), 0);
    }
    for (int32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(QlnTableSetRecNo(table, n), n);
      ASSERT_EQ(QlnTableEdit(table), 0);
      ASSERT_EQ(QlnTableSetStr(table, "Name", ("r" + std::to_string(n)).c_str()), 0);
      ASSERT_EQ(QlnTableEditConfirm(table), 0);
    }
    ASSERT_EQ(QlnTableSetRecNo(editor, c.Edited), c.Edited);
    ASSERT_EQ(QlnTableEdit(editor), 0);
    ASSERT_EQ(QlnTableSetStr(editor, "Name", "edited"), 0);
    ASSERT_EQ(QlnTableSetRecNo(table, c.Deleted), c.Deleted);
    ASSERT_GE(QlnTableDeleteRecord(table), 0) << LastError().second;
    EXPECT_EQ(QlnTableEditConfirm(editor), 0) << stmttest::LastErrorOf(other).second;
    EXPECT_EQ((std::vector<std::string>{Name(1), Name(2)}), c.After);
  }
  EXPECT_EQ(QlnTableDelete(editor), 0);
  EXPECT_EQ(QlnSessDelete(other), 0);
}

TEST_F(EngEditingProcess, LocksWithoutWaitAreRefusedAtOnceWhileAnotherProgramHoldsThem) {
  ASSERT_EQ(QlnTableSetRecNo(table, 1), 1);
  ASSERT_EQ(QlnTableEdit(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "Name", "later"), 0);
  ASSERT_EQ(child.Command("eng-lock 2 1"), "ok 0");  // the write lock, waiting
  EXPECT_EQ(QlnTableLock(table, 2, 0), -47);
  EXPECT_EQ(QlnTableLock(table, 1, 0), -47);  // a writer keeps readers out
  // An edit's confirm meets the held write lock: -31, the edit stays open.
  EXPECT_EQ(QlnTableStartCommit(table), -31);
  EXPECT_EQ(QlnTableEditConfirm(table), -31);
  ASSERT_EQ(child.Command("eng-unlock 2 0"), "ok 0");
  EXPECT_EQ(QlnTableEditConfirm(table), 0);
  EXPECT_EQ(Name(1), "later");
  EXPECT_EQ(QlnTableLock(table, 2, 0), 0);
  EXPECT_EQ(child.Command("eng-lock 1 0"), "err -47");
  EXPECT_EQ(QlnTableUnlock(table, 2), 0);
  EXPECT_EQ(child.Command("eng-lock 1 0"), "ok 0");
  EXPECT_EQ(child.Command("eng-unlock 1 0"), "ok 0");
  // A write lock taken in advance for a confirm goes with a cancelled edit
  // and with a freed handle.
  ASSERT_EQ(QlnTableEdit(table), 0);
  ASSERT_EQ(QlnTableStartCommit(table), 0);
  EXPECT_EQ(child.Command("eng-lock 2 0"), "err -47");
  ASSERT_EQ(QlnTableEditCancel(table), 0);
  EXPECT_EQ(child.Command("eng-lock 2 0"), "ok 0");
  EXPECT_EQ(child.Command("eng-unlock 2 0"), "ok 0");
  ASSERT_EQ(QlnTableEdit(table), 0);
  ASSERT_EQ(QlnTableStartCommit(table), 0);
  ASSERT_EQ(QlnTableDelete(table), 0);
  EXPECT_EQ(child.Command("eng-lock 2 0"), "ok 0");
  EXPECT_EQ(child.Command("eng-unlock 2 0"), "ok 0");
}

TEST_F(EngEditingProcess, MemosAndBlobsWrittenInBlocksAreReadWholeByAnotherProgram) {
  for (const int32_t size : {511, 512, 513, 1025}) {
    std::string value(static_cast<size_t>(size), '\0');
    for (int32_t i = 0; i < size; ++i) value[static_cast<size_t>(i)] = static_cast<char>('A' + (i * 5 + size) % 26);
    for (const char* field : {"Note", "Pic"}) {
      SCOPED_TRACE(std::string(field) + " " + std::to_string(size));
      ASSERT_EQ(QlnTableSetRecNo(table, 3), 3);
      ASSERT_EQ(QlnTableEdit(table), 0);
      ASSERT_EQ(QlnTableInitPutMemo(table, field), 0);
      for (int32_t at = 0; at < size; at += 256)
        ASSERT_EQ(QlnTablePutMemoBlock(table, value.data() + at, std::min<int32_t>(256, size - at)), 0);
      ASSERT_EQ(QlnTableDonePutMemo(table), 0);
      ASSERT_EQ(QlnTableEditConfirm(table), 0);
      const std::string kind = std::string(field) == "Note" ? "memo" : "blob";
      EXPECT_EQ(child.Command("eng-get " + kind + " 3 " + field + " 512"),
                "ok " + std::to_string(size) + " " + qlntest::ToHex(value.data(), value.size()));
    }
  }
}

}  // namespace
