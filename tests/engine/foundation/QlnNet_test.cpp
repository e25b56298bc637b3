// The lock file within one process: every session has its own file system
// and so its own handles, which behave towards each other like processes.
#include "foundation/QlnNet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FailingFileSystem.h"
#include "LockFileCounter.h"
#include "TempDir.h"
#include "foundation/vlFileSystem.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

using QlnNet::F_Auto;
using QlnNet::F_Memo;
using QlnNet::TNetRec;
using QlnNet::TNetState;
using QlnNet::TQlnLockFile;

using qlntest::FailingFileSystem;

struct Session {
  explicit Session(const std::string& dir) { fs.SetBaseDirectory(dir); }
  int16_t Login(uint32_t id, const std::string& name, const std::string& table = "t.dat") {
    lf.NetMode = true;
    return lf.LogIn(table, false, id, name);
  }
  FailingFileSystem fs;
  TQlnLockFile lf{&fs};
};

class LockFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<Session> NewSession() { return std::make_unique<Session>(dir.Path()); }
  std::string NetFile() { return qlntest::ReadHostFile(dir.File("t.net")); }
  TNetState State() {
    TNetState s{};
    const std::string f = NetFile();
    if (f.size() >= sizeof s) std::memcpy(&s, f.data(), sizeof s);
    return s;
  }
  TNetRec Rec(int k) {
    TNetRec r{};
    const std::string f = NetFile();
    if (f.size() >= size_t(QlnNet::NetRecPos(k + 1))) std::memcpy(&r, f.data() + QlnNet::NetRecPos(k), sizeof r);
    return r;
  }
  bool Exists(const std::string& name) { return win::GetFileAttributes(dir.File(name)) != win::INVALID_FILE_ATTRIBUTES; }

  qlntest::TempDir dir;
  win::ManualClock clock{1000};
  win::ScopedClock useClock{&clock};
};

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST_F(LockFileTest, LayoutAfterOneAndTwoLogins) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(0x01020304, "ALPHA"), 0);
  EXPECT_TRUE(a->lf.NetMode);
  EXPECT_TRUE(Exists("t.mov"));
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("t.mov")), "");
  const char state1[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  const char rec1[28] = {4, 3, 2, 1, 5, 'A', 'L', 'P', 'H', 'A', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(NetFile(), Bytes(state1, 15) + Bytes(rec1, 28));

  auto b = NewSession();
  ASSERT_EQ(b->Login(7, "A NAME LONGER THAN TWELVE"), 0);
  EXPECT_EQ(b->lf.OwnPosition, 43);
  const std::string f = NetFile();
  ASSERT_EQ(f.size(), 15u + 2 * 28);
  EXPECT_EQ(f[10], 2);  // Users
  const char rec2[28] = {7, 0, 0, 0, 12, 'A', ' ', 'N', 'A', 'M', 'E', ' ', 'L', 'O', 'N', 'G', 'E',
                         1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(f.substr(43), Bytes(rec2, 28));
  EXPECT_EQ(f.substr(15, 28), Bytes(rec1, 28));
}

TEST_F(LockFileTest, FilesLiveAsLongAsAnySessionIsLoggedIn) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.LogOut(), 0);
  EXPECT_FALSE(a->lf.NetMode);
  EXPECT_TRUE(Exists("t.net"));
  EXPECT_TRUE(Exists("t.mov"));
  EXPECT_EQ(+State().Users, 1);
  ASSERT_EQ(b->lf.LogOut(), 0);
  EXPECT_FALSE(Exists("t.net"));
  EXPECT_FALSE(Exists("t.mov"));
}

TEST_F(LockFileTest, RelationTablesUseTheirOwnExtensions) {
  auto a = NewSession();
  a->lf.NetMode = true;
  ASSERT_EQ(a->lf.LogIn("links.rel", true, 1, "A"), 0);
  EXPECT_TRUE(Exists("links.rnt"));
  EXPECT_TRUE(Exists("links.rmv"));
  a->lf.LogOut();
}

TEST_F(LockFileTest, NotSharedTouchesNoFile) {
  auto a = NewSession();
  EXPECT_EQ(a->lf.WaitWrite(), 0);
  EXPECT_TRUE(a->lf.CheckRead());
  EXPECT_EQ(a->lf.EndWrite(), 0);
  EXPECT_EQ(a->lf.SetFlag(F_Memo, true, true), 0);
  EXPECT_EQ(a->lf.CheckEdit(3), 0);
  EXPECT_EQ(a->lf.NetUsers(), 0);
  auto usage = std::make_unique<QlnNet::TQlnTableUsage>();
  EXPECT_EQ(a->lf.GetTableUsage(*usage), 0);
  EXPECT_EQ(usage->Users, 1);
  EXPECT_EQ(+usage->Entries[0].UserId, 0u);
  EXPECT_FALSE(Exists("t.net"));
}

TEST_F(LockFileTest, ReadersShareAWriterGivesUpAfterTwentyChecks) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(+State().Sema, 2);
  EXPECT_EQ(+Rec(0).Sema, 1);

  EXPECT_FALSE(c->lf.CheckWrite());
  EXPECT_EQ(+State().Waiters, 0);
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(c->lf.WaitWrite(), -103);
  const uint32_t waited = clock.TickCount() - start;
  EXPECT_GE(waited, 19u * 200);
  EXPECT_LT(waited, 19u * 700);
  EXPECT_EQ(+State().Waiters, 0);  // a refused wait takes its mark back
  EXPECT_EQ(c->lf.DecWaiters(), 0);  // a caller's DecWaiters does no harm
  EXPECT_EQ(+State().Waiters, 0);

  ASSERT_EQ(a->lf.EndRead(), 0);
  ASSERT_EQ(b->lf.EndRead(), 0);
  EXPECT_EQ(c->lf.WaitWrite(), 0);
  EXPECT_EQ(+State().Sema, -1);
  EXPECT_FALSE(a->lf.CheckRead());  // one attempt: the counts stay as they are
  EXPECT_EQ(+State().Waiters, 0);
  EXPECT_EQ(a->lf.WaitRead(), -103);
  EXPECT_EQ(c->lf.EndWrite(), 0);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(+State().UpdateCounter, 1);
}

