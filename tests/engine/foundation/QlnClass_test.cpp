/*
 * Exercises an array of fixed-size items, a linked list with a current node, and texts stored on a
 * memory stream. The array and the list take raw addresses, so the tests feed them int32_t values
 * and copy the contents into vectors to compare them whole. Array searches need a compare
 * procedure assigned first, and sorted insertion needs a sort order as well. The list is driven
 * through a cursor that runs from 0 to Count, where Count means past the end. Stream tests write,
 * rewind and then read back in the order of writing.
 */
#include "engine/foundation/QlnClass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "engine/foundation/vlUtils.h"

namespace {

using namespace QlnClass;

// Returns the message of the contract violation that f raises. If f completes, the fixed text is
// returned and the comparison in the test fails with a readable difference. Exceptions of other
// types pass through to the test.
template <class F>
std::string ViolationOf(F f) {
  try {
    f();
  } catch (const vlUtils::EvlPreconditionFailed& e) {
    return e.Message();
  }
  return "(no contract violation)";
}

// The items arrive as untyped addresses, so memcpy avoids relying on their alignment. Comparing
// instead of subtracting keeps the sign right where x - y would overflow, as with INT32_MIN and 1.
int32_t CompareInts(const void* a, const void* b) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Needs an array with an item size of 4, because each item is copied straight into an int32_t
// slot.
std::vector<int32_t> Contents(TDynArray& a) {
  std::vector<int32_t> v(static_cast<size_t>(a.Count()));
  for (int32_t i = 0; i < a.Count(); ++i) a.GetItem(i, &v[static_cast<size_t>(i)]);
  return v;
}

// --- TDynArray

TEST(DynArray, AppendsAndGrowsBy16WhileSmall) {
  TDynArray a(2, 4);
  EXPECT_EQ(a.Capacity(), 2);
  EXPECT_EQ(a.ItemSize(), 4);
  for (int32_t i = 0; i < 2; ++i) a.Insert(&i);
  EXPECT_EQ(a.Capacity(), 2);
  int32_t x = 2;
  a.Insert(&x);  // full: grows by exactly 16
  EXPECT_EQ(a.Capacity(), 18);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 2}));
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 18);
}

TEST(DynArray, GrowthIsGeometricOnceLarge) {
  TDynArray a(10, 4);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 100000; ++i) {
    int32_t before = a.Capacity();
    a.Insert(&i);
    if (a.Capacity() != before) capacities.push_back(a.Capacity());
  }
  // 10 -> 26 -> 42 -> 63 -> ...: +16 until half the capacity is more.
  ASSERT_GE(capacities.size(), 4u);
  // Half of 10 is 5 and half of 26 is 13, both below 16, so these two steps add 16. Half of 42 is
  // 21, which gives 63.
  EXPECT_EQ(capacities[0], 26);
  EXPECT_EQ(capacities[1], 42);
  EXPECT_EQ(capacities[2], 63);
  // A fixed step of 16 would take about 6250 reallocations. Growing by half gets from 63 past
  // 100000 in about 19.
  EXPECT_LT(capacities.size(), 40u);  // O(log n) reallocations, not n / 16
  EXPECT_EQ(a.Count(), 100000);
  int32_t last;
  a.GetItem(99999, &last);
  EXPECT_EQ(last, 99999);
}

