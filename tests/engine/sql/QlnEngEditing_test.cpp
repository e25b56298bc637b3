// The editing, mark, lock, blob-transfer and export families of the engine
// interface, called as an application calls them: through table handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngTableFixture.h"
#include "HostTools.h"
#include "TempDir.h"
#include "sql/quillon.h"
#include "tables/QlnDataFile.h"

namespace {

using qlntest::FieldSpec;
using qlntest::Wide;
namespace dt = QlnDataFile;

// Table "t" (Name string 20, Note memo, Pic blob) of ten records r1..r10.
class EngEditing : public qlntest::EngTable {
 protected:
  // A new handle has no current record, so the tests below place it with SetRecNo, First or a
  // filter before they edit, delete or toggle a mark.
  void SetUp() override {
    MakeTable({FieldSpec("Name", dt::ctString, 20), FieldSpec("Note", dt::ctMemo), FieldSpec("Pic", dt::ctBlob)}, 10);
    table = QlnTableCreate(rel);
    ASSERT_GT(table, 0);
  }
  // Reads a field of the handle's current record as text. At most 63 characters are asked for and
  // the buffer starts zeroed, so the result is terminated. A failed read is reported by the EXPECT
  // but does not stop the test.
  std::string Str(int16_t h, const char* field = "Name") {
    char text[64] = {};
    EXPECT_GE(QlnTableGetStr(h, field, text, 63), 0);
    return text;
  }
  int16_t table = 0;
};

// Takes one handle through append, edit and cancel, and reads the results through a second handle
// on the same relation, so that what is compared comes from the table and not from the handle that
// wrote it.
TEST_F(EngEditing, AppendEditAndDeleteThroughHandles) {
  ASSERT_EQ(QlnTableAppend(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "Name", "new"), 0);
  ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 11);
  EXPECT_EQ(QlnTableAppendConfirm(table), -57);  // none open

  ASSERT_EQ(QlnTableSetRecNo(table, 2), 2);
  EXPECT_EQ(QlnTableIsDirtyRecord(table), 1);  // not editing
  ASSERT_EQ(QlnTableEdit(table), 0);
  // The result of 1 has two readings: with no edit open the call gives 1, an edit just begun gives
  // 0, and setting a field brings it back to 1.
  EXPECT_EQ(QlnTableIsDirtyRecord(table), 0);
  const auto wide = Wide("zwei");
  ASSERT_EQ(QlnTableSetStrW(table, "Name", wide.data()), 0);
  EXPECT_EQ(QlnTableIsDirtyRecord(table), 1);
  // Takes the table's write lock ahead of the confirm. The confirm must then succeed under the
  // lock this same handle already holds.
  EXPECT_EQ(QlnTableStartCommit(table), 0);
  ASSERT_EQ(QlnTableEditConfirm(table), 0);
  const int16_t other = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableSetRecNo(other, 2), 2);
  EXPECT_EQ(Str(other), "zwei");

  // Cancelled edits and appends leave the table as it was.
  ASSERT_EQ(QlnTableEdit(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "Name", "gone"), 0);
  ASSERT_EQ(QlnTableEditCancel(table), 0);
  // A duplicate is an open append like a blank one: until it is confirmed it does not count, so
  // the relation stays at 11, the ten first records and the one appended above.
  ASSERT_EQ(QlnTableAppendDuplicate(table), 0);
  ASSERT_EQ(QlnTableAppendCancel(table), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 11);
  // The handle is placed on record 2 again so that the text compared is read after the cancels,
  // not left over from the earlier check.
  ASSERT_EQ(QlnTableSetRecNo(other, 2), 2);
  EXPECT_EQ(Str(other), "zwei");
  EXPECT_EQ(QlnTableSetStr(table, "NoSuchField", "x"), -7);
}

// An open edit belongs to the handle that began it, not to the session: a second handle on the
// same relation is refused with -31, just as another program would be.
TEST_F(EngEditing, AnotherHandleEditingTheRecordBlocksEditAndDelete) {
  const int16_t editor = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableSetRecNo(editor, 3), 3);
  ASSERT_EQ(QlnTableEdit(editor), 0);
  ASSERT_EQ(QlnTableSetRecNo(table, 3), 3);
  EXPECT_EQ(QlnTableEdit(table), -31);
  // The interface answers with -31, while the session's last error keeps its own number, -105, for
  // the same refusal.
  EXPECT_EQ(LastError().first, -105);
  EXPECT_EQ(QlnTableDeleteRecord(table), -31);
  EXPECT_EQ(QlnRltnRecordCount(rel), 10);  // nothing deleted
  ASSERT_EQ(QlnTableEditCancel(editor), 0);
  EXPECT_EQ(QlnTableEdit(table), 0);
  EXPECT_EQ(QlnTableEditCancel(table), 0);
}

