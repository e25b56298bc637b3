// The consistency check, and damaged containers: clear errors, never a
// hang or a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundFile.h"
#include "platform/RtlExceptions.h"

namespace {

using qlntest::ContainerTest;
using qlntest::FATEntryOffset;
using qlntest::Pattern;
using qlntest::PatchInt32;
using vlCompoundFile::EvlCompoundFileError;
using vlFileSystem::TvlLockResult;
using V = std::vector<std::string>;

constexpr int32_t PS = 8192;
const std::string Completed = "Checking of compound file completed.";

// Offsets in the host file of the fields of root entry i (the root
// directory is page 1 while it holds fewer than 76 entries).
int64_t RootEntry(int32_t i) { return PS + 109 * int64_t{i}; }
int64_t SizeField(int32_t i) { return RootEntry(i) + 81; }
int64_t StartField(int32_t i) { return RootEntry(i) + 105; }

class CheckTest : public ContainerTest {
 protected:
  // Lays out files a (pages 2, 3) and b (pages 4, 5), then closes.
  void TwoFiles() {
    Put("a.dat", Pattern(2 * PS));
    Put("b.dat", Pattern(2 * PS, 2));
    cf.Close();
  }
};

TEST_F(CheckTest, ASoundContainerReportsOnlyTheEnd) {
  Put("a.dat", Pattern(3 * PS + 5));
  ASSERT_TRUE(cf.CreateDir("sub"));
  Put("sub\\b.dat", Pattern(100));
  ASSERT_TRUE(cf.DeleteFile("a.dat"));  // leaves a free list
  Put("c.dat", Pattern(PS));
  try {
    Check();
    FAIL() << "a check of an open container";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.Message(), "Compound file " + path + " must not be open in order to perform check.");
  }
  EXPECT_TRUE(cf.IsOpen());
  cf.Close();
  EXPECT_EQ(Check(), V{Completed});
  EXPECT_FALSE(cf.IsOpen());
  EXPECT_FALSE(cf.Exclusive());  // restored
  cf.SetExclusive(true);
  EXPECT_EQ(Check(), V{Completed});
  EXPECT_TRUE(cf.Exclusive());
  cf.PerformCheck(nullptr);  // without a handler nothing is reported
}

TEST_F(CheckTest, SizeThatTheChainDoesNotHold) {
  TwoFiles();
  PatchInt32(path, SizeField(0), 2 * PS + 1);
  EXPECT_EQ(Check(), (V{"Size for file \\a.dat\\ is different for directory (16385) and FAT (16384).", Completed}));
}

TEST_F(CheckTest, ChainWithoutEntry) {
  TwoFiles();
  PatchInt32(path, StartField(1), -1);
  PatchInt32(path, SizeField(1), 0);
  EXPECT_EQ(Check(), (V{"Page chain starting at page no 4 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (16384).", Completed}));
}

TEST_F(CheckTest, FileStartingWithinAnother) {
  TwoFiles();
  PatchInt32(path, StartField(1), 3);
  PatchInt32(path, SizeField(1), PS);
  EXPECT_EQ(Check(), (V{"File \\b.dat\\ starts within file \\a.dat\\.",
                       "Page chain starting at page no 4 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (16384).", Completed}));
}

TEST_F(CheckTest, FilesSharingPages) {
  TwoFiles();
  PatchInt32(path, FATEntryOffset(4), 3);  // b: 4 -> 3, the tail of a
  EXPECT_EQ(Check(), (V{"File \\b.dat\\ and file \\a.dat\\ share common pages.",
                       "Page chain starting at page no 5 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).", Completed}));
}

// The check reports what it finds and goes on: the second entry's own
// chain is then a chain without entry.
TEST_F(CheckTest, TwoEntriesWithOneStartPage) {
  TwoFiles();
  PatchInt32(path, StartField(1), 2);
  EXPECT_EQ(Check(), (V{"Two directory entries use the same start page.",
                       "Page chain starting at page no 4 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (16384).", Completed}));
  EXPECT_FALSE(cf.IsOpen());
  EXPECT_FALSE(cf.Exclusive());
}

TEST_F(CheckTest, AChainInACircleEndsTheWalk) {
  TwoFiles();
  PatchInt32(path, FATEntryOffset(3), 2);  // a: 2 -> 3 -> 2 -> ...
  EXPECT_EQ(Check(), (V{"File \\a.dat\\ runs in a circle.", Completed}));
}

void PatchInt64(const std::string& path, int64_t offset, int64_t value) {
  qlntest::PatchHostFile(path, offset, &value, 8);
}