TEST_F(LockFileTest, OnlyReaderUpgradesAtOnce) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  EXPECT_EQ(+State().Sema, -1);
  EXPECT_EQ(+Rec(0).Sema, -1);
  // Nested levels only count.
  ASSERT_EQ(a->lf.WaitRead(), 0);
  EXPECT_EQ(a->lf.ReadCount, 2);
  ASSERT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(+State().Sema, -1);
  ASSERT_EQ(a->lf.EndWrite(), 0);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(+Rec(0).Sema, 1);
  ASSERT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(+Rec(0).Sema, 0);
}

// An upgrade that other readers block gives up like every wait and takes
// its waiting-writer mark back: left behind, it would let another reader
// upgrade while this one still reads.
TEST_F(LockFileTest, BlockedUpgradeGivesUpAndTakesItsMarkBack) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(a->lf.WaitWrite(), -103);
  EXPECT_EQ(+State().WaitingWriters, 0);
  EXPECT_EQ(+State().Sema, 2);
  EXPECT_EQ(a->lf.WriteCount, 0);
  // B now is the only one wanting to write, and must wait for A.
  EXPECT_EQ(b->lf.WaitWrite(), -103);
  ASSERT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(b->lf.WaitWrite(), 0);
  EXPECT_EQ(+State().Sema, -1);
}

// A read taken inside a write outlives the write: the file then records it
// as a read of its own, so that no other session writes meanwhile.
TEST_F(LockFileTest, ReadInsideAWriteOutlivesTheWrite) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);  // nested: only counted
  ASSERT_EQ(a->lf.EndWrite(), 0);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(+Rec(0).Sema, 1);
  EXPECT_EQ(b->lf.WaitWrite(), -103);
  ASSERT_EQ(b->lf.DecWaiters(), 0);
  ASSERT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(+Rec(0).Sema, 0);
  EXPECT_EQ(b->lf.WaitWrite(), 0);
}

// Inside a read under the file lock (ReadWithoutSemaphore) the session
// counts as reading: its read levels and nested looks only count and
// write nothing, a write wait is refused (no semaphore stands behind the
// read), and afterwards the file records no semaphore of it.
TEST_F(LockFileTest, ReadUnderTheFileLockOnlyCountsWhatItNests) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  const std::string before = NetFile();
  bool done = false, nested = false;
  ASSERT_EQ(a->lf.ReadWithoutSemaphore(
                [&] {
                  EXPECT_EQ(a->lf.WaitRead(), 0);
                  EXPECT_EQ(a->lf.ReadCount, 1);
                  EXPECT_EQ(a->lf.ReadWithoutSemaphore([] {}, nested), 0);
                  int32_t counter = 0, records = 0;
                  uint16_t indexes = 0;
                  EXPECT_FALSE(a->lf.MustUpdate(counter, records, indexes));
                  EXPECT_EQ(a->lf.WaitWrite(), -103);
                  EXPECT_EQ(a->lf.WriteCount, 0);
                  EXPECT_EQ(a->lf.EndRead(), 0);
                },
                done),
            0);
  EXPECT_TRUE(done);
  EXPECT_TRUE(nested);
  EXPECT_EQ(a->lf.ReadCount, 0);
  EXPECT_EQ(NetFile(), before);
  // The shared state as it stands, read without writing.
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  ASSERT_EQ(a->lf.ReadSharedState(), 0);
  EXPECT_EQ(+a->lf.State.Sema, -1);
  ASSERT_EQ(b->lf.EndWrite(), 0);
}

// A granted upgrade takes its waiting-writer mark back even when the
// removal of a dead session has brought Waiters to 0 meanwhile: left
// behind, the mark would let a later upgrade pass a session still reading.
TEST_F(LockFileTest, GrantedUpgradeAlwaysTakesItsMarkBack) {
  auto a = NewSession(), b = NewSession(), c = NewSession(), e = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(e->Login(4, "E"), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  bool once = false;
  a->lf.OnSendFiles = [&] {  // between two checks of A's upgrade wait
    if (once) return;
    once = true;
    e.reset();  // E dies and is removed, which takes Waiters to 0
    ASSERT_EQ(b->lf.CheckUser(), 0);
    ASSERT_EQ(+State().Waiters, 0);
    ASSERT_EQ(b->lf.EndRead(), 0);
  };
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  EXPECT_EQ(+State().WaitingWriters, 0);
  ASSERT_EQ(a->lf.EndWrite(), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(a->lf.EndRead(), 0);
  ASSERT_EQ(c->lf.WaitRead(), 0);
  EXPECT_EQ(+State().Sema, 2);
  EXPECT_EQ(b->lf.WaitWrite(), -103);  // C still reads
  EXPECT_EQ(+State().Sema, 2);
}

// A read that fails inside an operation that already holds byte 0 (here
// the change check within CheckEdit) leaves byte 0 to the others after all.
TEST_F(LockFileTest, FailedNestedReadReleasesByteZero) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  a->fs.failReadAt = 1;  // the state read of the nested lock
  a->lf.CheckEdit(5);
  EXPECT_EQ(a->fs.failReadAt, -1);
  EXPECT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(b->lf.EndRead(), 0);
}

// A callback that raises while byte 0 is held (here the relation's reload
// in OnUpdate) leaves byte 0 to the others.
TEST_F(LockFileTest, RaisingCallbackLeavesByteZeroFree) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  ASSERT_EQ(b->lf.EndWrite(), 0);
  a->lf.OnUpdate = [](int32_t, int32_t, uint16_t) { throw rtl::Exception("reload failed"); };
  EXPECT_THROW(a->lf.WaitRead(), rtl::Exception);
  EXPECT_EQ(b->lf.WaitRead(), 0);
  a->lf.OnCheckRollback = [] { throw rtl::Exception("rollback failed"); return int16_t{0}; };
  b.reset();
  EXPECT_THROW(a->lf.CheckUser(), rtl::Exception);
  auto c = NewSession();
  EXPECT_EQ(c->Login(3, "C"), 0);
}