TEST(DynArray, IndexChecksNameTheRange) {
  TDynArray a(4, 4);
  int32_t v = 7;
  a.Insert(&v);
  a.Insert(&v);
  EXPECT_EQ(ViolationOf([&] { a.GetItem(-1, &v); }), "Index -1 out of Range (0 to 1).");
  EXPECT_EQ(ViolationOf([&] { a.GetItem(2, &v); }), "Index 2 out of Range (0 to 1).");
  EXPECT_EQ(ViolationOf([&] { a.PutItem(2, &v); }), "Index 2 out of Range (0 to 1).");
  EXPECT_EQ(ViolationOf([&] { a.GetItemAddr(5); }), "Index 5 out of Range (0 to 1).");
  // Inserting at Count is an append, so the upper bound here is Count, 2, and not Count - 1.
  EXPECT_EQ(ViolationOf([&] { a.InsertAt(3, &v); }), "Index 3 out of Range (0 to 2).");
  EXPECT_EQ(ViolationOf([&] { a.Delete(2); }), "Index 2 out of Range (0 to 1).");
  // With no items the upper bound Count - 1 is -1, so even index 0 is refused.
  TDynArray empty(0, 4);
  EXPECT_EQ(ViolationOf([&] { empty.GetItem(0, &v); }), "Index 0 out of Range (0 to -1).");
}

TEST(DynArray, InsertAtDeleteAndPut) {
  TDynArray a(0, 4);
  for (int32_t v : {1, 3}) a.InsertAt(a.Count(), &v);
  int32_t v = 2;
  a.InsertAt(1, &v);
  v = 0;
  a.InsertAt(0, &v);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 2, 3}));
  a.Delete(1);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 2, 3}));
  a.Delete(2);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 2}));
  v = 9;
  a.PutItem(0, &v);
  EXPECT_EQ(*static_cast<int32_t*>(a.GetItemAddr(0)), 9);
  EXPECT_EQ(a.Items(), a.GetItemAddr(0));
}

TEST(DynArray, InsertingAnItemOfTheArrayItself) {
  TDynArray a(3, 4);
  for (int32_t v : {10, 20, 30}) a.Insert(&v);
  // The source lies in the array's own block. Capacity 3 is used up, so the growth would leave
  // this address stale unless the value is secured in time.
  a.InsertAt(0, a.GetItemAddr(2));  // full: the block moves while inserting
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{30, 10, 20, 30}));
  // There is room now, but opening the gap at 1 shifts the source from slot 3 to slot 4 and leaves
  // 20 in slot 3. Reading the address after the shift would insert 20 instead of 30.
  a.InsertAt(1, a.GetItemAddr(3));  // inside the part that moves up
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{30, 30, 10, 20, 30}));
}

TEST(DynArray, SetCapacityKeepsWhatFits) {
  TDynArray a(4, 4);
  for (int32_t v : {1, 2, 3, 4}) a.Insert(&v);
  a.SetCapacity(10);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 2, 3, 4}));
  // Shrinking below Count drops the items at the end and lowers Count with the capacity.
  a.SetCapacity(2);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 2}));
  a.SetCapacity(0);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Items(), nullptr);
  // Inserting must also work when there is no block at all: 0 + 16 gives capacity 16.
  int32_t v = 5;
  a.Insert(&v);
  EXPECT_EQ(a.Capacity(), 16);
}

TEST(DynArray, SearchesUnsorted) {
  TDynArray a(4, 4);
  for (int32_t v : {5, 1, 5}) a.Insert(&v);
  // The index starts outside the valid range, so the later checks show that FindItem has set it.
  int32_t key = 5, index = -7;
  EXPECT_EQ(ViolationOf([&] { a.IndexOf(&key); }), "Need CompareProc for FindItem.");
  EXPECT_EQ(ViolationOf([&] { a.FindItem(index, &key); }), "Need CompareProc for FindItem.");
  a.CompareProc = CompareInts;
  EXPECT_EQ(a.IndexOf(&key), 0);
  EXPECT_TRUE(a.FindItem(index, &key));
  EXPECT_EQ(index, 0);
  // For a missing key the two searches differ: IndexOf returns -1, while FindItem returns false
  // and still sets the index.
  key = 4;
  EXPECT_EQ(a.IndexOf(&key), -1);
  EXPECT_FALSE(a.FindItem(index, &key));
  EXPECT_EQ(index, 3);  // Count
}

