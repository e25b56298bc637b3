// The remembered leaves of a tree: sequences of insertions, deletions and
// in-place replacements run on a tree that uses them and on one that
// searches from the root every time (its cache is written back and dropped
// before each operation); both answer alike, end as the same file, and
// hold the keys of a model, also after reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "BTreeTesting.h"
#include "foundation/QlnBTree.h"

namespace {

using namespace qlntest::btree;
using QlnBTree::TQlnBTreeResultState;

// A key of 8 bytes: a value and a record number, each 32 bits big-endian,
// so that memcmp orders by value, then record number (as index keys do).
uint64_t LeafKey(uint32_t value, uint32_t recNo) { return uint64_t{value} << 32 | recNo; }

enum class Op { Insert, Delete, Replace };
struct Step {
  Op What;
  uint64_t A;
  uint64_t B = 0;  // Replace: the new key
};

// The key operations of one case.
struct Case {
  const char* Name;
  std::function<std::vector<Step>()> Steps;
  // At least this share of the operations found their leaf remembered.
  double MinHitShare;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

std::vector<Step> Inserts(const std::vector<uint32_t>& values) {
  std::vector<Step> steps;
  for (uint32_t v : values) steps.push_back({Op::Insert, LeafKey(v, v)});
  return steps;
}
std::vector<Step> Deletes(const std::vector<uint32_t>& values) {
  std::vector<Step> steps;
  for (uint32_t v : values) steps.push_back({Op::Delete, LeafKey(v, v)});
  return steps;
}
std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint32_t kKeys = 1500;

std::vector<uint32_t> Ascending(uint32_t from, uint32_t to, uint32_t step = 1) {
  std::vector<uint32_t> v;
  for (uint32_t i = from; i <= to; i += step) v.push_back(i);
  return v;
}
std::vector<uint32_t> Reversed(std::vector<uint32_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}
// Both ends in turn, meeting in the middle.
std::vector<uint32_t> Alternating(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t lo = from, hi = to; lo <= hi; ++lo, --hi) {
    v.push_back(lo);
    if (hi != lo) v.push_back(hi);
  }
  return v;
}

// A table's deletions as the record layer makes them: records 1..n whose
// value is valueOf(record), deleted from the highest multiple of ten down;
// the last record moves into each hole, its key taking the hole's record
// number (in place, else deleted and inserted).
std::vector<Step> MovedLast(uint32_t n, const std::function<uint32_t(uint32_t)>& valueOf) {
  std::vector<Step> steps;
  std::vector<uint32_t> values(n + 1);
  for (uint32_t r = 1; r <= n; ++r) {
    values[r] = valueOf(r);
    steps.push_back({Op::Insert, LeafKey(values[r], r)});
  }
  uint32_t count = n;
  for (uint32_t d = n - n % 10; d >= 10; d -= 10) {
    steps.push_back({Op::Delete, LeafKey(values[d], d)});
    if (d < count) {
      steps.push_back({Op::Replace, LeafKey(values[count], count), LeafKey(values[count], d)});
      values[d] = values[count];
    }
    --count;
  }
  return steps;
}

std::vector<Step> RandomSteps() {
  std::mt19937 rng(7);
  std::vector<uint32_t> values = Ascending(1, kKeys);
  std::shuffle(values.begin(), values.end(), rng);
  std::vector<Step> steps = Inserts(values);
  // Deletions and insertions of keys present and absent, mixed.
  std::uniform_int_distribution<uint32_t> pick(1, kKeys + 100);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t v = pick(rng);
    steps.push_back({i % 3 == 0 ? Op::Insert : Op::Delete, LeafKey(v, v)});
  }
  return steps;
}

// Keys toggled (inserted when absent, else deleted) at random inside a
// window that slides over the keys: a few neighbouring leaves, all
// remembered, split, merge, pass items to each other and give up keys that
// separate them, while the keys fill and open gaps in their ranges.
std::vector<Step> WindowSteps() {
  std::mt19937 rng(11);
  std::vector<Step> steps = Inserts(Ascending(4, 4 * kKeys, 4));
  std::set<uint32_t> present;
  for (uint32_t v = 4; v <= 4 * kKeys; v += 4) present.insert(v);
  std::uniform_int_distribution<int> offset(-60, 60);
  for (int i = 0; i < 6000; ++i) {
    const auto v = static_cast<uint32_t>(200 + i + offset(rng));
    const bool there = present.erase(v) == 1;
    if (!there) present.insert(v);
    steps.push_back({there ? Op::Delete : Op::Insert, LeafKey(v, v)});
  }
  return steps;
}

