// Sessions of two processes on one shared table: keep-alive and the end of
// a session that dies while it holds a lock.
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "SessionFixture.h"
#include "platform/WinClock.h"

namespace {

using qlntest::ChildProcess;

class SessionProcess : public qlntest::SessionTest {
 protected:
  SessionProcess() : installed(&clock) {}
  void SetUp() override {
    ASSERT_EQ(qlntest::MakeTable(session, "t.dat"), 0);
    ASSERT_EQ(Open("t"), 1);
    ASSERT_EQ(child.Command("sess-open " + dir.Path()), "ok");
    ASSERT_EQ(child.Command("sess-table t"), "ok 1");
  }
  QlnNet::TQlnLockFile& LockFile() { return *session.GetRelation(1)->LockFile; }
  // One keep-alive pass of this session, a second after the last.
  void Pass() {
    clock.Advance(1001);
    session.SendFiles();
  }

  win::ManualClock clock{1000};
  win::ScopedClock installed;
  ChildProcess child;
};

TEST_F(SessionProcess, SessionsKeepEachOtherAliveAndADeadOneLosesItsLock) {
  ASSERT_EQ(child.Command("sess-lock 2 0"), "ok");
  ASSERT_EQ(session.AcquireLocks(0b10, false), 0);
  EXPECT_EQ(child.Command("sess-send"), "ok 20");  // two users, times 10
  session.SendFiles();
  EXPECT_EQ(int32_t{LockFile().OwnRec.Countdown}, 20);

  // Both send, a second apart, far longer than a countdown lasts: both
  // stay.
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(child.Command("sess-advance 1001"), "ok");
    ASSERT_EQ(child.Command("sess-send"), "ok 20");
    Pass();
    ASSERT_EQ(LockFile().NetUsers(), 2) << round;
  }
  // A session that lives is never taken for dead, even when it stops
  // sending.
  for (int round = 0; round < 30; ++round) {
    Pass();
    ASSERT_EQ(LockFile().NetUsers(), 2) << round;
  }
  ASSERT_EQ(session.ReleaseLocks(0b10, false), 0);
  QlnRelation::TQlnRelation& t = *session.GetRelation(1);
  t.IncWaiters();
  EXPECT_FALSE(t.CheckWrite());  // the child still reads
  t.DecWaiters();

  // It dies holding its read lock: its countdown runs out over the passes
  // of the survivor, then its share is taken back.
  child.Kill();
  int passes = 0;
  while (LockFile().NetUsers() == 2 && passes < 40) {
    Pass();
    ++passes;
  }
  EXPECT_EQ(LockFile().NetUsers(), 1);
  EXPECT_GE(passes, 19);  // not before its countdown of 20 ran out
  EXPECT_LE(passes, 21);
  EXPECT_EQ(session.AcquireLocks(0b10, true), 0);
  EXPECT_EQ(Services().WriteLockSet, 0b10u);
  EXPECT_EQ(session.ReleaseLocks(0b10, true), 0);
}

}  // namespace
