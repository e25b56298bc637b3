// Table handles, the notifications that reach cursors from the table layer,
// the index-deletion checks, and cursors whose table or session went away.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "TableDefsFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "tables/Qln00.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnCursor::Browsers;
using QlnCursor::GetCursor;
using QlnBrowser::ValidTableHdl;
using qlntest::MarkNumbers;
using qlntest::Numbers;
using Cursors = qlntest::CursorTest;

TEST_F(Cursors, HandlesTakeTheLowestFreeSlotUpTo255) {
  std::vector<std::unique_ptr<TQlnBrowser>> all;
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) {
    all.push_back(std::make_unique<TQlnBrowser>(0, &session, kHdl));
    ASSERT_EQ(all.back()->RegisterHandle(), h);
    EXPECT_EQ(all.back()->TableHdl, h);
    EXPECT_TRUE(ValidTableHdl(h));
  }
  TQlnBrowser extra(0, &session, kHdl);
  EXPECT_EQ(extra.RegisterHandle(), 0);
  EXPECT_EQ(extra.TableHdl, 0);
  const auto before = Browsers;
  EXPECT_EQ(Browsers, before);
  // A freed cursor leaves its slot, which the next registration takes.
  all[99].reset();
  EXPECT_EQ(GetCursor(100), nullptr);
  EXPECT_EQ(extra.RegisterHandle(), 100);
  extra.UnregisterHandle();
  all.clear();
  for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h) ASSERT_EQ(GetCursor(h), nullptr) << h;
}

TEST_F(Cursors, InvalidHandlesAreRefused) {
  TQlnBrowser& c = NewCursor();
  for (int16_t h : {int16_t{0}, int16_t{256}, int16_t{-1}, int16_t{-32768}, int16_t{32767},
                    static_cast<int16_t>(c.TableHdl + 1)}) {
    EXPECT_FALSE(ValidTableHdl(h)) << h;
    EXPECT_EQ(GetCursor(h), nullptr) << h;
    EXPECT_EQ(QlnBrowser::GetBrowser(h), nullptr) << h;
    QlnBrowser::RestoreTable(h);  // does nothing
  }
  EXPECT_TRUE(ValidTableHdl(c.TableHdl));
}

TEST_F(Cursors, AChangeMakesTheOtherCursorsOfTheSessionDirty) {
  TQlnBrowser& a = NewCursor();
  TQlnBrowser& b = NewCursor();
  TQlnBrowser& c = NewCursor();
  QlnCursor::DoSetDirtyBrowsers(1, kHdl, b.TableHdl);
  EXPECT_TRUE(a.Dirty);
  EXPECT_FALSE(b.Dirty);  // the cursor that changed the table
  EXPECT_TRUE(c.Dirty);
  // Another session's or another table's change leaves them.
  a.Dirty = c.Dirty = false;
  QlnCursor::DoSetDirtyBrowsers(2, kHdl, 0);
  QlnCursor::DoSetDirtyBrowsers(1, kHdl + 1, 0);
  EXPECT_FALSE(a.Dirty);
  EXPECT_FALSE(c.Dirty);
  EXPECT_THROW(QlnCursor::DoSetDirtyBrowsers(1, kHdl, -1), rtl::EAssertionFailed);
  // A change through the relation reaches them; the next First recomputes.
  ASSERT_EQ(a.SetFilter(u"Qty = 2", 1), 0);
  Append({"N50", 2, 1});
  EXPECT_TRUE(a.Dirty);
  ASSERT_EQ(a.First(), 1);
  EXPECT_FALSE(a.Dirty);
  EXPECT_TRUE(QlnMarks::TestMark(a.FilterMarks, 61));
}

// The notifications walk the slots that may hold a cursor: a cursor above
// freed slots, one in a slot freed at the top and one registered after the
// array was cleared from outside are all reached.
TEST_F(Cursors, NotificationsReachCursorsWhateverSlotsWereFreedBelowOrAbove) {
  TQlnBrowser& low = NewCursor();
  TQlnBrowser& middle = NewCursor();
  TQlnBrowser& top = NewCursor();
  TQlnBrowser& editor = NewCursor();
  ASSERT_EQ(top.SetRecordNo(60), 60);
  low.UnregisterHandle();
  middle.UnregisterHandle();
  editor.UnregisterHandle();
  ASSERT_EQ(editor.RegisterHandle(), 1);
  QlnCursor::DoSetDirtyBrowsers(1, kHdl, editor.TableHdl);
  EXPECT_TRUE(top.Dirty);
  Delete(7);
  EXPECT_EQ(top.CurRecNo, 7);  // the last record moved into the hole
  QlnCursor::DoRelationEmptied(top.RltnHdl);
  EXPECT_EQ(top.CurRecNo, 0);

  // The top cursor leaves; the next one takes a slot below it.
  top.UnregisterHandle();
  ASSERT_EQ(middle.RegisterHandle(), 2);
  middle.Dirty = false;
  QlnCursor::DoSetDirtyBrowsers(1, kHdl, editor.TableHdl);
  EXPECT_TRUE(middle.Dirty);

  // Cleared from outside, as the engine interface does when it starts.
  Browsers.fill(nullptr);
  ASSERT_EQ(low.RegisterHandle(), 1);
  ASSERT_EQ(top.RegisterHandle(), 2);
  top.Dirty = false;
  QlnCursor::DoSetDirtyBrowsers(1, kHdl, low.TableHdl);
  EXPECT_TRUE(top.Dirty);
}