TEST(DynArray, SortedInsertKeepsTheOrder) {
  TDynArray a(2, 4);
  a.CompareProc = CompareInts;
  a.SortOrder = dasoAscending;
  for (int32_t v : {50, 10, 40, 20, 30, 0, 60}) a.Insert(&v);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60}));

  int32_t index = -1;
  // The keys fall between the stored values. Key 25, for example, has 0, 10 and 20 below it, so
  // its place is index 3.
  for (int32_t key = -5, expected = 0; key <= 65; key += 10, ++expected) {
    EXPECT_FALSE(a.FindItem(index, &key)) << key;
    EXPECT_EQ(index, expected) << key;  // where it would go
  }
  int32_t key = 40;
  EXPECT_TRUE(a.FindItem(index, &key));
  EXPECT_EQ(index, 4);

  try {
    // A duplicate is refused with a list error, not a contract violation, and the count below
    // shows that the array was left as it was.
    a.Insert(&key);
    FAIL() << "duplicate accepted";
  } catch (const rtl::EListError& e) {
    EXPECT_EQ(e.Message(), "Duplicates not allowed.");
  }
  EXPECT_EQ(a.Count(), 7);
  a.Duplicates = true;
  a.Insert(&key);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 10, 20, 30, 40, 40, 50, 60}));

  // Searching supports ascending order, so Insert is refused here with the same message as
  // FindItem.
  a.SortOrder = dasoDescending;
  EXPECT_EQ(ViolationOf([&] { a.FindItem(index, &key); }), "Cannot FindItem with descending SortOrder");
  EXPECT_EQ(ViolationOf([&] { a.Insert(&key); }), "Cannot FindItem with descending SortOrder");
}

TEST(DynArray, CompareProcSeesItemThenKey) {
  TDynArray a(4, 4);
  std::vector<std::pair<int32_t, int32_t>> calls;
  // The argument order matters to a comparer that treats the stored item and the key differently.
  // The single recorded pair also shows that inserting into an unsorted array makes no comparison.
  a.CompareProc = [&](const void* item, const void* key) {
    int32_t x, y;
    std::memcpy(&x, item, 4);
    std::memcpy(&y, key, 4);
    calls.emplace_back(x, y);
    return x - y;
  };
  int32_t v = 1;
  a.Insert(&v);
  int32_t key = 2;
  a.IndexOf(&key);
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
}

// --- TDoubleLinkedList

std::vector<int32_t> Walk(TDoubleLinkedList& list) {
  std::vector<int32_t> v;
  // Walking moves the cursor: after Count steps it stands past the end, so callers must reposition
  // it before using the current node.
  list.First();
  for (int32_t i = 0; i < list.Count(); ++i, list.Next()) v.push_back(*static_cast<int32_t*>(list.GetData()));
  return v;
}

TEST(DoubleLinkedList, EmptyList) {
  TDoubleLinkedList list(4);
  EXPECT_TRUE(list.GetEmpty());
  EXPECT_EQ(list.GetData(), nullptr);
  // In an empty list position 0 is also past the end, so each move leaves the cursor there.
  list.Last();
  EXPECT_EQ(list.Position(), 0);
  list.Next();
  list.Previous();
  EXPECT_EQ(list.Position(), 0);
  EXPECT_EQ(ViolationOf([&] { list.Delete(); }), "No current node to delete.");
  list.CheckInvariants();
}

TEST(DoubleLinkedList, InsertGoesInFrontOfTheCurrentNode) {
  TDoubleLinkedList list(4);
  for (int32_t v : {1, 2, 4}) list.Insert(&v);  // past the end: appended
  EXPECT_EQ(list.Count(), 3);
  // The cursor stays past the end during the appends, so its position grows along with Count.
  EXPECT_EQ(list.Position(), 3);
  EXPECT_EQ(list.GetData(), nullptr);
  list.CheckInvariants();

  list.SetPosition(2);
  int32_t v = 3;
  list.Insert(&v);
  EXPECT_EQ(list.Position(), 3);  // the same node stays current
  EXPECT_EQ(*static_cast<int32_t*>(list.GetData()), 4);
  // The same rule holds at the head: the node with value 1 stays current and its position goes
  // from 0 to 1.
  list.First();
  v = 0;
  list.Insert(&v);
  EXPECT_EQ(list.Position(), 1);
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  list.CheckInvariants();
}

