// Damaged index files met while the tree changes: a change that would put
// keys where no search finds them is refused as damage (result 1) and every
// key that was found before is found afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BTreeTesting.h"

namespace {

using namespace qlntest::btree;

class BTreeDamageTest : public BTreeFixture {};

// A deletion that leaves a leaf below N items balances it with a neighbour
// through the parent. The tree: the keys 10, 20, .., 510 give the root
// {3, 260 -> 2} over page 3 (10..250) and page 2 (270..510), 25 items each;
// ten more keys make the neighbour big enough to give an item, so that the
// deletion moves the neighbour's outer key up into the root. A neighbour
// whose outer key lies beyond the separator would move it there and take
// the leaf's keys out of every search's reach.
TEST_F(BTreeDamageTest, ANeighbourOutsideItsRangeIsDamage) {
  struct Case {
    const char* what;
    uint64_t firstExtra;  // ten more keys from here, step 10
    uint16_t page;        // the neighbour, and its item that is damaged
    int item;
    uint64_t value;
    uint64_t deleted;  // a key of the other leaf
  };
  const Case cases[] = {
      {"left neighbour with a key above the separator", 5, 3, 35, 300, 510},
      {"right neighbour with a key below the separator", 275, 2, 1, 200, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint64_t> leaf;  // the keys of the leaf that loses one
    {
      TQlnBTree tree(&fs);
      Create(tree, 512, 8);
      for (uint64_t v = 10; v <= 510; v += 10) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
      for (uint64_t v = c.firstExtra; v < c.firstExtra + 100; v += 10)
        ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
      ASSERT_EQ(tree.Depth(), 2);
      ASSERT_EQ(tree.PageCount(), 3);
      ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
    }
    for (uint64_t v = c.page == 3 ? 270 : 10; v <= (c.page == 3 ? 510u : 250u); v += 10)
      if (v != c.deleted) leaf.push_back(v);
    const auto bad = MakeKey<8>(c.value);
    Patch(dir.File("t.ind"), c.page * 512 + 4 + (c.item - 1) * 10 + 2, bad.data(), 8);

    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    EXPECT_EQ(tree.DeleteKey(MakeKey<8>(c.deleted).data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    for (int round = 0; round < 2; ++round) {
      for (uint64_t v : leaf) {
        auto key = MakeKey<8>(v);
        ASSERT_EQ(tree.FindKey(key.data()), _success) << v << " round " << round;
        EXPECT_EQ(KeyValue(key), v) << "round " << round;
      }
      ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
      ASSERT_EQ(Reopen(tree, 8), 0);
    }
    tree.Close(user, sizeof user, false);
  }
}

}  // namespace