const Case kCases[] = {
    {"Ascending",
     [] {
       return Join(Join(Inserts(Ascending(1, kKeys)), Deletes(Ascending(1, kKeys, 3))),
                   Join(Inserts(Ascending(1, kKeys, 3)), Deletes(Ascending(2, kKeys, 2))));
     },
     0.6},
    {"Descending",
     [] {
       return Join(Join(Inserts(Reversed(Ascending(1, kKeys))), Deletes(Reversed(Ascending(1, kKeys, 3)))),
                   Join(Inserts(Reversed(Ascending(1, kKeys, 3))), Deletes(Reversed(Ascending(2, kKeys, 2)))));
     },
     0.6},
    {"Alternating",
     [] {
       return Join(Join(Inserts(Alternating(1, kKeys)), Deletes(Alternating(1, kKeys / 2))),
                   Inserts(Alternating(1, kKeys / 2)));
     },
     0.5},
    {"Random", RandomSteps, 0.0},
    {"SlidingWindow", WindowSteps, 0.4},
    {"MovedLastRecord", [] { return MovedLast(kKeys, [](uint32_t r) { return r; }); }, 0.5},
    // Values shared by four records: a moved key's new record number may
    // sort beyond a neighbour of the same value, so that it moves.
    {"MovedLastRecordSharedValues", [] { return MovedLast(kKeys, [](uint32_t r) { return (r * 7 % kKeys) / 4; }); },
     0.0},
};

// Pages of 512 bytes (25..50 keys) and of 128 bytes (6..12 keys: a tree
// four levels deep, whose inner pages split, merge and pass items too).
class BTreeLeafMemoryTest : public BTreeFixture, public testing::WithParamInterface<std::tuple<Case, uint16_t>> {
 protected:
  using Key8 = std::array<uint8_t, 8>;
  static Key8 Bytes(uint64_t k) { return MakeKey<8>(k); }

  void CreateAs(TQlnBTree& tree, const std::string& name) {
    ASSERT_EQ(tree.NewFile(name, std::get<1>(GetParam()), MemLess(8), user, sizeof user, kMode, 8), 0);
  }
  std::string FileOf(const std::string& name) { return qlntest::ReadHostFile(dir.File(name)); }
  // The file with the unused bytes of its tree pages (after the last
  // item) zeroed: they hold whatever the page buffer held before.
  static std::string UsedBytes(std::string f) {
    const uint16_t pageSize = Word(f, 0), itemSize = Word(f, 4), pageCount = Word(f, 8);
    for (size_t page = 1; page <= pageCount && (page + 1) * pageSize <= f.size(); ++page) {
      const size_t at = page * pageSize;
      const size_t used = std::min<size_t>(pageSize, 4 + size_t{Word(f, at + 2)} * itemSize);
      std::fill(f.begin() + static_cast<std::ptrdiff_t>(at + used), f.begin() + static_cast<std::ptrdiff_t>(at + pageSize),
                '\0');
    }
    return f;
  }

  static std::vector<uint64_t> Walk(TQlnBTree& tree) {
    std::vector<uint64_t> keys;
    if (tree.Depth() == 0) return keys;
    Key8 k{};
    for (auto r = tree.FirstKey(k.data()); r == _success; r = tree.NextKey(k.data())) keys.push_back(KeyValue(k));
    return keys;
  }
};