// With three nodes the cursor circles through four positions, 0 to 3, and position 3 has no data.
TEST(DoubleLinkedList, MovesWrapThroughPastTheEnd) {
  TDoubleLinkedList list(4);
  for (int32_t v : {10, 20, 30}) list.Insert(&v);
  list.Last();
  EXPECT_EQ(list.Position(), 2);
  list.Next();  // from the last node: past the end
  EXPECT_EQ(list.Position(), 3);
  EXPECT_EQ(list.GetData(), nullptr);
  list.Next();  // and around to the first
  EXPECT_EQ(list.Position(), 0);
  EXPECT_EQ(*static_cast<int32_t*>(list.GetData()), 10);
  list.Previous();  // before the first: past the end
  EXPECT_EQ(list.Position(), 3);
  EXPECT_EQ(list.GetData(), nullptr);
  list.Previous();  // from past the end: the last
  EXPECT_EQ(list.Position(), 2);
  EXPECT_EQ(*static_cast<int32_t*>(list.GetData()), 30);
  list.CheckInvariants();
}

TEST(DoubleLinkedList, SetPositionStepsOrJumps) {
  TDoubleLinkedList list(4);
  for (int32_t v = 0; v < 6; ++v) list.Insert(&v);
  // Each value equals its index, so GetData confirms the node as well as the number. The targets
  // mix single steps, such as 6 to 5, with long moves in both directions, such as 6 to 1 and 1 to
  // 6.
  for (int32_t target : {5, 2, 4, 0, 3, 6, 1, 6, 5}) {
    list.SetPosition(target);
    EXPECT_EQ(list.Position(), target);
    if (target < 6)
      EXPECT_EQ(*static_cast<int32_t*>(list.GetData()), target);
    else
      EXPECT_EQ(list.GetData(), nullptr);
    list.CheckInvariants();
  }
  EXPECT_EQ(ViolationOf([&] { list.SetPosition(7); }), "Position 7 out of Range (0 to 6).");
  EXPECT_EQ(ViolationOf([&] { list.SetPosition(-1); }), "Position -1 out of Range (0 to 6).");
}

TEST(DoubleLinkedList, DeleteMakesTheSuccessorCurrent) {
  TDoubleLinkedList list(4);
  for (int32_t v = 0; v < 4; ++v) list.Insert(&v);
  list.SetPosition(1);
  list.Delete();
  EXPECT_EQ(list.Position(), 1);
  EXPECT_EQ(*static_cast<int32_t*>(list.GetData()), 2);
  list.Last();
  list.Delete();  // the last: past the end
  EXPECT_EQ(list.Position(), 2);
  EXPECT_EQ(list.GetData(), nullptr);
  list.First();
  list.Delete();
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{2}));
  // Walk has left the cursor past the end, where Delete would find no current node, so First has
  // to come before it.
  list.First();
  list.Delete();
  EXPECT_TRUE(list.GetEmpty());
  list.CheckInvariants();
  int32_t v = 8;
  list.Insert(&v);
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{8}));
  list.Clear();
  EXPECT_TRUE(list.GetEmpty());
  EXPECT_EQ(list.Position(), 0);
  list.CheckInvariants();
}

TEST(DoubleLinkedList, KeepsDataOfItsSize) {
  // Twelve characters and the terminator make 13 bytes, an odd size that DataSize must report
  // without rounding up.
  struct Item {
    char text[13];
  };
  TDoubleLinkedList list(sizeof(Item));
  Item item{"twelve chars"};
  list.Insert(&item);
  list.First();
  EXPECT_STREQ(static_cast<Item*>(list.GetData())->text, "twelve chars");
  EXPECT_EQ(list.DataSize(), 13);
}

