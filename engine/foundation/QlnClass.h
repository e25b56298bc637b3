// The engine's small generic containers of fixed-size items, and strings
// on byte streams with a 16-bit length.
//
// Contract violations (an index out of range, a missing compare function,
// a search in descending order, deleting without a current node) raise
// vlUtils::EvlPreconditionFailed with the texts given below; refusing a
// duplicate raises rtl::EListError "Duplicates not allowed.".
//
// Stream string format (little-endian): a signed 16-bit length n (0 to
// 32767) followed by n 8-bit characters, no terminator.
//
// Thread rules: none; an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/RtlStreams.h"

namespace QlnClass {

enum TDynArraySortOrder { dasoNone, dasoAscending, dasoDescending };

// A dynamic array of items of ItemSize bytes in one contiguous block
// (item i at i * ItemSize), optionally kept sorted by CompareProc.
//
// Index checks raise "Index %d out of Range (0 to %d)." with the index and
// Count - 1 (Count for InsertAt). When an insert finds the array full, the
// capacity grows by 16 slots, or by half the capacity once that is more,
// so that n appends copy O(n) bytes in all.
class TDynArray {
 public:
  // Negative, 0 or positive as item1 is smaller than, equal to or greater
  // than item2.
  using TCompareProc = std::function<int32_t(const void* item1, const void* item2)>;

  // Room for capacity items of itemSize (> 0) bytes each.
  TDynArray(int32_t capacity, int32_t itemSize);
  virtual ~TDynArray();
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;

  int32_t Capacity() const { return capacity_; }
  int32_t Count() const { return count_; }
  int32_t ItemSize() const { return itemSize_; }
  // The block of Capacity * ItemSize bytes; valid until the capacity changes.
  uint8_t* Items() { return items_; }

  // Reallocates the block to exactly n slots, keeping the items that fit
  // (Count shrinks to n when it was larger).
  void SetCapacity(int32_t n);
  // Count := 0; the capacity stays.
  void Clear();

  // Copy item i out / in; the address of item i. 0 <= i < Count.
  void GetItem(int32_t i, void* item) const;
  void PutItem(int32_t i, const void* item);
  void* GetItemAddr(int32_t i);
  // Inserts a copy of item (which may lie inside this array) at i,
  // 0 <= i <= Count, moving items i.. up by one slot.
  void InsertAt(int32_t i, const void* item);
  // Removes item i, moving the items behind it down; the capacity stays.
  virtual void Delete(int32_t i);
  // Index of the first item for which CompareProc (that item, item) is 0;
  // -1 when none. Needs CompareProc ("Need CompareProc for FindItem.").
  virtual int32_t IndexOf(const void* item) const;
  // dasoNone: index := IndexOf (Count when absent). dasoAscending: binary
  // search; when absent, index := the position that keeps the order.
  // dasoDescending: "Cannot FindItem with descending SortOrder".
  bool FindItem(int32_t& index, const void* item) const;
  // dasoNone: appends. Otherwise inserts at the position FindItem gives;
  // an item already present raises rtl::EListError "Duplicates not
  // allowed." unless Duplicates is true.
  virtual void Insert(const void* item);

  TCompareProc CompareProc;
  bool Duplicates = false;
  TDynArraySortOrder SortOrder = dasoNone;

 private:
  void CheckIndex(int32_t i, int32_t last) const;
  uint8_t* Slot(int32_t i) const { return items_ + static_cast<size_t>(i) * static_cast<size_t>(itemSize_); }

  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t itemSize_;
  uint8_t* items_ = nullptr;
};

// A doubly linked list of items of DataSize bytes with a current node.
// Position is the 0-based index of the current node; Position = Count
// means past the end, with no current node.
class TDoubleLinkedList {
 public:
  explicit TDoubleLinkedList(int32_t dataSize);
  virtual ~TDoubleLinkedList();
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;

  int32_t DataSize() const { return dataSize_; }
  int32_t Count() const { return count_; }
  int32_t Position() const { return position_; }

  // A new node with a copy of DataSize bytes of data, in front of the
  // current node, which stays current (Position grows by one). Past the
  // end the node is appended and the list stays past the end.
  void Insert(const void* data);
  // Unlinks and frees the current node; its successor becomes current at
  // the same Position. Needs a current node ("No current node to delete.").
  void Delete();
  // Position 0 / Count - 1 (0 for an empty list).
  void First();
  void Last();
  // Forward one node (from the last node: past the end); from past the end
  // around to the first node.
  void Next();
  // Back one node (from the first node: past the end); from past the end
  // to the last node.
  void Previous();
  // Steps to position i, 0 <= i <= Count ("Position %d out of Range (0 to
  // %d)." otherwise); 0 and Count - 1 are reached directly.
  void SetPosition(int32_t i);
  // The current node's data, nullptr past the end.
  void* GetData() const;
  bool GetEmpty() const { return count_ == 0; }
  void Clear();
  // Raises when the list's own bookkeeping is inconsistent.
  void CheckInvariants() const;

 private:
  struct Node {
    Node* Prev;
    Node* Next;
  };
  static uint8_t* DataOf(Node* node) { return reinterpret_cast<uint8_t*>(node + 1); }

  int32_t dataSize_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* current_ = nullptr;
  int32_t count_ = 0;
  int32_t position_ = 0;
};

// Strings on a byte stream in the stream string format. They use the
// stream's plain Read and Write: a stream that ends early is not reported
// (a read then keeps what was there). A text longer than 32767 characters
// raises rtl::EWriteError, a negative stored length rtl::EReadError.
void StrWrite(rtl::TStream& stream, const char* p);
// A new zero-terminated text of the stored length, owned by the caller.
std::unique_ptr<char[]> StrRead(rtl::TStream& stream);
void WriteAnsiString(rtl::TStream& stream, const std::string& s);
void ReadAnsiString(rtl::TStream& stream, std::string& s);
void WriteShortString(rtl::TStream& stream, const std::string& s);
// Reads the whole stored text and keeps at most maxLen (<= 255) characters.
void ReadShortString(rtl::TStream& stream, std::string& s, int32_t maxLen);

}  // namespace QlnClass
