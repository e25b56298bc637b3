// The lock file between real processes: sessions in child processes
// (qln_child's lock-file commands) and one in the test process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "foundation/QlnNet.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"
#include "platform/WinFiles.h"

namespace {

using qlntest::ChildProcess;
using QlnNet::TNetState;

class LockFileProcessTest : public ::testing::Test {
 protected:
  LockFileProcessTest() {
    fs.SetBaseDirectory(dir.Path());
    table = dir.File("t.dat");
  }
  int16_t Login(uint32_t id) {
    lf.NetMode = true;
    return lf.LogIn("t.dat", false, id, "TEST");
  }
  // A child logged in to the table, its pauses 20 times shorter (with
  // divisor 1 as long as they are).
  std::unique_ptr<ChildProcess> Child(uint32_t id, int divisor = 20) {
    auto child = std::make_unique<ChildProcess>();
    EXPECT_EQ(child->Command("net-clock " + std::to_string(divisor)), "ok");
    EXPECT_EQ(child->Command("net-login " + table + " " + std::to_string(id) + " CHILD" + std::to_string(id)), "ok");
    return child;
  }
  TNetState State() {
    TNetState s{};
    const std::string f = qlntest::ReadHostFile(dir.File("t.net"));
    if (f.size() >= sizeof s) std::memcpy(&s, f.data(), sizeof s);
    return s;
  }
  bool Exists(const std::string& name) { return win::GetFileAttributes(dir.File(name)) != win::INVALID_FILE_ATTRIBUTES; }

