// A process killed while it owes a release: its lock file could not take
// the release of the read semaphore or of a sub-lock (every write failed),
// so the file still records the level when the process dies. The next
// liveness pass removes the dead session's share, level and all: the
// others read, write and take the sub-lock at once, and the counts are
// right.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "foundation/QlnNet.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinClock.h"

namespace killedowing {

using qlntest::ChildProcess;

struct LockFileBytes {
  QlnNet::TNetState state{};
  QlnNet::TNetRec second{};  // the second session record
};

LockFileBytes ReadLockFileBytes(const std::string& path) {
  LockFileBytes b;
  const std::string f = qlntest::ReadHostFile(path);
  if (f.size() >= sizeof b.state) std::memcpy(&b.state, f.data(), sizeof b.state);
  if (f.size() >= static_cast<size_t>(QlnNet::NetRecPos(2)))
    std::memcpy(&b.second, f.data() + QlnNet::NetRecPos(1), sizeof b.second);
  return b;
}

TEST(LockFileKilledOwingARelease, TheDeadSessionsLevelGoesAtTheNextLivenessPass) {
  struct Case {
    const char* name;
    int what;  // 0 the read semaphore, else the sub-lock
    const char* take;
  };
  for (const Case& c : {Case{"read semaphore", 0, "net-waitread"}, Case{"F_Auto", QlnNet::F_Auto, "net-flag 1 1"},
                        Case{"F_Memo", QlnNet::F_Memo, "net-flag 2 1"}}) {
    SCOPED_TRACE(c.name);
    qlntest::TempDir dir;
    const std::string table = dir.File("t.dat"), lockFile = dir.File("t.net");
    // A session of this process stays logged in all along (else the next
    // login would start the lock file afresh).
    vlFileSystem::TvlOSFileSystem fs;
    fs.SetBaseDirectory(dir.Path());
    QlnNet::TQlnLockFile lf{&fs};
    lf.NetMode = true;
    win::ManualClock clock;
    win::ScopedClock useClock(&clock);
    ASSERT_EQ(lf.LogIn("t.dat", false, 2, "NEXT"), 0);
    {
      ChildProcess owner;
      ASSERT_EQ(owner.Command("net-clock 20"), "ok");
      ASSERT_EQ(owner.Command("net-login " + table + " 1 OWNER"), "ok");
      ASSERT_EQ(owner.Command(c.take), "ok");
      // The release fails in the file and stays owed: the file still
      // records the level when the owner is killed.
      const std::string reply = owner.Command(std::string("net-release-failing ") + std::to_string(c.what));
      ASSERT_EQ(reply.substr(reply.size() - 2), " 1") << reply;
      const LockFileBytes held = ReadLockFileBytes(lockFile);
      EXPECT_EQ(+held.state.Users, 2);
      if (c.what == 0) {
        EXPECT_EQ(+held.state.Sema, 1);
        EXPECT_EQ(+held.second.Sema, 1);
      } else {
        EXPECT_EQ(c.what == QlnNet::F_Auto ? held.state.AutoFlag : held.state.MemoFlag, 1);
        EXPECT_NE(held.second.Flag, 0);
      }
      owner.Kill();
    }
    ASSERT_EQ(lf.CheckUser(), 0);
    const LockFileBytes after = ReadLockFileBytes(lockFile);
    EXPECT_EQ(+after.state.Users, 1);
    EXPECT_EQ(+after.state.Sema, 0);
    EXPECT_EQ(after.state.AutoFlag, 0);
    EXPECT_EQ(after.state.MemoFlag, 0);
    // Write and the sub-lock at once, without a wait.
    ASSERT_EQ(lf.WaitWrite(), 0);
    EXPECT_EQ(lf.SetFlag(c.what == 0 ? QlnNet::F_Auto : static_cast<QlnNet::Flags>(c.what), true, false), 0);
    EXPECT_EQ(clock.TickCount(), 0u);
    EXPECT_EQ(lf.SetFlag(c.what == 0 ? QlnNet::F_Auto : static_cast<QlnNet::Flags>(c.what), false, false), 0);
    EXPECT_EQ(lf.EndWrite(), 0);
    // Another process too, beside this session.
    {
      ChildProcess other;
      ASSERT_EQ(other.Command("net-clock 20"), "ok");
      ASSERT_EQ(other.Command("net-login " + table + " 3 OTHER"), "ok");
      EXPECT_EQ(other.Command("net-waitwrite"), "ok");
      EXPECT_EQ(other.Command(c.what == 2 ? "net-flag 2 1" : "net-flag 1 1"), "ok");
      EXPECT_EQ(+ReadLockFileBytes(lockFile).state.Users, 2);
      EXPECT_EQ(other.Command(c.what == 2 ? "net-flag 2 0" : "net-flag 1 0"), "ok");
      EXPECT_EQ(other.Command("net-endwrite"), "ok");
      EXPECT_EQ(other.Command("net-logout"), "ok");
    }
    EXPECT_EQ(lf.LogOut(), 0);
  }
}

}  // namespace killedowing
