#include "foundation/QlnSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/QlnBTree.h"
#include "platform/RtlExceptions.h"

namespace {

using QlnSort::TQlnSorter;
using QlnStack::TQlnStack;

bool IntLess(const void* a, const void* b, void*, bool&) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y;
}

class SorterTest : public testing::Test {
 protected:
  void Add(int32_t v) { sorter.ToSort(&v, sizeof(v)); }
  std::vector<int32_t> Drain() {
    std::vector<int32_t> out;
    while (!sorter.SortEmpty()) {
      int32_t v;
      sorter.FromSort(&v);
      out.push_back(v);
    }
    return out;
  }

  TQlnStack stack;
  TQlnSorter sorter{stack};
};

TEST_F(SorterTest, SortsAndReadsAgain) {
  std::vector<int32_t> values(1000);
  for (int32_t i = 0; i < 1000; ++i) values[i] = i * 7919 % 1000;
  sorter.InitSort();
  for (int32_t v : values) Add(v);
  sorter.SortStart(IntLess);
  std::vector<int32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Drain(), sorted);
  EXPECT_FALSE(sorter.EndFlag());
  int32_t v = -1;
  sorter.FromSort(&v);
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(sorter.EndFlag());
  sorter.ToStart();
  EXPECT_EQ(Drain(), sorted);
  sorter.ExitSort();
  EXPECT_EQ(stack.GetStackPosition(), 0u);
}

TEST_F(SorterTest, EmptyAndSingleRuns) {
  sorter.InitSort();
  sorter.SortStart(IntLess);
  EXPECT_TRUE(sorter.SortEmpty());
  int32_t v = 5;
  sorter.FromSort(&v);
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(sorter.EndFlag());
  sorter.ClearSort();
  EXPECT_FALSE(sorter.EndFlag());
  Add(42);
  sorter.SortStart(IntLess);
  EXPECT_EQ(Drain(), std::vector<int32_t>{42});
  sorter.ExitSort();
}

// Items keep their own sizes; the user pointer of InitSortVar reaches every
// comparison.
// A key order that decodes its order from the user data: the sorter
// prepares it once per sort for the run's user pointer and compares with
// the preparation, never through the order itself.
struct TCountedOrder {
  struct TCounts {
    int Prepares = 0;
    int PlainCalls = 0;
    int PreparedCalls = 0;
    void* PreparedFor = nullptr;
  };
  TCounts* Counts;
  bool operator()(const void* a, const void* b, void*, bool& flag) {
    ++Counts->PlainCalls;
    return IntLess(a, b, nullptr, flag);
  }
  QlnBTree::TQlnBTreeLess::TPrepared Prepare(void* user) {
    ++Counts->Prepares;
    Counts->PreparedFor = user;
    return {[](void* context, const void* a, const void* b, void*, bool& flag) {
              ++static_cast<TCounts*>(context)->PreparedCalls;
              return IntLess(a, b, nullptr, flag);
            },
            Counts};
  }
};

TEST_F(SorterTest, AKeyOrderIsPreparedOnceForTheRun) {
  int header = 0;  // stands for the index header the order decodes
  // Records, records by leading words (every word equal: all ties go to
  // the order), and items of mixed sizes (the arena's sort).
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TCountedOrder::TCounts counts;
    const QlnBTree::TQlnBTreeLess order = TCountedOrder{&counts};
    sorter.InitSort();
    sorter.InitSortVar(&header);
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 200; ++i) values.push_back(i * 7919 % 200);
    if (way == 1) {
      for (int32_t v : values) {
        uint8_t item[16] = {};
        std::memcpy(item, &v, 4);
        item[12] = 1;  // a word is given; the word (bytes 4..11) is 0 in all
        sorter.ToSort(item, sizeof item);
      }
      sorter.SortStart(QlnSort::TQlnLessEvent(order), 4, 12);
    } else {
      for (int32_t v : values) Add(v);
      if (way == 2) {
        const int64_t wide = 1000;  // another size: the run moves to the arena
        sorter.ToSort(&wide, sizeof wide);
        values.push_back(1000);
      }
      sorter.SortStart(QlnSort::TQlnLessEvent(order));
    }
    std::vector<int32_t> out;
    while (!sorter.SortEmpty()) {
      uint8_t item[16] = {};
      sorter.FromSort(item);
      int32_t v;
      std::memcpy(&v, item, 4);
      out.push_back(v);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(out, values);
    EXPECT_EQ(counts.Prepares, 1);
    EXPECT_EQ(counts.PreparedFor, &header);
    EXPECT_GT(counts.PreparedCalls, 0);
    EXPECT_EQ(counts.PlainCalls, 0);
    sorter.ExitSort();
  }
}