TEST_F(Cursors, ADeletionMovesTheMarksAndPositionsOfTheOtherCursors) {
  TQlnBrowser& onLast = NewCursor();
  TQlnBrowser& onDeleted = NewCursor();
  TQlnBrowser& marked = NewCursor();
  TQlnBrowser& editing = NewCursor();
  ASSERT_EQ(onLast.SetRecordNo(60), 60);
  ASSERT_EQ(onDeleted.SetRecordNo(10), 10);
  for (int32_t n : {10, 60, 5}) QlnMarks::SetMark(marked.FilterMarks, n);
  for (int32_t n : {4, 10, 60}) QlnMarks::SetMark(marked.AccessMarks, n);
  marked.AccessKind = QlnRelation::MarkZgr;
  ASSERT_EQ(marked.SetRecordNo(10), 10);
  // An edit in progress on the last record.
  ASSERT_EQ(editing.SetRecordNo(60), 60);
  ++editing.EditCount;
  ASSERT_EQ(Rel().DataFile->SetAsString(editing.RecBuffer.data(), 1, "EDITED"), 0);
  std::vector<int32_t> told;
  static std::vector<int32_t>* seen = nullptr;
  seen = &told;
  onLast.RecordDeletedCallback = [](int16_t, int16_t, int32_t deleted, int32_t moved) {
    seen->push_back(deleted);
    seen->push_back(moved);
  };

  Delete(10);
  EXPECT_EQ(told, (Numbers{10, 60}));
  // The last record moved into the hole: the cursor on it follows.
  EXPECT_EQ(onLast.CurRecNo, 10);
  EXPECT_EQ(NameOf(onLast), model[9].Name);
  // The cursor on the deleted record reads the record now at its number
  // first, then steps on.
  EXPECT_TRUE(onDeleted.ReRead);
  ASSERT_EQ(onDeleted.MoveBy(1), 0);
  EXPECT_EQ(onDeleted.CurRecNo, 11);
  EXPECT_FALSE(onDeleted.ReRead);
  // The deleted record leaves the lists; the moved one takes its number.
  EXPECT_EQ(MarkNumbers(marked.FilterMarks), (Numbers{10, 5}));
  EXPECT_EQ(MarkNumbers(marked.AccessMarks), (Numbers{4, 10}));
  EXPECT_EQ(marked.CurRecNo, 10);  // the next mark was the moved record
  // The editing cursor follows its record and keeps its changes.
  EXPECT_EQ(editing.CurRecNo, 10);
  EXPECT_EQ(NameOf(editing), "EDITED");
  --editing.EditCount;
  seen = nullptr;
  onLast.RecordDeletedCallback = nullptr;

  // Deleting the last record moves nothing; a cursor on it stands on the
  // new last record.
  ASSERT_EQ(onLast.SetRecordNo(59), 59);
  Delete(59);
  EXPECT_EQ(onLast.CurRecNo, 58);
}

TEST_F(Cursors, EmptyingTheTableEmptiesTheCursors) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetFilter(u"Qty = 1", 1), 0);
  ASSERT_EQ(c.ActivateFilter(true), 0);
  ASSERT_GT(c.AccessMarks.Count, 0);
  ASSERT_EQ(Rel().ClearDat(), 0);
  EXPECT_EQ(c.AccessMarks.Count, 0);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  EXPECT_EQ(c.CurRecNo, 0);
  EXPECT_EQ(std::count(c.RecBuffer.begin(), c.RecBuffer.end(), 0), c.RecordSize);
}

TEST_F(Cursors, AnIndexInUseCannotBeDeletedAndLaterIndexesAreRenumbered) {
  QlnCursor::InstallIndexChecks(session);
  TQlnBrowser& onName = NewCursor();
  TQlnBrowser& onPrice = NewCursor();
  ASSERT_EQ(onName.SetAccess("byname.ind", false), 0);
  ASSERT_EQ(onPrice.SetAccess("byprice.ind", false), 0);
  const uint8_t name = onName.IndexNo, price = onPrice.IndexNo;
  ASSERT_LT(name, price);
  EXPECT_NE(Rel().DelInd(name), 0);
  EXPECT_EQ(Services().LastError, -QlnErr::IndexInUse);
  EXPECT_EQ(Rel().IndexNames[name], "byname.ind");
  // Off the index, it goes; the cursor on a later index follows.
  ASSERT_EQ(onName.SetAccess("Nummer", false), 0);
  ASSERT_EQ(Rel().DelInd(name), 0);
  EXPECT_EQ(onPrice.IndexNo, price - 1);
  const Numbers byPrice = Walk(onPrice, true);
  EXPECT_EQ(byPrice, Ordered(qlntest::All, qlntest::ByPrice));
}

