/*
 * Exercises three streams that share one set of calls: one over a virtual file system, one
 * directly over platform files and one in memory. Reset or Rewrite opens, then ReadNBytes and
 * WriteNBytes transfer at an absolute offset with a scrambling key, where 0 means plain bytes.
 * Failures come back as negative codes, often with the positive number in StreamError, while
 * broken contracts raise rtl::EAssertionFailed. Lock tests need a second holder, either a child
 * process or another stream, and a RecordingClock whose action frees the lock at a chosen pause,
 * so a waiting Lock can finish within a single-threaded test.
 */
#include "foundation/QlnStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RecordingClock.h"
#include "TempDir.h"
#include "foundation/Crypt.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"

namespace {

using qlntest::RecordingClock;

using QlnStream::TQlnLowFile;
using QlnStream::TQlnMemoryStream;
using QlnStream::TQlnOldLowFile;
using QlnStream::TQlnStream;
using qlntest::ChildProcess;
using vlFileSystem::TvlLockResult;

constexpr uint8_t kReadShared = win::fmOpenRead | win::fmShareDenyNone;           // $40
constexpr uint8_t kReadWriteShared = win::fmOpenReadWrite | win::fmShareDenyNone;  // $42
// As the lock file opens its file: transfers checked against others' locks.
constexpr uint8_t kCheckedShared = kReadWriteShared | vlFileSystem::fmCheckLocks;

std::vector<uint8_t> StreamBytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> FileBytes(const std::string& hostPath) { return StreamBytes(qlntest::ReadHostFile(hostPath)); }

using qlntest::WriteHostFile;

// A child process holding the file open, for locks held by another process.
class OtherProcess {
 public:
  // The child's reply carries its handle, kept as text because it only goes back into later
  // commands. ASSERT_ macros cannot be used in a constructor, so a failed open is recorded and the
  // test runs on.
  explicit OtherProcess(const std::string& path) {
    std::string reply = child_.Command("open " + path + " " + std::to_string(kReadWriteShared));
    EXPECT_TRUE(ChildProcess::IsOk(reply)) << reply;
    handle_ = std::to_string(ChildProcess::Value(reply));
  }
  std::string Lock(int offset, int len) {
    return child_.Command("lock " + handle_ + " " + std::to_string(offset) + " " + std::to_string(len));
  }
  std::string Unlock(int offset, int len) {
    return child_.Command("unlock " + handle_ + " " + std::to_string(offset) + " " + std::to_string(len));
  }
  // Whether this process could lock the range now (and releases it again).
  bool CanLock(int offset, int len) {
    // The probe really takes the lock, so it has to give it back at once; otherwise it would
    // itself block the stream under test. A refused lock leaves nothing to release.
    if (!ChildProcess::IsOk(Lock(offset, len))) return false;
    EXPECT_TRUE(ChildProcess::IsOk(Unlock(offset, len)));
    return true;
  }

 private:
  ChildProcess child_;
  std::string handle_;
};

// A clock that records every pause and runs an action at the n-th one.

// An operating-system file system whose LockFile answers from a script.
class ScriptedLockFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  // Ignores which range is asked for and hands out the scripted answers from the front. Once the
  // script is used up every call succeeds, so a test lists only the answers up to the one that
  // matters. Calls are counted in both cases.
  TvlLockResult LockFile(int32_t, int64_t, int64_t, bool) override {
    ++lockCalls;
    if (answers.empty()) return TvlLockResult::Locked;
    TvlLockResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // No real lock was ever taken by LockFile above, so there is nothing to undo.
  bool UnlockFile(int32_t, int64_t, int64_t, bool) override { return true; }
  std::deque<TvlLockResult> answers;
  int lockCalls = 0;
};

class FileSystemStreamTest : public testing::Test {
 protected:
  // Streams name their files relative to the temporary directory; Host gives the full path of the
  // same file for checks that go around the stream.
  void SetUp() override { fs.SetBaseDirectory(dir.Path()); }
  std::string Host(const std::string& name) const { return dir.File(name); }

