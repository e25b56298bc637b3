// Building a tree bottom up from sorted keys: the file it leaves is a sound
// tree holding exactly the keys, the usual operations work on it, and a
// build that fails leaves an empty tree behind, never a partial one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include "BTreeTesting.h"
#include "FailingFileSystem.h"
#include "foundation/QlnBTree.h"

namespace {

using namespace qlntest::btree;

class BTreeBuildTest : public BTreeFixture {
 protected:
  // Builds keys 1..count (step 2 apart, so that odd keys can go in later)
  // into a new file and closes it with its header.
  void BuildFile(uint16_t pageSize, uint64_t count) {
    TQlnBTree tree(&fs);
    Create(tree, pageSize, 8);
    ASSERT_EQ(tree.BeginBuild(), 0);
    for (uint64_t v = 1; v <= count; ++v) ASSERT_EQ(tree.BuildKey(MakeKey<8>(2 * v).data()), _success);
    EXPECT_EQ(tree.BuiltKeys(), count);
    ASSERT_EQ(tree.EndBuild(), _success);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  }
  std::vector<uint64_t> Expected(uint64_t count) {
    std::vector<uint64_t> keys;
    for (uint64_t v = 1; v <= count; ++v) keys.push_back(2 * v);
    return keys;
  }
};

// Sizes around every level boundary of pages of 25..50 items (512-byte
// pages, 8-byte keys): one leaf, a root over two leaves, a last leaf of 0
// and of fewer than 25 items, three and four levels.
TEST_F(BTreeBuildTest, BuiltTreesAreSoundAndHoldEveryKey) {
  for (uint64_t count : {0, 1, 49, 50, 51, 52, 75, 76, 101, 102, 2600, 2601, 2652, 5000, 132651, 140000}) {
    SCOPED_TRACE(count);
    BuildFile(512, count);
    EXPECT_EQ(CheckTreeFile(File(), 8), Expected(count));
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    EXPECT_EQ(tree.Depth() == 0, count == 0);
    for (uint64_t v = 1; v <= count; v += 1 + count / 500) {
      auto key = MakeKey<8>(2 * v - 1);
      ASSERT_EQ(tree.FindKey(key.data()), _success);
      EXPECT_EQ(KeyValue(key), 2 * v);
    }
    ASSERT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

// A built tree takes insertions and deletions like one built key by key.
TEST_F(BTreeBuildTest, BuiltTreeAcceptsInsertsAndDeletes) {
  for (uint64_t count : {60, 5000}) {
    SCOPED_TRACE(count);
    BuildFile(512, count);
    std::set<uint64_t> model;
    for (uint64_t v : Expected(count)) model.insert(v);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    std::mt19937_64 random(count);
    for (int i = 0; i < 6000; ++i) {
      const uint64_t v = random() % (2 * count + 10) + 1;
      if (random() % 2 == 0) {
        EXPECT_EQ(tree.InsertKey(MakeKey<8>(v).data()), model.insert(v).second ? _success : _fault);
      } else {
        EXPECT_EQ(tree.DeleteKey(MakeKey<8>(v).data()), model.erase(v) == 1 ? _success : _fault);
      }
    }
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    EXPECT_EQ(CheckTreeFile(File(), 8), std::vector<uint64_t>(model.begin(), model.end()));
  }
}

// A key equal to the one before is left out; one that sorts before it ends
// the build with code 1 and the tree stays empty.
TEST_F(BTreeBuildTest, KeysOutOfOrder) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  ASSERT_EQ(tree.BeginBuild(), 0);
  for (uint64_t v = 1; v <= 200; ++v) ASSERT_EQ(tree.BuildKey(MakeKey<8>(v).data()), _success);
  EXPECT_EQ(tree.BuildKey(MakeKey<8>(200).data()), _fault);
  EXPECT_EQ(tree.BuildKey(MakeKey<8>(201).data()), _success);
  EXPECT_EQ(tree.BuildKey(MakeKey<8>(7).data()), _error);
  EXPECT_EQ(tree.ResultCode, 1);
  EXPECT_EQ(tree.BuildKey(MakeKey<8>(300).data()), _error);
  EXPECT_EQ(tree.EndBuild(), _error);
  EXPECT_EQ(tree.Depth(), 0);
  EXPECT_EQ(tree.PageCount(), 0);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  EXPECT_TRUE(CheckTreeFile(File(), 8).empty());
}

// Keys handed over in blocks of any size make the tree that key by key
// makes: every key once, equal neighbours (also across two blocks) left
// out with _fault for their block, and a key that sorts before the one
// before, within a block, ends the build.
TEST_F(BTreeBuildTest, KeysInBlocks) {
  // Values 1..3000, each multiple of 10 twice.
  std::vector<uint8_t> keys;
  std::vector<uint64_t> expected;
  for (uint64_t v = 1; v <= 3000; ++v) {
    for (int copy = 0; copy < (v % 10 == 0 ? 2 : 1); ++copy) {
      const auto key = MakeKey<8>(v);
      keys.insert(keys.end(), key.begin(), key.end());
    }
    expected.push_back(v);
  }
  const size_t count = keys.size() / 8;
  for (size_t block : {size_t{1}, size_t{7}, size_t{10}, size_t{51}, size_t{1000}, count}) {
    SCOPED_TRACE(block);
    TQlnBTree tree(&fs);
    Create(tree, 512, 8);
    ASSERT_EQ(tree.BeginBuild(), 0);
    for (size_t at = 0; at < count; at += block) {
      const size_t n = std::min(block, count - at);
      bool equal = false;
      for (size_t k = std::max<size_t>(at, 1); k < at + n; ++k)
        equal = equal || std::equal(&keys[8 * k], &keys[8 * k + 8], &keys[8 * k - 8]);
      ASSERT_EQ(tree.BuildKeys(&keys[8 * at], n), equal ? _fault : _success);
    }
    EXPECT_EQ(tree.BuiltKeys(), expected.size());
    ASSERT_EQ(tree.EndBuild(), _success);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    EXPECT_EQ(CheckTreeFile(File(), 8), expected);
  }
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  ASSERT_EQ(tree.BeginBuild(), 0);
  std::vector<uint8_t> misordered;
  for (uint64_t v : {1, 2, 3, 9, 4, 5}) {
    const auto key = MakeKey<8>(v);
    misordered.insert(misordered.end(), key.begin(), key.end());
  }
  EXPECT_EQ(tree.BuildKeys(misordered.data(), 6), _error);
  EXPECT_EQ(tree.ResultCode, 1);
  EXPECT_EQ(tree.BuiltKeys(), 4u);
  EXPECT_EQ(tree.EndBuild(), _error);
  EXPECT_EQ(tree.Depth(), 0);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  EXPECT_TRUE(CheckTreeFile(File(), 8).empty());
}

// Ties in the owner's order clear Distinct, as insertions do.
TEST_F(BTreeBuildTest, TiesClearDistinct) {
  for (bool tie : {false, true}) {
    TQlnBTree tree(&fs);
    // The first byte is the value, the second a tie breaker.
    ASSERT_EQ(tree.NewFile("t.ind", 512,
                           [](const void* a, const void* b, void*, bool& distinct) {
                             const auto* x = static_cast<const uint8_t*>(a);
                             const auto* y = static_cast<const uint8_t*>(b);
                             if (x[0] != y[0]) return x[0] < y[0];
                             distinct = false;
                             return x[1] < y[1];
                           },
                           user, sizeof user, kMode, 2),
              0);
    tree.Distinct = true;
    ASSERT_EQ(tree.BeginBuild(), 0);
    for (uint8_t v = 1; v <= 100; ++v) {
      const uint8_t key[2] = {static_cast<uint8_t>(tie && v == 50 ? 49 : v), v};
      ASSERT_EQ(tree.BuildKey(key), _success);
    }
    ASSERT_EQ(tree.EndBuild(), _success);
    EXPECT_EQ(tree.Distinct, !tie);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  }
}

// Every write of a build failing in turn: the build reports the failure and
// the file, closed without its header as the index builder does, holds an
// empty tree.
TEST_F(BTreeBuildTest, FailedWriteLeavesNoPartialTree) {
  qlntest::FailingFileSystem failing;
  failing.SetBaseDirectory(dir.Path());
  bool reachedEnd = false;
  for (int failAt = 0; !reachedEnd; ++failAt) {
    SCOPED_TRACE(failAt);
    ASSERT_LT(failAt, 200);
    TQlnBTree tree(&failing);
    ASSERT_EQ(tree.NewFile("t.ind", 512, MemLess(8), user, sizeof user, kMode, 8), 0);
    failing.failAt = failAt;
    ASSERT_EQ(tree.BeginBuild(), 0);
    bool failed = false;
    for (uint64_t v = 1; v <= 3000 && !failed; ++v) failed = tree.BuildKey(MakeKey<8>(v).data()) == _error;
    const bool ended = tree.EndBuild() == _success;
    reachedEnd = failing.failAt >= 0;
    failing.failAt = -1;
    EXPECT_EQ(ended, reachedEnd);
    if (!ended) {
      EXPECT_EQ(tree.ResultCode, 3);
      EXPECT_EQ(tree.Depth(), 0);
      ASSERT_EQ(tree.Close(user, sizeof user, false), 0);
      TQlnBTree reopened(&fs);
      ASSERT_EQ(Reopen(reopened, 8), 0);
      EXPECT_EQ(reopened.Depth(), 0);
      EXPECT_EQ(reopened.PageCount(), 0);
      auto key = MakeKey<8>(1);
      EXPECT_EQ(reopened.FindKey(key.data()), _fault);
      ASSERT_EQ(reopened.Close(user, sizeof user, false), 0);
    } else {
      ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
      EXPECT_EQ(CheckTreeFile(File(), 8).size(), 3000u);
    }
  }
}

}  // namespace
