#include "QlnMarks.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/RtlExceptions.h"

namespace QlnMarks {

// Every item is allocated behind a small record that holds what the index
// needs: the item before it and its position. Both are valid only while the
// owning list's index says so.
namespace {

struct ItemExtra {
  TMarkItem* Prev;
  int32_t Pos;
};
// The record's room, a multiple of the allocation alignment so that the
// item behind it stays aligned.
constexpr std::size_t kExtraRoom = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(sizeof(ItemExtra) <= kExtraRoom);

char* Raw(void* item) { return static_cast<char*>(item) - kExtraRoom; }

ItemExtra& Extra(TMarkItem* item) {
  return *std::launder(reinterpret_cast<ItemExtra*>(Raw(item)));
}

void* Place(void* raw) {
  if (!raw) return nullptr;
  new (raw) ItemExtra{nullptr, 0};
  return static_cast<char*>(raw) + kExtraRoom;
}

TMarkItem* NewItem(int32_t RecNo) { return new (std::nothrow) TMarkItem{RecNo, nullptr}; }

}  // namespace

void* TMarkItem::operator new(std::size_t size) { return Place(::operator new(kExtraRoom + size)); }

void* TMarkItem::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Place(::operator new(kExtraRoom + size, std::nothrow));
}

void TMarkItem::operator delete(void* item) {
  if (item) ::operator delete(Raw(item));
}

void TMarkItem::operator delete(void* item, const std::nothrow_t&) { operator delete(item); }

struct MarkIndex {
  // The list as the index last saw it; a list that differs was changed
  // behind the index's back and gets a new one.
  int32_t count = 0;
  TMarkItem* first = nullptr;
  TMarkItem* last = nullptr;

  // Look-up part: the first item and the number of items of every record
  // number, and the nodes' Prev.
  struct Occurrence {
    TMarkItem* first;
    int32_t count;
  };
  // The occurrences by record number: a table with a place for each number
  // while the numbers are few and small for the marks (record numbers of a
  // table), else a hash map.
  class Occurrences {
   public:
    // Empty, with room for the numbers from 0 to top for about count marks.
    void Clear(int32_t top, int32_t count) {
      hashed_.clear();
      dense_.clear();
      used_ = 0;
      isDense_ = top >= 0 && Fits(top, count);
      if (isDense_) dense_.assign(static_cast<size_t>(top) + 1, Occurrence{nullptr, 0});
      else hashed_.reserve(static_cast<size_t>(std::max(count, 0)));
    }
    Occurrence* Find(int32_t RecNo) {
      if (!isDense_) {
        auto it = hashed_.find(RecNo);
        return it == hashed_.end() ? nullptr : &it->second;
      }
      Occurrence* o = RecNo >= 0 && static_cast<size_t>(RecNo) < dense_.size() ? &dense_[static_cast<size_t>(RecNo)]
                                                                                : nullptr;
      return o != nullptr && o->first != nullptr ? o : nullptr;
    }
    // The occurrence of RecNo, made as made when there was none (true).
    std::pair<Occurrence*, bool> Add(int32_t RecNo, Occurrence made) {
      if (isDense_ && (RecNo < 0 || static_cast<size_t>(RecNo) >= dense_.size())) {
        const int64_t top = std::max<int64_t>(RecNo, 2 * static_cast<int64_t>(dense_.size()));
        if (RecNo >= 0 && top <= INT32_MAX && Fits(static_cast<int32_t>(top), used_ + 1))
          dense_.resize(static_cast<size_t>(top) + 1, Occurrence{nullptr, 0});
        else
          ToHash();
      }
      if (!isDense_) {
        auto [it, inserted] = hashed_.try_emplace(RecNo, made);
        return {&it->second, inserted};
      }
      Occurrence& o = dense_[static_cast<size_t>(RecNo)];
      if (o.first != nullptr) return {&o, false};
      o = made;
      ++used_;
      return {&o, true};
    }
    void Erase(int32_t RecNo) {
      if (!isDense_) {
        hashed_.erase(RecNo);
      } else if (Occurrence* o = Find(RecNo)) {
        *o = Occurrence{nullptr, 0};
        --used_;
      }
    }

