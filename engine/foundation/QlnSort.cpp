#include "QlnSort.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/RtlExceptions.h"

namespace QlnSort {

// One item: one heap block, the item's bytes right behind this header.
struct TQlnSorter::TItem {
  TItem* NextSorted;
  TItem* NextAdded;
  int16_t Size;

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

void TQlnSorter::SortStart(const TQlnLessEvent& less) {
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
