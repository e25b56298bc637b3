// Bulk operations and master/detail links of table cursors: deleting the
// marked records against a model (also many, with an index), search and
// replace with a condition, a break and a transaction, saved positions and
// linked detail cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "IndexCheck.h"
#include "RecordingClock.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnStack.h"
#include "platform/WinClock.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSessionList.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnDataFile::ctInteger;
using QlnDataFile::ctString;

class CursorBulkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(listed.Open(dir.Path()));
    handle = listed.handle;
    session = listed.session;
    ASSERT_EQ(qlntest::MakeTable(*session, "items.dat", {{"Name", ctString, 12}, {"Qty", ctInteger, 4}}), 0);
    ASSERT_EQ(session->OpenRelation("items", "", 0, 0x0F, false, true), 1);
    for (int i = 1; i <= 30; ++i) {
      QlnRelation::TQlnRelation& r = Rel();
      r.DataFile->NewDat();
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "r" + std::to_string(i));
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, std::to_string(i % 10));
      ASSERT_EQ(r.AppendRec(true, 0), 0);
      model.push_back("r" + std::to_string(i));
    }
    ASSERT_EQ(session->ChangeFile(session->CalcRltnHdl(1)), 0);
  }
  void TearDown() override {
    for (auto& c : cursors) c->UnregisterHandle();
    cursors.clear();
  }

  QlnRelation::TQlnRelation& Rel(QlnServices::TQlnRltnIdx i = 1) { return *session->GetRelation(i); }

  TQlnBrowser& NewCursor(QlnServices::TQlnRltnIdx i = 1) {
    auto c = std::make_unique<TQlnBrowser>(0, session, i);
    EXPECT_GT(c->RegisterHandle(), 0);
    EXPECT_EQ(c->Open(), 0);
    EXPECT_EQ(c->SetColumns("", ""), 0);
    cursors.push_back(std::move(c));
    return *cursors.back();
  }

  std::vector<std::string> Names(QlnServices::TQlnRltnIdx i = 1, uint16_t column = 1) {
    std::vector<std::string> names;
    QlnRelation::TQlnRelation& r = Rel(i);
    for (int32_t n = 1; n <= r.DataFile->RecCount; ++n) {
      EXPECT_EQ(r.ReadRec(n), 0);
      std::string s;
      r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), column, s, 255);
      names.push_back(s);
    }
    return names;
  }

  std::string NameOf(TQlnBrowser& c) {
    std::string s;
    Rel(c.RltnIdx).DataFile->GetAsString(c.RecBuffer.data(), 1, s, 255);
    return s;
  }

  // "custs" (Id auto-increment with the ID index on Cust: Ann, Bob, Cy)
  // as relation 2 and "orders" (Item, Buyer linked to custs: pen Bob, ink
  // Ann, cap Bob, box Bob) as relation 3; the session's primary table is
  // custs.
  void MakeCustomersAndOrders() {
    ASSERT_EQ(qlntest::MakeTable(*session, "custs.dat",
                                 {{"Id", QlnDataFile::ctAutoInc, 4, "Cust"}, {"Cust", ctString, 12}}),
              0);
    ASSERT_EQ(qlntest::MakeTable(*session, "orders.dat",
                                 {{"Item", ctString, 12}, {"Buyer", QlnDataFile::ctLink, 4, "custs"}}),
              0);
    ASSERT_EQ(session->OpenRelation("custs", "", 0, 0x0F, false, true), 2);
    ASSERT_EQ(session->OpenRelation("orders", "", 0, 0x0F, false, true), 3);
    ASSERT_GE(session->ChangeFile(session->CalcRltnHdl(2)), 0);
    for (const char* name : {"Ann", "Bob", "Cy"}) AppendValues(2, {{2, name}});
    AppendValues(3, {{1, "pen"}, {2, "Bob"}});
    AppendValues(3, {{1, "ink"}, {2, "Ann"}});
    AppendValues(3, {{1, "cap"}, {2, "Bob"}});
    AppendValues(3, {{1, "box"}, {2, "Bob"}});
  }

  // Appends a record of relation i with the fields' values given as texts.
  void AppendValues(QlnServices::TQlnRltnIdx i, const std::vector<std::pair<uint16_t, std::string>>& fields) {
    ASSERT_EQ(qlntest::AppendValues(Rel(i), fields), 0);
  }

  // The model of deleting marks: each deletion takes the first mark; the
  // last record moves into its place, and a mark on it moves along.
  static std::vector<std::string> AfterDeletions(std::vector<std::string> names, std::vector<int32_t> pending) {
    while (!pending.empty()) {
      const int32_t d = pending.front();
      pending.erase(pending.begin());
      const auto last = static_cast<int32_t>(names.size());
      names[static_cast<size_t>(d - 1)] = names.back();
      names.pop_back();
      std::replace(pending.begin(), pending.end(), last, d);
    }
    return names;
  }

  // Appends records "r31".."r<last>" (quantity the number mod 7) to
  // relation 1 and to the model, in one write access.
  void AppendNumbered(int last) {
    QlnRelation::TQlnRelation& r = Rel();
    ASSERT_EQ(r.AcquireLock(true), 0);
    for (int i = static_cast<int>(model.size()) + 1; i <= last; ++i) {
      r.DataFile->NewDat();
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 1, "r" + std::to_string(i));
      r.DataFile->SetAsString(r.DataFile->RecBuffer.data(), 2, std::to_string(i % 7));
      ASSERT_EQ(r.AppendRec(true, 0), 0);
      model.push_back("r" + std::to_string(i));
    }
    EXPECT_EQ(r.ReleaseLock(true), 0);
  }

  // Marks pending on c in their order, deletes the marked records and
  // checks the table and its indexes against the model.
  void DeleteMarksAsModel(TQlnBrowser& c, const std::vector<int32_t>& pending) {
    for (int32_t m : pending) ASSERT_EQ(QlnMarks::SetMark(c.FilterMarks, m), 0);
    const std::vector<std::string> expected = AfterDeletions(model, pending);
    EXPECT_EQ(c.DeleteMarkedRecords(nullptr, 0), 0);
    EXPECT_EQ(c.FilterMarks.Count, 0);
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
  }

  // The sorted record numbers of the access marks.
  static std::vector<int32_t> Marks(const TQlnBrowser& c) {
    std::vector<int32_t> marks;
    for (QlnMarks::TMarkItem* m = c.AccessMarks.First; m != nullptr; m = m->Next) marks.push_back(m->RecNo);
    std::sort(marks.begin(), marks.end());
    return marks;
  }

  qlntest::TempDir dir;
  qlntest::SessionInList listed;
  int16_t handle = 0;
  QlnSession::TQlnSession* session = nullptr;
  std::vector<std::string> model;
  std::vector<std::unique_ptr<TQlnBrowser>> cursors;
};

