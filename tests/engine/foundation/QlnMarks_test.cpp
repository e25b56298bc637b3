#include "foundation/QlnMarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/RtlExceptions.h"

namespace {

using namespace QlnMarks;

// The record numbers in list order, checking the list's invariants.
std::vector<int32_t> Numbers(const MarkList& L) {
  std::vector<int32_t> v;
  const TMarkItem* last = nullptr;
  for (const TMarkItem* i = L.First; i; i = i->Next) {
    v.push_back(i->RecNo);
    last = i;
  }
  EXPECT_EQ(L.Count, static_cast<int32_t>(v.size()));
  EXPECT_EQ(L.Last, last);
  return v;
}

// A list that frees its items at the end of a test.
struct OwnedList : MarkList {
  ~OwnedList() { DeleteMarks(*this); }
};

TEST(QlnMarks, DuplicatesAreKeptAndLookUpsTakeTheFirst) {
  OwnedList L;
  EXPECT_EQ(SetMark(L, 7), 0);
  EXPECT_EQ(SetMark(L, 5), 0);
  EXPECT_EQ(SetMark(L, 7), 0);
  EXPECT_EQ(L.Count, 3);
  EXPECT_TRUE(TestMark(L, 7));
  EXPECT_EQ(FindMark(L, 7), L.First);
  EXPECT_EQ(FindMarkIdx(L, 7), 0);
  ResetMark(L, 7);  // one occurrence left, now at the end
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{5, 7}));
  EXPECT_TRUE(TestMark(L, 7));
  EXPECT_EQ(FindMarkIdx(L, 7), 1);
  EXPECT_EQ(FindMarkPred(L, 7), L.First);
  EXPECT_EQ(FindMarkPred(L, 5), nullptr);
  EXPECT_EQ(FindMarkPred(L, 6), nullptr);
  DeleteMark(L, 7);
  EXPECT_FALSE(TestMark(L, 7));
  EXPECT_EQ(FindMarkIdx(L, 7), -1);
  ResetMark(L, 99);  // absent: nothing
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{5}));
}

