// An object list that owns its items, kept for the callers that were
// written against it.
//
// TvlObjectList<T> holds pointers to T in slots 0 .. GetCount() - 1; a slot
// may hold nullptr (an empty slot). While OwnsObjects is true (the default)
// the list owns every item it holds: Delete, Remove, Clear, SetCount
// (shrinking), overwriting a slot with SetItem and destroying the list free
// the items concerned with delete. Extract takes an item out without freeing
// it and hands ownership back to the caller. With OwnsObjects false the
// list only refers to its items.
//
// An index outside 0 .. GetCount() - 1 (GetCount() for Insert) raises
// rtl::EListError "List index out of bounds (<index>)".
//
// Thread rules: none; TvlSynchronizedObjectList (vlShared) adds a lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/RtlExceptions.h"

namespace vlDelCompat {

[[noreturn]] void ListIndexError(int32_t index);

template <class T>
class TvlObjectList {
 public:
  TvlObjectList() = default;
  explicit TvlObjectList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
  virtual ~TvlObjectList() { Clear(); }
  TvlObjectList(const TvlObjectList&) = delete;
  TvlObjectList& operator=(const TvlObjectList&) = delete;

  // Appends item; answers its index.
  int32_t Add(T* item) {
    items_.push_back(item);
    return GetCount() - 1;
  }
  // Puts item at index, moving the items from there up by one.
  void Insert(int32_t index, T* item) {
    if (index < 0 || index > GetCount()) ListIndexError(index);
    items_.insert(items_.begin() + index, item);
  }
  // Removes slot index, freeing its item when the list owns it.
  void Delete(int32_t index) {
    CheckIndex(index);
    T* item = items_[index];
    items_.erase(items_.begin() + index);
    Free(item);
  }
  // Removes the first slot holding item and frees it when the list owns
  // it; answers the slot's index, -1 when item is not held.
  int32_t Remove(T* item) {
    int32_t index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  // Removes the first slot holding item without freeing it; answers item,
  // nullptr when it is not held.
  T* Extract(T* item) {
    int32_t index = IndexOf(item);
    if (index < 0) return nullptr;
    items_.erase(items_.begin() + index);
    return item;
  }
  int32_t IndexOf(const T* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
  }
  T* GetItem(int32_t index) const {
    CheckIndex(index);
    return items_[index];
  }
  // Stores item in slot index; the item there before is freed when the list
  // owns it (unless it is item itself).
  void SetItem(int32_t index, T* item) {
    CheckIndex(index);
    T* old = items_[index];
    items_[index] = item;
    if (old != item) Free(old);
  }
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  // Grows with empty slots or shrinks, freeing the owned items cut off.
  void SetCount(int32_t count) {
    if (count < 0) ListIndexError(count);
    while (GetCount() > count) Delete(GetCount() - 1);
    items_.resize(static_cast<size_t>(count), nullptr);
  }
  // Removes every slot, freeing the owned items.
  void Clear() { SetCount(0); }
  bool GetOwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool owns) { ownsObjects_ = owns; }

 private:
  void CheckIndex(int32_t index) const {
    if (index < 0 || index >= GetCount()) ListIndexError(index);
  }
  void Free(T* item) {
    if (ownsObjects_) delete item;
  }

  std::vector<T*> items_;
  bool ownsObjects_ = true;
};

}  // namespace vlDelCompat
