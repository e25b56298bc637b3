#include "QlnSort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "QlnBTree.h"
#include "platform/RtlExceptions.h"
#include "platform/RtlMemory.h"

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

// One stable merge under way: the rest of two sorted runs and where the
// next record goes.
template <typename R>
struct TMerge {
  const R* A;
  const R* AEnd;
  const R* B;
  const R* BEnd;
  R* Out;

  bool BothLeft() const { return A < AEnd && B < BEnd; }
  // Moves the smaller head, that of A when they are equal. Without a branch
  // on the comparison, which a processor could not foresee.
  template <typename Less>
  [[gnu::always_inline]] void Step(Less& less) {
    const size_t takeB = less(*B, *A);
    const uintptr_t a = reinterpret_cast<uintptr_t>(A);
    const uintptr_t b = reinterpret_cast<uintptr_t>(B);
    const uintptr_t mask = uintptr_t{0} - takeB;
    *Out++ = *reinterpret_cast<const R*>((b & mask) | (a & ~mask));
    B += takeB;
    A += 1 - takeB;
  }
  template <typename Less>
  void Finish(Less& less) {
    while (BothLeft()) Step(less);
    Out = std::copy(A, AEnd, Out);
    Out = std::copy(B, BEnd, Out);
  }
};

// Runs two merges at once: their comparisons do not wait for each other,
// so the processor overlaps them.
template <typename R, typename Less>
void MergeTwo(TMerge<R> x, TMerge<R> y, Less& less) {
  while (x.BothLeft() && y.BothLeft()) {
    x.Step(less);
    y.Step(less);
  }
  x.Finish(less);
  y.Finish(less);
}

// How many records of a the first h records of the stable merge of a (na
// records) and b (nb) take; h <= na + nb. The answer stays within its bounds
// whatever the comparison answers.
template <typename R, typename Less>
size_t SplitMerge(const R* a, size_t na, const R* b, size_t nb, size_t h, Less& less) {
  size_t lo = h > nb ? h - nb : 0;
  size_t hi = std::min(h, na);
  while (lo < hi) {
    const size_t i = lo + (hi - lo) / 2;
    if (less(b[h - i - 1], a[i]))
      hi = i;
    else
      lo = i + 1;
  }
  return lo;
}

// Merges the sorted runs of `width` records in from[first, end) pairwise
// into to[first, end): neighbouring pairs of short runs two at a time, a
// pair of long runs as two halves at a time. Every record is moved once and
// every access stays inside the arrays whatever the comparison answers.
template <typename R, typename Less>
void MergePass(const R* from, R* to, size_t first, size_t end, size_t width, Less& less) {
  constexpr size_t kSplitWidth = 64;
  auto merge = [&](size_t at) {
    const size_t mid = std::min(end, at + width);
    const size_t stop = std::min(end, at + 2 * width);
    return TMerge<R>{from + at, from + mid, from + mid, from + stop, to + at};
  };
  if (width < kSplitWidth) {
    for (; first < end; first += 4 * width) {
      TMerge<R> x = merge(first);
      if (first + 2 * width < end)
        MergeTwo(x, merge(first + 2 * width), less);
      else
        x.Finish(less);
    }
    return;
  }
  for (; first < end; first += 2 * width) {
    const TMerge<R> whole = merge(first);
    const size_t na = static_cast<size_t>(whole.AEnd - whole.A);
    const size_t nb = static_cast<size_t>(whole.BEnd - whole.B);
    const size_t h = (na + nb) / 2;
    const size_t i = SplitMerge(whole.A, na, whole.B, nb, h, less);
    MergeTwo(TMerge<R>{whole.A, whole.A + i, whole.B, whole.B + (h - i), whole.Out},
             TMerge<R>{whole.A + i, whole.AEnd, whole.B + (h - i), whole.BEnd, whole.Out + h}, less);
  }
}