// The deletion of each mark moves the table's last record into its hole:
// the table, the marks still to delete and another cursor's position
// follow it as the model does.
TEST_F(CursorBulkTest, DeleteMarkedRecordsFollowsTheModel) {
  TQlnBrowser& c = NewCursor();
  TQlnBrowser& other = NewCursor();
  ASSERT_EQ(other.SetRecordNo(29), 29);
  EXPECT_EQ(c.DeleteMarkedRecords(nullptr, 0), 0);
  EXPECT_EQ(Rel().DataFile->RecCount, 30);

  std::vector<int32_t> marks = {3, 30, 7, 28, 12, 1};
  for (int32_t m : marks) ASSERT_EQ(QlnMarks::SetMark(c.FilterMarks, m), 0);
  ASSERT_EQ(c.Edit(), 0);
  EXPECT_EQ(c.DeleteMarkedRecords(nullptr, 0), -19);
  ASSERT_EQ(c.EditCancel(), 0);

  const std::vector<std::string> expected = AfterDeletions(model, marks);
  int reports = 0;
  static int* counter = nullptr;
  counter = &reports;
  EXPECT_EQ(c.DeleteMarkedRecords([](int32_t, int32_t) -> int16_t { return ++*counter, 0; }, 0), 0);
  EXPECT_GT(reports, 1);
  EXPECT_EQ(c.FilterMarks.Count, 0);
  EXPECT_EQ(Names(), expected);
  // The other cursor still stands on its record, wherever it went.
  EXPECT_EQ(NameOf(other), "r29");
  EXPECT_EQ(expected.at(static_cast<size_t>(other.CurRecNo - 1)), "r29");
}