TEST_F(SorterTest, VariableSizedItemsAndUserPointer) {
  struct Ctx {
    int calls = 0;
  } ctx;
  auto byText = [](const void* a, const void* b, void* user, bool&) {
    ++static_cast<Ctx*>(user)->calls;
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
  };
  sorter.InitSort();
  sorter.InitSortVar(&ctx);
  for (const char* s : {"pear", "fig", "banana", "kiwi", "apple"})
    sorter.ToSort(s, static_cast<int16_t>(std::strlen(s) + 1));
  sorter.SortStart(byText);
  EXPECT_GT(ctx.calls, 0);
  std::vector<std::string> out;
  char buf[16];
  while (!sorter.SortEmpty()) {
    sorter.FromSort(buf);
    out.emplace_back(buf);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"apple", "banana", "fig", "kiwi", "pear"}));
  sorter.ExitSort();
}

TEST_F(SorterTest, NestedRunRestoresTheOuterRun) {
  sorter.InitSort();
  for (int32_t v : {3, 1, 2}) Add(v);
  sorter.SortStart(IntLess);
  int32_t first;
  sorter.FromSort(&first);
  EXPECT_EQ(first, 1);
  int outerUser = 0;
  sorter.InitSortVar(&outerUser);

  sorter.InitSort();
  for (int32_t v : {30, 10, 20}) Add(v);
  sorter.SortStart(IntLess);
  EXPECT_EQ(Drain(), (std::vector<int32_t>{10, 20, 30}));
  sorter.ExitSort();

  void* seen = nullptr;
  auto recordUser = [&](const void* a, const void* b, void* user, bool& flag) {
    seen = user;
    return IntLess(a, b, user, flag);
  };
  EXPECT_EQ(Drain(), (std::vector<int32_t>{2, 3}));
  sorter.ToStart();
  EXPECT_EQ(Drain(), (std::vector<int32_t>{1, 2, 3}));
  sorter.SortStart(recordUser);
  EXPECT_EQ(seen, &outerUser);
  sorter.ExitSort();
  EXPECT_EQ(stack.GetStackPosition(), 0u);
}

TEST_F(SorterTest, ExitSortNeedsItsEntriesOnTop) {
  sorter.InitSort();
  int16_t stray = 1;
  stack.Push(&stray, sizeof(stray));
  EXPECT_THROW(sorter.ExitSort(), rtl::EAssertionFailed);
}

// The sorter reports that it is full instead of failing: the overflow flag
// is set, nothing more is added, and the enclosing run keeps its own flag.
TEST_F(SorterTest, OverflowFlagAtTheMemoryLimit) {
  sorter.InitSort();
  Add(1);
  size_t perItem = sorter.MemoryUsed();
  sorter.SetMemoryLimit(perItem * 3);
  Add(2);
  Add(3);
  EXPECT_FALSE(sorter.Overflow());

  sorter.InitSort();
  Add(4);
  EXPECT_TRUE(sorter.Overflow());
  sorter.SetMemoryLimit(0);
  Add(5);  // a run that overflowed stays overflowed
  sorter.SortStart(IntLess);
  EXPECT_TRUE(sorter.SortEmpty());
  sorter.ExitSort();

  EXPECT_FALSE(sorter.Overflow());
  sorter.SortStart(IntLess);
  EXPECT_EQ(Drain(), (std::vector<int32_t>{1, 2, 3}));
  sorter.ClearSort();
  EXPECT_EQ(sorter.MemoryUsed(), 0u);
  sorter.ExitSort();
}

