// The page cache of the container's files: bounded, indexed, and never
// writing a page that its file gave back.

#include <gtest/gtest.h>

#include <random>

#include "CompoundFileTesting.h"
#include "foundation/vlCompoundFile.h"

namespace {

using qlntest::Int32At;
using qlntest::Pattern;
using vlFileSystem::TvlLockResult;
using vlVirtualFile::TvlVirtualFile;
using V = std::vector<std::string>;
// The whole message list is compared, so one additional finding by the check fails a test.
const V kVirtualClean{"Checking of compound file completed."};

class SmallPages : public qlntest::ContainerTest {
 protected:
  SmallPages() : ContainerTest(2048) {}
};

TEST_F(SmallPages, RandomTransfersMatchAModelBeyondTheCacheBound) {
  const int32_t size = 3 << 20;  // more pages than one file may cache
  std::string model(size, '\0');
  // A fixed seed repeats the same transfers in each run, so a failure can be reproduced.
  std::mt19937 random(7);
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);  // one long write access
  int32_t h = cf.CreateFile("model.bin");
  // The file gets its full size before the first transfer, because reads may hit ranges not yet
  // written; those must return zeros, as the model holds.
  ASSERT_EQ(cf.SetFileSize(h, size), true);
  for (int i = 0; i < 3000; ++i) {
    int32_t pos = static_cast<int32_t>(random() % size);
    // The count is cut at the end of the file and may be 0, which must transfer nothing and answer
    // 0.
    int32_t count = std::min<int32_t>(static_cast<int32_t>(random() % 9000), size - pos);
    if (random() % 3 != 0) {
      // The loop index seeds the pattern, so stale bytes from an earlier write at the same place
      // can be told from the current ones.
      std::string data = Pattern(static_cast<size_t>(count), static_cast<unsigned>(i));
      ASSERT_EQ(cf.FileWrite(h, pos, data.data(), count), count);
      model.replace(static_cast<size_t>(pos), static_cast<size_t>(count), data);
    } else {
      std::string data(static_cast<size_t>(count), '\0');
      ASSERT_EQ(cf.FileRead(h, pos, data.data(), count), count);
      ASSERT_EQ(data, model.substr(static_cast<size_t>(pos), static_cast<size_t>(count))) << "at " << pos;
    }
    // Checked after every transfer, since a cache that outgrew its bound and shrank again would go
    // unnoticed at the end.
    ASSERT_LE(cf.CachedPageCount(), 2 * (TvlVirtualFile::MaxCachedBytes / 2048) + 4);
  }
  cf.CloseFile(h);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  EXPECT_EQ(Get("model.bin"), model);
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("model.bin"), model);
  cf.Close();
  EXPECT_EQ(Check(), kVirtualClean);
}

TEST_F(SmallPages, PagesGivenBackAreNeverWrittenFromTheCache) {
  ASSERT_EQ(cf.LockFile(0, 0, 0, true), TvlLockResult::Locked);
  int32_t a = cf.CreateFile("a.dat");
  std::string first = Pattern(4 * 2048, 1);
  ASSERT_EQ(cf.FileWrite(a, 0, first.data(), 4 * 2048), 4 * 2048);
  Commit();  // inside the access: nothing happens
  std::string second = Pattern(4 * 2048, 2);
  ASSERT_EQ(cf.FileWrite(a, 0, second.data(), 4 * 2048), 4 * 2048);  // modified cached pages
  // 100 bytes need one page of the four. The other three still have modified copies in the cache,
  // and writing those out later would overwrite whatever file owns the pages by then.
  ASSERT_TRUE(cf.SetFileSize(a, 100));  // gives three of them back
  int32_t b = cf.CreateFile("b.dat");
  std::string third = Pattern(3 * 2048, 3);
  ASSERT_EQ(cf.FileWrite(b, 0, third.data(), 3 * 2048), 3 * 2048);  // reuses those pages
  ASSERT_TRUE(cf.SetFileSize(a, 2048));  // the cut bytes read as zeros
  std::string back(2048, '\1');
  ASSERT_EQ(cf.FileRead(a, 0, back.data(), 2048), 2048);
  // Growing back stays within the kept page, whose cached copy held the second pattern beyond byte
  // 100. The remaining 2048 - 100 = 1948 bytes must have been cleared.
  EXPECT_EQ(back, second.substr(0, 100) + std::string(1948, '\0'));
  cf.CloseFile(a);
  cf.CloseFile(b);
  EXPECT_TRUE(cf.UnlockFile(0, 0, 0, true));
  cf.Close();
  cf.Open();
  EXPECT_EQ(Get("b.dat"), third);
  EXPECT_EQ(Get("a.dat"), second.substr(0, 100) + std::string(1948, '\0'));
  cf.Close();
  EXPECT_EQ(Check(), kVirtualClean);
}