// A merge sort of n records with a scratch array of n: runs of a few
// records are sorted by insertion, then merged pairwise, back and forth
// between the two arrays - first within blocks that stay in the processor's
// cache, then across the blocks. Every block takes the same number of
// passes, so all of them end in the same array. Answers the array that
// holds the sorted records (records or scratch).
template <typename R, typename Less>
R* MergeSortArray(R* records, R* scratch, size_t n, Less less) {
  constexpr size_t kRun = 8;
  constexpr size_t kBlockBytes = size_t{1} << 18;
  constexpr size_t kBlock = std::max(kRun, std::bit_floor(kBlockBytes / sizeof(R)));
  R* blocksIn = records;
  for (size_t block = 0; block < n; block += kBlock) {
    const size_t blockEnd = std::min(n, block + kBlock);
    for (size_t first = block; first < blockEnd; first += kRun) {
      const size_t end = std::min(blockEnd, first + kRun);
      for (size_t i = first + 1; i < end; ++i) {
        const R item = records[i];
        size_t j = i;
        for (; j > first && less(item, records[j - 1]); --j) records[j] = records[j - 1];
        records[j] = item;
      }
    }
    R* from = records;
    R* to = scratch;
    for (size_t width = kRun; width < kBlock && width < n; width *= 2) {
      MergePass(from, to, block, blockEnd, width, less);
      std::swap(from, to);
    }
    blocksIn = from;
  }
  R* from = blocksIn;
  R* to = from == records ? scratch : records;
  for (size_t width = kBlock; width < n; width *= 2) {
    MergePass(from, to, 0, n, width, less);
    std::swap(from, to);
  }
  return from;
}

// Runs of equal items stand together in a sorted array; orders each run by
// the rank of its items (the order the list merge sort gives equal items).
template <typename R, typename Less, typename Rank>
void OrderTies(R* sorted, size_t n, Less& less, Rank rank) {
  for (size_t first = 0; first < n;) {
    size_t end = first + 1;
    while (end < n && !less(sorted[end - 1], sorted[end])) ++end;
    if (end - first > 1)
      std::sort(sorted + first, sorted + end, [&rank](const R& a, const R& b) { return rank(a) < rank(b); });
    first = end;
  }
}

// A comparison as a plain function and what it is handed as user data.
using TLessFunction = bool (*)(const void*, const void*, void*, bool&);

// Sorts n records of Stride bytes: with scratch (room for n records) by the
// merge sort, without by a heap sort in place (whose steps, too, stay inside
// the array whatever the comparison answers); then orders each run of equal
// items by rank. Answers the array that holds the sorted records.
template <size_t Stride>
uint8_t* SortRecordsOf(uint8_t* records, uint8_t* scratch, size_t n, TLessFunction compare, void* user) {
  using R = TRecord<Stride>;
  R* first = reinterpret_cast<R*>(records);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t position = static_cast<uint32_t>(i);
    std::memcpy(first[i].Bytes + Stride - 4, &position, 4);
  }
  bool flag = false;
  auto recordLess = [&](const R& a, const R& b) { return compare(a.Bytes, b.Bytes, user, flag); };
  if (scratch != nullptr) {
    first = MergeSortArray(first, reinterpret_cast<R*>(scratch), n, recordLess);
  } else {
    std::make_heap(first, first + n, recordLess);
    std::sort_heap(first, first + n, recordLess);
  }
  const unsigned bits = PositionBits(n);
  OrderTies(first, n, recordLess, [bits](const R& r) { return ReverseBits(r.Position(), bits); });
  return reinterpret_cast<uint8_t*>(first);
}

using TSortRecords = uint8_t* (*)(uint8_t*, uint8_t*, size_t, TLessFunction, void*);

template <size_t... I>
constexpr std::array<TSortRecords, sizeof...(I)> RecordSorters(std::index_sequence<I...>) {
  return {&SortRecordsOf<(I + 1) * 4>...};
}

// By stride / 4 - 1: one sort for each record size, whatever the
// comparison.
constexpr auto kRecordSorters = RecordSorters(std::make_index_sequence<kMaxStride / 4>());

// A comparison that is not a plain function (a closure), called through one
// plain function that gets it with the user data.
struct TEventLess {
  const TQlnLessEvent* Less;
  void* User;
};

bool CallEventLess(const void* a, const void* b, void* user, bool& flag) {
  const TEventLess* event = static_cast<const TEventLess*>(user);
  return (*event->Less)(a, b, event->User, flag);
}