// A record that cannot be read is no inactive record: the liveness pass
// then leaves the totals alone.
TEST_F(LockFileTest, UnreadableRecordLeavesTheTotals) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  a->fs.failReadAt = 4;  // the state, A's record in three reads, then B's
  EXPECT_LT(a->lf.CheckUser(), 0);
  EXPECT_EQ(a->fs.failReadAt, -1);
  EXPECT_EQ(+State().Users, 3);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_FALSE(a->lf.Check1Write());
}

TEST_F(LockFileTest, EditMarks) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.CheckEdit(5), 0);
  ASSERT_EQ(a->lf.CheckEdit(5), 0);
  EXPECT_EQ(+Rec(0).EditRecord, 5);
  EXPECT_EQ(b->lf.CheckEdit(5), -105);
  EXPECT_EQ(a->lf.CheckEdit(6), -105);  // one mark per session
  ASSERT_EQ(a->lf.EndEdit(5), 0);
  EXPECT_EQ(+Rec(0).EditRecord, 5);
  ASSERT_EQ(a->lf.EndEdit(5), 0);
  EXPECT_EQ(+Rec(0).EditRecord, 0);
  EXPECT_EQ(b->lf.CheckEdit(5), 0);
  EXPECT_EQ(b->lf.CheckEdit(0), 0);
}

// The test before a record changes answers as taking the mark would, and
// takes none; a dead session's mark does not count.
TEST_F(LockFileTest, EditMarkTestTakesNoMark) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(a->lf.CheckEdit(5), 0);
  EXPECT_EQ(b->lf.TestEditMark(5), -105);
  EXPECT_EQ(b->lf.TestEditMark(6), 0);
  EXPECT_EQ(b->lf.TestEditMark(0), 0);
  EXPECT_EQ(+Rec(1).EditRecord, 0);
  EXPECT_EQ(a->lf.TestEditMark(5), 0);
  EXPECT_EQ(a->lf.TestEditMark(6), -105);  // one mark per session
  ASSERT_EQ(a->lf.EndEdit(5), 0);
  EXPECT_EQ(+Rec(0).EditRecord, 0);
  EXPECT_EQ(b->lf.TestEditMark(5), 0);
  // C dies holding a mark: its countdown lock goes with its handles, and
  // the liveness pass of the test removes it.
  ASSERT_EQ(c->lf.CheckEdit(7), 0);
  c.reset();
  EXPECT_EQ(b->lf.TestEditMark(7), 0);
  EXPECT_EQ(b->lf.CheckEdit(7), 0);
}

// A session alone asks the file nothing before it changes or moves a
// record: the state block's view counts it alone and its own record marks
// nothing. Its own mark on another record still refuses, and once another
// session is logged in the answers come from the file again.
TEST_F(LockFileTest, AloneTheEditTestsAskTheFileNothing) {
  qlntest::LockFileCounter counter;
  const win::ScopedFileApi installed{&counter};
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  const auto asked = [&](const std::function<void()>& work) {
    counter.Start();
    work();
    const qlntest::LockFileCounter::TCounts c = counter.Stop();
    return c.Locks + c.LockFileTransfers;
  };
  EXPECT_EQ(asked([&] {
              EXPECT_EQ(a->lf.TestEditMark(5), 0);
              EXPECT_EQ(a->lf.TestEdit(9, 5), 0);
            }),
            0);
  ASSERT_EQ(a->lf.CheckEdit(6), 0);
  EXPECT_EQ(a->lf.TestEditMark(5), -105);  // one mark per session
  EXPECT_EQ(a->lf.TestEditMark(6), 0);
  ASSERT_EQ(a->lf.EndEdit(6), 0);
  EXPECT_EQ(asked([&] { EXPECT_EQ(a->lf.TestEditMark(5), 0); }), 0);

  auto b = NewSession();
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.CheckEdit(5), 0);
  EXPECT_GT(asked([&] { EXPECT_EQ(a->lf.TestEditMark(5), -105); }), 0);
  EXPECT_EQ(a->lf.TestEdit(5, 2), 3);  // B is alive: its record cannot change
  EXPECT_EQ(+Rec(1).EditRecord, 5);
  ASSERT_EQ(b->lf.EndEdit(5), 0);
  ASSERT_EQ(b->lf.LogOut(), 0);
  EXPECT_EQ(asked([&] {
              EXPECT_EQ(a->lf.TestEditMark(5), 0);
              EXPECT_EQ(a->lf.TestEdit(9, 5), 0);
            }),
            0);
}

// Under the file lock the state comes from the view of the state block: a
// look at the table costs its lock and unlock, no transfer, and still sees
// another session's end of a write.
TEST_F(LockFileTest, ALookReadsTheStateWithoutATransfer) {
  qlntest::LockFileCounter counter;
  const win::ScopedFileApi installed{&counter};
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  ASSERT_EQ(b->lf.FlushNet(42, 3), 0);
  ASSERT_EQ(b->lf.EndWrite(), 0);
  std::vector<int32_t> updates;
  a->lf.OnUpdate = [&](int32_t updateCounter, int32_t records, uint16_t) {
    updates.push_back(updateCounter);
    updates.push_back(records);
    a->lf.LastUpdateCounter = updateCounter;
  };
  counter.Start();
  bool looking = false;
  ASSERT_EQ(a->lf.BeginLook(looking), 0);
  ASSERT_TRUE(looking);
  a->lf.EndLook();
  const qlntest::LockFileCounter::TCounts look = counter.Stop();
  EXPECT_EQ(updates, (std::vector<int32_t>{1, 42}));
  EXPECT_EQ(look.Locks, 2);
  EXPECT_EQ(look.LockFileTransfers, 0);
  EXPECT_EQ(a->lf.State.RecordCount, 42);
}