// Deletion fills the gap with the last record, so record numbers held elsewhere change their
// meaning. With ten records and 3 deleted, old record 10 becomes 3, and the mark on 10 has to
// become a mark on 3.
TEST_F(EngEditing, DeletingMovesTheLastRecordAndEveryCursorLearnsBothNumbers) {
  const int16_t watcher = QlnTableCreate(rel);
  const auto all = Wide("");
  // Marks all ten records, so both the deleted record and the moved one carry a mark: ten marks
  // less the deleted one leaves the nine expected below.
  ASSERT_EQ(QlnTableMark(watcher, all.data(), 1, nullptr), 10);
  ASSERT_EQ(QlnTableSetRecNo(table, 3), 3);
  EXPECT_EQ(QlnTableDeleteRecord(table) >= 0, true);
  EXPECT_EQ(QlnRltnRecordCount(rel), 9);
  // Record 10 now stands at 3; the watcher's marks follow, none is lost.
  EXPECT_EQ(QlnTableGetNumMarks(watcher), 9);
  EXPECT_EQ(QlnTableIsMarked(watcher, 3), 1);
  EXPECT_EQ(QlnTableIsMarked(watcher, 10), 0);
  ASSERT_EQ(QlnTableSetRecNo(watcher, 3), 3);
  EXPECT_EQ(Str(watcher), "r10");
  // The watcher wrote nothing itself. It is expected to report 1 after the delete made through the
  // other handle, even once it has moved to record 3 and read it.
  EXPECT_EQ(QlnTableIsDirty(watcher), 1);
  const int16_t empty = QlnTableCreate(rel);
  EXPECT_EQ(QlnTableDeleteRecord(empty), -5);  // no current record
}

// Marks and filter are kept per handle. Marking returns the number of records marked, whereas
// sorting, unmarking and toggling return 0 on success and a negative code on failure.
TEST_F(EngEditing, MarksFiltersAndTheirSorting) {
  const auto cond = Wide("Name = 'r2' OR Name = 'r5' OR Name = 'r7'");
  EXPECT_EQ(QlnTableMark(table, cond.data(), 1, nullptr), 3);
  EXPECT_EQ(QlnTableGetNumMarks(table), 3);
  EXPECT_EQ(QlnTableIsMarked(table, 5), 1);
  EXPECT_EQ(QlnTableIsMarked(table, 6), 0);
  // ToggleMark takes no record number and works on the current record, so the handle must stand on
  // 6 first. Record 6 was unmarked, hence the toggle raises the count from 3 to 4.
  ASSERT_EQ(QlnTableSetRecNo(table, 6), 6);
  EXPECT_EQ(QlnTableToggleMark(table), 0);
  EXPECT_EQ(QlnTableIsMarked(table, 0), 1);  // the current record
  EXPECT_EQ(QlnTableGetNumMarks(table), 4);
  EXPECT_EQ(QlnTableSortMarkedRecs(table, "Name"), 0);
  EXPECT_LT(QlnTableSortMarkedRecs(table, "NoSuchField +"), 0);
  EXPECT_EQ(QlnTableUnmark(table), 0);
  EXPECT_EQ(QlnTableGetNumMarks(table), 0);
  const int16_t none = QlnTableCreate(rel);
  // Without a current record there is nothing to toggle: -11.
  EXPECT_EQ(QlnTableToggleMark(none), -11);

  const auto filter = Wide("Name = 'r4'");
  // Setting a filter and putting it in force are two steps. After the activation the handle counts
  // and walks only the matching record, so First lands on r4 rather than on r1.
  EXPECT_EQ(QlnTableSetFilter(table, filter.data(), 1), 0);
  EXPECT_EQ(QlnTableActivateFilter(table, 1), 0);
  EXPECT_EQ(QlnTableRecordCount(table), 1);
  EXPECT_EQ(QlnTableFirst(table), 1);
  EXPECT_EQ(Str(table), "r4");
  EXPECT_EQ(QlnTableActivateFilter(table, 0), 0);
  const auto bad = Wide("Name =");
  // A condition that cannot be parsed is refused when it is set, before any activation.
  EXPECT_LT(QlnTableSetFilter(table, bad.data(), 1), 0);
  EXPECT_EQ(QlnTableSetCallback(table, nullptr), 0);
}

