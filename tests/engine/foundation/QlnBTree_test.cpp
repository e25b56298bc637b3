#include "foundation/QlnBTree.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BTreeTesting.h"

namespace {

using namespace qlntest::btree;

class BTreeTest : public BTreeFixture {
 protected:
  void MatchModel(uint32_t cacheSize);
  void BuildChangedLeaves(TQlnBTree& tree, int& compares);
};

TEST_F(BTreeTest, NewFileIsOneHeaderPage) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  EXPECT_EQ(tree.ItemSize(), 10);
  EXPECT_EQ(tree.MinItems(), 25);
  EXPECT_EQ(tree.MaxItems(), 50);
  std::string expected(512, '\0');
  const uint8_t header[14] = {0x00, 0x02, 8, 0, 10, 0, 0, 0, 0, 0, 25, 0, 50, 0};
  std::memcpy(expected.data(), header, sizeof header);
  std::memcpy(expected.data() + 14, user, sizeof user);
  EXPECT_EQ(File(), expected);

  auto key = MakeKey<8>(5);
  EXPECT_EQ(tree.FirstKey(key.data()), _error);
  EXPECT_EQ(tree.LastKey(key.data()), _error);
  EXPECT_EQ(tree.FindKey(key.data()), _fault);
  EXPECT_EQ(tree.NextKey(key.data()), _fault);
  EXPECT_EQ(tree.DeleteKey(key.data()), _fault);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
  EXPECT_EQ(File(), expected);
}

TEST_F(BTreeTest, RootSplitLayout) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  for (uint64_t v = 1; v <= 50; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  EXPECT_EQ(tree.Depth(), 1);
  EXPECT_EQ(tree.PageCount(), 1);
  // The 51st key splits the full root: the middle key 26 moves up into a
  // new root at page 1, the upper half goes to page 2, the lower to page 3.
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(51).data()), _success);
  EXPECT_EQ(tree.Depth(), 2);
  EXPECT_EQ(tree.PageCount(), 3);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);

  const std::string f = File();
  ASSERT_EQ(f.size(), 4u * 512);
  const uint8_t header[14] = {0x00, 0x02, 8, 0, 10, 0, 2, 0, 3, 0, 25, 0, 50, 0};
  EXPECT_EQ(f.substr(0, 14), std::string(reinterpret_cast<const char*>(header), 14));
  EXPECT_EQ(f.substr(14, 7), std::string(user, 7));
  EXPECT_EQ(Word(f, 510), 0);  // FreeHead
  // Root: FirstChild 3, one item {child 2, key 26}.
  EXPECT_EQ(Word(f, 512), 3);
  EXPECT_EQ(Word(f, 514), 1);
  EXPECT_EQ(Word(f, 516), 2);
  EXPECT_EQ(f.substr(518, 8), std::string(reinterpret_cast<const char*>(MakeKey<8>(26).data()), 8));
  // Page 2: keys 27..51, a leaf; page 3: keys 1..25.
  EXPECT_EQ(Word(f, 1024), 0);
  EXPECT_EQ(Word(f, 1026), 25);
  EXPECT_EQ(f.substr(1024 + 4 + 2, 8), std::string(reinterpret_cast<const char*>(MakeKey<8>(27).data()), 8));
  EXPECT_EQ(Word(f, 1536 + 2), 25);
  EXPECT_EQ(f.substr(1536 + 4 + 24 * 10 + 2, 8), std::string(reinterpret_cast<const char*>(MakeKey<8>(25).data()), 8));
}

TEST_F(BTreeTest, DuplicateAndMissingKeys) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  for (uint64_t v = 10; v <= 300; v += 10) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  const std::string before = (tree.Flush(user, sizeof user, 0), File());
  EXPECT_EQ(tree.InsertKey(MakeKey<8>(150).data()), _fault);
  tree.Flush(user, sizeof user, 0);
  EXPECT_EQ(File(), before);

  auto key = MakeKey<8>(155);
  EXPECT_EQ(tree.FindKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 160u);
  key = MakeKey<8>(301);
  EXPECT_EQ(tree.FindKey(key.data()), _fault);
  key = MakeKey<8>(300);
  EXPECT_EQ(tree.NextKey(key.data()), _fault);
  key = MakeKey<8>(10);
  EXPECT_EQ(tree.PrevKey(key.data()), _fault);
  key = MakeKey<8>(155);
  EXPECT_EQ(tree.NextKey(key.data()), _fault);
  EXPECT_EQ(tree.DeleteKey(key.data()), _fault);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// Random insertions, deletions and searches against std::set, with the