// Damage that the check must report, each in a container of files a (pages
// 2, 3) and b (pages 4, 5); never only the closing line.
TEST_F(CheckTest, EveryKindOfDamageIsReported) {
  const std::string sound = (TwoFiles(), qlntest::ReadHostFile(path));
  const std::string nameless2 = "Page chain starting at page no 2 has no corresponding directory entry.";
  const std::string nameless4 = "Page chain starting at page no 4 has no corresponding directory entry.";
  const std::string orphanSize = "Size for file <CreatedFile1> is different for directory (-1) and FAT (16384).";
  struct Case {
    const char* what;
    std::function<void()> damage;
    V findings;
  } cases[] = {
      {"start page beyond the page count", [&] { PatchInt32(path, StartField(0), 99); },
       {"File \\a.dat\\ starts at page 99, beyond the page count (6).", nameless2, orphanSize, Completed}},
      {"negative start page", [&] { PatchInt32(path, StartField(1), -7); },
       {"File \\b.dat\\ starts at page -7, beyond the page count (6).", nameless4, orphanSize, Completed}},
      {"negative size", [&] { PatchInt64(path, SizeField(0), -5); },
       {"Size for file \\a.dat\\ is negative (-5).",
        "Size for file \\a.dat\\ is different for directory (-5) and FAT (16384).", Completed}},
      {"size without pages", [&] { PatchInt32(path, StartField(1), -1); },
       {"Size for file \\b.dat\\ is different for directory (16384) and FAT (0).", nameless4, orphanSize,
        Completed}},
      {"root chain beyond the page count", [&] { PatchInt32(path, FATEntryOffset(1), 999); },
       {"File \\ continues at page 999, beyond the page count (6).", Completed}},
      {"file chain beyond the page count", [&] { PatchInt32(path, FATEntryOffset(2), 6); },
       {"File \\a.dat\\ continues at page 6, beyond the page count (6).",
        "Size for file \\a.dat\\ is different for directory (16384) and FAT (8192).",
        "Page chain starting at page no 3 has no corresponding directory entry.",
        "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).", Completed}},
      {"page used by nothing", [&] { PatchInt32(path, FATEntryOffset(4), -1); },
       {"Size for file \\b.dat\\ is different for directory (16384) and FAT (8192).",
        "Page chain starting at page no 5 has no corresponding directory entry.",
        "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).", Completed}},
      {"page used twice", [&] { PatchInt32(path, FATEntryOffset(2), 5); },
       {"Page chain starting at page no 3 has no corresponding directory entry.",
        "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).",
        "File \\b.dat\\ and file \\a.dat\\ share common pages.", Completed}},
      {"a name twice", [&] { qlntest::PatchHostFile(path, RootEntry(1), "A.DAT", 5); },
       {"Directory \\ lists the name A.DAT twice.", Completed}},
      {"directory size", [&] { PatchInt32(path, 16, 200); },  // b's entry no longer fits
       {"Size of directory \\ (200) is not a multiple of 109.", nameless4, orphanSize, Completed}},
      {"file too short", [&] { std::filesystem::resize_file(path, 3 * PS + 10); },
       {"Compound file " + path + " is too short: its 24586 bytes end in page 3 of 6 pages.", Completed}},
  };
  for (const Case& c : cases) {
    qlntest::WriteHostFile(path, sound);
    c.damage();
    EXPECT_EQ(Check(), c.findings) << c.what;
  }
}

// A FAT of several pages whose own chain is broken: the entries behind the
// break cannot be read, and the check says so.
class SmallPageCheckTest : public ContainerTest {
 protected:
  SmallPageCheckTest() : ContainerTest(2048) {}
};

TEST_F(SmallPageCheckTest, AFATWhoseChainBreaks) {
  Put("big.dat", Pattern(300 * 2048));  // 302 pages: the FAT needs a second page
  cf.Close();
  ASSERT_EQ(Check(), V{Completed});
  PatchInt32(path, FATEntryOffset(0), 9999);
  V findings = Check();
  ASSERT_GE(findings.size(), 3u);
  EXPECT_EQ(findings[0], "FAT entries of pages 256 to 302 cannot be read.");
  EXPECT_NE(std::find(findings.begin(), findings.end(), "File <FAT> continues at page 9999, beyond the page count (303)."),
            findings.end());
  EXPECT_EQ(findings.back(), Completed);
}

// --- operations on damaged containers ---------------------------------------------

class DamagedTest : public CheckTest {
 protected:
  std::string ReadAll(const std::string& name, int32_t& error) {
    cf.Open();
    int32_t h = cf.OpenFile(name, 0);
    std::string data(static_cast<size_t>(std::max<int64_t>(cf.GetFileSize(h), 0)), '\0');
    int32_t n = cf.FileRead(h, 0, data.data(), static_cast<int32_t>(data.size()));
    error = cf.GetLastError();
    cf.CloseFile(h);
    cf.Close();
    return n < 0 ? "<failed>" : data.substr(0, static_cast<size_t>(n));
  }
};