  qlntest::TempDir dir;
  std::string table;
  vlFileSystem::TvlOSFileSystem fs;
  QlnNet::TQlnLockFile lf{&fs};
};

TEST_F(LockFileProcessTest, TwoReadersShareAWriterGets103) {
  auto r1 = Child(1), r2 = Child(2);
  ASSERT_EQ(r1->Command("net-waitread"), "ok");
  ASSERT_EQ(r2->Command("net-waitread"), "ok");
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  ASSERT_EQ(Login(3), 0);
  EXPECT_EQ(+State().Sema, 2);
  EXPECT_FALSE(lf.CheckWrite());
  EXPECT_EQ(lf.WaitWrite(), -103);
  EXPECT_EQ(+State().Sema, 2);
  EXPECT_EQ(+State().Users, 3);
  EXPECT_EQ(+State().Waiters, 0);
  // A reader still gets in; the writer gets in once both readers are done.
  ASSERT_EQ(lf.WaitRead(), 0);
  ASSERT_EQ(lf.EndRead(), 0);
  ASSERT_EQ(r1->Command("net-endread"), "ok");
  ASSERT_EQ(r2->Command("net-endread"), "ok");
  EXPECT_EQ(lf.WaitWrite(), 0);
  EXPECT_EQ(r1->Command("net-checkwrite"), "ok 0");
  EXPECT_EQ(lf.EndWrite(), 0);
  EXPECT_EQ(r1->Command("net-checkwrite"), "ok 1");
  EXPECT_EQ(r1->Command("net-endwrite"), "ok");
  lf.LogOut();
}

TEST_F(LockFileProcessTest, KilledSessionIsFoundDeadAndLosesItsShare) {
  auto reader = Child(1);
  ASSERT_EQ(reader->Command("net-waitread"), "ok");
  ASSERT_EQ(reader->Command("net-flag 2 1"), "ok");
  ASSERT_EQ(Login(2), 0);
  lf.CheckUser();
  EXPECT_EQ(+State().Users, 2);  // alive: its countdown is locked
  EXPECT_EQ(+State().Sema, 1);
  reader->Kill();
  EXPECT_EQ(lf.CheckUser(), 0);
  const TNetState s = State();
  EXPECT_EQ(+s.Users, 1);
  EXPECT_EQ(+s.Sema, 0);
  EXPECT_EQ(s.MemoFlag, 0);
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  EXPECT_EQ(lf.WaitWrite(), 0);
  EXPECT_EQ(lf.SetFlag(QlnNet::F_Memo, true, false), 0);
  EXPECT_EQ(lf.EndWrite(), 0);
  lf.LogOut();
}

TEST_F(LockFileProcessTest, LockFilesLastWhileAnyoneIsLoggedIn) {
  auto child = Child(1);
  ASSERT_EQ(Login(2), 0);
  ASSERT_EQ(lf.LogOut(), 0);
  EXPECT_TRUE(Exists("t.net"));
  EXPECT_TRUE(Exists("t.mov"));
  // A new session may not delete the files of a live one.
  ASSERT_EQ(Login(3), 0);
  EXPECT_EQ(+State().Users, 2);
  ASSERT_EQ(lf.LogOut(), 0);
  EXPECT_EQ(child->Command("net-logout"), "ok");
  EXPECT_FALSE(Exists("t.net"));
  EXPECT_FALSE(Exists("t.mov"));

  // A killed session leaves the files behind; the next login starts afresh.
  auto crashed = Child(4);
  ASSERT_EQ(crashed->Command("net-waitwrite"), "ok");
  crashed->Kill();
  EXPECT_TRUE(Exists("t.net"));
  ASSERT_EQ(Login(5), 0);
  EXPECT_EQ(+State().Users, 1);
  EXPECT_EQ(+State().Sema, 0);
  lf.LogOut();
}

// Two readers that both upgrade: the first to see every reader waiting
// takes the write lock; the other continues after that one's write and read.
TEST_F(LockFileProcessTest, TwoUpgradersTakeTurns) {
  auto child = Child(1);
  ASSERT_EQ(Login(2), 0);
  ASSERT_EQ(child->Command("net-waitread"), "ok");
  ASSERT_EQ(lf.WaitRead(), 0);
  child->Send("net-waitwrite");  // waits: this process still reads
  // Wait until the child counts itself as a waiting writer.
  ASSERT_TRUE(qlntest::WaitFor([&] { return State().WaitingWriters != 0; }));
  ASSERT_EQ(+State().WaitingWriters, 1);
  ASSERT_EQ(lf.WaitWrite(), 0);  // every other reader waits to upgrade
  EXPECT_EQ(+State().Sema, -1);
  ASSERT_EQ(lf.EndWrite(), 0);
  EXPECT_EQ(+State().Sema, 2);
  ASSERT_EQ(lf.EndRead(), 0);
  EXPECT_EQ(child->Reply("net-waitwrite"), "ok");
  EXPECT_EQ(+State().Sema, -1);
  EXPECT_EQ(+State().WaitingWriters, 0);
  EXPECT_EQ(child->Command("net-endwrite"), "ok");
  EXPECT_EQ(child->Command("net-endread"), "ok");
  EXPECT_EQ(+State().Sema, 0);
  lf.LogOut();
}

// Several processes write and read at once: writers change two counters one
// after the other, readers must never see them differ, and no increment is
// lost.
// With upgrade every write is taken as an upgrade of a read, several at once.
class LockFileStressTest : public LockFileProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockFileStressTest, ConcurrentWritersAndReadersExcludeEachOther) {
  const std::string counter = dir.File("counter.bin");
  qlntest::WriteHostFile(counter, std::string(8, '\0'));
  constexpr int kChildren = 4, kIterations = 40;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) children.push_back(Child(static_cast<uint32_t>(i + 1)));
  const std::string command = "net-stress " + counter + " " + std::to_string(kIterations) + (GetParam() ? " 1" : " 0");
  for (auto& child : children) child->Send(command);
  int writes = 0;
  for (auto& child : children) {
    std::istringstream reply(child->Reply("net-stress"));
    std::string ok;
    int w = 0, inconsistent = -1, retries = 0;
    reply >> ok >> w >> inconsistent >> retries;
    ASSERT_EQ(ok, "ok");
    EXPECT_EQ(inconsistent, 0);
    writes += w;
  }
  EXPECT_EQ(writes, kChildren * kIterations / 2);
  const std::string f = qlntest::ReadHostFile(counter);
  int32_t counters[2];
  std::memcpy(counters, f.data(), 8);
  EXPECT_EQ(counters[0], writes);
  EXPECT_EQ(counters[1], writes);
  const TNetState s = State();
  EXPECT_EQ(+s.Sema, 0);
  EXPECT_EQ(+s.Users, kChildren);
  EXPECT_EQ(+s.UpdateCounter, writes);
  EXPECT_EQ(+s.Waiters, 0);
  EXPECT_EQ(+s.WaitingWriters, 0);
  for (auto& child : children) EXPECT_EQ(child->Command("net-logout"), "ok");
  EXPECT_FALSE(Exists("t.net"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndUpgrade, LockFileStressTest, ::testing::Bool());

// Two processes write in a tight loop, each write holding the semaphore
// for a few milliseconds (an append that updates its indexes) and the next
// following at once, so that the semaphore is nearly always taken; a third
// that wants to write gets its turn every time. A wait that a loaded
// machine draws out may run out (-103) and is tried again: what holds on
// any machine is that every write gets done. The stress program net_stress
// runs the same with the waits as they are and counts refusals.
TEST_F(LockFileProcessTest, WriterBesideLoopingWritersGetsItsTurn) {
  const std::string stop = dir.File("stop");
  std::vector<std::unique_ptr<ChildProcess>> loopers;
  for (uint32_t id : {1u, 2u}) loopers.push_back(Child(id, 1));
  for (auto& looper : loopers) looper->Send("net-loop " + stop + " 10");
  // The loops end however the test ends, before the children are.
  struct Stop {
    ~Stop() { qlntest::WriteHostFile(path, ""); }
    std::string path;
  } stopLoops{stop};
  ASSERT_TRUE(qlntest::WaitFor([&] { return State().UpdateCounter > 50; }));
  ASSERT_EQ(Login(3), 0);
  constexpr int kWrites = 10, kTries = 50;
  int refused = 0;
  for (int i = 0; i < kWrites; ++i) {
    int16_t r = lf.WaitWrite();
    for (int tries = 1; r == -103 && tries < kTries; ++tries, ++refused) r = lf.WaitWrite();
    ASSERT_EQ(r, 0) << "write " << i;
    EXPECT_EQ(lf.EndWrite(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  qlntest::WriteHostFile(stop, "");
  for (auto& looper : loopers) {
    std::istringstream reply(looper->Reply("net-loop"));
    std::string ok;
    int writes = 0, loopRefused = -1;
    reply >> ok >> writes >> loopRefused;
    EXPECT_EQ(ok, "ok");
    EXPECT_GT(writes, 0);
  }
  EXPECT_EQ(+State().Waiters, 0);
  std::cout << "waits beside two looping writers refused " << refused << " times\n";
  lf.LogOut();
}

// A writer that waits and is passed over (eight writes per session end
// meanwhile) takes the priority: from then on the free semaphore is its
// own, and a writer that tries again right after its write (as one in a
// loop does) does not pass it. The child's clock stands still, so its wait
// never runs out.
TEST_F(LockFileProcessTest, PassedOverWriterGetsTheNextTurn) {
  ASSERT_EQ(Login(1), 0);
  auto waiter = Child(2, 0);
  // Killed, not ended, however the test ends: a child inside a wait reads
  // no command.
  struct KillOnExit {
    ~KillOnExit() { child->Kill(); }
    ChildProcess* child;
  } killOnExit{waiter.get()};
  // Whether the child holds the priority byte (a lock beyond the data).
  const win::Handle probe = win::FileOpen(dir.File("t.net"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_NE(probe, win::INVALID_HANDLE_VALUE);
  auto priorityHeld = [&] {
    if (!win::LockFile(probe, 0x40000000, 1)) return true;
    EXPECT_TRUE(win::UnlockFile(probe, 0x40000000, 1));
    return false;
  };
  // This process writes again and again while the child waits; the child
  // may take the semaphore in a moment between two writes: then again.
  constexpr int kPasses = 8 * 2;  // writes per session, two sessions
  bool passedOver = false;
  for (int round = 0; round < 20 && !passedOver; ++round) {
    {
      win::ManualClock clock;
      win::ScopedClock useClock(&clock);
      ASSERT_EQ(lf.WaitWrite(), 0);
    }
    waiter->Send("net-waitwrite");
    ASSERT_TRUE(qlntest::WaitFor([&] { return State().Waiters == 1; }));
    passedOver = true;
    for (int pass = 0; pass < kPasses && passedOver; ++pass) {
      ASSERT_EQ(lf.EndWrite(), 0);
      // A write that takes the semaphore takes its waiter mark with it; a
      // refused one leaves it to the caller.
      ASSERT_EQ(lf.IncWaiters(), 0);
      passedOver = lf.CheckWrite();
      if (!passedOver) {
        ASSERT_EQ(lf.DecWaiters(), 0);
      }
    }
    if (passedOver) break;
    ASSERT_EQ(waiter->Reply("net-waitwrite"), "ok");
    ASSERT_EQ(waiter->Command("net-endwrite"), "ok");
  }
  ASSERT_TRUE(passedOver);
  // The waiter saw these writes end: it takes the priority while it waits.
  EXPECT_TRUE(qlntest::WaitFor(priorityHeld));
  ASSERT_EQ(lf.EndWrite(), 0);
  ASSERT_EQ(lf.IncWaiters(), 0);
  const bool passedPriority = lf.CheckWrite();
  EXPECT_FALSE(passedPriority);
  if (passedPriority) {
    ASSERT_EQ(lf.EndWrite(), 0);
  } else {
    ASSERT_EQ(lf.DecWaiters(), 0);
  }
  EXPECT_EQ(waiter->Reply("net-waitwrite"), "ok");
  EXPECT_FALSE(priorityHeld());  // given back with the turn
  EXPECT_EQ(waiter->Command("net-endwrite"), "ok");
  EXPECT_EQ(+State().Waiters, 0);
  EXPECT_TRUE(win::FileClose(probe));
  // With nobody waiting a write is taken at once.
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  ASSERT_EQ(lf.WaitWrite(), 0);
  EXPECT_EQ(clock.TickCount(), 0u);
  ASSERT_EQ(lf.EndWrite(), 0);
  lf.LogOut();
}

// A process killed while writing may have changed the table half-way: its
// removal advances the update counter like the end of a write, so the
// others read the table afresh. A killed reader changed nothing.
TEST_F(LockFileProcessTest, KilledWriterMakesTheOthersReload) {
  ASSERT_EQ(Login(1), 0);
  for (const std::string held : {"net-waitread", "net-waitwrite"}) {
    SCOPED_TRACE(held);
    auto child = Child(2);
    ASSERT_EQ(child->Command(held), "ok");
    const int32_t before = State().UpdateCounter;
    lf.LastUpdateCounter = before;
    child->Kill();
    ASSERT_EQ(lf.CheckUser(), 0);
    const bool wrote = held == "net-waitwrite";
    EXPECT_EQ(State().UpdateCounter - before, wrote ? 1 : 0);
    EXPECT_EQ(+State().Sema, 0);
    int32_t uc = 0, rc = 0;
    uint16_t ic = 0;
    EXPECT_EQ(lf.MustUpdate(uc, rc, ic), wrote);
  }
  lf.LogOut();
}

// A process killed while it waits takes its waiter mark with it when it is
// found dead: no waiter is counted for it afterwards.
TEST_F(LockFileProcessTest, KilledWaitersMarkGoesWithIt) {
  ASSERT_EQ(Login(1), 0);
  ASSERT_EQ(lf.WaitWrite(), 0);
  auto waiter = Child(2, 1);  // its wait lasts seconds
  waiter->Send("net-waitwrite");
  ASSERT_TRUE(qlntest::WaitFor([&] { return State().Waiters == 1; }));
  waiter->Kill();
  ASSERT_EQ(lf.EndWrite(), 0);
  EXPECT_EQ(+State().Waiters, 1);
  ASSERT_EQ(lf.CheckUser(), 0);
  EXPECT_EQ(+State().Waiters, 0);
  win::ManualClock clock;
  win::ScopedClock useClock(&clock);
  ASSERT_EQ(lf.WaitWrite(), 0);
  EXPECT_EQ(clock.TickCount(), 0u);  // at once
  ASSERT_EQ(lf.EndWrite(), 0);
  lf.LogOut();
}

// A session that finds a writer dead puts the writer's access right under
// the write semaphore, taken in one attempt inside the removal (the
// relation's recovery does so), while a waiting writer holds the
// priority: the removal, which holds byte 0 until it has given the
// semaphore back, gets it all the same (else nobody would put the access
// right: the dead session is gone from the file afterwards). The waiter
// is passed over by counted sub-locks while the writer writes, and is
// stopped (not holding byte 0) while this process finds the writer dead,
// so that this process's liveness pass is the one that removes it.
TEST_F(LockFileProcessTest, RemovalOfADeadWriterPassesTheHolderOfThePriority) {
  ASSERT_EQ(Login(1), 0);
  auto writer = Child(2);
  ASSERT_EQ(writer->Command("net-waitwrite"), "ok");
  auto waiter = Child(3, 0);
  struct KillOnExit {
    ~KillOnExit() {
      ::kill(child->Pid(), SIGCONT);
      child->Kill();
    }
    ChildProcess* child;
  } killOnExit{waiter.get()};
  waiter->Send("net-waitwrite");
  ASSERT_TRUE(qlntest::WaitFor([&] { return State().Waiters == 1; }));
  const win::Handle probe = win::FileOpen(dir.File("t.net"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_NE(probe, win::INVALID_HANDLE_VALUE);
  auto heldByOther = [&](int64_t offset) {
    if (!win::LockFile(probe, offset, 1)) return true;
    EXPECT_TRUE(win::UnlockFile(probe, offset, 1));
    return false;
  };
  for (int write = 0; write < 8 * 3; ++write) {
    ASSERT_EQ(lf.SetFlag(QlnNet::F_Auto, true, true), 0);
    ASSERT_EQ(lf.SetFlag(QlnNet::F_Auto, false, false), 0);
  }
  ASSERT_TRUE(qlntest::WaitFor([&] { return heldByOther(0x40000000); }));
  // Stopped between two of its checks.
  for (;;) {
    ASSERT_EQ(::kill(waiter->Pid(), SIGSTOP), 0);
    if (!heldByOther(0)) break;
    ASSERT_EQ(::kill(waiter->Pid(), SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer->Kill();
  bool removed = false, tookWrite = false;
  lf.OnCheckRollback = [&]() -> int16_t {
    removed = lf.RemovingWriter;
    lf.IncWaiters();
    tookWrite = lf.CheckWrite();
    if (tookWrite) {
      EXPECT_EQ(lf.EndWrite(), 0);
    } else {
      lf.DecWaiters();
    }
    return 0;
  };
  ASSERT_EQ(lf.CheckUser(), 0);
  lf.OnCheckRollback = nullptr;
  EXPECT_TRUE(removed);
  EXPECT_TRUE(tookWrite);
  EXPECT_TRUE(heldByOther(0x40000000));  // the waiter keeps its priority
  // The waiter goes on and gets its turn.
  ASSERT_EQ(::kill(waiter->Pid(), SIGCONT), 0);
  EXPECT_EQ(waiter->Reply("net-waitwrite"), "ok");
  EXPECT_EQ(waiter->Command("net-endwrite"), "ok");
  EXPECT_TRUE(win::FileClose(probe));
  lf.LogOut();
}

}  // namespace