   private:
    // A table up to top is not much larger than count entries of a map.
    static bool Fits(int32_t top, int32_t count) { return top <= 4 * static_cast<int64_t>(std::max(count, 0)) + 1024; }
    void ToHash() {
      hashed_.reserve(static_cast<size_t>(used_) + 1);
      for (size_t n = 0; n < dense_.size(); ++n)
        if (dense_[n].first != nullptr) hashed_.emplace(static_cast<int32_t>(n), dense_[n]);
      dense_.clear();
      dense_.shrink_to_fit();
      isDense_ = false;
    }

    bool isDense_ = false;
    int32_t used_ = 0;
    std::vector<Occurrence> dense_;
    std::unordered_map<int32_t, Occurrence> hashed_;
  };
  bool lookup = false;
  Occurrences byRecNo;

  // Positional part: the items in order with their record numbers (a walk
  // by position reads the numbers here, not from the items spread over
  // the heap), and the nodes' Pos.
  struct Placed {
    TMarkItem* item;
    int32_t recNo;
  };
  bool positions = false;
  std::vector<Placed> order;
};

namespace {

// The counts of MarkWork. A list is used by one thread at a time; a count
// that two threads raise at once may lose one, which no test asks of it.
std::atomic<int64_t> indexPasses{0};
std::atomic<int64_t> walkSteps{0};

void Count(std::atomic<int64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Remember(MarkList& L) {
  if (!L.Index) return;
  L.Index->count = L.Count;
  L.Index->first = L.First;
  L.Index->last = L.Last;
}

// Drops an index that no longer describes the list, before the list is
// changed or looked at.
void DropStaleIndex(MarkList& L) {
  const MarkIndex* index = L.Index.get();
  if (index && (index->count != L.Count || index->first != L.First || index->last != L.Last))
    L.Index.reset();
}

MarkIndex& IndexOf(MarkList& L) {
  DropStaleIndex(L);
  if (!L.Index) {
    L.Index = std::make_unique<MarkIndex>();
    Remember(L);
  }
  return *L.Index;
}

MarkIndex& WithLookup(MarkList& L) {
  MarkIndex& index = IndexOf(L);
  if (!index.lookup) {
    // The highest record number (-1 with a negative one among them).
    int32_t top = 0;
    for (TMarkItem* item = L.First; item && top >= 0; item = item->Next)
      top = item->RecNo < 0 ? -1 : std::max(top, item->RecNo);
    index.byRecNo.Clear(top, L.Count);
    Count(indexPasses);
    TMarkItem* prev = nullptr;
    for (TMarkItem* item = L.First; item; item = item->Next) {
      Extra(item).Prev = prev;
      ++index.byRecNo.Add(item->RecNo, MarkIndex::Occurrence{item, 0}).first->count;
      prev = item;
    }
    index.lookup = true;
  }
  return index;
}

// Takes the positions of the list's items in one pass; the first position
// of *Wanted on the way, -1 when absent or not asked.
int32_t TakePositions(MarkList& L, MarkIndex& index, const int32_t* Wanted) {
  index.order.clear();
  index.order.reserve(static_cast<size_t>(std::max(L.Count, 0)));
  Count(indexPasses);
  int32_t found = -1;
  for (TMarkItem* item = L.First; item; item = item->Next) {
    const auto pos = static_cast<int32_t>(index.order.size());
    if (found < 0 && Wanted != nullptr && item->RecNo == *Wanted) found = pos;
    Extra(item).Pos = pos;
    index.order.push_back({item, item->RecNo});
  }
  index.positions = true;
  return found;
}

MarkIndex& WithPositions(MarkList& L) {
  MarkIndex& index = IndexOf(L);
  if (!index.positions) TakePositions(L, index, nullptr);
  return index;
}

// The record number at position i; false outside the list.
bool RecNoAt(MarkList& L, int32_t i, int32_t& RecNo) {
  if (i < 0 || i >= L.Count) return false;
  const MarkIndex& index = WithPositions(L);
  if (static_cast<size_t>(i) >= index.order.size()) return false;
  RecNo = index.order[static_cast<size_t>(i)].recNo;
  return true;
}

// Brings the index up to date after a change; an index that cannot be
// updated (no memory) is dropped and rebuilt when next needed.
template <typename Update>
void Maintain(MarkList& L, Update update) {
  if (!L.Index) return;
  try {
    update(*L.Index);
    Remember(L);
  } catch (const std::bad_alloc&) {
    L.Index.reset();
  }
}

// The first item holding RecNo at or after `from`.
TMarkItem* NextOccurrence(TMarkItem* from, int32_t RecNo) {
  while (from && from->RecNo != RecNo) from = from->Next;
  return from;
}

// Whether item `a` stands before item `b` of the same list.
bool Precedes(const MarkIndex& index, TMarkItem* a, TMarkItem* b) {
  if (index.positions) return Extra(a).Pos < Extra(b).Pos;
  for (TMarkItem* item = a->Next; item; item = item->Next)
    if (item == b) return true;
  return false;
}

// Counts `item` as an occurrence of its record number; an item linked at
// the end never becomes the first occurrence of a number already present.
void AddOccurrence(MarkIndex& index, TMarkItem* item, bool atEnd) {
  auto [occurrence, inserted] = index.byRecNo.Add(item->RecNo, MarkIndex::Occurrence{item, 1});
  if (inserted) return;
  ++occurrence->count;
  if (!atEnd && Precedes(index, item, occurrence->first)) occurrence->first = item;
}

// Stops counting `item`, which is still linked, as an occurrence.
void DropOccurrence(MarkIndex& index, TMarkItem* item) {
  MarkIndex::Occurrence* occurrence = index.byRecNo.Find(item->RecNo);
  if (occurrence == nullptr) return;
  if (--occurrence->count == 0) index.byRecNo.Erase(item->RecNo);
  else if (occurrence->first == item) occurrence->first = NextOccurrence(item->Next, item->RecNo);
}

// Links item (Next == nullptr) at the end.
void LinkLast(MarkList& L, TMarkItem* item) {
  DropStaleIndex(L);
  // A list filled from empty by appends keeps its positions as it grows,
  // so that a walk of it by position takes no pass over its items.
  if (L.First == nullptr && (!L.Index || !L.Index->positions)) {
    try {
      MarkIndex& index = IndexOf(L);
      index.order.clear();
      index.positions = true;
    } catch (const std::bad_alloc&) {
      L.Index.reset();
    }
  }
  ++L.Stamp;
  TMarkItem* prev = L.Last;
  if (prev) prev->Next = item;
  else L.First = item;
  L.Last = item;
  ++L.Count;
  Maintain(L, [&](MarkIndex& index) {
    if (index.lookup) {
      Extra(item).Prev = prev;
      AddOccurrence(index, item, true);
    }
    if (index.positions) {
      Extra(item).Pos = static_cast<int32_t>(index.order.size());
      index.order.push_back({item, item->RecNo});
    }
  });
}

// Unlinks the first item holding RecNo and answers it (nullptr when absent).
TMarkItem* UnlinkFirst(MarkList& L, int32_t RecNo) {
  // An empty list holds nothing: no index is built or asked (most lists a
  // change of a record passes through are empty).
  if (L.First == nullptr) return nullptr;
  // The first item, when no look-up part is built, goes without building
  // one: a walk that takes its marks off the front (a deletion of marked
  // records) costs constant time per mark and no allocation.
  DropStaleIndex(L);
  if (L.First->RecNo == RecNo && (!L.Index || !L.Index->lookup)) {
    ++L.Stamp;
    TMarkItem* item = L.First;
    L.First = item->Next;
    if (L.Last == item) L.Last = nullptr;
    --L.Count;
    // Every position moved down by one.
    if (L.Index) L.Index->positions = false;
    Remember(L);
    item->Next = nullptr;
    return item;
  }
  MarkIndex& index = WithLookup(L);
  const MarkIndex::Occurrence* occurrence = index.byRecNo.Find(RecNo);
  if (occurrence == nullptr) return nullptr;
  ++L.Stamp;
  TMarkItem* item = occurrence->first;
  TMarkItem* prev = Extra(item).Prev;
  DropOccurrence(index, item);
  if (prev) prev->Next = item->Next;
  else L.First = item->Next;
  if (item->Next) Extra(item->Next).Prev = prev;
  const bool wasLast = L.Last == item;
  if (wasLast) L.Last = prev;
  --L.Count;
  if (index.positions) {
    if (wasLast) index.order.pop_back();
    else index.positions = false;
  }
  Remember(L);
  item->Next = nullptr;
  return item;
}

// Merge sort of a chain of `count` items; answers the sorted chain's head
// and sets `last` to its tail.
TMarkItem* SortChain(TMarkItem* head, int32_t count, TMarkItem*& last) {
  if (count < 2) {
    last = head;
    return head;
  }
  TMarkItem* halfHead[2] = {nullptr, nullptr};
  TMarkItem* halfTail[2] = {nullptr, nullptr};
  int32_t halfCount[2] = {0, 0};
  int side = 0;
  for (TMarkItem* item = head; item;) {
    TMarkItem* next = item->Next;
    item->Next = nullptr;
    if (halfTail[side]) halfTail[side]->Next = item;
    else halfHead[side] = item;
    halfTail[side] = item;
    ++halfCount[side];
    side ^= 1;
    item = next;
  }
  TMarkItem* a = SortChain(halfHead[0], halfCount[0], halfTail[0]);
  TMarkItem* b = SortChain(halfHead[1], halfCount[1], halfTail[1]);
  TMarkItem* merged = nullptr;
  TMarkItem* tail = nullptr;
  auto take = [&](TMarkItem*& from) {
    TMarkItem* item = from;
    from = from->Next;
    item->Next = nullptr;
    if (tail) tail->Next = item;
    else merged = item;
    tail = item;
  };
  while (a && b) {
    while (a && a->RecNo <= b->RecNo) take(a);
    while (a && b && b->RecNo < a->RecNo) take(b);
  }
  TMarkItem* rest = a ? a : b;
  if (rest) {
    if (tail) tail->Next = rest;
    else merged = rest;
    tail = a ? halfTail[0] : halfTail[1];
  }
  last = tail;
  return merged;
}

}  // namespace

MarkList::MarkList() = default;
MarkList::~MarkList() = default;

MarkList::MarkList(const MarkList& other) : Count(other.Count), First(other.First), Last(other.Last) {}

MarkList& MarkList::operator=(const MarkList& other) {
  if (this != &other) {
    Count = other.Count;
    First = other.First;
    Last = other.Last;
    Index.reset();
    ++Stamp;
  }
  return *this;
}

void InitMarkList(MarkList& List) {
  ++List.Stamp;
  List.Count = 0;
  List.First = nullptr;
  List.Last = nullptr;
  List.Index.reset();
}

void ForgetMarks(MarkList& List) { InitMarkList(List); }

int16_t SetMark(MarkList& List, int32_t RecNo) {
  TMarkItem* item = NewItem(RecNo);
  if (!item) return 99;
  LinkLast(List, item);
  return 0;
}

void ResetMark(MarkList& List, int32_t RecNo) { DisposeMarkItem(UnlinkFirst(List, RecNo)); }

void DeleteMark(MarkList& List, int32_t RecNo) { ResetMark(List, RecNo); }

int16_t FlipMark(MarkList& List, int32_t RecNo) {
  TMarkItem* item = UnlinkFirst(List, RecNo);
  if (!item) return SetMark(List, RecNo);
  DisposeMarkItem(item);
  return 0;
}

TMarkItem* FindMark(MarkList& List, int32_t RecNo) {
  if (List.First == nullptr) return nullptr;
  MarkIndex& index = WithLookup(List);
  const MarkIndex::Occurrence* occurrence = index.byRecNo.Find(RecNo);
  return occurrence == nullptr ? nullptr : occurrence->first;
}

bool TestMark(MarkList& List, int32_t RecNo) { return FindMark(List, RecNo) != nullptr; }

int32_t FindMarkIdx(MarkList& List, int32_t RecNo) {
  TMarkItem* item = FindMark(List, RecNo);
  if (!item) return -1;
  WithPositions(List);
  return Extra(item).Pos;
}

int32_t PlaceOfMark(MarkList& List, int32_t RecNo) {
  if (List.First == nullptr) return -1;
  MarkIndex& index = IndexOf(List);
  if (index.lookup) return FindMarkIdx(List, RecNo);
  if (!index.positions) return TakePositions(List, index, &RecNo);
  for (size_t i = 0; i < index.order.size(); ++i)
    if (index.order[i].recNo == RecNo) return static_cast<int32_t>(i);
  return -1;
}

TMarkItem* FindMarkPred(MarkList& List, int32_t RecNo) {
  TMarkItem* item = FindMark(List, RecNo);
  return item ? Extra(item).Prev : nullptr;
}

TMarkItem* GetMark(MarkList& List, int32_t i) {
  if (i < 0 || i >= List.Count) return nullptr;
  const MarkIndex& index = WithPositions(List);
  return static_cast<size_t>(i) < index.order.size() ? index.order[static_cast<size_t>(i)].item : nullptr;
}

void InsertMark(MarkList& List, int32_t RecNo, int32_t Pos) {
  rtl::Assert(Pos >= 0 && Pos <= List.Count, "QlnMarks");
  if (Pos == List.Count) {
    if (SetMark(List, RecNo) != 0) throw std::bad_alloc();
    return;
  }
  DropStaleIndex(List);
  TMarkItem* prev = nullptr;
  if (Pos > 0) {
    const MarkIndex& index = WithPositions(List);
    rtl::Assert(static_cast<size_t>(Pos - 1) < index.order.size(), "QlnMarks");  // item Pos - 1 exists
    prev = index.order[static_cast<size_t>(Pos - 1)].item;
  }
  TMarkItem* item = NewItem(RecNo);
  if (!item) throw std::bad_alloc();
  ++List.Stamp;
  TMarkItem* next = prev ? prev->Next : List.First;
  item->Next = next;
  if (prev) prev->Next = item;
  else List.First = item;
  ++List.Count;
  Maintain(List, [&](MarkIndex& index) {
    index.positions = false;
    if (index.lookup) {
      Extra(item).Prev = prev;
      Extra(next).Prev = item;
      AddOccurrence(index, item, false);
    }
  });
}

void ReplaceMark(MarkList& List, int32_t Old, int32_t New) {
  TMarkItem* item = FindMark(List, Old);
  if (!item || Old == New) return;
  ++List.Stamp;
  Maintain(List, [&](MarkIndex& index) {
    DropOccurrence(index, item);
    item->RecNo = New;
    AddOccurrence(index, item, false);
    if (index.positions) index.order[static_cast<size_t>(Extra(item).Pos)].recNo = New;
  });
  item->RecNo = New;  // also when the index had to be dropped
}

void RenumberInOrder(MarkList& List, int32_t Old, int32_t New) {
  if (Old == New || !TestMark(List, Old)) return;
  if (TestMark(List, New)) {
    // New's items stand where New belongs: they take Old's place.
    while (TestMark(List, Old)) DeleteMark(List, Old);
    return;
  }
  int32_t count = 0;
  for (; TestMark(List, Old); ++count) DeleteMark(List, Old);
  int32_t low = 0, high = List.Count;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (GetMark(List, mid)->RecNo < New) low = mid + 1;
    else high = mid;
  }
  for (; count > 0; --count) InsertMark(List, New, low);
}

