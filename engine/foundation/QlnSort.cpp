#include "QlnSort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/RtlExceptions.h"

namespace QlnSort {

// One item in its run's arena, the item's bytes right behind this header.
struct TQlnSorter::TItem {
  TItem* NextSorted;
  int16_t Size;
  uint32_t TieRank;  // order among equal items, set by SortWithArray

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  // Header and bytes, rounded up so that the next header is aligned.
  static size_t BlockSize(int16_t size) {
    return (sizeof(TItem) + static_cast<size_t>(size) + alignof(TItem) - 1) & ~(alignof(TItem) - 1);
  }
};

// A block of the arena: items follow this header in the order they were
// added.
struct TQlnSorter::TChunk {
  TChunk* Next;
  size_t Capacity;  // bytes after the header
  uint8_t* Items() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;

// t with its lowest `bits` bits in reverse order.
size_t ReverseBits(size_t t, unsigned bits) {
  size_t r = 0;
  for (unsigned i = 0; i < bits; ++i, t >>= 1) r = (r << 1) | (t & 1u);
  return r;
}

// The bits that number n positions.
unsigned PositionBits(size_t n) {
  unsigned bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

// Items of one size sort as records of Stride bytes in one array: the
// item's bytes, then its position (4 bytes) at Stride - 4.
constexpr size_t kMaxStride = 64;

template <size_t Stride>
struct TRecord {
  alignas(4) uint8_t Bytes[Stride];
  uint32_t Position() const {
    uint32_t p;
    std::memcpy(&p, Bytes + Stride - 4, 4);
    return p;
  }
};

template <size_t Stride>
void SortRecordArray(uint8_t* records, size_t n, unsigned bits, const TQlnLessEvent& less, void* user) {
  using R = TRecord<Stride>;
  R* first = reinterpret_cast<R*>(records);
  bool flag = false;
  auto recordLess = [&](const R& a, const R& b) { return less(a.Bytes, b.Bytes, user, flag); };
  // A merge sort: it calls the comparison least often.
  std::stable_sort(first, first + n, recordLess);
  // Runs of equal items stand together now; order each by rank.
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && !recordLess(first[end - 1], first[end])) ++end;
    if (end - i > 1)
      std::sort(first + i, first + end, [bits](const R& a, const R& b) {
        return ReverseBits(a.Position(), bits) < ReverseBits(b.Position(), bits);
      });
    i = end;
  }
}

using TSortRecords = void (*)(uint8_t*, size_t, unsigned, const TQlnLessEvent&, void*);

template <size_t... I>
constexpr std::array<TSortRecords, sizeof...(I)> RecordSorters(std::index_sequence<I...>) {
  return {&SortRecordArray<(I + 1) * 4>...};
}

// By stride / 4 - 1.
constexpr auto kRecordSorters = RecordSorters(std::make_index_sequence<kMaxStride / 4>());

}  // namespace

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

void* TQlnSorter::Allocate(size_t block) {
  TChunk* chunk = run_.LastChunk;
  if (chunk == nullptr || chunk->Capacity - run_.ChunkUsed < block) {
    const size_t capacity = std::max(kChunkBytes, block);
    void* raw = ::operator new(sizeof(TChunk) + capacity, std::nothrow);
    if (raw == nullptr) return nullptr;
    chunk = static_cast<TChunk*>(raw);
    chunk->Next = nullptr;
    chunk->Capacity = capacity;
    (run_.LastChunk != nullptr ? run_.LastChunk->Next : run_.FirstChunk) = chunk;
    run_.LastChunk = chunk;
    run_.ChunkUsed = 0;
  }
  void* item = chunk->Items() + run_.ChunkUsed;
  run_.ChunkUsed += block;
  return item;
}

void TQlnSorter::ToSort(const void* data, int16_t size) {
  rtl::Assert(size > 0, "QlnSort");
  if (run_.Overflow) return;
  size_t block = TItem::BlockSize(size);
  if (memoryLimit_ != 0 && block > memoryLimit_ - std::min(memoryUsed_, memoryLimit_)) {
    run_.Overflow = true;
    return;
  }
  void* raw = Allocate(block);
  if (raw == nullptr) {
    run_.Overflow = true;
    return;
  }
  TItem* item = static_cast<TItem*>(raw);
  item->NextSorted = nullptr;
  item->Size = size;
  std::memcpy(item->Data(), data, static_cast<size_t>(size));
  if (run_.LastItem == nullptr) {
    run_.SortedHead = item;
    run_.ItemSize = size;
  } else {
    run_.LastItem->NextSorted = item;
    if (run_.ItemSize != size) run_.ItemSize = 0;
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

bool TQlnSorter::Fits(size_t bytes) const {
  return memoryLimit_ == 0 || bytes <= memoryLimit_ - std::min(memoryUsed_, memoryLimit_);
}

bool TQlnSorter::SortRecords(const TQlnLessEvent& less) {
  const size_t n = run_.Count;
  const size_t size = static_cast<size_t>(run_.ItemSize);
  const size_t stride = (size + 3) / 4 * 4 + 4;
  if (size == 0 || stride > kMaxStride || n > UINT32_MAX) return false;
  // The records, and half as many again that the stable sort borrows.
  if (!Fits((n + (n + 1) / 2) * stride)) return false;
  std::unique_ptr<uint8_t[]> records(new (std::nothrow) uint8_t[n * stride]);
  if (records == nullptr) return false;
  uint8_t* r = records.get();
  uint32_t position = 0;
  for (TItem* p = run_.SortedHead; p != nullptr; p = p->NextSorted, r += stride, ++position) {
    std::memcpy(r, p->Data(), size);
    std::memset(r + size, 0, stride - 4 - size);
    std::memcpy(r + stride - 4, &position, 4);
  }
  kRecordSorters[stride / 4 - 1](records.get(), n, PositionBits(n), less, user_);
  // The items keep their order; their bytes now follow the sorted order.
  r = records.get();
  for (TItem* p = run_.SortedHead; p != nullptr; p = p->NextSorted, r += stride) std::memcpy(p->Data(), r, size);
  return true;
}

bool TQlnSorter::SortWithArray(const TQlnLessEvent& less) {
  const size_t n = run_.Count;
  if (n > UINT32_MAX) return false;
  // The array, and half as much again that the stable sort borrows.
  if (!Fits((n + (n + 1) / 2) * sizeof(TItem*))) return false;
  std::unique_ptr<TItem*[]> items(new (std::nothrow) TItem*[n]);
  if (items == nullptr) return false;
  // The list merge sort deals items alternately to two halves, so equal
  // items leave it ordered by their position with its bits reversed; that
  // order breaks ties here, which gives the very same result.
  const unsigned bits = PositionBits(n);
  size_t i = 0;
  for (TItem* p = run_.SortedHead; p != nullptr; p = p->NextSorted, ++i) {
    items[i] = p;
    p->TieRank = static_cast<uint32_t>(ReverseBits(i, bits));
  }
  void* user = user_;
  bool flag = false;
  auto itemLess = [&](TItem* a, TItem* b) { return less(a->Data(), b->Data(), user, flag); };
  std::stable_sort(items.get(), items.get() + n, itemLess);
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
  if (run_.Count > 1 && !SortRecords(less) && !SortWithArray(less))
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
  for (TChunk* c = run_.FirstChunk; c != nullptr;) {
    TChunk* next = c->Next;
    ::operator delete(c);
    c = next;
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