// First and Last of a cursor on its filter stand on the ends of the filter
// in force: a filter set again and activated changes the cursor's marks
// while the table stays as it was, and ends read under the old marks, or
// the end of their walk, count no more. A second session shares the table.
TEST_F(EngEditing, EndsOfAFilterFollowTheFilterSetAgain) {
  const int16_t second = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(second, dir.Path().c_str(), 0), 0);
  // The relation handle is only checked, not kept: opening it is enough to have the table in use
  // by two sessions until the second one is deleted at the end.
  ASSERT_GT(QlnSessOpenRelation(second, "t", nullptr, 0, 0x0F, 0), 0);
  struct TCase {
    const char* Filter;
    const char* First;
    const char* Last;
  };
  // Names compare as text, not as numbers: "r10" sorts after "r1" and before "r2". So Name > 'r5'
  // finds r6 to r9 without r10, and Name < 'r2' finds r1 and r10. First and Last go by record
  // number, which makes r10 the last of that filter.
  const TCase cases[] = {{"Name > 'r5'", "r6", "r9"},
                         {"Name = 'r2' or Name = 'r3'", "r2", "r3"},
                         {"Name < 'r2'", "r1", "r10"},
                         {"Name = 'r7'", "r7", "r7"},
                         {"Name >= 'r3' and Name <= 'r8'", "r3", "r8"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    const auto filter = Wide(c.Filter);
    ASSERT_EQ(QlnTableSetFilter(table, filter.data(), 1), 0);
    ASSERT_EQ(QlnTableActivateFilter(table, 1), 0);
    // The second round asks for the same ends after both have been visited once, so an end found
    // again must agree with the one found first.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(QlnTableFirst(table), 1);
      EXPECT_EQ(Str(table), c.First);
      EXPECT_EQ(QlnTableLast(table), 1);
      EXPECT_EQ(Str(table), c.Last);
    }
    ASSERT_EQ(QlnTableActivateFilter(table, 0), 0);
  }
  EXPECT_EQ(QlnSessDelete(second), 0);
}

TEST_F(EngEditing, LocksAreCountedPerHandleAndGivenBackOnce) {
  // A second session on the database, to see the locks from outside.
  const int16_t second = QlnCreateSession();
  ASSERT_EQ(QlnSessOpen(second, dir.Path().c_str(), 0), 0);
  const int16_t secondRel = QlnSessOpenRelation(second, "t", nullptr, 0, 0x0F, 0);
  ASSERT_GT(secondRel, 0);
  const int16_t secondTable = QlnTableCreate(secondRel);
  // The second argument chooses the lock, 2 for writing and 1 for reading; a 0 as the third asks
  // for an answer at once instead of a wait.
  EXPECT_EQ(QlnTableLock(table, 2, 0), 0);
  // The handle that holds the write lock may take the read lock as well; its own lock does not
  // stand in its way.
  EXPECT_EQ(QlnTableLock(table, 1, 1), 0);
  TQlnTableUsage* usage = new TQlnTableUsage;
  EXPECT_EQ(QlnTableGetUsage(table, usage), 0);
  EXPECT_GE(usage->Users, 1);
  // Only EXPECTs stand between the allocation and this line; unlike an ASSERT they do not leave
  // the test, so the delete is reached even when a check fails.
  delete usage;
  EXPECT_EQ(QlnTableGetUsage(table, nullptr), -203);
  EXPECT_EQ(QlnTableUnlock(table, 1), 0);
  EXPECT_EQ(QlnTableUnlock(table, 2), 0);
  // Unlocks without a lock give back nothing another handle holds.
  const int16_t other = QlnTableCreate(rel);
  ASSERT_EQ(QlnTableLock(other, 2, 0), 0);
  // Unlocking what the handle does not hold still returns 0, so the return value proves nothing
  // here. The proof is the -47 that the second session gets below, because the lock of the other
  // handle is still in force.
  EXPECT_EQ(QlnTableUnlock(table, 2), 0);
  EXPECT_EQ(QlnTableUnlock(table, 2), 0);
  // The second session sees the lock still held.
  EXPECT_EQ(QlnTableLock(secondTable, 2, 0), -47);
  EXPECT_EQ(QlnTableUnlock(other, 2), 0);
  EXPECT_EQ(QlnTableLock(secondTable, 2, 0), 0);
  EXPECT_EQ(QlnTableUnlock(secondTable, 2), 0);
  // A handle freed with its locks gives them back.
  ASSERT_EQ(QlnTableLock(other, 2, 0), 0);
  ASSERT_EQ(QlnTableLock(other, 1, 0), 0);
  // Freeing the handle stands in for the two unlocks that were left out; the second session can
  // then take the write lock without waiting.
  ASSERT_EQ(QlnTableDelete(other), 0);
  EXPECT_EQ(QlnTableLock(secondTable, 2, 0), 0);
  EXPECT_EQ(QlnTableUnlock(secondTable, 2), 0);
  EXPECT_EQ(QlnSessDelete(second), 0);
}