TEST(QlnMarks, FirstLastNextAndPrevious) {
  OwnedList L;
  int16_t status = 5;
  EXPECT_EQ(FindFirstMark(L, status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(FindLastMark(L, status), 0);
  EXPECT_EQ(status, -1);
  for (int32_t r : {4, 8, 15, 16}) SetMark(L, r);
  EXPECT_EQ(FindFirstMark(L, status), 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FindLastMark(L, status), 16);
  EXPECT_EQ(FindNextMark(L, 8, status), 15);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FindPrevMark(L, 8, status), 4);
  EXPECT_EQ(FindNextMark(L, 16, status), 0);  // the last has no next
  EXPECT_EQ(status, -1);
  EXPECT_EQ(FindPrevMark(L, 4, status), 0);  // the first has no previous
  EXPECT_EQ(status, -1);
  EXPECT_EQ(FindNextMark(L, 9, status), 0);  // absent
  EXPECT_EQ(status, -1);
  EXPECT_EQ(static_cast<uint16_t>(status), 0xFFFF);
}

// A walk by position meets every item once, in list order, both ways,
// whatever numbers repeat; a walker placed on a number by other means goes
// on from its first occurrence.
TEST(QlnMarks, WalksGoByPositionThroughRepeatedNumbers) {
  const std::vector<std::vector<int32_t>> lists = {
      {9, 9, 3}, {9, 3, 9}, {5, 3, 7, 5}, {4, 4, 4}, {2, 8, 2, 8, 8}, {1}, {6, 1, 2},
  };
  for (const std::vector<int32_t>& numbers : lists) {
    SCOPED_TRACE(::testing::PrintToString(numbers));
    OwnedList L;
    for (int32_t n : numbers) ASSERT_EQ(SetMark(L, n), 0);
    for (const bool forward : {true, false}) {
      std::vector<int32_t> walked;
      int32_t at = -7;
      int16_t status = 0;
      int32_t n = WalkEndMark(L, forward, at, status);
      while (status == 0 && walked.size() <= numbers.size()) {
        walked.push_back(n);
        n = WalkNextMark(L, n, forward, at, status);
      }
      std::vector<int32_t> expected = numbers;
      if (!forward) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(walked, expected) << (forward ? "forward" : "backward");
      EXPECT_EQ(n, 0);
      EXPECT_EQ(at, forward ? L.Count - 1 : 0);  // a failed step keeps the place
    }
    // A position that does not hold the number gives way to its first
    // occurrence.
    int32_t at = L.Count - 1;
    int16_t status = 0;
    const int32_t last = numbers.back();
    const auto first = std::find(numbers.begin(), numbers.end(), last) - numbers.begin();
    const int32_t wrong = last + 100;
    EXPECT_EQ(WalkNextMark(L, wrong, true, at, status), 0);
    EXPECT_EQ(status, -1);
    if (static_cast<size_t>(first) + 1 < numbers.size()) {
      at = -1;
      EXPECT_EQ(WalkNextMark(L, last, true, at, status), numbers[static_cast<size_t>(first) + 1]);
      EXPECT_EQ(at, first + 1);
    }
  }
  OwnedList empty;
  int32_t at = 3;
  int16_t status = 0;
  EXPECT_EQ(WalkEndMark(empty, true, at, status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(WalkNextMark(empty, 1, false, at, status), 0);
  EXPECT_EQ(status, -1);
}

TEST(QlnMarks, InsertAtPositions) {
  OwnedList L;
  InsertMark(L, 7, 0);
  SetMark(L, 8);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(L.Last->RecNo, 8);
  InsertMark(L, 6, 0);
  InsertMark(L, 9, 3);  // at the end
  InsertMark(L, 1, 2);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{6, 7, 1, 8, 9}));
  EXPECT_EQ(GetMark(L, 2)->RecNo, 1);
  EXPECT_EQ(GetMark(L, 5), nullptr);
  EXPECT_EQ(GetMark(L, -1), nullptr);
  EXPECT_THROW(InsertMark(L, 3, 6), rtl::EAssertionFailed);
  EXPECT_THROW(InsertMark(L, 3, -1), rtl::EAssertionFailed);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{6, 7, 1, 8, 9}));
  // Inserting a duplicate before the first occurrence makes it the first.
  InsertMark(L, 8, 1);
  EXPECT_EQ(FindMarkIdx(L, 8), 1);
  int16_t status;
  EXPECT_EQ(FindPrevMark(L, 8, status), 6);
}

TEST(QlnMarks, FlipReplaceAndCopy) {
  OwnedList L, copy;
  EXPECT_EQ(FlipMark(L, 3), 0);
  EXPECT_EQ(FlipMark(L, 4), 0);
  EXPECT_EQ(FlipMark(L, 3), 0);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{4}));
  SetMark(L, 5);
  SetMark(L, 4);
  ReplaceMark(L, 4, 9);  // the first 4 only
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{9, 5, 4}));
  EXPECT_EQ(FindMarkIdx(L, 4), 2);
  ReplaceMark(L, 5, 4);  // now the earlier 4
  EXPECT_EQ(FindMarkIdx(L, 4), 1);
  ReplaceMark(L, 77, 1);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{9, 4, 4}));

  SetMark(copy, 100);
  CopyMarkList(L, copy);  // the old items of copy are freed
  EXPECT_EQ(Numbers(copy), Numbers(L));
  EXPECT_NE(copy.First, L.First);
  CopyMarkList(copy, copy);
  EXPECT_EQ(Numbers(copy), (std::vector<int32_t>{9, 4, 4}));
}

TEST(QlnMarks, SortIsAMergeOfTheItemsThemselves) {
  OwnedList L;
  for (int32_t r : {5, 3, 5, 1}) SetMark(L, r);
  std::vector<TMarkItem*> items;
  for (TMarkItem* i = L.First; i; i = i->Next) items.push_back(i);
  SortMarks(L);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{1, 3, 5, 5}));
  std::vector<TMarkItem*> after;
  for (TMarkItem* i = L.First; i; i = i->Next) after.push_back(i);
  std::sort(items.begin(), items.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(items, after);  // no item allocated or freed

  OwnedList one;
  SetMark(one, 1);
  SortMarks(one);
  EXPECT_EQ(Numbers(one), (std::vector<int32_t>{1}));
  MarkList none;
  SortMarks(none);
  EXPECT_EQ(Numbers(none), std::vector<int32_t>{});

  // Look-ups see the new order.
  EXPECT_EQ(FindMarkIdx(L, 5), 2);
  int16_t status;
  EXPECT_EQ(FindNextMark(L, 3, status), 5);
}