  // Declared before fs, so it is destroyed after it and the directory outlives the file system
  // that works in it.
  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
};

TEST_F(FileSystemStreamTest, OpenFailures) {
  TQlnLowFile s(&fs);
  EXPECT_EQ(s.Reset("missing.dat", kReadShared), -1);
  EXPECT_EQ(s.StreamError, 1);
  EXPECT_EQ(s.Handle, 0);
  EXPECT_EQ(s.Size(), -1);  // the stream tries to open again and cannot
  uint8_t b[4];
  // The stream has no open file, yet the code tells which operation failed: -2 for a read and -3
  // for a write, not the -1 of the failed Reset.
  EXPECT_EQ(s.ReadNBytes(0, 4, b, 0), -2);
  EXPECT_EQ(s.WriteNBytes(0, 4, b, 0), -3);
  EXPECT_EQ(s.Rewrite("no-such-dir\\x.dat", kReadWriteShared, {}), -3);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, ScrambledRecordsNeverReachTheDiskInClear) {
  const std::vector<uint8_t> record = StreamBytes("account 4711: balance 1234.50");
  const auto count = static_cast<uint16_t>(record.size());
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Rewrite("t.dat", kReadWriteShared, {QlnStream::lfrReadUser}), 0);
  std::vector<uint8_t> buffer = record;
  // Writing at 8 in an empty file leaves a gap of 8 bytes, which is expected as plain zeros: only
  // the record itself is scrambled. The file ends up 8 + 29 = 37 bytes long.
  ASSERT_EQ(s.WriteNBytes(8, count, buffer.data(), 0x1234567), 0);
  EXPECT_EQ(buffer, record);  // the caller's bytes are untouched

  std::vector<uint8_t> onDisk = FileBytes(Host("t.dat"));
  std::vector<uint8_t> expected = record;
  // Encrypt gets the bytes, their count and the key but no file offset, so the expected bytes do
  // not depend on where the record lies.
  Crypt::Encrypt(expected.data(), count, 0x1234567);
  EXPECT_EQ(std::vector<uint8_t>(onDisk.begin() + 8, onDisk.end()), expected);
  EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.begin() + 8), std::vector<uint8_t>(8, 0));

  std::vector<uint8_t> back(count);
  ASSERT_EQ(s.ReadNBytes(8, count, back.data(), 0x1234567), 0);
  EXPECT_EQ(back, record);
  EXPECT_EQ(s.Size(), 8 + count);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, TestNBytesWritesLikeAnUnscrambledWrite) {
  const std::vector<uint8_t> record = StreamBytes("plain bytes");
  TQlnLowFile a(&fs), b(&fs);
  ASSERT_EQ(a.Rewrite("a.dat", kReadWriteShared, {}), 0);
  ASSERT_EQ(b.Rewrite("b.dat", kReadWriteShared, {}), 0);
  EXPECT_EQ(a.WriteNBytes(3, static_cast<uint16_t>(record.size()), record.data(), 0), 0);
  EXPECT_EQ(b.TestNBytes(3, static_cast<uint16_t>(record.size()), record.data()), 0);
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.Close(), 0);
  EXPECT_EQ(FileBytes(Host("a.dat")), FileBytes(Host("b.dat")));
}

TEST_F(FileSystemStreamTest, ShortReadClosesAndTheNextReadReopens) {
  WriteHostFile(Host("t.dat"), "0123456789");
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.dat", kReadShared), 0);
  char b[20];
  // Only 5 of the 10 bytes exist from offset 5. The short read counts as a failure, closes the
  // file and sets Handle to 0.
  EXPECT_EQ(s.ReadNBytes(5, 10, b, 0), -2);
  EXPECT_EQ(s.StreamError, 2);
  EXPECT_EQ(s.Handle, 0);
  // No Reset is needed: the stream opens the file again by itself, and the success clears
  // StreamError.
  EXPECT_EQ(s.ReadNBytes(5, 5, b, 0), 0);
  EXPECT_NE(s.Handle, 0);
  EXPECT_EQ(std::string(b, 5), "56789");
  EXPECT_EQ(s.StreamError, 0);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, FailedWriteClosesAndReports) {
  WriteHostFile(Host("t.dat"), "0123456789");
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.dat", kReadShared), 0);  // no write access
  EXPECT_EQ(s.WriteNBytes(0, 3, "abc", 0), -3);
  EXPECT_EQ(s.Handle, 0);
  // Cut finds the stream closed by the failed write. It fails as well, since the file was opened
  // for reading only, and the size of 10 below shows that nothing was changed.
  EXPECT_EQ(s.Cut(2), -3);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Close(), 0);
}