// file closed and opened again between rounds: with the default cache, with
// a cache of a few pages (changed pages leave it for the file all the time)
// and with none (changed pages are written at once).
TEST_F(BTreeTest, MatchesModelAcrossReopen) {
  for (uint32_t cacheSize : {TQlnBTree::DefaultCacheSize, 4u * 256, 0u}) {
    SCOPED_TRACE(cacheSize);
    MatchModel(cacheSize);
  }
}

void BTreeTest::MatchModel(uint32_t cacheSize) {
  constexpr uint16_t kKey = 12;
  using Key = std::array<uint8_t, kKey>;
  std::mt19937_64 random(20240607);
  std::set<Key> model;
  {
    TQlnBTree tree(&fs);
    Create(tree, 256, kKey);  // 9..18 items per page: a deep tree
    EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
  }
  for (int round = 0; round < 6; ++round) {
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, kKey), 0);
    tree.SetCacheSize(cacheSize);
    for (int op = 0; op < 1500; ++op) {
      Key key = MakeKey<kKey>(random() % 3000);
      key[11] = 0x5A;
      if (random() % 3 != 0) {
        const bool fresh = model.insert(key).second;
        ASSERT_EQ(tree.InsertKey(key.data()), fresh ? _success : _fault);
      } else {
        const bool present = model.erase(key) > 0;
        ASSERT_EQ(tree.DeleteKey(key.data()), present ? _success : _fault);
      }
      Key probe = MakeKey<kKey>(random() % 3100);
      auto it = model.lower_bound(probe);
      ASSERT_EQ(tree.FindKey(probe.data()), it == model.end() ? _fault : _success);
      if (it != model.end()) {
        ASSERT_EQ(probe, *it);
      }
    }
    // Forward and backward walks give the model's order.
    std::vector<Key> forward, backward;
    Key key{};
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) forward.push_back(key);
    for (auto r = tree.LastKey(key.data()); r == _success; r = tree.PrevKey(key.data())) backward.push_back(key);
    ASSERT_EQ(forward, std::vector<Key>(model.begin(), model.end()));
    ASSERT_EQ(backward, std::vector<Key>(model.rbegin(), model.rend()));
    EXPECT_LE(tree.CachedPages(), cacheSize / 256);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    EXPECT_EQ(File().size(), (size_t{tree.PageCount()} + 1) * 256);
  }
}

// With every kind of cache: the default, two pages, none.
TEST_F(BTreeTest, EmptiedTreeCollapsesAndReusesFreePages) {
  for (uint32_t cacheSize : {TQlnBTree::DefaultCacheSize, 2u * 256, 0u}) {
    SCOPED_TRACE(cacheSize);
    TQlnBTree tree(&fs);
    Create(tree, 256, 12);
    tree.SetCacheSize(cacheSize);
    using Key = std::array<uint8_t, 12>;
    for (uint64_t v = 0; v < 400; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<12>(v).data()), _success);
    const uint16_t depth = tree.Depth();
    const uint16_t pages = tree.PageCount();
    ASSERT_GE(depth, 3);
    for (uint64_t v = 0; v < 400; ++v) ASSERT_EQ(tree.DeleteKey(MakeKey<12>(v).data()), _success);
    EXPECT_EQ(tree.Depth(), 1);
    EXPECT_NE(tree.FreeHead(), 0);
    Key key{};
    EXPECT_EQ(tree.FirstKey(key.data()), _fault);
    // Refilling takes the freed pages before the file grows.
    for (uint64_t v = 0; v < 400; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<12>(v * 7).data()), _success);
    EXPECT_EQ(tree.PageCount(), pages);
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    ASSERT_EQ(Reopen(tree, 12), 0);
    tree.SetCacheSize(cacheSize);
    int n = 0;
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) ASSERT_EQ(KeyValue(key), 7u * n++);
    EXPECT_EQ(n, 400);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

TEST_F(BTreeTest, NewFileRefusesPagesTooSmall) {
  TQlnBTree tree(&fs);
  // Two items of 12 + 2 bytes need 32 bytes; the user block needs 14 + 7 + 2.
  EXPECT_EQ(tree.NewFile("a.ind", 31, MemLess(12), user, sizeof user, kMode, 12), -1);
  EXPECT_EQ(tree.NewFile("a.ind", 22, MemLess(2), user, sizeof user, kMode, 2), -1);
  EXPECT_EQ(tree.NewFile("a.ind", 512, MemLess(1), user, 4083, kMode, 1), -1);
  EXPECT_FALSE(qlntest::ReadHostFile(dir.File("a.ind")).size() > 0);
  EXPECT_FALSE(tree.IsOpen());
}

