#include "foundation/vlCompoundFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundJournal.h"
#include "platform/RtlExceptions.h"
#include "platform/WinClock.h"
#include "platform/WinErrors.h"

namespace {

using qlntest::ContainerTest;
using qlntest::Int32At;
using qlntest::Pattern;
using qlntest::ReadHostFile;
using vlCompoundFile::EvlCompoundFileError;
using vlCompoundFile::TvlCompoundFile;
using vlCompoundFile::TvlDirectoryEntry;
using vlFileSystem::TvlFindFileRec;
using vlFileSystem::TvlLockResult;
namespace fs = std::filesystem;

template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

// --- a new container, byte for byte ------------------------------------------

class NewContainerBytes : public ::testing::TestWithParam<int32_t> {};

TEST_P(NewContainerBytes, HeaderFatAndRootDirectory) {
  const int32_t pageSize = GetParam();
  qlntest::TempDir dir;
  TvlCompoundFile cf;
  cf.SetPageSize(pageSize);
  cf.SetFileName(dir.File("new.vlcf"));
  cf.NewFile();
  EXPECT_FALSE(cf.IsOpen());

  std::string bytes = ReadHostFile(dir.File("new.vlcf"));
  ASSERT_EQ(bytes.size(), static_cast<size_t>(pageSize) + 109);
  std::string expected(bytes.size(), '\0');
  const unsigned char header[28] = {0x81, 0x75, 0xE4, 0x39, 1, 0, 0, 0,
                                    static_cast<unsigned char>(pageSize & 0xFF),
                                    static_cast<unsigned char>((pageSize >> 8) & 0xFF),
                                    static_cast<unsigned char>((pageSize >> 16) & 0xFF), 0,
                                    2, 0, 0, 0,  // page count
                                    109, 0, 0, 0,  // root directory size
                                    0, 0, 0, 0x80,  // free list empty
                                    0, 0, 0, 0};  // change counter
  expected.replace(0, 28, reinterpret_cast<const char*>(header), 28);
  expected.replace(1024, 8, std::string(8, '\xFF'));            // FAT entries of pages 0 and 1
  expected.replace(static_cast<size_t>(pageSize) + 105, 4, std::string(4, '\xFF'));  // root entry: start page -1
  EXPECT_EQ(bytes, expected);

  cf.Open();
  EXPECT_EQ(cf.GetPageCount(), 2);
  EXPECT_EQ(cf.GetRootDirSize(), 109);
  EXPECT_EQ(cf.GetFirstFreePage(), vlCompoundFile::NoPage);
  EXPECT_EQ(cf.GetChangeCounter(), 0);
  EXPECT_EQ(cf.GetFreePagesCount(), 0);
  cf.Close();
  EXPECT_EQ(ReadHostFile(dir.File("new.vlcf")), expected);  // opening and closing change nothing
}

INSTANTIATE_TEST_SUITE_P(PageSizes, NewContainerBytes, ::testing::Values(2048, 8192));

TEST(CompoundFilePageSize, OnlyPowersOfTwoFrom2048To65536) {
  TvlCompoundFile cf;
  EXPECT_EQ(cf.PageSize(), 8192);
  for (int32_t size : {2048, 4096, 16384, 32768, 65536}) {
    cf.SetPageSize(size);
    EXPECT_EQ(cf.PageSize(), size);
  }
  for (int32_t size : {0, -8192, 1, 1024, 2047, 3000, 8193, 131072}) {
    EXPECT_EQ(MessageOf<EvlCompoundFileError>([&] { cf.SetPageSize(size); }),
              rtl::Format("Invalid page size %d.", {int64_t{size}}));
    EXPECT_EQ(cf.PageSize(), 65536);
  }
}

TEST(CompoundFilePageSize, OpenAdoptsThePageSizeOfTheFile) {
  qlntest::TempDir dir;
  {
    TvlCompoundFile writer;
    writer.SetPageSize(2048);
    writer.SetFileName(dir.File("small.qlnd"));
    writer.NewFile();
    writer.Open();
    int32_t h = writer.CreateFile("data.bin");
    std::string data = Pattern(5000);
    EXPECT_EQ(writer.FileWrite(h, 0, data.data(), 5000), 5000);
    writer.CloseFile(h);
    writer.Close();
  }
  TvlCompoundFile reader;  // page size 8192 as constructed
  reader.SetFileName(dir.File("small.qlnd"));
  reader.Open();
  EXPECT_EQ(reader.PageSize(), 2048);
  EXPECT_EQ(reader.GetPageCount(), 5);  // FAT, root, three pages of data
  int32_t h = reader.OpenFile("data.bin", 0);
  std::string back(5000, '\0');
  EXPECT_EQ(reader.FileRead(h, 0, back.data(), 5000), 5000);
  EXPECT_EQ(back, Pattern(5000));
  reader.CloseFile(h);
  EXPECT_THROW(reader.SetPageSize(4096), rtl::EAssertionFailed);  // only while closed
}

// --- opening -----------------------------------------------------------------

class OpenRefusals : public ::testing::Test {
 protected:
  OpenRefusals() : path(dir.File("c.vlcf")) {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    cf.NewFile();
  }
  std::string OpenMessage() {
    TvlCompoundFile cf;
    cf.SetFileName(path);
    std::string message = MessageOf<rtl::EInOutError>([&] { cf.Open(); });
    EXPECT_FALSE(cf.IsOpen());
    // A refused file is closed again: it can be deleted.
    return message;
  }
  qlntest::TempDir dir;
  std::string path;
};

TEST_F(OpenRefusals, SignatureVersionAndDamagedHeaders) {
  std::string notValid = "File " + path + " is not a valid Veltric Compound file.";
  struct Case {
    int64_t offset;
    int32_t value;
    std::string message;
  } cases[] = {
      {0, 0x39E47582, notValid},
      {4, 2, "Do not support Veltric Compound file version 2 (" + path + ")."},
      {8, 1024, notValid},         // page size too small: overlaps the FAT entries
      {8, 0, notValid},            // no page size at all
      {8, 12288, notValid},        // not a power of two
      {12, 1, notValid},           // fewer pages than FAT and root directory
      {12, 0x7FFFFFFF, notValid},  // more pages than 2 GiB hold
      {16, -109, notValid},        // negative root directory
      {20, 2, notValid},           // free list starts beyond the pages
  };
  std::string original = ReadHostFile(path);
  for (const Case& c : cases) {
    qlntest::WriteHostFile(path, original);
    qlntest::PatchInt32(path, c.offset, c.value);
    EXPECT_EQ(OpenMessage(), c.message) << "offset " << c.offset;
    EXPECT_TRUE(fs::remove(path));
  }
}

TEST_F(OpenRefusals, MissingFileAndShortFile) {
  fs::remove(path);
  EXPECT_EQ(OpenMessage(), "Cannot open file " + path + ".");
  qlntest::WriteHostFile(path, "short");
  EXPECT_EQ(OpenMessage(), "File " + path + " is not a valid Veltric Compound file.");
}

TEST(CompoundFileOpen, ClosedContainerRefusesOperations) {
  TvlCompoundFile cf;
  cf.SetFileName("x.qlnd");
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.OpenFile("a", 0); }), "Compound file \"x.qlnd\" not open.");
  EXPECT_EQ(cf.GetPageCount(), 2);
  EXPECT_THROW(cf.GetRootDirSize(), rtl::EAssertionFailed);  // no header to read
  EXPECT_THROW(cf.GetChangeCounter(), rtl::EAssertionFailed);
  EXPECT_EQ(cf.GetFreePagesCount(), -1);
  cf.Close();  // nothing to do
}