void AppendMark(MarkList& List, TMarkItem* Item) {
  Item->Next = nullptr;
  LinkLast(List, Item);
}

void TakeMarks(MarkList& Source, MarkList& Dest) {
  if (&Source == &Dest) return;
  DropStaleIndex(Source);
  Dest = Source;
  Dest.Index = std::move(Source.Index);
  InitMarkList(Source);
}

void DeleteMarks(MarkList& List) {
  DropStaleIndex(List);
  // With the positions at hand the items are freed from them: no item
  // waits for the one before it to be read.
  // The emptied list keeps the room of its positions: filled again by
  // appends (a search marking anew) it takes no block from the heap but
  // its items, and no large block that would make the heap gather the
  // items just freed.
  if (List.Index && List.Index->positions) {
    std::vector<MarkIndex::Placed> order = std::move(List.Index->order);
    for (const MarkIndex::Placed& placed : order) DisposeMarkItem(placed.item);
    InitMarkList(List);
    order.clear();
    try {
      List.Index = std::make_unique<MarkIndex>();
      List.Index->order = std::move(order);
      List.Index->positions = true;
      Remember(List);
    } catch (const std::bad_alloc&) {
      List.Index.reset();
    }
    return;
  }
  for (TMarkItem* item = List.First; item;) {
    TMarkItem* next = item->Next;
    DisposeMarkItem(item);
    item = next;
  }
  InitMarkList(List);
}

