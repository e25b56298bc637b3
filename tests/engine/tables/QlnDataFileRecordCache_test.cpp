// The record cache of a table read at random: it grows when it keeps
// missing (and while records past it are written), up to the process-wide
// limit and the table's records, reads the block around a record of a
// table it may hold whole (of one short of it only for runs of misses),
// serves later reads without a transfer,
// stays coherent (write-through, emptied whole, shared with views,
// encrypted tables) and gives its memory back when the table is cut or
// closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FailingFileApi.h"
#include "ScopedSetting.h"
#include "TempDir.h"
#include "foundation/vlFileSystem.h"
#include "platform/WinFiles.h"
#include "tables/QlnDataFile.h"

using namespace QlnDataFile;

namespace {

constexpr uint8_t kCacheMode = win::fmOpenReadWrite | win::fmShareDenyNone;
constexpr int32_t kCacheRecords = 2000;
// The k-th of n records read at random (k from 0): none is next to one of
// the two read before it and the first is not record 1, so that nothing is
// read ahead.
int32_t CacheAtRandom(int32_t k, int32_t n) { return static_cast<int32_t>((int64_t{k} + 1) * 997 % n) + 1; }

class RecordCacheTest : public testing::Test {
 protected:
  void SetUp() override { fs.SetBaseDirectory(dir.Path()); }

  // t.dat, read and written with the key.
  void Place(TQlnDataFile& f, uint32_t key) {
    f.FileSystem = &fs;
    f.FileMode = kCacheMode;
    f.Key = key;
    f.SetFileName("t.dat");
  }
  // Creates t.dat with n records (see Fill): column "N" and 250 bytes of
  // text, so that the cache starts with about 127 entries; it stays open
  // with an empty cache of that size (the records written do not make it
  // grow under a limit of 0).
  void Make(TQlnDataFile& f, int32_t n, uint32_t key) {
    Place(f, key);
    f.Level = 3;
    ASSERT_EQ(f.AddColumn("N", ctInteger, 0, 0, ""), 0);
    ASSERT_EQ(f.AddColumn("Pad", ctString, 250, 0, ""), 0);
    ASSERT_EQ(f.NewFile(), 0);
    {
      const qlntest::ScopedSetting<size_t> noGrowth(TQlnDataFile::RecordCacheLimit,
                                                    TQlnDataFile::SetRecordCacheLimit, 0);
      Fill(f, n, 1);
    }
    f.RecCount = n;
    ASSERT_EQ(f.DoPutFileSize(), 0);
    f.ClrCache();
  }
  // Records 1..n get sign * r in column N and a text naming them.
  static void Fill(TQlnDataFile& f, int32_t n, int32_t sign) {
    for (int32_t r = 1; r <= n; ++r) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, sign * r);
      f.SetShortString(f.RecBuffer.data(), 2, "record " + std::to_string(r));
      ASSERT_EQ(f.WriteRec(r), 0);
    }
  }
  // Column N of record r, or 0 when the read fails.
  static int32_t Read(TQlnDataFile& f, int32_t r) {
    int32_t v = 0;
    if (f.ReadRec(r) != 0) return 0;
    f.GetInteger(f.RecBuffer.data(), 1, v);
    return v;
  }
  // Reads every record once at random (AtRandom), expecting
  // sign * r in each; answers the reads that reached the file. The cache
  // never holds more entries than the table has records.
  int64_t Pass(TQlnDataFile& f, int32_t sign = 1) {
    api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
    for (int32_t k = 0; k < f.RecCount; ++k) {
      const int32_t r = CacheAtRandom(k, f.RecCount);
      EXPECT_EQ(Read(f, r), sign * r);
      EXPECT_LE(f.CacheCount(), f.RecCount);
    }
    const int64_t transfers = api.Counted();
    api.Disarm();
    return transfers;
  }
  // Passes until a pass finds every record cached (at most eight);
  // answers the cache's size then, 0 when it never got there.
  int32_t GrowFully(TQlnDataFile& f) {
    for (int i = 0; i < 8; ++i)
      if (Pass(f) == 0) return f.CacheCount();
    return 0;
  }
  // Make, then random reads until the cache holds every record.
  void MakeGrown(TQlnDataFile& f, uint32_t key) {
    Make(f, kCacheRecords, key);
    ASSERT_EQ(GrowFully(f), kCacheRecords);
  }
  static int32_t FirstSize(const TQlnDataFile& f) { return std::min(32767 / f.RecordSize, 2000); }
  // The blocks of about 4 KB of records that kCacheRecords records make.
  static int32_t Blocks(const TQlnDataFile& f) {
    const int32_t perBlock = 4096 / f.RecordSize;
    return (kCacheRecords + perBlock - 1) / perBlock;
  }

  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
};