TEST_P(BTreeLeafMemoryTest, SameTreeAsSearchesFromTheRoot) {
  TQlnBTree near(&fs);
  TQlnBTree root(&fs);
  CreateAs(near, "near.ind");
  CreateAs(root, "root.ind");
  std::set<uint64_t> model;
  int inPlace = 0, moved = 0;
  uint16_t deepest = 0;
  const Case& c = std::get<0>(GetParam());
  const std::vector<Step> steps = c.Steps();
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    ASSERT_EQ(root.ClearPath(), 0);
    const Key8 a = Bytes(s.A);
    const Key8 b = Bytes(s.B);
    switch (s.What) {
      case Op::Insert: {
        const TQlnBTreeResultState expected = model.insert(s.A).second ? _success : _fault;
        ASSERT_EQ(near.InsertKey(a.data()), expected);
        ASSERT_EQ(root.InsertKey(a.data()), expected);
        break;
      }
      case Op::Delete: {
        const TQlnBTreeResultState expected = model.erase(s.A) == 1 ? _success : _fault;
        ASSERT_EQ(near.DeleteKey(a.data()), expected);
        ASSERT_EQ(root.DeleteKey(a.data()), expected);
        break;
      }
      case Op::Replace: {
        const TQlnBTreeResultState r = near.ReplaceKey(a.data(), b.data());
        ASSERT_EQ(root.ReplaceKey(a.data(), b.data()), r);
        // In place only where the model's neighbours of the old key leave
        // room for the new one.
        const auto at = model.find(s.A);
        ASSERT_NE(at, model.end());
        const bool fits = (at == model.begin() || *std::prev(at) < s.B) &&
                          (std::next(at) == model.end() || s.B < *std::next(at));
        if (!fits) {
          ASSERT_EQ(r, _fault);
        }
        model.erase(at);
        model.insert(s.B);
        if (r == _success) {
          ++inPlace;
          break;
        }
        ++moved;
        ASSERT_EQ(root.ClearPath(), 0);
        ASSERT_EQ(near.DeleteKey(a.data()), _success);
        ASSERT_EQ(root.DeleteKey(a.data()), _success);
        ASSERT_EQ(root.ClearPath(), 0);
        ASSERT_EQ(near.InsertKey(b.data()), _success);
        ASSERT_EQ(root.InsertKey(b.data()), _success);
        break;
      }
    }
    deepest = std::max(deepest, near.Depth());
  }
  EXPECT_EQ(root.LeafHits(), 0u);
  EXPECT_GT(near.LeafHits(), 0u);
  EXPECT_GE(near.LeafHits(), c.MinHitShare * static_cast<double>(steps.size()));
  if (c.MinHitShare > 0) {
    EXPECT_GE(deepest, std::get<1>(GetParam()) == 128 ? 4 : 2);
  }
  const std::string name = c.Name;
  if (name.starts_with("MovedLastRecord")) {
    EXPECT_GT(inPlace, 0);
  }
  if (name == "MovedLastRecordSharedValues") {
    EXPECT_GT(moved, 0);
  }

  const std::vector<uint64_t> expected(model.begin(), model.end());
  EXPECT_EQ(Walk(near), expected);
  ASSERT_EQ(near.Close(user, sizeof user, true), 0);
  ASSERT_EQ(root.Close(user, sizeof user, true), 0);
  const std::string file = FileOf("near.ind");
  EXPECT_TRUE(UsedBytes(file) == UsedBytes(FileOf("root.ind"))) << "the two trees differ";
  EXPECT_EQ(CheckTreeFile(file, 8), expected);

  // Reopened, the tree holds the model's keys and goes on working on them.
  ASSERT_EQ(near.Open("near.ind", MemLess(8), user, sizeof user, kMode), 0);
  EXPECT_EQ(Walk(near), expected);
  std::vector<uint64_t> after = expected;
  for (size_t i = 0; i < after.size(); i += 2) ASSERT_EQ(near.DeleteKey(Bytes(after[i]).data()), _success);
  std::erase_if(after, [&, i = size_t{0}](uint64_t) mutable { return i++ % 2 == 0; });
  EXPECT_EQ(Walk(near), after);
  ASSERT_EQ(near.Close(user, sizeof user, true), 0);
  EXPECT_EQ(CheckTreeFile(FileOf("near.ind"), 8), after);
}

INSTANTIATE_TEST_SUITE_P(Sequences, BTreeLeafMemoryTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(uint16_t{512}, uint16_t{128})),
                         [](const testing::TestParamInfo<std::tuple<Case, uint16_t>>& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A replacement that would put the key out of order changes nothing; one
// between the neighbours changes the entry alone.
TEST_F(BTreeFixture, ReplaceKeyKeepsTheOrder) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  std::set<uint64_t> model;
  for (uint64_t v = 10; v <= 500; v += 10) {
    ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
    model.insert(v);
  }
  ASSERT_EQ(tree.Depth(), 1);
  const uint16_t pages = tree.PageCount();
  struct {
    uint64_t Old, New;
    TQlnBTreeResultState Expected;
  } const table[] = {
      {250, 255, _success},  // between 240 and 260
      {255, 259, _success},
      {259, 260, _fault},    // equal to the next key
      {259, 240, _fault},    // equal to the previous key
      {259, 9999, _fault},   // beyond the last key
      {777, 778, _fault},    // absent
      {10, 1, _success},     // the first key: no lower neighbour
      {500, 9999, _success}, // the last key: no upper neighbour
  };
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message() << row.Old << " -> " << row.New);
    EXPECT_EQ(tree.ReplaceKey(MakeKey<8>(row.Old).data(), MakeKey<8>(row.New).data()), row.Expected);
    if (row.Expected == _success) {
      model.erase(row.Old);
      model.insert(row.New);
    }
  }
  EXPECT_EQ(tree.PageCount(), pages);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  EXPECT_EQ(CheckTreeFile(File(), 8), std::vector<uint64_t>(model.begin(), model.end()));
}

