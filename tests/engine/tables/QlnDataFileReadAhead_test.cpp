// The data file's read-ahead window: sequential reads are served from one
// transfer, the window is part of the record cache (written through,
// emptied with it), and a window that cannot be read costs nothing but the
// transfer. And the record count kept back inside a write access, and the
// records gathered in one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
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

constexpr uint8_t kReadAheadMode = win::fmOpenReadWrite | win::fmShareDenyNone;

class ReadAheadTest : public testing::Test {
 protected:
  void SetUp() override { fs.SetBaseDirectory(dir.Path()); }

  // A table of n records whose column "N" holds the record number, with
  // 1000 bytes of text besides so that a block holds 32 records.
  void Make(TQlnDataFile& f, int32_t n, uint32_t key) {
    f.Level = 3;
    f.FileSystem = &fs;
    f.FileMode = kReadAheadMode;
    f.Key = key;
    f.SetFileName("ra.dat");
    ASSERT_EQ(f.AddColumn("N", ctInteger, 0, 0, ""), 0);
    for (const char* pad : {"Pad1", "Pad2", "Pad3", "Pad4"}) ASSERT_EQ(f.AddColumn(pad, ctString, 250, 0, ""), 0);
    ASSERT_EQ(f.NewFile(), 0);
    for (int32_t r = 1; r <= n; ++r) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, r);
      f.SetShortString(f.RecBuffer.data(), 2, "pad" + std::to_string(r));
      ASSERT_EQ(f.WriteRec(r), 0);
    }
    f.RecCount = n;
    ASSERT_EQ(f.DoPutFileSize(), 0);
    f.ClrCache();
  }
  // Reads record r and answers its number column, -1 when the read fails.
  int32_t Read(TQlnDataFile& f, int32_t r) {
    if (f.ReadRec(r) != 0) return -1;
    int32_t v = 0;
    f.GetInteger(f.RecBuffer.data(), 1, v);
    return v;
  }

  // The stored table (key, n records) holds -r in record r where Written(r),
  // else r; it is deleted afterwards.
  void ExpectStored(uint32_t key, int32_t n, const std::function<bool(int32_t)>& Written) {
    ExpectStoredValues(key, n, [&](int32_t r) { return Written(r) ? -r : r; });
  }
  // The stored table (key, n records) holds Value(r) in record r; it is
  // deleted afterwards.
  void ExpectStoredValues(uint32_t key, int32_t n, const std::function<int32_t(int32_t)>& Value) {
    TQlnDataFile stored;
    stored.FileSystem = &fs;
    stored.FileMode = kReadAheadMode;
    stored.Key = key;
    stored.SetFileName("ra.dat");
    ASSERT_EQ(stored.Open(), 0);
    ASSERT_EQ(stored.RecCount, n);
    for (int32_t r = 1; r <= n; ++r) ASSERT_EQ(Read(stored, r), Value(r)) << r;
    EXPECT_EQ(stored.Close(), 0);
    ASSERT_TRUE(win::DeleteFile(dir.File("ra.dat")));
  }

  qlntest::TempDir dir;
  vlFileSystem::TvlOSFileSystem fs;
  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
  // A record cache that never grows to the tables' records, so that a record
  // read at random comes alone (no block around it) and only the window
  // reads ahead.
  qlntest::ScopedSetting<size_t> cacheLimit{TQlnDataFile::RecordCacheLimit, TQlnDataFile::SetRecordCacheLimit, 0};
};

TEST_F(ReadAheadTest, ScansInEitherDirectionReadAWindowAtATime) {
  struct Case {
    uint32_t Key;
    bool Forward;
    int64_t Transfers;
  };
  // Forward the first read starts the run: windows of 2, 4, 8, 16, 32 and
  // 32 records and the 6 left. Backward one read of record 100, then
  // windows of 2, 4, 8, 16, 32 and 32 records and the 5 left.
  for (Case c : {Case{0, true, 7}, Case{0, false, 8}, Case{0xBEEF, true, 7}, Case{0xBEEF, false, 8}}) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << (c.Forward ? " forward" : " backward"));
    TQlnDataFile f;
    Make(f, 100, c.Key);
    ASSERT_EQ(f.RecordsPerBlock(), 32);
    api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
    for (int32_t i = 1; i <= 100; ++i) {
      const int32_t r = c.Forward ? i : 101 - i;
      ASSERT_EQ(Read(f, r), r);
    }
    EXPECT_EQ(api.Counted(), c.Transfers);
    api.Disarm();
    EXPECT_EQ(f.Close(), 0);
  }
}