// A write and a read access beside another live session: each takes and
// gives back byte 0 twice and each time reads its own record and writes
// the state block and its record, and none of those six transfers tests
// for another's lock (no other session can lock those bytes while this one
// holds byte 0 and its countdown). A transfer of another session's record
// still meets that session's lock.
TEST_F(LockFileTest, AnAccessTestsNoLockOverTheStateOrItsOwnRecord) {
  qlntest::LockFileCounter counter;
  const win::ScopedFileApi installed{&counter};
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  for (const bool write : {true, false}) {
    SCOPED_TRACE(write ? "write" : "read");
    counter.Start();
    ASSERT_EQ(write ? a->lf.WaitWrite() : a->lf.WaitRead(), 0);
    ASSERT_EQ(write ? a->lf.EndWrite() : a->lf.EndRead(), 0);
    const qlntest::LockFileCounter::TCounts access = counter.Stop();
    EXPECT_EQ(access.Locks, 4);
    EXPECT_EQ(access.LockFileTransfers, 6);
  }
  EXPECT_EQ(+State().UpdateCounter, 1);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(+Rec(0).Sema, 0);
  EXPECT_EQ(+Rec(0).Active, 1);
  // B's record is B's: A's move of its mark is refused by B's lock.
  ASSERT_EQ(b->lf.CheckEdit(7), 0);
  EXPECT_EQ(a->lf.TestEdit(7, 8), 3);
  EXPECT_EQ(+Rec(1).EditRecord, 7);
  ASSERT_EQ(b->lf.EndEdit(7), 0);
}

// The table's only session, holding no mark, answers the test and moves no
// mark without a file call (a read armed to fail stays armed); once another
// session logs in, its marks count again, until it leaves.
TEST_F(LockFileTest, EditMarkTestOfTheOnlySessionReadsNothing) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  EXPECT_TRUE(a->lf.Alone());
  a->fs.failReadAt = 0;
  EXPECT_EQ(a->lf.TestEditMark(5), 0);
  ASSERT_EQ(a->fs.failReadAt, 0);
  a->fs.failReadAt = -1;
  // Holding a mark, the session reads its record again: another session
  // may have moved the mark in the meantime.
  ASSERT_EQ(a->lf.CheckEdit(5), 0);
  EXPECT_EQ(a->lf.TestEditMark(5), 0);
  EXPECT_EQ(a->lf.TestEditMark(6), -105);  // one mark per session
  a->fs.failReadAt = 0;
  EXPECT_EQ(a->lf.TestEdit(5, 3), 0);  // no other session's mark to move
  ASSERT_EQ(a->fs.failReadAt, 0);
  a->fs.failReadAt = -1;
  ASSERT_EQ(a->lf.EndEdit(5), 0);

  auto b = NewSession();
  ASSERT_EQ(b->Login(2, "B"), 0);
  EXPECT_FALSE(a->lf.Alone());
  ASSERT_EQ(b->lf.CheckEdit(9), 0);
  EXPECT_EQ(a->lf.TestEditMark(9), -105);
  EXPECT_EQ(a->lf.TestEditMark(8), 0);
  ASSERT_EQ(b->lf.EndEdit(9), 0);
  EXPECT_EQ(a->lf.TestEditMark(9), 0);
  ASSERT_EQ(b->lf.LogOut(), 0);
  EXPECT_TRUE(a->lf.Alone());
}

TEST_F(LockFileTest, TestEditMovesOnlyDeadSessionsMarks) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(b->lf.CheckEdit(8), 0);
  ASSERT_EQ(c->lf.CheckEdit(8 + 1), 0);
  EXPECT_EQ(a->lf.TestEdit(8, 4), 3);  // B is alive: its record cannot change
  EXPECT_EQ(+Rec(1).EditRecord, 8);
  c.reset();                           // C dies: its locks go with its handles
  EXPECT_EQ(a->lf.TestEdit(9, 2), 0);
  EXPECT_EQ(+Rec(2).EditRecord, 2);
}

TEST_F(LockFileTest, DeadSessionsShareIsRemoved) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.SetFlag(F_Auto, true, false), 0);
  bool rolledBack = false;
  a->lf.OnCheckRollback = [&] {
    rolledBack = true;
    return int16_t{0};
  };
  a->lf.CheckUser();
  EXPECT_FALSE(rolledBack);
  EXPECT_EQ(a->lf.LastUserName.Str(), "B");
  EXPECT_EQ(a->lf.LastCountdown, QlnNet::LiveCountdown);
  b.reset();  // dies holding a read lock and F_Auto
  EXPECT_EQ(a->lf.CheckUser(), 0);
  EXPECT_TRUE(rolledBack);
  EXPECT_FALSE(a->lf.RemovingWriter);
  const TNetState s = State();
  EXPECT_EQ(+s.Users, 1);
  EXPECT_EQ(+s.Sema, 0);
  EXPECT_EQ(s.AutoFlag, 0);
  EXPECT_EQ(Rec(1).Active, 0);
  EXPECT_EQ(a->lf.NetUsers(), 1);
  EXPECT_EQ(a->lf.WaitWrite(), 0);
}

// The callback learns whether the dead session held the write semaphore
// (it may have left the table changed half-way), while it runs only.
TEST_F(LockFileTest, DeadSessionCallbackKnowsAWriterFromAReader) {
  auto a = NewSession(), reader = NewSession(), writer = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(reader->Login(2, "R"), 0);
  ASSERT_EQ(writer->Login(3, "W"), 0);
  std::vector<bool> seen;
  a->lf.OnCheckRollback = [&] {
    seen.push_back(a->lf.RemovingWriter);
    return int16_t{0};
  };
  ASSERT_EQ(reader->lf.WaitRead(), 0);
  reader.reset();
  EXPECT_EQ(a->lf.CheckUser(), 0);
  ASSERT_EQ(writer->lf.WaitWrite(), 0);
  writer.reset();
  EXPECT_EQ(a->lf.CheckUser(), 0);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(a->lf.RemovingWriter);
}

// A crashed session's countdown is what it last wrote; the others count it
// down, one per pass.
TEST_F(LockFileTest, KeepAliveCountdown) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  b->lf.Send(10);
  EXPECT_EQ(+b->lf.OwnRec.Countdown, 20);
  b.reset();
  EXPECT_EQ(+Rec(1).Countdown, 20);
  for (int pass = 1; pass <= 20; ++pass) a->lf.CheckUser();
  EXPECT_EQ(+Rec(1).Countdown, 0);
  EXPECT_EQ(+State().Users, 2);
  a->lf.CheckUser();
  EXPECT_EQ(+State().Users, 1);
  EXPECT_EQ(Rec(1).Active, 0);
}