// Equal items leave the sort ordered by their position with its bits
// reversed (the merge sort deals items alternately to two halves), however
// the items are kept and sorted: small items of one size as records (merged,
// or heap-sorted in place when the scratch does not fit under the memory
// limit), large ones as arena items (an array of them, or the linked items
// themselves).
struct Tagged {
  int32_t key;
  int32_t tag;
};

bool TaggedLess(const void* a, const void* b, void*, bool&) {
  return static_cast<const Tagged*>(a)->key < static_cast<const Tagged*>(b)->key;
}

std::vector<int32_t> SortTags(TQlnSorter& sorter, const std::vector<Tagged>& items, bool inPlace,
                              int16_t size = sizeof(Tagged)) {
  std::vector<uint8_t> item(size, 0xA5);
  sorter.InitSort();
  for (const Tagged& t : items) {
    std::memcpy(item.data(), &t, sizeof t);
    sorter.ToSort(item.data(), size);
  }
  if (inPlace) sorter.SetMemoryLimit(sorter.MemoryUsed() + 1);
  sorter.SortStart(TaggedLess);
  sorter.SetMemoryLimit(0);
  std::vector<int32_t> tags;
  while (!sorter.SortEmpty()) {
    std::fill(item.begin(), item.end(), 0);
    sorter.FromSort(item.data());
    Tagged t;
    std::memcpy(&t, item.data(), sizeof t);
    tags.push_back(t.tag);
    if (size > 8) {
      EXPECT_EQ(item.back(), 0xA5);  // the whole item comes back
    }
  }
  sorter.ExitSort();
  return tags;
}

TEST_F(SorterTest, EqualItemsComeOutInBitReversedOrder) {
  for (int16_t size : {int16_t{8}, int16_t{64}}) {
    SCOPED_TRACE(size);
    for (bool inPlace : {false, true}) {
      EXPECT_EQ(SortTags(sorter, {{5, 0}, {5, 1}, {5, 2}}, inPlace, size), (std::vector<int32_t>{0, 2, 1}));
      EXPECT_EQ(SortTags(sorter, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {1, 4}}, inPlace, size),
                (std::vector<int32_t>{4, 0, 2, 1, 3}));
    }
    std::mt19937 random(7);
    for (size_t n : {2u, 7u, 64u, 1000u, 4097u}) {
      std::vector<Tagged> items(n);
      for (size_t i = 0; i < n; ++i) items[i] = {static_cast<int32_t>(random() % 5), static_cast<int32_t>(i)};
      std::vector<int32_t> viaArray = SortTags(sorter, items, false, size);
      EXPECT_EQ(viaArray, SortTags(sorter, items, true, size)) << n;
      EXPECT_EQ(viaArray, SortTags(sorter, items, false, 8)) << n;
      for (size_t i = 1; i < n; ++i) ASSERT_LE(items[viaArray[i - 1]].key, items[viaArray[i]].key);
    }
  }
}