// A stream that holds locks keeps its handle through a failed read or write:
// closing it would drop the locks that tell other sessions it is alive.
TEST_F(FileSystemStreamTest, StreamHoldingLocksKeepsItsHandle) {
  WriteHostFile(Host("t.net"), "0123456789");
  OtherProcess other(Host("t.net"));
  // The handle must survive whichever way the lock was taken, by the counted Lock or by LockRange;
  // each pass starts with a fresh stream.
  for (bool viaRange : {false, true}) {
    SCOPED_TRACE(viaRange ? "LockRange" : "Lock");
    TQlnLowFile s(&fs);
    ASSERT_EQ(s.Reset("t.net", kReadShared), 0);
    if (viaRange)
      ASSERT_TRUE(s.LockRange(0, 1, true));
    else
      ASSERT_EQ(s.Lock(), 1);
    // Compared after both failures: a stream that had closed and reopened would have lost the lock
    // on the way, even if its handle were non-zero again.
    int32_t handle = s.Handle;
    char b[20];
    EXPECT_EQ(s.ReadNBytes(5, 10, b, 0), -2);
    EXPECT_EQ(s.WriteNBytes(0, 3, "abc", 0), -3);
    EXPECT_EQ(s.Handle, handle);
    EXPECT_FALSE(other.CanLock(0, 1));  // still held
    EXPECT_EQ(s.ReadNBytes(5, 5, b, 0), 0);
    if (viaRange)
      EXPECT_TRUE(s.UnlockRange(0, 1, true));
    else
      s.Unlock();
    EXPECT_TRUE(other.CanLock(0, 1));
    EXPECT_EQ(s.Close(), 0);
  }
}

TEST_F(FileSystemStreamTest, RangeLockedByAnotherProcess) {
  WriteHostFile(Host("t.net"), std::string(32, 'x'));
  OtherProcess other(Host("t.net"));
  // Bytes 10 to 14 are locked. The transfers of 12 to 15 and of 8 to 11 overlap them partly, the
  // range 14 to 15 shares just byte 14, and the read of 0 to 7 misses them.
  ASSERT_TRUE(ChildProcess::IsOk(other.Lock(10, 5)));
  TQlnLowFile unchecked(&fs), s(&fs);
  ASSERT_EQ(unchecked.Reset("t.net", kReadWriteShared), 0);
  char b[8];
  EXPECT_EQ(unchecked.ReadNBytes(12, 4, b, 0), 0);  // without fmCheckLocks the lock binds nothing
  EXPECT_EQ(unchecked.Close(), 0);
  ASSERT_EQ(s.Reset("t.net", kCheckedShared), 0);
  // A lock violation has its own code, 9, and unlike other failures it leaves the file open, so
  // the same read works once the lock is gone.
  EXPECT_EQ(s.ReadNBytes(12, 4, b, 0), -9);
  EXPECT_EQ(s.StreamError, 9);
  EXPECT_NE(s.Handle, 0);  // stays open
  EXPECT_EQ(s.WriteNBytes(8, 4, "abcd", 0), -9);
  EXPECT_NE(s.Handle, 0);
  EXPECT_FALSE(s.LockRange(14, 2, true));
  EXPECT_EQ(s.ReadNBytes(0, 8, b, 0), 0);
  ASSERT_TRUE(ChildProcess::IsOk(other.Unlock(10, 5)));
  EXPECT_EQ(s.ReadNBytes(12, 4, b, 0), 0);
  EXPECT_EQ(s.Close(), 0);
}

