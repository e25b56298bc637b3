#include "QlnSort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/RtlExceptions.h"

namespace QlnSort {

// One item: one heap block, the item's bytes right behind this header.
struct TQlnSorter::TItem {
  TItem* NextSorted;
  TItem* NextAdded;
  int16_t Size;
  uint32_t TieRank;  // order among equal items, set by SortWithArray

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  static size_t BlockSize(int16_t size) { return sizeof(TItem) + static_cast<size_t>(size); }
};

TQlnSorter::TQlnSorter(QlnStack::TQlnStack& stack) : stack_(stack) {}

TQlnSorter::~TQlnSorter() { ClearSort(); }

void TQlnSorter::InitSort() {
  stack_.Push(&run_, sizeof(run_));
  stack_.Push(&user_, sizeof(user_));
  stack_.Push(&endFlag_, sizeof(endFlag_));
  run_ = TRunState();
  endFlag_ = 0;
  user_ = &run_;
}

void TQlnSorter::ToSort(const void* data, int16_t size) {
  rtl::Assert(size > 0, "QlnSort");
  if (run_.Overflow) return;
  size_t block = TItem::BlockSize(size);
  if (memoryLimit_ != 0 && block > memoryLimit_ - std::min(memoryUsed_, memoryLimit_)) {
    run_.Overflow = true;
    return;
  }
  void* raw = ::operator new(block, std::nothrow);
  if (raw == nullptr) {
    run_.Overflow = true;
    return;
  }
  TItem* item = static_cast<TItem*>(raw);
  item->NextSorted = nullptr;
  item->NextAdded = nullptr;
  item->Size = size;
  std::memcpy(item->Data(), data, static_cast<size_t>(size));
  if (run_.LastItem == nullptr) {
    run_.FirstItem = item;
    run_.SortedHead = item;
  } else {
    run_.LastItem->NextAdded = item;
    run_.LastItem->NextSorted = item;
  }
  run_.LastItem = item;
  ++run_.Count;
  run_.Bytes += block;
  memoryUsed_ += block;
}

TQlnSorter::TItem* TQlnSorter::MergeSort(TItem* head, const TQlnLessEvent& less, void* user) {
  if (head == nullptr || head->NextSorted == nullptr) return head;
  // Deal the items alternately to two lists.
  TItem* a = nullptr;
  TItem* b = nullptr;
  TItem** aTail = &a;
  TItem** bTail = &b;
  bool toA = true;
  for (TItem* p = head; p != nullptr;) {
    TItem* next = p->NextSorted;
    TItem**& tail = toA ? aTail : bTail;
    *tail = p;
    tail = &p->NextSorted;
    toA = !toA;
    p = next;
  }
  *aTail = nullptr;
  *bTail = nullptr;
  a = MergeSort(a, less, user);
  b = MergeSort(b, less, user);
  // Merge: an item of b goes first only when it is strictly less.
  TItem* out = nullptr;
  TItem** tail = &out;
  bool flag = false;
  while (a != nullptr && b != nullptr) {
    TItem*& from = less(b->Data(), a->Data(), user, flag) ? b : a;
    *tail = from;
    tail = &from->NextSorted;
    from = from->NextSorted;
  }
  *tail = a != nullptr ? a : b;
  return out;
}

namespace {

// t with its lowest `bits` bits in reverse order.
size_t ReverseBits(size_t t, unsigned bits) {
  size_t r = 0;
  for (unsigned i = 0; i < bits; ++i, t >>= 1) r = (r << 1) | (t & 1u);
  return r;
}

}  // namespace

bool TQlnSorter::SortWithArray(const TQlnLessEvent& less) {
  const size_t n = run_.Count;
  if (n > UINT32_MAX) return false;
  // The array, and half as much again that the stable sort borrows.
  const size_t scratch = (n + (n + 1) / 2) * sizeof(TItem*);
  if (memoryLimit_ != 0 && scratch > memoryLimit_ - std::min(memoryUsed_, memoryLimit_)) return false;
  std::unique_ptr<TItem*[]> items(new (std::nothrow) TItem*[n]);
  if (items == nullptr) return false;
  // The list merge sort deals items alternately to two halves, so equal
  // items leave it ordered by their position with its bits reversed; that
  // order breaks ties here, which gives the very same result.
  unsigned bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  size_t i = 0;
  for (TItem* p = run_.SortedHead; p != nullptr; p = p->NextSorted, ++i) {
    items[i] = p;
    p->TieRank = static_cast<uint32_t>(ReverseBits(i, bits));
  }
  void* user = user_;
  bool flag = false;
  auto itemLess = [&](TItem* a, TItem* b) { return less(a->Data(), b->Data(), user, flag); };
  // A merge sort: it calls the comparison least often.
  std::stable_sort(items.get(), items.get() + n, itemLess);
  // Runs of equal items stand together now; order each by rank.
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    while (end < n && !itemLess(items[end - 1], items[end])) ++end;
    if (end - first > 1)
      std::sort(items.get() + first, items.get() + end,
                [](TItem* a, TItem* b) { return a->TieRank < b->TieRank; });
    first = end;
  }
  for (i = 0; i + 1 < n; ++i) items[i]->NextSorted = items[i + 1];
  items[n - 1]->NextSorted = nullptr;
  run_.SortedHead = items[0];
  return true;
}

void TQlnSorter::SortStart(const TQlnLessEvent& less) {
  if (run_.Count > 1 && !SortWithArray(less))
    run_.SortedHead = MergeSort(run_.SortedHead, less, user_);
  run_.ReadCursor = run_.SortedHead;
}

void TQlnSorter::FromSort(void* data) {
  if (run_.ReadCursor == nullptr) {
    endFlag_ = 1;
    return;
  }
  std::memcpy(data, run_.ReadCursor->Data(), static_cast<size_t>(run_.ReadCursor->Size));
  run_.ReadCursor = run_.ReadCursor->NextSorted;
}

void TQlnSorter::ClearSort() {
  for (TItem* p = run_.FirstItem; p != nullptr;) {
    TItem* next = p->NextAdded;
    ::operator delete(p);
    p = next;
  }
  memoryUsed_ -= run_.Bytes;
  run_ = TRunState();
  endFlag_ = 0;
}

void TQlnSorter::ExitSort() {
  ClearSort();
  stack_.Pop(&endFlag_, sizeof(endFlag_));
  stack_.Pop(&user_, sizeof(user_));
  stack_.Pop(&run_, sizeof(run_));
}

}  // namespace QlnSort