// Writes each value in pieces of 100 bytes and reads it back in blocks of 512, so the borders of
// the two do not coincide. The sizes cover an empty value, both sides of 512, exactly two blocks,
// and values of several blocks.
TEST_F(EngEditing, MemosAndBlobsTravelInBlocksAroundTheBlockSize) {
  for (const int32_t size : {0, 1, 511, 512, 513, 1024, 1500, 40000}) {
    std::string value(static_cast<size_t>(size), '\0');
    // The text depends on the size as well as the position: 512 bytes begin with 's' (512 % 26 =
    // 18), 513 with 't'. Bytes left from the value stored before would therefore show in the
    // comparison.
    for (int32_t i = 0; i < size; ++i) value[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + size) % 26);
    for (const char* field : {"Note", "Pic"}) {
      SCOPED_TRACE(std::string(field) + " " + std::to_string(size));
      ASSERT_EQ(QlnTableSetRecNo(table, 1), 1);
      ASSERT_EQ(QlnTableEdit(table), 0);
      ASSERT_EQ(QlnTableInitPutMemo(table, field), 0);
      // The refused second start leaves the first transfer open: the blocks below still go into
      // it.
      EXPECT_EQ(QlnTableInitPutBlob(table, field), -55);  // one transfer at a time
      // A size of 0 sends no block at all, so starting and ending the transfer must by themselves
      // store an empty value. A size of 513 sends five blocks of 100 and one of 13.
      for (int32_t at = 0; at < size; at += 100)
        ASSERT_EQ(QlnTablePutBlobBlock(table, value.data() + at, std::min<int32_t>(100, size - at)), 0);
      // The blob calls put and finish a transfer that InitPutMemo began, for the memo field as
      // well as the blob field.
      ASSERT_EQ(QlnTableDonePutBlob(table), 0);
      ASSERT_EQ(QlnTableEditConfirm(table), 0);

      // A new handle in each round reads the value from the table after the confirm, independent
      // of the state of the handle that wrote it.
      const int16_t reader = QlnTableCreate(rel);
      ASSERT_EQ(QlnTableSetRecNo(reader, 1), 1);
      const bool memo = std::string(field) == "Note";
      // Starting a read returns the whole length of the value, which is known before the first
      // block is fetched.
      ASSERT_EQ(memo ? QlnTableInitGetMemo(reader, field) : QlnTableInitGetBlob(reader, field), size);
      std::string back;
      std::vector<char> block(512);
      // Each call returns the number of bytes it delivered, and 0 or an error ends the loop. For
      // 1500 bytes the calls give 512, 512 and 476, then 0.
      for (int32_t n; (n = memo ? QlnTableGetMemoBlock(reader, block.data(), 512)
                                : QlnTableGetBlobBlock(reader, block.data(), 512)) > 0;)
        back.append(block.data(), static_cast<size_t>(n));
      // This ends the read for a memo too, so the DoneGetMemo after it finds no transfer open and
      // returns -56.
      EXPECT_EQ(QlnTableDoneGetBlob(reader), 0);
      EXPECT_EQ(QlnTableDoneGetMemo(reader), -56);
      EXPECT_EQ(back, value);
      EXPECT_EQ(QlnTableDelete(reader), 0);
    }
  }
  EXPECT_EQ(QlnTableInitPutMemo(table, "Note"), -57);  // not editing
  EXPECT_EQ(QlnTablePutMemoBlock(table, "x", 1), -56);
  // No transfer is open here either, yet the answer is -203 and not -56: the buffer and length are
  // checked before the state of the transfer.
  EXPECT_EQ(QlnTableGetBlobBlock(table, nullptr, 5), -203);
  EXPECT_EQ(QlnTablePutBlobBlock(table, "x", -1), -203);
  // An unknown field gives -10 when a transfer is started, but -7 from SetStr. Callers cannot test
  // for one code in both places.
  EXPECT_EQ(QlnTableInitGetBlob(table, "NoSuchField"), -10);
}

// The replacement list is checked on its own, without a condition or an open edit: 0 for a list
// that parses, a negative code for one that breaks off. Emptying then removes all ten records in
// one call.
TEST_F(EngEditing, EmptyingCheckingAndAutoNumbers) {
  EXPECT_EQ(QlnTableCheckReplacement(table, "Name := 'x'"), 0);
  EXPECT_LT(QlnTableCheckReplacement(table, "Name := "), 0);
  EXPECT_EQ(QlnTableSetAutoNo(table, 5), 0);  // the table keeps no ids: nothing
  EXPECT_EQ(QlnTableEmpty(table), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 0);
}