TEST_F(ReadAheadTest, RandomReadsTakeNoWindowAndNoneReachesBeyondTheCount) {
  TQlnDataFile f;
  Make(f, 100, 0);
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  for (int32_t r : {50, 10, 90, 30}) ASSERT_EQ(Read(f, r), r);
  EXPECT_EQ(api.Counted(), 4);
  // Records 99 and 100 form the last window; 101 lies beyond the count.
  ASSERT_EQ(Read(f, 98), 98);
  ASSERT_EQ(Read(f, 99), 99);
  ASSERT_EQ(Read(f, 100), 100);
  EXPECT_EQ(api.Counted(), 6);
  uint8_t buffer[1100];
  ASSERT_LE(f.RecordSize, sizeof buffer);
  EXPECT_FALSE(f.InCache(101, buffer));
  api.Disarm();
  EXPECT_EQ(f.Close(), 0);
}

// A deletion reads its record, then the last one: the run of last records
// is read ahead all the same.
TEST_F(ReadAheadTest, RunAlternatingWithOtherReadsIsReadAhead) {
  TQlnDataFile f;
  Make(f, 100, 0);
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  for (int32_t k = 0; k < 10; ++k) {
    ASSERT_EQ(Read(f, 3 * k + 1), 3 * k + 1);
    ASSERT_EQ(Read(f, 100 - k), 100 - k);
  }
  // Records 1, 100, 4, 7, ..., 28 one by one and the windows 98..99,
  // 94..97 and 86..93 of the run that goes on.
  EXPECT_EQ(api.Counted(), 14);
  api.Disarm();
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(ReadAheadTest, CountKeptBackGoesOutBeforeItIsReadAgain) {
  TQlnDataFile f;
  Make(f, 3, 0);
  TQlnDataFile view;
  ASSERT_EQ(view.OpenVirtual(f), 0);
  f.RecCount = 4;
  ASSERT_EQ(f.PutFileSize(true), 0);  // the first of the access goes out
  f.RecCount = 5;
  ASSERT_EQ(f.PutFileSize(true), 0);  // kept back
  f.RecCount = 6;
  ASSERT_EQ(f.PutFileSize(true), 0);
  const std::string file = qlntest::ReadHostFile(dir.File("ra.dat"));
  int32_t onDisk = 0;
  std::memcpy(&onDisk, file.data() + f.GetFilePosRecordCount(), 4);
  EXPECT_EQ(onDisk, 4);
  // A view re-reading the count gets the one kept back.
  ASSERT_EQ(view.DoGetFileSize(), 0);
  EXPECT_EQ(view.RecCount, 6);
  f.RecCount = 7;
  ASSERT_EQ(f.PutFileSize(true), 0);
  ASSERT_EQ(f.PutPendingFileSize(), 0);
  f.RecCount = 0;
  ASSERT_EQ(f.DoGetFileSize(), 0);
  EXPECT_EQ(f.RecCount, 7);
  // After the access the next count goes out at once again.
  f.RecCount = 8;
  ASSERT_EQ(f.PutFileSize(true), 0);
  ASSERT_EQ(view.DoGetFileSize(), 0);
  EXPECT_EQ(view.RecCount, 8);
  EXPECT_EQ(view.Close(), 0);
  EXPECT_EQ(f.Close(), 0);
}

// A count written at once that cannot be written leaves the count kept
// back in place, as the count there is now: the end of the access writes
// it, and never an older one.
TEST_F(ReadAheadTest, CountKeptBackSurvivesAFailedWriteOfTheCount) {
  TQlnDataFile f;
  Make(f, 3, 0);
  f.RecCount = 2;
  ASSERT_EQ(f.PutFileSize(true), 0);  // out
  f.RecCount = 1;
  ASSERT_EQ(f.PutFileSize(true), 0);  // kept back
  api.Arm(qlntest::fcWrite, 0);
  EXPECT_NE(f.DoPutFileSize(), 0);
  api.Disarm();
  ASSERT_EQ(f.PutPendingFileSize(), 0);
  const std::string file = qlntest::ReadHostFile(dir.File("ra.dat"));
  int32_t onDisk = 0;
  std::memcpy(&onDisk, file.data() + f.GetFilePosRecordCount(), 4);
  EXPECT_EQ(onDisk, 1);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(ReadAheadTest, WindowIsWrittenThroughAndEmptiedWithTheCache) {
  TQlnDataFile f;
  Make(f, 100, 0x1234);
  for (int32_t r = 1; r <= 16; ++r) ASSERT_EQ(Read(f, r), r);  // the last window 16..31
  // A write of this process reaches the window.
  f.SetInteger(f.RecBuffer.data(), 1, false, -20);
  ASSERT_EQ(f.WriteRec(20), 0);
  // A change behind the cache's back (another process) is not seen until
  // the cache is emptied, as with every cached record.
  {
    TQlnDataFile other;
    other.FileSystem = &fs;
    other.FileMode = kReadAheadMode;
    other.Key = 0x1234;
    other.SetFileName("ra.dat");
    ASSERT_EQ(other.Open(), 0);
    other.NewDat();
    other.SetInteger(other.RecBuffer.data(), 1, false, -30);
    ASSERT_EQ(other.WriteRec(30), 0);
    EXPECT_EQ(other.Close(), 0);
  }
  EXPECT_EQ(Read(f, 20), -20);
  EXPECT_EQ(Read(f, 30), 30);
  f.ClrCache();
  EXPECT_EQ(Read(f, 30), -30);
  EXPECT_EQ(Read(f, 20), -20);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(ReadAheadTest, ViewsShareTheWindow) {
  TQlnDataFile base;
  Make(base, 50, 0);
  TQlnDataFile view;
  ASSERT_EQ(view.OpenVirtual(base), 0);
  for (int32_t r = 1; r <= 16; ++r) ASSERT_EQ(Read(view, r), r);  // the last window 16..31
  base.SetInteger(base.RecBuffer.data(), 1, false, -20);
  ASSERT_EQ(base.WriteRec(20), 0);
  api.Arm(qlntest::fcRead, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Read(view, 20), -20);
  EXPECT_EQ(Read(base, 21), 21);
  EXPECT_EQ(api.Counted(), 0);
  api.Disarm();
  EXPECT_EQ(view.Close(), 0);
  EXPECT_EQ(base.Close(), 0);
}

TEST_F(ReadAheadTest, WindowThatCannotBeReadLeavesTheRecordToARead) {
  TQlnDataFile f;
  Make(f, 100, 0);
  ASSERT_EQ(Read(f, 5), 5);
  api.Arm(qlntest::fcRead, 0);  // the window's transfer
  EXPECT_EQ(Read(f, 6), 6);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  // Nothing half-read stays behind: the next records read right.
  for (int32_t r = 7; r <= 100; ++r) ASSERT_EQ(Read(f, r), r);
  EXPECT_EQ(f.Close(), 0);
}

}  // namespace

// Inside a write access the records written are kept and go out together:
// every read sees them (also past the cache, which holds 32 of these
// records), the file holds none of them until the flush, the flush writes
// contiguous records in one transfer after the procedure that precedes it
// (the relation's journal), and a failure of either leaves them kept for
// the next try. Scrambled and plain tables alike.
TEST_F(ReadAheadTest, GatheredRecordsAreSeenAndGoOutTogetherAfterTheirJournal) {
  for (uint32_t key : {0u, 0xBEEFu}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    TQlnDataFile f;
    Make(f, 100, key);
    const std::string before = qlntest::ReadHostFile(dir.File("ra.dat"));
    int16_t journal = 0;
    int journalRuns = 0;
    std::string fileAtJournal;
    f.StartGathering([&] {
      if (++journalRuns == 2) fileAtJournal = qlntest::ReadHostFile(dir.File("ra.dat"));
      return journal;
    });
    // Records 1..60 and 71..80 changed, 101..104 appended (the count kept).
    auto write = [&](int32_t r) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, -r);
      return f.WriteRec(r);
    };
    api.Arm(qlntest::fcWrite, std::numeric_limits<int64_t>::max());
    for (int32_t r = 1; r <= 60; ++r) ASSERT_EQ(write(r), 0);
    for (int32_t r = 71; r <= 80; ++r) ASSERT_EQ(write(r), 0);
    for (int32_t r = 101; r <= 104; ++r) ASSERT_EQ(write(r), 0);
    EXPECT_EQ(api.Counted(), 0);
    api.Disarm();
    EXPECT_EQ(qlntest::ReadHostFile(dir.File("ra.dat")), before);
    f.RecCount = 104;
    for (int32_t r = 1; r <= 104; ++r) ASSERT_EQ(Read(f, r), (r <= 60 || (r > 70 && r <= 80) || r > 100) ? -r : r);
    // Read ahead backwards over gathered and stored records, and a block
    // read that bypasses the cache.
    for (int32_t r = 85; r >= 55; --r) ASSERT_EQ(Read(f, r), (r <= 60 || (r > 70 && r <= 80)) ? -r : r);
    std::string block(static_cast<size_t>(f.RecordSize) * 20, '\0');
    ASSERT_EQ(f.ReadRecords(65, 20, reinterpret_cast<uint8_t*>(block.data())), 0);
    for (int32_t i = 0; i < 20; ++i) {
      int32_t v = 0;
      f.GetInteger(reinterpret_cast<const uint8_t*>(block.data()) + static_cast<size_t>(i) * f.RecordSize, 1, v);
      EXPECT_EQ(v, 65 + i > 70 && 65 + i <= 80 ? -(65 + i) : 65 + i) << 65 + i;
    }
    EXPECT_EQ(f.GetStreamSize(), f.HeaderSize + 104 * int32_t{f.RecordSize});
    // The journal cannot be written: nothing goes out, nothing is lost.
    journal = -3;
    EXPECT_EQ(f.FlushRecords(), -3);
    EXPECT_EQ(journalRuns, 1);
    EXPECT_EQ(qlntest::ReadHostFile(dir.File("ra.dat")), before);
    // The file cannot be written: the next try writes everything again.
    journal = 0;
    api.Arm(qlntest::fcWrite, 2);
    EXPECT_NE(f.FlushRecords(), 0);
    api.Disarm();
    // The count goes out after the records: three runs (1..60 in two
    // transfers of whole records, 71..80, 101..104), then the header.
    api.Arm(qlntest::fcWrite, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(f.DoPutFileSize(), 0);
    const int64_t transfers = f.RecordSize * 60 > 65535 ? 5 : 4;
    EXPECT_EQ(api.Counted(), transfers);
    api.Disarm();
    EXPECT_EQ(journalRuns, 3);
    // No record went out before the journal was written.
    EXPECT_EQ(fileAtJournal, before);
    EXPECT_EQ(f.StopGathering(), 0);
    // Written directly again after the access.
    ASSERT_EQ(write(90), 0);
    EXPECT_EQ(f.Close(), 0);
    ExpectStored(key, 104, [](int32_t r) { return r <= 60 || (r > 70 && r <= 80) || r == 90 || r > 100; });
  }
}

// Gathered records a few records apart go out in one transfer, with the
// records between them as the file holds them; records farther apart in
// transfers of their own. Scrambled and plain tables alike.
TEST_F(ReadAheadTest, GatheredRecordsAFewApartGoOutInOneTransfer) {
  const std::set<int32_t> written = {3, 5, 6, 9, 30};
  for (uint32_t key : {0u, 0xBEEFu}) {
    SCOPED_TRACE(testing::Message() << "key " << key);
    TQlnDataFile f;
    Make(f, 40, key);
    f.StartGathering(nullptr);
    for (int32_t r : written) {
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, -r);
      ASSERT_EQ(f.WriteRec(r), 0);
    }
    api.Arm(qlntest::fcWrite, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(f.FlushRecords(), 0);
    // 3..9 (at most three records, about 3 KB, apart), then 30.
    EXPECT_EQ(api.Counted(), 2);
    api.Disarm();
    EXPECT_EQ(f.StopGathering(), 0);
    EXPECT_EQ(f.Close(), 0);
    ExpectStored(key, 40, [&](int32_t r) { return written.count(r) != 0; });
  }
}

// Records gathered in any order, some written more than once, are each
// found by every read inside the access with the bytes written last, and
// go out with those: forwards, backwards, in strides that share a run of
// slots or none, and a forward walk that turns back. Enough records that
// the way they are found grows several times.
TEST_F(ReadAheadTest, GatheredRecordsInAnyOrderAreFoundWithTheirLastBytes) {
  constexpr int32_t n = 2000;
  struct Case {
    const char* name;
    std::function<std::vector<int32_t>()> order;
  };
  const auto strided = [](int32_t stride) {
    std::vector<int32_t> v;
    for (int32_t s = 1; s <= stride; ++s)
      for (int32_t r = s; r <= n; r += stride) v.push_back(r);
    return v;
  };
  const Case cases[] = {
      {"backwards", [] {
         std::vector<int32_t> v;
         for (int32_t r = n; r >= 1; --r) v.push_back(r);
         return v;
       }},
      {"stride 8", [&] { return strided(8); }},
      {"stride 64", [&] { return strided(64); }},
      {"forwards, back, and again every seventh", [] {
         std::vector<int32_t> v;
         for (int32_t r = 1; r <= n / 2; ++r) v.push_back(r);
         for (int32_t r = n; r > n / 2; --r) v.push_back(r);
         for (int32_t r = 1; r <= n; r += 7) v.push_back(r);
         return v;
       }},
      {"forwards, each twice in a row", [] {
         std::vector<int32_t> v;
         for (int32_t r = 1; r <= n; r += 3) v.insert(v.end(), {r, r});
         return v;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQlnDataFile f;
    Make(f, n, 0xBEEFu);
    std::vector<int32_t> expected(n + 1);
    for (int32_t r = 1; r <= n; ++r) expected[static_cast<size_t>(r)] = r;
    f.StartGathering(nullptr);
    for (const int32_t r : c.order()) {
      int32_t& v = expected[static_cast<size_t>(r)];
      v = v > 0 ? -r : v - 10000;
      f.NewDat();
      f.SetInteger(f.RecBuffer.data(), 1, false, v);
      ASSERT_EQ(f.WriteRec(r), 0);
    }
    // The cache holds 32 of these records: most reads find the kept ones.
    for (int32_t r = n; r >= 1; r -= 3) ASSERT_EQ(Read(f, r), expected[static_cast<size_t>(r)]) << r;
    std::string block(static_cast<size_t>(f.RecordSize) * 50, '\0');
    for (int32_t first = 1; first <= n; first += 50) {
      ASSERT_EQ(f.ReadRecords(first, 50, reinterpret_cast<uint8_t*>(block.data())), 0);
      for (int32_t i = 0; i < 50; ++i) {
        int32_t v = 0;
        f.GetInteger(reinterpret_cast<const uint8_t*>(block.data()) + static_cast<size_t>(i) * f.RecordSize, 1, v);
        ASSERT_EQ(v, expected[static_cast<size_t>(first + i)]) << first + i;
      }
    }
    ASSERT_EQ(f.StopGathering(), 0);
    EXPECT_EQ(f.Close(), 0);
    ExpectStoredValues(0xBEEFu, n, [&](int32_t r) { return expected[static_cast<size_t>(r)]; });
  }
}