// The tests built on listings raise the container's own error on a closed
// container; ending the failed listing on the way out must not raise again.
TEST(CompoundFileOpen, ListingHelpersOnAClosedContainerRaiseOnce) {
  TvlCompoundFile cf;
  cf.SetFileName("x.qlnd");
  const std::string closed = "Compound file \"x.qlnd\" not open.";
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.DirectoryExists("d"); }), closed);
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.FileExists("a"); }), closed);
  TvlFindFileRec rec;
  cf.FindFileClose(rec);  // nothing to end
}

// --- files and handles -------------------------------------------------------------

TEST_F(ContainerTest, HandlesStartAt34AndCountOpens) {
  int32_t h = cf.CreateFile("a.dat");
  EXPECT_EQ(h, 34);  // 32 is the FAT, 33 the root directory
  EXPECT_EQ(cf.OpenFile("A.DAT", 0), h);
  EXPECT_EQ(cf.OpenFile("\\a.dat", 0), h);
  EXPECT_EQ(cf.CreateFile("a.dat"), -1);  // open: cannot be emptied
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_EQ(cf.DeleteFile("a.dat"), false);
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_EQ(cf.CreateFile("b.dat"), 35);
  cf.CloseFile(35);
  cf.CloseFile(h);
  cf.CloseFile(h);
  EXPECT_EQ(cf.OpenFile("a.dat", 0), h);  // still open once
  cf.CloseFile(h);
  cf.CloseFile(h);  // the last close frees the handle
  EXPECT_EQ(cf.GetLastError(), 0);
  cf.CloseFile(h);
  EXPECT_EQ(cf.GetLastError(), 6);
  EXPECT_EQ(cf.OpenFile("b.dat", 0), 34);  // the first free position again
}

TEST_F(ContainerTest, WrongHandlesAreRefusedWithError6) {
  char buffer[4];
  for (int32_t h : {-1, 0, 31, 34, 1000}) {
    EXPECT_EQ(cf.FileRead(h, 0, buffer, 4), -1);
    EXPECT_EQ(cf.GetLastError(), 6);
    EXPECT_EQ(cf.FileWrite(h, 0, buffer, 4), -1);
    EXPECT_EQ(cf.GetLastError(), 6);
    EXPECT_EQ(cf.GetFileSize(h), -1);
    EXPECT_TRUE(cf.EndOfFile(h, 0));
    EXPECT_FALSE(cf.SetFileSize(h, 0));
    cf.CloseFile(h);
    EXPECT_EQ(cf.GetLastError(), 6);
  }
  // The FAT and the root directory are no files of the caller's.
  EXPECT_EQ(cf.FileWrite(32, 0, buffer, 4), -1);
  EXPECT_EQ(cf.GetLastError(), 6);
  cf.CloseFile(33);
  EXPECT_EQ(cf.GetLastError(), 6);
  EXPECT_EQ(Get("\\"), "<missing>");  // the root is a directory
  Put("still.dat", "works");
  EXPECT_EQ(Get("still.dat"), "works");
}

TEST_F(ContainerTest, ReadsAtTheEndAndWritesBeyondIt) {
  Put("f.dat", Pattern(1000));
  int32_t h = cf.OpenFile("f.dat", 0);
  char buffer[100];
  EXPECT_EQ(cf.FileRead(h, 990, buffer, 100), 10);
  EXPECT_EQ(cf.FileRead(h, 1000, buffer, 100), 0);
  EXPECT_EQ(cf.FileRead(h, 5000, buffer, 100), 0);
  EXPECT_EQ(cf.FileRead(h, -1, buffer, 100), -1);
  EXPECT_EQ(cf.GetLastError(), 87);
  EXPECT_TRUE(cf.EndOfFile(h, 1000));
  EXPECT_FALSE(cf.EndOfFile(h, 999));
  // A write beyond the end fills the gap with zeros.
  EXPECT_EQ(cf.FileWrite(h, 20000, "xy", 2), 2);
  EXPECT_EQ(cf.GetFileSize(h), 20002);
  cf.CloseFile(h);
  std::string expected = Pattern(1000) + std::string(19000, '\0') + "xy";
  EXPECT_EQ(Get("f.dat"), expected);
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("f.dat"), expected);
}

