// The session's sorter: collects items of any size in memory, sorts them
// with a comparison of the caller and hands them back in order.
//
// A sort run:
//   InitSort -> ToSort ... -> SortStart -> FromSort until SortEmpty
//   (ToStart to read again) -> ExitSort.
// Runs nest: InitSort saves the running run on the session's stack (three
// entries) and ExitSort restores it, so a sort may run inside another one.
// The three entries must be on top of the stack again at ExitSort.
//
// Overflow: when an item cannot be allocated - the sorter's memory limit is
// reached or the allocator fails - ToSort adds nothing and sets the run's
// overflow flag; further ToSort calls of that run add nothing either. Callers
// test Overflow() after collecting and report "Not enough memory" (99). The
// flag belongs to the run: InitSort clears it and ExitSort restores the
// enclosing run's flag.
//
// Storage: while every item of a run has one size of at most 60 bytes,
// the items are records of one array in the order they were added (the
// bytes, rounded up to 4, and a 4-byte position); the array grows by
// doubling, or at once to the count Expect gave. Records and the arrays
// that sort them are work blocks (rtl::AllocateBlock), which a next run of
// a similar size finds mapped already. Otherwise items live in an arena of large blocks, each with a
// small header, in the order they were added (a run whose sizes start to
// differ moves its records there). The memory counted against the limit is
// the items' own (record or header and bytes), not the unused room at the
// end of the array or of the last block.
//
// Items come out in the order of a merge sort that deals the items
// alternately to two halves, sorts these and merges them, an item of the
// second half going first only when it is strictly less. That order is not
// stable (equal items come out ordered by their position with its bits
// reversed); callers sort keys that are unique. Every way of sorting below
// gives that same order:
// - records are sorted by a merge sort with a scratch array as large
//   (counted against the memory limit for the time of SortStart; the
//   records then stay in whichever of the two arrays the last pass filled
//   and the other is freed), or in place by a heap sort when that does not
//   fit; reading walks the array; records with leading words sort as an
//   array of 16-byte (word, position) pairs by the same merge sort and are
//   then read through the array of their positions in that order (pairs
//   and their scratch counted the same way, the positions for as long as
//   the run keeps them; adding to a run read that way first moves the
//   records into their order);
// - arena items sort as an array of item pointers by the same merge sort
//   (16 bytes per item with its scratch, counted the same way), or, when
//   that does not fit, as the linked items in place, with no memory beyond
//   the recursion.
// No way of sorting reads or writes outside its arrays or loses an item,
// whatever the comparison answers (one that contradicts itself only gives
// an order that is no order).
//
// One thread at a time (the sorter belongs to one session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "QlnStack.h"

namespace QlnSort {

// True when item a must come before item b. user is the run's user pointer;
// flag is a scratch variable of the caller's comparison (the sorter ignores
// it). The B-tree uses the same form.
using TQlnLessEvent = std::function<bool(const void* a, const void* b, void* user, bool& flag)>;

class TQlnSorter {
 public:
  // A comparison as one plain function and the user pointer it is handed,
  // taken from a TQlnLessEvent once per sort (the sorter's own use).
  struct TPlainLess {
    bool (*Function)(const void* a, const void* b, void* user, bool& flag);
    void* User;
    bool operator()(const void* a, const void* b, bool& flag) const { return Function(a, b, User, flag); }
  };

  // stack: the session's stack, not owned; it must outlive the sorter.
  explicit TQlnSorter(QlnStack::TQlnStack& stack);
  ~TQlnSorter();
  TQlnSorter(const TQlnSorter&) = delete;
  TQlnSorter& operator=(const TQlnSorter&) = delete;