// Headers that cannot be right are refused with 21; a file shorter than its
// page count with 1. Nothing is read beyond what the header allows.
TEST_F(BTreeTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    int64_t pos;
    uint16_t value;
    int16_t code;
  };
  const Case cases[] = {
      {"page size below the user block", 0, 20, 21},
      {"item size not key size + 2", 4, 11, 21},
      {"more items than fit", 12, 52, 21},
      {"min items not half", 10, 24, 21},
      {"key size 0", 2, 0, 21},
      {"21 levels", 6, 21, 21},
      {"depth without pages", 8, 0, 21},
      {"free head beyond the pages", 510, 9, 21},
      {"pages beyond the file", 8, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(512, 8, 60);
    PatchWord(dir.File("t.ind"), c.pos, c.value);
    TQlnBTree tree(&fs);
    EXPECT_EQ(Reopen(tree, 8), c.code);
    EXPECT_FALSE(tree.IsOpen());
  }
}

TEST_F(BTreeTest, PageCountBeyondAddressableFileIsRefused) {
  Build(60000, 8, 1);
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  EXPECT_EQ(tree.MaxPages(), 35790);
  EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  PatchWord(dir.File("t.ind"), 8, 35791);
  EXPECT_EQ(Reopen(tree, 8), 21);
}

// Damaged pages make the operations fail with code 1, never crash or loop.
TEST_F(BTreeTest, DamagedPagesFailCleanly) {
  struct Case {
    const char* what;
    int64_t pos;
    uint16_t value;
  };
  const Case cases[] = {
      {"root count above max items", 512 + 2, 51},
      {"root child beyond the pages", 512, 999},
      {"root child 0", 512, 0},
      {"leaf count above max items", 2 * 512 + 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(512, 8, 200);
    PatchWord(dir.File("t.ind"), c.pos, c.value);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    std::array<uint8_t, 8> key{};
    bool failed = false;
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) {
    }
    failed |= tree.ResultCode == 1;
    for (uint64_t v = 1; v <= 200; ++v) {
      key = MakeKey<8>(v);
      if (tree.FindKey(key.data()) == _error) failed |= tree.ResultCode == 1;
      if (tree.DeleteKey(MakeKey<8>(v).data()) == _error) failed |= tree.ResultCode == 1;
      if (tree.InsertKey(MakeKey<8>(v + 1000).data()) == _error) failed |= tree.ResultCode == 1;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

// A root that names itself as child: the search stops at the leaf level.
TEST_F(BTreeTest, ChildLoopEndsAtTheLeafLevel) {
  Build(512, 8, 51);
  PatchWord(dir.File("t.ind"), 512, 1);
  PatchWord(dir.File("t.ind"), 516, 1);
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  std::array<uint8_t, 8> key{};
  int steps = 0;
  for (auto r = tree.FirstKey(key.data()); r == _success && steps < 1000; r = tree.NextKey(key.data())) ++steps;
  EXPECT_LT(steps, 1000);
  key = MakeKey<8>(3);
  tree.FindKey(key.data());
  EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
}

// A free list that names a page in use (here a leaf) is never handed out:
// the split that needs a page fails with 1 and every key stays readable.
TEST_F(BTreeTest, FreeListNamingALivePageIsRefused) {
  Build(512, 8, 200);
  for (uint16_t live : {2, 3}) {
    SCOPED_TRACE(live);
    PatchWord(dir.File("t.ind"), 510, live);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    bool refused = false;
    for (uint64_t v = 1000; v < 1100 && !refused; ++v) {
      const auto r = tree.InsertKey(MakeKey<8>(v).data());
      refused = r == _error;
      if (refused) {
        EXPECT_EQ(tree.ResultCode, 1);
      }
    }
    EXPECT_TRUE(refused);
    std::array<uint8_t, 8> key{};
    int n = 0;
    for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) ++n;
    EXPECT_GE(n, 200);
    ASSERT_EQ(tree.Close(user, sizeof user, false), 0);
    Build(512, 8, 200);
  }
}

// An insertion that would need a page past 65535 fails and changes nothing.
TEST_F(BTreeTest, FullTreeRefusesSplitWithoutChange) {
  Build(512, 8, 50);
  // Pretend every page number is taken (a sparse file of 65536 pages).
  PatchWord(dir.File("t.ind"), 8, 65535);
  win::Handle h = win::FileOpen(dir.File("t.ind"), win::fmOpenReadWrite);
  ASSERT_TRUE(win::SetFileSize(h, int64_t{65536} * 512));
  EXPECT_TRUE(win::FileClose(h));

  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  EXPECT_EQ(tree.MaxPages(), 65535);
  EXPECT_EQ(tree.InsertKey(MakeKey<8>(51).data()), _error);
  EXPECT_EQ(tree.ResultCode, 1);
  EXPECT_EQ(tree.Depth(), 1);
  EXPECT_EQ(tree.PageCount(), 65535);
  std::array<uint8_t, 8> key{};
  int n = 0;
  for (auto r = tree.FirstKey(key.data()); r == _success; r = tree.NextKey(key.data())) ASSERT_EQ(KeyValue(key), uint64_t(++n));
  EXPECT_EQ(n, 50);
  // A key that fits without a split still goes in.
  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(50).data()), _success);
  EXPECT_EQ(tree.InsertKey(MakeKey<8>(51).data()), _success);
  EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
}

