// Editing between processes: the edit lock of a record, that of a killed
// editor, appends confirmed while another process holds the write lock, and
// changes made inside the caller's write access, which another process sees
// when the access ends and a killed writer leaves undone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IndexCheck.h"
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
  // The child's session and its table "shared" (the table commands).
  void OpenInChild(qlntest::ChildProcess& child) {
    ASSERT_EQ(child.Command("tbl-session " + dir.Path() + " 77 CHILD"), "ok");
    ASSERT_EQ(child.Command("tbl-open " + dir.File("shared.dat") + " f"), "ok");
  }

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
  OpenInChild(child);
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
  OpenInChild(child);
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

// Appends and an edit confirmed inside the caller's write access leave
// their flushing to the end of that access: the session's other cursors
// hear of each change at once, and another process that had the table open
// finds the records, the edit and their keys once the access has ended.
TEST_F(CursorEditProcess, ChangesInsideTheCallersWriteAccessReachAnotherProcessWhenItEnds) {
  MakeShared(3);
  qlntest::ChildProcess child;
  OpenInChild(child);
  ASSERT_EQ(child.Command("tbl-index-order 1"), "ok r1,r2,r3");
  TQlnBrowser other(0, &session, 1);
  ASSERT_GT(other.RegisterHandle(), 0);
  ASSERT_EQ(other.Open(), 0);

  ASSERT_EQ(Rel().AcquireLock(true), 0);
  other.Dirty = false;
  ASSERT_EQ(AppendNamed("a4"), 0);
  EXPECT_TRUE(other.Dirty);
  ASSERT_EQ(AppendNamed("a5"), 0);
  other.Dirty = false;
  ASSERT_EQ(c->SetRecordNo(2), 2);
  ASSERT_EQ(c->Edit(), 0);
  ASSERT_EQ(c->SetFieldAsString(nullptr, "Name", "e2"), 0);
  ASSERT_EQ(c->EditConfirm(), 0);
  EXPECT_TRUE(other.Dirty);
  // A duplicate inside the access is refused as outside it.
  EXPECT_EQ(AppendNamed("a4"), -26);
  EXPECT_EQ(c->AppendCancel(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "e2", "r3", "a4", "a5"}));
  ASSERT_EQ(Rel().ReleaseLock(true), 0);
  other.UnregisterHandle();

  EXPECT_EQ(child.Command("tbl-update").substr(0, 3), "ok ");
  ASSERT_EQ(child.Command("tbl-lock 0"), "ok");
  EXPECT_EQ(child.Command("tbl-read 2"), "ok e2");
  EXPECT_EQ(child.Command("tbl-read 5"), "ok a5");
  EXPECT_EQ(child.Command("tbl-index-order 1"), "ok a4,a5,e2,r1,r3");
  ASSERT_EQ(child.Command("tbl-unlock 0"), "ok");
  // And the child's own append after them finds their keys.
  ASSERT_EQ(child.Command("tbl-append-indexed 1"), "ok");  // "r6"
  ASSERT_EQ(Rel().WaitRead(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "e2", "r3", "a4", "a5", "r6"}));
  EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
  EXPECT_EQ(Rel().EndRead(), 0);
}

// A writer killed inside its write access, after its cursor confirmed
// appends and an edit there (written to the data file, not yet flushed),
// leaves the table as it was before the access: nothing of it half
// written, the indexes in agreement with the records.
TEST_F(CursorEditProcess, AWriterKilledInsideItsWriteAccessLeavesNothingHalfWritten) {
  MakeShared(3);
  const std::string file = dir.File("shared.dat");
  c->UnregisterHandle();
  c.reset();
  ASSERT_EQ(session.CloseRelation(1, QlnSession::rfmNone), 0);
  const auto sizeBefore = std::filesystem::file_size(file);

  qlntest::ChildProcess child;
  ASSERT_EQ(child.Command("cur-open " + dir.Path() + " shared"), "ok");
  ASSERT_EQ(child.Command("cur-lock 1"), "ok");
  ASSERT_EQ(child.Command("cur-append k 4 40"), "ok");
  ASSERT_EQ(child.Command("cur-edit 1"), "ok");
  ASSERT_EQ(child.Command("cur-set Name k1"), "ok");
  ASSERT_EQ(child.Command("cur-confirm"), "ok");
  // The kill lands inside the access: its records are in the file already.
  ASSERT_GT(std::filesystem::file_size(file), sizeBefore);
  child.Kill();

  ASSERT_EQ(Open("shared"), 1);
  ASSERT_EQ(Rel().WaitRead(), 0);
  EXPECT_EQ(qlntest::RecordName(Rel(), 1), "r1");
  EXPECT_GE(Rel().DataFile->RecCount, 3);
  for (int32_t i = 2; i <= Rel().DataFile->RecCount; ++i)
    EXPECT_EQ(qlntest::RecordName(Rel(), i), (i <= 3 ? "r" : "k") + std::to_string(i));
  EXPECT_EQ(qlntest::IndexDisagreement(Rel()), "");
  EXPECT_EQ(Rel().EndRead(), 0);
}

// Appends queued under another process's write lock and written inside
// the caller's write access reach the other process when that access ends.
TEST_F(CursorEditProcess, QueuedAppendsWrittenInsideTheCallersWriteAccess) {
  MakeShared(2);
  qlntest::ChildProcess child;
  OpenInChild(child);
  ASSERT_EQ(child.Command("tbl-lock 1"), "ok");
  EXPECT_EQ(AppendNamed("q1"), 0);
  EXPECT_EQ(AppendNamed("q2"), 0);
  EXPECT_EQ(c->AppendQueue.size(), 2U);
  ASSERT_EQ(child.Command("tbl-unlock 1"), "ok");

  ASSERT_EQ(Rel().AcquireLock(true), 0);
  EXPECT_EQ(c->FlushBuffers(), 0);
  EXPECT_FALSE(c->MustFlush());
  ASSERT_EQ(Rel().ReleaseLock(true), 0);

  EXPECT_EQ(child.Command("tbl-update").substr(0, 3), "ok ");
  ASSERT_EQ(child.Command("tbl-lock 0"), "ok");
  EXPECT_EQ(child.Command("tbl-read 4"), "ok q2");
  EXPECT_EQ(child.Command("tbl-index-order 1"), "ok q1,q2,r1,r2");
  ASSERT_EQ(child.Command("tbl-unlock 0"), "ok");
}

}  // namespace