namespace {

// Dest := the list that Make fills (calling Add with each record number);
// Dest's old items are freed afterwards. std::bad_alloc, Dest unchanged,
// when no memory is left.
template <class F>
void BuildInto(MarkList& Dest, F Make) {
  MarkList copy;
  Make([&copy](int32_t RecNo) {
    if (SetMark(copy, RecNo) != 0) {
      DeleteMarks(copy);
      throw std::bad_alloc();
    }
  });
  DeleteMarks(Dest);
  Dest.Count = copy.Count;
  Dest.First = copy.First;
  Dest.Last = copy.Last;
  Dest.Index = std::move(copy.Index);
}

}  // namespace

void CopyMarkList(MarkList& Source, MarkList& Dest) {
  BuildInto(Dest, [&Source](auto add) {
    for (TMarkItem* item = Source.First; item; item = item->Next) add(item->RecNo);
  });
}

void AssignMarks(std::span<const int32_t> RecNos, MarkList& Dest) {
  BuildInto(Dest, [RecNos](auto add) {
    for (const int32_t n : RecNos) add(n);
  });
}

int32_t FindFirstMark(MarkList& List, int16_t& Status) {
  Status = List.First ? 0 : -1;
  return List.First ? List.First->RecNo : 0;
}

int32_t FindLastMark(MarkList& List, int16_t& Status) {
  Status = List.Last ? 0 : -1;
  return List.Last ? List.Last->RecNo : 0;
}