TEST_F(ContainerTest, SetFileSizeCutsAndExtendsWithZeros) {
  Put("f.dat", Pattern(30000));
  int32_t h = cf.OpenFile("f.dat", 0);
  EXPECT_TRUE(cf.SetFileSize(h, 100));
  EXPECT_EQ(cf.GetFileSize(h), 100);
  EXPECT_TRUE(cf.SetFileSize(h, 20000));  // the bytes that were cut off do not come back
  std::string data(20000, '\1');
  EXPECT_EQ(cf.FileRead(h, 0, data.data(), 20000), 20000);
  EXPECT_EQ(data, Pattern(100) + std::string(19900, '\0'));
  EXPECT_FALSE(cf.SetFileSize(h, -1));
  EXPECT_EQ(cf.GetLastError(), 131);
  cf.CloseFile(h);
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("f.dat"), Pattern(100) + std::string(19900, '\0'));
}

// The size operations answer their failures like every file system does:
// nothing raises, the cause is in the last error.
TEST_F(ContainerTest, SizeOperationsNeverRaise) {
  Put("f.dat", "abc");
  int32_t h = cf.OpenFile("f.dat", 0);
  ASSERT_GE(h, 32);
  cf.CloseFile(h);
  cf.Close();
  EXPECT_EQ(cf.GetFileSize(h), -1);
  EXPECT_EQ(cf.GetLastError(), 6);
  EXPECT_FALSE(cf.SetFileSize(h, 1));
  EXPECT_EQ(cf.GetLastError(), 6);
  cf.SetReadOnly(true);
  cf.Open();
  h = cf.OpenFile("f.dat", 0);
  EXPECT_EQ(cf.GetFileSize(h), 3);
  EXPECT_FALSE(cf.SetFileSize(h, 1));
  EXPECT_EQ(cf.GetLastError(), 5);
  cf.CloseFile(h);
}

TEST_F(ContainerTest, WritingAtAPageBoundaryAppendsAPage) {
  Put("f.dat", Pattern(8192));
  Commit();
  EXPECT_EQ(cf.GetPageCount(), 3);
  int32_t h = cf.OpenFile("f.dat", 0);
  EXPECT_EQ(cf.FileWrite(h, 8192, "z", 1), 1);
  cf.CloseFile(h);
  Commit();
  EXPECT_EQ(cf.GetPageCount(), 4);
  EXPECT_EQ(Get("f.dat"), Pattern(8192) + "z");
}

TEST_F(ContainerTest, ContainerFilesAndPagesStayBelow2GiB) {
  int32_t h = cf.CreateFile("big.dat");
  EXPECT_EQ(cf.FileWrite(h, (int64_t{1} << 31) - 1, "ab", 2), -1);
  EXPECT_EQ(cf.GetLastError(), 112);
  EXPECT_FALSE(cf.SetFileSize(h, (int64_t{1} << 31) + 1));
  EXPECT_EQ(cf.GetLastError(), 112);
  // Positions near the top of the 64-bit range must not wrap round to small
  // ones (which would fill the container with zeros up to its limit).
  EXPECT_EQ(cf.FileWrite(h, INT64_MAX, "ab", 2), -1);
  EXPECT_EQ(cf.GetLastError(), 112);
  EXPECT_EQ(cf.FileWrite(h, INT64_MAX - 1, "ab", 2), -1);
  EXPECT_EQ(cf.GetLastError(), 112);
  EXPECT_EQ(cf.GetFileSize(h), 0);
  cf.CloseFile(h);
}

// --- names -----------------------------------------------------------------------

TEST_F(ContainerTest, NamesAreCheckedWhenCreated) {
  std::string longest(79, 'n');
  Put(longest, "ok");
  EXPECT_EQ(Get(longest), "ok");
  EXPECT_EQ(Get(std::string(79, 'N')), "ok");  // without regard to case
  for (const std::string& bad :
       {std::string(80, 'n'), std::string(100, 'n'), std::string("a*b"), std::string("q?"), std::string("x\"y"),
        std::string("tab\tname"), std::string("<"), std::string(".."), std::string(".")}) {
    EXPECT_EQ(cf.CreateFile(bad), -1) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.CreateDir(bad)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
  }
  // A pattern is no name: it does not reach any file.
  EXPECT_EQ(cf.OpenFile("*", 0), -1);
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_FALSE(cf.DeleteFile("*"));
  EXPECT_EQ(Get(longest), "ok");
  // A drive is no directory of the container.
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.OpenFile("C:\\x.dat", 0); }),
            "\"C:\\\" is an invalid directory name.");
}

// A ":" anywhere but after a leading drive letter is refused through the
// last error, by every operation that takes a name.
TEST_F(ContainerTest, NamesWithAColonAnswerError123) {
  Put("ok.dat", "ok");
  ASSERT_TRUE(cf.CreateDir("sub"));
  for (const std::string bad : {"C:evil", "a:b", "x\\C:\\y", "sub\\a:b", "C:\\x:y", "ab:\\c"}) {
    EXPECT_EQ(cf.CreateFile(bad), -1) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_EQ(cf.OpenFile(bad, 0), -1) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.DeleteFile(bad)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.CreateDir(bad)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.RemoveDir(bad)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    TvlFindFileRec rec;
    EXPECT_FALSE(cf.FindFirstFile(bad, 0, rec)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.RenameFile("ok.dat", bad)) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
    EXPECT_FALSE(cf.RenameFile(bad, "ok.dat")) << bad;
    EXPECT_EQ(cf.GetLastError(), 123) << bad;
  }
  EXPECT_EQ(Get("ok.dat"), "ok");
}