// The steps build on each other: the replacement makes two equal names, the index brings them next
// to each other, MarkDoubles marks one of them, and the last call deletes what is marked.
TEST_F(EngEditing, ReplaceDeleteMarkedAndMarkDoubles) {
  ASSERT_EQ(QlnTableSetAccess(table, "Nummer", 0), 0);
  EXPECT_EQ(QlnTableMarkDoubles(table, nullptr), 0);  // record-number order
  const auto cond = Wide("Name = 'r1' OR Name = 'r2'");
  const auto list = Wide("Name := 'same'");
  EXPECT_EQ(QlnTableReplace(table, cond.data(), list.data(), nullptr, 0), -101);  // not the primary table
  // Attaching makes this handle the primary table of its session. The same Replace that was
  // refused with -101 now runs and returns the number of records changed, r1 and r2.
  QlnTableAttach(table);
  EXPECT_EQ(QlnTableReplace(table, cond.data(), list.data(), nullptr, 0), 2);
  ASSERT_GE(QlnRltnCreateIndex(rel, "byname", "Name", 0, nullptr), 0);

  // The index is created as "byname" but selected by its file name, with the extension.
  ASSERT_EQ(QlnTableSetIndex(table, "byname.ind"), 0);
  EXPECT_EQ(QlnTableMarkDoubles(table, nullptr), 1);  // the second "same"
  // Returns 0 for success, not the number deleted; the record count shows the effect, ten less the
  // one marked double.
  EXPECT_EQ(QlnTableDeleteMarkedRecs(table, nullptr, 0), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 9);
}

TEST_F(EngEditing, BatchMoveAppendsAnotherCursorsRows) {
  const TQlnFieldSpec field = FieldSpec("Name", dt::ctString, 20);
  ASSERT_EQ(QlnSessCreateRelation(hdl, "u", nullptr, nullptr, 0, 3, 1, &field, 0), 0);
  const int16_t u = QlnSessOpenRelation(hdl, "u", nullptr, 0, 0x0F, 0);
  const int16_t dest = QlnTableCreate(u);
  // One entry for the one column of "u": Name is field 1 in both tables, as fields are numbered
  // from 1.
  const int16_t map[] = {1};
  EXPECT_EQ(QlnTableBatchMove(dest, table, "", map, 1, 1, 0, nullptr), 10);
  EXPECT_EQ(QlnRltnRecordCount(u), 10);
  // A map that is missing although one entry is announced, and a source handle of 0, are both
  // refused with -101.
  EXPECT_EQ(QlnTableBatchMove(dest, table, "", nullptr, 1, 1, 0, nullptr), -101);
  EXPECT_EQ(QlnTableBatchMove(dest, 0, "", map, 1, 1, 0, nullptr), -101);
}

// A table of pairs of record ids, as a relation table holds them.
class EngRelEntries : public qlntest::EngTable {
 protected:
  // The table starts empty, so the pairs found later come only from the calls under test.
  void SetUp() override {
    MakeTable({FieldSpec("Master", dt::ctInteger), FieldSpec("Detail", dt::ctInteger)}, 0);
    table = QlnTableCreate(rel);
  }
  // Walks the table from its first record and joins the pairs in the order of the cursor. The loop
  // goes on while a move reports 1 or 0 and stops at any other result.
  std::string Pairs() {
    std::string out;
    for (int16_t r = QlnTableFirst(table); r == 1 || r == 0; r = static_cast<int16_t>(QlnTableMoveBy(table, 1))) {
      out += "(" + Str("Master") + "," + Str("Detail") + ")";
    }
    return out;
  }
  std::string Str(const char* field) {
    char text[32] = {};
    QlnTableGetStr(table, field, text, 31);
    return text;
  }
  int16_t table = 0;
};

// The arguments after the handle are the master, the old detail and the new detail. An old detail
// of 0 or -1 appends a pair, a new detail of 0 deletes one, and two real numbers change the pair
// in place.
TEST_F(EngRelEntries, PairsAreAppendedChangedAndDeleted) {
  EXPECT_EQ(QlnTableChangeRelEntry(table, 1, 0, 5), 0);
  EXPECT_EQ(QlnTableChangeRelEntry(table, 1, -1, 6), 0);
  EXPECT_EQ(QlnTableChangeRelEntry(table, 2, 0, 5), 0);
  EXPECT_EQ(Pairs(), "(1,5)(1,6)(2,5)");
  EXPECT_EQ(QlnTableChangeRelEntry(table, 1, 5, 5), 0);  // nothing to change
  // Rewrites the record that held (1,5), so the changed pair keeps its place at the front instead
  // of moving to the end.
  EXPECT_EQ(QlnTableChangeRelEntry(table, 1, 5, 7), 0);
  EXPECT_EQ(Pairs(), "(1,7)(1,6)(2,5)");
  EXPECT_EQ(QlnTableChangeRelEntry(table, 1, 6, 0), 0);
  EXPECT_EQ(QlnRltnRecordCount(rel), 2);
  // Master 3 has no pairs, and master 2 has none with detail 9. A pair that is not there gives
  // -11, whether it was to be deleted or changed.
  EXPECT_EQ(QlnTableChangeRelEntry(table, 3, 5, 0), -11);
  EXPECT_EQ(QlnTableChangeRelEntry(table, 2, 9, 1), -11);
}