int32_t FindNextMark(MarkList& List, int32_t RecNo, int16_t& Status) {
  TMarkItem* item = FindMark(List, RecNo);
  TMarkItem* next = item ? item->Next : nullptr;
  Status = next ? 0 : -1;
  return next ? next->RecNo : 0;
}

int32_t FindPrevMark(MarkList& List, int32_t RecNo, int16_t& Status) {
  TMarkItem* prev = FindMarkPred(List, RecNo);
  Status = prev ? 0 : -1;
  return prev ? prev->RecNo : 0;
}

int32_t WalkEndMark(MarkList& List, bool First, int32_t& At, int16_t& Status) {
  const int32_t recNo = First ? FindFirstMark(List, Status) : FindLastMark(List, Status);
  if (Status == 0) At = First ? 0 : List.Count - 1;
  return recNo;
}

int32_t WalkNextMark(MarkList& List, int32_t RecNo, bool Forward, int32_t& At, int16_t& Status) {
  Count(walkSteps);
  int32_t here = 0;
  const int32_t from = RecNoAt(List, At, here) && here == RecNo ? At : FindMarkIdx(List, RecNo);
  int32_t next = 0;
  const bool found = from >= 0 && RecNoAt(List, Forward ? from + 1 : from - 1, next);
  Status = found ? 0 : -1;
  if (!found) return 0;
  At = Forward ? from + 1 : from - 1;
  return next;
}

void SortMarks(MarkList& List) {
  int32_t count = 0;
  for (TMarkItem* item = List.First; item; item = item->Next) ++count;
  if (count < 2) return;
  TMarkItem* last = nullptr;
  List.First = SortChain(List.First, count, last);
  List.Last = last;
  List.Index.reset();
  ++List.Stamp;
}

TMarkWork MarkWork() { return {indexPasses.load(std::memory_order_relaxed), walkSteps.load(std::memory_order_relaxed)}; }

void MarksChanged(MarkList& List) {
  // An empty list keeps the empty room of its positions: nothing in it
  // can be out of date.
  const MarkIndex* index = List.Index.get();
  const bool emptyRoom = List.First == nullptr && List.Count == 0 && index != nullptr && index->positions &&
                         !index->lookup && index->order.empty();
  if (!emptyRoom) List.Index.reset();
  ++List.Stamp;
}

void DisposeMarkItem(TMarkItem* Item) { delete Item; }

}  // namespace QlnMarks