// An entry name with ":" exists only in a damaged container: it is listed,
// and opening it answers 123 instead of raising.
TEST_F(ContainerTest, AStoredNameWithAColonIsListedAndRefused) {
  Put("ab.dat", "x");
  cf.Close();
  qlntest::PatchHostFile(path, 8192 + 1, ":", 1);  // root entry 0: "a:.dat"
  cf.Open();
  TvlFindFileRec rec;
  ASSERT_TRUE(cf.FindFirstFile("*", 0, rec));
  EXPECT_EQ(rec.Name, "a:.dat");
  cf.FindFileClose(rec);
  EXPECT_EQ(cf.OpenFile(rec.Name, 0), -1);
  EXPECT_EQ(cf.GetLastError(), 123);
  EXPECT_FALSE(cf.DeleteFile(rec.Name));
  EXPECT_EQ(cf.GetLastError(), 123);
}

TEST_F(ContainerTest, ExpandFileName) {
  EXPECT_EQ(cf.ExpandFileName("a.dat"), "\\a.dat");
  EXPECT_EQ(cf.ExpandFileName("sub\\a.dat"), "sub\\a.dat");
  EXPECT_EQ(cf.ExpandFileName("\\a.dat"), "\\a.dat");
  EXPECT_EQ(cf.GetBaseDirectory(), "\\");
}

// --- directories -------------------------------------------------------------------

TEST_F(ContainerTest, DirectoriesAreMadeAndRemoved) {
  EXPECT_TRUE(cf.CreateDir("sub"));
  EXPECT_FALSE(cf.CreateDir("SUB\\"));
  EXPECT_EQ(cf.GetLastError(), 183);
  EXPECT_FALSE(cf.CreateDir("none\\deeper"));
  EXPECT_EQ(cf.GetLastError(), 3);
  EXPECT_EQ(cf.CreateFile("none\\x.dat"), -1);
  EXPECT_EQ(cf.GetLastError(), 3);
  Put("sub\\a.dat", "A");
  Put("\\sub\\b.dat", "B");
  EXPECT_EQ(Get("sub\\a.dat"), "A");
  EXPECT_EQ(Get("/sub/b.dat"), "B");
  EXPECT_EQ(cf.CreateFile("sub"), -1);  // a directory is no file
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_EQ(cf.OpenFile("sub", 0), -1);
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_FALSE(cf.DeleteFile("sub"));
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_FALSE(cf.RemoveDir("sub"));  // not empty
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_FALSE(cf.RemoveDir("\\"));
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_TRUE(cf.DeleteFile("sub\\a.dat"));
  EXPECT_TRUE(cf.DeleteFile("sub\\b.dat"));
  EXPECT_TRUE(cf.RemoveDir("sub\\"));
  EXPECT_FALSE(cf.RemoveDir("sub"));
  EXPECT_EQ(cf.GetLastError(), 2);
  EXPECT_TRUE(cf.CreateDir("sub"));
  EXPECT_EQ(Get("sub\\a.dat"), "<missing>");
}

TEST_F(ContainerTest, DeletingTheLastFileGivesThePagesBackToTheFileSystem) {
  Put("keep.dat", Pattern(100));
  Put("big.dat", Pattern(5 * 8192));
  Commit();
  EXPECT_EQ(cf.GetPageCount(), 8);
  EXPECT_TRUE(cf.DeleteFile("big.dat"));
  EXPECT_EQ(cf.GetPageCount(), 3);
  EXPECT_EQ(cf.GetFreePagesCount(), 0);
  cf.Close();
  EXPECT_EQ(fs::file_size(path), 3u * 8192);
  cf.Open();
  EXPECT_EQ(Get("keep.dat"), Pattern(100));
}

TEST_F(ContainerTest, FreedEntriesAndPagesAreReused) {
  Put("a.dat", Pattern(20000));
  Put("b.dat", Pattern(100));
  EXPECT_TRUE(cf.DeleteFile("a.dat"));
  Commit();
  EXPECT_EQ(cf.GetFreePagesCount(), 3);
  cf.Close();
  // The deleted entry 0 is free, its start page -2147483648.
  std::string bytes = ReadHostFile(path);
  EXPECT_EQ(bytes[8192], '\0');
  EXPECT_EQ(Int32At(bytes, 8192 + 105), vlCompoundFile::NoPage);
  cf.Open();
  Put("c.dat", Pattern(9000, 3));
  Commit();
  EXPECT_EQ(cf.GetFreePagesCount(), 1);
  cf.Close();
  bytes = ReadHostFile(path);
  EXPECT_EQ(std::string(bytes.data() + 8192), "c.dat");  // entry 0 again
  cf.Open();
  EXPECT_EQ(Get("c.dat"), Pattern(9000, 3));
  EXPECT_EQ(Get("b.dat"), Pattern(100));
}