// An index's key order, prepared once for the run's user data (the index
// header it decodes the key parts from): a comparison then costs no decoding.
struct TPreparedLess {
  QlnBTree::TQlnBTreeLess::TPrepared Order;
  void* User;
};

bool CallPreparedLess(const void* a, const void* b, void* user, bool& flag) {
  const TPreparedLess* prepared = static_cast<const TPreparedLess*>(user);
  return prepared->Order(a, b, prepared->User, flag);
}

// What a comparison taken apart may point into; lives for one sort.
struct TLessHolder {
  TEventLess Event{};
  TPreparedLess Prepared{};
};

}  // namespace

// A plain function is called directly and a key order prepared once, both
// without the std::function around them; any other callable through
// CallEventLess. The user data stays the same during the sort, so the order
// prepared for it orders exactly as each call of the callable would.
static TQlnSorter::TPlainLess PlainLess(const TQlnLessEvent& less, void* user, TLessHolder& holder) {
  if (const TLessFunction* function = less.target<TLessFunction>()) return {*function, user};
  if (const QlnBTree::TQlnBTreeLess* order = less.target<QlnBTree::TQlnBTreeLess>()) {
    holder.Prepared = {order->Prepare(user), user};
    return {CallPreparedLess, &holder.Prepared};
  }
  holder.Event = {&less, user};
  return {CallEventLess, &holder.Event};
}

TQlnSorter::TQlnSorter(QlnStack::TQlnStack& stack) : stack_(stack) {}

TQlnSorter::~TQlnSorter() { ClearSort(); }

