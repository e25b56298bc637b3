// Opening a container while other processes hold it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>

#include "ChildProcess.h"
#include "RecordingClock.h"
#include "TempDir.h"
#include "foundation/vlCompoundFile.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"

namespace {

using qlntest::ChildProcess;
using vlCompoundFile::TvlCompoundFile;

class OpenWaitTest : public ::testing::Test {
 protected:
  OpenWaitTest() : path(dir.File("shared.qlnd")) {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    cf.NewFile();
  }
  qlntest::TempDir dir;
  std::string path;
};

// Opening needs the write lock for a moment: while another process holds
// it, Open waits on the installed clock well beyond one round of lock
// retries, and gives up only after LockWait.
TEST_F(OpenWaitTest, OpenWaitsWhileAnotherProcessWritesThenGivesUp) {
  ChildProcess writer;
  ASSERT_EQ(writer.Command("cfopen " + path), "ok");
  ASSERT_EQ(writer.Command("cflock 1"), "ok");
  struct Case {
    size_t releaseAfterSleeps;  // 0: the writer keeps the lock
    bool opens;
  };
  for (const Case c : {Case{0, false}, Case{250, true}}) {
    SCOPED_TRACE(c.releaseAfterSleeps);
    qlntest::RecordingClock clock;
    clock.actAt = c.releaseAfterSleeps;
    clock.action = [&] {
      EXPECT_EQ(writer.Command("cfunlock 1"), "ok");
      EXPECT_EQ(writer.Command("cfcommit"), "ok");
    };
    win::ScopedClock useClock(&clock);
    TvlCompoundFile late;
    late.SetFileName(path);
    if (c.opens) {
      EXPECT_NO_THROW(late.Open());
      EXPECT_EQ(clock.sleeps.size(), c.releaseAfterSleeps);
      EXPECT_GT(c.releaseAfterSleeps, size_t{vlCompoundFile::MaxLockTries});
      late.Close();
    } else {
      EXPECT_THROW(late.Open(), rtl::EInOutError);
      const uint64_t slept = std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), uint64_t{0});
      EXPECT_GE(slept, vlCompoundFile::LockWait);
      EXPECT_LT(slept, vlCompoundFile::LockWait + 2500u);  // no more than one round of retries after it
      EXPECT_FALSE(late.IsOpen());
    }
  }
}

}  // namespace