// Records read at random, alone or each written back (an edit): after an
// eighth of the starting size read one by one, the cache grows at once to
// the table's records, and from then on each block of the table is read
// once; doubling instead would read hundreds of records one by one first.
// A limit too small for the table lets it double only, up to the limit.
TEST_F(RecordCacheTest, RandomReadsGrowTheCacheAtOnceToTheTablesRecords) {
  struct Case {
    uint32_t Key;
    bool Edit;          // each record read is written back changed
    int32_t LimitRecords;  // the limit in records of the table
  };
  for (const Case c : {Case{0, false, kCacheRecords}, Case{0xBEEF, false, kCacheRecords},
                       Case{0, true, kCacheRecords}, Case{0xBEEF, true, kCacheRecords},
                       Case{0, false, kCacheRecords - 1}, Case{0, true, kCacheRecords - 1}}) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << (c.Edit ? ", edits" : ", reads") << ", limit "
                                    << c.LimitRecords);
    TQlnDataFile f;
    Make(f, kCacheRecords, c.Key);
    const qlntest::ScopedSetting<size_t> limit(TQlnDataFile::RecordCacheLimit, TQlnDataFile::SetRecordCacheLimit,
                                               size_t{f.RecordSize} * static_cast<size_t>(c.LimitRecords));
    const bool whole = c.LimitRecords >= kCacheRecords;
    const int32_t first = FirstSize(f);
    ASSERT_EQ(f.CacheCount(), first);
    ASSERT_LT(first * 4, kCacheRecords);
    api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
    int32_t size = first;
    for (int32_t k = 0; k < kCacheRecords; ++k) {
      const int32_t r = CacheAtRandom(k, kCacheRecords);
      ASSERT_EQ(Read(f, r), r);
      if (f.CacheCount() != size) {
        EXPECT_EQ(f.CacheCount(), whole ? kCacheRecords : std::min(2 * size, c.LimitRecords));
        if (size == first) {
          EXPECT_EQ(k + 1, first / 8) << "reads before it grew";
        }
        size = f.CacheCount();
      }
      if (c.Edit) {
        f.SetInteger(f.RecBuffer.data(), 1, false, -r);
        ASSERT_EQ(f.WriteRec(r), 0);
      }
    }
    EXPECT_EQ(size, c.LimitRecords);
    if (whole) {
      EXPECT_GE(api.Counted(), Blocks(f));
      EXPECT_LE(api.Counted(), first / 8 + Blocks(f));
    }
    api.Disarm();
    // A cache that holds the table then serves every record without a
    // transfer.
    if (whole) {
      EXPECT_EQ(Pass(f, c.Edit ? -1 : 1), 0);
    }
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(f.CacheCount(), 0);
  }
}