// Another stream of this process is another handle: its locks bind us as
// another process's would.
TEST_F(FileSystemStreamTest, LockedByAnotherHandle) {
  WriteHostFile(Host("t.net"), std::string(32, 'x'));
  TQlnLowFile holder(&fs), s(&fs);
  ASSERT_EQ(holder.Reset("t.net", kReadWriteShared), 0);
  ASSERT_EQ(s.Reset("t.net", kCheckedShared), 0);
  // Holds bytes 20 to 23. The write of 22 to 25 and the lock of byte 23 below overlap this only in
  // part and are refused all the same.
  ASSERT_TRUE(holder.LockRange(20, 4, true));
  char b[4];
  EXPECT_EQ(s.ReadNBytes(20, 4, b, 0), -9);
  EXPECT_EQ(s.WriteNBytes(22, 4, "abcd", 0), -9);
  EXPECT_FALSE(s.LockRange(23, 1, true));

  RecordingClock clock;
  // The holder lets go during the third pause, so the fourth attempt succeeds and exactly three
  // pauses are recorded.
  clock.actAt = 3;
  clock.action = [&] { holder.Unlock(); };
  win::ScopedClock scoped(&clock);
  // Lock uses byte 0, which the holder's range from 20 on does not touch, so this succeeds at once
  // and adds no pause.
  ASSERT_EQ(holder.Lock(), 1);
  EXPECT_EQ(s.Lock(), 1);  // waits until the holder lets go
  EXPECT_EQ(clock.sleeps.size(), 3u);
  s.Unlock();
  EXPECT_EQ(holder.Close(), 0);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, LockRangeLocksExactlyItsBytes) {
  WriteHostFile(Host("t.net"), std::string(32, 'x'));
  OtherProcess other(Host("t.net"));
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.net", kReadWriteShared), 0);
  ASSERT_TRUE(s.LockRange(10, 5, true));
  // Bytes 9 and 15 border the locked range and bytes 10 and 14 are its ends, so a wrong offset or
  // length shows in one of these four probes.
  EXPECT_TRUE(other.CanLock(9, 1));
  EXPECT_FALSE(other.CanLock(10, 1));
  EXPECT_FALSE(other.CanLock(14, 1));
  EXPECT_TRUE(other.CanLock(15, 1));
  EXPECT_TRUE(s.UnlockRange(10, 5, true));
  EXPECT_TRUE(other.CanLock(10, 5));
  EXPECT_EQ(s.Close(), 0);
  EXPECT_FALSE(s.LockRange(10, 5, true));  // a closed stream does not reopen for it
}

TEST_F(FileSystemStreamTest, NestedLockNeedsAsManyUnlocks) {
  WriteHostFile(Host("t.net"), "x");
  OtherProcess other(Host("t.net"));
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.net", kReadWriteShared), 0);
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.Lock(), 1);
  // The second Lock only raises the count. The first Unlock brings it to 1 and the byte stays
  // locked; the second frees it, and a third has nothing to match and raises.
  EXPECT_EQ(s.LockCount, 2);
  s.Unlock();
  EXPECT_FALSE(other.CanLock(0, 1));
  s.Unlock();
  EXPECT_TRUE(other.CanLock(0, 1));
  EXPECT_THROW(s.Unlock(), rtl::EAssertionFailed);
  EXPECT_EQ(s.Close(), 0);
}

// Lock waits while another process holds byte 0, pausing 200 to 399 ms
// between attempts, and gets it once the other process lets go.
TEST_F(FileSystemStreamTest, LockWaitsForAnotherProcess) {
  WriteHostFile(Host("t.net"), "x");
  OtherProcess other(Host("t.net"));
  ASSERT_TRUE(ChildProcess::IsOk(other.Lock(0, 1)));
  RecordingClock clock;
  // Five attempts fail, each followed by a pause, and the child unlocks in the fifth, so the sixth
  // attempt gets the lock.
  clock.actAt = 5;
  clock.action = [&] { EXPECT_TRUE(ChildProcess::IsOk(other.Unlock(0, 1))); };
  // Must be in place before s.Lock, whose pauses would otherwise not reach this clock and its
  // action, leaving the child's lock in force.
  win::ScopedClock scoped(&clock);
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.net", kReadWriteShared), 0);
  EXPECT_EQ(s.Lock(), 1);
  ASSERT_EQ(clock.sleeps.size(), 5u);
  for (uint32_t ms : clock.sleeps) {
    EXPECT_GE(ms, 200u);
    EXPECT_LT(ms, 400u);
  }
  EXPECT_FALSE(other.CanLock(0, 1));
  s.Unlock();
  EXPECT_EQ(s.Close(), 0);
}