// Items with leading words come out in the very order of the sort without
// them: equal items too, items without a word among those with one, equal
// words of different items, arrays larger than the merge's cache blocks,
// the arrays not fitting under the memory limit, and arena items.
TEST_F(SorterTest, LeadingWordsGiveTheOrderOfTheComparison) {
  // key, tag, then at 8 the word (the key's upper bits, so different words
  // order as their keys) and at 16 whether it is given.
  constexpr size_t kWordAt = 8, kGivenAt = 16;
  int calls = 0;
  const QlnSort::TQlnLessEvent less = [&calls](const void* a, const void* b, void* user, bool& flag) {
    ++calls;
    return TaggedLess(a, b, user, flag);
  };
  auto sortTags = [&](const std::vector<Tagged>& items, bool words, size_t limit, bool arena) {
    std::vector<uint8_t> item(24, 0);
    std::mt19937 random(11);
    sorter.InitSort();
    for (const Tagged& t : items) {
      std::memcpy(item.data(), &t, sizeof t);
      const uint64_t word = static_cast<uint32_t>(t.key ^ INT32_MIN) >> 4;
      std::memcpy(item.data() + kWordAt, &word, sizeof word);
      item[kGivenAt] = random() % 8 != 0 ? 1 : 0;
      sorter.ToSort(item.data(), 20);
    }
    if (arena) sorter.ToSort(item.data(), 24);  // an item of another size
    if (limit != 0) sorter.SetMemoryLimit(sorter.MemoryUsed() + limit);
    calls = 0;
    if (words)
      sorter.SortStart(less, kWordAt, kGivenAt);
    else
      sorter.SortStart(less);
    sorter.SetMemoryLimit(0);
    std::vector<int32_t> tags;
    while (!sorter.SortEmpty()) {
      sorter.FromSort(item.data());
      Tagged t;
      std::memcpy(&t, item.data(), sizeof t);
      tags.push_back(t.tag);
    }
    sorter.ExitSort();
    return std::pair{tags, calls};
  };
  std::mt19937 random(5);
  for (size_t n : {2u, 9u, 1000u, 40000u}) {
    for (int32_t keys : {3, 200, 1 << 30}) {
      SCOPED_TRACE(std::to_string(n) + " items, keys below " + std::to_string(keys));
      std::vector<Tagged> items(n);
      for (size_t i = 0; i < n; ++i) items[i] = {static_cast<int32_t>(random() % keys) - keys / 2, static_cast<int32_t>(i)};
      const auto [plain, plainCalls] = sortTags(items, false, 0, false);
      const auto [led, ledCalls] = sortTags(items, true, 0, false);
      EXPECT_EQ(led, plain);
      for (size_t i = 1; i < n; ++i) ASSERT_LE(items[plain[i - 1]].key, items[plain[i]].key);
      // Distinct words decide without the comparison.
      if (keys == 1 << 30 && n > 100) {
        EXPECT_LT(ledCalls, plainCalls / 2);
      }
      EXPECT_EQ(sortTags(items, true, 1, false).first, plain);
      if (n <= 1000) {
        EXPECT_EQ(sortTags(items, true, 0, true).first, sortTags(items, false, 0, true).first);
      }
    }
  }
  // A word or flag outside the items.
  sorter.InitSort();
  Add(1);
  Add(2);
  EXPECT_THROW(sorter.SortStart(less, 0, 0), rtl::EAssertionFailed);
  sorter.ExitSort();
}

// Items of one size are kept as records until one of another size comes:
// then they move, in their order, to where items of any size are kept, also
// in the middle of reading a sorted run.
TEST_F(SorterTest, AnItemOfAnotherSizeJoinsTheRun) {
  sorter.InitSort();
  for (int32_t v = 999; v >= 0; --v) Add(v);
  const size_t recordsUsed = sorter.MemoryUsed();
  int16_t small = 5000;
  sorter.ToSort(&small, sizeof small);
  EXPECT_GT(sorter.MemoryUsed(), recordsUsed);
  auto mixedLess = [](const void* a, const void* b, void*, bool&) {
    // Every item starts with a little-endian number; the short one is 16 bits.
    int32_t x = 0, y = 0;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, b, 2);
    return x < y;
  };
  sorter.SortStart(mixedLess);
  std::vector<int32_t> out;
  while (!sorter.SortEmpty()) {
    int32_t v = 0;
    sorter.FromSort(&v);
    out.push_back(v & 0xFFFF);
  }
  ASSERT_EQ(out.size(), 1001u);
  for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(out[i], i);
  EXPECT_EQ(out[1000], 5000);
  sorter.ExitSort();

  sorter.InitSort();
  for (int32_t v : {30, 10, 20}) Add(v);
  sorter.SortStart(IntLess);
  int32_t v = 0;
  sorter.FromSort(&v);
  EXPECT_EQ(v, 10);
  sorter.ToSort(&small, sizeof small);  // the read goes on where it was
  sorter.FromSort(&v);
  EXPECT_EQ(v, 20);
  sorter.ClearSort();
  EXPECT_EQ(sorter.MemoryUsed(), 0u);
  sorter.ExitSort();
}

