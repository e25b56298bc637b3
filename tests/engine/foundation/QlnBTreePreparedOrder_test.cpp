// An order that prepares its comparison from the user block: the tree
// compares only through the prepared form, takes it anew for every key
// operation (so that it follows the user block as each operation starts),
// and answers as a model of the keys does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "BTreeTesting.h"

namespace {

using namespace qlntest::btree;
using QlnBTree::TQlnBTreeLess;

constexpr uint16_t kKeySize = 8;
using Key = std::array<uint8_t, kKeySize>;

// memcmp order, ascending when the user block starts with 'a', else
// descending. The plain call reads the block every time; Prepare reads it
// once. Counts the calls of each form.
struct Counts {
  int Plain = 0;
  int Prepared = 0;
  int Prepares = 0;
};
class DirectedOrder {
 public:
  explicit DirectedOrder(Counts& counts) : counts_(&counts) {}
  bool operator()(const void* a, const void* b, void* user, bool&) {
    ++counts_->Plain;
    return Before(a, b, *static_cast<const char*>(user) == 'a');
  }
  TQlnBTreeLess::TPrepared Prepare(void* user) {
    ++counts_->Prepares;
    ascending_ = *static_cast<const char*>(user) == 'a';
    return {[](void* context, const void* a, const void* b, void*, bool&) {
              auto& self = *static_cast<DirectedOrder*>(context);
              ++self.counts_->Prepared;
              return Before(a, b, self.ascending_);
            },
            this};
  }

 private:
  static bool Before(const void* a, const void* b, bool ascending) {
    const int r = std::memcmp(a, b, kKeySize);
    return ascending ? r < 0 : r > 0;
  }
  Counts* counts_;
  bool ascending_ = true;
};

Key RandomKey(std::mt19937& random, uint32_t range) { return MakeKey<kKeySize>(random() % range); }

// The keys of the tree from FirstKey on through NextKey, and from LastKey
// back through PrevKey (reversed), which must agree.
std::vector<Key> Walk(TQlnBTree& tree) {
  std::vector<Key> forward, backward;
  Key k{};
  for (auto r = tree.FirstKey(k.data()); r == _success; r = tree.NextKey(k.data())) forward.push_back(k);
  for (auto r = tree.LastKey(k.data()); r == _success; r = tree.PrevKey(k.data())) backward.insert(backward.begin(), k);
  EXPECT_EQ(forward, backward);
  return forward;
}

class BTreePreparedOrderTest : public BTreeFixture {};

TEST_F(BTreePreparedOrderTest, AnswersAsTheModelInEitherDirection) {
  Counts counts;
  TQlnBTree tree(&fs);
  user[0] = 'a';
  // 128-byte pages (5..10 keys): a deep tree whose pages split and merge.
  ASSERT_EQ(tree.NewFile("t.ind", 128, DirectedOrder(counts), user, sizeof user, kMode, kKeySize), 0);
  for (const char direction : {'a', 'd'}) {
    SCOPED_TRACE(direction);
    // The direction changes on an empty tree, between operations.
    ASSERT_EQ(tree.Clear(), 0);
    user[0] = direction;
    auto before = [&](const Key& a, const Key& b) {
      const int r = std::memcmp(a.data(), b.data(), kKeySize);
      return direction == 'a' ? r < 0 : r > 0;
    };
    std::set<Key, decltype(before)> model(before);
    std::mt19937 random(direction);
    // Insertions and deletions at random over a small range, so that both
    // meet present and absent keys.
    for (int i = 0; i < 3000; ++i) {
      const Key k = RandomKey(random, 600);
      if (random() % 3 != 0) {
        ASSERT_EQ(tree.InsertKey(k.data()), model.insert(k).second ? _success : _fault);
      } else {
        ASSERT_EQ(tree.DeleteKey(k.data()), model.erase(k) == 1 ? _success : _fault);
      }
    }
    ASSERT_GT(tree.Depth(), 2);
    EXPECT_EQ(Walk(tree), std::vector<Key>(model.begin(), model.end()));
    // FindKey: the first key not before the probe.
    for (int i = 0; i < 300; ++i) {
      Key k = RandomKey(random, 620);
      const auto at = model.lower_bound(k);
      ASSERT_EQ(tree.FindKey(k.data()), at == model.end() ? _fault : _success);
      if (at != model.end()) {
        EXPECT_EQ(k, *at);
      }
    }
  }
  // Every comparison went through a prepared form, prepared per operation.
  EXPECT_EQ(counts.Plain, 0);
  EXPECT_GT(counts.Prepared, 0);
  EXPECT_GT(counts.Prepares, 6000);
  EXPECT_EQ(tree.Close(user, sizeof user, true), 0);
}

// An order without Prepare is called as it is.
TEST_F(BTreePreparedOrderTest, AnOrderWithoutPreparationIsCalledPlain) {
  int calls = 0;
  auto counting = [&calls](const void* a, const void* b, void*, bool&) {
    ++calls;
    return std::memcmp(a, b, kKeySize) < 0;
  };
  const TQlnBTreeLess order(counting);
  const TQlnBTreeLess::TPrepared prepared = order.Prepare(user);
  bool distinct = true;
  const Key one = MakeKey<kKeySize>(1), two = MakeKey<kKeySize>(2);
  EXPECT_TRUE(prepared(one.data(), two.data(), user, distinct));
  EXPECT_FALSE(prepared(two.data(), one.data(), user, distinct));
  EXPECT_EQ(calls, 2);
}

}  // namespace