TEST_F(Cursors, ACursorWhoseTableWasClosedOrReplacedAnswersAnError) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(session.CloseRelation(kHdl, QlnSession::rfmNone), 0);
  EXPECT_EQ(c.First(), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.MoveBy(1), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.SetRecordNo(3), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.SetFilter(u"Qty = 1", 1), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.Mark(u"Qty = 1", 1, nullptr), QlnCode::InvalidRltnHdl);
  std::string text;
  EXPECT_EQ(c.GetMemo(1, text), QlnCode::InvalidRltnHdl);
  // A table of another structure opened into the same slot: still stale.
  ASSERT_EQ(qlntest::MakeTable(session, "wide.dat", {{"Text", QlnDataFile::ctString, 200}}), 0);
  ASSERT_EQ(Open("wide"), kHdl);
  EXPECT_EQ(c.First(), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.Last(), QlnCode::InvalidRltnHdl);
  std::vector<uint8_t> record(1000);
  EXPECT_EQ(c.GetRecord(record.data()), QlnCode::InvalidRltnHdl);
  // A new cursor on the slot works.
  TQlnBrowser& fresh = NewCursor();
  EXPECT_EQ(fresh.First(), QlnCode::NoRecord);
  // Closing the session makes every cursor stale.
  EXPECT_EQ(session.Close(), 0);
  EXPECT_EQ(fresh.First(), QlnCode::InvalidRltnHdl);
}

// A restructure replaces the table under its slot: a cursor made before
// it never reads the new records through the old record size.
TEST_F(Cursors, ACursorOnARestructuredTableAnswersAnError) {
  TQlnBrowser& before = NewCursor();
  ASSERT_EQ(before.First(), 1);
  const std::vector<QlnTypes::TQlnFieldSpec> wider = {
      qlntest::Col("Name", QlnDataFile::ctString, 12, "", 0, 1), qlntest::Col("Qty", QlnDataFile::ctInteger, 4, "", 0, 2),
      qlntest::Col("Price", QlnDataFile::ctFloat, 8, "", 0, 3), qlntest::Col("Note", QlnDataFile::ctString, 40)};
  ASSERT_EQ(session.AlterRelation(QlnSession::TQlnSession::GetRltnIdx(kHdl), "", "", 0, 3, wider, nullptr), 0)
      << Services().LastErrorText;
  EXPECT_EQ(before.First(), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(before.SetRecordNo(2), QlnCode::InvalidRltnHdl);
  std::vector<uint8_t> record(1000);
  EXPECT_EQ(before.GetRecord(record.data()), QlnCode::InvalidRltnHdl);
  // A cursor made afterwards walks the new table, every record kept.
  TQlnBrowser& after = NewCursor();
  ASSERT_EQ(after.First(), 1);
  EXPECT_EQ(Rel().DataFile->VisibleCount, 4);
  EXPECT_EQ(after.GetRecordCount(), 60);
}

TEST_F(Cursors, ACursorOutlivingItsSessionAnswersAnError) {
  auto other = std::make_unique<QlnSession::TQlnSession>();
  qlntest::TempDir otherDir;
  ASSERT_EQ(qlntest::OpenSession(*other, otherDir.Path(), 3), 0);
  ASSERT_EQ(qlntest::MakeTable(*other, "t.dat"), 0);
  const int16_t hdl = other->OpenRelation("t", "", 0, 0x0F, false, true);
  ASSERT_GT(hdl, 0);
  TQlnBrowser c(0, other.get(), QlnSession::TQlnSession::GetRltnIdx(hdl));
  ASSERT_GT(c.RegisterHandle(), 0);
  ASSERT_EQ(c.Open(), 0);
  other.reset();
  EXPECT_EQ(c.First(), QlnCode::InvalidRltnHdl);
  EXPECT_EQ(c.SessionHdl(), 0);
  QlnCursor::DoSetDirtyBrowsers(3, 1, 0);  // reaches no freed session
  QlnCursor::DoRelationEmptied(hdl);
  c.UnregisterHandle();
}

TEST_F(Cursors, StateHandedToTheRelationAndBack) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetAccess("byname.ind", false), 0);
  ASSERT_EQ(c.SetRangeText("N05", "N09"), 0);
  ASSERT_EQ(c.First(), 1);
  QlnBrowser::RestoreTable(c.TableHdl);
  QlnRelation::TQlnRelation& r = Rel();
  EXPECT_EQ(r.DataFile->CurRecNo, c.CurRecNo);
  EXPECT_EQ(r.AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(r.CurIndex, c.IndexNo);
  ASSERT_TRUE(r.RangeStart);
  EXPECT_NE(r.RangeStart.get(), c.RangeStart.get());  // a copy
  // The relation walks on from there within the range.
  int16_t code = 0;
  const int32_t next = r.NaechsteRecNr(true, code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(c.MoveBy(1), 0);
  EXPECT_EQ(next, c.CurRecNo);
  r.ClrFilter();
}

}  // namespace