TEST_F(RecordCacheTest, GrowthStopsAtTheLimit) {
  struct Case {
    int32_t LimitRecords;  // the limit in records of the table
    bool BelowFirst;       // a limit below the starting size keeps that
  };
  for (Case c : {Case{300, false}, Case{kCacheRecords - 1, false}, Case{0, true}}) {
    SCOPED_TRACE(testing::Message() << "limit of " << c.LimitRecords << " records");
    TQlnDataFile f;
    Make(f, kCacheRecords, 0);
    const size_t record = f.RecordSize;
    const qlntest::ScopedSetting<size_t> limit(TQlnDataFile::RecordCacheLimit, TQlnDataFile::SetRecordCacheLimit,
                                               record * static_cast<size_t>(c.LimitRecords) + record - 1);
    const int32_t expected = c.BelowFirst ? FirstSize(f) : c.LimitRecords;
    for (int i = 0; i < 8; ++i) {
      EXPECT_GT(Pass(f), 0) << "a cache smaller than the table misses";
      EXPECT_LE(f.CacheCount(), expected);
    }
    EXPECT_EQ(f.CacheCount(), expected);
    EXPECT_EQ(f.Close(), 0);
  }
}

// Records written past the cache's entries make it grow as they come, up
// to the limit: a table appended to at its end is then read again at random
// without a transfer; the records rewritten in place leave its size as it
// is.
TEST_F(RecordCacheTest, AppendedRecordsStayCached) {
  TQlnDataFile f;
  Make(f, 0, 0);
  const int32_t first = f.CacheCount();
  for (int32_t r = 1; r <= kCacheRecords; ++r) {
    f.NewDat();
    f.SetInteger(f.RecBuffer.data(), 1, false, r);
    ASSERT_EQ(f.WriteRec(r), 0);
    f.RecCount = r;
  }
  const int32_t grown = f.CacheCount();
  EXPECT_GE(grown, kCacheRecords);
  EXPECT_LE(grown, 2 * kCacheRecords);
  // Only the records written before the first growth may be gone.
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  for (int32_t k = 0; k < kCacheRecords; ++k) {
    const int32_t r = CacheAtRandom(k, kCacheRecords);
    ASSERT_EQ(Read(f, r), r);
  }
  EXPECT_LE(api.Counted(), first);
  api.Disarm();
  Fill(f, kCacheRecords, -1);
  EXPECT_EQ(f.CacheCount(), grown);
  EXPECT_EQ(f.Close(), 0);
}

// Read in order, the records come through the read-ahead window: a scan
// costs a few transfers and leaves the cache as it was.
TEST_F(RecordCacheTest, ScansDoNotGrowTheCache) {
  TQlnDataFile f;
  Make(f, kCacheRecords, 0);
  const int32_t first = f.CacheCount();
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t r = 1; r <= kCacheRecords; ++r) ASSERT_EQ(Read(f, r), r);
  EXPECT_LT(api.Counted(), kCacheRecords / 4);
  api.Disarm();
  EXPECT_EQ(f.CacheCount(), first);
  EXPECT_EQ(f.Close(), 0);
}

// A scan that meets records the cache holds (read at random before) is
// still one run: its windows grow to blocks as they do in a scan of an
// empty cache, instead of starting small after each cached record.
TEST_F(RecordCacheTest, AScanPastCachedRecordsKeepsItsWindowsGrowing) {
  TQlnDataFile f;
  Make(f, kCacheRecords, 0);
  // Every fifth record from 6 on: in a scan that restarted its window after
  // each of them, each would come just after a window of four.
  for (int32_t r = 6; r <= kCacheRecords; r += 5) ASSERT_EQ(Read(f, r), r);
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  for (int32_t r = 1; r <= kCacheRecords; ++r) ASSERT_EQ(Read(f, r), r);
  const int64_t transfers = api.Counted();
  api.Disarm();
  EXPECT_LT(transfers, kCacheRecords / 40) << "windows of " << f.RecordsPerBlock() << " records at most";
  EXPECT_EQ(f.Close(), 0);
}