// Lock answers follow one typed form: only Busy is waited for; an Error
// answer (a container's failure, a bad handle) gives -6 at once.
TEST(FileSystemStreamLock, ErrorAnswerFailsAtOnceAndBusyIsRetried) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("t.net"), "x");
  ScriptedLockFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  RecordingClock clock;
  win::ScopedClock scoped(&clock);
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.net", kReadWriteShared), 0);

  fs.answers = {TvlLockResult::Error};
  EXPECT_EQ(s.Lock(), -6);
  EXPECT_EQ(s.StreamError, 6);
  EXPECT_EQ(s.LockCount, 0);  // a failed Lock holds nothing
  EXPECT_TRUE(clock.sleeps.empty());

  // Two pauses for the two Busy answers, then the Error ends the wait. The first Lock added no
  // pause, so the total of 2 belongs to this call alone.
  fs.answers = {TvlLockResult::Busy, TvlLockResult::Busy, TvlLockResult::Error};
  EXPECT_EQ(s.Lock(), -6);
  EXPECT_EQ(clock.sleeps.size(), 2u);

  fs.answers = {TvlLockResult::Busy, TvlLockResult::Locked};
  // The counter runs on through the whole test, so only the difference tells that this Lock asked
  // twice.
  int callsBefore = fs.lockCalls;
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(fs.lockCalls - callsBefore, 2);
  EXPECT_EQ(s.StreamError, 0);
  s.Unlock();
  EXPECT_EQ(s.Close(), 0);
}

// Lock over byte 0 that this very stream holds through LockRange: the file
// system answers Busy to our own range, so waiting would never end. The
// stream refuses at once instead; once the range is released Lock works.
TEST_F(FileSystemStreamTest, LockOverItsOwnRangeFailsAtOnce) {
  WriteHostFile(Host("t.net"), std::string(8, 'x'));
  RecordingClock clock;
  // A guard against hanging: if Lock did wait for its own range, the twentieth pause would throw
  // and end the test.
  clock.actAt = 20;
  clock.action = [] { throw std::runtime_error("Lock waits for its own range"); };
  win::ScopedClock scoped(&clock);
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.net", kReadWriteShared), 0);
  // Covers bytes 0 to 3 and so byte 0, which Lock needs. The second range, bytes 6 and 7, stays
  // held while Lock succeeds later.
  ASSERT_TRUE(s.LockRange(0, 4, true));
  ASSERT_TRUE(s.LockRange(6, 2, true));
  EXPECT_EQ(s.Lock(), -6);
  EXPECT_EQ(s.StreamError, 6);
  EXPECT_EQ(s.LockCount, 0);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(s.UnlockRange(0, 4, true));
  EXPECT_EQ(s.Lock(), 1);  // a range elsewhere does not stand in the way
  s.Unlock();
  EXPECT_TRUE(s.UnlockRange(6, 2, true));
  EXPECT_EQ(s.Close(), 0);
}

// A file system that cannot cut its files (answering false, as the
// container does) and cannot tell their size (raising, as the
// operating-system file system does).
class BrokenSizeFileSystem : public vlFileSystem::TvlOSFileSystem {
 public:
  bool SetFileSize(int32_t, int64_t) override { return false; }
  int64_t GetFileSize(int32_t) override { throw rtl::EInOutError("Cannot determine file size."); }
};

