// The page cache beyond the path: pages stay cached between operations and
// flushes, the trees of a process share one bound on cached memory, and a
// flush writes changes spread over many cached pages in few transfers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BTreeTesting.h"
#include "FailingFileApi.h"
#include "ScopedSetting.h"

namespace {

using namespace qlntest::btree;

class BTreeCacheTest : public BTreeFixture {
 protected:
  // Visits every key in order; answers how many there were.
  static uint64_t Walk(TQlnBTree& tree) {
    std::array<uint8_t, 8> key{};
    uint64_t n = 0;
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) ++n;
    return n;
  }
  // A closed file name of 512-byte pages holding the keys 1..count.
  void BuildNamed(const std::string& name, uint64_t count) {
    TQlnBTree tree(&fs);
    ASSERT_EQ(tree.NewFile(name, 512, MemLess(8), user, sizeof user, kMode, 8), 0);
    for (uint64_t v = 1; v <= count; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  }
  // idle.ind and busy.ind open in idle and busy, each bringing a little
  // more than half of what busy's pages need, in one allowance when shared;
  // idle's odd keys deleted, so that idle fills its part with changed pages.
  void OpenIdleAndBusy(TQlnBTree& idle, TQlnBTree& busy, bool shared) {
    BuildNamed("idle.ind", 3000);
    BuildNamed("busy.ind", 3000);
    ASSERT_EQ(idle.Open("idle.ind", MemLess(8), user, sizeof user, kMode), 0);
    ASSERT_EQ(busy.Open("busy.ind", MemLess(8), user, sizeof user, kMode), 0);
    const uint32_t share = (busy.PageCount() * 6 / 10 + 1) * 512u;
    ASSERT_EQ(idle.SetCacheSize(share), 0);
    ASSERT_EQ(busy.SetCacheSize(share), 0);
    if (shared) {
      const auto allowance = std::make_shared<QlnBTree::TQlnPageAllowance>();
      idle.JoinAllowance(allowance);
      busy.JoinAllowance(allowance);
      EXPECT_EQ(&idle.Allowance(), &busy.Allowance());
    }
    EXPECT_EQ(busy.Allowance().Bytes(), shared ? 2u * share : share);
    for (uint64_t v = 1; v <= 3000; v += 2) ASSERT_EQ(idle.DeleteKey(MakeKey<8>(v).data()), _success);
  }
  // The even keys 2..3000 are in idle.ind.
  void ExpectIdleFileEven() {
    TQlnBTree check(&fs);
    ASSERT_EQ(check.Open("idle.ind", MemLess(8), user, sizeof user, kMode), 0);
    std::array<uint8_t, 8> key{};
    uint64_t expected = 2;
    for (auto r = check.FirstKey(key.data()); r == _success; r = check.NextKey(key.data()), expected += 2)
      ASSERT_EQ(KeyValue(key), expected);
    EXPECT_EQ(expected, 3002u);
    EXPECT_EQ(check.Close(user, sizeof user, false), 0);
  }

  // Counts reads or writes from Arm on.
  void Arm(uint32_t kinds) { api.Arm(kinds, std::numeric_limits<int64_t>::max()); }
  int64_t Counted() {
    const int64_t n = api.Counted();
    api.Disarm();
    return n;
  }

  qlntest::FailingFileApi api;
  win::ScopedFileApi scoped{&api};
};

TEST_F(BTreeCacheTest, WalkedTreeStaysCachedAcrossFlushes) {
  Build(512, 8, 3000);
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  EXPECT_EQ(tree.CacheSize(), TQlnBTree::DefaultCacheSize);
  ASSERT_EQ(Walk(tree), 3000u);
  EXPECT_FALSE(tree.PagesChanged());
  Arm(qlntest::fcRead);
  ASSERT_EQ(Walk(tree), 3000u);
  EXPECT_EQ(Counted(), 0);

  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(1500).data()), _success);
  EXPECT_TRUE(tree.PagesChanged());
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  EXPECT_FALSE(tree.PagesChanged());
  Arm(qlntest::fcRead);
  ASSERT_EQ(Walk(tree), 2999u);
  EXPECT_EQ(Counted(), 0);

  // Another process changed the file: the cached pages go, the file's
  // pages are read again.
  tree.FileChanged();
  Arm(qlntest::fcRead);
  ASSERT_EQ(Walk(tree), 2999u);
  EXPECT_GT(Counted(), 100);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

