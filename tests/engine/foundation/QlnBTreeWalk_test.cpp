// Walking a range of keys in runs (TQlnBTree::WalkRange) against a model of
// the keys, and on damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BTreeTesting.h"

namespace {

using namespace qlntest::btree;

class BTreeWalkTest : public BTreeFixture {
 protected:
  struct TWalk {
    QlnBTree::TQlnBTreeResultState Result;
    std::vector<uint64_t> Keys;
    size_t Runs = 0;
  };
  static TWalk Walk(TQlnBTree& tree, std::optional<uint64_t> from, std::optional<uint64_t> to) {
    TWalk w;
    const auto fromKey = MakeKey<8>(from.value_or(0));
    const auto toKey = MakeKey<8>(to.value_or(0));
    w.Result = tree.WalkRange(from ? fromKey.data() : nullptr, to ? toKey.data() : nullptr,
                              [&](const uint8_t* keys, int count) {
                                ++w.Runs;
                                for (int i = 0; i < count; ++i, keys += tree.ItemSize()) {
                                  std::array<uint8_t, 8> k{};
                                  std::memcpy(k.data(), keys, k.size());
                                  w.Keys.push_back(KeyValue(k));
                                }
                              });
    return w;
  }
  static std::vector<uint64_t> Expected(const std::set<uint64_t>& model, std::optional<uint64_t> from,
                                        std::optional<uint64_t> to) {
    std::vector<uint64_t> keys;
    for (auto it = from ? model.lower_bound(*from) : model.begin(); it != model.end() && (!to || *it <= *to); ++it)
      keys.push_back(*it);
    return keys;
  }
};

// Every start (keys of leaves and of inner pages, values between keys) with
// ranges that end inside a leaf, on a separator, at the last key or beyond
// it, on a tree of several levels whose pages insertions and deletions in
// no order left uneven.
TEST_F(BTreeWalkTest, RangesMatchTheModel) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);  // up to 50 keys a page
  std::set<uint64_t> model;
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i) {
    const uint64_t v = 10 * (1 + random() % 4000);
    if (model.insert(v).second) {
      ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    }
  }
  for (int i = 0; i < 1500; ++i) {
    const uint64_t v = 10 * (1 + random() % 4000);
    if (model.erase(v) == 1) {
      ASSERT_EQ(tree.DeleteKey(MakeKey<8>(v).data()), _success);
    }
  }
  ASSERT_GE(tree.Depth(), 3);
  const uint64_t last = *model.rbegin();

  const TWalk all = Walk(tree, std::nullopt, std::nullopt);
  EXPECT_EQ(all.Result, _success);
  EXPECT_EQ(all.Keys, Expected(model, std::nullopt, std::nullopt));
  // Leaf by leaf: a run for each leaf (at least MinItems keys) and at most
  // one for the key of an inner page after it.
  EXPECT_LE(all.Runs * tree.MinItems(), 2 * all.Keys.size());

  // Starts on keys (multiples of 10) and between them.
  for (uint64_t from = 0; from <= last + 20; from += 35) {
    for (const uint64_t span : {0, 10, 170, 2000}) {
      SCOPED_TRACE(testing::Message() << from << " + " << span);
      const TWalk w = Walk(tree, from, from + span);
      ASSERT_EQ(w.Result, _success);
      ASSERT_EQ(w.Keys, Expected(model, from, from + span));
    }
    if (from % 700 != 0) continue;
    const TWalk open = Walk(tree, from, std::nullopt);
    ASSERT_EQ(open.Result, _success);
    ASSERT_EQ(open.Keys, Expected(model, from, std::nullopt));
  }
  struct Case {
    const char* what;
    std::optional<uint64_t> from, to;
  };
  const Case cases[] = {
      {"up to a bound below the first key", std::nullopt, 5},
      {"an end before the start", 500, 400},
      {"a start beyond the last key", last + 1, std::nullopt},
      {"up to the last key", std::nullopt, last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TWalk w = Walk(tree, c.from, c.to);
    EXPECT_EQ(w.Result, _success);
    EXPECT_EQ(w.Keys, Expected(model, c.from, c.to));
  }
  // The walk leaves the tree as it found it: steps and changes go on.
  std::array<uint8_t, 8> key = MakeKey<8>(*model.begin());
  ASSERT_EQ(tree.NextKey(key.data()), _success);
  EXPECT_EQ(KeyValue(key), *std::next(model.begin()));
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(5).data()), _success);
  EXPECT_EQ(Walk(tree, std::nullopt, 5).Keys, std::vector<uint64_t>{5});
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

TEST_F(BTreeWalkTest, EmptyTreeAndRootLeaf) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  TWalk w = Walk(tree, std::nullopt, std::nullopt);
  EXPECT_EQ(w.Result, _success);
  EXPECT_TRUE(w.Keys.empty());
  for (uint64_t v = 1; v <= 30; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  ASSERT_EQ(tree.Depth(), 1);
  w = Walk(tree, 7, 12);
  EXPECT_EQ(w.Keys, (std::vector<uint64_t>{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(w.Runs, 1u);
  EXPECT_EQ(Walk(tree, 30, 99).Keys, std::vector<uint64_t>{30});
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// A damaged page stops the walk with error 1; what came before it is
// strictly ascending, and a page that names itself as its child does not
// keep the walk going.
TEST_F(BTreeWalkTest, DamageStopsTheWalk) {
  // Sequential keys: page 2 is the leftmost leaf, the root's first item
  // (at 516) leads to page 3.
  const auto lastKeyOfPage2 = [](const std::string& file) {
    return int64_t{2 * 512 + 4 + (Word(file, 2 * 512 + 2) - 1) * 10 + 2 + 6};
  };
  struct Case {
    const char* what;
    std::function<int64_t(const std::string&)> pos;
    uint16_t value;
  };
  const Case cases[] = {
      {"a leaf whose last key lies above its parent's bound", lastKeyOfPage2, 0xFFFF},
      {"a leaf count above max items", [](const std::string&) { return int64_t{2 * 512 + 2}; }, 0xFFFF},
      {"the root naming itself as a child", [](const std::string&) { return int64_t{516}; }, 1},
      {"a child beyond the pages", [](const std::string&) { return int64_t{516}; }, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(512, 8, 200);
    PatchWord(dir.File("t.ind"), c.pos(File()), c.value);
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    const TWalk w = Walk(tree, std::nullopt, std::nullopt);
    EXPECT_EQ(w.Result, _error);
    EXPECT_EQ(tree.ResultCode, 1);
    EXPECT_LT(w.Keys.size(), 200u);
    for (size_t i = 1; i < w.Keys.size(); ++i) EXPECT_LT(w.Keys[i - 1], w.Keys[i]);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

}  // namespace