TEST_F(SmallPages, TheFATGrowsIntoPagesOfItsOwnChain) {
  // Page 0 holds the entries of 256 pages at 2048 bytes a page.
  std::string data = Pattern(600 * 2048 + 17);
  Put("long.dat", data);
  EXPECT_EQ(Get("long.dat"), data);
  cf.Close();
  EXPECT_EQ(Check(), kVirtualClean);

  // Follow the chains in the raw bytes: the FAT's own chain from page 0,
  // the entry of page n at FAT offset 1024 + 4n.
  std::string raw = qlntest::ReadHostFile(path);
  std::vector<int32_t> fatPages{0};
  // Finds which FAT page holds an entry and reads it there. Entry 300 lies at FAT offset 1024 +
  // 1200 = 2224, so it is at byte 176 of the second FAT page. `at` throws if that page has not
  // been collected yet.
  auto fatEntry = [&](int32_t page) {
    int64_t offset = 1024 + 4 * int64_t{page};
    int32_t fatPage = fatPages.at(static_cast<size_t>(offset / 2048));
    return Int32At(raw, static_cast<size_t>(fatPage) * 2048 + static_cast<size_t>(offset % 2048));
  };
  // The FAT describes its own pages, so the list grows while it is used for lookups: the entry of
  // the last page found names the next one, and a negative entry ends the chain.
  for (int32_t next = fatEntry(0); next >= 0; next = fatEntry(fatPages.back())) fatPages.push_back(next);
  int32_t pageCount = Int32At(raw, 12);
  // The 17 extra bytes make 601 data pages. Page 0 and the root directory are the 2, and page 0 is
  // also the first FAT page, hence the - 1. With two FAT pages the total is 604.
  EXPECT_EQ(pageCount, 2 + 601 + static_cast<int32_t>(fatPages.size()) - 1);
  // The chain must be exactly as long as the entries need: 1024 + 4 * 604 = 3440 bytes, rounded up
  // to 4096, or two pages.
  EXPECT_EQ(fatPages.size() * 2048, static_cast<size_t>(((1024 + 4 * pageCount) + 2047) / 2048 * 2048));
  int32_t start = Int32At(raw, 2048 + 105);  // root entry 0
  std::string rebuilt;
  for (int32_t page = start; page >= 0; page = fatEntry(page))
    rebuilt += raw.substr(static_cast<size_t>(page) * 2048, 2048);
  // The last page is rebuilt whole though just 17 of its bytes belong to the file, so the
  // comparison stops at the data's length.
  EXPECT_EQ(rebuilt.substr(0, data.size()), data);
}

TEST_F(SmallPages, ReadingABigFileKeepsTheCacheBounded) {
  const std::string data = Pattern(6 << 20);
  Put("big.dat", data);
  int32_t h = cf.OpenFile("big.dat", 0);
  std::string chunk(65536, '\0');
  // The size is a multiple of the chunk, 96 chunks in all, so even the last read must return a
  // full 65536 bytes.
  for (size_t pos = 0; pos < data.size(); pos += chunk.size()) {
    ASSERT_EQ(cf.FileRead(h, static_cast<int64_t>(pos), chunk.data(), 65536), 65536);
    ASSERT_EQ(chunk, data.substr(pos, chunk.size()));
  }
  // Counted while the handle is still open, so the pages cached for the file being read are
  // included.
  EXPECT_LE(cf.CachedPageCount(), TvlVirtualFile::MaxCachedBytes / 2048 + 8);
  cf.CloseFile(h);
}

TEST_F(SmallPages, ManyFilesInOneDirectoryAreFoundByName) {
  for (int i = 0; i < 600; ++i) Put("file" + std::to_string(i) + ".dat", std::to_string(i));
  // The names are given in upper case although the files were created in lower case, so the lookup
  // must ignore case.
  for (int i = 0; i < 600; i += 7) ASSERT_TRUE(cf.DeleteFile("FILE" + std::to_string(i) + ".DAT"));
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(Get("file" + std::to_string(i) + ".dat"), i % 7 == 0 ? "<missing>" : std::to_string(i));
  Put("again.dat", "reuses the first free entry");
  cf.Close();
  std::string raw = qlntest::ReadHostFile(path);
  int32_t rootStart = 1;
  // The entry of file0.dat was the first one freed, so the new name must stand at the very start
  // of the root directory. The string is built up to the first zero byte, which ends the stored
  // name.
  EXPECT_EQ(std::string(raw.data() + rootStart * 2048), "again.dat");
  EXPECT_EQ(Check(), kVirtualClean);
}

}  // namespace