TEST_F(BTreeCacheTest, ChangesSpreadOverCachedPagesGoOutInFewTransfers) {
  Build(512, 8, 3000);
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  ASSERT_EQ(Walk(tree), 3000u);
  ASSERT_GT(tree.PageCount(), 100u);
  // One key in about every fourth leaf: the changed pages lie apart.
  for (uint64_t v = 1; v <= 3000; v += 100) ASSERT_EQ(tree.DeleteKey(MakeKey<8>(v).data()), _success);
  Arm(qlntest::fcWrite);
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);
  // The run from the first to the last changed page in a few transfers of
  // up to 127 pages, header and user block besides.
  EXPECT_LE(Counted(), 6);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);

  TQlnBTree other(&fs);
  ASSERT_EQ(Reopen(other, 8), 0);
  std::array<uint8_t, 8> key{};
  uint64_t expected = 2, n = 0;
  for (auto r = other.FirstKey(key.data()); r == _success; r = other.NextKey(key.data()), ++n) {
    ASSERT_EQ(KeyValue(key), expected);
    expected += expected % 100 == 0 ? 2 : 1;
  }
  EXPECT_EQ(n, 3000u - 30u);
  EXPECT_EQ(other.Close(user, sizeof user, false), 0);
}

TEST_F(BTreeCacheTest, TreesOfAProcessShareTheBoundOnCachedPages) {
  Build(512, 8, 3000);
  const uint64_t before = TQlnBTree::ProcessCachedBytes();
  const qlntest::ScopedSetting<uint64_t> limit(TQlnBTree::ProcessCacheLimit, TQlnBTree::SetProcessCacheLimit,
                                               before + 20 * 512);
  TQlnBTree a(&fs), b(&fs);
  ASSERT_EQ(Reopen(a, 8), 0);
  ASSERT_EQ(Reopen(b, 8), 0);
  ASSERT_EQ(Walk(a), 3000u);
  ASSERT_EQ(Walk(b), 3000u);
  EXPECT_LE(TQlnBTree::ProcessCachedBytes(), before + 20 * 512);
  EXPECT_GE(a.CachedPages() + b.CachedPages(), 2u);
  // Changes beyond the bound go to the file as their pages make room.
  for (uint64_t v = 1; v <= 3000; v += 3) ASSERT_EQ(a.DeleteKey(MakeKey<8>(v).data()), _success);
  EXPECT_LE(TQlnBTree::ProcessCachedBytes(), before + 20 * 512);
  EXPECT_EQ(a.Close(user, sizeof user, true), 0);
  EXPECT_EQ(b.Close(user, sizeof user, false), 0);
  EXPECT_EQ(TQlnBTree::ProcessCachedBytes(), before);

  TQlnBTree c(&fs);
  ASSERT_EQ(Reopen(c, 8), 0);
  EXPECT_EQ(Walk(c), 2000u);
  EXPECT_EQ(c.Close(user, sizeof user, false), 0);
}

// Two trees of one allowance, each bringing a little more than half of what
// the busy one needs: the pages of the idle one go by recency, so that the
// busy one's walks come from the cache, while with an allowance each every
// walk reads the file again. A changed page of the idle tree that goes for
// room is written by that tree and nothing of it is lost.
TEST_F(BTreeCacheTest, BusyTreeUsesWhatAnIdleTreeOfItsAllowanceLeaves) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    TQlnBTree idle(&fs), busy(&fs);
    OpenIdleAndBusy(idle, busy, shared);
    ASSERT_EQ(Walk(busy), 3000u);
    Arm(qlntest::fcRead);
    ASSERT_EQ(Walk(busy), 3000u);
    ASSERT_EQ(Walk(busy), 3000u);
    const int64_t reads = Counted();
    if (shared) EXPECT_EQ(reads, 0);
    else EXPECT_GT(reads, int64_t{busy.PageCount()});
    EXPECT_LE(busy.Allowance().CachedBytes(), busy.Allowance().Bytes());
    EXPECT_LE(idle.Allowance().CachedBytes(), idle.Allowance().Bytes());
    ASSERT_EQ(Walk(idle), 1500u);
    ASSERT_EQ(idle.Close(user, sizeof user, true), 0);
    ASSERT_EQ(busy.Close(user, sizeof user, false), 0);
    ExpectIdleFileEven();
  }
}

// A changed page of the idle tree that cannot be written when the busy one
// needs its room: the busy tree answers the write failure, the idle tree's
// result code stays as it was, and the page stays cached and changed until
// the idle tree's next write-back writes it.
TEST_F(BTreeCacheTest, PageOfAnotherTreeThatCannotBeWrittenStaysChanged) {
  TQlnBTree idle(&fs), busy(&fs);
  OpenIdleAndBusy(idle, busy, true);
  api.Arm(qlntest::fcWrite, 0);
  EXPECT_LT(Walk(busy), 3000u);
  EXPECT_TRUE(api.Fired());
  api.Disarm();
  EXPECT_EQ(busy.ResultCode, 3);
  EXPECT_EQ(idle.ResultCode, 0);
  EXPECT_TRUE(idle.PagesChanged());
  ASSERT_EQ(Walk(busy), 3000u);
  ASSERT_EQ(idle.Close(user, sizeof user, true), 0);
  ASSERT_EQ(busy.Close(user, sizeof user, false), 0);
  ExpectIdleFileEven();
}

