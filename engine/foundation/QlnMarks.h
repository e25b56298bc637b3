// Mark lists: record numbers in insertion order (until sorted), duplicates
// allowed, as a singly linked list of items that other units walk directly
// (First, then Next until nullptr).
//
// Ownership: a list owns its items; DeleteMarks frees them, ForgetMarks and
// InitMarkList drop them without freeing (they have moved to another list
// record). Copying a MarkList record shares the items, as assigning the
// record does in the list's protocol; exactly one of the copies may go on
// using them. Items live on the heap, one allocation each: `new TMarkItem`
// and `delete` (or DisposeMarkItem) keep room beside each item for the
// index below, so an item is never an array element or a local variable.
//
// Look-ups: the operations that look a record number up act on its first
// occurrence. Beside the list each record keeps an index, built on the
// first look-up and kept up to date by the routines below, so that a
// look-up, a step to the next or previous mark and an item by position cost
// constant time, and walking a list of n marks by record number costs O(n)
// in all. Inserting or removing in the middle makes the next positional
// look-up (GetMark, FindMarkIdx, InsertMark) rebuild the positions in
// O(n). Code that changes the links or record numbers of items itself calls
// MarksChanged afterwards; an index whose list has another Count, First or
// Last than it saw last is dropped by the next routine that uses the list.
//
// Every change of a list through these routines (and MarksChanged) moves
// its Stamp on, so that a walker who kept a list's stamp knows the list
// unchanged while the stamp is the same.
//
// Status results: 0 found, -1 (0xFFFF as a 16-bit word) not found.
// Not thread-safe: a list is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace QlnMarks {

struct TMarkItem {
  int32_t RecNo;
  TMarkItem* Next;

  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* item);
  static void operator delete(void* item, const std::nothrow_t&);
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;
};

struct MarkIndex;  // the look-up index beside a list (QlnMarks.cpp)

struct MarkList {
  int32_t Count = 0;
  TMarkItem* First = nullptr;
  TMarkItem* Last = nullptr;

  MarkList();
  ~MarkList();  // frees the index, never the items
  // A copy shares the items and starts without an index.
  MarkList(const MarkList& other);
  MarkList& operator=(const MarkList& other);

  std::unique_ptr<MarkIndex> Index;
  // Moves on with every change of this list record (never back).
  uint64_t Stamp = 0;
};

// Makes the list empty without freeing anything.
void InitMarkList(MarkList& List);
// Appends RecNo; 0, or 99 (nothing added) when no memory is left.
int16_t SetMark(MarkList& List, int32_t RecNo);
// Remove the first item holding RecNo; nothing when it is absent.
void ResetMark(MarkList& List, int32_t RecNo);
void DeleteMark(MarkList& List, int32_t RecNo);
// Removes the first item holding RecNo, or appends RecNo when absent; 0, or
// 99 when no memory is left for the append.
int16_t FlipMark(MarkList& List, int32_t RecNo);
bool TestMark(MarkList& List, int32_t RecNo);
// The first item holding RecNo; nullptr when absent.
TMarkItem* FindMark(MarkList& List, int32_t RecNo);
// 0-based position of the first item holding RecNo; -1 when absent.
int32_t FindMarkIdx(MarkList& List, int32_t RecNo);
// FindMarkIdx for a single question about a list that is walked by
// position next: a list without its look-up part is answered by the one
// pass that takes the positions the walk needs, and no look-up part is
// built for it.
int32_t PlaceOfMark(MarkList& List, int32_t RecNo);
// The item before the first item holding RecNo; nullptr when RecNo is
// absent or first.
TMarkItem* FindMarkPred(MarkList& List, int32_t RecNo);
// Item number i (0-based); nullptr outside 0..Count - 1.
TMarkItem* GetMark(MarkList& List, int32_t i);
// Inserts RecNo before item Pos (0 = at the front, Count = at the end). A
// Pos outside 0..Count is a contract violation (rtl::EAssertionFailed
// naming this unit) and inserts nothing.
void InsertMark(MarkList& List, int32_t RecNo, int32_t Pos);
// The first item holding Old holds New; nothing when Old is absent.
void ReplaceMark(MarkList& List, int32_t Old, int32_t New);
// For a list ascending by record number: the items holding Old hold New
// and stand where New belongs; when New is held already, its items stand
// for Old's, which go. Nothing when Old is absent.
void RenumberInOrder(MarkList& List, int32_t Old, int32_t New);
// Links Item (with what follows it dropped) at the end.
void AppendMark(MarkList& List, TMarkItem* Item);
// Dest := Source's items with their look-up and positions, and Source is
// empty; nothing is freed (Dest's old items are dropped: DeleteMarks them
// before).
void TakeMarks(MarkList& Source, MarkList& Dest);
// Frees all items; the list is empty.
void DeleteMarks(MarkList& List);
// Makes the list empty without freeing its items.
void ForgetMarks(MarkList& List);
// Dest := a new list of the record numbers of Source in order; Dest's old
// items are freed (after the copy, so Source may be Dest).
void CopyMarkList(MarkList& Source, MarkList& Dest);
// Dest := a new list of RecNos in order; Dest's old items are freed.
// std::bad_alloc, Dest unchanged, when no memory is left (so too for
// CopyMarkList).
void AssignMarks(std::span<const int32_t> RecNos, MarkList& Dest);
// The first / last record number; 0 and Status -1 for an empty list.
int32_t FindFirstMark(MarkList& List, int16_t& Status);
int32_t FindLastMark(MarkList& List, int16_t& Status);
// The record number after / before the first item holding RecNo; 0 and
// Status -1 when RecNo is absent or has no neighbour on that side.
int32_t FindNextMark(MarkList& List, int32_t RecNo, int16_t& Status);
int32_t FindPrevMark(MarkList& List, int32_t RecNo, int16_t& Status);
// Walking a list by position, so that a number held twice is met twice and
// every walk ends. At is the walker's 0-based position, set by these calls.
// WalkEndMark: the record number of the first / last item, At on it; 0 and
// Status -1 for an empty list (At unchanged). WalkNextMark: the record
// number of the item after / before position At, At moved on, Status 0;
// when the item at At does not hold RecNo (the walker was placed on RecNo
// by other means) the step starts from RecNo's first occurrence. 0 and
// Status -1, At unchanged, when RecNo is absent or has no neighbour there.
int32_t WalkEndMark(MarkList& List, bool First, int32_t& At, int16_t& Status);
int32_t WalkNextMark(MarkList& List, int32_t RecNo, bool Forward, int32_t& At, int16_t& Status);
// Sorts ascending by record number: a merge sort on the items that deals
// them alternately into two halves, sorts each and merges them, taking the
// first half's item on equal numbers. No item is allocated or freed.
void SortMarks(MarkList& List);

// The work of the process's lists so far, for tests that guard against
// work per record: passes over a whole list that build its look-up or its
// positions, and steps of walks by position (WalkNextMark).
struct TMarkWork {
  int64_t IndexPasses = 0;
  int64_t WalkSteps = 0;
};
TMarkWork MarkWork();

// Drops the list's index after code outside this unit changed its items.
void MarksChanged(MarkList& List);
// Frees one item that code outside this unit unlinked (delete Item).
void DisposeMarkItem(TMarkItem* Item);

}  // namespace QlnMarks
