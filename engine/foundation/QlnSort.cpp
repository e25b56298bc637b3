#include "QlnSort.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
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
constexpr size_t kFirstRecords = 256;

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

// A record: the item's bytes, then its position at Stride - 4.
constexpr size_t kMaxStride = 64;

size_t StrideFor(size_t size) { return (size + 3) / 4 * 4 + 4; }

template <size_t Stride>
struct TRecord {
  alignas(4) uint8_t Bytes[Stride];
  uint32_t Position() const {
    uint32_t p;
    std::memcpy(&p, Bytes + Stride - 4, 4);
    return p;
  }
};

// A merge sort of n records with a scratch array of n: runs of a few
// records are sorted by insertion, then merged pairwise, back and forth
// between the two arrays. Every access stays inside the arrays whatever the
// comparison answers.
template <typename R, typename Less>
void MergeSort(R* records, R* scratch, size_t n, Less less) {
  constexpr size_t kRun = 8;
  for (size_t first = 0; first < n; first += kRun) {
    const size_t end = std::min(n, first + kRun);
    for (size_t i = first + 1; i < end; ++i) {
      const R item = records[i];
      size_t j = i;
      for (; j > first && less(item, records[j - 1]); --j) records[j] = records[j - 1];
      records[j] = item;
    }
  }
  R* from = records;
  R* to = scratch;
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t first = 0; first < n; first += 2 * width) {
      const size_t mid = std::min(n, first + width);
      const size_t end = std::min(n, first + 2 * width);
      size_t a = first, b = mid, out = first;
      while (a < mid && b < end) {
        const bool takeB = less(from[b], from[a]);
        to[out++] = from[takeB ? b : a];
        b += takeB;
        a += !takeB;
      }
      while (a < mid) to[out++] = from[a++];
      while (b < end) to[out++] = from[b++];
    }
    std::swap(from, to);
  }
  if (from != records) std::copy(from, from + n, records);
}

// Sorts n records of Stride bytes: with scratch (room for n records) by the
// merge sort, without by a heap sort in place (whose steps, too, stay inside
// the array whatever the comparison answers); then orders each run of equal
// items by rank.
template <size_t Stride, typename Compare>
void SortRecordsWith(uint8_t* records, uint8_t* scratch, size_t n, Compare compare, void* user) {
  using R = TRecord<Stride>;
  R* first = reinterpret_cast<R*>(records);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t position = static_cast<uint32_t>(i);
    std::memcpy(first[i].Bytes + Stride - 4, &position, 4);
  }
  bool flag = false;
  auto recordLess = [&](const R& a, const R& b) { return compare(a.Bytes, b.Bytes, user, flag); };
  if (scratch != nullptr) {
    MergeSort(first, reinterpret_cast<R*>(scratch), n, recordLess);
  } else {
    std::make_heap(first, first + n, recordLess);
    std::sort_heap(first, first + n, recordLess);
  }
  const unsigned bits = PositionBits(n);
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

// A comparison that is a plain function is called directly, not through
// the std::function around it.
using TLessFunction = bool (*)(const void*, const void*, void*, bool&);

template <size_t Stride>
void SortRecordsOf(uint8_t* records, uint8_t* scratch, size_t n, const TQlnLessEvent& less, void* user) {
  if (const TLessFunction* function = less.target<TLessFunction>())
    SortRecordsWith<Stride>(records, scratch, n, *function, user);
  else
    SortRecordsWith<Stride>(records, scratch, n, std::cref(less), user);
}

using TSortRecords = void (*)(uint8_t*, uint8_t*, size_t, const TQlnLessEvent&, void*);