// Records whose home entries are the same are both kept, and a record
// written goes to the one place that holds it: reading them in turn costs
// no transfer after the first two, and each reads what was written last.
TEST_F(RecordCacheTest, RecordsWithTheSameHomeAreBothKept) {
  TQlnDataFile f;
  Make(f, kCacheRecords, 0);
  const int32_t count = f.CacheCount();
  const int32_t a = 7;
  const int32_t b = a + count;
  ASSERT_LE(b, kCacheRecords);
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  ASSERT_EQ(Read(f, a), a);
  ASSERT_EQ(Read(f, b), b);
  EXPECT_EQ(api.Counted(), 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Read(f, a), a);
    EXPECT_EQ(Read(f, b), b);
  }
  EXPECT_EQ(api.Counted(), 2);
  for (const int32_t r : {a, b}) {
    f.SetInteger(f.RecBuffer.data(), 1, false, -r);
    ASSERT_EQ(f.WriteRec(r), 0);
  }
  EXPECT_EQ(Read(f, b), -b);
  EXPECT_EQ(Read(f, a), -a);
  EXPECT_EQ(api.Counted(), 2);
  api.Disarm();
  // The file holds what the cache answered.
  f.ClrCache();
  EXPECT_EQ(Read(f, a), -a);
  EXPECT_EQ(Read(f, b), -b);
  EXPECT_EQ(f.Close(), 0);
}

// Another process's writes (made here by a second object on the file) are
// not seen while the grown cache holds the records; emptying it forgets
// every one of them and keeps its size, and the records are read anew.
TEST_F(RecordCacheTest, EmptyingTheGrownCacheForgetsEveryRecordAndKeepsItsSize) {
  TQlnDataFile f;
  ASSERT_NO_FATAL_FAILURE(MakeGrown(f, 0xBEEF));
  {
    TQlnDataFile other;
    Place(other, 0xBEEF);
    ASSERT_EQ(other.Open(), 0);
    Fill(other, kCacheRecords, -1);
    EXPECT_EQ(other.Close(), 0);
  }
  EXPECT_EQ(Pass(f, 1), 0) << "the cached records, not the file's";
  f.ClrCache();
  EXPECT_EQ(f.CacheCount(), kCacheRecords);
  EXPECT_EQ(Pass(f, -1), Blocks(f));
  EXPECT_EQ(Pass(f, -1), 0);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(RecordCacheTest, WritesGoThroughTheGrownCacheWhichViewsShare) {
  TQlnDataFile base;
  ASSERT_NO_FATAL_FAILURE(MakeGrown(base, 0x1234));
  TQlnDataFile view;
  ASSERT_EQ(view.OpenVirtual(base), 0);
  EXPECT_EQ(view.CacheCount(), kCacheRecords);
  EXPECT_EQ(Pass(view), 0);
  Fill(view, kCacheRecords, -1);
  EXPECT_EQ(Pass(base, -1), 0);
  EXPECT_EQ(view.Close(), 0);
  // What the cache held is what the file holds.
  base.ClrCache();
  EXPECT_EQ(Pass(base, -1), Blocks(base));
  EXPECT_EQ(base.Close(), 0);
}

// A record read on its own brings its block along once the cache has grown
// to the table's records (the limit lets it): a neighbour read next costs
// no transfer. A cache short of that reads record by record.
TEST_F(RecordCacheTest, ARecordReadAtRandomBringsItsBlockFromACacheGrownToTheTable) {
  enum class TCache { Grown, First, AtALimitBelow };
  struct Case {
    TCache Cache;
    int64_t Transfers;  // for a record and a neighbour three records on
  };
  for (const Case c : {Case{TCache::Grown, 1}, Case{TCache::First, 2}, Case{TCache::AtALimitBelow, 2}}) {
    SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.Cache));
    TQlnDataFile f;
    Make(f, kCacheRecords, 0x51);
    const qlntest::ScopedSetting<size_t> limit(
        TQlnDataFile::RecordCacheLimit, TQlnDataFile::SetRecordCacheLimit,
        size_t{f.RecordSize} * (c.Cache == TCache::AtALimitBelow ? kCacheRecords - 1 : kCacheRecords));
    if (c.Cache == TCache::Grown) {
      ASSERT_EQ(GrowFully(f), kCacheRecords);
    } else if (c.Cache == TCache::AtALimitBelow) {
      for (int i = 0; i < 8; ++i) EXPECT_GT(Pass(f), 0);
    }
    ASSERT_EQ(f.CacheCount(), c.Cache == TCache::Grown           ? kCacheRecords
                              : c.Cache == TCache::AtALimitBelow ? kCacheRecords - 1
                                                                 : FirstSize(f));
    f.ClrCache();
    ASSERT_GE(4096 / f.RecordSize, 8);
    // Records 3 and 6 of the first block: not next to each other, so
    // nothing is read ahead.
    api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(Read(f, 3), 3);
    ASSERT_EQ(Read(f, 6), 6);
    EXPECT_EQ(api.Counted(), c.Transfers);
    api.Disarm();
    // The block's records read as the file holds them.
    for (int32_t r = 1; r <= 4096 / f.RecordSize; ++r) EXPECT_EQ(Read(f, r), r);
    EXPECT_EQ(f.Close(), 0);
  }
}