// Many marks, spread over more records than one read-ahead of the data
// file holds, with an index: the deletions read the marked records ahead
// in blocks while the records they move change the numbers; the table and
// the index end as the model does.
TEST_F(CursorBulkTest, DeleteMarkedRecordsOfManyMarksFollowsTheModel) {
  QlnRelation::TQlnRelation& r = Rel();
  AppendNumbered(3000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(r.CreateIndex("Name", "byname", false, nullptr), 0);
  ASSERT_GT(static_cast<int32_t>(model.size()), r.DataFile->RecordsPerBlock());
  TQlnBrowser& c = NewCursor();
  std::vector<int32_t> pending;
  for (int32_t m = 7; m <= 3000; m += 7) pending.push_back(m);
  // The last records among them, marked last, move before they go.
  for (int32_t m = 2999; m >= 2990; --m)
    if (m % 7 != 0) pending.push_back(m);
  DeleteMarksAsModel(c, pending);
}

// Marks deleted from the last down, as a cursor deletes every tenth
// record, with an index whose keys are all different (the name) and one
// whose values repeat (the quantity): the moved records' keys take their
// new record numbers, in place or moved within the index; the table and
// both indexes end as the model does.
TEST_F(CursorBulkTest, DeleteMarkedRecordsFromTheEndKeepsTwoIndexesAsTheModel) {
  QlnRelation::TQlnRelation& r = Rel();
  AppendNumbered(2000);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(r.CreateIndex("Name", "byname", false, nullptr), 0);
  ASSERT_EQ(r.CreateIndex("Qty", "byqty", false, nullptr), 0);
  TQlnBrowser& c = NewCursor();
  std::vector<int32_t> pending;
  for (int32_t m = 2000; m >= 10; m -= 10) pending.push_back(m);
  for (int32_t m = 1999; m >= 1995; --m) pending.push_back(m);
  DeleteMarksAsModel(c, pending);
  // The deletions worked near the leaves of the ones before.
  for (const auto& file : r.IndexFiles)
    if (file != nullptr && file->IsOpen) {
      EXPECT_GT(file->BTree->LeafHits(), 0u) << file->Name;
    }
}

// The records of the marks are read ahead in blocks, yet each deletion
// takes the record's bytes as they are when it comes: a mark that followed
// the last record into a hole already written, and a marked record that a
// progress callback changed through another cursor, leave no key behind.
TEST_F(CursorBulkTest, DeleteMarkedRecordsTakesRecordsChangedAfterTheyWereReadAhead) {
  ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
  TQlnBrowser& c = NewCursor();
  // 30 moves into 3 and is deleted there; 29 into 5, and so on.
  DeleteMarksAsModel(c, {3, 30, 5, 29, 8, 28, 2});
  ASSERT_FALSE(HasFatalFailure());

  TQlnBrowser& editor = NewCursor();
  static TQlnBrowser* renaming = nullptr;
  renaming = &editor;
  // Each report renames the record of the mark still to come: 12, then 20.
  static std::vector<int32_t> next;
  next = {12, 20};
  for (int32_t m : {4, 12, 20}) ASSERT_EQ(QlnMarks::SetMark(c.FilterMarks, m), 0);
  const std::vector<std::string> expected = AfterDeletions(Names(), {4, 12, 20});
  EXPECT_EQ(c.DeleteMarkedRecords(
                [](int32_t done, int32_t) -> int16_t {
                  if (done < 1 || next.empty()) return 0;
                  const int32_t recNo = next.front();
                  next.erase(next.begin());
                  if (renaming->SetRecordNo(recNo) != recNo || renaming->Edit() != 0) return 1;
                  if (renaming->SetFieldAsString(nullptr, "Name", "renamed" + std::to_string(recNo)) != 0) return 1;
                  return renaming->EditConfirm() == 0 ? 0 : 1;
                },
                0),
            0);
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(c.FilterMarks.Count, 0);
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
}

// A search and replace that its progress callback leaves by an exception
// ends its write access and its edit, and takes back the place it saved
// around the callback (the session's stack is as before): the keys agree
// with the records, and the next run goes on.
TEST_F(CursorBulkTest, SearchAndReplaceLeftByItsProgressCallback) {
  ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
  TQlnBrowser& c = NewCursor();
  auto throwing = [](int32_t done, int32_t) -> int16_t {
    if (done > 0) throw std::runtime_error("stopped by the caller");
    return 0;
  };
  const QlnStack::TStackPosition stacked = session->Services->Stack->GetStackPosition();
  EXPECT_THROW((void)c.SearchAndReplace(u"", u"$Name := 'gone'", throwing, 0), std::runtime_error);
  EXPECT_EQ(session->Services->Stack->GetStackPosition(), stacked);
  EXPECT_EQ(Rel().LockFile->WriteCount, 0);
  EXPECT_EQ(Rel().LockFile->ReadCount, 0);
  EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
  EXPECT_EQ(c.SearchAndReplace(u"", u"$Name := 'again'", nullptr, 0), 30);
  EXPECT_EQ(Names(), std::vector<std::string>(30, "again"));
}

TEST_F(CursorBulkTest, SearchAndReplaceWithAConditionABreakAndATransaction) {
  TQlnBrowser& c = NewCursor();
  EXPECT_EQ(c.SearchAndReplace(u"$Qty >", u"$Name := 'x'", nullptr, 0), -44);
  EXPECT_EQ(c.SearchAndReplace(u"", u"$Name 'x'", nullptr, 0), -7);
  EXPECT_EQ(c.SearchAndReplace(u"", u"$Qty := 'x'", nullptr, 0), -7);
  EXPECT_EQ(Names(), model);

  // Records with Qty above 6: 7, 8, 9 of each ten.
  EXPECT_EQ(c.SearchAndReplace(u"$Qty > 6", u"$Name := 'big', $Qty := $Qty * 10", nullptr, 0), 9);
  std::vector<std::string> expected = model;
  for (int i = 1; i <= 30; ++i)
    if (i % 10 > 6) expected[static_cast<size_t>(i - 1)] = "big";
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(Names(1, 2)[6], "70");

  // A break in a transaction gives everything back.
  static int calls = 0;
  calls = 0;
  auto stopSoon = [](int32_t, int32_t) -> int16_t { return ++calls == 10 ? 1 : 0; };
  ASSERT_EQ(Rel().StartTransAktion(), 0);
  EXPECT_EQ(c.SearchAndReplace(u"", u"$Name := 'gone'", stopSoon, 0), 0);
  ASSERT_EQ(Rel().EndTransAktion(), 0);
  EXPECT_EQ(Names(), expected);
  // Without one the records changed before the break stay changed, with
  // their keys, and the other cursors hear of them.
  ASSERT_EQ(Rel().CreateIndex("Name", "byname", false, nullptr), 0);
  TQlnBrowser& other = NewCursor();
  other.Dirty = false;
  calls = 0;
  const int32_t changed = c.SearchAndReplace(u"", u"$Name := 'gone'", stopSoon, 0);
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, 30);
  const std::vector<std::string> now = Names();
  EXPECT_EQ(std::count(now.begin(), now.end(), std::string("gone")), changed);
  EXPECT_TRUE(other.Dirty);
  EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
}