// A run sorted by its words is read through the positions of its items.
// Reading again, an item of the same or of another size added midway (the
// read goes on where it was, the new item comes last), a run nested in
// between, and a count announced right or wrong with Expect leave what
// comes out as it was, and the run's memory goes with it.
TEST_F(SorterTest, ARunSortedByWordsReadsOnWhateverComesBetween) {
  // An item: the value, at 4 its word, at 12 whether the word is given.
  constexpr size_t kWordAt = 4, kGivenAt = 12, kSize = 13;
  auto add = [&](int32_t v) {
    uint8_t item[kSize];
    std::memcpy(item, &v, 4);
    const uint64_t word = static_cast<uint32_t>(v) ^ 0x80000000u;
    std::memcpy(item + kWordAt, &word, 8);
    item[kGivenAt] = 1;
    sorter.ToSort(item, kSize);
  };
  auto read = [&](size_t most) {
    std::vector<int32_t> out;
    while (out.size() < most && !sorter.SortEmpty()) {
      uint8_t item[kSize] = {};
      sorter.FromSort(item);
      int32_t v;
      std::memcpy(&v, item, 4);
      out.push_back(v);
    }
    return out;
  };
  constexpr int32_t kCount = 5000;
  std::vector<int32_t> sorted(kCount);
  for (int32_t i = 0; i < kCount; ++i) sorted[static_cast<size_t>(i)] = i - 2000;
  const std::vector<int32_t> rest(sorted.begin() + 100, sorted.end());
  enum { kAgain, kSameSize, kOtherSize, kNested };
  for (int between : {kAgain, kSameSize, kOtherSize, kNested}) {
    for (size_t expected : {size_t{0}, size_t{10}, size_t{kCount}, size_t{1} << 40}) {
      SCOPED_TRACE(std::to_string(between) + ", expecting " + std::to_string(expected));
      sorter.InitSort();
      sorter.Expect(expected);
      for (int32_t i = 0; i < kCount; ++i) add(i * 7919 % kCount - 2000);
      sorter.SortStart(IntLess, kWordAt, kGivenAt);
      ASSERT_EQ(read(100), std::vector<int32_t>(sorted.begin(), sorted.begin() + 100));
      std::vector<int32_t> expectRest = rest;
      switch (between) {
        case kAgain:
          sorter.ToStart();
          expectRest = sorted;
          break;
        case kSameSize:
          add(-9999);
          expectRest.push_back(-9999);
          break;
        case kOtherSize: {
          const int16_t small = 7000;
          sorter.ToSort(&small, sizeof small);
          expectRest.push_back(7000);
          break;
        }
        case kNested:
          sorter.InitSort();
          for (int32_t v : {3, 1, 2}) add(v);
          sorter.SortStart(IntLess, kWordAt, kGivenAt);
          EXPECT_EQ(read(10), (std::vector<int32_t>{1, 2, 3}));
          sorter.ExitSort();
          break;
      }
      EXPECT_EQ(read(2 * kCount), expectRest);
      sorter.ExitSort();
      EXPECT_EQ(sorter.MemoryUsed(), 0u);
    }
  }
}

TEST_F(SorterTest, ItemSizeMustBePositive) {
  sorter.InitSort();
  int32_t v = 0;
  EXPECT_THROW(sorter.ToSort(&v, 0), rtl::EAssertionFailed);
  sorter.ExitSort();
}

}  // namespace

namespace {

// How the keys of a run are made.
enum class KeyKind { Random, FewDistinct, Ascending, Descending, DescendingParts };

const char* KindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::Random: return "random";
    case KeyKind::FewDistinct: return "few distinct";
    case KeyKind::Ascending: return "ascending";
    case KeyKind::Descending: return "descending";
    case KeyKind::DescendingParts: return "descending parts";
  }
  return "?";
}

// Items of `size` bytes: a key that the comparison reads, then (for items of
// 5 bytes or more) a 4-byte tag with the item's position, which it does not
// read, so that equal keys stay told apart.
struct ItemSet {
  int16_t Size;
  size_t KeyBytes;
  std::vector<std::vector<uint8_t>> Items;
};

