// The lock file between real processes: sessions in child processes
// (qln_child's lock-file commands) and one in the test process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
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
  // A child logged in to the table, its pauses 20 times shorter.
  std::unique_ptr<ChildProcess> Child(uint32_t id) {
    auto child = std::make_unique<ChildProcess>();
    EXPECT_EQ(child->Command("net-clock 20"), "ok");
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
  EXPECT_EQ(+State().Waiters, 1);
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

}  // namespace
