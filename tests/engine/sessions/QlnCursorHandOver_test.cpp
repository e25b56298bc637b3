// A cursor's state handed to its relation and back, the primary relation
// changed for a cursor, re-reading after the session's own changes, fields
// by name and clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CursorFixture.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnStack.h"

namespace {

using QlnBrowser::TQlnBrowser;

class HandOver : public qlntest::CursorTest {};

// Deletes the record under an index cursor and checks that Update finds the place again by key,
// not by number, since the deletion renumbers the last record.
TEST_F(HandOver, UpdateRereadsTheRecordAndItsKeyAfterADeletion) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetAccess("byname.ind", false), 0);
  ASSERT_EQ(c.SetRecordNo(5), 5);
  EXPECT_EQ(c.Update(), 0);  // nothing to do without the re-read flag
  // The session deletes the cursor's record; the last one moves there.
  // The cursor stands on the record whose key followed the deleted one's
  // (in the deleted one's number when that is the moved record).
  const std::vector<int32_t> before = Ordered(qlntest::All, qlntest::ByName);
  const auto was = std::find(before.begin(), before.end(), 5);
  // Record 5 must not be the last by name, or there would be no following key to land on and the
  // dereferences below would run past the end.
  ASSERT_NE(was + 1, before.end());
  const std::string name = model[static_cast<size_t>(*(was + 1) - 1)].Name;
  // With 60 records, a follower numbered 60 moves into the hole and is then found as 5; a follower
  // numbered 12 stays 12.
  const int32_t following = *(was + 1) == static_cast<int32_t>(model.size()) ? 5 : *(was + 1);
  Delete(5);
  // The deletion itself sets the flag through the cursor notifications. Without it Update would
  // return 0 and do nothing, as above.
  ASSERT_TRUE(c.ReRead);
  ASSERT_EQ(c.Update(), 0);
  EXPECT_FALSE(c.ReRead);
  EXPECT_EQ(c.CurRecNo, following);
  EXPECT_EQ(NameOf(c), name);
  // The key walk goes on from there.
  const std::vector<int32_t> order = Ordered(qlntest::All, qlntest::ByName);
  // The order is computed anew because the numbers gathered before the deletion no longer hold.
  const auto at = std::find(order.begin(), order.end(), following);
  ASSERT_NE(at + 1, order.end());
  ASSERT_EQ(c.MoveBy(1), 0);
  EXPECT_EQ(c.CurRecNo, *(at + 1));
}

TEST_F(HandOver, FieldsByNameAndByReference) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRecordNo(8), 8);
  std::string s;
  // With nullptr for the buffer the cursor's own record is read. Record numbers start at 1, so
  // record 8 is model[7].
  ASSERT_EQ(c.GetFieldAsString(nullptr, "Name", s, 255), 0);
  EXPECT_EQ(s, model[7].Name);
  ASSERT_EQ(c.GetFieldAsString(nullptr, "Name", s, 2), 0);
  EXPECT_EQ(s, model[7].Name.substr(0, 2));
  EXPECT_EQ(c.GetFieldAsString(nullptr, "Nothing", s, 255), QlnCode::InvalidExpression);
  // Only a plain field name is accepted; an expression over a valid field is refused like an
  // unknown name.
  EXPECT_EQ(c.GetFieldAsString(nullptr, "Qty + 1", s, 255), QlnCode::InvalidExpression);
  EXPECT_TRUE(c.CanModify());
  std::vector<uint8_t> other = c.RecBuffer;
  EXPECT_TRUE(c.RecordFieldsEqual(c.RecBuffer.data(), other.data()));
  // Changes the copy alone, so the comparison must see a difference in column 2.
  ASSERT_EQ(Rel().DataFile->SetAsString(other.data(), 2, "99"), 0);
  EXPECT_FALSE(c.RecordFieldsEqual(c.RecBuffer.data(), other.data()));
}

TEST_F(HandOver, AClonedCursorSharesTheTableButNotThePosition) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRecordNo(9), 9);
  TQlnBrowser clone(0, c);
  EXPECT_EQ(clone.RecordSize, c.RecordSize);
  EXPECT_EQ(clone.CurRecNo, 0);
  EXPECT_EQ(std::count(clone.RecBuffer.begin(), clone.RecBuffer.end(), 0), clone.RecordSize);
  ASSERT_EQ(clone.First(), 1);
  EXPECT_EQ(clone.CurRecNo, 1);
  EXPECT_EQ(c.CurRecNo, 9);
}