template <size_t... I>
constexpr std::array<TSortRecords, sizeof...(I)> RecordSorters(std::index_sequence<I...>) {
  return {&SortRecordsOf<(I + 1) * 4>...};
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

bool TQlnSorter::Fits(size_t bytes) const {
  return memoryLimit_ == 0 || bytes <= memoryLimit_ - std::min(memoryUsed_, memoryLimit_);
}

size_t TQlnSorter::Stride() const { return StrideFor(static_cast<size_t>(run_.RecordSize)); }

void TQlnSorter::ToSort(const void* data, int16_t size) {
  rtl::Assert(size > 0, "QlnSort");
  if (run_.Overflow) return;
  if (run_.Count == 0 && run_.FirstChunk == nullptr && StrideFor(static_cast<size_t>(size)) <= kMaxStride)
    run_.RecordSize = size;
  bool added;
  if (run_.RecordSize == size)
    added = AddRecord(data, size);
  else
    added = (run_.RecordSize == 0 || RecordsToItems()) && AddItem(data, size);
  if (added)
    ++run_.Count;
  else
    run_.Overflow = true;
}

bool TQlnSorter::AddRecord(const void* data, int16_t size) {
  const size_t stride = Stride();
  if (!Fits(stride)) return false;
  if (run_.Count == run_.Capacity) {
    const size_t capacity = std::max(kFirstRecords, 2 * run_.Capacity);
    void* grown = std::realloc(run_.Records, capacity * stride);
    if (grown == nullptr) return false;
    if (run_.ReadCursor != nullptr)
      run_.ReadCursor = static_cast<uint8_t*>(grown) + (static_cast<uint8_t*>(run_.ReadCursor) - run_.Records);
    run_.Records = static_cast<uint8_t*>(grown);
    run_.Capacity = capacity;
  }
  uint8_t* record = run_.Records + run_.Count * stride;
  std::memcpy(record, data, static_cast<size_t>(size));
  if (stride - 4 > static_cast<size_t>(size)) std::memset(record + size, 0, stride - 4 - size);
  run_.Bytes += stride;
  memoryUsed_ += stride;
  return true;
}

bool TQlnSorter::RecordsToItems() {
  const size_t stride = Stride();
  const size_t count = run_.Count;
  const int16_t size = run_.RecordSize;
  const size_t recordBytes = run_.Bytes;
  run_.RecordSize = 0;
  run_.Count = 0;
  run_.Bytes = 0;
  memoryUsed_ -= recordBytes;
  bool moved = true;
  for (size_t i = 0; i < count && moved; ++i) moved = AddItem(run_.Records + i * stride, size);
  run_.Count = count;
  if (!moved) {
    // Back to the records as they were.
    for (TChunk* c = run_.FirstChunk; c != nullptr;) {
      TChunk* next = c->Next;
      ::operator delete(c);
      c = next;
    }
    memoryUsed_ = memoryUsed_ - run_.Bytes + recordBytes;
    run_.Bytes = recordBytes;
    run_.FirstChunk = run_.LastChunk = nullptr;
    run_.ChunkUsed = 0;
    run_.SortedHead = run_.LastItem = nullptr;
    run_.RecordSize = size;
    return false;
  }
  // Sorted records were read in their order; the items keep it.
  if (run_.ReadCursor != nullptr) {
    const size_t at = (static_cast<uint8_t*>(run_.ReadCursor) - run_.Records) / stride;
    TItem* item = run_.SortedHead;
    for (size_t i = 0; i < at; ++i) item = item->NextSorted;
    run_.ReadCursor = item;
  }
  std::free(run_.Records);
  run_.Records = nullptr;
  run_.Capacity = 0;
  return true;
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

bool TQlnSorter::AddItem(const void* data, int16_t size) {
  const size_t block = TItem::BlockSize(size);
  if (!Fits(block)) return false;
  void* raw = Allocate(block);
  if (raw == nullptr) return false;
  TItem* item = static_cast<TItem*>(raw);
  item->NextSorted = nullptr;
  item->Size = size;
  std::memcpy(item->Data(), data, static_cast<size_t>(size));
  if (run_.LastItem == nullptr)
    run_.SortedHead = item;
  else
    run_.LastItem->NextSorted = item;
  run_.LastItem = item;
  run_.Bytes += block;
  memoryUsed_ += block;
  return true;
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

void TQlnSorter::SortRecords(const TQlnLessEvent& less) {
  const size_t n = run_.Count;
  const size_t stride = Stride();
  std::unique_ptr<uint8_t[]> scratch;
  if (Fits(n * stride)) scratch.reset(new (std::nothrow) uint8_t[n * stride]);
  kRecordSorters[stride / 4 - 1](run_.Records, scratch.get(), n, less, user_);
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
  if (run_.Count > 1) {
    if (run_.RecordSize != 0)
      SortRecords(less);
    else if (!SortWithArray(less))
      run_.SortedHead = MergeSort(run_.SortedHead, less, user_);
  }
  ToStart();
}

void TQlnSorter::ToStart() {
  if (run_.RecordSize != 0)
    run_.ReadCursor = run_.Count > 0 ? run_.Records : nullptr;
  else
    run_.ReadCursor = run_.SortedHead;
}

void TQlnSorter::FromSort(void* data) {
  if (run_.ReadCursor == nullptr) {
    endFlag_ = 1;
    return;
  }
  if (run_.RecordSize != 0) {
    uint8_t* record = static_cast<uint8_t*>(run_.ReadCursor);
    std::memcpy(data, record, static_cast<size_t>(run_.RecordSize));
    record += Stride();
    run_.ReadCursor = record < run_.Records + run_.Count * Stride() ? record : nullptr;
    return;
  }
  TItem* item = static_cast<TItem*>(run_.ReadCursor);
  std::memcpy(data, item->Data(), static_cast<size_t>(item->Size));
  run_.ReadCursor = item->NextSorted;
}

void TQlnSorter::ClearSort() {
  for (TChunk* c = run_.FirstChunk; c != nullptr;) {
    TChunk* next = c->Next;
    ::operator delete(c);
    c = next;
  }
  std::free(run_.Records);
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