TEST_F(LockFileTest, LoginNeverTakesALiveSessionsRecord) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(7, "B"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.SetFlag(F_Memo, true, false), 0);
  // The same user id again while B lives: a record of its own.
  auto c = NewSession();
  ASSERT_EQ(c->Login(7, "B2"), 0);
  EXPECT_EQ(c->lf.OwnPosition, QlnNet::NetRecPos(2));
  EXPECT_EQ(+State().Users, 3);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(Rec(1).UserName.Str(), "B");
  // B dies; the next login of user 7 takes its record and its share off.
  b.reset();
  auto d = NewSession();
  ASSERT_EQ(d->Login(7, "B3"), 0);
  EXPECT_EQ(d->lf.OwnPosition, QlnNet::NetRecPos(1));
  EXPECT_EQ(+State().Users, 3);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(Rec(1).UserName.Str(), "B3");
  EXPECT_EQ(+Rec(1).Sema, 0);
  // B's sub-lock is not inherited, and no longer held.
  EXPECT_EQ(+Rec(1).Flag, 0);
  EXPECT_EQ(+State().MemoFlag, 0);
  EXPECT_EQ(d->lf.SetFlag(F_Memo, true, false), 0);
}

// A login starts with no semaphore, whatever the previous login left.
TEST_F(LockFileTest, LoginAfterLogoutStartsAfresh) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.LogOut(), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  EXPECT_EQ(b->lf.ReadCount, 0);
  a->lf.CheckUser();
  EXPECT_EQ(+State().Sema, 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(a->lf.WaitWrite(), -103);
}

TEST_F(LockFileTest, FreeRecordsAreReused) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.LogOut(), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  EXPECT_EQ(c->lf.OwnPosition, QlnNet::NetRecPos(1));
  EXPECT_EQ(NetFile().size(), size_t(QlnNet::NetRecPos(2)));
}

TEST_F(LockFileTest, FailedLoginLeavesTheStateAsItWas) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(a->lf.WaitRead(), 0);
  const std::string before = NetFile();

  auto b = NewSession();
  b->fs.failAt = 1;  // the state is written, the record is not
  EXPECT_LT(b->Login(2, "B"), 0);
  EXPECT_FALSE(b->lf.NetMode);
  EXPECT_FALSE(b->lf.NetStream);
  EXPECT_EQ(NetFile(), before);

  EXPECT_EQ(b->Login(0, "NOID"), -107);
  EXPECT_EQ(NetFile(), before);

  // A damaged record refuses every login.
  a->lf.LogOut();
  auto c = NewSession();
  ASSERT_EQ(c->Login(3, "C"), 0);
  win::Handle h = win::FileOpen(dir.File("t.net"), win::fmOpenReadWrite | win::fmShareDenyNone);
  const uint8_t active = 5;
  ASSERT_EQ(win::FileWriteAt(h, QlnNet::NetRecPos(0) + 17, &active, 1), 1);
  EXPECT_TRUE(win::FileClose(h));
  const std::string damaged = NetFile();
  auto d = NewSession();
  EXPECT_EQ(d->Login(4, "D"), -2);
  EXPECT_FALSE(d->lf.NetMode);
  EXPECT_EQ(NetFile(), damaged);
}

TEST_F(LockFileTest, StaleLockFileIsReplacedAtLogin) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  a.reset();
  b.reset();  // both crashed: the file stays behind
  ASSERT_TRUE(Exists("t.net"));
  auto c = NewSession();
  ASSERT_EQ(c->Login(3, "C"), 0);
  EXPECT_EQ(NetFile().size(), size_t(QlnNet::NetRecPos(1)));
  EXPECT_EQ(+State().Users, 1);
  EXPECT_EQ(+State().Sema, 0);
}

TEST_F(LockFileTest, SubLocks) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(a->lf.SetFlag(F_Memo, true, false), 0);
  ASSERT_EQ(a->lf.SetFlag(F_Memo, true, false), 0);  // nested
  EXPECT_EQ(State().MemoFlag, 1);
  EXPECT_EQ(Rec(0).Flag, F_Memo);
  EXPECT_EQ(b->lf.SetFlag(F_Memo, true, false), -103);
  EXPECT_EQ(b->lf.MemoFlagCount, 0);
  ASSERT_EQ(b->lf.SetFlag(F_Auto, true, true), 0);  // the other sub-lock is free
  EXPECT_EQ(+State().UpdateCounter, 1);
  EXPECT_EQ(b->lf.LastUpdateCounter, 1);
  ASSERT_EQ(a->lf.SetFlag(F_Memo, false, false), 0);
  EXPECT_EQ(State().MemoFlag, 1);
  ASSERT_EQ(a->lf.SetFlag(F_Memo, false, false), 0);
  EXPECT_EQ(State().MemoFlag, 0);
  EXPECT_EQ(Rec(0).Flag, 0);
  ASSERT_EQ(b->lf.SetFlag(F_Memo, true, false), 0);
  EXPECT_EQ(Rec(1).Flag, F_Auto);  // both held: 1
  // A liveness pass does not free F_Memo while a record says 1 (both).
  a->lf.CheckUser();
  EXPECT_EQ(State().MemoFlag, 1);
  EXPECT_EQ(a->lf.SetFlag(F_Memo, true, false), -103);
  ASSERT_EQ(b->lf.SetFlag(F_Auto, false, false), 0);
  EXPECT_EQ(Rec(1).Flag, F_Memo);
  EXPECT_EQ(State().AutoFlag, 0);
  EXPECT_EQ(State().MemoFlag, 1);
  ASSERT_EQ(b->lf.SetFlag(F_Memo, false, false), 0);
  EXPECT_EQ(a->lf.SetFlag(F_Memo, true, false), 0);
}