TEST_F(ContainerTest, RenameStaysInItsDirectory) {
  ASSERT_TRUE(cf.CreateDir("a"));
  ASSERT_TRUE(cf.CreateDir("b"));
  Put("a\\x.dat", "x");
  Put("a\\y.dat", "y");
  EXPECT_FALSE(cf.RenameFile("a\\x.dat", "b\\x.dat"));
  EXPECT_EQ(cf.GetLastError(), 0);
  EXPECT_FALSE(cf.RenameFile("a\\x.dat", "a\\Y.DAT"));
  EXPECT_EQ(cf.GetLastError(), 183);
  EXPECT_FALSE(cf.RenameFile("a\\x.dat", "a\\" + std::string(80, 'l')));
  EXPECT_EQ(cf.GetLastError(), 123);
  EXPECT_FALSE(cf.RenameFile("a\\missing", "a\\z"));
  EXPECT_EQ(cf.GetLastError(), 2);
  int32_t h = cf.OpenFile("a\\x.dat", 0);
  EXPECT_FALSE(cf.RenameFile("a\\x.dat", "a\\z.dat"));
  EXPECT_EQ(cf.GetLastError(), 32);
  cf.CloseFile(h);
  EXPECT_TRUE(cf.RenameFile("A\\x.dat", "\\a\\X.DAT"));  // a change of case
  EXPECT_TRUE(cf.RenameFile("a\\X.DAT", "a\\z.dat"));
  EXPECT_EQ(Get("a\\z.dat"), "x");
  EXPECT_EQ(Get("a\\x.dat"), "<missing>");
  // A directory is renamed the same way; files open below it stay usable.
  h = cf.OpenFile("a\\y.dat", 0);
  EXPECT_TRUE(cf.RenameFile("a", "c"));
  EXPECT_EQ(cf.FileWrite(h, 1, "!", 1), 1);
  cf.CloseFile(h);
  EXPECT_EQ(Get("c\\y.dat"), "y!");
  // The directory parts compare as paths, whichever delimiter they use.
  ASSERT_TRUE(cf.CreateDir("c\\d"));
  Put("c\\d\\v.dat", "v");
  EXPECT_TRUE(cf.RenameFile("c/d/v.dat", "\\c\\D\\w.dat"));
  EXPECT_EQ(Get("c\\d\\w.dat"), "v");
}

// --- listings --------------------------------------------------------------------------

std::vector<std::string> List(TvlCompoundFile& cf, const std::string& mask, int32_t attr = 63) {
  std::vector<std::string> names;
  TvlFindFileRec rec;
  for (bool found = cf.FindFirstFile(mask, attr, rec); found; found = cf.FindNextFile(rec))
    names.push_back(rec.Name + (rec.Attr == 16 ? "\\" : ""));
  cf.FindFileClose(rec);
  return names;
}

TEST_F(ContainerTest, ListingsFollowTheContainersPatterns) {
  Put("a.dat", "1");
  Put("b.txt", "22");
  ASSERT_TRUE(cf.CreateDir("dir"));
  Put("dir\\inner.dat", "333");
  using V = std::vector<std::string>;
  EXPECT_EQ(List(cf, "*.dat"), (V{"a.dat", "b.txt", "dir\\"}));  // "*..." matches every entry
  EXPECT_EQ(List(cf, "\\*"), (V{"a.dat", "b.txt", "dir\\"}));
  EXPECT_EQ(List(cf, "A.DAT"), (V{"a.dat"}));
  EXPECT_EQ(List(cf, "?.dat"), V{});  // "?" has no special meaning
  EXPECT_EQ(List(cf, "dir\\*", 0), (V{"inner.dat"}));
  EXPECT_EQ(List(cf, "none\\*"), V{});
  EXPECT_EQ(cf.GetLastError(), 3);

  TvlFindFileRec rec;
  ASSERT_TRUE(cf.FindFirstFile("b.txt", 0, rec));
  EXPECT_EQ(rec.Size, 2);
  EXPECT_EQ(rec.Attr, 0);
  EXPECT_GE(static_cast<uint32_t>(rec.Time) >> 25, 2020u - 1980u);  // a DOS date of today
  cf.FindFileClose(rec);
  ASSERT_TRUE(cf.FindFirstFile("\\", 16, rec));
  EXPECT_EQ(rec.Attr, 16);
  EXPECT_EQ(rec.Size, 3 * 109);
  EXPECT_FALSE(cf.FindFirstFile("\\", 0, rec));
  EXPECT_FALSE(cf.FindFirstFile("", 0, rec));

  // A search record the container did not fill is refused.
  TvlFindFileRec foreign;
  foreign.State = std::make_shared<int>(5);
  EXPECT_FALSE(cf.FindNextFile(foreign));
  EXPECT_EQ(cf.GetLastError(), 6);
  cf.FindFileClose(foreign);
  EXPECT_TRUE(foreign.State);
}

TEST_F(ContainerTest, ListingSurvivesChangesOfItsDirectory) {
  ASSERT_TRUE(cf.CreateDir("d"));
  Put("d\\1", "");
  Put("d\\2", "");
  TvlFindFileRec rec;
  ASSERT_TRUE(cf.FindFirstFile("d\\*", 63, rec));
  EXPECT_TRUE(cf.DeleteFile("d\\1"));
  EXPECT_TRUE(cf.DeleteFile("d\\2"));
  EXPECT_TRUE(cf.RemoveDir("d"));
  EXPECT_FALSE(cf.FindNextFile(rec));
  EXPECT_EQ(cf.GetLastError(), 3);
  cf.FindFileClose(rec);
}

// --- the file-system interface's own operations on a container ------------------------

TEST_F(ContainerTest, ExistenceTestsAndCopiesWork) {
  ASSERT_TRUE(cf.CreateDir("sub"));
  Put("a.dat", Pattern(10000));
  EXPECT_TRUE(cf.FileExists("a.dat"));
  EXPECT_FALSE(cf.FileExists("sub"));
  EXPECT_TRUE(cf.DirectoryExists("sub\\"));
  EXPECT_TRUE(cf.DirectoryExists("\\"));
  EXPECT_FALSE(cf.DirectoryExists("a.dat"));
  EXPECT_TRUE(cf.CopyFile("a.dat", "sub"));  // into a directory: the same name
  EXPECT_EQ(Get("sub\\a.dat"), Pattern(10000));
  EXPECT_FALSE(cf.CopyFile("a.dat", "a.dat"));  // the source is open
  EXPECT_EQ(Get("a.dat"), Pattern(10000));

  // Save As: the whole tree into a new container.
  TvlCompoundFile copy;
  copy.SetFileName(dir.File("copy.qlnd"));
  copy.SetPageSize(2048);
  copy.NewFile();
  copy.Open();
  copy.CopyFrom(cf, "\\", "\\");
  int32_t h = copy.OpenFile("sub\\a.dat", 0);
  std::string back(10000, '\0');
  EXPECT_EQ(copy.FileRead(h, 0, back.data(), 10000), 10000);
  EXPECT_EQ(back, Pattern(10000));
  copy.CloseFile(h);
  EXPECT_TRUE(copy.FileExists("a.dat"));
  copy.Close();
}