ItemSet MakeItems(int16_t size, KeyKind kind, size_t n, uint32_t seed) {
  ItemSet set{size, size >= 5 ? static_cast<size_t>(size) - 4 : static_cast<size_t>(size), {}};
  std::mt19937 random(seed);
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> item(size, 0);
    // A big-endian number in the key's last bytes orders like the bytes.
    auto putNumber = [&](uint32_t v) {
      for (size_t b = 0; b < std::min<size_t>(4, set.KeyBytes); ++b)
        item[set.KeyBytes - 1 - b] = static_cast<uint8_t>(v >> (8 * b));
    };
    switch (kind) {
      case KeyKind::Random:
        for (size_t b = 0; b < set.KeyBytes; ++b) item[b] = static_cast<uint8_t>(random());
        break;
      case KeyKind::FewDistinct: item[0] = static_cast<uint8_t>(random() % 3); break;
      case KeyKind::Ascending: putNumber(static_cast<uint32_t>(i)); break;
      case KeyKind::Descending: putNumber(static_cast<uint32_t>(n - i)); break;
      case KeyKind::DescendingParts: putNumber(static_cast<uint32_t>((i / 100) * 100 + 99 - i % 100) % 7919); break;
    }
    if (size >= 5) {
      const uint32_t tag = static_cast<uint32_t>(i);
      std::memcpy(item.data() + set.KeyBytes, &tag, 4);
    }
    set.Items.push_back(std::move(item));
  }
  return set;
}

size_t keyBytesOfRun = 0;

bool KeyBytesLess(const void* a, const void* b, void*, bool&) { return std::memcmp(a, b, keyBytesOfRun) < 0; }

// Every item of a sorted run, in order.
std::vector<std::vector<uint8_t>> DrainItems(TQlnSorter& sorter, int16_t size) {
  std::vector<std::vector<uint8_t>> out;
  while (!sorter.SortEmpty()) {
    std::vector<uint8_t> item(static_cast<size_t>(size));
    sorter.FromSort(item.data());
    out.push_back(std::move(item));
  }
  return out;
}

// A run of the items sorted with less, with room to spare or at the memory
// limit (where the sorter sorts without a scratch array), read out.
std::vector<std::vector<uint8_t>> SortItems(TQlnSorter& sorter, const ItemSet& set, bool atLimit,
                                            const QlnSort::TQlnLessEvent& less) {
  sorter.InitSort();
  for (const auto& item : set.Items) sorter.ToSort(item.data(), set.Size);
  if (atLimit) sorter.SetMemoryLimit(sorter.MemoryUsed() + 1);
  sorter.SortStart(less);
  sorter.SetMemoryLimit(0);
  std::vector<std::vector<uint8_t>> out = DrainItems(sorter, set.Size);
  sorter.ExitSort();
  return out;
}

// The order the sorter promises: by key, equal keys by their position with
// its bits reversed (as a merge sort that deals items alternately to two
// halves leaves them).
std::vector<std::vector<uint8_t>> ExpectedOrder(const ItemSet& set, size_t n) {
  unsigned bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  auto reversed = [bits](size_t p) {
    size_t r = 0;
    for (unsigned i = 0; i < bits; ++i, p >>= 1) r = (r << 1) | (p & 1u);
    return r;
  };
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = std::memcmp(set.Items[a].data(), set.Items[b].data(), set.KeyBytes);
    return c != 0 ? c < 0 : reversed(a) < reversed(b);
  });
  std::vector<std::vector<uint8_t>> out;
  for (size_t i : order) out.push_back(set.Items[i]);
  return out;
}

