/*
 * Keeps ordered, owned lists of items and reports their changes. An item's constructor, destructor
 * and moves between collections all go through SetCollection, so InsertItem and RemoveItem can
 * keep the list and the item's back pointer in step. Both classes report through Update, which is
 * held back while updateCount_ is above zero. Add makes items with the class table's NewItem and
 * counts on the new item having entered this collection in its constructor; Insert and Assign
 * build on Add.
 */
#include "platform/data/Collections.h"

#include <algorithm>

#include "platform/RtlFormat.h"
#include "platform/ScopeExit.h"

namespace data {

namespace {

[[noreturn]] void IndexError(int index) {
  throw rtl::EListError(rtl::Format("List index out of bounds (%d)", {static_cast<int64_t>(index)}));
}

}  // namespace

// --- TCollectionItem

const TClassInfo& TCollectionItem::StaticClass() {
  static const TClassInfo info("TCollectionItem", &TPersistent::StaticClass());
  return info;
}

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* value) {
  // Setting the same collection again must change nothing, or the item would move to the end and
  // get a new identifier.
  if (value == collection_) return;
  if (collection_) collection_->RemoveItem(this);
  if (value) value->InsertItem(this);
}

// A linear search, with -1 for a free item.
int TCollectionItem::Index() const {
  if (!collection_) return -1;
  auto& items = collection_->items_;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int value) {
  int current = Index();
  // A free item has no position to set, so the call is ignored; the range check applies to items
  // in a collection.
  if (current < 0 || value == current) return;
  if (value < 0 || value >= collection_->Count()) IndexError(value);
  collection_->MoveItem(current, value);
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

std::string TCollectionItem::GetNamePath() const {
  if (!collection_) return ClassName();
  return collection_->GetNamePath() + rtl::Format("[%d]", {static_cast<int64_t>(Index())});
}

TPersistent* TCollectionItem::GetOwner() const { return collection_; }

void TCollectionItem::Changed(bool allItems) {
  // While updates are deferred the item pointer is dropped, since the closing EndUpdate reports
  // the whole collection.
  if (collection_ && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

// --- TCollection

const TClassInfo& TCollection::StaticClass() {
  static const TClassInfo info("TCollection", &TPersistent::StaticClass());
  return info;
}

TCollection::TCollection(const TClassInfo& itemClass) : itemClass_(&itemClass) {}

TCollection::~TCollection() {
  updateCount_ = 1;  // no notifications from a collection being destroyed
  while (!items_.empty()) {
    TCollectionItem* item = items_.back();
    items_.pop_back();
    // With its back pointer cleared, the item's destructor finds no collection to leave and does
    // not call RemoveItem on a list that is being torn down.
    item->collection_ = nullptr;
    delete item;
  }
}

TCollectionItem* TCollection::Add() {
  if (!itemClass_->NewItem)
    throw rtl::EConvertError(rtl::Format("Cannot create an item of class %s", {std::string_view(itemClass_->Name)}));
  TCollectionItem* item = itemClass_->NewItem(this);
  SetItemName(item);
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  // An index equal to Count is allowed and appends.
  if (index < 0 || index > Count()) IndexError(index);
  TCollectionItem* item = Add();
  // The item has been announced and named while still last. Insert(1) into A, B, C first gives A,
  // B, C, D, then moves D from 3 to 1: A, D, B, C.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // A receiver sees two notices for one Delete: cnDeleting here with the item still whole, then
  // cnExtracting from its destructor, when only the TCollectionItem part is left.
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  const rtl::TScopeExit endUpdate([this] { EndUpdate(); });
  while (!items_.empty()) Delete(Count() - 1);
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == id) return item;
  return nullptr;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  // Nested pairs count down silently: 2 to 1 does nothing, 1 to 0 reports. A call without a
  // matching BeginUpdate is ignored.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Clearing first would destroy the very items to be copied.
  if (other == this) return;
  BeginUpdate();
  const rtl::TScopeExit endUpdate([this] { EndUpdate(); });
  // The pair inside Clear is nested here, taking the count from 2 back to 1, so the receiver gets
  // no Update for the emptied list.
  Clear();
  for (TCollectionItem* item : other->items_) Add()->Assign(item);
}

std::string TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  std::string path = owner->GetNamePath();
  // The property is found by identity: the one whose getter returns this very object. An owner
  // path "Table1" and a property "Constraints" give "Table1.Constraints"; if no property matches,
  // the owner's path stands alone.
  for (const TPropInfo* p : owner->ClassType().AllProps())
    if (p->Kind == TPropKind::Collection && p->GetObject && p->GetObject(*owner) == this)
      return path.empty() ? p->Name : path + "." + p->Name;
  return path;
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::SetItemName(TCollectionItem*) {}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // The back pointer and the identifier are set before Notify, so a receiver can already use both.
  // Identifiers start at 0.
  item->id_ = nextId_++;
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  Notify(item, TCollectionNotification::cnExtracting);
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  item->collection_ = nullptr;
  Changed();
}

void TCollection::MoveItem(int from, int to) {
  TCollectionItem* item = items_[static_cast<size_t>(from)];
  // The target counts in the list after the removal, so it is the item's final index. Moving 0 to
  // 2 in A, B, C leaves B, C and then inserts at 2: B, C, A.
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, item);
}

// --- TOwnedCollection

const TClassInfo& TOwnedCollection::StaticClass() {
  static const TClassInfo info("TOwnedCollection", &TCollection::StaticClass());
  return info;
}

TOwnedCollection::TOwnedCollection(TPersistent* owner, const TClassInfo& itemClass)
    : TCollection(itemClass), owner_(owner) {}

}  // namespace data