// --- Export, read back by the tools people use

class EngExport : public qlntest::EngTable {
 protected:
  // Only the names r1 to r4 matter to the exports; Qty is not set by these tests and comes out as
  // 0 in the dBase check below.
  void SetUp() override {
    MakeTable({FieldSpec("Name", dt::ctString, 20), FieldSpec("Qty", dt::ctInteger)}, 4);
    table = QlnTableCreate(rel);
  }
  int16_t table = 0;
};

TEST_F(EngExport, DelimitedTextIsReadByPythonsCsvModule) {
  if (!qlntest::ToolPresent("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string file = dir.File("out.txt");
  const auto cond = Wide("Name <> 'r3'");
  ASSERT_EQ(QlnTableExportToSdf(table, file.c_str(), ';', '"', 1, 0, cond.data(), nullptr), 3);
  const std::string out = dir.File("rows.txt");
  // Python keeps only the first column of each row and joins the rows with '|', which gives one
  // string to compare.
  ASSERT_EQ(qlntest::RunTool("python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=''), "
                             "delimiter=';')); open(sys.argv[2],'w').write('|'.join(r[0] for r in rows))\" " +
                                 file + " " + out,
                             dir.File("err.txt")),
            0);
  // The header line is a row to the csv module, so four entries appear although the export
  // returned 3: it counts records, not lines.
  EXPECT_EQ(qlntest::ReadHostFile(out), "Name|r1|r2|r4");
  EXPECT_EQ(QlnTableExportToSdf(0, file.c_str(), ';', '"', 1, 0, nullptr, nullptr), -101);
}

// Auto-increment numbers are exported as their text like any number.
class EngExportNumbered : public qlntest::EngTable {
 protected:
  void SetUp() override {
    MakeTable({FieldSpec("Nr", dt::ctAutoInc, 1, "Nr"), FieldSpec("Name", dt::ctString, 20)}, 0);
    table = QlnTableCreate(rel);
  }
  int16_t table = 0;
};

TEST_F(EngExportNumbered, AutoIncrementNumbersAreExportedAsText) {
  ASSERT_GT(table, 0);
  for (const char* name : {"a", "b", "c"}) {
    // Only Name is set. The engine fills Nr itself, and the three appends get 1, 2 and 3.
    ASSERT_EQ(QlnTableAppend(table), 0);
    ASSERT_EQ(QlnTableSetStr(table, "Name", name), 0);
    ASSERT_EQ(QlnTableAppendConfirm(table), 0);
  }
  const std::string file = dir.File("numbered.txt");
  ASSERT_EQ(QlnTableExportToSdf(table, file.c_str(), ',', '"', 1, 0, nullptr, nullptr), 3);
  // The numbers stand in quotes like the text, and each line, the header included, ends with a
  // single line feed.
  EXPECT_EQ(qlntest::ReadHostFile(file), "\"Nr\",\"Name\"\n\"1\",\"a\"\n\"2\",\"b\"\n\"3\",\"c\"\n");
}

TEST_F(EngExport, XmlPacketsPassXmllintAndDBaseFilesAreReadByDbfread) {
  const std::string xml = dir.File("out.xml");
  ASSERT_EQ(QlnTableExportToMyBase(table, xml.c_str(), nullptr, nullptr), 4);
  // The export and its count are checked on every machine; only the check by the outside tool
  // depends on its being installed.
  if (qlntest::ToolPresent("xmllint")) {
    EXPECT_EQ(qlntest::RunTool("xmllint --noout " + xml, dir.File("err.txt")), 0) << qlntest::ReadHostFile(dir.File("err.txt"));
  }
  EXPECT_EQ(QlnTableExportToMyBase(0, xml.c_str(), nullptr, nullptr), -101);

  const std::string dbf = dir.File("out.dbf");
  ASSERT_EQ(QlnTableExportToDBase(table, dbf.c_str(), 0, nullptr, nullptr), 4);
  EXPECT_EQ(QlnTableExportToDBase(0, dbf.c_str(), 0, nullptr, nullptr), -101);
  // Probes by importing the module, since an interpreter without dbfread would not do. The probe
  // names the same interpreter by full path as the run below, so both see the same modules.
  if (qlntest::RunTool("/usr/bin/python3 -c 'import dbfread'", dir.File("err.txt")) == 0) {
    const std::string out = dir.File("dbf.txt");
    ASSERT_EQ(qlntest::RunTool("/usr/bin/python3 -c \"import dbfread,sys; open(sys.argv[2],'w').write('|'.join("
                               "str(r['NAME']) + ':' + str(r['QTY']) for r in dbfread.DBF(sys.argv[1])))\" " +
                                   dbf + " " + out,
                               dir.File("err.txt")),
              0)
        << qlntest::ReadHostFile(dir.File("err.txt"));
    // The columns are read as NAME and QTY: the field names stand in capitals in the dBase file.
    EXPECT_EQ(qlntest::ReadHostFile(out), "r1:0|r2:0|r3:0|r4:0");
  }
}

TEST_F(EngExport, DBaseFilesWithTheOemCharacterSetHoldOemText) {
  ASSERT_EQ(QlnTableSetRecNo(table, 1), 1);
  ASSERT_EQ(QlnTableEdit(table), 0);
  ASSERT_EQ(QlnTableSetStr(table, "Name", "\xC4pfel"), 0);  // "Äpfel" in Windows-1252
  ASSERT_EQ(QlnTableEditConfirm(table), 0);
  const std::string dbf = dir.File("oem.dbf");
  ASSERT_EQ(QlnTableExportToDBase(table, dbf.c_str(), 1, nullptr, nullptr), 4);
  const std::string bytes = qlntest::ReadHostFile(dbf);
  EXPECT_NE(bytes.find("\x8Epfel"), std::string::npos);  // "Ä" is 0x8E in code page 850
  EXPECT_EQ(bytes.find("\xC4pfel"), std::string::npos);
  // Imported with the same character set, the text is the engine's again.
  const int16_t map[] = {1, 2};
  // The file is imported into the table it came from and its rows are appended: four records were
  // there, so record 5 is the copy of record 1, the one with the umlaut.
  ASSERT_EQ(QlnTableImportFromDBase(table, dbf.c_str(), 0, 1, map, 2, nullptr, 0, nullptr, nullptr), 4);
  ASSERT_EQ(QlnTableSetRecNo(table, 5), 5);
  char text[32] = {};
  QlnTableGetStr(table, "Name", text, 31);
  EXPECT_EQ(std::string(text), "\xC4pfel");
}

TEST_F(EngExport, EngineTablesAndWholeTableConversionsRoundTrip) {
  // The export creates the table under the given name in the session's own database, which is why
  // the same session can open it next.
  ASSERT_EQ(QlnTableExportToQln(table, "copy", nullptr, nullptr), 4);
  const int16_t copy = QlnSessOpenRelation(hdl, "copy", nullptr, 0, 0x0F, 0);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(QlnRltnRecordCount(copy), 4);
  EXPECT_EQ(QlnTableExportToQln(0, "x", nullptr, nullptr), -101);

  const std::string dbf = dir.File("whole.dbf");
  // The conversions take a session and a table name instead of a table handle, and return 0 for
  // success rather than a number of records.
  EXPECT_EQ(QlnConvertToDBase(hdl, "t", dbf.c_str(), nullptr), 0);
  EXPECT_EQ(QlnConvertFromDBase(hdl, dbf.c_str(), "back", nullptr), 0);
  const int16_t back = QlnSessOpenRelation(hdl, "back", nullptr, 0, 0x0F, 0);
  ASSERT_GT(back, 0);
  EXPECT_EQ(QlnRltnRecordCount(back), 4);
  EXPECT_LT(QlnConvertFromDBase(hdl, dbf.c_str(), "back", nullptr), 0);  // the table exists
  // Zero, a negative number and a number that no session here has are all refused with -105.
  for (int16_t bad : {0, -1, 99}) {
    EXPECT_EQ(QlnConvertToDBase(bad, "t", dbf.c_str(), nullptr), -105);
    EXPECT_EQ(QlnConvertFromDBase(bad, dbf.c_str(), "x", nullptr), -105);
  }
}

// A second table "in" of the same columns to import into.
class EngImport : public EngExport {
 protected:
  void SetUp() override {
    // The base sets up first, because the new table is created through the session it opened.
    EngExport::SetUp();
    const TQlnFieldSpec fields[] = {FieldSpec("Name", dt::ctString, 20), FieldSpec("Qty", dt::ctInteger)};
    ASSERT_EQ(QlnSessCreateRelation(hdl, "in", nullptr, nullptr, 0, 3, 2, fields, 0), 0);
    in = QlnSessOpenRelation(hdl, "in", nullptr, 0, 0x0F, 0);
    ASSERT_GT(in, 0);
    target = QlnTableCreate(in);
  }
  int16_t in = 0;
  int16_t target = 0;
  // Both tables have the same two columns in the same order, so field 1 goes with field 1 and
  // field 2 with field 2.
  const int16_t map[2] = {1, 2};
};

TEST_F(EngImport, DelimitedTextWrittenByPythonsCsvModuleIsImported) {
  if (!qlntest::ToolPresent("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string file = dir.File("in.csv");
  // The rows test the quoting: "a;b" holds the delimiter and the second name holds quotes, so the
  // csv module encloses both in quotes and doubles the inner ones. Its lines end with carriage
  // return and line feed.
  ASSERT_EQ(qlntest::RunTool("python3 -c \"import csv,sys; w=csv.writer(open(sys.argv[1],'w',newline=''), "
                             "delimiter=';'); w.writerow(['Name','Qty']); w.writerow(['a;b','7']); "
                             "w.writerow(['say \\\"hi\\\"','x']); w.writerow(['c','9'])\" " +
                                 file,
                             dir.File("err.txt")),
            0)
      << qlntest::ReadHostFile(dir.File("err.txt"));
  // Starts at -1, a value no count can have, so the check below also shows that the call wrote the
  // number.
  int32_t errors = -1;
  EXPECT_EQ(QlnTableImportFromSdf(target, file.c_str(), 0, ';', '"', 1, 0, map, 2, nullptr, 0, nullptr, &errors), 2);
  EXPECT_EQ(errors, 1);  // "x" is no number: that row is left out
  ASSERT_EQ(QlnTableFirst(target), 1);
  char text[32] = {};
  QlnTableGetStr(target, "Name", text, 31);
  EXPECT_EQ(std::string(text), "a;b");
  // A missing field map and a missing file name give -205, while a table handle of 0 gives -101.
  EXPECT_EQ(QlnTableImportFromSdf(target, file.c_str(), 0, ';', '"', 1, 0, nullptr, 2, nullptr, 0, nullptr, nullptr),
            -205);
  EXPECT_EQ(QlnTableImportFromSdf(target, "", 0, ';', '"', 1, 0, map, 2, nullptr, 0, nullptr, nullptr), -205);
  EXPECT_EQ(QlnTableImportFromSdf(0, file.c_str(), 0, ';', '"', 1, 0, map, 2, nullptr, 0, nullptr, nullptr), -101);
}

TEST_F(EngImport, DBaseFilesAndEngineTablesRoundTrip) {
  const std::string dbf = dir.File("out.dbf");
  ASSERT_EQ(QlnTableExportToDBase(table, dbf.c_str(), 0, nullptr, nullptr), 4);
  int32_t errors = -1;
  EXPECT_EQ(QlnTableImportFromDBase(target, dbf.c_str(), 0, 0, map, 2, nullptr, 1, nullptr, &errors), 4);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(QlnRltnRecordCount(in), 4);
  // A copy empties the table first.
  ASSERT_EQ(QlnTableExportToQln(table, "copy", nullptr, nullptr), 4);
  // The mode of 3 makes this a copy: the four rows of the dBase import go first, so the count is 4
  // and not 8.
  EXPECT_EQ(QlnTableImportFromQln(target, "copy", nullptr, 0, 3, map, 2, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(QlnRltnRecordCount(in), 4);
}

// The password and the number 77 are set when the table is created and have to be given again to
// open it. The failed import uses the right number, so the wrong password alone causes the
// refusal.
TEST_F(EngImport, AnEngineTableWithAPasswordOpensOnlyWithIt) {
  const TQlnFieldSpec fields[] = {FieldSpec("Name", dt::ctString, 20), FieldSpec("Qty", dt::ctInteger)};
  ASSERT_EQ(QlnSessCreateRelation(hdl, "secret", nullptr, "pw", 77, 3, 2, fields, 0), 0);
  const int16_t secret = QlnSessOpenRelation(hdl, "secret", "pw", 77, 0x0F, 0);
  ASSERT_GT(secret, 0);
  const int16_t writer = QlnTableCreate(secret);
  for (const char* name : {"s1", "s2"}) {
    ASSERT_EQ(QlnTableAppend(writer), 0);
    ASSERT_EQ(QlnTableSetStr(writer, "Name", name), 0);
    ASSERT_EQ(QlnTableAppendConfirm(writer), 0);
  }
  // The handle and then its relation are closed, so the imports below open the table by name with
  // just the password they are given.
  ASSERT_EQ(QlnTableDelete(writer), 0);
  ASSERT_EQ(QlnRltnClose(secret), 0);
  EXPECT_EQ(QlnTableImportFromQln(target, "secret", "wrong", 77, 0, map, 2, nullptr, 0, nullptr, nullptr), -205);
  // The refused import has added nothing to the target, so the successful one ends at exactly the
  // two records written.
  EXPECT_EQ(QlnRltnRecordCount(in), 0);
  EXPECT_EQ(QlnTableImportFromQln(target, "secret", "pw", 77, 0, map, 2, nullptr, 0, nullptr, nullptr), 2);
  EXPECT_EQ(QlnRltnRecordCount(in), 2);
}

}  // namespace