// Another handle's changes become visible after Update.
TEST_F(BTreeTest, UpdateRereadsWhatAnotherHandleWrote) {
  TQlnBTree writer(&fs), reader(&fs);
  Create(writer, 512, 8);
  ASSERT_EQ(Reopen(reader, 8), 0);
  for (uint64_t v = 1; v <= 120; ++v) ASSERT_EQ(writer.InsertKey(MakeKey<8>(v).data()), _success);
  char changed[7] = {'c', 'h', 'a', 'n', 'g', 'e', 'd'};
  ASSERT_EQ(writer.Flush(changed, sizeof changed, 0), 0);
  char seen[7] = {};
  ASSERT_EQ(reader.Update(seen, sizeof seen, 3), 0);
  EXPECT_EQ(std::string(seen + 3, 4), "nged");
  EXPECT_EQ(std::string(seen, 3), std::string(3, '\0'));
  EXPECT_EQ(reader.Depth(), 2);
  std::array<uint8_t, 8> key = MakeKey<8>(77);
  EXPECT_EQ(reader.FindKey(key.data()), _success);
  EXPECT_EQ(reader.Close(user, sizeof user, false), 0);
  EXPECT_EQ(writer.Close(changed, sizeof changed, true), 0);
}

TEST_F(BTreeTest, ClearEmptiesAndReleaseTreesFreesCaches) {
  TQlnBTree a(&fs);
  Create(a, 512, 8);
  for (uint64_t v = 1; v <= 120; ++v) ASSERT_EQ(a.InsertKey(MakeKey<8>(v).data()), _success);
  EXPECT_FALSE(a.CacheReleased());
  QlnBTree::ReleaseTrees();
  EXPECT_TRUE(a.CacheReleased());
  std::array<uint8_t, 8> key = MakeKey<8>(99);
  EXPECT_EQ(a.FindKey(key.data()), _success);  // written back before release

  // A tree destroyed while open leaves the list of open trees.
  {
    vlFileSystem::TvlOSFileSystem other;
    other.SetBaseDirectory(dir.Path());
    TQlnBTree b(&other);
    ASSERT_EQ(b.NewFile("b.ind", 512, MemLess(8), user, sizeof user, kMode, 8), 0);
    ASSERT_EQ(b.InsertKey(MakeKey<8>(1).data()), _success);
  }
  QlnBTree::ReleaseTrees();

  ASSERT_EQ(a.Clear(), 0);
  EXPECT_EQ(a.Depth(), 0);
  EXPECT_EQ(a.FirstKey(key.data()), _error);
  EXPECT_EQ(a.InsertKey(MakeKey<8>(5).data()), _success);
  EXPECT_EQ(a.PageCount(), 1);
  ASSERT_EQ(a.Close(user, sizeof user, true), 0);
  EXPECT_EQ(File().size(), 2u * 512);
}

