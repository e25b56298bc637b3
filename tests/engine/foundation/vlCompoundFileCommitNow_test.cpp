// The commit on demand: what the commit thread would do at its next pass,
// at once and in the caller's thread, with the answer to the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompoundFileTesting.h"
#include "FailingFileApi.h"
#include "TempDir.h"
#include "foundation/vlCompoundFile.h"
#include "platform/WinFiles.h"

namespace {

using qlntest::ContainerTest;
using vlCompoundFile::TvlCompoundFile;
using vlFileSystem::TvlLockResult;
const std::vector<std::string> Clean{"Checking of compound file completed."};

// The commit thread is kept out (the critical section held) so that only
// CommitNow can commit.
TEST_F(ContainerTest, CommitNowWritesAndReleasesAfterTheAccessOnly) {
  cf.Acquire();
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  const int32_t h = cf.CreateFile("now.dat");
  ASSERT_EQ(cf.FileWrite(h, 0, "committed on demand", 19), 19);
  // Inside the access nothing is committed.
  EXPECT_TRUE(cf.CommitNow());
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltWrite);
  EXPECT_EQ(qlntest::ReadHostFile(path).find("committed on demand"), std::string::npos);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  EXPECT_TRUE(cf.CommitNow());
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltNone);
  EXPECT_NE(qlntest::ReadHostFile(path).find("committed on demand"), std::string::npos);
  // Without the write lock there is nothing to do.
  EXPECT_TRUE(cf.CommitNow());
  cf.Release();

  TvlCompoundFile other;
  other.SetFileName(path);
  other.Open();
  EXPECT_EQ(other.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_TRUE(other.UnlockFile(0, 0, 0, true));
  other.Close();
  cf.CloseFile(h);
  EXPECT_EQ(Get("now.dat"), "committed on demand");
  cf.Close();
  EXPECT_EQ(Check(), Clean);
}

// A read access of this process under way keeps a read lock.
TEST_F(ContainerTest, CommitNowInsideAReadKeepsTheReadLock) {
  cf.Acquire();
  ASSERT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Locked);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  Put("inside.dat", "written inside a read");
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  EXPECT_TRUE(cf.CommitNow());
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltRead);
  EXPECT_NE(qlntest::ReadHostFile(path).find("written inside a read"), std::string::npos);
  EXPECT_EQ(Get("inside.dat"), "written inside a read");
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, false));
  cf.Release();
  cf.Close();
  EXPECT_EQ(Check(), Clean);
}

// A commit that fails is answered to the caller, undone, and not reported
// a second time by the next operation.
TEST_F(ContainerTest, AFailedCommitNowIsAnsweredAndUndone) {
  Put("before.dat", "kept");
  Commit();
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  cf.Acquire();
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  const int32_t h = cf.CreateFile("lost.dat");
  ASSERT_EQ(cf.FileWrite(h, 0, "needs a new page", 16), 16);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  api.Arm(qlntest::fcWrite | qlntest::fcTruncate, 0, true);
  EXPECT_FALSE(cf.CommitNow());
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  EXPECT_EQ(cf.GetLastError(), 29);
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltNone);
  cf.Release();

  EXPECT_EQ(Get("before.dat"), "kept");
  EXPECT_EQ(Get("lost.dat"), "<missing>");
  cf.CloseFile(h);
  cf.Close();
  EXPECT_EQ(Check(), Clean);
}

// A change whose own call fails undoes the write access at once, and a pass
// of the commit thread gives its locks back; the CommitNow that ends the
// access answers that it was not committed, and the operations after it
// are not refused for that failure again.
TEST_F(ContainerTest, CommitNowAnswersAnAccessThatAFailedCallUndid) {
  Put("before.dat", "kept");
  cf.Close();
  cf.Open();  // nothing cached: the change must read its page
  qlntest::FailingFileApi api;
  win::ScopedFileApi useApi(&api);
  // The commit thread is kept out: the write lock stays from one change to
  // the next.
  cf.Acquire();
  const int32_t lost = cf.CreateFile("lost.dat");
  ASSERT_EQ(cf.FileWrite(lost, 0, "written before the failure", 26), 26);
  const int32_t h = cf.OpenFile("before.dat", 0);
  ASSERT_GE(h, 32);
  api.Arm(qlntest::fcRead, 0, true);
  EXPECT_EQ(cf.FileWrite(h, 1, "X", 1), -1);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  cf.CommitPass();
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltNone);
  EXPECT_FALSE(cf.CommitNow());
  cf.Release();

  EXPECT_EQ(Get("before.dat"), "kept");
  EXPECT_EQ(Get("lost.dat"), "<missing>");
  cf.CloseFile(h);
  cf.CloseFile(lost);
  cf.Close();
  EXPECT_EQ(Check(), Clean);
}

}  // namespace