// The path works on the cached pages themselves. Searches that alternate
// between the two ends of a deep tree, changing leaves and splitting and
// merging pages on both, keep every change, with caches that hold the
// whole tree and caches smaller than one search path (whose pages then
// leave the cache for the path's own buffers); the cache stays within its
// bound after every operation.
TEST_F(BTreeCacheTest, PathsThatAlternateKeepEveryChangeInCachesOfAnySize) {
  for (const uint32_t pages : {1u, 2u, 3u, 1000u}) {
    SCOPED_TRACE(pages);
    Build(256, 8, 2000);  // 12..24 items per page: three levels
    std::set<uint64_t> model;
    for (uint64_t v = 1; v <= 2000; ++v) model.insert(v);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    ASSERT_EQ(tree.Depth(), 3);
    ASSERT_EQ(tree.SetCacheSize(pages * 256), 0);
    for (uint64_t i = 0; i < 600; ++i) {
      // Low end: delete 1..600 in order; high end: insert 2001.. and delete
      // every third of them again.
      ASSERT_EQ(tree.DeleteKey(MakeKey<8>(i + 1).data()), _success);
      model.erase(i + 1);
      ASSERT_EQ(tree.InsertKey(MakeKey<8>(2001 + i).data()), _success);
      model.insert(2001 + i);
      if (i % 3 == 2) {
        ASSERT_EQ(tree.DeleteKey(MakeKey<8>(2000 + i).data()), _success);
        model.erase(2000 + i);
      }
      auto probe = MakeKey<8>(i + 1);
      ASSERT_EQ(tree.FindKey(probe.data()), _success);
      ASSERT_EQ(KeyValue(probe), *model.lower_bound(i + 1));
      ASSERT_LE(tree.CachedPages(), pages);
    }
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);

    TQlnBTree other(&fs);
    ASSERT_EQ(Reopen(other, 8), 0);
    std::vector<uint64_t> keys;
    std::array<uint8_t, 8> key{};
    for (auto r = other.FirstKey(key.data()); r == _success; r = other.NextKey(key.data())) keys.push_back(KeyValue(key));
    EXPECT_EQ(keys, std::vector<uint64_t>(model.begin(), model.end()));
    EXPECT_EQ(other.Close(user, sizeof user, false), 0);
  }
}

// Keys inserted at random into a tree whose cache holds a few pages: the
// pages leave the cache for room and come back from the file. A page the
// tree wrote itself comes back as it went, so none is checked again however
// many keys go in; once the file may have changed (FileChanged, the stream
// opened again) every page read is checked again, and damage shows.
TEST_F(BTreeCacheTest, PagesTheTreeWroteComeBackUncheckedUntilTheFileMayChange) {
  for (const uint64_t count : {500u, 4000u}) {
    SCOPED_TRACE(count);
    TQlnBTree tree(&fs);
    Create(tree, 256, 8);
    ASSERT_EQ(tree.SetCacheSize(4 * 256), 0);
    Arm(qlntest::fcRead);
    for (uint64_t i = 0; i < count; ++i)
      ASSERT_EQ(tree.InsertKey(MakeKey<8>(i * 7919 % 100003 + 1).data()), _success);
    EXPECT_GT(Counted(), static_cast<int64_t>(count / 4));  // the pages did come back from the file
    EXPECT_EQ(tree.PagesChecked(), 0u);
    ASSERT_EQ(Walk(tree), count);
    EXPECT_EQ(tree.PagesChecked(), 0u);
    ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);

    for (const bool reopened : {false, true}) {
      SCOPED_TRACE(reopened);
      if (reopened) tree.UpdateDir();
      else tree.FileChanged();
      ASSERT_EQ(Walk(tree), count);
      EXPECT_GE(tree.PagesChecked(), tree.PageCount());
      const uint32_t checked = tree.PagesChecked();
      ASSERT_EQ(Walk(tree), count);
      EXPECT_GT(tree.PagesChecked(), checked);  // the walk read them again: 4 pages held
    }

    // Another process damages a page: it shows once the tree knows the file
    // changed, although the tree wrote that page itself.
    std::array<uint8_t, 8> first{};
    ASSERT_EQ(tree.FirstKey(first.data()), _success);
    const std::string file = File();
    uint16_t leaf = 0;
    for (uint16_t page = 2; page <= tree.PageCount() && leaf == 0; ++page)
      if (Word(file, size_t{page} * 256) == 0 && Word(file, size_t{page} * 256 + 2) > 1) leaf = page;
    ASSERT_NE(leaf, 0);
    const auto low = MakeKey<8>(0);
    // Its second key below its first, written through a handle of its own
    // while the tree keeps the file open.
    const win::Handle h = win::FileOpen(dir.File("t.ind"), kMode);
    ASSERT_GT(h, 0);
    EXPECT_EQ(win::FileWriteAt(h, int64_t{leaf} * 256 + 4 + 10 + 2, low.data(), 8), 8);
    EXPECT_TRUE(win::FileClose(h));
    tree.FileChanged();
    EXPECT_LT(Walk(tree), count);
    EXPECT_EQ(tree.ResultCode, 1);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

}  // namespace