// A page whose keys are out of order, or lie outside the range its parent
// gives it, is damage as soon as a search path reads it: an insertion into
// it is refused instead of going where no search finds it. The tree of 51
// keys has the root {3, 26 -> 2}, page 2 with 27..51 and page 3 with 1..25.
TEST_F(BTreeTest, PagesOutOfOrderAreDamage) {
  struct Case {
    const char* what;
    uint16_t page;
    int item;
    uint64_t value;  // the key written into the item
    uint64_t probe;  // a key whose search path reads the page
  };
  const Case cases[] = {
      {"keys of a leaf out of order", 3, 2, 20, 10},
      {"a leaf key below its parent's separator", 2, 1, 5, 40},
      {"a leaf key above its parent's separator", 3, 25, 30, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(512, 8, 51);
    const auto key = MakeKey<8>(c.value);
    Patch(dir.File("t.ind"), c.page * 512 + 4 + (c.item - 1) * 10 + 2, key.data(), 8);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    EXPECT_EQ(tree.InsertKey(MakeKey<8>(c.probe + 1000 * (c.page == 2)).data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    auto probe = MakeKey<8>(c.probe);
    EXPECT_EQ(tree.FindKey(probe.data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    probe = MakeKey<8>(0);
    EXPECT_EQ(c.page == 3 ? tree.FirstKey(probe.data()) : tree.LastKey(probe.data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    // The sound page still works.
    probe = MakeKey<8>(c.page == 3 ? 45 : 7);
    EXPECT_EQ(tree.FindKey(probe.data()), _success);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

// Pages stay cached beyond the search path and across Flush: a change that
// another handle made shows only after FileChanged (or Update) drops them.
TEST_F(BTreeTest, CachedPagesServeUntilTheFileChanged) {
  Build(512, 8, 200);
  TQlnBTree reader(&fs), writer(&fs);
  ASSERT_EQ(Reopen(reader, 8), 0);
  ASSERT_EQ(Reopen(writer, 8), 0);
  std::array<uint8_t, 8> key{};
  int n = 0;
  for (auto r = reader.FirstKey(key.data()); r == _success; r = reader.NextKey(key.data())) ++n;
  EXPECT_EQ(n, 200);
  EXPECT_EQ(reader.CachedPages(), reader.PageCount());
  ASSERT_EQ(reader.Flush(user, sizeof user, 0), 0);
  EXPECT_EQ(reader.CachedPages(), reader.PageCount());

  ASSERT_EQ(writer.DeleteKey(MakeKey<8>(77).data()), _success);
  ASSERT_EQ(writer.Flush(user, sizeof user, 0), 0);
  key = MakeKey<8>(77);
  EXPECT_EQ(reader.FindKey(key.data()), _success);  // from the cache
  EXPECT_EQ(KeyValue(key), 77u);
  reader.FileChanged();
  EXPECT_EQ(reader.CachedPages(), 0u);
  EXPECT_TRUE(reader.CacheReleased());
  EXPECT_EQ(reader.FindKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 78u);
  EXPECT_EQ(writer.Close(user, sizeof user, true), 0);
  EXPECT_EQ(reader.Close(user, sizeof user, false), 0);
}

// Stepping answers from the leaf it stands in while the tree is unchanged:
// each step agrees with the model, with changes of this handle between the
// steps (the neighbour deleted, a key inserted beside, splits and merges),
// with every kind of cache, and across another handle's change once the
// file is reported changed.
TEST_F(BTreeTest, StepsFollowChangesBetweenThem) {
  using Key = std::array<uint8_t, 8>;
  for (uint32_t cacheSize : {TQlnBTree::DefaultCacheSize, 2u * 256, 0u}) {
    SCOPED_TRACE(cacheSize);
    TQlnBTree tree(&fs);
    Create(tree, 256, 8);
    tree.SetCacheSize(cacheSize);
    std::set<uint64_t> model;
    for (uint64_t v = 0; v < 3000; v += 3) {
      ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
      model.insert(v);
    }
    std::mt19937 random(99);
    Key key{};
    ASSERT_EQ(tree.FirstKey(key.data()), _success);
    for (int step = 0; step < 6000; ++step) {
      const uint64_t at = KeyValue(key);
      ASSERT_TRUE(model.count(at)) << at;
      switch (random() % 8) {
        case 0: {  // the next key goes
          auto next = model.upper_bound(at);
          if (next != model.end()) {
            ASSERT_EQ(tree.DeleteKey(MakeKey<8>(*next).data()), _success);
            model.erase(next);
          }
          break;
        }
        case 1:  // a key right beside
          if (model.insert(at + 1).second) {
            ASSERT_EQ(tree.InsertKey(MakeKey<8>(at + 1).data()), _success);
          }
          break;
        case 2: {  // anywhere
          const uint64_t v = random() % 3000;
          if (v == at) break;
          if (model.erase(v) != 0) {
            ASSERT_EQ(tree.DeleteKey(MakeKey<8>(v).data()), _success);
          } else if (model.insert(v).second) {
            ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
          }
          break;
        }
        default:
          break;
      }
      const bool forward = random() % 4 != 0;
      const auto r = forward ? tree.NextKey(key.data()) : tree.PrevKey(key.data());
      if (forward) {
        auto next = model.upper_bound(at);
        if (next == model.end()) {
          ASSERT_EQ(r, _fault);
          ASSERT_EQ(tree.FirstKey(key.data()), _success);
        } else {
          ASSERT_EQ(r, _success);
          ASSERT_EQ(KeyValue(key), *next);
        }
      } else {
        auto here = model.find(at);
        if (here == model.begin()) {
          ASSERT_EQ(r, _fault);
        } else {
          ASSERT_EQ(r, _success);
          ASSERT_EQ(KeyValue(key), *std::prev(here));
        }
      }
    }
    ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  }

  // Another handle deletes the key beside the reader's: after FileChanged
  // the reader's step finds the one after it.
  TQlnBTree reader(&fs), writer(&fs);
  ASSERT_EQ(Reopen(reader, 8), 0);
  ASSERT_EQ(Reopen(writer, 8), 0);
  Key key = MakeKey<8>(300);
  ASSERT_EQ(reader.FindKey(key.data()), _success);
  Key next = key;
  ASSERT_EQ(writer.NextKey(next.data()), _success);
  Key after = next;
  ASSERT_EQ(writer.NextKey(after.data()), _success);
  ASSERT_EQ(writer.DeleteKey(next.data()), _success);
  ASSERT_EQ(writer.Flush(user, sizeof user, 0), 0);
  reader.FileChanged();
  ASSERT_EQ(reader.NextKey(key.data()), _success);
  EXPECT_EQ(key, after);
  EXPECT_EQ(writer.Close(user, sizeof user, true), 0);
  EXPECT_EQ(reader.Close(user, sizeof user, false), 0);
}

// A new tree of keys 0, 3, .., 2997 whose compares count into compares:
// 12..24 items per page; in key order the leaves keep 12 keys each and
// every 13th key goes up: leaf k holds 39k..39k + 33, three levels. Then
// leaf 38 (1482..1515) takes 1501 and gives 1503 (no underflow), and leaf
// 69 takes 2701: both leaves are remembered.
void BTreeTest::BuildChangedLeaves(TQlnBTree& tree, int& compares) {
  ASSERT_EQ(tree.NewFile("t.ind", 256,
                         [&compares](const void* a, const void* b, void*, bool&) {
                           ++compares;
                           return std::memcmp(a, b, 8) < 0;
                         },
                         user, sizeof user, kMode, 8),
            0);
  for (uint64_t v = 0; v < 3000; v += 3) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  ASSERT_EQ(tree.Depth(), 3);
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(1501).data()), _success);
  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(1503).data()), _success);
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(2701).data()), _success);
}

// A step beside a key just deleted answers from the remembered leaf of the
// deletion, without a search from the root, also after another leaf was
// changed in between: it compares the key with the remembered leaves'
// bounds and the leaf's items only. A key outside every remembered leaf
// searches.
TEST_F(BTreeTest, AStepBesideADeletedKeyAnswersFromItsLeaf) {
  int compares = 0;
  TQlnBTree tree(&fs);
  ASSERT_NO_FATAL_FAILURE(BuildChangedLeaves(tree, compares));
  auto key = MakeKey<8>(1501);
  compares = 0;
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 1506u);
  // Two bound tests per remembered leaf passed over, the leaf's search (at
  // most five probes and two tests) and the order test of the step.
  EXPECT_LE(compares, 2 * 2 + 7 + 1);
  ASSERT_EQ(tree.PrevKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 1501u);
  // Far from the changed leaves: a search from the root, as before.
  key = MakeKey<8>(300);
  compares = 0;
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 303u);
  EXPECT_GT(compares, 2 * 2 + 7 + 1);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A search for a key whose answer stands in a remembered leaf that is still
// cached answers from that leaf, without a search from the root: the key
// itself, or the leaf's first key after it (the key after one just
// deleted). A step from the answer then stays in the leaf. An answer past
// the leaf's last key (a parent's separator) and a key far from every
// remembered leaf are searched from the root, and answer alike.
TEST_F(BTreeTest, ASearchNearADeletedKeyAnswersFromItsLeaf) {
  int compares = 0;
  TQlnBTree tree(&fs);
  ASSERT_NO_FATAL_FAILURE(BuildChangedLeaves(tree, compares));
  // Two bound tests per remembered leaf passed over and the leaf's search
  // (at most five probes and two tests).
  constexpr int kInLeaf = 2 * 2 + 7;
  struct {
    uint64_t Key, Answer, Next;
    bool InLeaf;
  } const cases[] = {
      {1503, 1506, 1509, true},   // the deleted key: the one after it
      {1502, 1506, 1509, true},   // between two keys of the leaf
      {1501, 1501, 1506, true},   // a key of the leaf
      {1483, 1485, 1488, true},   // before the leaf's second key
      {1516, 1518, 1521, false},  // past the leaf's last key: a separator
      {300, 300, 303, false},     // far from the changed leaves
      {301, 303, 306, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    auto key = MakeKey<8>(c.Key);
    compares = 0;
    ASSERT_EQ(tree.FindKey(key.data()), _success);
    EXPECT_EQ(KeyValue(key), c.Answer);
    if (c.InLeaf) EXPECT_LE(compares, kInLeaf);
    else EXPECT_GT(compares, kInLeaf);
    ASSERT_EQ(tree.NextKey(key.data()), _success);
    EXPECT_EQ(KeyValue(key), c.Next);
  }
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A step inside one leaf starts from the key it is given, wherever the
// steps before left off: from a key whose place moved (a key inserted or
// deleted before it in the same leaf), from one the caller picked; and
// none from a key that is no longer there.
TEST_F(BTreeTest, StepsInsideALeafStartFromTheKeyGiven) {
  using Key = std::array<uint8_t, 8>;
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);  // one leaf holds up to 50 keys
  for (uint64_t v = 10; v <= 400; v += 10) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  ASSERT_EQ(tree.Depth(), 1);
  Key key = MakeKey<8>(100);
  ASSERT_EQ(tree.FindKey(key.data()), _success);
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 110u);
  // 110 moves one place on.
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(15).data()), _success);
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 120u);
  // 120 moves two places back.
  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(15).data()), _success);
  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(20).data()), _success);
  ASSERT_EQ(tree.PrevKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 110u);
  // Picked by the caller, elsewhere in the leaf.
  key = MakeKey<8>(300);
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 310u);
  key = MakeKey<8>(30);
  ASSERT_EQ(tree.PrevKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 10u);
  // Gone, though its place in the leaf is held by the next key: there is
  // no step from it.
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 30u);
  ASSERT_EQ(tree.DeleteKey(MakeKey<8>(30).data()), _success);
  EXPECT_EQ(tree.NextKey(key.data()), _fault);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A step from the key a search answered finds that key in its leaf where