TEST(FileSystemStreamFailures, ReportedAsCodesNeverAsSuccessOrException) {
  qlntest::TempDir dir;
  WriteHostFile(dir.File("t.dat"), "0123456789");
  BrokenSizeFileSystem fs;
  fs.SetBaseDirectory(dir.Path());
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Reset("t.dat", kReadWriteShared), 0);
  // The false from SetFileSize becomes -3, and the exception from GetFileSize becomes -2 in the
  // next call, so callers only have to check codes.
  EXPECT_EQ(s.Cut(4), -3);
  EXPECT_EQ(s.Size(), -2);
  // A short read at the end of the file is a read error even when an
  // earlier failure left a lock violation as the last error.
  fs.SetLastError(win::ERROR_LOCK_VIOLATION);
  char b[8];
  // Two of the four bytes exist, so the read comes up short without a platform error. Trusting the
  // stale last error would turn this into the lock code -9.
  EXPECT_EQ(s.ReadNBytes(8, 4, b, 0), -2);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, CutEraseAndRewrite) {
  TQlnLowFile s(&fs);
  ASSERT_EQ(s.Rewrite("t.dat", kReadWriteShared, {}), 0);
  ASSERT_EQ(s.WriteNBytes(0, 10, "0123456789", 0), 0);
  EXPECT_EQ(s.Cut(4), 0);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Erase(), -3);  // an open file is not deleted
  EXPECT_EQ(s.StreamError, 3);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Erase(), 0);
  EXPECT_EQ(win::GetFileAttributes(Host("t.dat")), win::INVALID_FILE_ATTRIBUTES);

  // Rewrite replaces a file; another process that has it open prevents that.
  WriteHostFile(Host("u.dat"), "old content");
  {
    OtherProcess other(Host("u.dat"));
    EXPECT_EQ(s.Rewrite("u.dat", kReadWriteShared, {}), -3);
  }
  // The child process ended with the block above, which gives up its handle, so the same call now
  // succeeds.
  ASSERT_EQ(s.Rewrite("u.dat", kReadWriteShared, {}), 0);
  EXPECT_EQ(s.Size(), 0);
  // A second Rewrite of the open stream replaces its own file.
  ASSERT_EQ(s.WriteNBytes(0, 3, "abc", 0), 0);
  ASSERT_EQ(s.Rewrite("u.dat", kReadWriteShared, {}), 0);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(FileSystemStreamTest, DestroyedOpenStreamReleasesItsFile) {
  WriteHostFile(Host("t.dat"), "x");
  {
    // Leaves its scope open and locked, without Close or Unlock, so the destructor has to let go
    // of the file before the deletion below.
    TQlnLowFile s(&fs);
    ASSERT_EQ(s.Reset("t.dat", kReadWriteShared), 0);
    ASSERT_EQ(s.Lock(), 1);
  }
  EXPECT_TRUE(win::DeleteFile(Host("t.dat")));
}

TEST(FileSystemStreamCreate, NeedsAFileSystem) {
  EXPECT_THROW(TQlnLowFile(nullptr), rtl::EAssertionFailed);
}

// ---------------------------------------------------------------------------
// TQlnOldLowFile

class OldLowFileTest : public testing::Test {
 protected:
  // This stream takes full host paths, as it has no file system object with a base directory.
  std::string Path(const std::string& name) const { return dir.File(name); }
  qlntest::TempDir dir;
};

TEST_F(OldLowFileTest, OpenFailuresAnswerThePlatformError) {
  TQlnOldLowFile f;
  // Opening answers the negated platform error. In Win32 these two errors are 2 and 3, so the
  // results -2 and -3 look like the read and write codes and must be read by the call that gave
  // them.
  EXPECT_EQ(f.Reset(Path("missing.dbf"), kReadShared), -int16_t{win::ERROR_FILE_NOT_FOUND});
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(f.Reset(Path("missing.dbf"), kReadWriteShared), -int16_t{win::ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(f.Rewrite(Path("no-dir/x.dbf"), kReadWriteShared, {}), -int16_t{win::ERROR_PATH_NOT_FOUND});
  EXPECT_EQ(f.Size(), -QlnStream::secNotOpen);
  char b[4];
  EXPECT_EQ(f.ReadNBytes(0, 4, b, 0), -2);
}

TEST_F(OldLowFileTest, ReadsWritesAndUnscramblesReads) {
  TQlnOldLowFile f;
  ASSERT_EQ(f.Rewrite(Path("x.dbf"), kReadWriteShared, {}), 0);
  std::vector<uint8_t> record = StreamBytes("dBase record");
  std::vector<uint8_t> scrambled = record;
  // The test scrambles the record itself because this class undoes scrambling on reads but refuses
  // a write with a non-zero key, as the throw further down shows.
  Crypt::Encrypt(scrambled.data(), static_cast<uint16_t>(scrambled.size()), 77);
  ASSERT_EQ(f.WriteNBytes(2, static_cast<uint16_t>(scrambled.size()), scrambled.data(), 0), 0);
  std::vector<uint8_t> back(record.size());
  ASSERT_EQ(f.ReadNBytes(2, static_cast<uint16_t>(back.size()), back.data(), 77), 0);
  EXPECT_EQ(back, record);
  EXPECT_EQ(f.Size(), static_cast<int32_t>(2 + record.size()));
  EXPECT_THROW(f.WriteNBytes(0, 1, "x", 5), rtl::EAssertionFailed);
  EXPECT_THROW(f.LockRange(0, 1, true), rtl::EAssertionFailed);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(OldLowFileTest, RecordedErrorSticksUntilReopened) {
  WriteHostFile(Path("x.dbf"), "0123456789");
  TQlnOldLowFile f;
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadWriteShared), 0);
  char b[16];
  // The failure closes the file and, unlike TQlnLowFile, the stream does not open it again by
  // itself: even the read of bytes 0 to 3, which exist, fails until Reset.
  EXPECT_EQ(f.ReadNBytes(8, 4, b, 0), -2);  // past the end
  EXPECT_FALSE(f.IsOpen);
  EXPECT_EQ(f.ReadNBytes(0, 4, b, 0), -2);
  EXPECT_EQ(f.WriteNBytes(0, 4, "abcd", 0), -3);
  EXPECT_EQ(f.Cut(2), -3);
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadWriteShared), 0);
  EXPECT_EQ(f.ReadNBytes(0, 4, b, 0), 0);
  EXPECT_EQ(std::string(b, 4), "0123");
  EXPECT_EQ(f.Cut(20), 0);  // only a longer file is cut
  EXPECT_EQ(f.Size(), 10);
  EXPECT_EQ(f.Cut(4), 0);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(OldLowFileTest, TestNBytesWritesOnlyWhatDiffers) {
  WriteHostFile(Path("x.dbf"), "0123456789");
  TQlnOldLowFile f;
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadShared), 0);  // a write would fail
  // Bytes 2 to 4 already hold 234, so nothing is written and the read-only file does no harm. With
  // 2x4 a write is tried and fails.
  EXPECT_EQ(f.TestNBytes(2, 3, "234"), 0);
  EXPECT_EQ(f.TestNBytes(2, 3, "2x4"), -3);
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadWriteShared), 0);
  std::vector<char> big(1025, 'z');
  // 1025 bytes are refused before anything is written. The stream stays usable, as the next call
  // succeeds without a Reset and no z appears in the file.
  EXPECT_EQ(f.TestNBytes(0, 1025, big.data()), -3);
  EXPECT_EQ(f.TestNBytes(8, 4, "89AB"), 0);  // the file is shorter: written
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(FileBytes(Path("x.dbf")), StreamBytes("0123456789AB"));
}

