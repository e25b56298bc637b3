/*
 * Checks the Windows file semantics that the platform layer keeps on the host: byte locks, sharing
 * modes, names without regard to case, attributes, dates and error codes. Each case starts from a
 * fresh directory with one file of 100 bytes and opens it through win::FileOpen, while the host
 * helpers look at the same file with plain streams, past sharing and locks. The same rules are
 * then checked between racing threads and against a child process driven by text commands. The
 * last case swaps the installed file API to show that calls pass through it.
 */
#include "platform/WinFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FailingFileApi.h"
#include "TakeEachFile.h"
#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinFind.h"
#include "platform/WinPaths.h"

namespace {

using qlntest::ChildProcess;
using qlntest::TempDir;

// Equals 0x42, decimal 66, the number that the child's open commands below spell out.
constexpr uint32_t RW = win::fmOpenReadWrite | win::fmShareDenyNone;

void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// also notices that it is gone.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> HostEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // The directory iterator gives no fixed order, so the names are sorted to compare with a literal
  // list. The order is by byte: capitals come before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

// The handle is closed when the guard goes away.
class Opened {
 public:
  // Takes over the handle, and also accepts a failed open: a negative handle is kept as it is and
  // never closed, so a case can test get() for success.
  explicit Opened(win::Handle h) : h_(h) {}
  ~Opened() {
    if (h_ >= 0) {
      EXPECT_TRUE(win::FileClose(h_));
    }
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  win::Handle get() const { return h_; }
  void Close() {
    EXPECT_TRUE(win::FileClose(h_));
    // Without this the destructor would close the handle a second time and fail the case. It also
    // means Close may be called only once on a guard.
    h_ = -1;
  }

 private:
  win::Handle h_;
};

// The reply of a child command that must succeed.
long long ChildOk(ChildProcess& child, const std::string& command) {
  std::string reply = child.Command(command);
  // A wrong reply is recorded but does not stop the case; the value is parsed from it all the
  // same.
  EXPECT_TRUE(ChildProcess::IsOk(reply)) << command << " -> " << reply;
  return ChildProcess::Value(reply);
}

// The error of a child command that must fail.
long long ChildErr(ChildProcess& child, const std::string& command) {
  std::string reply = child.Command(command);
  // rfind with position 0 can match only at the start, so this tests for the prefix. The value
  // returned is the error code that the child reports.
  EXPECT_EQ(reply.rfind("err ", 0), 0u) << command << " -> " << reply;
  return ChildProcess::Value(reply);
}

class WinFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("data.bin");
    WriteHostFile(path_, std::string(100, 'a'));
  }
  // The directory outlives the handles that a case opens: locals of the test body go first, then
  // the fixture's members.
  TempDir dir_;
  std::string path_;
};

// --- byte-range locks between handles of one process

TEST_F(WinFilesTest, LocksConflictBetweenHandlesButNotWithTheirOwner) {
  Opened a(win::FileOpen(path_, RW)), b(win::FileOpen(path_, RW));
  ASSERT_GE(a.get(), 0);
  ASSERT_GE(b.get(), 0);
  ASSERT_TRUE(win::LockFile(a.get(), 10, 5));
  // The locked range is bytes 10 to 14; these are its first, a middle and its last byte. The error
  // is cleared each time so that a code left by the round before cannot pass.
  for (uint64_t offset : {10u, 12u, 14u}) {
    win::SetLastError(0);
    EXPECT_FALSE(win::LockFile(b.get(), offset, 1)) << offset;
    EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  }
  // Bytes 0 to 10 reach the lock with their last byte only, which is enough to refuse the whole
  // range.
  EXPECT_FALSE(win::LockFile(b.get(), 0, 11));
  EXPECT_TRUE(win::LockFile(b.get(), 15, 1)) << "the byte after the range is free";
  EXPECT_TRUE(win::LockFile(b.get(), 9, 1)) << "the byte before the range is free";
  EXPECT_TRUE(win::IsRangeLockedByOther(b.get(), 14, 1));
  EXPECT_FALSE(win::IsRangeLockedByOther(a.get(), 10, 5)) << "own locks are not another's";
  EXPECT_TRUE(win::IsRangeLockedByOther(a.get(), 0, 100)) << "b holds bytes 9 and 15";
  // Locks may lie beyond the end of the file.
  EXPECT_TRUE(win::LockFile(a.get(), 1000000, 10));
  EXPECT_FALSE(win::LockFile(b.get(), 1000005, 1));
}

TEST_F(WinFilesTest, LocksNeitherMergeNorSplitWithinOneHandle) {
  Opened a(win::FileOpen(path_, RW)), b(win::FileOpen(path_, RW));
  ASSERT_TRUE(win::LockFile(a.get(), 0, 10));
  ASSERT_TRUE(win::LockFile(a.get(), 10, 10)) << "an adjacent range does not overlap";
  win::SetLastError(0);
  // Bytes 5 to 14 lie wholly within the handle's own two ranges, yet they are refused: a new range
  // may not overlap any held one, whoever owns it.
  EXPECT_FALSE(win::LockFile(a.get(), 5, 10)) << "overlapping an own range";
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(win::LockFile(a.get(), 19, 1));

  // Unlock must name exactly one locked range.
  for (auto [offset, length] : {std::pair<uint64_t, uint64_t>{0, 20}, {0, 5}, {2, 8}, {0, 11}, {30, 1}}) {
    // With 0-9 and 10-19 locked, the pairs try the union of both, the front part of one, its tail,
    // one byte too many, and a range that was never locked. None equals a held range in both
    // offset and length, so none may release anything.
    win::SetLastError(0);
    EXPECT_FALSE(win::UnlockFile(a.get(), offset, length)) << offset << "," << length;
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_LOCKED);
  }
  // Releasing the first range leaves the adjacent one whole.
  ASSERT_TRUE(win::UnlockFile(a.get(), 0, 10));
  EXPECT_TRUE(win::LockFile(b.get(), 5, 1));
  // Bytes 10 and 19 are the two ends of the second range, so both refusals together show that it
  // was not trimmed on either side.
  EXPECT_FALSE(win::LockFile(b.get(), 10, 1));
  EXPECT_FALSE(win::LockFile(b.get(), 19, 1));
  EXPECT_FALSE(win::UnlockFile(a.get(), 0, 10)) << "already released";
  // Another handle cannot release a range it does not hold.
  win::SetLastError(0);
  EXPECT_FALSE(win::UnlockFile(b.get(), 10, 10));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_LOCKED);
  // The failed unlock through b must not have dropped the lock that a holds.
  EXPECT_FALSE(win::LockFile(b.get(), 10, 1));
}