// Another session's write lock: a lock error, never "nothing matched".
TEST_F(CursorBulkTest, SearchAndReplaceWithoutTheWriteLockAnswersALockError) {
  TQlnBrowser& c = NewCursor();
  QlnSession::TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), handle + 1), 0);
  ASSERT_GT(other.OpenRelation("items", "", 0, 0x0F, false, true), 0);
  ASSERT_EQ(other.GetRelation(1)->WaitWrite(), 0);
  {
    qlntest::RecordingClock clock;
    win::ScopedClock useClock(&clock);
    EXPECT_EQ(c.SearchAndReplace(u"", u"$Name := 'x'", nullptr, 0), -31);
    EXPECT_EQ(c.DeleteMarkedRecords(nullptr, 0), -31);
  }
  ASSERT_EQ(other.GetRelation(1)->EndWrite(), 0);
  EXPECT_EQ(Names(), model);

  // Not the session's primary table: -101.
  ASSERT_EQ(qlntest::MakeTable(*session, "more.dat"), 0);
  ASSERT_GT(session->OpenRelation("more", "", 0, 0x0F, false, true), 0);
  ASSERT_GE(session->ChangeFile(session->CalcRltnHdl(2)), 0);
  EXPECT_EQ(c.SearchAndReplace(u"", u"$Name := 'x'", nullptr, 0), -101);
}