// Every item size the sorter keeps as records (up to 60 bytes; each stride)
// and some it keeps in its arena, every kind of key, sizes around the
// merge's runs and cache blocks; each sorted with room to spare (merge
// sort, array of items) and at its memory limit (heap sort, linked items).
// The result is compared with std::stable_sort of the same keys, and for
// unique keys with std::sort.
TEST_F(SorterTest, AgreesWithStdSortForEveryWidthAndKind) {
  const std::vector<int16_t> sizes{1, 3, 4, 7, 8, 12, 13, 16, 20, 24, 28, 31, 32, 36, 40, 44, 48, 52, 56, 60, 61, 300};
  const KeyKind kinds[] = {KeyKind::Random, KeyKind::FewDistinct, KeyKind::Ascending, KeyKind::Descending,
                           KeyKind::DescendingParts};
  for (int16_t size : sizes) {
    for (KeyKind kind : kinds) {
      std::vector<size_t> counts{0, 1, 2, 9, 17, 600};
      // Beyond one cache block of the merge (256 KiB of records).
      if (size == 12 && (kind == KeyKind::Random || kind == KeyKind::FewDistinct)) counts.push_back(20000);
      for (size_t n : counts) {
        for (bool atLimit : {false, true}) {
          SCOPED_TRACE(testing::Message() << "size " << size << ", " << KindName(kind) << ", " << n << " items"
                                          << (atLimit ? ", at the memory limit" : ""));
          const ItemSet set = MakeItems(size, kind, n, static_cast<uint32_t>(size * 31 + n));
          keyBytesOfRun = set.KeyBytes;
          const auto out = SortItems(sorter, set, atLimit, KeyBytesLess);
          const auto expected = ExpectedOrder(set, n);
          ASSERT_EQ(out, expected);
          bool unique = true;
          for (size_t i = 1; i < n; ++i)
            unique = unique && std::memcmp(expected[i - 1].data(), expected[i].data(), set.KeyBytes) != 0;
          if (unique) {
            std::vector<std::vector<uint8_t>> bySort = set.Items;
            std::sort(bySort.begin(), bySort.end());
            ASSERT_EQ(out, bySort);
          }
        }
      }
    }
  }
}

// A run that reaches the memory limit while collecting keeps what it had:
// those items come out sorted, the overflow is reported, and nothing of
// what came after was taken.
TEST_F(SorterTest, OverflowKeepsTheItemsCollectedBefore) {
  for (int16_t size : {int16_t{4}, int16_t{12}, int16_t{60}, int16_t{100}}) {
    SCOPED_TRACE(size);
    const ItemSet set = MakeItems(size, KeyKind::Random, 3000, 5);
    keyBytesOfRun = set.KeyBytes;
    sorter.InitSort();
    sorter.ToSort(set.Items[0].data(), size);
    sorter.SetMemoryLimit(sorter.MemoryUsed() * 1000);
    for (size_t i = 1; i < set.Items.size(); ++i) sorter.ToSort(set.Items[i].data(), size);
    EXPECT_TRUE(sorter.Overflow());
    sorter.SortStart(KeyBytesLess);
    sorter.SetMemoryLimit(0);
    const auto out = DrainItems(sorter, size);
    sorter.ExitSort();
    ASSERT_GT(out.size(), 0u);
    ASSERT_LT(out.size(), set.Items.size());
    std::vector<std::vector<uint8_t>> firstOnes(set.Items.begin(), set.Items.begin() + out.size());
    ItemSet prefix{set.Size, set.KeyBytes, firstOnes};
    EXPECT_EQ(out, ExpectedOrder(prefix, out.size()));
  }
}

// A comparison that contradicts itself (here: by chance) must not make the
// sort read or write outside its arrays or lose items: every item still
// comes out exactly once.
TEST_F(SorterTest, ACapriciousComparisonLosesNoItem) {
  std::mt19937 random(11);
  auto capricious = [&random](const void*, const void*, void*, bool&) { return (random() & 1u) != 0; };
  for (int16_t size : {int16_t{12}, int16_t{100}}) {
    for (size_t n : {size_t{9}, size_t{1000}, size_t{20000}}) {
      for (bool atLimit : {false, true}) {
        SCOPED_TRACE(testing::Message() << size << " " << n << " " << atLimit);
        const ItemSet set = MakeItems(size, KeyKind::Ascending, n, 1);
        auto out = SortItems(sorter, set, atLimit, capricious);
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, set.Items);
      }
    }
  }
}

}  // namespace