// the search left it: inside the leaf it compares only to check the order
// of its answer, whether the search found the key itself or the first key
// after it. From every key (in a leaf, at a leaf's end, in an inner page)
// the search and the step answer the key and the one after it.
TEST_F(BTreeTest, AStepAfterASearchDoesNotSearchTheLeafAgain) {
  using Key = std::array<uint8_t, 8>;
  int compares = 0;
  const QlnBTree::TQlnBTreeLess counting = [&compares](const void* a, const void* b, void*, bool&) {
    ++compares;
    return std::memcmp(a, b, 8) < 0;
  };
  TQlnBTree tree(&fs);
  // 512-byte pages: leaves of up to 50 keys, several of them.
  ASSERT_EQ(tree.NewFile("t.ind", 512, counting, user, sizeof user, kMode, 8), 0);
  for (uint64_t v = 10; v <= 3000; v += 10) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  ASSERT_GT(tree.Depth(), 1);
  struct TCase {
    uint64_t Searched, Found, Next;
  };
  for (const TCase c : {TCase{1500, 1500, 1510}, TCase{1505, 1510, 1520}, TCase{10, 10, 20}, TCase{2990, 2990, 3000},
                        TCase{0, 10, 20}}) {
    SCOPED_TRACE(c.Searched);
    Key key = MakeKey<8>(c.Searched);
    ASSERT_EQ(tree.FindKey(key.data()), _success);
    ASSERT_EQ(KeyValue(key), c.Found);
    compares = 0;
    ASSERT_EQ(tree.NextKey(key.data()), _success);
    EXPECT_EQ(KeyValue(key), c.Next);
    EXPECT_EQ(compares, 1);
  }
  // At a leaf's end the step goes on to the next leaf: every key once.
  uint64_t expected = 10;
  for (uint64_t v = 10; v < 3000; v += 10) {
    Key key = MakeKey<8>(v);
    ASSERT_EQ(tree.FindKey(key.data()), _success);
    ASSERT_EQ(tree.NextKey(key.data()), _success);
    ASSERT_EQ(KeyValue(key), expected += 10);
  }
  Key last = MakeKey<8>(3000);
  ASSERT_EQ(tree.FindKey(last.data()), _success);
  EXPECT_EQ(tree.NextKey(last.data()), _fault);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A smaller cache writes its changed pages before it lets them go; when
// that fails they stay.
TEST_F(BTreeTest, ShrinkingTheCacheWritesItsPages) {
  Build(512, 8, 51);
  {
    TQlnBTree readOnly(&fs);
    ASSERT_EQ(readOnly.Open("t.ind", MemLess(8), user, sizeof user, win::fmOpenRead | win::fmShareDenyNone), 0);
    ASSERT_EQ(readOnly.InsertKey(MakeKey<8>(60).data()), _success);  // page 2, no split
    ASSERT_EQ(readOnly.InsertKey(MakeKey<8>(0).data()), _success);   // page 3: page 2 goes to the cache
    EXPECT_EQ(readOnly.SetCacheSize(0), 3);
    EXPECT_GT(readOnly.CachedPages(), 0u);
    auto key = MakeKey<8>(60);  // the changed page is still served
    EXPECT_EQ(readOnly.FindKey(key.data()), _success);
    EXPECT_EQ(KeyValue(key), 60u);
    EXPECT_EQ(readOnly.Close(user, sizeof user, false), 3);
  }

  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  for (uint64_t v = 1; v <= 300; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  const std::string before = File();
  ASSERT_EQ(tree.SetCacheSize(0), 0);
  EXPECT_EQ(tree.CachedPages(), 0u);
  EXPECT_NE(File(), before);
  TQlnBTree other(&fs);
  ASSERT_EQ(tree.FlushHeader(), 0);
  ASSERT_EQ(tree.ClearPath(), 0);
  ASSERT_EQ(Reopen(other, 8), 0);
  std::array<uint8_t, 8> key{};
  int n = 0;
  for (auto r = other.FirstKey(key.data()); r == _success; r = other.NextKey(key.data())) ASSERT_EQ(KeyValue(key), uint64_t(++n));
  EXPECT_EQ(n, 300);
  EXPECT_EQ(other.Close(user, sizeof user, false), 0);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// Index files are not opened to check other handles' byte-range locks:
// the table's lock file keeps writers apart, so a byte lock that another
// handle holds on a page never fails the tree's reads or writes.
TEST_F(BTreeTest, PageTransfersIgnoreOtherHandlesByteRangeLocks) {
  Build(512, 8, 51);
  win::Handle other = win::FileOpen(dir.File("t.ind"), win::fmOpenReadWrite | win::fmShareDenyNone);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(win::LockFile(other, 2 * 512, 512));
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  auto key = MakeKey<8>(40);
  EXPECT_EQ(tree.FindKey(key.data()), _success);
  EXPECT_EQ(tree.InsertKey(MakeKey<8>(60).data()), _success);
  EXPECT_EQ(tree.Flush(user, sizeof user, 0), 0);
  tree.FileChanged();
  key = MakeKey<8>(60);
  EXPECT_EQ(tree.FindKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), 60u);
  ASSERT_TRUE(win::UnlockFile(other, 2 * 512, 512));
  EXPECT_TRUE(win::FileClose(other));
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// An insertion that takes pages writes nothing: the header goes to the
// file ahead of the first page written after it changed, so that the file
// never holds a page its header does not count. With the flag cleared (the
// index builder) only Flush and Close write it.
TEST_F(BTreeTest, HeaderWriteFlagControlsHeaderWrites) {
  for (const uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{flag});
    TQlnBTree tree(&fs);
    Create(tree, 512, 8);
    tree.HeaderWrite = flag;
    for (uint64_t v = 1; v <= 80; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    ASSERT_EQ(tree.Depth(), 2);
    EXPECT_EQ(File().size(), 512u);
    EXPECT_EQ(Word(File(), 6), 0);  // the header on disk still says empty
    ASSERT_EQ(tree.SetCacheSize(0), 0);  // the cached pages go out
    const std::string file = File();
    EXPECT_GT(file.size(), 512u);
    EXPECT_EQ(Word(file, 6), flag != 0 ? 2 : 0);
    EXPECT_EQ(Word(file, 8), flag != 0 ? tree.PageCount() : 0);
    EXPECT_LE(file.size(), (tree.PageCount() + 1u) * 512u);
    TQlnBTree copy(tree, &fs);
    EXPECT_EQ(copy.HeaderWrite, flag);
    EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
    EXPECT_EQ(Word(File(), 6), 2);
    EXPECT_EQ(Word(File(), 8), tree.PageCount());
  }
}

}  // namespace