TEST_F(CursorBulkTest, PushPopAndAttachTable) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(c.SetRecordNo(5), 5);
  c.Push();
  ASSERT_EQ(c.SetRecordNo(9), 9);
  c.Pop();
  EXPECT_EQ(c.CurRecNo, 5);
  EXPECT_EQ(NameOf(c), "r5");

  Rel().DataFile->CurRecNo = 12;
  ASSERT_EQ(Rel().ReadRec(12), 0);
  ASSERT_EQ(QlnRelation::TQlnRelation::markiere(Rel().GetRltnHdl(), 12), 0);
  c.AttachTable();
  EXPECT_EQ(c.CurRecNo, 12);
  EXPECT_EQ(NameOf(c), "r12");
  EXPECT_TRUE(QlnMarks::TestMark(c.AccessMarks, 12));
}

TEST_F(CursorBulkTest, LinkToWithoutAMaster) {
  TQlnBrowser& c = NewCursor();
  ASSERT_EQ(Rel().CreateIndex("-Qty, Name", "byqty", false, nullptr), 0);
  c.LinkTo(0, "", "");
  EXPECT_EQ(c.AccessKind, QlnRelation::NummerZgr);
  EXPECT_EQ(c.CurRecNo, 1);
  c.LinkTo(0, "", "-Qty, Name");
  EXPECT_EQ(c.AccessKind, QlnRelation::IndexZgr);
  EXPECT_EQ(NameOf(c), "r19");  // Qty 9 first, by name
  c.LinkTo(0, "", "Name");      // no such index: record order
  EXPECT_EQ(c.AccessKind, QlnRelation::NummerZgr);
}

// A detail cursor on orders follows the current customer.
TEST_F(CursorBulkTest, LinkToAMasterCollectsTheLinkedRecords) {
  MakeCustomersAndOrders();
  ASSERT_GE(session->ChangeFile(session->CalcRltnHdl(2)), 0);
  ASSERT_NE(Rel(3).LinkActive, 0);
  TQlnBrowser& master = NewCursor(2);
  TQlnBrowser& detail = NewCursor(3);
  ASSERT_EQ(master.SetRecordNo(2), 2);  // Bob
  detail.LinkTo(master.TableHdl, "", "");
  std::vector<int32_t> marks;
  for (QlnMarks::TMarkItem* m = detail.AccessMarks.First; m != nullptr; m = m->Next) marks.push_back(m->RecNo);
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(detail.AccessKind, QlnRelation::MarkZgr);
  // In the order of a definition that no index has.
  detail.LinkTo(master.TableHdl, "", "Item");
  marks.clear();
  for (QlnMarks::TMarkItem* m = detail.AccessMarks.First; m != nullptr; m = m->Next) marks.push_back(m->RecNo);
  EXPECT_EQ(marks, (std::vector<int32_t>{4, 3, 1}));  // box, cap, pen
  EXPECT_EQ(detail.CurRecNo, 4);
  // A master without linked records: no current record, no marks.
  ASSERT_EQ(master.SetRecordNo(3), 3);  // Cy
  detail.LinkTo(master.TableHdl, "", "");
  EXPECT_EQ(detail.CurRecNo, 0);
  EXPECT_EQ(detail.AccessMarks.Count, 0);
}