// --- export -------------------------------------------------------------------------

TEST_F(ContainerTest, ExportCopiesFilesOut) {
  Put("a.dat", Pattern(20000));
  cf.ExportFile("a.dat", dir.File("a.out"));
  EXPECT_EQ(ReadHostFile(dir.File("a.out")), Pattern(20000));
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.ExportFile("none.dat", dir.File("x")); }),
            "File none.dat not found.");
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.ExportFile("a.dat", dir.File("no/such/dir/x")); }),
            "Cannot create file " + dir.File("no/such/dir/x") + ".");
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.ExportFiles("none\\*", dir.Path() + "/", false); }),
            "Directory \"none\" not found.");
}

TEST_F(ContainerTest, ExportFilesRecursesOnlyWhenAsked) {
  Put("top.dat", "t");
  ASSERT_TRUE(cf.CreateDir("sub"));
  ASSERT_TRUE(cf.CreateDir("sub\\deeper"));
  Put("sub\\s.dat", "s");
  Put("sub\\deeper\\d.dat", "d");
  fs::create_directory(dir.File("flat"));
  cf.ExportFiles("\\*", dir.File("flat") + "/", false);
  EXPECT_EQ(ReadHostFile(dir.File("flat/top.dat")), "t");
  EXPECT_FALSE(fs::exists(dir.File("flat/sub")));
  fs::create_directory(dir.File("tree"));
  cf.ExportFiles("*", dir.File("tree") + "\\", true);
  EXPECT_EQ(ReadHostFile(dir.File("tree/top.dat")), "t");
  EXPECT_EQ(ReadHostFile(dir.File("tree/sub/s.dat")), "s");
  EXPECT_EQ(ReadHostFile(dir.File("tree/sub/deeper/d.dat")), "d");
}

TEST_F(ContainerTest, ExportWritesOnlyBelowTheChosenFolder) {
  Put("evil00", "payload");
  cf.Close();
  // A crafted container: the entry's name climbs out of the folder.
  std::string bytes = ReadHostFile(path);
  for (const char* name : {"..", "..\\up", "../up", "c:x", "a\001b"}) {
    qlntest::WriteHostFile(path, bytes);
    char field[80] = {};
    std::memcpy(field, name, std::strlen(name));
    qlntest::PatchHostFile(path, 8192, field, sizeof field);
    cf.Open();
    fs::create_directory(dir.File("out"));
    EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.ExportFiles("*", dir.File("out") + "/", true); }),
              rtl::Format("Invalid file name \"%s\" in compound file.", {std::string(name)}));
    cf.Close();
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
    EXPECT_FALSE(fs::exists(dir.File("up")));
  }
}

// --- access between two objects (as between two processes) -----------------------------------

class TwoOpeners : public ContainerTest {
 protected:
  TwoOpeners() {
    other.SetFileName(path);
    other.Open();
  }
  ~TwoOpeners() override { other.Close(); }
  // The other opener writes into a file and commits at once.
  void OtherWrites(const std::string& name, int64_t pos, const std::string& data) {
    int32_t h = other.OpenFile(name, 0);
    EXPECT_EQ(other.FileWrite(h, pos, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    other.CloseFile(h);
    Commit(other);
  }
  TvlCompoundFile other;
};

TEST_F(TwoOpeners, AWriterHoldingTheContainerMakesOthersBusy) {
  win::ManualClock clock;  // the retries pass at once
  win::ScopedClock scoped(&clock);
  ASSERT_EQ(other.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Busy);
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_GE(clock.TickCount(), 100u * 10);  // a hundred pauses of 10 to 19 ms
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Busy);
  EXPECT_EQ(cf.CreateFile("x"), -1);
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_EQ(cf.OpenFile("x", 0), -1);
  EXPECT_EQ(cf.GetLastError(), 32);
  EXPECT_TRUE(other.UnlockFile(0, 0, 0, true));
  Commit(other);  // the commit thread's pass, now
  EXPECT_EQ(other.PhysicalLock(), vlCompoundFile::pltNone);
  EXPECT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Locked);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, false));
}

TEST_F(TwoOpeners, ReadersShareAndWritersSeeEachOthersChanges) {
  Put("a.dat", "first");
  Commit();
  EXPECT_EQ(cf.GetChangeCounter(), 1);
  ASSERT_EQ(other.LockFile(0, 0, 0, false), TvlLockResult::Locked);  // two readers at once
  ASSERT_EQ(cf.LockFile(0, 0, 0, false), TvlLockResult::Locked);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, false));
  EXPECT_TRUE(other.UnlockFile(0, 0, 0, false));
  OtherWrites("a.dat", 5, " and second");
  Commit();  // gives up this object's read lock, so that it compares anew
  EXPECT_EQ(Get("a.dat"), "first and second");
  EXPECT_EQ(cf.GetChangeCounter(), 2);
}

TEST_F(TwoOpeners, EndOfFileTakesReadAccess) {
  Put("a.dat", "12345");
  Commit();
  int32_t h = cf.OpenFile("a.dat", 0);
  EXPECT_TRUE(cf.EndOfFile(h, 50));
  Commit();
  OtherWrites("a.dat", 100, "x");
  EXPECT_FALSE(cf.EndOfFile(h, 50));  // the size another process gave it
  cf.CloseFile(h);
}

