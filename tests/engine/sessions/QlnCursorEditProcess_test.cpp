// Editing between processes: the edit lock of a record, that of a killed
// editor, and appends confirmed while another process holds the write lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RecordingClock.h"
#include "SessionFixture.h"
#include "TableRecords.h"
#include "platform/WinClock.h"
#include "sessions/QlnBrowser.h"

namespace {

using QlnBrowser::TQlnBrowser;

class CursorEditProcess : public qlntest::SessionTest {
 protected:
  // "shared" with records r1..rn and a unique index on Name.
  void MakeShared(int n) {
    ASSERT_EQ(qlntest::MakeTable(session, "shared.dat", {{"Name", QlnDataFile::ctString, 16}}), 0);
    ASSERT_EQ(Open("shared"), 1);
    ASSERT_EQ(qlntest::AppendRecords(Rel(), n), 0);
    ASSERT_EQ(Rel().CreateIndex("Name", "byname", true, nullptr), 0);
    c = std::make_unique<TQlnBrowser>(0, &session, 1);
    ASSERT_GT(c->RegisterHandle(), 0);
    ASSERT_EQ(c->Open(), 0);
    ASSERT_EQ(c->SetColumns("", ""), 0);
  }
  void TearDown() override {
    if (c) c->UnregisterHandle();
  }
  QlnRelation::TQlnRelation& Rel() { return *session.GetRelation(1); }

  int16_t AppendNamed(const std::string& name) {
    if (const int16_t e = c->Append(); e != 0) return e;
    if (const int16_t e = c->SetFieldAsString(nullptr, "Name", name); e != 0) return e;
    return c->AppendConfirm();
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 1; i <= Rel().DataFile->RecCount; ++i) names.push_back(qlntest::RecordName(Rel(), i));
    return names;
  }

  std::unique_ptr<TQlnBrowser> c;
};

// The second editor of a record gets -31; a killed editor's lock goes with
// it.
TEST_F(CursorEditProcess, EditLockOfAnotherProcessAndOfAKilledOne) {
  MakeShared(5);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("cur-open " + dir.Path() + " shared"), "ok");
  ASSERT_EQ(child.Command("cur-edit 2"), "ok");

  ASSERT_EQ(c->SetRecordNo(2), 2);
  EXPECT_EQ(c->Edit(), -31);
  EXPECT_EQ(Services().LastError, -105);
  EXPECT_EQ(c->EditCount, 0);
  ASSERT_EQ(c->SetRecordNo(3), 3);
  ASSERT_EQ(c->Edit(), 0);
  ASSERT_EQ(c->EditCancel(), 0);

  // The child changes its record and lets it go; then it edits again and
  // dies holding the lock.
  ASSERT_EQ(child.Command("cur-set Name changed"), "ok");
  ASSERT_EQ(child.Command("cur-confirm"), "ok");
  ASSERT_EQ(child.Command("cur-edit 2"), "ok");
  ASSERT_EQ(c->SetRecordNo(2), 2);
  EXPECT_EQ(c->Edit(), -31);
  child.Kill();

  ASSERT_EQ(c->SetRecordNo(2), 2);
  ASSERT_EQ(c->Edit(), 0);
  ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", "mine"), 0);
  ASSERT_EQ(c->EditConfirm(), 0);
  EXPECT_EQ(qlntest::RecordName(Rel(), 2), "mine");
}

// Appends confirmed while another process holds the write lock wait in the
// queue and go in, in order, when the lock goes; a queued record that has
// become a duplicate meanwhile is reported by the flush that meets it.
TEST_F(CursorEditProcess, QueuedAppendsAreWrittenInOrderAndADuplicateIsReported) {
  MakeShared(3);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  ASSERT_EQ(child.Command("tbl-lock 1"), "ok");

  EXPECT_EQ(AppendNamed("q1"), 0);
  EXPECT_EQ(AppendNamed("r4"), 0);
  EXPECT_EQ(AppendNamed("q2"), 0);
  EXPECT_TRUE(c->MustFlush());
  EXPECT_EQ(c->AppendQueue.size(), 3U);
  EXPECT_EQ(c->AppendCount, 0);
  ASSERT_EQ(child.Command("tbl-append-indexed 1"), "ok");  // "r4", before ours
  ASSERT_EQ(child.Command("tbl-unlock 1"), "ok");

  // q1 goes in; r4 fails and is dropped with its code; q2 waits.
  EXPECT_EQ(c->FlushBuffers(), -26);
  EXPECT_EQ(Services().LastError, -30);
  EXPECT_EQ(c->AppendQueue.size(), 1U);
  // The next confirm writes the older record first, then its own.
  EXPECT_EQ(AppendNamed("q3"), 0);
  EXPECT_FALSE(c->MustFlush());
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r2", "r3", "r4", "q1", "q2", "q3"}));

  // A confirm that meets a queued record which fails answers its code and
  // keeps its own record open for the retry.
  ASSERT_EQ(child.Command("tbl-lock 1"), "ok");
  EXPECT_EQ(AppendNamed("q1"), 0);
  ASSERT_EQ(child.Command("tbl-unlock 1"), "ok");
  EXPECT_EQ(AppendNamed("q4"), -26);
  EXPECT_EQ(Services().LastError, -30);
  EXPECT_FALSE(c->MustFlush());
  EXPECT_EQ(c->AppendCount, 1);
  EXPECT_EQ(c->AppendConfirm(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r2", "r3", "r4", "q1", "q2", "q3", "q4"}));
}

// Close writes the queue when it can; when the lock stays taken it says so
// instead of dropping the records silently.
TEST_F(CursorEditProcess, CloseWritesTheQueueOrReportsWhatItCouldNot) {
  MakeShared(2);
  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
  ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  ASSERT_EQ(child.Command("tbl-lock 1"), "ok");
  EXPECT_EQ(AppendNamed("a"), 0);
  EXPECT_EQ(AppendNamed("b"), 0);
  {
    // The waits of the lock pass at once.
    qlntest::RecordingClock clock;
    win::ScopedClock useClock(&clock);
    c->Close();
  }
  EXPECT_EQ(Services().LastError, -103);
  EXPECT_NE(Services().LastErrorText.find("2 appended records not written"), std::string::npos)
      << Services().LastErrorText;
  EXPECT_EQ(Rel().DataFile->RecCount, 2);

  ASSERT_EQ(c->Open(), 0);
  ASSERT_EQ(c->SetColumns("", ""), 0);
  EXPECT_EQ(AppendNamed("c"), 0);
  EXPECT_TRUE(c->MustFlush());
  ASSERT_EQ(child.Command("tbl-unlock 1"), "ok");
  c->Close();
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r2", "c"}));

  // A cursor freed without Close writes its queue as well.
  ASSERT_EQ(c->Open(), 0);
  ASSERT_EQ(c->SetColumns("", ""), 0);
  ASSERT_EQ(child.Command("tbl-lock 1"), "ok");
  EXPECT_EQ(AppendNamed("d"), 0);
  EXPECT_TRUE(c->MustFlush());
  ASSERT_EQ(child.Command("tbl-unlock 1"), "ok");
  c->UnregisterHandle();
  c.reset();
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r2", "c", "d"}));
}

}  // namespace
