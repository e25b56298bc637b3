// Lock sets and keep-alive signals of a session, in one process; the
// sessions of two processes are in QlnSessionProcess_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "ScriptedKeys.h"
#include "SessionFixture.h"
#include "platform/WinClock.h"

namespace {

using QlnSession::TQlnSession;

class SessionLocks : public qlntest::SessionTest {
 protected:
  SessionLocks() : installed(&clock) {}
  void SetUp() override {
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) ASSERT_EQ(qlntest::MakeTable(session, name), 0);
    for (const char* name : {"a", "b", "c"}) ASSERT_GT(Open(name), 0);
  }
  // The countdown this session last wrote into the lock file of a table;
  // Reset sets it to see whether the next pass writes it again.
  int32_t Countdown(uint8_t rltnIdx) { return session.GetRelation(rltnIdx)->LockFile->OwnRec.Countdown; }
  void Reset(uint8_t rltnIdx, int32_t value = 0) { session.GetRelation(rltnIdx)->LockFile->OwnRec.Countdown = value; }

  // Starts where a signed 32-bit difference to a zero start is negative.
  win::ManualClock clock{0x90000000u};
  win::ScopedClock installed;
};

TEST_F(SessionLocks, KeepAliveGoesToTheSharedTablesThatHoldAccessAtMostOnceASecond) {
  ASSERT_TRUE(session.GetRelation(1)->LockFile->NetMode);
  ASSERT_EQ(session.WaitReadFiles(0b0010), 0);
  ASSERT_EQ(session.WaitWriteFiles(0b0100), 0);
  Reset(1);
  Reset(2);
  Reset(3);
  session.SendFiles();  // the first pass is never held back
  EXPECT_EQ(Countdown(1), 10);
  EXPECT_EQ(Countdown(2), 10);
  EXPECT_EQ(Countdown(3), 0);  // holds no access

  Reset(1);
  clock.Advance(500);
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 0);
  clock.Advance(1000);  // 1500 ms after the first
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 10);

  // Switched off: nothing, and the time of the last pass stays.
  Reset(1);
  Services().SendActive = false;
  clock.Advance(5000);
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 0);
  Services().SendActive = true;
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 10);

  EXPECT_EQ(session.EndReadFiles(0b0010), 0);
  EXPECT_EQ(session.EndWriteFiles(0b0100), 0);
  EXPECT_EQ(Services().ReadLockSet | Services().WriteLockSet, 0u);
}

TEST_F(SessionLocks, ALongPauseSignalIsSentAtOnceAndLeavesTheClockAlone) {
  ASSERT_EQ(session.AcquireLocks(0b0010, false), 0);
  session.SendFiles();
  clock.Advance(600);
  Services().SendActive = false;
  session.SendLong();
  EXPECT_EQ(Countdown(1), 100);
  Services().SendActive = true;
  clock.Advance(500);  // 1100 ms after the last pass
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 10);
  EXPECT_EQ(session.ReleaseLocks(0b0010, false), 0);
}

TEST_F(SessionLocks, TablesInLocalModeAreNotSignalled) {
  Services().LocalPaths = dir.Path();
  ASSERT_EQ(qlntest::MakeTable(session, "local.dat"), 0);
  ASSERT_EQ(Open("local"), 4);
  EXPECT_FALSE(session.GetRelation(4)->LockFile->NetMode);
  ASSERT_EQ(session.WaitReadFiles(0b10010), 0);
  Reset(4, -1);
  session.SendFiles();
  EXPECT_EQ(Countdown(4), -1);
  EXPECT_EQ(Countdown(1), 10);
  EXPECT_EQ(session.EndReadFiles(0b10010), 0);
}

// Calls while no shared table holds access signal nothing and take no
// pass: the first pass after them is not held back, the ones after it are.
TEST_F(SessionLocks, OnlyPassesThatSignalHoldTheNextOneBack) {
  Services().LocalPaths = dir.Path();
  ASSERT_EQ(qlntest::MakeTable(session, "local.dat"), 0);
  ASSERT_EQ(Open("local"), 4);
  session.SendFiles();  // no access at all
  ASSERT_EQ(session.WaitReadFiles(0b10000), 0);
  Reset(4, -1);
  session.SendFiles();  // a local table only
  EXPECT_EQ(Countdown(4), -1);
  clock.Advance(300);
  ASSERT_EQ(session.WaitReadFiles(0b0010), 0);
  Reset(1);
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 10);
  Reset(1);
  clock.Advance(1000);
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 0);  // exactly a second after the pass
  clock.Advance(1);
  session.SendFiles();
  EXPECT_EQ(Countdown(1), 10);
  EXPECT_EQ(Countdown(4), -1);
  EXPECT_EQ(session.EndReadFiles(0b10010), 0);
}