TEST_F(ContainerTest, LockFileNestsAndCountsAndEndsOnlyWhatItBegan) {
  EXPECT_EQ(cf.LockFile(999, 0, 0, false), TvlLockResult::Locked);  // a bad handle is recorded only
  EXPECT_EQ(cf.GetLastError(), 6);
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_EQ(cf.ReadCount(), 1);
  EXPECT_EQ(cf.WriteCount(), 1);
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltWrite);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, false));
  EXPECT_EQ(MessageOf<EvlCompoundFileError>([&] { cf.UnlockFile(0, 0, 0, false); }),
            "EndRead without BeginRead called.");
  EXPECT_EQ(MessageOf<EvlCompoundFileError>([&] { cf.EndWrite(); }), "EndWrite without BeginWrite called.");
  Commit();
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltNone);
  EXPECT_EQ(cf.GetChangeCounter(), 1);  // counted once per write lock taken
}

TEST_F(ContainerTest, ClosingTheLastHandleInsideAWriteAccessWritesTheFile) {
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t h = cf.CreateFile("inside.dat");
  EXPECT_EQ(cf.FileWrite(h, 0, Pattern(20000).data(), 20000), 20000);
  cf.CloseFile(h);
  EXPECT_EQ(Get("inside.dat"), Pattern(20000));
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("inside.dat"), Pattern(20000));
  cf.Close();
  EXPECT_EQ(Check(), std::vector<std::string>{"Checking of compound file completed."});
}

// Long runs of whole pages wait in memory and reach the file in large
// pieces; whatever reads, cuts or rewrites them within the same write
// access sees them as written, and so does every later opener.
TEST_F(ContainerTest, LongSequentialWritesReadBackAtEveryStage) {
  constexpr int32_t Piece = 64 << 10;
  constexpr int32_t Pieces = 80;  // 5 MB: several runs, and the FAT outgrows page 0
  std::string expected = Pattern(Pieces * Piece, 7);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t h = cf.CreateFile("big.dat");
  ASSERT_GE(h, 32);
  std::string back(Piece, '\0');
  for (int32_t k = 0; k < Pieces; ++k) {
    ASSERT_EQ(cf.FileWrite(h, int64_t{k} * Piece, expected.data() + int64_t{k} * Piece, Piece), Piece);
    // Now and then a piece written before, and the one just written.
    for (int32_t j : {k / 2, k}) {
      ASSERT_EQ(cf.FileRead(h, int64_t{j} * Piece, back.data(), Piece), Piece);
      ASSERT_EQ(back, expected.substr(static_cast<size_t>(j) * Piece, Piece)) << "piece " << j << " after " << k;
    }
  }
  // Cut inside a run, then grown again with other bytes.
  const int64_t cut = int64_t{3} * Piece * 16 + 5000;
  ASSERT_TRUE(cf.SetFileSize(h, cut));
  expected.resize(static_cast<size_t>(cut));
  const std::string more = Pattern(20 * Piece, 8);
  for (int32_t k = 0; k < 20; ++k)
    ASSERT_EQ(cf.FileWrite(h, cut + int64_t{k} * Piece, more.data() + int64_t{k} * Piece, Piece), Piece);
  expected += more;
  cf.CloseFile(h);
  EXPECT_EQ(Get("big.dat"), expected);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  Commit();
  EXPECT_EQ(Get("big.dat"), expected);
  cf.Close();
  EXPECT_EQ(Check(), std::vector<std::string>{"Checking of compound file completed."});
  cf.Open();
  EXPECT_EQ(Get("big.dat"), expected);
}

// Pieces of sizes around a page (8192 bytes), around the runs that go out
// in one transfer (256 KiB) and around larger runs (2 MiB): a new file written piece by piece, then the
// same file written over in place with other bytes, from page boundaries
// and from inside pages, and grown past its end. Each stage reads back byte
// for byte, before and after the commit, and after the container is opened
// again.
TEST_F(ContainerTest, WritesAroundPageAndRunBoundariesReadBack) {
  constexpr int32_t Page = 8192;
  const int32_t pieces[] = {1, Page - 1, Page, Page + 1, 2 * Page, 64 << 10, (256 << 10) - Page, (256 << 10) + 1,
                            (2 << 20) - Page, (2 << 20) + 1};
  std::vector<std::pair<std::string, std::string>> files;
  for (int32_t piece : pieces) {
    SCOPED_TRACE(piece);
    const std::string name = "f" + std::to_string(piece) + ".dat";
    const int64_t total = piece == 1 ? 3 * Page + 17 : 2 * int64_t{piece} + 3 * Page + 17;
    std::string expected = Pattern(static_cast<size_t>(total), static_cast<unsigned>(piece));
    auto writePieces = [&](int32_t h, int64_t from, const std::string& bytes) {
      for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += piece) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(piece, static_cast<int64_t>(bytes.size()) - at));
        ASSERT_EQ(cf.FileWrite(h, from + at, bytes.data() + at, n), n);
      }
    };
    // New.
    int32_t h = cf.CreateFile(name);
    ASSERT_GE(h, 32);
    if (piece == 1) {
      writePieces(h, 0, expected.substr(0, 3 * Page));  // byte by byte: slow under the sanitizers
      ASSERT_EQ(cf.FileWrite(h, 3 * Page, expected.data() + 3 * Page, 17), 17);
    } else {
      writePieces(h, 0, expected);
    }
    cf.CloseFile(h);
    EXPECT_EQ(Get(name), expected);
    Commit();
    EXPECT_EQ(Get(name), expected);
    // Written over in place, from a page boundary and from inside a page,
    // the second time past the old end.
    const int64_t starts[] = {Page, 100};
    for (int64_t start : starts) {
      const size_t length = start == Page ? std::min<size_t>(expected.size() - Page, 2 * Page + piece)
                                          : expected.size() - 100 + 5000;
      const std::string over = Pattern(length, static_cast<unsigned>(piece + start));
      h = cf.OpenFile(name, 0);
      ASSERT_GE(h, 32);
      if (piece == 1)
        ASSERT_EQ(cf.FileWrite(h, start, over.data(), static_cast<int32_t>(over.size())),
                  static_cast<int32_t>(over.size()));
      else
        writePieces(h, start, over);
      cf.CloseFile(h);
      expected.resize(std::max(expected.size(), static_cast<size_t>(start) + over.size()));
      expected.replace(static_cast<size_t>(start), over.size(), over);
      EXPECT_EQ(Get(name), expected) << "over from " << start;
      Commit();
      EXPECT_EQ(Get(name), expected) << "over from " << start;
    }
    files.emplace_back(name, std::move(expected));
  }
  cf.Close();
  EXPECT_EQ(Check(), std::vector<std::string>{"Checking of compound file completed."});
  cf.Open();
  for (const auto& [name, bytes] : files) EXPECT_EQ(Get(name), bytes) << name;
}

