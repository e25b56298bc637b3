// Bulk operations and master/detail links of table cursors: deleting the
// marked records against a model, search and replace with a condition, a
// break and a transaction, saved positions and linked detail cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "RecordingClock.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "TempDir.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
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
    handle = QlnSession::Sessions->CreateNewSession();
    ASSERT_GT(handle, 0);
    session = QlnSession::GetSession(handle);
    session->SetLocation(dir.Path());
    ASSERT_EQ(session->Open(handle), 0);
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
    QlnSession::Sessions->DeleteSession(handle);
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

  qlntest::TempDir dir;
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

  // The model: each deletion takes the first mark; the last record moves
  // into its place, and a mark on it moves along.
  std::vector<std::string> expected = model;
  std::vector<int32_t> pending = marks;
  while (!pending.empty()) {
    const int32_t d = pending.front();
    pending.erase(pending.begin());
    const auto last = static_cast<int32_t>(expected.size());
    expected[static_cast<size_t>(d - 1)] = expected.back();
    expected.pop_back();
    std::replace(pending.begin(), pending.end(), last, d);
  }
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
  // Without one the records changed before the break stay changed.
  calls = 0;
  const int32_t changed = c.SearchAndReplace(u"", u"$Name := 'gone'", stopSoon, 0);
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, 30);
  const std::vector<std::string> now = Names();
  EXPECT_EQ(std::count(now.begin(), now.end(), std::string("gone")), changed);
}

// Another session's write lock: a lock error, never "nothing matched".
TEST_F(CursorBulkTest, SearchAndReplaceWithoutTheWriteLockAnswersALockError) {
  TQlnBrowser& c = NewCursor();
  QlnSession::TQlnSession other;
  other.SetLocation(dir.Path());
  ASSERT_EQ(other.Open(handle + 1), 0);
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
  ASSERT_EQ(qlntest::MakeTable(*session, "custs.dat",
                               {{"Id", QlnDataFile::ctAutoInc, 4, "Cust"}, {"Cust", ctString, 12}}),
            0);
  ASSERT_EQ(qlntest::MakeTable(*session, "orders.dat",
                               {{"Item", ctString, 12}, {"Buyer", QlnDataFile::ctLink, 4, "custs"}}),
            0);
  ASSERT_EQ(session->OpenRelation("custs", "", 0, 0x0F, false, true), 2);
  ASSERT_EQ(session->OpenRelation("orders", "", 0, 0x0F, false, true), 3);
  ASSERT_GE(session->ChangeFile(session->CalcRltnHdl(2)), 0);
  auto append = [&](QlnServices::TQlnRltnIdx i, std::vector<std::pair<uint16_t, std::string>> fields) {
    QlnRelation::TQlnRelation& r = Rel(i);
    r.DataFile->NewDat();
    ASSERT_EQ(r.SetAutoNum(), 0);
    for (auto& [field, text] : fields) {
      QlnVariant::TQlnVariant v;
      QlnVariant::QlnVariantSetStringValue(v, rtl::AnsiToWide(text));
      ASSERT_EQ(r.PutField(field, v), 0);
    }
    ASSERT_EQ(r.AppendRec(true, 0), 0);
  };
  for (const char* name : {"Ann", "Bob", "Cy"}) append(2, {{2, name}});
  append(3, {{1, "pen"}, {2, "Bob"}});
  append(3, {{1, "ink"}, {2, "Ann"}});
  append(3, {{1, "cap"}, {2, "Bob"}});
  append(3, {{1, "box"}, {2, "Bob"}});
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

}  // namespace