TEST_F(DamagedTest, LoopInAFileChain) {
  TwoFiles();
  PatchInt32(path, FATEntryOffset(3), 2);
  PatchInt32(path, SizeField(0), 40 * PS);
  int32_t error = 0;
  EXPECT_EQ(ReadAll("a.dat", error), "<failed>");
  EXPECT_EQ(error, vlCompoundFile::ErrorFileCorrupt);
}

TEST_F(DamagedTest, TruncatedFileAndChainLeavingTheContainer) {
  TwoFiles();
  PatchInt32(path, SizeField(0), 3 * PS);  // a holds two pages only
  PatchInt32(path, FATEntryOffset(4), 999);  // b continues beyond the last page
  int32_t error = 0;
  EXPECT_EQ(ReadAll("a.dat", error), "<failed>");
  EXPECT_EQ(error, vlCompoundFile::ErrorFileCorrupt);
  EXPECT_EQ(ReadAll("b.dat", error), "<failed>");
  EXPECT_EQ(error, vlCompoundFile::ErrorFileCorrupt);
  EXPECT_EQ(Check(), (V{"Size for file \\a.dat\\ is different for directory (24576) and FAT (16384).",
                       "File \\b.dat\\ continues at page 999, beyond the page count (6).",
                       "Size for file \\b.dat\\ is different for directory (16384) and FAT (8192).",
                       "Page chain starting at page no 5 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).", Completed}));
}

// A container cut short: refused as damaged when it is opened; pages that
// vanish while it is open read as an error, never as zeros.
TEST_F(DamagedTest, TruncatedContainers) {
  Put("big.dat", Pattern(20 * PS));
  cf.Close();
  const std::string whole = qlntest::ReadHostFile(path);
  for (int64_t length : {static_cast<int64_t>(whole.size() / 2), int64_t{5000}, int64_t{21 * PS}}) {
    std::filesystem::resize_file(path, static_cast<uintmax_t>(length));
    try {
      cf.Open();
      ADD_FAILURE() << length << " bytes opened";
      cf.Close();
    } catch (const EvlCompoundFileError& e) {
      EXPECT_EQ(e.Code(), vlCompoundFile::ErrorFileCorrupt) << length;
      EXPECT_EQ(e.Message(), "Compound file " + path + " is damaged.") << length;
    }
    EXPECT_FALSE(cf.IsOpen());
    V findings = Check();
    ASSERT_GE(findings.size(), 2u);
    EXPECT_EQ(findings[0].rfind("Compound file " + path + " is too short: ", 0), 0u) << findings[0];
  }
  // The last page may end early: a file always reaches into its last page.
  std::filesystem::resize_file(path, 22 * PS + 1);
  cf.Open();
  cf.Close();

  qlntest::WriteHostFile(path, whole);
  cf.Open();
  std::filesystem::resize_file(path, 8 * PS);  // another process cuts it
  int32_t h = cf.OpenFile("big.dat", 0);
  ASSERT_GE(h, 32);
  std::string data(20 * PS, '\0');
  EXPECT_EQ(cf.FileRead(h, 0, data.data(), 20 * PS), -1);
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  EXPECT_EQ(cf.FileRead(h, 0, data.data(), 3 * PS), 3 * PS);  // what the file still has
  EXPECT_EQ(data.substr(0, 3 * PS), Pattern(20 * PS).substr(0, 3 * PS));
  cf.CloseFile(h);
  const std::string out = dir.File("big.out");
  EXPECT_THROW(cf.ExportFile("big.dat", out), EvlCompoundFileError);
  EXPECT_FALSE(std::filesystem::exists(out));
  cf.Close();
}

// A container cut inside a page of its FAT while it is open (another process
// cuts it): the links that page held are gone, and every walk of a chain
// through them answers the container's damage error instead of following a
// link read from bytes the file no longer has.
class SmallPagesTest : public ContainerTest {
 protected:
  static constexpr int32_t SmallPS = 2048;
  SmallPagesTest() : ContainerTest(SmallPS) {}
};

TEST_F(SmallPagesTest, AContainerCutInsideItsFAT) {
  // 300 pages: the FAT outgrows page 0 (256 links) and takes a page of its
  // own, after the first pages of the file.
  Put("big.dat", Pattern(300 * SmallPS));
  cf.Close();
  const std::string whole = qlntest::ReadHostFile(path);
  const int32_t fatPage = qlntest::Int32At(whole, static_cast<size_t>(FATEntryOffset(0)));
  ASSERT_GT(fatPage, 2);
  ASSERT_LT(int64_t{fatPage + 1} * SmallPS, static_cast<int64_t>(whole.size()));
  cf.Open();
  std::filesystem::resize_file(path, static_cast<uintmax_t>(int64_t{fatPage} * SmallPS + 16));
  EXPECT_FALSE(cf.DeleteFile("big.dat"));
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  int32_t h = cf.OpenFile("big.dat", 0);
  ASSERT_GE(h, 32);
  std::string data(300 * SmallPS, '\0');
  EXPECT_EQ(cf.FileRead(h, 0, data.data(), 300 * SmallPS), -1);
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  cf.CloseFile(h);
  cf.Close();
  // Nothing was changed: the whole file back, the container is sound.
  qlntest::WriteHostFile(path, whole);
  EXPECT_EQ(Check(), V{Completed});
}