// Pages written over in place have their old contents in the journal
// before they change, also when many go out in one transfer: a copy of the
// live journal reads as a hot one that holds the old bytes of every page
// written over. (Whole pages move to free pages instead, unless the free
// list starts with a page that this access freed, as here.)
TEST_F(ContainerTest, PagesWrittenOverHaveTheirOldContentsInTheJournal) {
  constexpr int32_t Page = 8192;
  constexpr int32_t Pages = 40;
  const std::string old = Pattern(Pages * Page, 3);
  Put("f.dat", old);  // pages 2 to 41 of a new container
  Put("gone.dat", "gone");
  Put("tail.dat", "tail");  // keeps the page of gone.dat in the container
  Commit();
  const std::string over = Pattern(Pages * Page, 4);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  ASSERT_TRUE(cf.DeleteFile("gone.dat"));
  int32_t h = cf.OpenFile("f.dat", 0);
  ASSERT_GE(h, 32);
  for (int32_t at = 0; at < Pages * Page; at += 64 << 10)
    ASSERT_EQ(cf.FileWrite(h, at, over.data() + at, 64 << 10), 64 << 10);
  const std::string copy = dir.File("copy.jnl");
  fs::copy_file(vlCompoundJournal::JournalName(path), copy);
  vlCompoundJournal::TvlJournalContents contents;
  ASSERT_EQ(vlCompoundJournal::ReadJournal(copy, contents), vlCompoundJournal::TvlJournalState::Hot);
  for (int32_t page = 2; page < 2 + Pages; ++page) {
    auto it = contents.Pages.find(page);
    ASSERT_NE(it, contents.Pages.end()) << page;
    EXPECT_EQ(std::string(it->second.begin(), it->second.end()),
              old.substr(static_cast<size_t>(page - 2) * Page, Page))
        << page;
  }
  cf.CloseFile(h);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  Commit();
  EXPECT_EQ(Get("f.dat"), over);
}

// Whole pages written over move to new pages: until the commit the old
// pages keep their bytes on disk, and the journal need not hold them.
TEST_F(ContainerTest, WholePagesWrittenOverLeaveTheOldPagesUntilTheCommit) {
  constexpr int32_t Page = 8192;
  constexpr int32_t Pages = 40;
  const std::string old = Pattern(Pages * Page, 3);
  Put("f.dat", old);  // pages 2 to 41 of a new container
  Commit();
  const std::string over = Pattern(Pages * Page, 4);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t h = cf.OpenFile("f.dat", 0);
  ASSERT_GE(h, 32);
  for (int32_t at = 0; at < Pages * Page; at += 64 << 10)
    ASSERT_EQ(cf.FileWrite(h, at, over.data() + at, 64 << 10), 64 << 10);
  EXPECT_EQ(Get("f.dat"), over);  // which writes the new pages
  EXPECT_EQ(ReadHostFile(path).substr(2 * Page, old.size()), old);
  const std::string copy = dir.File("copy.jnl");
  fs::copy_file(vlCompoundJournal::JournalName(path), copy);
  vlCompoundJournal::TvlJournalContents contents;
  vlCompoundJournal::ReadJournal(copy, contents);
  for (int32_t page = 2; page < 2 + Pages; ++page) EXPECT_EQ(contents.Pages.count(page), 0u) << page;
  cf.CloseFile(h);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  Commit();
  EXPECT_EQ(Get("f.dat"), over);
  EXPECT_EQ(cf.GetFreePagesCount(), Pages);
}

TEST_F(ContainerTest, ReadOnlyContainerRefusesChanges) {
  Put("a.dat", "data");
  cf.Close();
  cf.SetReadOnly(true);
  cf.Open();
  EXPECT_EQ(Get("a.dat"), "data");
  EXPECT_EQ(MessageOf<rtl::EInOutError>([&] { cf.CreateFile("b.dat"); }),
            "Compound file \"" + path + "\" not open for writing.");
  EXPECT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Error);
  EXPECT_EQ(cf.GetLastError(), 5);
}

TEST_F(ContainerTest, ExclusiveContainerLocksNoBytes) {
  cf.Close();
  cf.SetExclusive(true);
  cf.Open();
  TvlCompoundFile other;
  other.SetFileName(path);
  EXPECT_THROW(other.Open(), rtl::EInOutError);  // opened without sharing
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  EXPECT_EQ(cf.PhysicalLock(), vlCompoundFile::pltWrite);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
}

}  // namespace
