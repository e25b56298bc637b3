/*
 * Implements a growable array of untyped fixed-size items, a doubly linked list with a cursor, and
 * strings stored behind a 16-bit length. The array moves raw bytes, so it suits only items that
 * may be copied bytewise; a sorted insert finds its slot through FindItem and shifts the items in
 * InsertAt. The list keeps cursor and position in step: past the end there is no current node and
 * the position equals the count. The string routines share one writer and one reader, which hold
 * the length checks.
 */
#include "QlnClass.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/RtlFormat.h"
#include "vlUtils.h"

namespace QlnClass {

namespace {
[[noreturn]] void Violation(const std::string& text) { throw vlUtils::EvlPreconditionFailed(text); }
}  // namespace

// --- TDynArray

TDynArray::TDynArray(int32_t capacity, int32_t itemSize) : itemSize_(itemSize) {
  rtl::Assert(itemSize > 0, "QlnClass");
  SetCapacity(capacity);
}

TDynArray::~TDynArray() { std::free(items_); }

void TDynArray::SetCapacity(int32_t n) {
  rtl::Assert(n >= 0, "QlnClass");
  if (n == capacity_) return;
  size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(itemSize_);
  uint8_t* block = nullptr;
  if (n > 0) {
    // With items_ still null, realloc allocates a first block. When it fails the old block stays
    // valid, and the fields are set only afterwards, so the array is unchanged when the exception
    // leaves.
    block = static_cast<uint8_t*>(std::realloc(items_, bytes));
    if (block == nullptr) throw rtl::EOutOfMemory("Out of memory");
  } else {
    std::free(items_);
  }
  items_ = block;
  capacity_ = n;
  count_ = std::min(count_, n);
}

void TDynArray::Clear() { count_ = 0; }

void TDynArray::CheckIndex(int32_t i, int32_t last) const {
  if (i < 0 || i > last) Violation(rtl::Format("Index %d out of Range (0 to %d).", {int64_t{i}, int64_t{last}}));
}

void TDynArray::GetItem(int32_t i, void* item) const {
  CheckIndex(i, count_ - 1);
  std::memcpy(item, Slot(i), static_cast<size_t>(itemSize_));
}

void TDynArray::PutItem(int32_t i, const void* item) {
  CheckIndex(i, count_ - 1);
  // memmove, because item may be the address of a slot of this array.
  std::memmove(Slot(i), item, static_cast<size_t>(itemSize_));
}

void* TDynArray::GetItemAddr(int32_t i) {
  CheckIndex(i, count_ - 1);
  return Slot(i);
}

void TDynArray::InsertAt(int32_t i, const void* item) {
  CheckIndex(i, count_);
  if (count_ == capacity_) {
    // The item may lie inside the block that growing moves.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(item), static_cast<const uint8_t*>(item) + itemSize_);
    // From 0 the capacity goes 16, 32, 48, 72: half of it counts once that passes 16. The nested
    // call then finds a free slot, so it goes one level deep.
    SetCapacity(capacity_ + std::max(16, capacity_ / 2));
    InsertAt(i, copy.data());
    return;
  }
  std::memmove(Slot(i + 1), Slot(i), static_cast<size_t>(count_ - i) * static_cast<size_t>(itemSize_));
  ++count_;
  // An item inside the moved part has moved up by one slot.
  const uint8_t* source = static_cast<const uint8_t*>(item);
  // With three items and item pointing at slot 2, an insert at 1 moves that item to slot 3, and
  // slot 2 now holds the former item 1.
  if (source >= Slot(i) && source < Slot(count_ - 1)) source += itemSize_;
  std::memmove(Slot(i), source, static_cast<size_t>(itemSize_));
}

void TDynArray::Delete(int32_t i) {
  CheckIndex(i, count_ - 1);
  std::memmove(Slot(i), Slot(i + 1), static_cast<size_t>(count_ - i - 1) * static_cast<size_t>(itemSize_));
  --count_;
}

int32_t TDynArray::IndexOf(const void* item) const {
  if (!CompareProc) Violation("Need CompareProc for FindItem.");
  for (int32_t i = 0; i < count_; ++i)
    if (CompareProc(Slot(i), item) == 0) return i;
  return -1;
}

bool TDynArray::FindItem(int32_t& index, const void* item) const {
  switch (SortOrder) {
    case dasoNone:
      index = IndexOf(item);
      if (index >= 0) return true;
      index = count_;
      return false;
    case dasoAscending: {
      if (!CompareProc) Violation("Need CompareProc for FindItem.");
      int32_t low = 0, high = count_;  // the item belongs in [low, high]
      // Items below low are smaller than item, those from high on are greater. In 10, 20, 30 a
      // search for 25 tries 20 (low = 2), then 30 (high = 2) and gives index 2. Among equal items
      // it gives the one the halving meets, not necessarily the first.
      while (low < high) {
        int32_t middle = low + (high - low) / 2;
        int32_t c = CompareProc(Slot(middle), item);
        if (c == 0) {
          index = middle;
          return true;
        }
        if (c < 0)
          low = middle + 1;
        else
          high = middle;
      }
      index = low;
      return false;
    }
    case dasoDescending: break;
  }
  Violation("Cannot FindItem with descending SortOrder");
}

void TDynArray::Insert(const void* item) {
  if (SortOrder == dasoNone) {
    InsertAt(count_, item);
    return;
  }
  int32_t index;
  // FindItem sets index in both outcomes, so with Duplicates the new item goes in front of the
  // equal one found. A refusal comes before any item has moved.
  if (FindItem(index, item) && !Duplicates) throw rtl::EListError("Duplicates not allowed.");
  InsertAt(index, item);
}

// --- TDoubleLinkedList

TDoubleLinkedList::TDoubleLinkedList(int32_t dataSize) : dataSize_(dataSize) {
  rtl::Assert(dataSize >= 0, "QlnClass");
}

TDoubleLinkedList::~TDoubleLinkedList() { Clear(); }

void TDoubleLinkedList::Insert(const void* data) {
  Node* node = static_cast<Node*>(::operator new(sizeof(Node) + static_cast<size_t>(dataSize_)));
  std::memcpy(DataOf(node), data, static_cast<size_t>(dataSize_));
  Node* next = current_;
  Node* prev = next != nullptr ? next->Prev : tail_;
  node->Prev = prev;
  node->Next = next;
  (prev != nullptr ? prev->Next : head_) = node;
  (next != nullptr ? next->Prev : tail_) = node;
  ++count_;
  // Past the end position_ equals count_, and since both grow by one the list stays there.
  ++position_;
}

void TDoubleLinkedList::Delete() {
  if (current_ == nullptr) Violation("No current node to delete.");
  Node* node = current_;
  (node->Prev != nullptr ? node->Prev->Next : head_) = node->Next;
  (node->Next != nullptr ? node->Next->Prev : tail_) = node->Prev;
  // position_ is left alone: when the last node goes, current_ becomes null and the lowered count_
  // equals position_, which is the past-the-end state.
  current_ = node->Next;
  --count_;
  ::operator delete(node);
}

void TDoubleLinkedList::First() {
  current_ = head_;
  position_ = 0;
}

void TDoubleLinkedList::Last() {
  current_ = tail_;
  position_ = count_ > 0 ? count_ - 1 : 0;
}

void TDoubleLinkedList::Next() {
  // current_ is null in this state, so the test also guards the dereference below. On an empty
  // list First keeps position 0.
  if (position_ >= count_) {
    First();
    return;
  }
  current_ = current_->Next;
  ++position_;
}

void TDoubleLinkedList::Previous() {
  if (position_ >= count_) {
    Last();
    return;
  }
  current_ = current_->Prev;
  position_ = current_ != nullptr ? position_ - 1 : count_;
}

void TDoubleLinkedList::SetPosition(int32_t i) {
  if (i < 0 || i > count_)
    Violation(rtl::Format("Position %d out of Range (0 to %d).", {int64_t{i}, int64_t{count_}}));
  if (i == position_) return;
  if (i == 0) {
    First();
    return;
  }
  // Other targets are walked to node by node. At most one of the two loops below runs, and neither
  // wraps around, since i lies within 0 to count_.
  if (i == count_ - 1) {
    Last();
    return;
  }
  while (position_ < i) Next();
  while (position_ > i) Previous();
}

void* TDoubleLinkedList::GetData() const { return current_ != nullptr ? DataOf(current_) : nullptr; }

void TDoubleLinkedList::Clear() {
  // Delete makes the successor current, so from the head on each call finds a node until the count
  // is 0.
  First();
  while (count_ > 0) Delete();
}

void TDoubleLinkedList::CheckInvariants() const {
  auto check = [](bool condition, const char* what) {
    if (!condition) Violation(std::string("Linked list inconsistent: ") + what);
  };
  check((head_ == nullptr) == (tail_ == nullptr), "head and tail");
  check((count_ == 0) == (head_ == nullptr), "count and head");
  check(position_ >= 0 && position_ <= count_, "position");
  check(position_ < count_ || current_ == nullptr, "data past the end");
}

// --- Stream strings

namespace {

constexpr int32_t MaxStreamString = 32767;

void WriteCounted(rtl::TStream& stream, const char* p, size_t n) {
  // Checked before anything is written, so a refused text leaves the stream untouched; the limit
  // also makes the cast to 16 bits exact.
  if (n > MaxStreamString)
    throw rtl::EWriteError(rtl::Format("Text of %d characters is too long for a stream string", {int64_t(n)}));
  int16_t length = static_cast<int16_t>(n);
  stream.Write(&length, sizeof length);
  stream.Write(p, static_cast<int32_t>(n));
}

// Reads a stored text; a stream that ends early leaves it shorter.
std::string ReadCounted(rtl::TStream& stream) {
  int16_t length = 0;
  stream.Read(&length, sizeof length);
  if (length < 0) throw rtl::EReadError(rtl::Format("Invalid stream string length %d", {int64_t{length}}));
  std::string s(static_cast<size_t>(length), '\0');
  s.resize(static_cast<size_t>(std::max(stream.Read(s.data(), length), 0)));
  return s;
}

}  // namespace

void StrWrite(rtl::TStream& stream, const char* p) {
  WriteCounted(stream, p == nullptr ? "" : p, p == nullptr ? 0 : std::strlen(p));
}

std::unique_ptr<char[]> StrRead(rtl::TStream& stream) {
  std::string s = ReadCounted(stream);
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

void WriteAnsiString(rtl::TStream& stream, const std::string& s) { WriteCounted(stream, s.data(), s.size()); }

void ReadAnsiString(rtl::TStream& stream, std::string& s) { s = ReadCounted(stream); }

void WriteShortString(rtl::TStream& stream, const std::string& s) {
  WriteCounted(stream, s.data(), std::min<size_t>(s.size(), 255));
}

void ReadShortString(rtl::TStream& stream, std::string& s, int32_t maxLen) {
  s = ReadCounted(stream);
  // Cut only after reading, so that the stream stands behind the whole stored text; a negative
  // maxLen counts as 0.
  s.resize(std::min(s.size(), static_cast<size_t>(std::clamp(maxLen, 0, 255))));
}

}  // namespace QlnClass