// An entry that claims fewer pages than its chain holds: a write at the end
// of the claimed size would add a page in the middle of the chain. The write
// is refused, and nothing else of the same write access is lost.
TEST_F(DamagedTest, WritingAtTheEndOfAFileWhoseChainIsLonger) {
  TwoFiles();
  PatchInt32(path, SizeField(0), PS);  // a.dat: one page by its entry, two by the FAT
  cf.Open();
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  Put("c.dat", "kept");
  int32_t h = cf.OpenFile("a.dat", 0);
  EXPECT_EQ(cf.FileWrite(h, PS, "z", 1), -1);
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  EXPECT_FALSE(cf.SetFileSize(h, 2 * PS));
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  cf.CloseFile(h);
  EXPECT_EQ(cf.GetLastError(), 0);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("c.dat"), "kept");
  EXPECT_EQ(Get("b.dat"), Pattern(2 * PS, 2));
}

// A header that another writer left damaged is reported by every call, not
// only by the first one that reads it, and the container recovers when the
// header is sound again.
TEST_F(DamagedTest, AHeaderDamagedWhileOpenIsReportedUntilItIsSound) {
  Put("a.dat", "data");
  Commit();
  ASSERT_EQ(cf.PhysicalLock(), vlCompoundFile::pltNone);
  const int32_t pageCount = cf.GetPageCount();
  PatchInt32(path, 12, 0x7FFFFFFF);  // more pages than 2 GiB hold
  PatchInt32(path, 24, 77);          // the change counter of another writer
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(cf.OpenFile("a.dat", 0), -1) << call;
    EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt) << call;
  }
  PatchInt32(path, 12, pageCount);
  PatchInt32(path, 24, 78);
  EXPECT_EQ(Get("a.dat"), "data");
}

TEST_F(DamagedTest, LoopInTheFreeList) {
  Put("a.dat", Pattern(3 * PS));
  Put("b.dat", Pattern(10));
  ASSERT_TRUE(cf.DeleteFile("a.dat"));  // free list 2 -> 3 -> 4
  cf.Close();
  PatchInt32(path, FATEntryOffset(4), 2);
  cf.Open();
  EXPECT_THROW(cf.GetFreePagesCount(), EvlCompoundFileError);
  int32_t h = cf.CreateFile("c.dat");
  ASSERT_GE(h, 32);
  std::string data = Pattern(5 * PS);
  EXPECT_EQ(cf.FileWrite(h, 0, data.data(), static_cast<int32_t>(data.size())), -1);
  EXPECT_EQ(cf.GetLastError(), vlCompoundFile::ErrorFileCorrupt);
  // The failed write took no page: the commit of the close has nothing of
  // it to write, and the damage is still there to be reported.
  cf.CloseFile(h);
  cf.Close();
  EXPECT_FALSE(cf.IsOpen());
  cf.Open();
  EXPECT_EQ(Get("c.dat"), "");
  EXPECT_THROW(cf.GetFreePagesCount(), EvlCompoundFileError);
}

TEST_F(DamagedTest, DirectoryThatPointsToItsParent) {
  ASSERT_TRUE(cf.CreateDir("sub"));
  Put("sub\\x.dat", "x");
  Put("y.dat", "y");
  cf.Close();
  PatchInt32(path, StartField(0), 1);  // sub's chain is the root's
  PatchInt32(path, SizeField(0), 2 * 109);
  // sub's old chain (page 2) and x.dat (page 3) lose their entries.
  EXPECT_EQ(Check(), (V{"Two directory entries use the same start page.",
                       "Page chain starting at page no 2 has no corresponding directory entry.",
                       "Size for file <CreatedFile1> is different for directory (-1) and FAT (8192).",
                       "Page chain starting at page no 3 has no corresponding directory entry.",
                       "Size for file <CreatedFile2> is different for directory (-1) and FAT (8192).", Completed}));
  cf.Open();
  EXPECT_EQ(Get("sub\\sub\\sub\\y.dat"), "y");  // any depth of names ends
  std::filesystem::create_directory(dir.File("out"));
  EXPECT_THROW(cf.ExportFiles("*", dir.File("out") + "/", true), EvlCompoundFileError);
  cf.ExportFiles("*", dir.File("out") + "/", false);
  EXPECT_EQ(qlntest::ReadHostFile(dir.File("out/y.dat")), "y");
}

}  // namespace