// A cache that its limit keeps short of the table: misses at random are
// read alone and bring no neighbour along, while a walk that comes back to
// the neighbours of records it missed shortly before (records a stride
// apart, then each one's neighbour, forwards or backwards) reads them in
// blocks after the first few.
TEST_F(RecordCacheTest, ACacheShortOfItsTableReadsBlocksForRunsOfMissesOnly) {
  constexpr int32_t kStride = 830;
  constexpr int32_t kPerColumn = 10;  // misses between a record and its neighbour
  constexpr int32_t kRecords = kStride * kPerColumn;
  // Under half the table, the homes of one column's records far apart.
  constexpr int32_t kLimit = 4000;
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "forwards");
    TQlnDataFile f;
    Make(f, kRecords, 0x51);
    const qlntest::ScopedSetting<size_t> limit(TQlnDataFile::RecordCacheLimit, TQlnDataFile::SetRecordCacheLimit,
                                               size_t{f.RecordSize} * kLimit);
    for (int i = 0; i < 8 && f.CacheCount() < kLimit; ++i) EXPECT_GT(Pass(f), 0);
    ASSERT_EQ(f.CacheCount(), kLimit);

    f.ClrCache();
    constexpr int32_t kRandom = 400;
    std::vector<bool> read(kRecords + 1, false);
    for (int32_t k = 0; k < kRandom; ++k) {
      const int32_t r = CacheAtRandom(k, kRecords);
      read[static_cast<size_t>(r)] = true;
      EXPECT_EQ(Read(f, r), r);
    }
    std::vector<uint8_t> buffer(f.RecordSize);
    int32_t others = 0;
    for (int32_t r = 1; r <= kRecords; ++r) others += !read[static_cast<size_t>(r)] && f.InCache(r, buffer.data());
    EXPECT_EQ(others, 0);

    f.ClrCache();
    api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
    for (int32_t j = 0; j < kStride; ++j) {
      const int32_t column = backwards ? kStride - j : j + 1;
      for (int32_t k = 0; k < kPerColumn; ++k) EXPECT_EQ(Read(f, column + k * kStride), column + k * kStride);
    }
    // Blocks of about 4 KB hold 16 of these records: one read for each
    // record alone would be kRecords.
    EXPECT_LT(api.Counted(), kRecords / 8);
    api.Disarm();
    EXPECT_EQ(f.CacheCount(), kLimit);
    EXPECT_EQ(f.Close(), 0);
  }
}

TEST_F(RecordCacheTest, CuttingTheTableGivesTheMemoryBack) {
  TQlnDataFile f;
  ASSERT_NO_FATAL_FAILURE(MakeGrown(f, 0));
  // Cut to fewer records than it holds: back to the first size, and the
  // records left still read.
  f.RecCount = 10;
  ASSERT_EQ(f.Truncate(), 0);
  EXPECT_EQ(f.CacheCount(), FirstSize(f));
  for (int32_t r = 1; r <= 10; ++r) EXPECT_EQ(Read(f, r), r);
  EXPECT_EQ(Read(f, 11), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.CacheCount(), 0);
}

}  // namespace