// --- Stream strings

std::string HexOf(rtl::TMemoryStream& s) { return qlntest::ToHex(s.Memory(), static_cast<size_t>(s.Size())); }

TEST(StreamStrings, FormatIsA16BitLengthAndTheCharacters) {
  rtl::TMemoryStream s;
  WriteAnsiString(s, "ab");
  WriteShortString(s, "");
  StrWrite(s, "xyz");
  StrWrite(s, nullptr);
  // The length comes low byte first and no terminator is stored, so "ab" becomes 0200 6162. A null
  // pointer is written like an empty text, and the reader cannot tell them apart.
  EXPECT_EQ(HexOf(s), "02006162" "0000" "030078797a" "0000");

  rtl::TMemoryStream big;
  WriteAnsiString(big, std::string(300, 'q'));
  EXPECT_EQ(big.Size(), 302);
  // 300 is 0x012c, stored as 2c 01, and 71 is the first 'q'.
  EXPECT_EQ(HexOf(big).substr(0, 6), "2c0171");

  s.SetPosition(0);
  std::string text;
  ReadAnsiString(s, text);
  EXPECT_EQ(text, "ab");
  ReadShortString(s, text, 255);
  EXPECT_EQ(text, "");
  auto p = StrRead(s);
  EXPECT_STREQ(p.get(), "xyz");
  p = StrRead(s);
  EXPECT_STREQ(p.get(), "");
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamStrings, ShortStringsAreCutToTheirCapacity) {
  rtl::TMemoryStream s;
  WriteShortString(s, std::string(300, 'z'));
  EXPECT_EQ(s.Size(), 257);  // a short string holds 255 characters
  WriteAnsiString(s, "0123456789");
  WriteAnsiString(s, "after");
  // The first text takes 2 + 255 bytes, so 257 is where the length of "0123456789" begins.
  s.SetPosition(257);
  std::string text;
  ReadShortString(s, text, 4);
  EXPECT_EQ(text, "0123");
  ReadAnsiString(s, text);  // the whole stored text was consumed
  EXPECT_EQ(text, "after");
}

TEST(StreamStrings, LimitsAndDamagedStreams) {
  rtl::TMemoryStream s;
  // 32767 is the largest length a signed 16-bit number holds. The longer text must be refused
  // before its length is written, or the stream would keep a stray prefix.
  WriteAnsiString(s, std::string(32767, 'm'));
  EXPECT_EQ(s.Size(), 32769);
  EXPECT_THROW(WriteAnsiString(s, std::string(32768, 'm')), rtl::EWriteError);
  EXPECT_EQ(s.Size(), 32769);  // nothing written

  rtl::TMemoryStream negative;
  // ff ff read as a signed 16-bit length is -1. The literal is split because a hex escape would
  // otherwise take the following "abc" as more digits.
  negative.WriteBuffer("\xff\xff" "abc", 5);
  negative.SetPosition(0);
  std::string text;
  EXPECT_THROW(ReadAnsiString(negative, text), rtl::EReadError);

  // A stream that ends early is not reported: the text holds what was there.
  rtl::TMemoryStream cut;
  // The prefix promises 5 characters but 2 follow. The size is passed explicitly because the data
  // contains a zero byte.
  cut.WriteBuffer("\x05\x00" "ab", 4);
  cut.SetPosition(0);
  ReadAnsiString(cut, text);
  EXPECT_EQ(text, "ab");
  cut.SetPosition(0);
  EXPECT_STREQ(StrRead(cut).get(), "ab");
  // Here even the length is missing. The text still holds "ab" from before, so the check shows
  // that it is cleared.
  rtl::TMemoryStream nothing;
  ReadAnsiString(nothing, text);
  EXPECT_EQ(text, "");
}

}  // namespace
