/*
 * Checks TvlOSFileSystem against real files in a temporary directory, and the copying code of its
 * base class TvlFileSystem against an in-memory file system whose contents and read failures the
 * tests set. A typical test prepares files through the host, calls the file system with names
 * relative to its base directory, then reads the result back through the host, so that the tested
 * code does not confirm itself. Failures show as a negative, false or Error answer plus a last
 * error code, except in CopyFrom, which raises. Handles and listings stay the caller's to close,
 * and the in-memory class counts those still open. The last test drives RetryLock with scripted
 * answers and a recording clock.
 */
#include "engine/foundation/vlFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FailingFileSystem.h"
#include "RecordingClock.h"
#include "TempDir.h"
#include "platform/WinErrors.h"
#include "platform/WinFiles.h"
#include "platform/WinPaths.h"

namespace {

using vlFileSystem::TvlFileSystem;
using vlFileSystem::TvlFindFileRec;
using vlFileSystem::TvlLockResult;
using vlFileSystem::TvlOSFileSystem;
namespace fs = std::filesystem;

// Gives the same bytes for the same n and seed, so a copy can be compared with a fresh or kept
// string. With seed 1 the values start 7, 138, 13 (269 & 0xFF). The pattern repeats after 256
// bytes, and another seed shifts it.
std::string Bytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
  return s;
}

using qlntest::ReadHostFile;
using qlntest::WriteHostFile;

// Every entry below dir (relative names), to show that nothing changed.
std::set<std::string> Tree(const std::string& dir) {
  // Holds names only, not contents: a test that must also prove a file's data unchanged reads that
  // file separately.
  std::set<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// Each test gets its own directory and file system, so no files or last errors carry over. dir is
// declared before fsys and is therefore destroyed after it.
class OSFileSystemTest : public ::testing::Test {
 protected:
  OSFileSystemTest() { fsys.SetBaseDirectory(dir.Path()); }

  // Returns the handle still open; the caller must close it. Tests that need other open modes
  // close it at once and reopen the file by name. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  int32_t CreateWith(const std::string& name, const std::string& data) {
    int32_t h = fsys.CreateFile(name);
    EXPECT_GE(h, 0);
    EXPECT_EQ(fsys.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    return h;
  }

  qlntest::TempDir dir;
  TvlOSFileSystem fsys;
};

TEST(OSFileSystemPaths, MakePathJoinsRelativeNamesToTheBaseDirectory) {
  TvlOSFileSystem fsys;
  // Without a base directory a name passes through as it is, even with "..".
  EXPECT_EQ(fsys.MakePath("x.dat"), "x.dat");
  EXPECT_EQ(fsys.MakePath("..\\x.dat"), "..\\x.dat");
  EXPECT_EQ(fsys.BaseDirectory(), "");

  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"x.dat", "C:\\db\\x.dat"},
      {"..\\x.dat", "C:\\x.dat"},
      {"..\\..\\..\\x.dat", "C:\\x.dat"},
      {"sub\\x.dat", "C:\\db\\sub\\x.dat"},
      {"D:\\y.dat", "D:\\y.dat"},
      {"\\y.dat", "\\y.dat"},
      {"\\\\server\\share\\y.dat", "\\\\server\\share\\y.dat"},
      {"", "C:\\db\\"},
  };
  fsys.SetBaseDirectory("C:\\db");
  EXPECT_EQ(fsys.BaseDirectory(), "C:\\db");
  for (const Case& c : cases) EXPECT_EQ(fsys.MakePath(c.name), c.expected) << c.name;
}

TEST_F(OSFileSystemTest, ExpandFileNameUsesTheCurrentDirectoryNotTheBase) {
  std::string expanded = fsys.ExpandFileName("x.dat");
  EXPECT_EQ(expanded, win::ExpandFileName("x.dat"));
  EXPECT_EQ(expanded, win::GetCurrentDirectory() + "/x.dat");
  // The fixture has set a base directory, so this shows that expansion does not consult it, unlike
  // MakePath.
  EXPECT_EQ(expanded.find(dir.Path()), std::string::npos);
}