  // Starts a new run: saves the current run, its user pointer and end flag
  // on the stack; the new run is empty, its user pointer is the address of
  // its run state.
  void InitSort();
  // Sets the user pointer handed to every comparison of this run.
  void InitSortVar(void* user) { user_ = user; }
  // Adds a copy of size (1..32767) bytes as a new item at the end of the run.
  void ToSort(const void* data, int16_t size);
  // Tells the run how many items are likely to come: records (see Storage)
  // then take room for that many at once instead of growing to it. Only a
  // hint: a wrong count costs room or growth, nothing else.
  void Expect(size_t count) { run_.Expected = count; }
  // Sorts the run's items and sets the read cursor to the first of them.
  // A less that holds a B-tree key order (QlnBTree::TQlnBTreeLess) is
  // prepared once for the run's user pointer and compared with that
  // preparation throughout: the user data must not change during the sort.
  void SortStart(const TQlnLessEvent& less);
  // SortStart for items that carry a leading word: an item whose byte at
  // givenAt is not 0 holds at wordAt a 64-bit word (in the machine's byte
  // order), and two such items with different words are in the order of
  // their words under less. Such pairs are ordered by their words without
  // calling less; the order is SortStart's. Records (see Storage) sort as
  // an array of words and positions and are then moved into their order
  // once, so that the merge moves 16 bytes per item, not the item; when
  // that does not fit, and for arena items, as SortStart. wordAt + 8 and
  // givenAt + 1 must not pass the size of any item (rtl::EAssertionFailed).
  void SortStart(const TQlnLessEvent& less, size_t wordAt, size_t givenAt);
  // Copies the item at the read cursor into data (the caller's buffer must
  // hold the item) and moves on; with no item left it copies nothing and
  // sets the end flag.
  void FromSort(void* data);
  bool SortEmpty() const { return run_.ReadCursor == nullptr; }
  bool EndFlag() const { return endFlag_ != 0; }
  // The read cursor back to the first item in sorted order.
  void ToStart();
  // Frees every item of the run, clears the end and overflow flags.
  void ClearSort();
  // ClearSort, then restores the run that was active at the matching
  // InitSort.
  void ExitSort();

  // Set when an item of this run could not be allocated.
  bool Overflow() const { return run_.Overflow; }

  // Bytes the items of all runs may occupy together (item data plus the
  // sorter's bookkeeping of each item); 0, the default, sets no limit.
  void SetMemoryLimit(size_t bytes) { memoryLimit_ = bytes; }
  size_t MemoryLimit() const { return memoryLimit_; }
  // Bytes the items of all runs occupy now.
  size_t MemoryUsed() const { return memoryUsed_; }

 private:
  struct TItem;
  struct TChunk;
  // The state that InitSort saves and ExitSort restores as one entry.
  struct TRunState {
    // Records: while RecordSize is not 0.
    uint8_t* Records = nullptr;  // malloc'ed, Capacity records
    size_t Capacity = 0;
    int16_t RecordSize = 0;      // the size of every item
    size_t Expected = 0;         // items Expect announced
    // The records' positions in sorted order (a work block of OrderBytes)
    // when they were sorted by leading words; nullptr: the records lie in
    // their order.
    uint32_t* Order = nullptr;
    size_t OrderBytes = 0;
    // Arena items.
    TChunk* FirstChunk = nullptr;  // blocks in order of adding
    TChunk* LastChunk = nullptr;
    size_t ChunkUsed = 0;          // bytes of LastChunk in use
    TItem* SortedHead = nullptr;   // chain in sorted order
    TItem* LastItem = nullptr;
    // A record or an item; nullptr at the end.
    void* ReadCursor = nullptr;
    size_t Count = 0;  // items of this run
    size_t Bytes = 0;  // memory of this run's items
    bool Overflow = false;
  };

  size_t Stride() const;
  bool AddRecord(const void* data, int16_t size);
  // Moves the records into the arena; false when out of memory.
  bool RecordsToItems();
  bool AddItem(const void* data, int16_t size);
  // Room for block bytes at the end of the arena; nullptr when out of memory.
  void* Allocate(size_t block);
  // Whether bytes more fit under the memory limit.
  bool Fits(size_t bytes) const;
  // SortStart with the comparison taken apart.
  void Sort(const TPlainLess& less);
  void SortRecords(const TPlainLess& less);
  // The records by their words; false when the arrays do not fit.
  bool SortRecordsByWords(const TPlainLess& less, size_t wordAt, size_t givenAt);
  // Moves the records into the order of Order and drops it; false when out
  // of memory (nothing changed).
  bool ApplyOrder();
  void DropOrder();
  // Sorts an array of the items and relinks them; false when the array does
  // not fit into memory or the memory limit.
  bool SortWithArray(const TPlainLess& less);
  // Sorts the linked items in place.
  static TItem* MergeSort(TItem* head, const TPlainLess& less);

  QlnStack::TQlnStack& stack_;
  TRunState run_;
  void* user_ = nullptr;
  uint8_t endFlag_ = 0;
  size_t memoryLimit_ = 0;
  size_t memoryUsed_ = 0;
};

}  // namespace QlnSort