// A replacement found by a search from the root (nothing remembered) is
// bounded at a leaf's first and last entry by the separators of the
// parents: a new key beyond them is refused, one inside them is taken.
TEST_F(BTreeFixture, ReplaceKeyFromTheRootKeepsTheOrderAtLeafEdges) {
  TQlnBTree tree(&fs);
  Create(tree, 512, 8);
  constexpr uint64_t kLast = 30000;
  for (uint64_t v = 10; v <= kLast; v += 10) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  ASSERT_GE(tree.Depth(), 3);
  // Each replacement starts from the file, with no page or leaf remembered.
  auto replace = [&](uint64_t from, uint64_t to) {
    EXPECT_EQ(tree.Flush(user, sizeof user, 0), 0);
    tree.FileChanged();
    return tree.ReplaceKey(MakeKey<8>(from).data(), MakeKey<8>(to).data());
  };
  int taken = 0;
  for (uint64_t v = 10; v <= kLast; v += 10) {
    SCOPED_TRACE(v);
    // Past the next key or before the previous one: refused wherever those
    // stand (the same leaf, or a parent above a leaf's edge).
    if (v < kLast) {
      EXPECT_EQ(replace(v, v + 15), _fault);
    }
    if (v > 10) {
      EXPECT_EQ(replace(v, v - 15), _fault);
    }
    // Between the neighbours: taken in a leaf, refused in an inner page.
    const TQlnBTreeResultState r = replace(v, v + 5);
    ASSERT_NE(r, _error);
    if (r == _success) {
      ++taken;
      EXPECT_EQ(replace(v + 5, v), _success);
    }
  }
  EXPECT_GT(taken, 0);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  std::vector<uint64_t> expected;
  for (uint64_t v = 10; v <= kLast; v += 10) expected.push_back(v);
  EXPECT_EQ(CheckTreeFile(File(), 8), expected);
}

// Another writer changes the file: Update (as the table layer calls it
// then) forgets the remembered leaves with the cached pages, so that no
// operation takes a leaf the file no longer has.
TEST_F(BTreeFixture, ForgottenWhenTheFileChanges) {
  Build(512, 8, 1000);
  TQlnBTree tree(&fs);
  ASSERT_EQ(Reopen(tree, 8), 0);
  // Three keys at the right edge: at most one of them splits the leaf.
  for (uint64_t v = 2001; v <= 2003; ++v) ASSERT_EQ(tree.InsertKey(MakeKey<8>(v).data()), _success);
  const uint32_t hits = tree.LeafHits();
  EXPECT_GT(hits, 0u);
  ASSERT_EQ(tree.Flush(user, sizeof user, 0), 0);

  // Another writer empties the tree and fills it anew with other keys.
  {
    TQlnBTree other(&fs);
    ASSERT_EQ(Reopen(other, 8), 0);
    ASSERT_EQ(other.Clear(), 0);
    for (uint64_t v = 5000; v >= 3000; --v) ASSERT_EQ(other.InsertKey(MakeKey<8>(v).data()), _success);
    ASSERT_EQ(other.Close(user, sizeof user, true), 0);
  }
  ASSERT_EQ(tree.Update(user, sizeof user, 0), 0);
  // Near the keys it remembered: a stale leaf would take it.
  ASSERT_EQ(tree.InsertKey(MakeKey<8>(2004).data()), _success);
  EXPECT_EQ(tree.LeafHits(), hits);
  EXPECT_EQ(tree.DeleteKey(MakeKey<8>(2001).data()), _fault);
  ASSERT_EQ(tree.Close(user, sizeof user, true), 0);
  std::vector<uint64_t> expected{2004};
  for (uint64_t v = 3000; v <= 5000; ++v) expected.push_back(v);
  EXPECT_EQ(CheckTreeFile(File(), 8), expected);
}

}  // namespace