// Within a run of records the relation's keep-alive slot passes the first
// call and then one in KeepAliveRunCalls on; a run inside it keeps that
// count (it does not thin the calls out once more), and the slot passes
// every call again once the outer run ends. Another relation's slot is
// left alone.
TEST_F(SessionLocks, ARunOfRecordsPassesOneKeepAliveCallInARun) {
  QlnRelation::TQlnRelation& a = *session.GetRelation(1);
  QlnRelation::TQlnRelation& b = *session.GetRelation(2);
  int passedA = 0, passedB = 0;
  a.OnSendFiles = [&] { ++passedA; };
  b.OnSendFiles = [&] { ++passedB; };
  constexpr int kRun = static_cast<int>(QlnSession::TQlnKeepAliveRun::KeepAliveRunCalls);
  const auto call = [](QlnRelation::TQlnRelation& r, int n) {
    for (int i = 0; i < n; ++i) r.OnSendFiles();
  };
  {
    QlnSession::TQlnKeepAliveRun run(a);
    call(a, 1);
    EXPECT_EQ(passedA, 1);
    {
      QlnSession::TQlnKeepAliveRun inner(a);
      call(a, kRun - 2);
      EXPECT_EQ(passedA, 1);
      call(a, 2);
      EXPECT_EQ(passedA, 2);
    }
    call(a, kRun - 1);
    EXPECT_EQ(passedA, 2);
    call(a, 1);
    EXPECT_EQ(passedA, 3);
    call(b, 10);
    EXPECT_EQ(passedB, 10);
  }
  call(a, 5);
  EXPECT_EQ(passedA, 8);
}

// A view opened on a table while a run of its records lasts calls the
// session itself, not the run, which ends before the view does.
TEST_F(SessionLocks, AViewOpenedDuringARunOutlivesTheRun) {
  QlnRelation::TQlnRelation& a = *session.GetRelation(1);
  int16_t view = 0;
  {
    QlnSession::TQlnKeepAliveRun run(a);
    view = session.OpenVirtualRelation("v", &a);
    ASSERT_GT(view, 0);
  }
  QlnRelation::TQlnRelation& v = *session.GetRelation(view);
  ASSERT_TRUE(v.OnSendFiles);
  v.OnSendFiles();
  EXPECT_TRUE(a.OnSendFiles);
}

TEST_F(SessionLocks, AWalkStopsAtTheFirstTableItCannotHave) {
  EXPECT_EQ(session.WaitReadFiles(0), 0);
  EXPECT_EQ(Services().ReadLockSet, 0u);

  TQlnSession other;
  ASSERT_EQ(qlntest::OpenSession(other, dir.Path(), 2), 0);
  ASSERT_GT(other.OpenRelation("c", "", 0, 0x0F, false, true), 0);
  ASSERT_EQ(other.AcquireLocks(0b0010, true), 0);

  EXPECT_EQ(session.WaitReadFiles(0b1110), -103);
  EXPECT_EQ(Services().ReadLockSet, 0b0110u);  // the first two keep theirs
  session.GetRelation(3)->DecWaiters();        // a refused wait leaves its mark
  EXPECT_EQ(session.EndReadFiles(0b0110), 0);
  EXPECT_EQ(Services().ReadLockSet, 0u);

  ASSERT_EQ(other.ReleaseLocks(0b0010, true), 0);
  EXPECT_EQ(session.AcquireLocks(0b1110, true), 0);
  EXPECT_EQ(Services().WriteLockSet, 0b1110u);
  EXPECT_EQ(session.ReleaseLocks(0b1110, true), 0);
}

TEST_F(SessionLocks, AViewLocksThroughItsTableAndUnknownIndexesArePassedOver) {
  const int16_t view = session.OpenVirtualRelation("alias", session.GetRelation(1));
  ASSERT_EQ(view, 4);
  ASSERT_EQ(session.WaitWriteFiles(0b10000), 0);
  EXPECT_EQ(Services().WriteLockSet, 0b0010u);
  EXPECT_EQ(session.EndWriteFiles(0b10000), 0);
  // Bits of no open table, 0 and 63 included.
  const uint64_t nothing = (uint64_t{1} << 63) | (uint64_t{1} << 40) | 1;
  EXPECT_EQ(session.WaitReadFiles(nothing), 0);
  EXPECT_EQ(session.EndWriteFiles(nothing), 0);
  EXPECT_EQ(Services().ReadLockSet | Services().WriteLockSet, 0u);
}

TEST_F(SessionLocks, TheRelationsLockTheirSetsThroughTheSession) {
  QlnRelation::TQlnRelation& a = *session.GetRelation(1);
  ASSERT_EQ(a.OnAcquireLocks(0b1100, false), 0);
  EXPECT_EQ(Services().ReadLockSet, 0b1100u);
  ASSERT_EQ(a.OnReleaseLocks(0b1100, false), 0);
  EXPECT_EQ(Services().ReadLockSet, 0u);
}

TEST_F(SessionLocks, AProgramCanAskForABreak) {
  EXPECT_FALSE(session.UserBreak());
  session.BreakRequested = true;
  EXPECT_TRUE(session.UserBreak());
}

// The keyboard test: the oldest key press waiting is taken whatever it is;
// only U with Ctrl down answers true; the flag is neither set nor cleared.
TEST_F(SessionLocks, TheKeyboardTestAnswersCtrlUAndTakesTheKeyEitherWay) {
  qlntest::ScriptedKeys keys;
  EXPECT_FALSE(session.UserBreak());  // no key waiting
  struct Case {
    uint32_t key;
    bool control;
    bool answer;
  };
  const Case cases[] = {{'U', true, true}, {'U', false, false}, {'A', true, false}, {'X', false, false}};
  for (const Case& c : cases) {
    keys.waiting = {c.key, 'U'};
    keys.controlDown = c.control;
    EXPECT_EQ(session.UserBreak(), c.answer) << c.key << " ctrl " << c.control;
    ASSERT_EQ(keys.waiting.size(), 1u) << "one key taken";
    EXPECT_FALSE(session.BreakRequested);
  }
  // With the flag set the keyboard is not read.
  keys.waiting = {'U'};
  session.BreakRequested = true;
  EXPECT_TRUE(session.UserBreak());
  EXPECT_EQ(keys.waiting.size(), 1u);
}

}  // namespace