TEST_F(OSFileSystemTest, ReadsWritesAndSizes) {
  int32_t h = CreateWith("a.dat", "hello world");
  char buf[32] = {};
  // Asks for 32 bytes at position 6 of an 11-byte file: only 11 - 6 = 5 are left, and the short
  // count is the answer, not an error.
  EXPECT_EQ(fsys.FileRead(h, 6, buf, 32), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(fsys.FileRead(h, 11, buf, 4), 0);  // exactly at the end
  EXPECT_EQ(fsys.FileRead(h, 1000, buf, 4), 0);
  // A negative position transfers nothing and answers 0, for reads and writes alike.
  EXPECT_EQ(fsys.FileRead(h, -1, buf, 4), 0);
  EXPECT_EQ(fsys.FileWrite(h, -1, buf, 4), 0);

  EXPECT_EQ(fsys.GetFileSize(h), 11);
  EXPECT_TRUE(fsys.EndOfFile(h, 11));
  EXPECT_TRUE(fsys.EndOfFile(h, 12));
  EXPECT_FALSE(fsys.EndOfFile(h, 10));

  // A write beyond the end extends the file.
  EXPECT_EQ(fsys.FileWrite(h, 20, "!", 1), 1);
  // The one byte at position 20 makes the size 20 + 1 = 21.
  EXPECT_EQ(fsys.GetFileSize(h), 21);
  EXPECT_TRUE(fsys.SetFileSize(h, 5));
  EXPECT_EQ(fsys.GetFileSize(h), 5);
  EXPECT_TRUE(fsys.SetFileSize(h, 8));
  // Shrinking to 5 dropped everything after "hello", and growing to 8 adds zero bytes instead of
  // bringing old data back. The explicit length is needed because the literal contains zeros.
  EXPECT_EQ(ReadHostFile(dir.File("a.dat")), std::string("hello\0\0\0", 8));
  fsys.CloseFile(h);
}

// Size failures answer -1 and false with the cause in the last error, as
// every file system does; nothing raises.
TEST_F(OSFileSystemTest, SizeFailuresAnswerWithTheLastError) {
  // Cleared before each call under test, so that the code read afterwards can only come from that
  // call.
  fsys.SetLastError(0);
  EXPECT_EQ(fsys.GetFileSize(12345), -1);
  EXPECT_EQ(fsys.GetLastError(), 6);
  fsys.SetLastError(0);
  EXPECT_FALSE(fsys.SetFileSize(12345, 1));
  EXPECT_EQ(fsys.GetLastError(), 6);
  // A handle without a file counts as being at its end, so a loop that reads until EndOfFile
  // stops.
  EXPECT_TRUE(fsys.EndOfFile(12345, 0));
  fsys.CloseFile(CreateWith("r.dat", "abc"));
  int32_t h = fsys.OpenFile("r.dat", win::fmOpenRead | win::fmShareDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(fsys.SetFileSize(h, 1));  // opened for reading only
  EXPECT_EQ(fsys.GetLastError(), 5);
  fsys.CloseFile(h);
  h = fsys.OpenFile("r.dat", win::fmOpenReadWrite | win::fmShareDenyNone);
  EXPECT_FALSE(fsys.SetFileSize(h, -1));
  EXPECT_EQ(fsys.GetLastError(), 131);
  // The refused negative size must leave the file's three bytes alone.
  EXPECT_EQ(fsys.GetFileSize(h), 3);
  fsys.CloseFile(h);
  EXPECT_EQ(ReadHostFile(dir.File("r.dat")), "abc");
}

TEST_F(OSFileSystemTest, LockFileLocksExactlyTheRangeForOneHandle) {
  fsys.CloseFile(CreateWith("l.dat", "0123456789"));
  int32_t h1 = fsys.OpenFile("l.dat", win::fmOpenReadWrite | win::fmShareDenyNone);
  int32_t h2 = fsys.OpenFile("l.dat", win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_GE(h1, 0);
  ASSERT_GE(h2, 0);

  // A range runs from its first byte up to, but not including, its end: 0, 1 is byte 0 alone. The
  // lock belongs to the handle, so h2 is shut out although it is in the same process.
  EXPECT_EQ(fsys.LockFile(h1, 0, 1, false), TvlLockResult::Locked);
  fsys.SetLastError(0);
  EXPECT_EQ(fsys.LockFile(h2, 0, 1, true), TvlLockResult::Busy);
  EXPECT_EQ(fsys.GetLastError(), 33);
  EXPECT_EQ(fsys.LockFile(h2, 1, 2, true), TvlLockResult::Locked);  // the next byte is free

  // Transfers ignore other handles' locks, unless the handle was opened
  // with fmCheckLocks: then they refuse bytes another handle has locked.
  char c;
  EXPECT_EQ(fsys.FileRead(h2, 0, &c, 1), 1);
  EXPECT_EQ(fsys.FileWrite(h2, 0, "0", 1), 1);
  const int32_t checked =
      fsys.OpenFile("l.dat", win::fmOpenReadWrite | win::fmShareDenyNone | vlFileSystem::fmCheckLocks);
  ASSERT_GE(checked, 0);
  // A refused transfer answers below zero, which keeps it apart from the 0 that means end of file.
  EXPECT_LT(fsys.FileRead(checked, 0, &c, 1), 0);
  EXPECT_EQ(fsys.GetLastError(), 33);
  EXPECT_LT(fsys.FileWrite(checked, 0, "0", 1), 0);
  EXPECT_EQ(fsys.GetLastError(), 33);
  // Byte 3 is locked by neither handle (h1 holds byte 0, h2 byte 1), so the checking handle may
  // read it.
  EXPECT_EQ(fsys.FileRead(checked, 3, &c, 1), 1);
  EXPECT_EQ(fsys.FileRead(h1, 0, &c, 1), 1);
  fsys.CloseFile(checked);

  // The end lies before the start, which is an error in the call and not a busy range; a retry
  // could not help.
  EXPECT_EQ(fsys.LockFile(h1, 5, 4, false), TvlLockResult::Error);
  EXPECT_EQ(fsys.GetLastError(), 87);
  EXPECT_EQ(fsys.LockFile(h1, -1, 4, false), TvlLockResult::Error);
  EXPECT_EQ(fsys.LockFile(777, 0, 1, false), TvlLockResult::Error);
  EXPECT_EQ(fsys.GetLastError(), 6);

  // Offsets beyond 4 GB keep their high part: this range is not byte 1.
  const int64_t high = int64_t{1} << 32;
  // Cut to 32 bits, high + 1 would become 1, and h2 already holds byte 1, so h1 would get Busy
  // here. Locked proves that the full offset is used.
  EXPECT_EQ(fsys.LockFile(h1, high + 1, high + 2, true), TvlLockResult::Locked);
  EXPECT_EQ(fsys.LockFile(h2, high + 1, high + 2, true), TvlLockResult::Busy);
  EXPECT_TRUE(fsys.UnlockFile(h1, high + 1, high + 2, true));

  EXPECT_TRUE(fsys.UnlockFile(h1, 0, 1, false));
  // The range was released by the line before, and releasing what is no longer held fails.
  EXPECT_FALSE(fsys.UnlockFile(h1, 0, 1, false));
  EXPECT_EQ(fsys.LockFile(h2, 0, 1, true), TvlLockResult::Locked);
  fsys.CloseFile(h1);
  fsys.CloseFile(h2);
}

TEST_F(OSFileSystemTest, LockFileIsSeenByAnotherProcess) {
  fsys.CloseFile(CreateWith("p.dat", "0123456789"));
  int32_t h = fsys.OpenFile("p.dat", win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_EQ(fsys.LockFile(h, 4, 6, true), TvlLockResult::Locked);

  qlntest::ChildProcess child;
  // The child opens the same file by its full host path, as it does not share this fsys and its
  // base directory.
  std::string reply = child.Command("open " + dir.File("p.dat") + " 66");
  ASSERT_TRUE(qlntest::ChildProcess::IsOk(reply)) << reply;
  long long ch = qlntest::ChildProcess::Value(reply);
  // The range 4 to 6 covers bytes 4 and 5, so the child is refused at 5 and gets 6. From then on
  // the child holds byte 6, which makes this process's own try there Busy.
  EXPECT_EQ(child.Command("lock " + std::to_string(ch) + " 5 1"), "err 33");
  EXPECT_EQ(child.Command("lock " + std::to_string(ch) + " 6 1"), "ok");
  EXPECT_EQ(fsys.LockFile(h, 6, 7, true), TvlLockResult::Busy);
  // Closing the handle without unlocking must release its range; the child's repeated command for
  // byte 5 succeeds only because of that.
  fsys.CloseFile(h);
  EXPECT_EQ(child.Command("lock " + std::to_string(ch) + " 5 1"), "ok");
}

TEST_F(OSFileSystemTest, DirectoryAndFileExistence) {
  fs::create_directory(dir.File("sub"));
  WriteHostFile(dir.File("f.dat"), "x");
  EXPECT_TRUE(fsys.DirectoryExists("sub"));
  EXPECT_TRUE(fsys.DirectoryExists("sub\\"));
  EXPECT_TRUE(fsys.DirectoryExists("SUB"));  // names compare without case
  // Each test asks for its own kind: an existing file is no directory, and below, an existing
  // directory is no file.
  EXPECT_FALSE(fsys.DirectoryExists("f.dat"));
  EXPECT_FALSE(fsys.DirectoryExists("none"));
  EXPECT_TRUE(fsys.FileExists("f.dat"));
  EXPECT_FALSE(fsys.FileExists("sub"));
  EXPECT_FALSE(fsys.FileExists("none.dat"));
}

TEST_F(OSFileSystemTest, DirectoriesAreMadeBelowTheBase) {
  EXPECT_TRUE(fsys.CreateDir("sub"));
  EXPECT_TRUE(fs::is_directory(dir.File("sub")));
  EXPECT_FALSE(fsys.CreateDir("sub"));
  EXPECT_EQ(fsys.GetLastError(), 183);
  // Closed at once, because an open file could not be deleted below.
  fsys.CloseFile(CreateWith("sub\\f.dat", "x"));
  // A directory that still holds a file is not removed; the file has to go first.
  EXPECT_FALSE(fsys.RemoveDir("sub"));
  EXPECT_EQ(fsys.GetLastError(), 145);
  EXPECT_TRUE(fsys.DeleteFile("sub\\f.dat"));
  EXPECT_TRUE(fsys.RemoveDir("sub"));
  EXPECT_FALSE(fs::exists(dir.File("sub")));
}

TEST_F(OSFileSystemTest, ListsEntriesWithTheirData) {
  fs::create_directory(dir.File("sub"));
  WriteHostFile(dir.File("b.dat"), "12345");
  WriteHostFile(dir.File("a.txt"), "");

  // Turns a listing into strings: a directory (attribute bit 16) becomes "name/", a file
  // "name:size", so five bytes in b.dat give "b.dat:5". The record is closed after the loop even
  // when the first search found nothing.
  auto list = [&](const std::string& mask, int32_t attr) {
    std::vector<std::string> names;
    TvlFindFileRec rec;
    for (bool found = fsys.FindFirstFile(mask, attr, rec); found; found = fsys.FindNextFile(rec)) {
      names.push_back(rec.Name + (rec.Attr & 16 ? "/" : ":" + std::to_string(rec.Size)));
      if (!(rec.Attr & 16)) {
        EXPECT_NE(rec.Time, 0) << rec.Name;
      }
    }
    fsys.FindFileClose(rec);
    return names;
  };
  // The comparison includes the order: the dot entries first, then names sorted with files and
  // directories mixed.
  EXPECT_EQ(list("*.*", 63), (std::vector<std::string>{"./", "../", "a.txt:0", "b.dat:5", "sub/"}));
  // With attribute 0 directories are left out, the dot entries among them.
  EXPECT_EQ(list("*.*", 0), (std::vector<std::string>{"a.txt:0", "b.dat:5"}));
  EXPECT_EQ(list("*.DAT", 0), (std::vector<std::string>{"b.dat:5"}));

  TvlFindFileRec rec;
  // No match in an existing directory gives error 2, a missing directory gives 3. The record is
  // closed after a failed search too.
  EXPECT_FALSE(fsys.FindFirstFile("*.xyz", 63, rec));
  EXPECT_EQ(fsys.GetLastError(), 2);
  fsys.FindFileClose(rec);
  EXPECT_FALSE(fsys.FindFirstFile("missing\\*.*", 63, rec));
  EXPECT_EQ(fsys.GetLastError(), 3);
  fsys.FindFileClose(rec);
}

TEST_F(OSFileSystemTest, RenameAndDeleteRespectOpenFiles) {
  int32_t h = CreateWith("old.dat", "data");
  // The handle from CreateFile is still open and blocks both renaming and deleting. The same calls
  // succeed once it is closed.
  EXPECT_FALSE(fsys.RenameFile("old.dat", "new.dat"));
  EXPECT_EQ(fsys.GetLastError(), 32);
  EXPECT_FALSE(fsys.DeleteFile("old.dat"));
  EXPECT_EQ(fsys.GetLastError(), 32);
  fsys.CloseFile(h);
  EXPECT_TRUE(fsys.RenameFile("old.dat", "new.dat"));
  EXPECT_EQ(ReadHostFile(dir.File("new.dat")), "data");
  EXPECT_TRUE(fsys.DeleteFile("new.dat"));
  EXPECT_FALSE(fsys.DeleteFile("new.dat"));
  EXPECT_EQ(fsys.GetLastError(), 2);
}

TEST_F(OSFileSystemTest, BadNamesFailWithAClearErrorAndChangeNothing) {
  WriteHostFile(dir.File("file.dat"), "keep");
  fs::create_directory(dir.File("sub"));
  std::set<std::string> before = Tree(dir.Path());

  // The \x01 escape ends before the "n", which is no hex digit, so the name holds one control
  // character. The last name is 304 characters long and fails for its length alone.
  struct Case {
    std::string name;
    int32_t error;
  } cases[] = {
      {"bad\x01name.dat", 123},
      {"bad|name.dat", 123},
      {"missing\\x.dat", 3},
      {"file.dat\\x.dat", 3},  // a file used as a directory
      {std::string(300, 'n') + ".dat", 206},
  };
  for (const Case& c : cases) {
    fsys.SetLastError(0);
    EXPECT_LT(fsys.CreateFile(c.name), 0) << c.name;
    EXPECT_EQ(fsys.GetLastError(), c.error) << c.name;
    // Cleared again, or the code left by CreateFile could pass for OpenFile's own.
    fsys.SetLastError(0);
    EXPECT_LT(fsys.OpenFile(c.name, 0), 0) << c.name;
    EXPECT_EQ(fsys.GetLastError(), c.error) << c.name;
    EXPECT_FALSE(fsys.CreateDir(c.name)) << c.name;
    EXPECT_FALSE(fsys.DeleteFile(c.name)) << c.name;
    // The source exists and is closed, so only the bad target name can make this fail. The check
    // after the loop shows that file.dat kept its name and data.
    EXPECT_FALSE(fsys.RenameFile("file.dat", c.name)) << c.name;
    EXPECT_FALSE(fsys.FileExists(c.name)) << c.name;
  }
  // Here only the file is missing, not its directory, hence 2 where the table expects 3.
  EXPECT_LT(fsys.OpenFile("missing.dat", 0), 0);
  EXPECT_EQ(fsys.GetLastError(), 2);
  EXPECT_LT(fsys.OpenFile("sub", 0), 0);  // a directory opened as a file
  EXPECT_EQ(fsys.GetLastError(), 5);

  EXPECT_EQ(Tree(dir.Path()), before);
  EXPECT_EQ(ReadHostFile(dir.File("file.dat")), "keep");
}

// --- CopyFile

TEST_F(OSFileSystemTest, CopyFileCopiesEveryByte) {
  // 12388 bytes: three full chunks of 4096 and a rest of 100.
  std::string data = Bytes(3 * 4096 + 100);
  WriteHostFile(dir.File("src.dat"), data);
  EXPECT_TRUE(fsys.CopyFile("src.dat", "dst.dat"));
  EXPECT_EQ(ReadHostFile(dir.File("dst.dat")), data);

  std::string exact = Bytes(2 * 4096, 3);  // ends on a chunk boundary
  WriteHostFile(dir.File("exact.dat"), exact);
  // The target still holds the longer first copy. The result has 8192 bytes only if the old
  // contents are cut off and not just overwritten.
  EXPECT_TRUE(fsys.CopyFile("exact.dat", "dst.dat"));
  EXPECT_EQ(ReadHostFile(dir.File("dst.dat")), exact);
}

TEST_F(OSFileSystemTest, CopyFileIntoADirectoryKeepsTheName) {
  WriteHostFile(dir.File("src.dat"), "abc");
  fs::create_directory(dir.File("target"));
  // An existing directory as target means a file of the source's name inside it. The second call
  // must reach the same file from a full source path and a target with a trailing delimiter, and
  // overwrites it.
  EXPECT_TRUE(fsys.CopyFile("src.dat", "target"));
  EXPECT_EQ(ReadHostFile(dir.File("target/src.dat")), "abc");
  EXPECT_TRUE(fsys.CopyFile(dir.Path() + "/src.dat", "target\\"));
  EXPECT_EQ(ReadHostFile(dir.File("target/src.dat")), "abc");
}

TEST_F(OSFileSystemTest, CopyFileOfAnEmptyFileGivesAnEmptyCopy) {
  WriteHostFile(dir.File("empty.dat"), "");
  EXPECT_TRUE(fsys.CopyFile("empty.dat", "copy.dat"));
  // Checked first because file_size throws for a missing file.
  EXPECT_TRUE(fs::exists(dir.File("copy.dat")));
  EXPECT_EQ(fs::file_size(dir.File("copy.dat")), 0u);
}

TEST_F(OSFileSystemTest, CopyFileFailuresAnswerFalseWithTheFailingStepsError) {
  EXPECT_FALSE(fsys.CopyFile("missing.dat", "copy.dat"));
  EXPECT_EQ(fsys.GetLastError(), 2);
  EXPECT_FALSE(fs::exists(dir.File("copy.dat")));

  WriteHostFile(dir.File("src.dat"), "abc");
  EXPECT_FALSE(fsys.CopyFile("src.dat", "src.dat"));  // the same file
  EXPECT_EQ(fsys.GetLastError(), 32);
  // The unchanged content shows that the target was not emptied before the clash was noticed.
  EXPECT_EQ(ReadHostFile(dir.File("src.dat")), "abc");

  EXPECT_FALSE(fsys.CopyFile("src.dat", "nodir\\copy.dat"));
  EXPECT_EQ(fsys.GetLastError(), 3);

  // The source is open for writing elsewhere: opening it to read fails.
  int32_t h = fsys.OpenFile("src.dat", win::fmOpenReadWrite | win::fmShareExclusive);
  EXPECT_FALSE(fsys.CopyFile("src.dat", "copy.dat"));
  EXPECT_EQ(fsys.GetLastError(), 32);
  fsys.CloseFile(h);
}

// --- CopyFrom

// A file system in memory whose listing the test controls: entries are
// listed without "." and "..", as a container lists them. Names are
// relative to its root with "\" as delimiter; a leading "\" is ignored.
class MemoryFileSystem : public TvlFileSystem {
 public:
  // Keys are full paths without a leading "\", such as "db\big.dat". Parents are not required: a
  // file can be stored without its directory in dirs, so tests that copy trees insert both.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::map<std::string, int64_t> failReadsFrom;  // reads from there fail (error 30)
  // Both counters rise on opening and fall on closing, so zero after a call proves that everything
  // it opened was released, on error paths too.
  int32_t openHandles = 0;
  int32_t openListings = 0;

  struct Entry {
    std::string name, path;
    bool isDir;
  };

  // Strips every leading "\", so "\f.dat" and "f.dat" are one entry and "\" becomes the empty
  // prefix, the root.
  static std::string Key(std::string name) {
    while (!name.empty() && name[0] == '\\') name.erase(0, 1);
    return name;
  }

  void SetLastError(int32_t code) override { lastError_ = code; }
  int32_t GetLastError() override { return lastError_; }
  int32_t CreateFile(const std::string& name) override {
    // Creating over an existing file empties it.
    files[Key(name)] = "";
    return Open(Key(name));
  }
  int32_t OpenFile(const std::string& name, int32_t) override {
    if (!files.count(Key(name))) {
      lastError_ = 2;
      return -1;
    }
    return Open(Key(name));
  }
  int32_t FileRead(int32_t handle, int64_t pos, void* buffer, int32_t count) override {
    const std::string& key = handles_.at(handle);
    const std::string& data = files[key];
    // Fails when the requested range passes the limit, not only when it starts beyond it. With a
    // limit of 5000 and chunks of 4096, the first read ends at 4096 and passes; the second would
    // end at 8192 and fails. The count check comes first because operator[] would insert a limit
    // of 0 for a file that has none.
    if (failReadsFrom.count(key) && pos + count > failReadsFrom[key]) {
      lastError_ = 30;
      return -1;
    }
    // Must come before the subtraction below, which would go negative for a position past the end.
    if (pos >= static_cast<int64_t>(data.size())) return 0;
    int32_t n = std::min<int32_t>(count, static_cast<int32_t>(data.size() - pos));
    std::copy_n(data.data() + pos, n, static_cast<char*>(buffer));
    return n;
  }
  int32_t FileWrite(int32_t handle, int64_t pos, const void* buffer, int32_t count) override {
    std::string& data = files[handles_.at(handle)];
    size_t end = static_cast<size_t>(pos + count);
    // Grows the file when needed and fills a gap before pos with zeros; a write inside the file
    // keeps its size.
    if (data.size() < end) data.resize(end);
    std::copy_n(static_cast<const char*>(buffer), count, data.data() + pos);
    return count;
  }
  int64_t GetFileSize(int32_t handle) override { return files[handles_.at(handle)].size(); }
  bool SetFileSize(int32_t, int64_t) override { return false; }
  bool EndOfFile(int32_t handle, int64_t pos) override { return GetFileSize(handle) <= pos; }
  void CloseFile(int32_t handle) override {
    handles_.erase(handle);
    --openHandles;
  }
  TvlLockResult LockFile(int32_t, int64_t, int64_t, bool) override { return TvlLockResult::Error; }
  bool UnlockFile(int32_t, int64_t, int64_t, bool) override { return false; }
  bool CreateDir(const std::string& name) override {
    // Files and directories share one set of names, so either kind blocks a new directory.
    if (dirs.count(Key(name)) || files.count(Key(name))) {
      lastError_ = 183;
      return false;
    }
    dirs.insert(Key(name));
    return true;
  }
  bool RemoveDir(const std::string& name) override { return dirs.erase(Key(name)) > 0; }
  // "<dir>\*.*" lists the direct entries of dir; any other mask names one
  // entry.
  bool FindFirstFile(const std::string& mask, int32_t, TvlFindFileRec& rec) override {
    // Counted even if nothing matches, so a caller has to close the record after a failed search
    // as well.
    ++openListings;
    auto entries = std::make_shared<std::vector<Entry>>();
    bool all = mask.size() >= 3 && mask.compare(mask.size() - 3, 3, "*.*") == 0;
    // "db\*.*" leaves the prefix "db\" and "*.*" leaves an empty one. For any other mask the
    // prefix is the whole path of the entry looked for.
    std::string prefix = Key(all ? mask.substr(0, mask.size() - 3) : mask);
    // Takes a path that starts with the prefix and has no further "\" after it. For "db\" that
    // takes "db\big.dat" as "big.dat" and skips "db\deeper\x.dat". In the single-entry case a path
    // without "\" keeps its whole name, since npos + 1 is 0.
    auto take = [&](const std::string& path, bool isDir) {
      if (!all) {
        if (path == prefix) entries->push_back({path.substr(path.rfind('\\') + 1), path, isDir});
      } else if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                 path.find('\\', prefix.size()) == std::string::npos) {
        entries->push_back({path.substr(prefix.size()), path, isDir});
      }
    };
    for (auto& [path, data] : files) take(path, false);
    for (auto& path : dirs) take(path, true);
    // The record shares ownership of the remaining entries. FindNextFile takes them from the
    // front, and the first result comes through it too, so an empty listing fails in the same way
    // as an exhausted one.
    rec.State = entries;
    return FindNextFile(rec);
  }
  bool FindNextFile(TvlFindFileRec& rec) override {
    auto entries = std::static_pointer_cast<std::vector<Entry>>(rec.State);
    if (entries->empty()) {
      lastError_ = 18;
      return false;
    }
    // A reference into the list: its fields have to be copied out before the erase below destroys
    // the entry.
    const Entry& e = entries->front();
    rec.Name = e.name;
    rec.Attr = e.isDir ? 16 : 32;
    rec.Size = e.isDir ? 0 : static_cast<int32_t>(files.at(e.path).size());
    entries->erase(entries->begin());
    return true;
  }
  void FindFileClose(TvlFindFileRec& rec) override {
    // Only a record that still has its state is counted, so closing it twice lowers the counter
    // once.
    if (rec.State) --openListings;
    rec.State.reset();
  }
  bool DeleteFile(const std::string& name) override { return files.erase(Key(name)) > 0; }
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  std::string ExpandFileName(const std::string& name) override { return name; }

 private:
  // Numbers only go up, so a closed handle is never handed out again and any later use of it
  // throws from handles_.at.
  int32_t Open(const std::string& key) {
    ++openHandles;
    handles_[nextHandle_] = key;
    return nextHandle_++;
  }
  std::map<int32_t, std::string> handles_;
  int32_t nextHandle_ = 32;
  int32_t lastError_ = 0;
};

TEST(FileSystemBase, BaseDirectoryIsTheRoot) {
  MemoryFileSystem memory;
  EXPECT_EQ(memory.GetBaseDirectory(), "\\");
  EXPECT_NE(memory.ScratchBuffer(), nullptr);
  memory.ScratchBuffer()[TvlFileSystem::ScratchBufferSize - 1] = 1;  // the whole buffer is there
}

TEST(FileSystemBase, CopyFileThatFailsHalfWayLeavesNoCopy) {
  MemoryFileSystem memory;
  memory.files["src.dat"] = Bytes(3 * 4096);
  memory.failReadsFrom["src.dat"] = 5000;  // the second chunk cannot be read
  EXPECT_FALSE(memory.CopyFile("src.dat", "copy.dat"));
  EXPECT_EQ(memory.GetLastError(), 30);
  // The first chunk had been read before the failure, so the target must be removed again, not
  // left with part of the data.
  EXPECT_EQ(memory.files.count("copy.dat"), 0u);
  EXPECT_EQ(memory.openHandles, 0);
}

// A file system whose CloseFile raises after closing, as a closed
// container does.
class RaisingCloseFileSystem : public MemoryFileSystem {
 public:
  void CloseFile(int32_t handle) override {
    // Closes first, so the handle is released and counted before the exception leaves.
    MemoryFileSystem::CloseFile(handle);
    throw rtl::EInOutError("Compound file \"c.qlnd\" not open.");
  }
};

TEST(FileSystemBase, ARaisingCloseReachesTheCallerOnce) {
  RaisingCloseFileSystem memory;
  memory.files["a.dat"] = Bytes(10);
  // Source and target both raise on closing, yet only one exception may reach the caller. A count
  // of zero shows that the second close still ran.
  EXPECT_THROW(memory.CopyFile("a.dat", "b.dat"), rtl::EInOutError);
  EXPECT_EQ(memory.openHandles, 0);

  RaisingCloseFileSystem source;
  source.files["a.dat"] = Bytes(10);
  MemoryFileSystem dest;
  EXPECT_THROW(dest.CopyFrom(source, "", ""), rtl::EInOutError);
  EXPECT_EQ(source.openHandles, 0);
  EXPECT_EQ(dest.openHandles, 0);
  // Here only the source raises, on closing, after its data has been read; the finished copy
  // stays.
  EXPECT_EQ(dest.files["a.dat"], source.files["a.dat"]);
}

TEST(FileSystemBase, CopyFileWorksOnEveryImplementation) {
  MemoryFileSystem memory;
  memory.files["a.dat"] = Bytes(5000);
  memory.dirs.insert("sub");
  EXPECT_TRUE(memory.CopyFile("a.dat", "sub"));
  EXPECT_EQ(memory.files["sub\\a.dat"], memory.files["a.dat"]);
  EXPECT_EQ(memory.openHandles, 0);
  // The target had to be recognised as a directory, and any listing opened for that must be closed
  // again.
  EXPECT_EQ(memory.openListings, 0);
}

TEST_F(OSFileSystemTest, CopyFromCopiesAWholeTree) {
  MemoryFileSystem source;
  source.files["top.dat"] = Bytes(100);
  source.files["empty.dat"] = "";
  source.dirs.insert("db");
  // 65541 bytes: two full blocks of 32768 and a rest of 5.
  source.files["db\\big.dat"] = Bytes(2 * 32768 + 5, 2);
  source.dirs.insert("db\\deeper");
  source.files["db\\deeper\\x.dat"] = "x";
  // A directory without entries must be created as well, though no file leads to it.
  source.dirs.insert("db\\nothing");

  fs::create_directory(dir.File("copy"));
  fsys.CopyFrom(source, "", "copy");
  EXPECT_EQ(ReadHostFile(dir.File("copy/top.dat")), source.files["top.dat"]);
  EXPECT_TRUE(fs::exists(dir.File("copy/empty.dat")));
  EXPECT_EQ(ReadHostFile(dir.File("copy/db/big.dat")), source.files["db\\big.dat"]);
  EXPECT_EQ(ReadHostFile(dir.File("copy/db/deeper/x.dat")), "x");
  EXPECT_TRUE(fs::is_directory(dir.File("copy/db/nothing")));
  EXPECT_EQ(source.openHandles, 0);
  EXPECT_EQ(source.openListings, 0);

  // A subdirectory of the source alone, into a directory named with its
  // trailing delimiter.
  fs::create_directory(dir.File("part"));
  fsys.CopyFrom(source, "db\\deeper", "part\\");
  // Only what lies below the named directory is copied; "db\deeper" itself does not appear in the
  // target.
  EXPECT_EQ(Tree(dir.File("part")), (std::set<std::string>{"x.dat"}));
}

TEST_F(OSFileSystemTest, CopyFromIntoAnotherMemoryFileSystem) {
  MemoryFileSystem source, dest;
  source.dirs.insert("a");
  source.files["a\\f.dat"] = "data";
  dest.CopyFrom(source, "\\", "\\");
  EXPECT_EQ(dest.dirs, source.dirs);
  EXPECT_EQ(dest.files, source.files);
  EXPECT_EQ(dest.openHandles, 0);
}

// Expects an EInOutError with exactly this message, and that the source was left with no open
// handle or listing. Another exception type passes through and fails the test.
void ExpectCopyFromError(TvlFileSystem& dest, MemoryFileSystem& source, const std::string& destDir,
                         const std::string& message) {
  try {
    dest.CopyFrom(source, "", destDir);
    ADD_FAILURE() << "no exception for " << message;
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.Message(), message);
  }
  EXPECT_EQ(source.openHandles, 0) << message;
  EXPECT_EQ(source.openListings, 0) << message;
}

TEST_F(OSFileSystemTest, CopyFromRaisesWithTheFailingPath) {
  MemoryFileSystem source;
  source.dirs.insert("db");
  fs::create_directory(dir.File("t1"));
  fs::create_directory(dir.File("t1/db"));
  // An existing subdirectory is not merged into: creating it fails and ends the copy. The message
  // names the path relative to the base directory, joined with "\".
  ExpectCopyFromError(fsys, source, "t1", "Cannot create directory \"t1\\db\".");

  MemoryFileSystem blocked;
  blocked.files["f.dat"] = "x";
  fs::create_directory(dir.File("t2"));
  fs::create_directory(dir.File("t2/f.dat"));
  ExpectCopyFromError(fsys, blocked, "t2", "Cannot create file \"t2\\f.dat\".");

  MemoryFileSystem shortReads;
  shortReads.files["f.dat"] = Bytes(1000);
  // The limit lies inside the 1000-byte file, so the read fails with nothing copied, and the new
  // target must still be removed.
  shortReads.failReadsFrom["f.dat"] = 500;
  fs::create_directory(dir.File("t3"));
  ExpectCopyFromError(fsys, shortReads, "t3", "Cannot read source file \"\\f.dat\".");
  EXPECT_EQ(Tree(dir.File("t3")), std::set<std::string>{}) << "no half copy is left behind";
}

TEST_F(OSFileSystemTest, CopyFromLeavesNoHalfWrittenFile) {
  MemoryFileSystem source;
  source.files["a.dat"] = Bytes(10);
  source.files["b.dat"] = Bytes(3 * 32768, 3);
  qlntest::FailingFileSystem dest;
  dest.SetBaseDirectory(dir.Path());
  dest.failAt = 2;  // a.dat takes one write; b.dat fails at its second block
  fs::create_directory(dir.File("t"));
  ExpectCopyFromError(dest, source, "t", "Cannot write file \"t\\b.dat\".");
  // Files finished before the failure stay; only the one being written is removed.
  EXPECT_EQ(Tree(dir.File("t")), std::set<std::string>{"a.dat"});
  EXPECT_EQ(ReadHostFile(dir.File("t/a.dat")), source.files["a.dat"]);
}

TEST_F(OSFileSystemTest, CopyFromRaisesForASourceFileThatCannotBeOpened) {
  // The source lists a file that it then cannot open.
  class Vanishing : public MemoryFileSystem {
   public:
    int32_t OpenFile(const std::string&, int32_t) override {
      SetLastError(32);
      return -1;
    }
  } source;
  source.files["gone.dat"] = "x";
  fs::create_directory(dir.File("t"));
  ExpectCopyFromError(fsys, source, "t", "Cannot open source file \"\\gone.dat\".");
  // The helper compares only the message, so a second run checks that the exception carries the
  // code set by the source.
  try {
    fsys.CopyFrom(source, "", "t");
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 32);
  }
}

TEST_F(OSFileSystemTest, CopyFromAnOperatingSystemDirectoryStopsAtItsDotEntry) {
  // An operating-system listing holds "." and "..", which CopyFrom does not
  // expect: the copy stops with an error instead of recursing.
  fs::create_directory(dir.File("src"));
  fs::create_directory(dir.File("dst"));
  WriteHostFile(dir.File("src/f.dat"), "x");
  // Has no base directory, so the full path passed as source is used as it stands.
  TvlOSFileSystem other;
  try {
    fsys.CopyFrom(other, dir.File("src"), "dst");
    FAIL() << "no exception";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.Message(), "Cannot create directory \"dst\\.\".");
  }
  // The "." entry comes first and "dst\." already exists, so the copy ends before it reaches
  // f.dat.
  EXPECT_EQ(Tree(dir.File("dst")), std::set<std::string>{});
}

}  // namespace

