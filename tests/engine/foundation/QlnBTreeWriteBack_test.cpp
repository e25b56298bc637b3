// Writing back the cached pages: changed pages that follow each other in
// the file go out in one transfer, and a failed transfer leaves them
// changed, so that the next flush writes them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "BTreeTesting.h"
#include "FailingFileApi.h"

namespace {

using namespace qlntest::btree;

class BTreeWriteBackTest : public BTreeFixture {
 protected:
  // The keys 1..count in order, read through a second tree on the file.
  void ExpectKeys(uint64_t count) {
    TQlnBTree other(&fs);
    ASSERT_EQ(Reopen(other, 8), 0);
    std::array<uint8_t, 8> key{};
    uint64_t n = 0;
    for (auto r = other.FirstKey(key.data()); r == _success; r = other.NextKey(key.data()))
      ASSERT_EQ(KeyValue(key), ++n);
    EXPECT_EQ(n, count);
    EXPECT_EQ(other.Close(user, sizeof user, false), 0);
  }

  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
};

TEST_F(BTreeWriteBackTest, PagesInARowGoOutInOneTransfer) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  // 3000 keys in order fill about 120 pages, every one of them changed.
  for (uint64_t v = 1; v <= 3000; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  const size_t pages = tree.PageCount();
  ASSERT_GT(pages, 100u);
  api.Arm(qlntest::fcWrite, std::numeric_limits<int64_t>::max());
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  // At most 127 pages of 512 bytes a transfer, the header and user block
  // besides: far fewer transfers than pages.
  EXPECT_LE(api.Counted(), 8);
  api.Disarm();
  ExpectKeys(3000);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

TEST_F(BTreeWriteBackTest, FailedTransferIsWrittenByTheNextFlush) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  for (uint64_t v = 1; v <= 3000; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  api.Arm(qlntest::fcWrite, 0);
  EXPECT_NE(tree.Flush(user, sizeof user, 0), 0);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  ExpectKeys(3000);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A flush that finds the header and FreeHead as the file holds them writes
// only the changed pages and the user block; once the tree grows, or after
// another tree on the file changed it, the header goes out again, and a
// tree read from the file finds every key after each flush.
TEST_F(BTreeWriteBackTest, AFlushWritesTheHeaderOnlyWhenItChanged) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(1).data()), _success);
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  ExpectKeys(1);
  // Into the same leaf: the page and the user block.
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(2).data()), _success);
  api.Arm(qlntest::fcWrite, std::numeric_limits<int64_t>::max());
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  EXPECT_EQ(api.Counted(), 2);
  api.Disarm();
  ExpectKeys(2);
  // Up to the first split: the header (more pages, one more level) goes
  // out with them.
  const uint16_t pages = tree.PageCount();
  uint64_t v = 2;
  while (tree.PageCount() == pages) ASSERT_EQ(tree.InsertKey(MakeKey<8>(++v).data()), _success);
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  ExpectKeys(v);
  // Another tree grows the file; this one reads it anew and adds a key:
  // its header, changed since it last wrote it, reaches the file.
  {
    TQlnBTree other(&fs);
    ASSERT_EQ(Reopen(other, 8), 0);
    const uint16_t before = other.PageCount();
    while (other.PageCount() == before) ASSERT_EQ(other.InsertKey(MakeKey<8>(++v).data()), _success);
    ASSERT_EQ(other.Close(user, sizeof user, true), 0);
  }
  ASSERT_EQ(tree.Update(user, sizeof user, 0), 0);
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(++v).data()), _success);
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  ExpectKeys(v);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
  ExpectKeys(v);
}

// Pages leave a small cache (written on their way out) and change again
// between flushes, some flushes fail part-way: every flush that succeeds
// leaves the file holding every key, whatever order the pages changed in.
TEST_F(BTreeWriteBackTest, PagesEvictedAndChangedAgainReachTheFile) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  ASSERT_EQ(tree.SetCacheSize(6 * 512), 0);
  // Keys 1..3000 inserted in a scattered order, flushed every 250 keys; every
  // third flush has its second write fail and is repeated.
  uint64_t inserted = 0;
  for (uint64_t i = 0; i < 3000; ++i) {
    const uint64_t v = (i * 1237) % 3000 + 1;
    ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    ++inserted;
    if (inserted % 250 != 0) continue;
    if (inserted % 750 == 0) {
      api.Arm(qlntest::fcWrite, 1);
      EXPECT_NE(tree.Flush(user, sizeof user, 0), 0);
      EXPECT_TRUE(api.Fired());
      api.Disarm();
    }
    ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  }
  ExpectKeys(3000);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

}  // namespace
