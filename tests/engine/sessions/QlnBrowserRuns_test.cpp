// Table cursors on a table open exclusively: the rows a First, a Last or a
// step reads ahead serve the next moves while this session writes nothing
// to the table, and every write of its own, through any cursor or the
// relation, is seen by the next move. Counted in records read, never in
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnCursor.h"

namespace {

using qlntest::ByName;
using qlntest::ByQty;
using qlntest::Numbers;
using qlntest::TItem;
using QlnBrowser::TQlnBrowser;

// 600 items, the table open for this session alone (no lock file).
class ExclusiveRuns : public qlntest::CursorTest {
 protected:
  void SetUp() override { MakeItems(600, 0x10F); }
};

// A range moved to and read through reads each of its records once,
// whatever its length: the move's index search and read serve the First
// after it. A short range is read whole at the move, so that First again
// costs nothing, and each step taken from its rows, and First again, copies
// one index key: the row's into the cursor's position. The index's key that
// led to a record is its position: no key is made from the records read.
TEST_F(ExclusiveRuns, ARangeReadThroughReadsEachRecordOnce) {
  ASSERT_FALSE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  struct TCase {
    const char* Index;
    std::string Key;
    std::function<bool(const TItem&)> In;
    bool (*Less)(const TItem&, const TItem&);
    bool Short;
  };
  const std::vector<TCase> cases = {
      {"byname.ind", "N05", [](const TItem& t) { return t.Name == "N05"; }, ByName, true},  // 26 records
      {"byqty.ind", "7", [](const TItem& t) { return t.Qty == 7; }, ByQty, false},         // 60 records
      {"byqty.ind", "3", [](const TItem& t) { return t.Qty == 3; }, ByQty, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Index + (" " + k.Key));
    ASSERT_EQ(c.SetIndex(k.Index), 0);
    const Numbers expected = Ordered(k.In, k.Less);
    int64_t before = Rel().RecordsRead;
    const int64_t keysBefore = Rel().KeysMade;
    ASSERT_EQ(c.MoveRange(k.Key, ""), 0);
    Numbers walked;
    uint64_t copied = 0;
    if (c.First() == 1) {
      copied = c.RunKeysCopied();
      do {
        walked.push_back(c.CurRecNo);
        EXPECT_EQ(NameOf(c), model.at(static_cast<size_t>(c.CurRecNo - 1)).Name) << c.CurRecNo;
      } while (c.MoveBy(1) == 0 && walked.size() <= expected.size());
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(Rel().RecordsRead - before, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(Rel().KeysMade, keysBefore);
    if (k.Short) {
      EXPECT_EQ(c.RunKeysCopied() - copied, expected.size() - 1);
    }
    before = Rel().RecordsRead;
    copied = c.RunKeysCopied();
    const uint64_t slots = c.SlotsChecked();
    ASSERT_EQ(c.First(), 1);
    EXPECT_EQ(c.CurRecNo, expected.front());
    // The look for other users' changes passes the cursor's one table.
    EXPECT_EQ(c.SlotsChecked() - slots, 1U);
    if (k.Short) {
      EXPECT_EQ(Rel().RecordsRead, before);
      EXPECT_EQ(c.RunKeysCopied() - copied, 1U);
    }
  }
}

// A step along an index copies the bytes of the index's key once (the
// place it steps from), not the whole key buffer, in either direction and
// for keys of one part or two; the walk is the index's order all the same.
TEST_F(ExclusiveRuns, AStepCopiesOnlyTheKeysBytes) {
  TQlnBrowser& c = NewCursor();
  const auto all = [](const TItem&) { return true; };
  struct TCase {
    const char* Index;
    bool (*Less)(const TItem&, const TItem&);
  };
  for (const TCase& k : {TCase{"byname.ind", ByName}, TCase{"byqty.ind", ByQty}}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(k.Index) + (forward ? " forward" : " backward"));
      ASSERT_EQ(c.SetIndex(k.Index), 0);
      const uint64_t keyBytes = Rel().IndexFiles.at(c.IndexNo)->Header.KeySize;
      ASSERT_GT(keyBytes, 4U);
      ASSERT_LT(keyBytes, sizeof(QlnRelation::TKeyBuffer));
      Numbers expected = Ordered(all, k.Less);
      if (!forward) std::reverse(expected.begin(), expected.end());
      Numbers walked;
      ASSERT_EQ(forward ? c.First() : c.Last(), 1);
      uint64_t copied = c.StepKeyBytesCopied();
      do {
        walked.push_back(c.CurRecNo);
        EXPECT_EQ(NameOf(c), model.at(static_cast<size_t>(c.CurRecNo - 1)).Name) << c.CurRecNo;
        if (walked.size() > 1) {
          EXPECT_EQ(c.StepKeyBytesCopied() - copied, keyBytes) << c.CurRecNo;
        }
        copied = c.StepKeyBytesCopied();
      } while (c.MoveBy(forward ? 1 : -1) == 0 && walked.size() <= expected.size());
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(c.CurRecNo, expected.back());
    }
  }
}

// What a cursor read ahead gives way to this session's own writes: another
// cursor's edit, the relation's append and deletion (also of the last
// record, which moves none). The next First, Last, step or move to a record
// number shows the table as it is.
TEST_F(ExclusiveRuns, ThisSessionsWritesEndWhatWasReadAhead) {
  TQlnBrowser& c = NewCursor();
  TQlnBrowser& other = NewCursor();
  ASSERT_EQ(c.SetIndex("byname.ind"), 0);
  ASSERT_EQ(c.MoveRange("N05", ""), 0);
  const auto inRange = [](const TItem& t) { return t.Name == "N05"; };
  // An item of the range with a name of another: i * 7 mod 23 == 5.
  const auto editName = [&](int32_t recNo, const std::string& name) {
    ASSERT_EQ(other.SetRecordNo(recNo), recNo);
    ASSERT_EQ(other.Edit(), 0);
    ASSERT_EQ(other.SetFieldAsString(nullptr, "Name", name), 0);
    ASSERT_EQ(other.EditConfirm(), 0);
    model[static_cast<size_t>(recNo - 1)].Name = name;
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"another cursor renames a record of the range", [&] { editName(Ordered(inRange, ByName).front(), "N06"); }},
      {"another cursor renames a record into the range", [&] { editName(1, "N05"); }},
      {"the relation appends one of the range", [&] { Append({"N05", 1, 1.5}); }},
      {"the relation deletes the range's first", [&] { Delete(Ordered(inRange, ByName).front()); }},
      {"the relation deletes the last record, one of the range",
       [&] {
         Append({"N05", 2, 3.0});
         Delete(static_cast<int32_t>(model.size()));
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Read ahead from the first, or the last, and taken up.
    const bool fromLast = i % 2 == 1;
    ASSERT_EQ(fromLast ? c.Last() : c.First(), 1);
    while (c.MoveBy(fromLast ? -1 : 1) == 0) {
    }
    ASSERT_EQ(fromLast ? c.Last() : c.First(), 1);
    cases[i].Change();
    if (HasFatalFailure()) return;
    const Numbers expected = Ordered(inRange, ByName);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(fromLast ? c.Last() : c.First(), 1);
    EXPECT_EQ(c.CurRecNo, fromLast ? expected.back() : expected.front());
    Numbers walked{c.CurRecNo};
    while (c.MoveBy(fromLast ? -1 : 1) == 0 && walked.size() <= expected.size()) walked.push_back(c.CurRecNo);
    if (fromLast) walked = qlntest::Reversed(walked);
    EXPECT_EQ(walked, expected);
    // Every record number of the table: those of the range are moved to,
    // the others refused.
    for (int32_t recNo = 1; recNo <= static_cast<int32_t>(model.size()); ++recNo) {
      const bool in = inRange(model[static_cast<size_t>(recNo - 1)]);
      EXPECT_EQ(c.SetRecordNo(recNo), in ? recNo : QlnCode::NoRecord) << recNo;
      if (in) {
        EXPECT_EQ(NameOf(c), "N05") << recNo;
      }
    }
  }
}

// 600 items of a shared table (a lock file beside it).
class SharedRuns : public qlntest::CursorTest {
 protected:
  void SetUp() override { MakeItems(600); }
};

// A walk of a shared table reads rows ahead also while this session holds
// the table's read or write lock: a share of one look per run of rows, not
// a look per step; every row in its order, and a record another cursor of
// this session writes meanwhile is read anew.
TEST_F(SharedRuns, AWalkUnderTheSessionsOwnLockReadsAhead) {
  ASSERT_TRUE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  TQlnBrowser& other = NewCursor();
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write lock" : "read lock");
    ASSERT_EQ(write ? Rel().WaitWrite() : Rel().WaitRead(), 0);
    for (const bool forward : {true, false}) {
      const uint64_t before = QlnCursor::FreshReads();
      Numbers expected = Ordered([](const TItem&) { return true; }, [](const TItem&, const TItem&) { return false; });
      if (!forward) expected = qlntest::Reversed(expected);
      EXPECT_EQ(Walk(c, forward), expected);
      EXPECT_LE(QlnCursor::FreshReads() - before, expected.size() / 32);
    }
    // Ahead of the cursor, another cursor renames a record.
    ASSERT_EQ(c.First(), 1);
    ASSERT_EQ(c.MoveBy(1), 0);
    ASSERT_EQ(other.SetRecordNo(5), 5);
    ASSERT_EQ(other.Edit(), 0);
    const std::string name = write ? "W5" : "R5";
    ASSERT_EQ(other.SetFieldAsString(nullptr, "Name", name), 0);
    ASSERT_EQ(other.EditConfirm(), 0);
    model[4].Name = name;
    ASSERT_EQ(c.MoveBy(1), 0);
    ASSERT_EQ(c.MoveBy(1), 0);
    ASSERT_EQ(c.MoveBy(1), 0);
    EXPECT_EQ(c.CurRecNo, 5);
    EXPECT_EQ(NameOf(c), name);
    ASSERT_EQ(write ? Rel().EndWrite() : Rel().EndRead(), 0);
  }
}

// A walk along an index of a shared table asks whether the cursor is
// still alive once per step, whatever the rows read ahead of it take; each
// step through the index copies the index key's bytes once, and the rows
// the steps read ahead become the cursor's record without a copy (only
// those First read ahead are copied).
TEST_F(SharedRuns, AWalkChecksTheCursorOncePerStep) {
  ASSERT_TRUE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  const uint64_t ahead = c.RowsReadAhead();
  // The index's First reads the run of rows that First takes again.
  ASSERT_EQ(c.SetIndex("byname.ind"), 0);
  const uint64_t firstRun = c.RowsReadAhead() - ahead;
  const uint64_t keyBytes = Rel().IndexFiles.at(c.IndexNo)->Header.KeySize;
  const Numbers expected = Ordered([](const TItem&) { return true; }, ByName);
  const uint64_t looks = QlnCursor::FreshReads();
  const uint64_t checks = c.AliveChecks();
  const uint64_t copied = c.StepKeyBytesCopied();
  const uint64_t rowsCopied = c.RunRowsCopied();
  ASSERT_EQ(c.First(), 1);
  Numbers walked;
  do {
    walked.push_back(c.CurRecNo);
    EXPECT_EQ(NameOf(c), model.at(static_cast<size_t>(c.CurRecNo - 1)).Name) << c.CurRecNo;
  } while (c.MoveBy(1) == 0 && walked.size() <= expected.size());
  EXPECT_EQ(walked, expected);
  const uint64_t steps = expected.size();
  const uint64_t looked = QlnCursor::FreshReads() - looks;
  EXPECT_LE(looked, steps / 32);
  EXPECT_GT(c.RowsReadAhead() - ahead, steps / 2);
  // A step, and the few checks of each look at the table.
  EXPECT_LE(c.AliveChecks() - checks, steps + 4 * (looked + 1));
  // Each row's step once, and the step past the end of each run.
  EXPECT_LE(c.StepKeyBytesCopied() - copied, (steps + looked + 1) * keyBytes);
  EXPECT_LE(c.RunRowsCopied() - rowsCopied, firstRun);
}

// A subset that a cursor walks alone is marked under one look at the
// shared table, which also reads its first row: the First after the
// marking takes that row without a look of its own, for each new subset.
// A record another cursor writes after the marking is read as it is then.
TEST_F(SharedRuns, MarkingASubsetReadsItsFirstRow) {
  ASSERT_TRUE(Rel().LockFile->NetMode);
  TQlnBrowser& c = NewCursor();
  TQlnBrowser& other = NewCursor();
  for (const char16_t* condition : {u"Qty = 3", u"Qty = 7", u"Qty > 8"}) {
    SCOPED_TRACE(std::string(condition, condition + std::char_traits<char16_t>::length(condition)));
    ASSERT_EQ(c.SetSubsetFilter(condition, 1), 0);
    ASSERT_EQ(c.Recalc(), 0);
    const uint64_t before = QlnCursor::FreshReads();
    ASSERT_EQ(c.First(), 1);
    EXPECT_EQ(QlnCursor::FreshReads(), before);
    const int32_t first = c.CurRecNo;
    EXPECT_EQ(NameOf(c), model.at(static_cast<size_t>(first - 1)).Name);
    Numbers walked = Walk(c, true);
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(walked.front(), first);
    std::sort(walked.begin(), walked.end());
    const std::u16string text(condition);
    EXPECT_EQ(walked, Ordered(
                          [&](const TItem& t) {
                            return text == u"Qty = 3" ? t.Qty == 3 : text == u"Qty = 7" ? t.Qty == 7 : t.Qty > 8;
                          },
                          [](const TItem&, const TItem&) { return false; }));
    // Written after the marking: First reads it anew.
    ASSERT_EQ(c.Recalc(), 0);
    ASSERT_EQ(other.SetRecordNo(first), first);
    ASSERT_EQ(other.Edit(), 0);
    ASSERT_EQ(other.SetFieldAsString(nullptr, "Name", "F" + std::to_string(first)), 0);
    ASSERT_EQ(other.EditConfirm(), 0);
    model[static_cast<size_t>(first - 1)].Name = "F" + std::to_string(first);
    ASSERT_EQ(c.First(), 1);
    EXPECT_EQ(c.CurRecNo, first);
    EXPECT_EQ(NameOf(c), "F" + std::to_string(first));
  }
}

}  // namespace