TEST(QlnMarks, SortTakesTheFirstHalfsItemFirstOnEqualNumbers) {
  // Dealt into halves (3, 5a) and (4, 5b): on the equal numbers the merge
  // takes 5a, of the first half, before 5b.
  OwnedList L;
  for (int32_t r : {3, 4, 5, 5}) SetMark(L, r);
  TMarkItem* fiveA = GetMark(L, 2);
  TMarkItem* fiveB = GetMark(L, 3);
  SortMarks(L);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{3, 4, 5, 5}));
  EXPECT_EQ(GetMark(L, 2), fiveA);
  EXPECT_EQ(GetMark(L, 3), fiveB);
  EXPECT_EQ(L.Last, fiveB);
}

TEST(QlnMarks, AnIndexLeftBehindByChangesMadeByHandIsNotTrusted) {
  // The items move to another record and the list is emptied by hand, the
  // index of the old items still beside it: adding to the list must not
  // bring the old items back into its look-ups.
  for (bool atFront : {false, true}) {
    OwnedList L, moved;
    for (int32_t r : {1, 2, 3}) SetMark(L, r);
    EXPECT_TRUE(TestMark(L, 2));
    EXPECT_EQ(FindMarkIdx(L, 3), 2);
    static_cast<MarkList&>(moved) = L;
    L.First = L.Last = nullptr;
    L.Count = 0;
    // Looked up while empty, then added to.
    EXPECT_FALSE(TestMark(L, 2)) << atFront;
    EXPECT_EQ(FindMarkIdx(L, 3), -1) << atFront;
    if (atFront) InsertMark(L, 9, 0);
    else SetMark(L, 9);
    EXPECT_FALSE(TestMark(L, 2)) << atFront;
    EXPECT_EQ(FindMark(L, 3), nullptr) << atFront;
    EXPECT_EQ(FindMarkIdx(L, 9), 0) << atFront;
    EXPECT_EQ(Numbers(L), std::vector<int32_t>{9});
    EXPECT_EQ(Numbers(moved), (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST(QlnMarks, MovingItemsBetweenListRecords) {
  OwnedList access;
  MarkList filter;
  for (int32_t r : {10, 20, 30}) SetMark(filter, r);
  EXPECT_TRUE(TestMark(filter, 20));  // filter has an index now
  // The filter marks become the access marks: the record is assigned and
  // the source forgotten; the items are the same.
  static_cast<MarkList&>(access) = filter;
  ForgetMarks(filter);
  EXPECT_EQ(Numbers(filter), std::vector<int32_t>{});
  EXPECT_FALSE(TestMark(filter, 20));
  EXPECT_TRUE(TestMark(access, 20));
  ResetMark(access, 20);
  EXPECT_EQ(Numbers(access), (std::vector<int32_t>{10, 30}));

  // An item taken out of one list and appended to another.
  OwnedList other;
  SetMark(other, 5);
  SetMark(other, 6);
  TMarkItem* moved = other.Last;
  other.First->Next = nullptr;
  other.Last = other.First;
  other.Count = 1;
  MarksChanged(other);
  AppendMark(access, moved);
  EXPECT_EQ(Numbers(access), (std::vector<int32_t>{10, 30, 6}));
  EXPECT_EQ(FindMarkIdx(access, 6), 2);
  EXPECT_FALSE(TestMark(other, 6));

  // An item unlinked and freed by code outside the unit.
  TMarkItem* gone = access.First;
  access.First = gone->Next;
  access.Count--;
  delete gone;
  MarksChanged(access);
  EXPECT_FALSE(TestMark(access, 10));
  EXPECT_EQ(FindMarkIdx(access, 30), 0);

  // An item made outside the unit.
  AppendMark(access, new TMarkItem{42, nullptr});
  EXPECT_EQ(FindMarkIdx(access, 42), 2);
  int16_t status;
  EXPECT_EQ(FindPrevMark(access, 42, status), 6);
  ResetMark(access, 42);
  EXPECT_EQ(Numbers(access), (std::vector<int32_t>{30, 6}));
}

// A list filled from empty by appends (as a search fills its marks) keeps
// its positions as it grows: taken to another list record with TakeMarks,
// asked once where a number stands (PlaceOfMark) and walked both ways, it
// takes no pass over its items, and builds no look-up. A list that did not
// grow from empty takes one pass for its positions, which the question
// answers on the way.
TEST(QlnMarks, AListFilledByAppendsIsWalkedWithoutAPassOverIt) {
  constexpr int32_t kMarks = 5000;
  for (const bool grown : {true, false}) {
    SCOPED_TRACE(grown ? "grown from empty" : "put together by hand");
    OwnedList filled, walked;
    if (grown) {
      for (int32_t n = 1; n <= kMarks; ++n) ASSERT_EQ(SetMark(filled, 3 * n), 0);
    } else {
      std::vector<int32_t> numbers;
      for (int32_t n = 1; n <= kMarks; ++n) numbers.push_back(3 * n);
      AssignMarks(numbers, filled);
      MarksChanged(filled);
    }
    const int64_t passes = MarkWork().IndexPasses;
    TakeMarks(filled, walked);
    EXPECT_EQ(Numbers(filled), std::vector<int32_t>{});
    EXPECT_EQ(PlaceOfMark(walked, 3 * 700), 699);
    EXPECT_EQ(PlaceOfMark(walked, 4), -1);
    for (const bool forward : {true, false}) {
      int32_t at = 0;
      int16_t status = 0;
      int32_t n = WalkEndMark(walked, forward, at, status);
      int32_t steps = 0;
      for (; status == 0; ++steps) {
        ASSERT_EQ(n, 3 * (forward ? steps + 1 : kMarks - steps));
        n = WalkNextMark(walked, n, forward, at, status);
      }
      EXPECT_EQ(steps, kMarks);
    }
    EXPECT_EQ(MarkWork().IndexPasses - passes, grown ? 0 : 1);
    EXPECT_EQ(Numbers(walked).size(), static_cast<size_t>(kMarks));
  }
}

// Marks taken off the front one by one (a deletion of marked records
// does so), before and after look-ups and positions were asked for, leave
// every look-up right.
TEST(QlnMarks, TakingMarksOffTheFrontKeepsLookUpsRight) {
  OwnedList L;
  for (int32_t r : {5, 3, 5, 9, 3}) ASSERT_EQ(SetMark(L, r), 0);
  ResetMark(L, 5);  // no index yet
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{3, 5, 9, 3}));
  EXPECT_EQ(GetMark(L, 2)->RecNo, 9);  // positions only
  ResetMark(L, 3);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{5, 9, 3}));
  EXPECT_EQ(GetMark(L, 0)->RecNo, 5);
  EXPECT_EQ(GetMark(L, 2)->RecNo, 3);
  EXPECT_EQ(FindMarkIdx(L, 3), 2);  // look-up part built
  ResetMark(L, 5);
  EXPECT_EQ(FindMarkIdx(L, 3), 1);
  EXPECT_FALSE(TestMark(L, 5));
  int16_t status = 0;
  EXPECT_EQ(FindPrevMark(L, 3, status), 9);
  ResetMark(L, 9);
  ResetMark(L, 3);
  EXPECT_TRUE(Numbers(L).empty());
  EXPECT_EQ(L.First, nullptr);
  ASSERT_EQ(SetMark(L, 4), 0);
  EXPECT_EQ(Numbers(L), (std::vector<int32_t>{4}));
  EXPECT_EQ(FindMarkIdx(L, 4), 0);
}