// A new detail record takes the link fields of the master's current
// record; the session's primary table stays; a cancel leaves the table.
TEST_F(CursorBulkTest, AppendLinkedTakesTheLinkOfTheMastersRecord) {
  MakeCustomersAndOrders();
  TQlnBrowser& master = NewCursor(2);
  TQlnBrowser& detail = NewCursor(3);
  ASSERT_EQ(master.SetRecordNo(1), 1);  // Ann
  ASSERT_EQ(detail.SetRecordNo(3), 3);
  ASSERT_EQ(detail.AppendLinked(master.TableHdl), 0);
  EXPECT_EQ(detail.CurRecNo, 0);
  EXPECT_EQ(session->GetPrimaryRelation(), 2);
  ASSERT_EQ(detail.SetFieldAsString(nullptr, "Item", "mug"), 0);
  ASSERT_EQ(detail.AppendConfirm(), 0);
  EXPECT_EQ(detail.CurRecNo, 5);
  detail.LinkTo(master.TableHdl, "", "");
  EXPECT_EQ(Marks(detail), (std::vector<int32_t>{2, 5}));  // ink, mug

  // Bob's link, cancelled: nothing written, the cursor back on its record.
  ASSERT_EQ(master.SetRecordNo(2), 2);
  detail.LinkTo(master.TableHdl, "", "");
  ASSERT_EQ(detail.SetRecordNo(3), 3);
  ASSERT_EQ(detail.AppendLinked(master.TableHdl), 0);
  ASSERT_EQ(detail.AppendCancel(), 0);
  EXPECT_EQ(Rel(3).DataFile->RecCount, 5);
  EXPECT_EQ(detail.CurRecNo, 3);
  EXPECT_EQ(NameOf(detail), "cap");
  EXPECT_EQ(session->GetPrimaryRelation(), 2);

  // A table without a link master takes no values.
  TQlnBrowser& items = NewCursor(1);
  ASSERT_EQ(items.AppendLinked(master.TableHdl), 0);
  EXPECT_EQ(NameOf(items), "");
  ASSERT_EQ(items.AppendCancel(), 0);

  // Master handles that name no table cursor of this session.
  qlntest::SessionInList other;
  ASSERT_NO_FATAL_FAILURE(other.Open(dir.Path()));
  QlnSession::TQlnSession* second = other.session;
  ASSERT_GT(second->OpenRelation("custs", "", 0, 0x0F, false, true), 0);
  auto foreign = std::make_unique<TQlnBrowser>(0, second, 1);
  ASSERT_GT(foreign->RegisterHandle(), 0);
  ASSERT_EQ(foreign->Open(), 0);
  for (int16_t h : {int16_t{0}, int16_t{-3}, int16_t{300}, foreign->TableHdl}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(detail.AppendLinked(h), -101);
    EXPECT_EQ(detail.AppendCount, 0);
  }
  foreign->UnregisterHandle();
  foreign.reset();
  EXPECT_EQ(Rel(3).DataFile->RecCount, 5);
}

