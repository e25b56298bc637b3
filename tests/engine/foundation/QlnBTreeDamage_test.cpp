// Damaged index files met while the tree changes: a change that would put
// keys where no search finds them is refused as damage (result 1) and every
// key that was found before is found afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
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
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
  }
}

}  // namespace

// A page in the middle of the tree that cannot stand where the walks meet
// it, while the paths to the first and the last key are sound: a zeroed
// leaf, or a leaf that names a child (a page of another level). Every
// search and every walk that reaches it answers damage (result 1), none
// finds nothing in silence.
TEST_F(BTreeDamageTest, AMiddlePageThatCannotStandThereIsDamage) {
  Build(512, 8, 200);
  uint16_t middle = 0;
  uint64_t inMiddle = 0;  // a key of that leaf
  {
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    ASSERT_EQ(tree.Depth(), 2);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);
    // The root's second item leads to a leaf between the first and the last.
    const std::string bytes = File();
    ASSERT_GE(Word(bytes, 512 + 2), 3);
    middle = Word(bytes, 512 + 4 + 10);
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), bytes.data() + middle * 512 + 4 + 2, 8);
    inMiddle = KeyValue(key);
  }
  ASSERT_GT(inMiddle, 1u);
  const std::string sound = File();
  struct Case {
    const char* what;
    bool zeroed;  // else the leaf's first child is set
  };
  for (const Case& c : {Case{"zeroed leaf", true}, Case{"leaf naming a child", false}}) {
    SCOPED_TRACE(c.what);
    qlntest::WriteHostFile(dir.File("t.ind"), sound);
    if (c.zeroed) {
      const std::string zeros(512, '\0');
      Patch(dir.File("t.ind"), middle * 512, zeros.data(), 512);
    } else {
      PatchWord(dir.File("t.ind"), middle * 512, 2);
    }
    TQlnBTree tree(&fs);
    ASSERT_EQ(Reopen(tree, 8), 0);
    std::array<uint8_t, 8> key = MakeKey<8>(1);
    ASSERT_EQ(tree.FirstKey(key.data()), _success);
    ASSERT_EQ(tree.LastKey(key.data()), _success);
    key = MakeKey<8>(inMiddle);
    EXPECT_EQ(tree.FindKey(key.data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    key = MakeKey<8>(inMiddle);
    EXPECT_EQ(tree.InsertKey(key.data()), _error);
    EXPECT_EQ(tree.ResultCode, 1);
    // A walk from the first key stops at the page with the error.
    auto r = tree.FirstKey(key.data());
    int steps = 0;
    while (r == _success && ++steps <= 200) r = tree.NextKey(key.data());
    EXPECT_EQ(r, _error);
    EXPECT_EQ(tree.ResultCode, 1);
    EXPECT_EQ(tree.Close(user, sizeof user, false), 0);  // nothing written
  }
}