TEST_F(LockFileTest, ChangesByOthersAreReported) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  int32_t uc = 0, rc = 0;
  uint16_t ic = 0;
  EXPECT_FALSE(b->lf.MustUpdate(uc, rc, ic));
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  ASSERT_EQ(a->lf.FlushNet(42, 3), 0);
  ASSERT_EQ(a->lf.EndWrite(), 0);
  EXPECT_EQ(a->lf.LastUpdateCounter, 1);
  EXPECT_TRUE(b->lf.MustUpdate(uc, rc, ic));
  EXPECT_EQ(uc, 1);
  EXPECT_EQ(rc, 42);
  EXPECT_EQ(ic, 3);
  std::vector<int32_t> updates;
  b->lf.OnUpdate = [&](int32_t counter, int32_t records, uint16_t) {
    updates.push_back(counter);
    updates.push_back(records);
    b->lf.LastUpdateCounter = counter;
  };
  std::vector<bool> registered;
  b->lf.OnRegisterLock = [&](bool forWrite) { registered.push_back(forWrite); };
  ASSERT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(updates, (std::vector<int32_t>{1, 42}));
  EXPECT_EQ(registered, std::vector<bool>{false});
  ASSERT_EQ(b->lf.EndRead(), 0);
  b->lf.CheckUpdates = false;
  ASSERT_EQ(a->lf.WaitWrite(), 0);
  ASSERT_EQ(a->lf.EndWrite(), 0);
  EXPECT_FALSE(b->lf.MustUpdate(uc, rc, ic));
}

TEST_F(LockFileTest, ReleaseWithoutTakeIsReported) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  std::vector<int16_t> errors;
  a->lf.OnError = [&](int16_t code, const std::string&) { errors.push_back(code); };
  EXPECT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(errors, std::vector<int16_t>{109});
}