TEST_F(WinFilesTest, LockEdgeCases) {
  Opened a(win::FileOpen(path_, RW)), b(win::FileOpen(path_, RW));
  EXPECT_TRUE(win::LockFile(a.get(), 50, 0)) << "length 0 locks nothing";
  // Byte 50 is still free for b after a's empty lock at the same offset, and that empty lock can
  // be released even with b's lock in place.
  EXPECT_TRUE(win::LockFile(b.get(), 50, 1));
  EXPECT_TRUE(win::UnlockFile(a.get(), 50, 0));
  // The whole 32-bit range, as Windows programs lock "everything".
  EXPECT_TRUE(win::LockFile(a.get(), 0x80000000u, 0x7FFFFFFFu));
  // Each of these ranges takes in byte 2^62 or one beyond it: {1, 2^62}, for example, ends exactly
  // on it. UINT64_MAX + 1 wraps to 0, so a check of the sum alone would take the second range for
  // a valid one. Such ranges are invalid parameters, not lock conflicts.
  for (auto [offset, length] :
       {std::pair<uint64_t, uint64_t>{0, UINT64_MAX}, {UINT64_MAX, 1}, {uint64_t{1} << 62, 1}, {1, (uint64_t{1} << 62)}}) {
    win::SetLastError(0);
    EXPECT_FALSE(win::LockFile(a.get(), offset, length)) << offset << "," << length;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WinFilesTest, CheckedTransfersOverAnotherHandlesLockFailWhole) {
  WriteHostFile(path_, std::string(50, 'a') + std::string(50, 'b'));
  Opened owner(win::FileOpen(path_, RW)), other(win::FileOpen(path_, RW));
  ASSERT_TRUE(win::LockFile(owner.get(), 40, 10));

  char buffer[100];
  // Against the lock on bytes 40 to 49 these transfers run into it from before, hit its first
  // byte, hit its last, cover it whole, and start inside it and run past the end of the file.
  for (auto [pos, count] : {std::pair<int64_t, int32_t>{35, 10}, {40, 1}, {49, 1}, {0, 100}, {45, 100}}) {
    // The marks make a partial read visible: in {35, 10} the five bytes before the lock are free,
    // and they too must not arrive in the buffer.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    win::SetLastError(0);
    EXPECT_EQ(win::FileReadAt(other.get(), pos, buffer, count), -1) << pos;
    EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
    EXPECT_EQ(std::string(buffer, 100), std::string(100, '#')) << "nothing transferred";
    EXPECT_EQ(win::FileWriteAt(other.get(), pos, std::string(100, 'z').data(), count), -1);
    EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  }
  EXPECT_EQ(ReadHostFile(path_), std::string(50, 'a') + std::string(50, 'b')) << "nothing written";

  // Around the lock the other handle reads and writes.
  EXPECT_EQ(win::FileReadAt(other.get(), 30, buffer, 10), 10);
  // Together with the read of 30 to 39 this comes right up to both edges of the lock without
  // touching it.
  EXPECT_EQ(win::FileReadAt(other.get(), 50, buffer, 50), 50);
  EXPECT_EQ(win::FileWriteAt(other.get(), 0, "XY", 2), 2);
  // The owner reads and writes its locked bytes.
  EXPECT_EQ(win::FileWriteAt(owner.get(), 40, "0123456789", 10), 10);
  // Bytes 35 to 54 span the lock: five 'a', the ten digits, five 'b'. The owner's transfer may
  // cross the borders of its own range.
  EXPECT_EQ(win::FileReadAt(owner.get(), 35, buffer, 20), 20);
  EXPECT_EQ(std::string(buffer, 20), "aaaaa0123456789bbbbb");
  // The unchecked forms ignore the lock.
  EXPECT_EQ(win::FileReadAtUnchecked(other.get(), 40, buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Offset 44 is the fifth locked byte, so "45" becomes "--" although the owner still holds the
  // range.
  EXPECT_EQ(win::FileWriteAtUnchecked(other.get(), 44, "--", 2), 2);
  // The 50 bytes add up as 2 from the first write, 38 untouched and 10 in the locked range.
  EXPECT_EQ(ReadHostFile(path_).substr(0, 50), "XY" + std::string(38, 'a') + "0123--6789");
}

TEST_F(WinFilesTest, SequentialTransfersAreCheckedAndKeepThePointerOnFailure) {
  Opened owner(win::FileOpen(path_, RW)), other(win::FileOpen(path_, RW));
  ASSERT_TRUE(win::LockFile(owner.get(), 20, 1));
  char buffer[16];
  EXPECT_EQ(win::FileSeek(other.get(), 10, win::FILE_BEGIN), 10);
  // The read would cover bytes 10 to 25 and meets the lock at 20. A failed transfer must leave the
  // pointer at 10, or a caller that retries would skip data.
  EXPECT_EQ(win::FileRead(other.get(), buffer, 16), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  // Seeking by 0 from the current position reads the pointer without moving it.
  EXPECT_EQ(win::FileSeek(other.get(), 0, win::FILE_CURRENT), 10);
  EXPECT_EQ(win::FileWrite(other.get(), "0123456789abcdef", 16), -1);
  EXPECT_EQ(win::FileSeek(other.get(), 0, win::FILE_CURRENT), 10);
  // Bytes 10 to 19 stop just short of the lock, so this read passes and moves the pointer to 20.
  EXPECT_EQ(win::FileRead(other.get(), buffer, 10), 10);
  EXPECT_EQ(win::FileSeek(other.get(), 0, win::FILE_CURRENT), 20);
}

TEST_F(WinFilesTest, MarkerLocksNeverLookLikeDataLocks) {
  // Every handle of the file holds its sharing markers; none of them may
  // make a transfer or a lock test fail, at whatever position.
  Opened a(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyWrite));
  Opened b(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
  Opened c(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
  ASSERT_GE(a.get(), 0);
  ASSERT_GE(b.get(), 0);
  ASSERT_GE(c.get(), 0);
  char buffer[64];
  // The query covers nearly the whole 64-bit range while three handles are open and no data lock
  // is held, so anything it found would be a marker.
  EXPECT_FALSE(win::IsRangeLockedByOther(b.get(), 0, UINT64_MAX));
  EXPECT_EQ(win::FileReadAt(b.get(), 0, buffer, 64), 64);
  // The positions lie just below, on and just above 2^62, the limit that LockEdgeCases finds for
  // data locks, and near the top of the signed range. A read there is simply past the end: it must
  // give 0 bytes, not -1.
  for (int64_t pos : {(int64_t{1} << 62) - 10, int64_t{1} << 62, (int64_t{1} << 62) + 3, INT64_MAX - 100}) {
    EXPECT_EQ(win::FileReadAt(b.get(), pos, buffer, 64), 0) << pos;
  }
}

TEST_F(WinFilesTest, ClosingOneHandleReleasesOnlyItsLocks) {
  Opened a(win::FileOpen(path_, RW)), b(win::FileOpen(path_, RW)), c(win::FileOpen(path_, RW));
  ASSERT_TRUE(win::LockFile(a.get(), 0, 10));
  ASSERT_TRUE(win::LockFile(a.get(), 50, 10));
  ASSERT_TRUE(win::LockFile(b.get(), 20, 10));
  // On a POSIX host, closing any descriptor of a file drops all traditional record locks that the
  // process has on it. Here the ranges of b must outlive the closing of a, so locks belong to the
  // handle and not to the process.
  a.Close();
  EXPECT_TRUE(win::LockFile(c.get(), 0, 10));
  EXPECT_TRUE(win::LockFile(c.get(), 50, 10));
  EXPECT_FALSE(win::LockFile(c.get(), 25, 1)) << "b still holds its range";
  char buffer[10];
  // The lock of b must still stop checked reads too, not only new locks.
  EXPECT_EQ(win::FileReadAt(c.get(), 20, buffer, 10), -1);
}

// --- sharing modes

// The modes of the table: access read, write, read/write, each with the
// sharing exclusive, deny write, deny read, deny none.
const uint32_t kModes[12] = {0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41, 0x12, 0x22, 0x32, 0x42};

// Windows' rule: a second open succeeds when every access it asks for is
// shared by the first, and every access of the first is shared by the
// second. Row: the first open; column: the second (same order as kModes).
const char* const kSharingTable[12] = {
    // R:  X DW DR DN   W:  X DW DR DN  RW: X DW DR DN
    "NNNN" "NNNN" "NNNN",  // R  exclusive
    "NYNY" "NNNN" "NNNN",  // R  deny write
    "NNNN" "NYNY" "NNNN",  // R  deny read
    "NYNY" "NYNY" "NYNY",  // R  deny none
    "NNNN" "NNNN" "NNNN",  // W  exclusive
    "NNYY" "NNNN" "NNNN",  // W  deny write
    "NNNN" "NNYY" "NNNN",  // W  deny read
    "NNYY" "NNYY" "NNYY",  // W  deny none
    "NNNN" "NNNN" "NNNN",  // RW exclusive
    "NNNY" "NNNN" "NNNN",  // RW deny write
    "NNNN" "NNNY" "NNNN",  // RW deny read
    "NNNY" "NNNY" "NNNY",  // RW deny none
};

TEST_F(WinFilesTest, SharingModesBetweenHandlesFollowWindowsTable) {
  for (int first = 0; first < 12; ++first) {
    for (int second = 0; second < 12; ++second) {
      // Both guards end with the round, so each of the 144 pairs starts with no handle open. Since
      // b is made after a, it is closed first.
      Opened a(win::FileOpen(path_, kModes[first]));
      ASSERT_GE(a.get(), 0);
      win::SetLastError(0);
      Opened b(win::FileOpen(path_, kModes[second]));
      // The three literals of a row join into one string of 12 characters, so the column indexes
      // it directly. Example: 0x20 then 0x42 is row 1, column 11, an 'N', because the first handle
      // denies the writing that the second asks for.
      const bool expected = kSharingTable[first][second] == 'Y';
      EXPECT_EQ(b.get() >= 0, expected) << std::hex << kModes[first] << " then " << kModes[second];
      if (!expected) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
      }
    }
  }
}

TEST_F(WinFilesTest, SharingModeDetails) {
  {
    // Compatibility mode 0 is exclusive.
    Opened a(win::FileOpen(path_, win::fmOpenRead | win::fmShareCompat));
    ASSERT_GE(a.get(), 0);
    // No guard is needed, because a refused open gives a negative handle and leaves nothing to
    // close.
    EXPECT_LT(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone), 0);
  }
  {
    // Three readers that deny writing coexist; a writer is then refused,
    // and stays refused until the last reader has gone.
    Opened a(win::FileOpen(path_, 0x20)), b(win::FileOpen(path_, 0x20)), c(win::FileOpen(path_, 0x40));
    ASSERT_GE(c.get(), 0);
    // Refused because a and b, opened with 0x20, deny writing.
    EXPECT_LT(win::FileOpen(path_, 0x42), 0);
    // Once a and b are closed the writer gets in although c is still open: c was opened with 0x40
    // and denies nothing, so only the readers that deny writing count.
    a.Close();
    b.Close();
    Opened d(win::FileOpen(path_, 0x42));
    EXPECT_GE(d.get(), 0);
  }
  // A refused open leaves nothing behind that blocks later opens.
  {
    Opened a(win::FileOpen(path_, 0x20));
    // An exclusive read/write open meets the reader and fails. Any trace of this attempt would
    // make the same open fail below, after the reader has gone.
    EXPECT_LT(win::FileOpen(path_, 0x12), 0);
  }
  Opened e(win::FileOpen(path_, 0x12));
  EXPECT_GE(e.get(), 0);
  // Invalid access or sharing values.
  for (uint32_t mode : {0x03u, 0x50u, 0x60u, 0xF2u}) {
    // The file "other" does not exist, so this error instead of "file not found" also shows that
    // the mode is checked before the name is looked up. 0x03 has an access value outside 0 to 2,
    // the others a sharing value outside 0x00 to 0x40.
    win::SetLastError(0);
    EXPECT_LT(win::FileOpen(dir_.File("other"), mode), 0) << mode;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WinFilesTest, AccessOfAHandleIsEnforced) {
  Opened reader(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
  Opened writer(win::FileOpen(path_, win::fmOpenWrite | win::fmShareDenyNone));
  char buffer[4];
  win::SetLastError(0);
  EXPECT_EQ(win::FileWriteAt(reader.get(), 0, "x", 1), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // Changing the size or the date counts as writing. 0x50210000 is a valid stamp, 2020-01-01
  // 00:00:00, so the refusal cannot be blamed on the date.
  EXPECT_FALSE(win::SetFileSize(reader.get(), 0));
  EXPECT_FALSE(win::FileSetDate(reader.get(), 0x50210000));
  EXPECT_EQ(win::FileReadAt(writer.get(), 0, buffer, 4), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::FileWriteAt(writer.get(), 0, "x", 1), 1);
  EXPECT_EQ(win::FileReadAt(reader.get(), 0, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'x');
  // A read-only handle still takes exclusive byte locks.
  ASSERT_TRUE(win::LockFile(reader.get(), 0, 4));
  // Byte 3 is the last one of the reader's range.
  EXPECT_FALSE(win::LockFile(writer.get(), 3, 1));
  EXPECT_EQ(win::FileWriteAt(writer.get(), 0, "y", 1), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
}

// --- create, delete and rename against open handles

TEST_F(WinFilesTest, CreateTruncatesOnlyAFileNobodyHasOpen) {
  {
    // The handle denies nothing, and yet the create is refused: creating asks for the file
    // exclusively. The truncation must come after that check, or the contents would be lost even
    // though the call fails.
    Opened a(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
    win::SetLastError(0);
    EXPECT_LT(win::FileCreate(path_), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a')) << "nothing truncated";
  }
  Opened created(win::FileCreate(path_));
  ASSERT_GE(created.get(), 0);
  EXPECT_EQ(win::GetFileSize(created.get()), 0);
  // It denies everything while it is open.
  EXPECT_LT(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone), 0);
  // The handle from a create both writes and reads, as the next check shows, and the host sees the
  // three bytes after it is closed.
  EXPECT_EQ(win::FileWriteAt(created.get(), 0, "new", 3), 3);
  char buffer[3];
  EXPECT_EQ(win::FileReadAt(created.get(), 0, buffer, 3), 3);
  created.Close();
  EXPECT_EQ(ReadHostFile(path_), "new");
  // A new file: the name keeps its case.
  Opened fresh(win::FileCreate(dir_.File("NewFile.TXT")));
  ASSERT_GE(fresh.get(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("NewFile.TXT")));
}

TEST_F(WinFilesTest, DeleteAndRenameWaitForTheLastHandle) {
  // Even a handle that shares everything blocks deleting and renaming. A POSIX host would allow
  // both while the file is open, so the platform layer has to refuse them itself.
  Opened a(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
  win::SetLastError(0);
  EXPECT_FALSE(win::DeleteFile(path_));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  win::SetLastError(0);
  EXPECT_FALSE(win::MoveFile(path_, dir_.File("moved.bin")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  // The refused move must not have left an entry under either the new or a changed name.
  EXPECT_EQ(HostEntries(dir_.Path()), std::vector<std::string>{"data.bin"});
  a.Close();
  EXPECT_TRUE(win::MoveFile(path_, dir_.File("moved.bin")));
  EXPECT_TRUE(win::DeleteFile(dir_.File("moved.bin")));
  EXPECT_TRUE(HostEntries(dir_.Path()).empty());
}

TEST_F(WinFilesTest, RenameRules) {
  WriteHostFile(dir_.File("other.bin"), "other");
  win::SetLastError(0);
  // A POSIX rename would silently replace the target; here an existing target makes the move fail
  // and keeps its contents.
  EXPECT_FALSE(win::MoveFile(path_, dir_.File("other.bin")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // The target exists when it exists in another case too.
  EXPECT_FALSE(win::MoveFile(path_, dir_.File("OTHER.BIN")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadHostFile(dir_.File("other.bin")), "other");
  // A change of case renames in place.
  EXPECT_TRUE(win::MoveFile(path_, dir_.File("Data.BIN")));
  // The target name, looked up without regard to case, finds the source itself. That must not
  // count as "already exists", and one entry must remain with the new spelling.
  EXPECT_EQ(HostEntries(dir_.Path()), (std::vector<std::string>{"Data.BIN", "other.bin"}));
  // Missing source, missing target directory.
  EXPECT_FALSE(win::MoveFile(dir_.File("absent"), dir_.File("x")));
  // Only the last part of the source is missing here; in the next move the directory of the target
  // is missing, which gives the path error instead.
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::MoveFile(dir_.File("other.bin"), dir_.File("nodir/x")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // Directories move too.
  ASSERT_TRUE(win::CreateDirectory(dir_.File("sub")));
  EXPECT_TRUE(win::MoveFile(dir_.File("sub"), dir_.File("sub2")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("sub2")));
}

TEST_F(WinFilesTest, ReadOnlyAttributeProtectsTheFileForEveryUser) {
  // The host's permission bits do not stop a superuser, so the attribute must be checked by the
  // platform layer for the refusals below to hold under every account.
  ASSERT_TRUE(win::SetFileAttributes(path_, win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(win::GetFileAttributes(path_), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE);
  // Both modes ask for writing: write only and read/write, each sharing everything, so the refusal
  // comes from the attribute and not from sharing.
  for (uint32_t mode : {0x41u, 0x42u}) {
    win::SetLastError(0);
    EXPECT_LT(win::FileOpen(path_, mode), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  }
  EXPECT_LT(win::FileCreate(path_), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win::DeleteFile(path_));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a'));
  {
    // Reading stays possible, also with a sharing mode that denies writers.
    Opened reader(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyWrite));
    ASSERT_GE(reader.get(), 0);
    char buffer[10];
    EXPECT_EQ(win::FileReadAt(reader.get(), 0, buffer, 10), 10);
  }
  // Setting the normal attribute clears the read-only one; the file then reports archive again and
  // can be deleted.
  ASSERT_TRUE(win::SetFileAttributes(path_, win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(win::GetFileAttributes(path_), win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(win::DeleteFile(path_));
}

// --- names and errors

TEST_F(WinFilesTest, MissingFilesAndDirectoriesAreTold) {
  struct Case {
    std::string name;
    uint32_t error;
  };
  const Case cases[] = {
      {dir_.File("absent.bin"), win::ERROR_FILE_NOT_FOUND},
      {dir_.File("nodir/absent.bin"), win::ERROR_PATH_NOT_FOUND},
      {dir_.File("nodir\\deeper\\absent.bin"), win::ERROR_PATH_NOT_FOUND},
      {dir_.File("data.bin/x"), win::ERROR_PATH_NOT_FOUND},  // a file used as a directory
  };
  for (const auto& c : cases) {
    // Open, delete and attribute query must agree on the error. It tells which part of the name
    // failed: the last part gives "file not found", an earlier one "path not found", also when
    // that earlier part exists but is a file.
    win::SetLastError(0);
    EXPECT_LT(win::FileOpen(c.name, RW), 0) << c.name;
    EXPECT_EQ(win::GetLastError(), c.error) << c.name;
    win::SetLastError(0);
    EXPECT_FALSE(win::DeleteFile(c.name)) << c.name;
    EXPECT_EQ(win::GetLastError(), c.error) << c.name;
    EXPECT_EQ(win::GetFileAttributes(c.name), win::INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(win::GetLastError(), c.error) << c.name;
  }
  win::SetLastError(0);
  EXPECT_LT(win::FileCreate(dir_.File("nodir/new.bin")), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFilesTest, ADirectoryIsNoFile) {
  ASSERT_TRUE(win::CreateDirectory(dir_.File("sub")));
  // A POSIX open for reading accepts a directory, so mode 0x40 would pass without a check of the
  // entry's type.
  for (uint32_t mode : {0x40u, 0x42u}) {
    win::SetLastError(0);
    EXPECT_LT(win::FileOpen(dir_.File("sub"), mode), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  }
  EXPECT_LT(win::FileCreate(dir_.File("sub")), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // Deleting as a file must refuse a directory even when it is empty, as this one is;
  // RemoveDirectory is the call for it.
  EXPECT_FALSE(win::DeleteFile(dir_.File("sub")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("sub")));
}

TEST_F(WinFilesTest, DirectoryOperations) {
  EXPECT_TRUE(win::CreateDirectory(dir_.File("sub")));
  EXPECT_EQ(win::GetFileAttributes(dir_.File("sub")), win::FILE_ATTRIBUTE_DIRECTORY);
  win::SetLastError(0);
  EXPECT_FALSE(win::CreateDirectory(dir_.File("SUB"))) << "exists in another case";
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(win::CreateDirectory(path_)) << "a file of that name";
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(win::CreateDirectory(dir_.File("nodir/sub")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // Backslashes work as separators, and one at the end is ignored.
  EXPECT_TRUE(win::CreateDirectory(dir_.File("sub\\inner\\")));

  // The directory still holds "inner", and removal is not recursive.
  EXPECT_FALSE(win::RemoveDirectory(dir_.File("sub")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(win::RemoveDirectory(path_));
  // A name that exists but is a file gets its own error, different from the two for names that do
  // not exist.
  EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY);
  EXPECT_FALSE(win::RemoveDirectory(dir_.File("absent")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(win::RemoveDirectory(dir_.File("nodir/absent")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // The inner directory must go first, because the outer one has to be empty. Both names are found
  // in another case.
  EXPECT_TRUE(win::RemoveDirectory(dir_.File("Sub/Inner/")));
  EXPECT_TRUE(win::RemoveDirectory(dir_.File("SUB")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("sub")));
}

TEST_F(WinFilesTest, RefusedNamesChangeNothing) {
  // The literal "\x01" is cut before the b, which would otherwise be read as another hex digit.
  // The name with a zero byte gives its length, since the string would end at that byte. The last
  // name has its bad character in the directory part and must still give "invalid name", not "path
  // not found".
  const std::string refused[] = {"a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a:b", std::string("a\x01" "b"),
                                 std::string("a\0b", 3), "bad|dir/file"};
  for (const auto& name : refused) {
    const std::string full = dir_.File(name);
    // Takes the result of a call already made and then checks the error it left. Clearing the
    // error afterwards makes each following call set its own; a code left from the call before
    // would hide one that sets none.
    auto expectInvalidName = [&](bool failed, const char* what) {
      EXPECT_TRUE(failed) << what << " " << name;
      EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME) << what << " " << name;
      win::SetLastError(0);
    };
    win::SetLastError(0);
    expectInvalidName(win::FileCreate(full) < 0, "create");
    expectInvalidName(win::FileOpen(full, RW) < 0, "open");
    expectInvalidName(!win::CreateDirectory(full), "mkdir");
    expectInvalidName(!win::DeleteFile(full), "delete");
    expectInvalidName(!win::RemoveDirectory(full), "rmdir");
    // The name is refused as the target and as the source alike. The source file exists, so the
    // list of entries at the end also proves that it was not moved.
    expectInvalidName(!win::MoveFile(path_, full), "rename to");
    expectInvalidName(!win::MoveFile(full, dir_.File("x")), "rename from");
    expectInvalidName(win::GetFileAttributes(full) == win::INVALID_FILE_ATTRIBUTES, "attributes");
  }
  EXPECT_EQ(HostEntries(dir_.Path()), std::vector<std::string>{"data.bin"});
}

TEST_F(WinFilesTest, OverlongNamesChangeNothing) {
  // One byte more than the longest name allowed.
  const std::string longName(256, 'n');
  win::SetLastError(0);
  EXPECT_LT(win::FileCreate(dir_.File(longName)), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(win::CreateDirectory(dir_.File(longName)));
  EXPECT_FALSE(win::MoveFile(path_, dir_.File(longName)));
  // Each added part is 100 characters, well within the limit for one name, so what is refused here
  // is the length of the whole path.
  std::string deep = dir_.Path();
  while (deep.size() < 5000) deep += "/" + std::string(100, 'd');
  EXPECT_LT(win::FileCreate(deep), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(HostEntries(dir_.Path()), std::vector<std::string>{"data.bin"});
  // 255 bytes is the longest name.
  Opened longest(win::FileCreate(dir_.File(std::string(255, 'n'))));
  EXPECT_GE(longest.get(), 0);
}

TEST_F(WinFilesTest, NamesResolveWithoutRegardToCase) {
  // The handle is opened under one spelling, and the exclusive open below uses another one with a
  // backslash. It can be refused only if both lead to the same file before sharing is checked.
  Opened a(win::FileOpen(dir_.File("DATA.Bin"), RW));
  ASSERT_GE(a.get(), 0);
  // The same file: sharing sees it.
  EXPECT_LT(win::FileOpen(dir_.Path() + "\\data.BIN", win::fmOpenRead | win::fmShareExclusive), 0);
  a.Close();
  EXPECT_TRUE(win::DeleteFile(dir_.File("Data.Bin")));
  EXPECT_TRUE(HostEntries(dir_.Path()).empty());
}

TEST_F(WinFilesTest, BadHandlesAndArguments) {
  char buffer[4];
  // None of these numbers belongs to an open handle. Zero is among them, so a handle variable that
  // was only zeroed is caught as well.
  for (win::Handle h : {-1, 0, 123456, INT32_MAX}) {
    win::SetLastError(0);
    EXPECT_EQ(win::FileReadAt(h, 0, buffer, 4), -1);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::FileWrite(h, buffer, 4), -1);
    EXPECT_EQ(win::FileSeek(h, 0, win::FILE_BEGIN), -1);
    EXPECT_EQ(win::GetFileSize(h), -1);
    EXPECT_FALSE(win::LockFile(h, 0, 1));
    EXPECT_FALSE(win::UnlockFile(h, 0, 1));
    EXPECT_FALSE(win::IsRangeLockedByOther(h, 0, 1));
    // The date call has no negative result; all bits set is its failure value.
    EXPECT_EQ(win::FileGetDate(h), 0xFFFFFFFFu);
    EXPECT_FALSE(win::FileClose(h));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  }
  win::Handle h = win::FileOpen(path_, RW);
  ASSERT_TRUE(win::FileClose(h));
  // No file is opened in between, so the number cannot have been given out again and must be
  // refused.
  EXPECT_FALSE(win::FileClose(h)) << "closed twice";
  EXPECT_EQ(win::FileReadAt(h, 0, buffer, 4), -1) << "used after close";

  Opened f(win::FileOpen(path_, RW));
  // A negative count and a null buffer are invalid parameters, while a negative position has an
  // error of its own, the same for a transfer and for a seek.
  EXPECT_EQ(win::FileReadAt(f.get(), 0, buffer, -1), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::FileReadAt(f.get(), 0, nullptr, 4), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::FileReadAt(f.get(), -1, buffer, 4), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(win::FileSeek(f.get(), -1, win::FILE_BEGIN), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NEGATIVE_SEEK);
  // 7 is none of the three origins for a seek.
  EXPECT_EQ(win::FileSeek(f.get(), 0, 7), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(win::SetFileSize(f.get(), -1));
  // Reading nothing succeeds with 0, which differs from the -1 of a failure.
  EXPECT_EQ(win::FileReadAt(f.get(), 0, buffer, 0), 0);
}

TEST_F(WinFilesTest, TransfersSizesAndPointer) {
  Opened f(win::FileOpen(path_, RW));
  char buffer[10];
  // The file has 100 bytes, so bytes 95 to 99 are left. Reading at or past the end gives 0 and is
  // no error.
  EXPECT_EQ(win::FileReadAt(f.get(), 95, buffer, 10), 5) << "a short read at the end";
  EXPECT_EQ(win::FileReadAt(f.get(), 100, buffer, 10), 0);
  EXPECT_EQ(win::FileReadAt(f.get(), 1000, buffer, 10), 0);
  // Writing at 110 leaves a gap from 100 to 109, which reads as zero bytes, and the size becomes
  // 110 + 3 = 113.
  EXPECT_EQ(win::FileWriteAt(f.get(), 110, "end", 3), 3);
  EXPECT_EQ(win::GetFileSize(f.get()), 113);
  EXPECT_EQ(ReadHostFile(path_).substr(100), std::string(10, '\0') + "end");

  // 113 - 3 = 110, the start of "end", so the read of 10 gets just the 3 bytes that are left.
  EXPECT_EQ(win::FileSeek(f.get(), -3, win::FILE_END), 110);
  EXPECT_EQ(win::FileRead(f.get(), buffer, 10), 3);
  EXPECT_EQ(win::FileSeek(f.get(), 0, win::FILE_CURRENT), 113);
  EXPECT_EQ(win::FileSeek(f.get(), 0, win::FILE_BEGIN), 0);
  EXPECT_EQ(win::FileWrite(f.get(), "0123", 4), 4);
  EXPECT_EQ(win::FileWrite(f.get(), "45", 2), 2);
  // The two writes have moved the pointer to 4 + 2 = 6, and two back is 4. The next three bytes
  // are the "45" just written and one old 'a'.
  EXPECT_EQ(win::FileSeek(f.get(), -2, win::FILE_CURRENT), 4);
  EXPECT_EQ(win::FileRead(f.get(), buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "45a");

  EXPECT_TRUE(win::SetFileSize(f.get(), 20));
  EXPECT_EQ(win::GetFileSize(f.get()), 20);
  // Setting the size works both ways: first it cut the file to 20 bytes, now it makes it longer
  // without a write.
  EXPECT_TRUE(win::SetFileSize(f.get(), 4096));
  EXPECT_EQ(std::filesystem::file_size(path_), 4096u);
  EXPECT_TRUE(win::FlushFileBuffers(f.get()));
}

// Sets TZ for the lifetime of the guard.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied into saved_ before setenv runs, because changing the variable can
    // invalidate the pointer from getenv. hadValue_ keeps "not set" apart from "set to nothing".
    if (const char* old = std::getenv("TZ")) saved_ = old, hadValue_ = true;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new zone now; local time conversions may otherwise go on
    // using the old one.
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadValue_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Needed on both paths, after a value is put back and after it is removed, or later cases
    // would convert dates with the zone of this guard.
    tzset();
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
};

TEST_F(WinFilesTest, DosDateTimes) {
  // DOS stamps hold local time, so the fixed numbers below are right only in a known zone.
  ScopedTimeZone utc("UTC");
  // 2021-03-04 05:06:07 UTC: date (41 << 9 | 3 << 5 | 4), time (5 << 11 | 6 << 5 | 3).
  EXPECT_EQ(win::UnixTimeToDosDateTime(1614834367), 0x52640000u | 0x28C3u);
  // The year counts from 1980, so the earliest date is 0 << 9 | 1 << 5 | 1 = 0x21 with time 0.
  // Earlier times are held at this value, since no smaller year can be stored.
  EXPECT_EQ(win::UnixTimeToDosDateTime(315532800), 0x00210000u) << "1980-01-01 00:00:00";
  EXPECT_EQ(win::UnixTimeToDosDateTime(0), 0x00210000u) << "before 1980: the earliest";
  // The year has 7 bits and ends at 1980 + 127. The halves decode to 2107-12-31 and 23:59:58, as
  // the seconds are stored halved and end at 29.
  EXPECT_EQ(win::UnixTimeToDosDateTime(int64_t{1} << 40), 0xFF9FBF7Du) << "after 2107: the latest";

  Opened f(win::FileOpen(path_, RW));
  const uint32_t stamp = 0x52640000u | 0x28C3u;
  ASSERT_TRUE(win::FileSetDate(f.get(), stamp));
  EXPECT_EQ(win::FileGetDate(f.get()), stamp);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // Second 7 is stored as 7 / 2 = 3 and comes back as 6, one less than the time that was
  // converted.
  EXPECT_EQ(st.st_mtime, 1614834366) << "two-second steps";
  // One field is wrong at a time after the first, which has neither month nor day: day 0, February
  // 29 in 2021, hour 30, minute 63, and 30 * 2 = 60 seconds. A stamp must be refused, not rolled
  // over into the next valid date.
  for (uint32_t invalid : {0x52000000u, 0x52600000u, 0x525D0000u, 0x5264F000u, 0x526407E0u, 0x5264001Eu}) {
    win::SetLastError(0);
    EXPECT_FALSE(win::FileSetDate(f.get(), invalid)) << std::hex << invalid;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

TEST_F(WinFilesTest, Attributes) {
  WriteHostFile(dir_.File(".hidden"), "");
  // A leading dot makes a host file hidden, and it is added to archive, which ordinary files
  // report.
  EXPECT_EQ(win::GetFileAttributes(dir_.File(".hidden")), win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(win::GetFileAttributes(dir_.Path()), win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(win::GetFileAttributes(dir_.Path() + "/"), win::FILE_ATTRIBUTE_DIRECTORY);
  // A mode without write permission reads as read-only. The name decides only about hidden: ".."
  // starts with a dot and is still a plain directory.
  EXPECT_EQ(win::AttributesOfHostEntry(S_IFREG | 0444, "x"), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(win::AttributesOfHostEntry(S_IFDIR | 0755, ".."), win::FILE_ATTRIBUTE_DIRECTORY);
}

// --- opens, deletes and re-creations racing in threads

TEST_F(WinFilesTest, ExclusiveOpensRacingInThreadsNeverOverlap) {
  // inside counts the threads that hold the file at this moment. The exclusive mode must keep it
  // at 0 or 1, which the threads check themselves.
  std::atomic<int> inside{0}, overlaps{0}, successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        win::Handle h = win::FileOpen(path_, win::fmOpenReadWrite | win::fmShareExclusive);
        if (h < 0) continue;
        // fetch_add gives the value from before, so anything but 0 means that another thread held
        // the file too.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        successes.fetch_add(1);
        // Must come before the close. Once the file is closed another thread may open it, and with
        // inside still at 1 it would count an overlap that never happened.
        inside.fetch_sub(1);
        EXPECT_TRUE(win::FileClose(h));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Guards against a run in which every open was refused and nothing was compared.
  EXPECT_GT(successes.load(), 0);
}

TEST_F(WinFilesTest, AnOpenHandleAlwaysNamesTheFileAtItsPath) {
  // One thread deletes the file and creates it anew with new contents, as
  // fast as it can; the other opens it and compares what the handle reads
  // with what the path holds. While the handle is open the file can be
  // neither deleted nor replaced, so both must agree every time.
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (int generation = 0; !stop.load(); ++generation) {
      // Refused while the reader has the file open; the loop then simply tries again with the next
      // number.
      if (!win::DeleteFile(path_)) continue;
      win::Handle h = win::FileCreate(path_);
      if (h < 0) continue;
      const std::string content = "generation " + std::to_string(generation);
      EXPECT_EQ(win::FileWriteAt(h, 0, content.data(), static_cast<int32_t>(content.size())),
                static_cast<int32_t>(content.size()));
      EXPECT_TRUE(win::FileClose(h));
    }
  });
  int compared = 0;
  for (int i = 0; i < 1000; ++i) {
    win::Handle h = win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone);
    // The open can fail while the file is deleted and not yet created, or while the other thread
    // holds its new file, which denies all sharing. Such rounds compare nothing.
    if (h < 0) continue;
    char buffer[128];
    const int32_t n = win::FileReadAt(h, 0, buffer, sizeof buffer);
    // Read through the host while the handle is still open; after the close the file could be
    // replaced between the two reads. The buffer is large enough for the first 100 bytes as well
    // as for each generation's text.
    const std::string onDisk = ReadHostFile(path_);
    EXPECT_TRUE(win::FileClose(h));
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), onDisk);
    ++compared;
  }
  stop.store(true);
  replacer.join();
  // The rounds that were skipped must not have been all of them.
  EXPECT_GT(compared, 0);
}

// Creates prefix + "0" .. prefix + (count - 1) one by one while takeEach
// (started first) deletes or renames each as soon as it can: whatever comes
// between a create and its handle, the open handle must name the file at
// the path, so the path holds what the handle wrote.
void CreateWhileTaken(const std::string& prefix, int count, const std::function<int()>& takeEach) {
  // Each handle is closed at the end of its round, which is what lets the other side take that
  // file. The read by path comes before that, while the file must still be in place.
  for (int i = 0; i < count; ++i) {
    const std::string path = prefix + std::to_string(i);
    Opened created(win::FileCreate(path));
    ASSERT_GE(created.get(), 0) << path << " error " << win::GetLastError();
    const std::string content = "file " + std::to_string(i);
    ASSERT_EQ(win::FileWriteAt(created.get(), 0, content.data(), static_cast<int32_t>(content.size())),
              static_cast<int32_t>(content.size()));
    EXPECT_EQ(ReadHostFile(path), content);
  }
  // Reached only when no round stopped early: a failed ASSERT returns from this function without
  // calling takeEach. The number taken must match, so no file was missed.
  EXPECT_EQ(takeEach(), count);
}

TEST_F(WinFilesTest, NewFilesTakenAwayByAnotherThreadStayAtTheirPathWhileOpen) {
  const std::string prefix = dir_.File("new");
  std::atomic<int> taken{-1};
  // Started before the first create, so that it is already waiting for names to appear.
  std::thread taker([&] { taken.store(qlntest::TakeEachFile(prefix, 300)); });
  CreateWhileTaken(prefix, 300, [&] {
    taker.join();
    return taken.load();
  });
  // Still joinable only if CreateWhileTaken returned early and never ran the callback. Destroying
  // a thread that was not joined would end the whole program.
  if (taker.joinable()) taker.join();
}

TEST_F(WinFilesTest, CreateTakesInWhatChangedInItsDirectorySinceItLastLooked) {
  // The directory is known from an earlier create; then its entries change
  // behind the platform's back before the next create, which must create or
  // truncate the right file.
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> change;
    std::string name;
    std::vector<std::string> entries;
    std::string created;  // the entry that the create must have opened
  };
  const std::vector<Case> cases = {
      {"another case appeared", [](const TempDir& dir) { WriteHostFile(dir.File("LATE.DAT"), "late"); }, "late.dat",
       {"LATE.DAT", "known.dat"}, "LATE.DAT"},
      {"the name came and went",
       [](const TempDir& dir) {
         WriteHostFile(dir.File("gone.dat"), "gone");
         std::filesystem::remove(dir.File("gone.dat"));
       },
       "gone.dat", {"gone.dat", "known.dat"}, "gone.dat"},
      {"the name came", [](const TempDir& dir) { WriteHostFile(dir.File("come.dat"), "come"); }, "come.dat",
       {"come.dat", "known.dat"}, "come.dat"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An unnamed guard ends with this statement, so the handle is closed again before the
    // directory changes.
    Opened(win::FileCreate(dir.File("known.dat")));
    c.change(dir);
    {
      Opened created(win::FileCreate(dir.File(c.name)));
      ASSERT_GE(created.get(), 0) << c.what;
      // Size 0 shows that contents put there behind its back were truncated and not kept.
      EXPECT_EQ(win::GetFileSize(created.get()), 0) << c.what;
      EXPECT_EQ(win::FileWriteAt(created.get(), 0, "new", 3), 3) << c.what;
    }
    // In the first case this catches a second entry "late.dat" beside "LATE.DAT"; the create has
    // to find the one that appeared.
    EXPECT_EQ(HostEntries(dir.Path()), c.entries) << c.what;
    EXPECT_EQ(ReadHostFile(dir.File(c.created)), "new") << c.what;
  }
}

// --- between processes

class WinFilesProcessTest : public WinFilesTest {
 protected:
  // Every case gets a child of its own. As a member of the derived class it is destroyed before
  // the directory in the base.
  ChildProcess child_;
};

TEST_F(WinFilesProcessTest, LocksConflictBothWays) {
  const long long ch = ChildOk(child_, "open " + path_ + " 66");
  Opened mine(win::FileOpen(path_, RW));
  ASSERT_GE(mine.get(), 0);
  // The child now holds bytes 10 to 14. The checks below touch them with a lock inside the range,
  // a read of all of it and a write to its last byte.
  ChildOk(child_, "lock " + std::to_string(ch) + " 10 5");
  EXPECT_FALSE(win::LockFile(mine.get(), 12, 1));
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  char buffer[5];
  EXPECT_EQ(win::FileReadAt(mine.get(), 10, buffer, 5), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);
  EXPECT_EQ(win::FileWriteAt(mine.get(), 14, "x", 1), -1);
  EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);

  ASSERT_TRUE(win::LockFile(mine.get(), 0, 10));
  EXPECT_EQ(ChildErr(child_, "lock " + std::to_string(ch) + " 5 1"), win::ERROR_LOCK_VIOLATION);
  EXPECT_EQ(ChildErr(child_, "read " + std::to_string(ch) + " 0 4"), win::ERROR_LOCK_VIOLATION);
  // The data is given in hex, here "zz" for bytes 9 and 10. Byte 9 is locked by this process and
  // byte 10 by the child itself; the one conflict refuses the whole write.
  EXPECT_EQ(ChildErr(child_, "write " + std::to_string(ch) + " 9 7a7a"), win::ERROR_LOCK_VIOLATION);
  EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a'));
  // Each side reads and writes its own locked bytes.
  EXPECT_EQ(ChildOk(child_, "write " + std::to_string(ch) + " 10 3132"), 2);
  // The reply is in hex too: 31 32 are the "12" just written, 61 is the 'a' after them.
  EXPECT_EQ(child_.Command("read " + std::to_string(ch) + " 10 3"), "ok 313261");
  EXPECT_EQ(win::FileWriteAt(mine.get(), 0, "zz", 2), 2);

  ChildOk(child_, "unlock " + std::to_string(ch) + " 10 5");
  EXPECT_TRUE(win::LockFile(mine.get(), 12, 1));
  // The range matches the lock of this process exactly, but only the handle that took it may
  // release it.
  EXPECT_EQ(ChildErr(child_, "unlock " + std::to_string(ch) + " 0 10"), win::ERROR_NOT_LOCKED);
}

TEST_F(WinFilesProcessTest, AKilledProcessLeavesNoLocksAndNoOpenHandles) {
  const long long ch = ChildOk(child_, "open " + path_ + " 66");
  ChildOk(child_, "lock " + std::to_string(ch) + " 20 4");
  Opened mine(win::FileOpen(path_, RW));
  ASSERT_FALSE(win::LockFile(mine.get(), 20, 4));
  // With this handle gone, only the child's can be the reason why the delete is refused.
  mine.Close();
  EXPECT_FALSE(win::DeleteFile(path_));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);

  // The child gets no chance to close or unlock, so everything it held must go with the process
  // itself.
  child_.Kill();
  // An exclusive open succeeds only if no sharing mark of the dead process is left; the lock after
  // it checks the same for its byte range.
  Opened again(win::FileOpen(path_, win::fmOpenReadWrite | win::fmShareExclusive));
  ASSERT_GE(again.get(), 0);
  EXPECT_TRUE(win::LockFile(again.get(), 20, 4));
  again.Close();
  EXPECT_TRUE(win::DeleteFile(path_));
}

TEST_F(WinFilesProcessTest, ClosingInTheChildReleasesOnlyThatHandlesLocks) {
  const long long h1 = ChildOk(child_, "open " + path_ + " 66");
  const long long h2 = ChildOk(child_, "open " + path_ + " 66");
  ChildOk(child_, "lock " + std::to_string(h1) + " 0 1");
  ChildOk(child_, "lock " + std::to_string(h2) + " 1 1");
  EXPECT_EQ(ChildErr(child_, "lock " + std::to_string(h2) + " 0 1"), win::ERROR_LOCK_VIOLATION)
      << "two handles of one process conflict";
  // Byte 0 becomes free with h1, while byte 1 stays locked through h2, even though both handles
  // belong to the same process.
  ChildOk(child_, "close " + std::to_string(h1));
  Opened mine(win::FileOpen(path_, RW));
  EXPECT_TRUE(win::LockFile(mine.get(), 0, 1));
  EXPECT_FALSE(win::LockFile(mine.get(), 1, 1));
}

TEST_F(WinFilesProcessTest, DeleteRenameAndTruncateRefusedWhileAnotherProcessHasTheFileOpen) {
  // 64 is 0x40, reading with everything shared, so the refusals do not depend on a strict sharing
  // mode.
  const long long ch = ChildOk(child_, "open " + path_ + " 64");
  EXPECT_FALSE(win::DeleteFile(path_));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::MoveFile(path_, dir_.File("moved")));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_LT(win::FileCreate(path_), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a'));
  ChildOk(child_, "close " + std::to_string(ch));

  // The other way round: this process holds the file.
  Opened mine(win::FileOpen(path_, win::fmOpenRead | win::fmShareDenyNone));
  EXPECT_EQ(ChildErr(child_, "delete " + path_), win::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ChildErr(child_, "rename " + path_ + " " + dir_.File("moved")), win::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ChildErr(child_, "create " + path_), win::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a'));
  mine.Close();
  const long long created = ChildOk(child_, "create " + path_);
  EXPECT_EQ(ChildOk(child_, "size " + std::to_string(created)), 0);
  // The handle from the create would block the rename that follows, so the child closes it first.
  ChildOk(child_, "close " + std::to_string(created));
  ChildOk(child_, "rename " + path_ + " " + dir_.File("moved"));
  ChildOk(child_, "delete " + dir_.File("moved"));
  EXPECT_TRUE(HostEntries(dir_.Path()).empty());
}

TEST_F(WinFilesProcessTest, SharingModesBetweenProcessesFollowWindowsTable) {
  for (int first = 0; first < 12; ++first) {
    for (int second = 0; second < 12; ++second) {
      const bool expected = kSharingTable[first][second] == 'Y';
      // The child opens first, this process second ...
      const long long ch = ChildOk(child_, "open " + path_ + " " + std::to_string(kModes[first]));
      {
        Opened mine(win::FileOpen(path_, kModes[second]));
        // Here the stream prints the modes in hex, while the commands to the child carry them in
        // decimal: 0x42 is sent as 66.
        EXPECT_EQ(mine.get() >= 0, expected) << std::hex << kModes[first] << " then " << kModes[second];
      }
      // The child's first handle must be gone before the order is swapped, or the second half
      // would be measured against two handles. The block above has already closed this process's
      // own.
      ChildOk(child_, "close " + std::to_string(ch));
      // ... and the other way round.
      Opened mine(win::FileOpen(path_, kModes[first]));
      ASSERT_GE(mine.get(), 0);
      const std::string reply = child_.Command("open " + path_ + " " + std::to_string(kModes[second]));
      EXPECT_EQ(ChildProcess::IsOk(reply), expected) << std::hex << kModes[first] << " then " << kModes[second];
      if (ChildProcess::IsOk(reply)) {
        // The child keeps a handle until it is told to close it. One left over here would be open
        // in the next round and spoil its result.
        ChildOk(child_, "close " + std::to_string(ChildProcess::Value(reply)));
      } else {
        EXPECT_EQ(ChildProcess::Value(reply), win::ERROR_SHARING_VIOLATION);
      }
    }
  }
}

TEST_F(WinFilesProcessTest, NewFilesTakenAwayByAnotherProcessStayAtTheirPathWhileOpen) {
  const std::string prefix = dir_.File("new");
  // Only sends the command, so the child works while the files are being created. The reply is
  // collected by the callback after the last one and holds the number of files taken.
  child_.Send("take-each " + prefix + " 300");
  CreateWhileTaken(prefix, 300, [&] { return static_cast<int>(ChildProcess::Value(child_.Reply("take-each"))); });
}

TEST_F(WinFilesProcessTest, HandlesAreNotInherited) {
  // A child started while this process holds a locked handle must not keep
  // the lock alive once this process closes the handle.
  Opened mine(win::FileOpen(path_, win::fmOpenReadWrite | win::fmShareExclusive));
  ASSERT_TRUE(win::LockFile(mine.get(), 0, 8));
  // Started while the handle is open and locked. A copy of the descriptor in this child would keep
  // the file open after the close below.
  ChildProcess late;
  mine.Close();
  // 18 is 0x12, read/write and exclusive, so the open succeeds only if no other handle is left,
  // not even an inherited one.
  const long long ch = ChildOk(late, "open " + path_ + " 18");
  ChildOk(late, "lock " + std::to_string(ch) + " 0 8");
}

}  // namespace

// --- the installed file API

namespace {

// Answers every listing with "path not found" and counts attribute queries.
class NoListingApi : public win::SystemFileApi {
 public:
  uint32_t FindFirst(std::string_view, uint32_t, win::SearchRec&) override {
    // Sets the last error as well as returning it, so callers that look at either see the same
    // failure.
    win::SetLastError(win::ERROR_PATH_NOT_FOUND);
    return win::ERROR_PATH_NOT_FOUND;
  }
  uint32_t GetAttributes(std::string_view name) override {
    ++attributeQueries;
    // Names the base class so that the query is answered from the host's files and does not call
    // this override again.
    return SystemFileApi::GetAttributes(name);
  }
  int attributeQueries = 0;
};

}  // namespace

// Every file function goes through the installed API; the guard puts back
// the one before, the host's files at the end.
TEST_F(WinFilesTest, EveryFileCallGoesThroughTheInstalledApi) {
  // Opened before the failing API is installed, so it is a real handle and the failures below come
  // from that API alone.
  Opened h(win::FileOpen(path_, RW));
  ASSERT_GE(h.get(), 0);
  char b[4];
  {
    qlntest::FailingFileApi failing;
    // Declared after the object it points to, so the guard goes first and the installed API is
    // never one that has already been destroyed.
    win::ScopedFileApi use(&failing);
    failing.Arm(qlntest::fcAnyCall, 0, true);
    struct Case {
      const char* what;
      std::function<bool()> fails;
      uint32_t error;
    };
    const win::Handle file = h.get();
    const std::string path = path_, other = dir_.File("other.bin");
    const Case cases[] = {
        {"FileOpen", [&] { return win::FileOpen(path, RW) == win::INVALID_HANDLE_VALUE; }, win::ERROR_ACCESS_DENIED},
        {"FileCreate", [&] { return win::FileCreate(other) == win::INVALID_HANDLE_VALUE; }, win::ERROR_ACCESS_DENIED},
        {"FileReadAt", [&] { return win::FileReadAt(file, 0, b, 4) == -1; }, win::ERROR_READ_FAULT},
        {"FileReadAtUnchecked", [&] { return win::FileReadAtUnchecked(file, 0, b, 4) == -1; }, win::ERROR_READ_FAULT},
        {"FileRead", [&] { return win::FileRead(file, b, 4) == -1; }, win::ERROR_READ_FAULT},
        {"FileWriteAt", [&] { return win::FileWriteAt(file, 0, "abcd", 4) == -1; }, win::ERROR_DISK_FULL},
        {"FileWriteAtUnchecked", [&] { return win::FileWriteAtUnchecked(file, 0, "abcd", 4) == -1; },
         win::ERROR_DISK_FULL},
        {"FileWrite", [&] { return win::FileWrite(file, "abcd", 4) == -1; }, win::ERROR_DISK_FULL},
        {"FlushFileBuffers", [&] { return !win::FlushFileBuffers(file); }, win::ERROR_DISK_FULL},
        {"SetFileSize", [&] { return !win::SetFileSize(file, 1); }, win::ERROR_DISK_FULL},
        {"LockFile", [&] { return !win::LockFile(file, 0, 1); }, win::ERROR_ACCESS_DENIED},
        {"MoveFile", [&] { return !win::MoveFile(path, other); }, win::ERROR_ACCESS_DENIED},
        {"DeleteFile", [&] { return !win::DeleteFile(path); }, win::ERROR_ACCESS_DENIED},
        {"GetFileSize", [&] { return win::GetFileSize(file) == -1; }, win::ERROR_READ_FAULT},
    };
    for (const auto& c : cases) {
      // The cases differ in how they report failure: an invalid handle, -1 or false. Clearing the
      // error first makes sure that each call sets its own code.
      win::SetLastError(0);
      EXPECT_TRUE(c.fails()) << c.what;
      EXPECT_EQ(win::GetLastError(), c.error) << c.what;
    }
    // Each of the 14 calls was counted exactly once, so none bypassed the API and none went
    // through it twice.
    EXPECT_EQ(failing.Counted(), static_cast<int64_t>(std::size(cases)));
    // Calls of other kinds reach the host's files.
    EXPECT_EQ(win::FileSeek(h.get(), 5, win::FILE_BEGIN), 5);

    NoListingApi noListing;
    // Takes the place of the failing API within this block. The attribute query below therefore
    // reaches the host and succeeds, while listings fail.
    win::ScopedFileApi inner(&noListing);
    win::SearchRec rec;
    EXPECT_EQ(win::FindFirst(dir_.File("*"), win::faAnyFile, rec), win::ERROR_PATH_NOT_FOUND);
    EXPECT_NE(win::GetFileAttributes(path_), win::INVALID_FILE_ATTRIBUTES);
    // The listing before it failed without asking for attributes, so the single query is the
    // direct one.
    EXPECT_EQ(noListing.attributeQueries, 1);
  }
  EXPECT_EQ(win::SetFileApi(nullptr), nullptr);  // the guards put everything back
  EXPECT_EQ(win::FileReadAt(h.get(), 0, b, 4), 4);
  // The refused writes, resize, move and delete must not have touched the file.
  EXPECT_EQ(ReadHostFile(path_), std::string(100, 'a'));
  win::SearchRec rec;
  EXPECT_EQ(win::FindFirst(path_, win::faAnyFile, rec), win::ERROR_SUCCESS);
  // A search that was found holds on to its state until it is closed; the refused one above had
  // nothing to close.
  win::FindClose(rec);
}