void TQlnSorter::InitSort() {
  // The running sort is saved whole or not at all: a push that finds no
  // memory takes those before it back off.
  stack_.Push(&run_, sizeof(run_));
  try {
    stack_.Push(&user_, sizeof(user_));
    try {
      stack_.Push(&endFlag_, sizeof(endFlag_));
    } catch (...) {
      stack_.Pop(&user_, sizeof(user_));
      throw;
    }
  } catch (...) {
    stack_.Pop(&run_, sizeof(run_));
    throw;
  }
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
  if (!Fits(stride) || !ApplyOrder()) return false;
  if (run_.Count == run_.Capacity) {
    size_t capacity = std::max(kFirstRecords, 2 * run_.Capacity);
    void* grown = nullptr;
    // The count announced, when it is more and there is room for it.
    if (run_.Expected > capacity && run_.Expected <= SIZE_MAX / stride) {
      grown = rtl::ResizeBlock(run_.Records, run_.Capacity * stride, run_.Expected * stride);
      if (grown != nullptr) capacity = run_.Expected;
    }
    if (grown == nullptr) grown = rtl::ResizeBlock(run_.Records, run_.Capacity * stride, capacity * stride);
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
  if (!ApplyOrder()) return false;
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
  rtl::FreeBlock(run_.Records, run_.Capacity * stride);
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

TQlnSorter::TItem* TQlnSorter::MergeSort(TItem* head, const TPlainLess& less) {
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
  a = MergeSort(a, less);
  b = MergeSort(b, less);
  // Merge: an item of b goes first only when it is strictly less.
  TItem* out = nullptr;
  TItem** tail = &out;
  bool flag = false;
  while (a != nullptr && b != nullptr) {
    TItem*& from = less(b->Data(), a->Data(), flag) ? b : a;
    *tail = from;
    tail = &from->NextSorted;
    from = from->NextSorted;
  }
  *tail = a != nullptr ? a : b;
  return out;
}

void TQlnSorter::SortRecords(const TPlainLess& less) {
  const size_t n = run_.Count;
  const size_t stride = Stride();
  uint8_t* scratch = Fits(n * stride) ? static_cast<uint8_t*>(rtl::AllocateBlock(n * stride)) : nullptr;
  uint8_t* sorted = kRecordSorters[stride / 4 - 1](run_.Records, scratch, n, less.Function, less.User);
  // The records stay where the sort left them; the other array goes.
  if (sorted == scratch) {
    rtl::FreeBlock(run_.Records, run_.Capacity * stride);
    run_.Records = scratch;
    run_.Capacity = n;
  } else {
    rtl::FreeBlock(scratch, n * stride);
  }
}

namespace {

// An array of n items in a work block (rtl::AllocateBlock), given back at
// the end of its scope unless released; Data is nullptr when memory ran out.
template <typename T>
struct TBlock {
  explicit TBlock(size_t n) : Data(static_cast<T*>(rtl::AllocateBlock(n * sizeof(T)))), Bytes(n * sizeof(T)) {}
  ~TBlock() { rtl::FreeBlock(Data, Bytes); }
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  T* Release() { return std::exchange(Data, nullptr); }
  T* Data;
  size_t Bytes;
};

// A record's place in the sort by leading words.
struct TLead {
  uint64_t Word;
  uint32_t Position;  // in order of adding
  uint32_t Given;     // 1 when the record holds a word
};
static_assert(sizeof(TLead) == 16);

}  // namespace

bool TQlnSorter::SortRecordsByWords(const TPlainLess& less, size_t wordAt, size_t givenAt) {
  const size_t n = run_.Count;
  const size_t stride = Stride();
  if (n > UINT32_MAX || !Fits(n * 2 * sizeof(TLead))) return false;
  TBlock<TLead> leads(n);
  TBlock<TLead> scratch(n);
  if (leads.Data == nullptr || scratch.Data == nullptr) return false;
  const uint8_t* records = run_.Records;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = records + i * stride;
    TLead& l = leads.Data[i];
    l.Given = r[givenAt] != 0 ? 1 : 0;
    std::memcpy(&l.Word, r + wordAt, sizeof l.Word);
    l.Position = static_cast<uint32_t>(i);
  }
  bool flag = false;
  auto leadLess = [&](const TLead& a, const TLead& b) {
    if ((a.Given & b.Given) != 0 && a.Word != b.Word) return a.Word < b.Word;
    const uint8_t* x = records + static_cast<size_t>(a.Position) * stride;
    const uint8_t* y = records + static_cast<size_t>(b.Position) * stride;
    return less(x, y, flag);
  };
  TLead* sorted = MergeSortArray(leads.Data, scratch.Data, n, leadLess);
  const unsigned bits = PositionBits(n);
  OrderTies(sorted, n, leadLess, [bits](const TLead& l) { return ReverseBits(l.Position, bits); });
  // The positions in sorted order, packed into the front of the pairs'
  // array (each is read before anything is written over it).
  uint8_t* order = reinterpret_cast<uint8_t*>(leads.Data);
  for (size_t i = 0; i < n; ++i) {
    uint32_t position;
    std::memcpy(&position, reinterpret_cast<const uint8_t*>(sorted + i) + offsetof(TLead, Position), sizeof position);
    std::memcpy(order + i * sizeof position, &position, sizeof position);
  }
  // The block keeps its size, so that the next run of this size finds two
  // blocks for its pairs again.
  run_.OrderBytes = leads.Bytes;
  run_.Order = reinterpret_cast<uint32_t*>(leads.Release());
  run_.Bytes += run_.OrderBytes;
  memoryUsed_ += run_.OrderBytes;
  return true;
}

bool TQlnSorter::ApplyOrder() {
  if (run_.Order == nullptr) return true;
  const size_t n = run_.Count;
  const size_t stride = Stride();
  auto* out = static_cast<uint8_t*>(rtl::AllocateBlock(n * stride));
  if (out == nullptr) return false;
  for (size_t i = 0; i < n; ++i)
    std::memcpy(out + i * stride, run_.Records + static_cast<size_t>(run_.Order[i]) * stride, stride);
  if (run_.ReadCursor != nullptr)
    run_.ReadCursor = out + static_cast<size_t>(static_cast<uint32_t*>(run_.ReadCursor) - run_.Order) * stride;
  rtl::FreeBlock(run_.Records, run_.Capacity * stride);
  run_.Records = out;
  run_.Capacity = n;
  DropOrder();
  return true;
}

void TQlnSorter::DropOrder() {
  if (run_.Order == nullptr) return;
  rtl::FreeBlock(run_.Order, run_.OrderBytes);
  run_.Bytes -= run_.OrderBytes;
  memoryUsed_ -= run_.OrderBytes;
  run_.Order = nullptr;
  run_.OrderBytes = 0;
}

bool TQlnSorter::SortWithArray(const TPlainLess& less) {
  const size_t n = run_.Count;
  if (n > UINT32_MAX) return false;
  // The array and the merge's scratch array.
  if (!Fits(2 * n * sizeof(TItem*))) return false;
  std::unique_ptr<TItem*[]> items(new (std::nothrow) TItem*[n]);
  std::unique_ptr<TItem*[]> scratch(new (std::nothrow) TItem*[n]);
  if (items == nullptr || scratch == nullptr) return false;
  // The list merge sort deals items alternately to two halves, so equal
  // items leave it ordered by their position with its bits reversed; that
  // order breaks ties here, which gives the very same result.
  const unsigned bits = PositionBits(n);
  size_t i = 0;
  for (TItem* p = run_.SortedHead; p != nullptr; p = p->NextSorted, ++i) {
    items[i] = p;
    p->TieRank = static_cast<uint32_t>(ReverseBits(i, bits));
  }
  bool flag = false;
  auto itemLess = [&](TItem* a, TItem* b) { return less(a->Data(), b->Data(), flag); };
  TItem** sorted = MergeSortArray(items.get(), scratch.get(), n, itemLess);
  OrderTies(sorted, n, itemLess, [](const TItem* item) { return item->TieRank; });
  for (i = 0; i + 1 < n; ++i) sorted[i]->NextSorted = sorted[i + 1];
  sorted[n - 1]->NextSorted = nullptr;
  run_.SortedHead = sorted[0];
  return true;
}

void TQlnSorter::Sort(const TPlainLess& less) {
  if (run_.Count > 1) {
    if (run_.RecordSize != 0) {
      // Without room to move them into their order, the records sort from
      // the order they were added in.
      if (!ApplyOrder()) DropOrder();
      SortRecords(less);
    } else if (!SortWithArray(less)) {
      run_.SortedHead = MergeSort(run_.SortedHead, less);
    }
  }
  ToStart();
}

void TQlnSorter::SortStart(const TQlnLessEvent& less) {
  TLessHolder holder;
  Sort(PlainLess(less, user_, holder));
}

void TQlnSorter::SortStart(const TQlnLessEvent& less, size_t wordAt, size_t givenAt) {
  TLessHolder holder;
  const TPlainLess plain = PlainLess(less, user_, holder);
  if (run_.Count > 1 && run_.RecordSize != 0) {
    const size_t size = static_cast<size_t>(run_.RecordSize);
    rtl::Assert(wordAt + sizeof(uint64_t) <= size && givenAt < size, "QlnSort");
    if (ApplyOrder() && SortRecordsByWords(plain, wordAt, givenAt)) {
      ToStart();
      return;
    }
  }
  Sort(plain);
}

void TQlnSorter::ToStart() {
  if (run_.RecordSize != 0)
    run_.ReadCursor = run_.Count == 0 ? nullptr : run_.Order != nullptr ? static_cast<void*>(run_.Order) : run_.Records;
  else
    run_.ReadCursor = run_.SortedHead;
}

void TQlnSorter::FromSort(void* data) {
  if (run_.ReadCursor == nullptr) {
    endFlag_ = 1;
    return;
  }
  if (run_.Order != nullptr) {
    // The records lie anywhere: those a few places ahead are fetched into
    // the cache meanwhile.
    constexpr size_t kAhead = 8;
    const uint32_t* at = static_cast<const uint32_t*>(run_.ReadCursor);
    const uint32_t* end = run_.Order + run_.Count;
    const size_t stride = Stride();
    if (end - at > static_cast<ptrdiff_t>(kAhead)) __builtin_prefetch(run_.Records + static_cast<size_t>(at[kAhead]) * stride);
    std::memcpy(data, run_.Records + static_cast<size_t>(*at) * stride, static_cast<size_t>(run_.RecordSize));
    ++at;
    run_.ReadCursor = at < end ? const_cast<uint32_t*>(at) : nullptr;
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
  if (run_.Records != nullptr) rtl::FreeBlock(run_.Records, run_.Capacity * Stride());
  if (run_.Order != nullptr) rtl::FreeBlock(run_.Order, run_.OrderBytes);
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
