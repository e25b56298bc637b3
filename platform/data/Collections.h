// Collections: ordered lists of items of one item class that can be
// edited in a designer and written to a property stream.
//
// A collection owns its items. Items are made by the item class
// (TClassInfo::NewItem, through Add or Insert) or by constructing an item
// with the collection; deleting an item removes it from its collection.
// Every item gets an identifier when it enters a collection: the
// collection's next identifier, which only grows (Clear keeps it), so an
// identifier is never given twice within one collection. Index is the
// item's position and can be set (the others move up or down).
//
// Changes: adding, removing and moving items, and an item's Changed, call
// the collection's Update (nullptr: the whole collection changed; else the
// one item), unless updates are deferred between BeginUpdate and EndUpdate:
// the EndUpdate that closes the outermost pair calls Update(nullptr) once.
// Notify tells of an item added (after it entered the list) and of one being
// extracted or deleted (before it leaves).
//
// An item added by its constructor is announced while only its TCollection
// Item part is built: Notify and Update must not rely on the item's own
// class then. SetItemName sees the item whole: Add calls it once the item
// is made.
#pragma once

#include <string>
#include <vector>

#include "platform/data/Components.h"

namespace data {

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
  QLN_DATA_CLASS()
 public:
  // Adds the item to collection (nullptr: a free item).
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item into another collection (nullptr: out of its collection,
  // the caller then owns it). The item gets a new identifier.
  virtual void SetCollection(TCollection* value);
  int ID() const { return id_; }
  int Index() const;
  virtual void SetIndex(int value);
  std::string DisplayName() const { return GetDisplayName(); }
  virtual std::string GetDisplayName() const;
  virtual void SetDisplayName(const std::string& value);

  std::string GetNamePath() const override;
  TPersistent* GetOwner() const override;

 protected:
  // Tells the collection that this item (or, with allItems, the whole
  // collection) changed.
  void Changed(bool allItems);
  // A property setter's work: the member takes the value, then Changed.
  template <class T>
  void SetMember(T& member, const T& value) {
    member = value;
    Changed(false);
  }

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
  QLN_DATA_CLASS()
 public:
  explicit TCollection(const TClassInfo& itemClass);
  ~TCollection() override;

  const TClassInfo& ItemClass() const { return *itemClass_; }
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError "List index out of bounds (<index>)".
  TCollectionItem* Items(int index) const;
  TCollectionItem* FindItemID(int id) const;
  int NextID() const { return nextId_; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // From a collection: the items are replaced by items of this collection's
  // item class, each assigned from the source's item at its position.
  void Assign(const TPersistent* source) override;
  // Owner's path, ".", and the name of the owner's published property that
  // holds this collection.
  std::string GetNamePath() const override;

 protected:
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  // Gives an item made by Add a name when the item class needs one (the
  // base: none).
  virtual void SetItemName(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void MoveItem(int from, int to);

  const TClassInfo* itemClass_;
  std::vector<TCollectionItem*> items_;
  int nextId_ = 0;
  int updateCount_ = 0;
};

// A collection that belongs to a persistent object: its GetOwner.
class TOwnedCollection : public TCollection {
  QLN_DATA_CLASS()
 public:
  TOwnedCollection(TPersistent* owner, const TClassInfo& itemClass);
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;
};

}  // namespace data