// A detail of a detail cannot be appended to from the top master: an
// error with the text, no append opened.
TEST_F(CursorBulkTest, AppendLinkedRefusesAnIndirectMaster) {
  ASSERT_EQ(qlntest::MakeTable(*session, "heads.dat",
                               {{"Id", QlnDataFile::ctAutoInc, 4, "Head"}, {"Head", ctString, 12}}),
            0);
  ASSERT_EQ(qlntest::MakeTable(*session, "mids.dat",
                               {{"Id", QlnDataFile::ctAutoInc, 4, "Mid"}, {"Mid", ctString, 12},
                                {"Up", QlnDataFile::ctLink, 4, "heads"}}),
            0);
  ASSERT_EQ(qlntest::MakeTable(*session, "tails.dat", {{"Tail", ctString, 12}, {"Up", QlnDataFile::ctLink, 4, "mids"}}),
            0);
  ASSERT_EQ(session->OpenRelation("heads", "", 0, 0x0F, false, true), 2);
  ASSERT_EQ(session->OpenRelation("mids", "", 0, 0x0F, false, true), 3);
  ASSERT_EQ(session->OpenRelation("tails", "", 0, 0x0F, false, true), 4);
  ASSERT_GE(session->ChangeFile(session->CalcRltnHdl(2)), 0);
  AppendValues(2, {{2, "h"}});
  TQlnBrowser& master = NewCursor(2);
  TQlnBrowser& tails = NewCursor(4);
  ASSERT_EQ(master.SetRecordNo(1), 1);
  EXPECT_EQ(tails.AppendLinked(master.TableHdl), -203);
  EXPECT_EQ(session->Services->LastErrorText, "Cannot append into indirectly linked table.");
  EXPECT_EQ(tails.AppendCount, 0);
  EXPECT_EQ(tails.AppendConfirm(), -57);
  EXPECT_EQ(session->GetPrimaryRelation(), 2);
  EXPECT_EQ(Rel(4).DataFile->RecCount, 0);
  ASSERT_EQ(Rel(4).LinkActive, session->CalcRltnHdl(3));
}

// The ID text becomes the values of the ID index's columns, with a fresh
// auto-increment number; a text the index's columns cannot take opens no
// append.
TEST_F(CursorBulkTest, AppendWithIdInfoFillsTheIdIndexColumns) {
  MakeCustomersAndOrders();
  TQlnBrowser& custs = NewCursor(2);
  ASSERT_EQ(custs.SetRecordNo(2), 2);
  ASSERT_EQ(custs.AppendWithIdInfo("Dan"), 0);
  EXPECT_EQ(custs.CurRecNo, 0);
  std::string name;
  Rel(2).DataFile->GetAsString(custs.RecBuffer.data(), 2, name, 255);
  EXPECT_EQ(name, "Dan");
  ASSERT_EQ(custs.AppendConfirm(), 0);
  EXPECT_EQ(Names(2, 2), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dan"}));
  // A fresh number, past those of the records before.
  const std::vector<std::string> numbers = Names(2, 1);
  EXPECT_EQ(std::stoi(numbers[3]), std::stoi(numbers[2]) + 1);
  // A text longer than the column is cut to it; a cancel gives the
  // number back.
  ASSERT_EQ(custs.AppendWithIdInfo(std::string(300, 'x')), 0);
  Rel(2).DataFile->GetAsString(custs.RecBuffer.data(), 2, name, 255);
  EXPECT_EQ(name, std::string(12, 'x'));
  ASSERT_EQ(custs.AppendCancel(), 0);
  EXPECT_EQ(custs.CurRecNo, 4);

  // An ID index over a number: a text that is none is the conversion's error.
  ASSERT_EQ(qlntest::MakeTable(*session, "codes.dat", {{"No", QlnDataFile::ctAutoInc, 4, "Code"}, {"Code", ctInteger, 4}}),
            0);
  ASSERT_EQ(session->OpenRelation("codes", "", 0, 0x0F, false, true), 4);
  TQlnBrowser& codes = NewCursor(4);
  ASSERT_EQ(codes.AppendWithIdInfo("42"), 0);
  ASSERT_EQ(codes.AppendConfirm(), 0);
  EXPECT_EQ(Names(4, 2), (std::vector<std::string>{"42"}));
  EXPECT_LT(codes.AppendWithIdInfo("forty"), 0);
  EXPECT_EQ(codes.AppendCount, 0);
  EXPECT_EQ(Rel(4).DataFile->RecCount, 1);
}

}  // namespace
