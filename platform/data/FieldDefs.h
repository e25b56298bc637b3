// Definitions of a dataset's columns: named items in collections that the
// dataset owns (TDefCollection), and the field definitions (TFieldDef in
// TFieldDefs) from which fields are made.
//
// A definition collection belongs to one dataset (IDataSetAccess). Any change
// of its items marks it out of date and, unless the dataset is being loaded
// from a stream, tells the dataset (DefChanged). Update fills an out-of-date
// collection through the dataset and marks it up to date.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Collections.h"
#include "platform/data/DataSetAccess.h"

namespace data {

class TFields;
class TField;

// An item with a name that is unique in its definition collection, without
// regard to case ("Duplicate name '<name>' in <collection class>").
class TNamedItem : public TCollectionItem {
  QLN_DATA_CLASS()
 public:
  explicit TNamedItem(TCollection* collection) : TCollectionItem(collection) {}
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& value);
  std::string GetDisplayName() const override { return name_; }
  void SetDisplayName(const std::string& value) override { SetName(value); }

 private:
  std::string name_;
};

class TDefCollection : public TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  // Owned by the dataset's component.
  TDefCollection(IDataSetAccess* dataSet, const TClassInfo& itemClass);
  IDataSetAccess* DataSet() const { return dataSet_; }
  // By name without regard to case; nullptr / -1 when none.
  TNamedItem* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  std::vector<std::string> GetItemNames() const;
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 protected:
  void Update(TCollectionItem* item) override;
  // In a designer a new item without a name gets one: the dataset's name,
  // the item class's name without its "T", and the item's ID + 1.
  void SetItemName(TCollectionItem* item) override;
  // A new item named name, filled by fill, announced once; an item that
  // fails (a duplicate name) is not kept.
  TNamedItem* AddNamed(const std::string& name, const std::function<void(TNamedItem&)>& fill);
  // Find, raising EDatabaseError with the message formatted with the name
  // and the dataset's name in front.
  TNamedItem* FindOrRaise(std::string_view name, const char* message) const;
  // Update of the typed collections: when out of date, fill calls the
  // dataset, and the collection is up to date.
  void UpdateThrough(void (IDataSetAccess::*fill)());

 private:
  IDataSetAccess* dataSet_;
  bool updated_ = false;
};

// Attribute bits of a field definition (TFieldDef::Attributes).
enum TFieldAttribute : uint32_t { faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32 };

class TFieldDef : public TNamedItem {
  QLN_DATA_CLASS()
 public:
  explicit TFieldDef(TCollection* collection) : TNamedItem(collection) {}

  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value);
  int Size() const { return size_; }
  void SetSize(int value);
  int Precision() const { return precision_; }
  void SetPrecision(int value);
  uint32_t Attributes() const { return attributes_; }
  void SetAttributes(uint32_t value);
  // Required is the faRequired attribute.
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool value);
  // The column number (1-based); 0 until set means the position + 1.
  int FieldNo() const { return fieldNo_ > 0 ? fieldNo_ : Index() + 1; }
  void SetFieldNo(int value) { fieldNo_ = value; }
  bool InternalCalcField() const { return internalCalc_; }
  void SetInternalCalcField(bool value);

  // The field class the dataset makes for the type (its GetFieldClass;
  // DefaultFieldClass without a dataset).
  const TClassInfo* FieldClass() const;
  // Makes the field of this definition, owned by owner and added to
  // fields: name, size (text types), required, read-only (faReadonly),
  // column number, internal-calculated kind. EDatabaseError "Field type
  // <type> is not supported" for a type without a field class.
  TField* CreateField(TComponent* owner, TFields& fields) const;

  // From a field definition: name, type, size, precision, attributes,
  // internal-calculated flag.
  void Assign(const TPersistent* source) override;

 private:
  TFieldType dataType_ = TFieldType::ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  uint32_t attributes_ = 0;
  int fieldNo_ = 0;
  bool internalCalc_ = false;
};

class TFieldDefs : public TDefCollection {
  QLN_DATA_CLASS()
 public:
  explicit TFieldDefs(IDataSetAccess* dataSet) : TDefCollection(dataSet, TFieldDef::StaticClass()) {}
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(TCollection::Items(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  // Adds a definition; a size of 0 leaves the definition's size as it is.
  TFieldDef* Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // Raises EDatabaseError "Field '<name>' not found" with the dataset's name.
  TFieldDef* Find(std::string_view name) const;
  // When out of date: the dataset fills the definitions (InitFieldDefs).
  void Update();

 protected:
  using TDefCollection::Update;
};

}  // namespace data