// A session of the session list, as the engine interface makes them.
class ListedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside Open returns only from Open; the macro stops SetUp as well, before
    // the session pointer is used.
    ASSERT_NO_FATAL_FAILURE(listed.Open(dir.Path()));
    handle = listed.handle;
    s = listed.session;
    ASSERT_EQ(qlntest::MakeTable(*s, "orders.dat", {{"Cust"}, {"Amount", QlnDataFile::ctFloat, 8}}), 0);
    ASSERT_EQ(qlntest::MakeTable(*s, "custs.dat", {{"Cust"}, {"City"}}), 0);
    orders = s->OpenRelation("orders", "", 0, 0x0F, false, true);
    custs = s->OpenRelation("custs", "", 0, 0x0F, false, true);
    ASSERT_GT(custs, orders);
    // Relation 1 is orders, the first one opened. Its records carry "r1" to "r9" in the first
    // column.
    ASSERT_EQ(qlntest::AppendRecords(*s->GetRelation(1), 9), 0);
  }

  // Declared before the session so that it is destroyed after it.
  qlntest::TempDir dir;
  qlntest::SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* s = nullptr;
  int16_t orders = 0, custs = 0;
};

TEST_F(ListedSession, ThePrimaryRelationChangesAndComesBack) {
  s->SetFileNo(custs);
  // The return value is the previous primary relation, which the caller hands to ResetPrimaryRltn
  // to go back.
  EXPECT_EQ(QlnCursor::ChangePrimaryRltn(orders, ""), custs);
  EXPECT_EQ(s->GetFileNo(), orders);
  EXPECT_EQ(QlnCursor::ChangePrimaryRltn(orders, "$nothing.Cust = $custs[Cust]"), 0);
  EXPECT_NE(s->Services->LastError, 0);
  EXPECT_EQ(QlnCursor::ChangePrimaryRltn(0, ""), 0);
  // Returning orders also shows that the two failed calls above left the primary relation alone.
  EXPECT_EQ(QlnCursor::ResetPrimaryRltn(custs), orders);
  EXPECT_EQ(s->GetFileNo(), custs);
  EXPECT_EQ(QlnCursor::ResetPrimaryRltn(-5), -QlnErr::RelationHandleUsed);
}

TEST_F(ListedSession, ACursorLendsItsStateForAnEvaluationAndTakesItBack) {
  TQlnBrowser c(0, s, 1);
  ASSERT_GT(c.RegisterHandle(), 0);
  ASSERT_EQ(c.Open(), 0);
  for (int32_t n : {2, 6}) QlnMarks::SetMark(c.FilterMarks, n);
  ASSERT_EQ(c.SetAccess("Markierung", true), 0);
  ASSERT_EQ(c.Last(), 1);
  QlnRelation::TQlnRelation& r = *s->GetRelation(1);
  // The relation gets a position, access and mark unlike the cursor's, so the checks can tell
  // whose state is in place.
  r.DataFile->CurRecNo = 4;
  ASSERT_EQ(r.ReadDat(), 0);
  QlnRelation::TQlnRelation::markiere(orders, 9);
  const QlnStack::TStackPosition depth = s->Services->Stack->GetStackPosition();

  c.RestoreTable1();
  EXPECT_EQ(r.DataFile->CurRecNo, 6);
  EXPECT_EQ(r.AccessKind, QlnRelation::MarkZgr);
  EXPECT_EQ(r.Marks.First, c.AccessMarks.First);  // shared, not copied
  std::string name;
  r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, name, 255);
  EXPECT_EQ(name, "r6");
  // Takes the session handle, not the cursor's, and undoes the latest hand-over. The equal stack
  // depth shows that nothing of it is left behind.
  QlnBrowser::QlnTableUnrestore1(handle);
  EXPECT_EQ(s->Services->Stack->GetStackPosition(), depth);
  EXPECT_EQ(r.DataFile->CurRecNo, 4);
  EXPECT_EQ(r.AccessKind, QlnRelation::NummerZgr);
  ASSERT_EQ(r.Marks.Count, 1);
  EXPECT_EQ(r.Marks.First->RecNo, 9);
  EXPECT_EQ(c.AccessMarks.Count, 2);
  // Drops the relation's own mark 9 before the next hand-over. This must wait until the state is
  // taken back, as until then the list is the cursor's.
  r.KillMark();

  // A copy of the state stays with the relation.
  QlnBrowser::QlnTableRestoreFiles(c.TableHdl);
  EXPECT_EQ(r.DataFile->CurRecNo, 6);
  ASSERT_EQ(r.Marks.Count, 2);
  EXPECT_NE(r.Marks.First, c.AccessMarks.First);
  // This list is the relation's own copy, so clearing it leaves the cursor's marks untouched.
  r.KillMark();
  c.UnregisterHandle();
}

}  // namespace