// --- RetryLock

namespace {

TEST(RetryLockTest, RetriesBusyAnswersWithItsPauses) {
  using vlFileSystem::LockFilePause;
  using vlFileSystem::RetryLock;
  using vlFileSystem::UnlimitedTries;
  constexpr auto B = TvlLockResult::Busy, L = TvlLockResult::Locked, E = TvlLockResult::Error;
  // answers is what the lock attempts return in turn, tries how many of them RetryLock must use.
  // Answers left over show that it stopped early, as in the fifth busy case with a limit of 3.
  struct Case {
    std::vector<TvlLockResult> answers;
    int32_t maxTries;
    TvlLockResult result;
    size_t tries;
  };
  const Case cases[] = {
      {{L}, UnlimitedTries, L, 1},
      {{B, B, B, B, B, L}, UnlimitedTries, L, 6},  // no limit
      {{B, B, E}, UnlimitedTries, E, 3},           // an error ends the wait at once
      {{B, B, B, B, B, L}, 3, B, 3},               // the last of three busy answers
      {{B, L}, 3, L, 2},
      {{B}, 1, B, 1},
  };
  for (const auto& c : cases) {
    qlntest::RecordingClock clock;
    // Takes the place of the real clock for this case, so pauses are recorded instead of waited
    // for. It is declared after clock and so lets go of it before clock is destroyed.
    win::ScopedClock useClock(&clock);
    size_t tries = 0;
    EXPECT_EQ(RetryLock(LockFilePause, c.maxTries, [&] { return c.answers[tries++]; }), c.result);
    // Six tries give five pauses; a limit of 3 gives two, because no pause follows the last busy
    // answer.
    EXPECT_EQ(tries, c.tries);
    // A pause after every busy answer that another try follows.
    ASSERT_EQ(clock.sleeps.size(), c.tries - 1);
    // Each pause is at least Base and stays below Base + Spread.
    for (uint32_t ms : clock.sleeps) {
      EXPECT_GE(ms, LockFilePause.Base);
      EXPECT_LT(ms, LockFilePause.Base + LockFilePause.Spread);
    }
  }
}

}  // namespace
