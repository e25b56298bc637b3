// A relation's record cache after it has grown under random reads: a
// record another process changed is read anew after this process's next
// lock, and emptying the table gives the cache's memory back; in a
// directory database and in a single-file one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SharedTableFixture.h"
#include "TableRecords.h"
#include "tables/QlnRelation.h"

namespace {

using QlnRelation::TQlnRelation;

// Past the last full doubling of the cache by about a half, so that the
// cache soon reaches it.
constexpr int32_t kRecords = 1900;
// The k-th of n records read at random (k from 0): none is next to one of
// the two read before it and the first is not record 1, so that nothing is
// read ahead.
int32_t AtRandom(int32_t k, int32_t n) { return static_cast<int32_t>((int64_t{k} + 1) * 997 % n) + 1; }

class RelationRecordCacheTest : public qlntest::SharedTableFixture, public testing::WithParamInterface<bool> {
 protected:
  // t.dat: Name string[16] and 250 bytes of text, so that the cache starts
  // with about 120 entries; kRecords records named "r" and their number.
  void SetUp() override {
    container_ = GetParam();
    auto services = Session(true);
    {
      TQlnRelation maker(services.get());
      maker.DataFile->SetFileName(TableName());
      maker.DataFile->Level = 3;
      ASSERT_EQ(maker.DataFile->AddColumn("Name", QlnDataFile::ctString, 16, 0, ""), 0);
      ASSERT_EQ(maker.DataFile->AddColumn("Pad", QlnDataFile::ctString, 250, 0, ""), 0);
      ASSERT_EQ(maker.NewFile(), 0);
    }
    auto r = Open(*services);
    ASSERT_EQ(qlntest::AppendRecords(*r, kRecords), 0);
    ASSERT_EQ(r->Close(), 0);
  }
  // Record recNo's name, read through the relation (under its lock).
  static std::string Name(TQlnRelation& r, int32_t recNo) {
    if (r.ReadRec(recNo) != 0) return "unreadable";
    std::string s;
    r.DataFile->GetAsString(r.DataFile->RecBuffer.data(), 1, s, 255);
    return s;
  }
  // Reads every record at random (AtRandom) until the cache holds the
  // whole table (at most eight passes), checking the names against
  // expected (by record number, entry 0 unused).
  static void ReadUntilCached(TQlnRelation& r, const std::vector<std::string>& expected) {
    for (int pass = 0; pass < 8 && r.DataFile->CacheCount() < kRecords; ++pass)
      for (int32_t k = 0; k < kRecords; ++k) {
        const int32_t recNo = AtRandom(k, kRecords);
        ASSERT_EQ(Name(r, recNo), expected[static_cast<size_t>(recNo)]);
      }
    ASSERT_EQ(r.DataFile->CacheCount(), kRecords);
  }
  static std::vector<std::string> Appended() {
    std::vector<std::string> names{""};
    for (int32_t i = 1; i <= kRecords; ++i) names.push_back("r" + std::to_string(i));
    return names;
  }
  static bool Cached(TQlnRelation& r, int32_t recNo) {
    std::vector<uint8_t> buffer(r.DataFile->RecordSize);
    return r.DataFile->InCache(recNo, buffer.data());
  }
};

TEST_P(RelationRecordCacheTest, RecordChangedByAnotherProcessIsReadAnewAfterTheNextLock) {
  auto services = Session();
  auto r = Open(*services);
  std::vector<std::string> expected = Appended();
  ASSERT_NO_FATAL_FAILURE(ReadUntilCached(*r, expected));
  auto child = Child(2);
  for (int32_t recNo : {500, 7, kRecords}) {
    SCOPED_TRACE(recNo);
    ASSERT_TRUE(Cached(*r, recNo));
    const std::string changed = "c" + std::to_string(recNo);
    ASSERT_EQ(child->Command("tbl-write " + std::to_string(recNo) + " " + changed), "ok");
    EXPECT_EQ(Name(*r, recNo), changed);
    expected[static_cast<size_t>(recNo)] = changed;
    // The cache kept its size and fills again with what the file holds.
    EXPECT_EQ(r->DataFile->CacheCount(), kRecords);
    for (int32_t k = 0; k < kRecords; ++k) {
      const int32_t other = AtRandom(k, kRecords);
      ASSERT_EQ(Name(*r, other), expected[static_cast<size_t>(other)]);
    }
  }
  EXPECT_EQ(child->Command("tbl-close"), "ok");
  ASSERT_EQ(r->Close(), 0);
}

TEST_P(RelationRecordCacheTest, EmptyingTheTableGivesTheCacheBack) {
  auto services = Session();
  auto r = Open(*services);
  ASSERT_NO_FATAL_FAILURE(ReadUntilCached(*r, Appended()));
  ASSERT_EQ(r->ClearDat(), 0);
  EXPECT_EQ(r->DataFile->CacheCount(), std::min(32767 / r->DataFile->RecordSize, 2000));
  EXPECT_FALSE(Cached(*r, 1));
  ASSERT_EQ(qlntest::AppendRecords(*r, 3), 0);
  EXPECT_EQ(Name(*r, 3), "r3");
  ASSERT_EQ(r->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, RelationRecordCacheTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "SingleFile" : "Directory";
                         });

}  // namespace