// Random operations against a plain vector: the list, its index and the
// model must agree after every step.
TEST(QlnMarks, AgreesWithAModelUnderRandomOperations) {
  for (int numbers = 0; numbers < 3; ++numbers) {
    SCOPED_TRACE(numbers);
    std::mt19937 rng(1234);
    OwnedList L;
    std::vector<int32_t> model;
    auto first = [&](int32_t r) { return std::find(model.begin(), model.end(), r); };
    auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<unsigned>(n)); };
    // Record numbers: few and small, spread far apart and below zero, or
    // small ones with now and then one far beyond them.
    const auto number = [&]() -> int32_t {
      const int32_t small = pick(40);
      if (numbers == 1) return (small - 20) * 50000017;
      if (numbers == 2 && pick(200) == 0) return small % 2 == 0 ? INT32_MAX - small : 100000 + small;
      return small;
    };
    for (int step = 0; step < 20000; ++step) {
      const int32_t r = number();
      const std::vector<int32_t> before = model;
      const uint64_t stamp = L.Stamp;
      const int op = pick(10);
      const bool asked = op >= 7;
      switch (op) {
        case 0:
        case 1:
          SetMark(L, r);
          model.push_back(r);
          break;
        case 2:
          ResetMark(L, r);
          if (auto it = first(r); it != model.end()) model.erase(it);
          break;
        case 3:
          FlipMark(L, r);
          if (auto it = first(r); it != model.end()) {
            model.erase(it);
          } else {
            model.push_back(r);
          }
          break;
        case 4: {
          const int32_t pos = pick(static_cast<int>(model.size()) + 1);
          InsertMark(L, r, pos);
          model.insert(model.begin() + pos, r);
          break;
        }
        case 5: {
          const int32_t to = pick(40);
          ReplaceMark(L, r, to);
          if (auto it = first(r); it != model.end()) *it = to;
          break;
        }
        case 6:
          if (pick(50) == 0) {
            SortMarks(L);
            std::sort(model.begin(), model.end());
          }
          break;
        case 7: {
          int16_t s;
          const int32_t next = FindNextMark(L, r, s);
          auto it = first(r);
          const bool has = it != model.end() && it + 1 != model.end();
          ASSERT_EQ(s, has ? 0 : -1);
          ASSERT_EQ(next, has ? *(it + 1) : 0);
          const int32_t prev = FindPrevMark(L, r, s);
          const bool hasPrev = it != model.end() && it != model.begin();
          ASSERT_EQ(prev, hasPrev ? *(it - 1) : 0);
          break;
        }
        case 8: {
          if (model.empty()) break;
          const int32_t i = pick(static_cast<int>(model.size()));
          ASSERT_EQ(GetMark(L, i)->RecNo, model[static_cast<size_t>(i)]);
          // A step of a walk by position from there.
          const bool forward = pick(2) == 0;
          const int32_t j = forward ? i + 1 : i - 1;
          int32_t at = i;
          int16_t s = 0;
          const int32_t next = WalkNextMark(L, model[static_cast<size_t>(i)], forward, at, s);
          const bool has = j >= 0 && static_cast<size_t>(j) < model.size();
          ASSERT_EQ(s, has ? 0 : -1);
          ASSERT_EQ(next, has ? model[static_cast<size_t>(j)] : 0);
          ASSERT_EQ(at, has ? j : i);
          break;
        }
        default: {
          auto it = first(r);
          ASSERT_EQ(TestMark(L, r), it != model.end());
          const int32_t idx = it == model.end() ? -1 : static_cast<int32_t>(it - model.begin());
          ASSERT_EQ(FindMarkIdx(L, r), idx);
          ASSERT_EQ(PlaceOfMark(L, r), idx);
          break;
        }
      }
      // A change moves the stamp on, a question leaves it.
      if (model != before) {
        ASSERT_NE(L.Stamp, stamp) << step;
      }
      if (asked) {
        ASSERT_EQ(L.Stamp, stamp) << step;
      }
      if (step % 500 == 0) {
        ASSERT_EQ(Numbers(L), model) << step;
      }
    }
    ASSERT_EQ(Numbers(L), model);
  }
}

}  // namespace