TEST_F(OldLowFileTest, OpeningClearsReadOnlyExceptMode160) {
  WriteHostFile(Path("x.dbf"), "x");
  ASSERT_TRUE(win::SetFileAttributes(Path("x.dbf"), win::FILE_ATTRIBUTE_READONLY));
  TQlnOldLowFile f;
  // Mode 160 leaves the read-only attribute alone, while kReadShared further down clears it even
  // though it opens the file just for reading.
  ASSERT_EQ(f.Reset(Path("x.dbf"), 160), 0);
  EXPECT_NE(win::GetFileAttributes(Path("x.dbf")) & win::FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadShared), 0);
  EXPECT_EQ(win::GetFileAttributes(Path("x.dbf")) & win::FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(win::SetFileAttributes(Path("x.dbf"), win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(f.Close(), 0);
  // The attribute was set again while the file was open, so Erase has to cope with a read-only
  // file.
  EXPECT_EQ(f.Erase(), 0);
  EXPECT_EQ(win::GetFileAttributes(Path("x.dbf")), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(OldLowFileTest, LockWaitsForAnotherProcessAndKeepsTheHandle) {
  WriteHostFile(Path("x.dbf"), "0123456789");
  OtherProcess other(Path("x.dbf"));
  ASSERT_TRUE(ChildProcess::IsOk(other.Lock(0, 1)));
  RecordingClock clock;
  clock.actAt = 2;
  clock.action = [&] { EXPECT_TRUE(ChildProcess::IsOk(other.Unlock(0, 1))); };
  win::ScopedClock scoped(&clock);
  TQlnOldLowFile f;
  ASSERT_EQ(f.Reset(Path("x.dbf"), kReadWriteShared), 0);
  EXPECT_EQ(f.Lock(), 1);
  EXPECT_EQ(clock.sleeps.size(), 2u);
  // Already held by this stream, so it returns without waiting; the two Unlock calls below match
  // the two Lock calls.
  EXPECT_EQ(f.Lock(), 1);
  char b[4];
  // Only byte 9 exists from here, so the read fails. Without the lock this would close the file,
  // as in the test of the recorded error.
  EXPECT_EQ(f.ReadNBytes(9, 4, b, 0), -2);
  EXPECT_TRUE(f.IsOpen);  // the lock is not dropped
  EXPECT_FALSE(other.CanLock(0, 1));
  f.Unlock();
  f.Unlock();
  EXPECT_TRUE(other.CanLock(0, 1));
  EXPECT_THROW(f.Unlock(), rtl::EAssertionFailed);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Lock(), -6);  // not open: fails at once
}

// ---------------------------------------------------------------------------
// TQlnMemoryStream

TEST(MemoryStream, WritesReadsAndScrambles) {
  TQlnMemoryStream m;
  char b[16];
  EXPECT_EQ(m.ReadNBytes(0, 1, b, 0), -2);  // closed: nothing recorded
  EXPECT_EQ(m.WriteNBytes(0, 1, "x", 0), -3);
  EXPECT_EQ(m.StreamError, 0);
  ASSERT_EQ(m.Rewrite("mem", 0, {}), 0);
  std::vector<uint8_t> record = StreamBytes("in memory");
  std::vector<uint8_t> copy = record;
  ASSERT_EQ(m.WriteNBytes(4, static_cast<uint16_t>(copy.size()), copy.data(), 99), 0);
  EXPECT_EQ(copy, record);
  EXPECT_EQ(m.Size(), static_cast<int32_t>(4 + record.size()));
  // The position stands behind the last byte written, 4 + 9 = 13.
  EXPECT_EQ(m.Position(), 4 + record.size());
  ASSERT_EQ(m.ReadNBytes(0, 4, b, 0), 0);
  EXPECT_EQ(std::string(b, 4), std::string(4, '\0'));  // the gap is zero-filled
  std::vector<uint8_t> raw(record.size());
  // Key 0 reads the stored bytes as they are, which shows that the memory holds them scrambled.
  ASSERT_EQ(m.ReadNBytes(4, static_cast<uint16_t>(raw.size()), raw.data(), 0), 0);
  EXPECT_NE(raw, record);
  std::vector<uint8_t> back(record.size());
  ASSERT_EQ(m.ReadNBytes(4, static_cast<uint16_t>(back.size()), back.data(), 99), 0);
  EXPECT_EQ(back, record);
}

TEST(MemoryStream, FailureClosesUntilReopened) {
  TQlnMemoryStream m;
  ASSERT_EQ(m.Rewrite("mem", 0, {}), 0);
  ASSERT_EQ(m.WriteNBytes(0, 4, "abcd", 0), 0);
  char b[8];
  // Asks for bytes 2 to 5 of 4. The failure closes the stream but keeps its contents, which Reset
  // makes readable again.
  EXPECT_EQ(m.ReadNBytes(2, 4, b, 0), -2);
  EXPECT_EQ(m.StreamError, 2);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_EQ(m.WriteNBytes(0, 1, "x", 0), -3);
  // Only the name given to Rewrite can be reopened; another one counts as a missing file.
  EXPECT_EQ(m.Reset("other", 0), -1);
  ASSERT_EQ(m.Reset("mem", 0), 0);
  EXPECT_EQ(m.ReadNBytes(0, 4, b, 0), 0);
  EXPECT_EQ(std::string(b, 4), "abcd");
  EXPECT_EQ(m.WriteNBytes(-1, 1, "x", 0), -3);
}

TEST(MemoryStream, CutBelowTheSizeOnly) {
  TQlnMemoryStream m;
  ASSERT_EQ(m.Rewrite("mem", 0, {}), 0);
  ASSERT_EQ(m.WriteNBytes(0, 6, "abcdef", 0), 0);
  // Cutting to the current size is an error here, while TQlnOldLowFile accepts a size beyond the
  // end. The refusal does not close the stream, since the next Cut works without a Reset.
  EXPECT_EQ(m.Cut(6), -3);
  EXPECT_EQ(m.Cut(2), 0);
  EXPECT_EQ(m.Size(), 2);
  // Works on the open stream and closes it, where TQlnLowFile refuses to erase an open file.
  EXPECT_EQ(m.Erase(), 0);
  EXPECT_FALSE(m.IsOpen());
  ASSERT_EQ(m.Rewrite("mem", 0, {}), 0);
  EXPECT_EQ(m.Size(), 0);
}

}  // namespace