TEST_F(LockFileTest, ByteZeroHeldElsewhereGives130) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  win::Handle other = win::FileOpen(dir.File("t.net"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_TRUE(win::LockFile(other, 0, 1));
  const uint32_t start = clock.TickCount();
  EXPECT_EQ(a->lf.WaitRead(), -130);
  EXPECT_GE(clock.TickCount() - start, 20u * 200);
  EXPECT_EQ(a->lf.ReadCount, 0);
  EXPECT_EQ(a->lf.LogOut(), -130);  // stays logged in
  EXPECT_TRUE(a->lf.NetMode);
  EXPECT_TRUE(win::FileClose(other));
  EXPECT_EQ(a->lf.WaitRead(), 0);
  EXPECT_EQ(a->lf.EndRead(), 0);
  EXPECT_EQ(a->lf.LogOut(), 0);
}

// Byte 0 is kept for a few reads and writes only: a wait for it naps
// first and takes it without a millisecond's pause when its holder lets go
// meanwhile.
TEST_F(LockFileTest, ByteZeroFreedSoonIsTakenWithoutAPause) {
  auto a = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  win::Handle other = win::FileOpen(dir.File("t.net"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_TRUE(win::LockFile(other, 0, 1));
  struct NapClock : win::ManualClock {
    using ManualClock::ManualClock;
    void Nap() override {
      if (++naps == 5) action();
    }
    int naps = 0;
    std::function<void()> action;
  } napClock{1000};
  napClock.action = [&] { EXPECT_TRUE(win::UnlockFile(other, 0, 1)); };
  win::ScopedClock useNaps(&napClock);
  EXPECT_EQ(a->lf.WaitRead(), 0);
  EXPECT_EQ(napClock.naps, 5);
  EXPECT_EQ(napClock.TickCount(), 1000u);
  EXPECT_EQ(a->lf.EndRead(), 0);
  EXPECT_TRUE(win::FileClose(other));
  EXPECT_EQ(a->lf.LogOut(), 0);
}

TEST_F(LockFileTest, TableUsage) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(11, "ANNA"), 0);
  ASSERT_EQ(b->Login(22, "BERT"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.CheckEdit(17), 0);
  auto usage = std::make_unique<QlnNet::TQlnTableUsage>();
  ASSERT_EQ(a->lf.GetTableUsage(*usage), 0);
  EXPECT_EQ(usage->Users, 2);
  EXPECT_EQ(usage->Sema, 1);
  EXPECT_EQ(usage->Entries[0].UserName.Str(), "ANNA");
  EXPECT_EQ(+usage->Entries[1].UserId, 22u);
  EXPECT_EQ(+usage->Entries[1].Sema, 1);
  EXPECT_EQ(+usage->Entries[1].EditRecord, 17);
  EXPECT_EQ(+usage->Entries[1].Countdown, QlnNet::LiveCountdown);
  EXPECT_EQ(+usage->Entries[2].UserId, 0u);

  // From the file alone, from the second entry on.
  auto read = std::make_unique<QlnNet::TQlnTableUsage>();
  read->Entries[0].UserId = 999;
  EXPECT_EQ(QlnNet::ReadLockFile(dir.File("t.net"), *read, 0), 2);
  EXPECT_EQ(+read->Entries[0].UserId, 999u);
  EXPECT_EQ(read->Entries[1].UserName.Str(), "ANNA");
  EXPECT_EQ(read->Entries[2].UserName.Str(), "BERT");
  EXPECT_EQ(+read->Entries[2].Countdown, QlnNet::LiveCountdown);
  EXPECT_EQ(read->Users, 2);
  EXPECT_EQ(QlnNet::ReadLockFile(dir.File("none.net"), *read, 0), -2);
}

// A file with more records than the usage array holds fills it and stops.
TEST_F(LockFileTest, ReadLockFileStaysWithinItsArray) {
  std::string file(15, '\0');
  for (int k = 0; k < 1200; ++k) {
    TNetRec rec{};
    rec.UserId = static_cast<uint32_t>(k + 1);
    file += Bytes(&rec, sizeof rec);
  }
  qlntest::WriteHostFile(dir.File("big.net"), file);
  auto usage = std::make_unique<QlnNet::TQlnTableUsage>();
  EXPECT_EQ(QlnNet::ReadLockFile(dir.File("big.net"), *usage, 0), 999);
  EXPECT_EQ(+usage->Entries[999].UserId, 999u);
}

TEST_F(LockFileTest, SendThrottle) {
  QlnNet::TQlnSendThrottle throttle;
  EXPECT_TRUE(throttle.Due());
  EXPECT_FALSE(throttle.Due());
  clock.Advance(1000);
  EXPECT_FALSE(throttle.Due());
  clock.Advance(1);
  EXPECT_TRUE(throttle.Due());
  EXPECT_FALSE(throttle.Due());
}

// A clock for waits among the sessions of one thread: every sleep passes at
// once, and after each the others act (the action is not run for a sleep
// inside the action).
class TurnsClock : public win::Clock {
 public:
  uint32_t TickCount() override { return now_; }
  void Sleep(uint32_t ms) override {
    now_ += ms;
    if (acting_) return;
    sleeps.push_back(ms);
    acting_ = true;
    if (action) action(sleeps.size());
    acting_ = false;
  }
  std::vector<uint32_t> sleeps;
  std::function<void(size_t sleep)> action;

 private:
  uint32_t now_ = 0;
  bool acting_ = false;
};

// A waiter's pauses start at 1 ms and double up to the long pause; when the
// state moves on they start short again. The wait lasts as long as twenty
// checks with long pauses would, and a refused wait takes its mark back.
TEST_F(LockFileTest, PausesStartShortAndGrowAndTheWaitKeepsItsLength) {
  auto a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  TurnsClock turns;
  win::ScopedClock useTurns(&turns);
  turns.action = [&](size_t sleep) {
    if (sleep == 1) { EXPECT_EQ(+State().Waiters, 1); }
    if (sleep == 10) {
      ASSERT_EQ(b->lf.SetFlag(F_Auto, true, true), 0);
      ASSERT_EQ(b->lf.SetFlag(F_Auto, false, false), 0);
    }
  };
  EXPECT_EQ(c->lf.WaitWrite(), -103);
  EXPECT_EQ(+State().Waiters, 0);
  EXPECT_EQ(c->lf.WriteCount, 0);
  const auto& p = turns.sleeps;
  ASSERT_GT(p.size(), 12u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_GE(p[k], 1u << k) << k;
    EXPECT_LT(p[k], 2u << k) << k;
  }
  EXPECT_GE(p[8], 200u);
  EXPECT_LT(p[8], 700u);
  EXPECT_LT(p[10], 2u);  // the state moved on during pause 10
  EXPECT_GE(turns.TickCount(), 19u * 200);
  EXPECT_LT(turns.TickCount(), 19u * 700);
}

// A waiter whose mark went with a dead session's share counts itself again.
TEST_F(LockFileTest, WaiterCountsItselfAgainAfterADeadSessionsRemoval) {
  auto a = NewSession(), b = NewSession(), c = NewSession(), e = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(c->Login(3, "C"), 0);
  ASSERT_EQ(e->Login(4, "E"), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  TurnsClock turns;
  win::ScopedClock useTurns(&turns);
  turns.action = [&](size_t sleep) {
    if (sleep == 2) {
      e.reset();  // dies; its removal takes Waiters down
      ASSERT_EQ(a->lf.CheckUser(), 0);
      EXPECT_EQ(+State().Waiters, 0);
    }
    if (sleep == 3) { EXPECT_EQ(+State().Waiters, 1); }
    if (sleep == 4) { EXPECT_EQ(b->lf.EndWrite(), 0); }
  };
  ASSERT_EQ(c->lf.WaitWrite(), 0);
  EXPECT_EQ(+State().Waiters, 0);
  EXPECT_EQ(+State().Sema, -1);
}

// A dead session that wrote or held a sub-lock may have changed the table
// half-way: its removal advances the update counter, and every session,
// the one that removed it too, reads the table afresh.
TEST_F(LockFileTest, DeadWritersRemovalMakesEverySessionReload) {
  struct Case {
    const char* held;
    std::function<void(TQlnLockFile&)> take;
    bool advances;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TQlnLockFile&) {}, false},
      {"a read", [](TQlnLockFile& lf) { ASSERT_EQ(lf.WaitRead(), 0); }, false},
      {"an edit mark", [](TQlnLockFile& lf) { ASSERT_EQ(lf.CheckEdit(4), 0); }, false},
      {"the write", [](TQlnLockFile& lf) { ASSERT_EQ(lf.WaitWrite(), 0); }, true},
      {"an upgrade",
       [](TQlnLockFile& lf) {
         ASSERT_EQ(lf.WaitRead(), 0);
         ASSERT_EQ(lf.WaitWrite(), 0);
       },
       true},
      {"F_Auto", [](TQlnLockFile& lf) { ASSERT_EQ(lf.SetFlag(F_Auto, true, false), 0); }, true},
      {"F_Memo", [](TQlnLockFile& lf) { ASSERT_EQ(lf.SetFlag(F_Memo, true, false), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    auto a = NewSession(), b = NewSession();
    ASSERT_EQ(a->Login(1, "A"), 0);
    ASSERT_EQ(b->Login(2, "B"), 0);
    c.take(b->lf);
    const int32_t before = State().UpdateCounter;
    b.reset();
    ASSERT_EQ(a->lf.CheckUser(), 0);
    EXPECT_EQ(State().UpdateCounter - before, c.advances ? 1 : 0);
    int32_t uc = 0, rc = 0;
    uint16_t ic = 0;
    EXPECT_EQ(a->lf.MustUpdate(uc, rc, ic), c.advances);
    int reloads = 0;
    a->lf.OnUpdate = [&](int32_t counter, int32_t, uint16_t) {
      ++reloads;
      a->lf.LastUpdateCounter = counter;
    };
    ASSERT_EQ(a->lf.WaitRead(), 0);
    EXPECT_EQ(reloads, c.advances ? 1 : 0);
    ASSERT_EQ(a->lf.EndRead(), 0);
    ASSERT_EQ(a->lf.LogOut(), 0);
    ASSERT_FALSE(Exists("t.net"));
  }
}

// A release whose state write keeps failing (every try of it) gives the
// level up at once and is written into the file by the session's next
// keep-alive, liveness pass, lock call, read without the semaphore or log
// out: until then the other session is kept out, afterwards it gets the
// table. The same when the state took the release and only the session's
// record kept failing: the record follows then, since the other session's
// liveness pass makes the records' levels the state's.
TEST_F(LockFileTest, ReleaseThatKeepsFailingIsGivenBackLater) {
  struct Case {
    const char* release;
    std::function<int16_t(TQlnLockFile&)> end;
    const char* paidBy;
    std::function<void(TQlnLockFile&)> pay;
  };
  const auto endWrite = [](TQlnLockFile& lf) { return lf.EndWrite(); };
  const auto endRead = [](TQlnLockFile& lf) { return lf.EndRead(); };
  const std::vector<Case> cases = {
      {"write", endWrite, "keep-alive", [](TQlnLockFile& lf) { lf.Send(10); }},
      {"write", endWrite, "liveness pass", [](TQlnLockFile& lf) { EXPECT_EQ(lf.CheckUser(), 0); }},
      {"write", endWrite, "log out (the table closed)", [](TQlnLockFile& lf) { EXPECT_EQ(lf.LogOut(), 0); }},
      {"write", endWrite, "read without the semaphore",
       [](TQlnLockFile& lf) {
         bool done = false;
         EXPECT_EQ(lf.ReadWithoutSemaphore([] {}, done), 0);
         EXPECT_TRUE(done);
       }},
      {"write", endWrite, "next lock",
       [](TQlnLockFile& lf) {
         ASSERT_EQ(lf.WaitRead(), 0);
         ASSERT_EQ(lf.EndRead(), 0);
       }},
      {"read", endRead, "next lock",
       [](TQlnLockFile& lf) {
         ASSERT_EQ(lf.WaitWrite(), 0);
         ASSERT_EQ(lf.EndWrite(), 0);
       }},
  };
  for (const bool stateFails : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.release) + " paid by " + c.paidBy + (stateFails ? ", state" : ", record") +
                   " failing");
      auto a = NewSession(), b = NewSession();
      ASSERT_EQ(a->Login(1, "A"), 0);
      ASSERT_EQ(b->Login(2, "B"), 0);
      const bool write = c.release == std::string("write");
      ASSERT_EQ(write ? b->lf.WaitWrite() : b->lf.WaitRead(), 0);
      const int32_t counter = State().UpdateCounter;
      // Every try of the state's write fails, or of the record's after it
      // (the reads before them succeed).
      b->fs.failAt = stateFails ? 0 : 1;
      b->fs.failingWrites = 3;
      EXPECT_NE(c.end(b->lf), 0);
      EXPECT_EQ(b->lf.WriteCount + b->lf.ReadCount, 0);
      EXPECT_EQ(+State().Sema, stateFails ? (write ? -1 : 1) : 0);
      EXPECT_EQ(+Rec(1).Sema, write ? -1 : 1);
      ASSERT_EQ(a->lf.IncWaiters(), 0);
      if (stateFails) {
        EXPECT_FALSE(a->lf.CheckWrite());
      }
      c.pay(b->lf);
      EXPECT_EQ(+State().Sema, 0);
      EXPECT_EQ(+Rec(1).Sema, 0);
      // The others reload once: after the write given back, or after the
      // write that paid the read's release.
      EXPECT_EQ(State().UpdateCounter - counter, 1);
      EXPECT_EQ(a->lf.CheckUser(), 0);
      ASSERT_TRUE(a->lf.CheckWrite());
      ASSERT_EQ(a->lf.EndWrite(), 0);
      ASSERT_EQ(b->lf.LogOut(), 0);
      ASSERT_EQ(a->lf.LogOut(), 0);
    }
  }
}

// An upgrade's end whose record keeps failing leaves the state counting
// the read it keeps; when that read ends too while the record still fails,
// the state gives the read back once the file takes it: no reader is left
// behind that would keep every writer out.
TEST_F(LockFileTest, ReadEndedAfterAnUpgradesOwedRecordLeavesNoReader) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(2, "B"), 0);
  ASSERT_EQ(b->lf.WaitRead(), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  // The state's write at the upgrade's end goes out; every write after it
  // fails.
  b->fs.failAt = 1;
  b->fs.failingWrites = 1000;
  EXPECT_NE(b->lf.EndWrite(), 0);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(+Rec(1).Sema, -1);
  EXPECT_NE(b->lf.EndRead(), 0);
  EXPECT_EQ(b->lf.WriteCount + b->lf.ReadCount, 0);
  b->fs.failAt = -1;
  // Paid by the next lock: the upgrade from a read of its own is granted
  // at once, and at its end nothing of b is counted.
  ASSERT_EQ(b->lf.WaitRead(), 0);
  EXPECT_EQ(+State().Sema, 1);
  EXPECT_EQ(+Rec(1).Sema, 1);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  ASSERT_EQ(b->lf.EndWrite(), 0);
  ASSERT_EQ(b->lf.EndRead(), 0);
  EXPECT_EQ(+State().Sema, 0);
  EXPECT_EQ(+Rec(1).Sema, 0);
  ASSERT_TRUE(a->lf.CheckWrite());
  ASSERT_EQ(a->lf.EndWrite(), 0);
  ASSERT_EQ(b->lf.LogOut(), 0);
  ASSERT_EQ(a->lf.LogOut(), 0);
}

// The same when a new login of the dead writer's user takes its record over.
TEST_F(LockFileTest, LoginOverADeadWritersRecordMakesOthersReload) {
  auto a = NewSession(), b = NewSession();
  ASSERT_EQ(a->Login(1, "A"), 0);
  ASSERT_EQ(b->Login(7, "B"), 0);
  ASSERT_EQ(b->lf.WaitWrite(), 0);
  b.reset();
  auto d = NewSession();
  ASSERT_EQ(d->Login(7, "B2"), 0);
  EXPECT_EQ(d->lf.OwnPosition, QlnNet::NetRecPos(1));
  EXPECT_EQ(+State().UpdateCounter, 1);
  EXPECT_EQ(+State().Sema, 0);
  int32_t uc = 0, rc = 0;
  uint16_t ic = 0;
  EXPECT_TRUE(a->lf.MustUpdate(uc, rc, ic));
  EXPECT_FALSE(d->lf.MustUpdate(uc, rc, ic));
}

}  // namespace
