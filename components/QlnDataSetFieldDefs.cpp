// The components' field definitions over a dataset's FieldDefs.
#include "QlnConsts.h"
#include "QlnDataSetFieldDefs.h"
#include "platform/ScopeExit.h"

namespace QlnDataSet {

namespace {

// The specification a new definition of the type starts with.
const char* StartingSpecification(TQlnDataType type) {
  switch (type) {
    case TQlnDataType::dtEnum: return "one,two,three";
    case TQlnDataType::dtAutoInc: return "$1";
    default: return "";
  }
}

// Runs work between the collection's BeginUpdate and EndUpdate.
template <class Work>
void InUpdate(data::TCollection* collection, Work work) {
  // A definition can exist without a collection; then there is nothing to bracket and the work
  // runs directly.
  if (collection == nullptr) {
    work();
    return;
  }
  collection->BeginUpdate();
  {
    // The guard calls EndUpdate on leaving the block, also when work throws, so the collection is
    // not left in its updating state.
    const rtl::TScopeExit endUpdate([collection] { collection->EndUpdate(); });
    work();
  }
}

}  // namespace

// --- TQlnFieldDef

const data::TClassInfo& TQlnFieldDef::StaticClass() {
  // Built once, on the first call, and shared by every later caller.
  static const data::TClassInfo info = [] {
    data::TClassInfo i("TQlnFieldDef", &data::TCollectionItem::StaticClass());
    i.Props.push_back(data::StrProp("Name", &TQlnFieldDef::Name, &TQlnFieldDef::SetName));
    data::TPropInfo size = data::OrdProp("Size", data::TPropKind::Integer, &TQlnFieldDef::Size, &TQlnFieldDef::SetSize);
    size.HasDefault = true;
    i.Props.push_back(size);
    data::TPropInfo precision =
        data::OrdProp("Precision", data::TPropKind::Integer, &TQlnFieldDef::Precision, &TQlnFieldDef::SetPrecision);
    precision.HasDefault = true;
    i.Props.push_back(precision);
    data::TPropInfo required =
        data::OrdProp("Required", data::TPropKind::Bool, &TQlnFieldDef::Required, &TQlnFieldDef::SetRequired);
    required.HasDefault = true;
    i.Props.push_back(required);
    data::TPropInfo type =
        data::OrdProp("DataTypeQln", data::TPropKind::Enum, &TQlnFieldDef::DataTypeQln, &TQlnFieldDef::SetDataTypeQln);
    type.Names = {"dtUnknown", "dtString",   "dtInteger", "dtSmallInt", "dtFloat",    "dtByte",       "dtBoolean",
                  "dtDate",    "dtMemo",     "dtEnum",    "dtAutoInc",  "dtLink",     "dtBlob",       "dtTime",
                  "dtRelation", "dtDateTime", "dtWideString", "dtWideMemo", "dtLargeInt", "dtGuid"};
    type.HasDefault = true;
    i.Props.push_back(type);
    i.Props.push_back(data::StrProp("Expression", &TQlnFieldDef::Expression, &TQlnFieldDef::SetExpression));
    i.Props.push_back(data::StrProp("Specification", &TQlnFieldDef::Specification, &TQlnFieldDef::SetSpecification));
    // The cast requires that the collection passed in is a TQlnFieldDefs. The one-argument
    // constructor also adds a matching definition to the base.
    i.NewItem = [](data::TCollection* c) -> data::TCollectionItem* {
      return new TQlnFieldDef(static_cast<TQlnFieldDefs*>(c));
    };
    return i;
  }();
  return info;
}

// The id -1 stands for "no base definition yet" and makes the other constructor add one.
TQlnFieldDef::TQlnFieldDef(TQlnFieldDefs* collection) : TQlnFieldDef(collection, -1) {}

// Binds the definition to one item of the base TFieldDefs by its ID. A negative baseId adds a new
// base item and keeps that item's ID; Items() passes an existing ID, so nothing is added. Without
// a collection or base the id stays negative and the definition is unbound.
TQlnFieldDef::TQlnFieldDef(TQlnFieldDefs* collection, int baseId) : TCollectionItem(collection), baseId_(baseId) {
  data::TFieldDefs* base = BaseDefs();
  if (baseId_ < 0 && base != nullptr) baseId_ = base->AddFieldDef()->ID();
  if (data::TFieldDef* def = FindBase()) {
    dataType_ = GetQlnDataTypeFromFieldType(def->DataType());
    specification_ = StartingSpecification(dataType_);
  }
}

// Deleting a definition deletes its base definition too, so the field disappears from the
// dataset's FieldDefs. An unbound definition, or one whose base item is already gone, deletes a
// null pointer, which does nothing.
TQlnFieldDef::~TQlnFieldDef() { delete FindBase(); }

data::TFieldDefs* TQlnFieldDef::BaseDefs() const {
  const auto* defs = static_cast<const TQlnFieldDefs*>(Collection());
  return defs != nullptr ? defs->BaseDefs() : nullptr;
}

// Looks the base item up by ID on every call and keeps no pointer to it. Reordering the base
// therefore does not break the link, and a removed item shows up as null, not as a dangling
// pointer.
data::TFieldDef* TQlnFieldDef::FindBase() const {
  data::TFieldDefs* base = BaseDefs();
  return base != nullptr && baseId_ >= 0 ? static_cast<data::TFieldDef*>(base->FindItemID(baseId_)) : nullptr;
}

// The throwing form of FindBase(): members that go through it raise SFieldDefNotExists on an
// unbound definition.
data::TFieldDef& TQlnFieldDef::Base() const {
  data::TFieldDef* def = FindBase();
  if (def == nullptr) data::DatabaseError(QlnConsts::SFieldDefNotExists);
  return *def;
}

// This and the accessors below hold no copy of the value; they read and write the base definition
// directly, so changes made through either side are seen by both.
const std::string& TQlnFieldDef::Name() const { return Base().Name(); }
void TQlnFieldDef::SetName(const std::string& value) { Base().SetName(value); }
int TQlnFieldDef::Size() const { return Base().Size(); }
void TQlnFieldDef::SetSize(int value) { Base().SetSize(value); }
int TQlnFieldDef::Precision() const { return Base().Precision(); }
void TQlnFieldDef::SetPrecision(int value) { Base().SetPrecision(value); }
bool TQlnFieldDef::Required() const { return Base().Required(); }
void TQlnFieldDef::SetRequired(bool value) { Base().SetRequired(value); }
data::TFieldType TQlnFieldDef::DataType() const { return Base().DataType(); }
void TQlnFieldDef::SetDataType(data::TFieldType value) { Base().SetDataType(value); }
uint32_t TQlnFieldDef::Attributes() const { return Base().Attributes(); }
void TQlnFieldDef::SetAttributes(uint32_t value) { Base().SetAttributes(value); }
int TQlnFieldDef::FieldNo() const { return Base().FieldNo(); }
void TQlnFieldDef::SetFieldNo(int value) { Base().SetFieldNo(value); }
bool TQlnFieldDef::InternalCalcField() const { return Base().InternalCalcField(); }
void TQlnFieldDef::SetInternalCalcField(bool value) { Base().SetInternalCalcField(value); }

// The remembered type counts only while it still maps to the base's field type. If the base was
// given another type directly, the answer is derived from that type; dataType_ itself stays as it
// is until TypeChanged().
TQlnDataType TQlnFieldDef::DataTypeQln() const {
  const data::TFieldType baseType = Base().DataType();
  if (GetFieldTypeFromQlnDataType(dataType_) != baseType) return GetQlnDataTypeFromFieldType(baseType);
  return dataType_;
}

void TQlnFieldDef::SetDataTypeQln(TQlnDataType value) {
  // Fetched first so that an unbound definition throws before dataType_ is changed.
  data::TFieldDef& base = Base();
  dataType_ = value;
  base.SetDataType(GetFieldTypeFromQlnDataType(value));
}

// Makes the correction of DataTypeQln() permanent. Items() calls it each time it hands out a
// definition.
void TQlnFieldDef::TypeChanged() {
  const data::TFieldType baseType = Base().DataType();
  if (GetFieldTypeFromQlnDataType(dataType_) != baseType) dataType_ = GetQlnDataTypeFromFieldType(baseType);
}

void TQlnFieldDef::SetExpression(const std::string& value) { SetMember(expression_, value); }

void TQlnFieldDef::SetSpecification(const std::string& value) { SetMember(specification_, value); }

void TQlnFieldDef::SetSourceColumn(int16_t value) { SetMember(sourceColumn_, value); }

void TQlnFieldDef::SetIndex(int value) {
  // The base's order is the one that Items() and IndexOf() follow, so it is moved first. The
  // position in the own collection may differ from it, because definitions are matched by ID and
  // are created on demand.
  Base().SetIndex(value);
  if (value < Collection()->Count()) TCollectionItem::SetIndex(value);
}

std::string TQlnFieldDef::GetDisplayName() const {
  // Unlike the accessors that use Base(), the display name falls back to the inherited one when
  // there is no base definition.
  const data::TFieldDef* def = FindBase();
  return def != nullptr ? def->GetDisplayName() : TCollectionItem::GetDisplayName();
}

void TQlnFieldDef::SetDisplayName(const std::string& value) {
  if (data::TFieldDef* def = FindBase()) {
    def->SetDisplayName(value);
    return;
  }
  TCollectionItem::SetDisplayName(value);
}

void TQlnFieldDef::Assign(const data::TPersistent* source) {
  if (const auto* other = dynamic_cast<const TQlnFieldDef*>(source)) {
    InUpdate(Collection(), [&] {
      data::TFieldDef& base = Base();
      base.SetName(other->Name());
      base.SetDataType(other->DataType());
      // Read through DataTypeQln(), not from the other's dataType_, so a remembered type that no
      // longer fits the source's base is not copied.
      dataType_ = other->DataTypeQln();
      base.SetSize(other->Size());
      base.SetPrecision(other->Precision());
      base.SetAttributes(other->Attributes());
      base.SetInternalCalcField(other->InternalCalcField());
      sourceColumn_ = other->sourceColumn_;
      expression_ = other->expression_;
      specification_ = other->specification_;
      Changed(false);
    });
    return;
  }
  // A plain TFieldDef has no expression, specification or source column, so those members keep
  // their values here, except for the specification of dtAutoInc.
  if (const auto* plain = dynamic_cast<const data::TFieldDef*>(source)) {
    InUpdate(Collection(), [&] {
      data::TFieldDef& base = Base();
      base.SetName(plain->Name());
      base.SetDataType(plain->DataType());
      dataType_ = GetQlnDataTypeFromFieldType(plain->DataType());
      // Only dtAutoInc is set back to its starting text "$1"; for another type, such as dtEnum,
      // whatever specification was there before remains.
      if (dataType_ == TQlnDataType::dtAutoInc) specification_ = StartingSpecification(dataType_);
      base.SetSize(plain->Size());
      base.SetPrecision(plain->Precision());
      base.SetAttributes(plain->Attributes());
      base.SetInternalCalcField(plain->InternalCalcField());
      Changed(false);
    });
    return;
  }
  TCollectionItem::Assign(source);
}

// --- TQlnFieldDefs

const data::TClassInfo& TQlnFieldDefs::StaticClass() {
  static const data::TClassInfo info("TQlnFieldDefs", &data::TOwnedCollection::StaticClass());
  return info;
}

// The base collection is only referred to and is not deleted here, so it has to outlive its use
// through this object.
TQlnFieldDefs::TQlnFieldDefs(data::TDataSet* owner, data::TFieldDefs* base)
    : TOwnedCollection(owner, TQlnFieldDef::StaticClass()), base_(base) {}

TQlnFieldDefs::~TQlnFieldDefs() = default;

// Counts the base's items, not the definitions created so far, so a loop over Items(i) up to
// Count() reaches every field.
int TQlnFieldDefs::Count() const { return base_ != nullptr ? base_->Count() : 0; }

// Translates the position into the base item's ID, looks for the definition bound to that ID and
// creates it if there is none. With three base fields and no definitions yet, Items(2) creates
// one: Count() stays 3 while the inherited TCollection::Count() becomes 1.
TQlnFieldDef* TQlnFieldDefs::Items(int index) {
  if (base_ == nullptr) data::DatabaseError(QlnConsts::SFieldDefNotExists);
  const int id = base_->Items(index)->ID();
  TQlnFieldDef* def = FindForId(id);
  // Passing the ID binds to the existing base item; the constructor without it would add another
  // field.
  if (def == nullptr) def = new TQlnFieldDef(this, id);
  def->TypeChanged();
  return def;
}

void TQlnFieldDefs::SetFieldDef(int index, const TQlnFieldDef* value) { Items(index)->Assign(value); }

// Creates the base definition and its counterpart together, then fills them in. The caller gets a
// pointer to an item that belongs to the collection and must not delete it as a temporary.
TQlnFieldDef* TQlnFieldDefs::Add(const std::string& name, TQlnDataType dataType, int size, bool required) {
  auto* def = new TQlnFieldDef(this);
  try {
    def->SetName(name);
    def->SetDataTypeQln(dataType);
    // A size of zero or less leaves the size the base definition already has.
    if (size > 0) def->SetSize(size);
    def->SetRequired(required);
    // The constructor chose its specification from the type of the still unfilled base item, so it
    // is set again for the requested type, for example "one,two,three" for dtEnum.
    def->SetSpecification(StartingSpecification(dataType));
  } catch (...) {
    // The destructor removes the new base item as well, so a failed Add leaves no half-filled
    // field in either collection.
    delete def;
    throw;
  }
  return def;
}

TQlnFieldDef* TQlnFieldDefs::Find(std::string_view name) {
  if (base_ == nullptr) return nullptr;
  // The name is searched in the base, so a field without a definition is found too and gets one
  // through Items().
  const int index = base_->IndexOf(name);
  return index < 0 ? nullptr : Items(index);
}

// Throws SFieldNotFound where Find() returns null, so the result is never null.
TQlnFieldDef* TQlnFieldDefs::FieldByName(std::string_view name) {
  TQlnFieldDef* def = Find(name);
  if (def == nullptr) data::DatabaseErrorFmt(QlnConsts::SFieldNotFound, {name});
  return def;
}

int TQlnFieldDefs::IndexOf(std::string_view name) const { return base_ != nullptr ? base_->IndexOf(name) : -1; }

TQlnFieldDef* TQlnFieldDefs::FindForId(int id) const {
  // The inherited Count() and Items() are named explicitly: this class's own versions go by the
  // base, and its Items() calls this method.
  for (int i = 0; i < TCollection::Count(); ++i) {
    auto* def = static_cast<TQlnFieldDef*>(TCollection::Items(i));
    if (def->baseId_ == id) return def;
  }
  return nullptr;
}

void TQlnFieldDefs::MoveFieldDef(int from, int to) { Items(from)->SetIndex(to); }

void TQlnFieldDefs::Clear() {
  // Deleting the own items also deletes the base items bound to them; the call on the base then
  // removes the fields that never had a definition.
  TCollection::Clear();
  if (base_ != nullptr) base_->Clear();
}

void TQlnFieldDefs::Assign(const data::TPersistent* source) {
  if (const auto* other = dynamic_cast<const TQlnFieldDefs*>(source)) {
    // Without this test Clear() would empty the source before it is read.
    if (other == this) return;
    InUpdate(this, [&] {
      Clear();
      // Items() may have to create definitions in the source, so it is not const; the source's
      // fields themselves are only read.
      auto& from = const_cast<TQlnFieldDefs&>(*other);
      for (int i = 0; i < from.Count(); ++i) {
        TQlnFieldDef* item = from.Items(i);
        // Add() needs just the name and type, since Assign() then copies the rest, replacing for
        // instance the starting specification of dtEnum with the source's own.
        Add(item->Name(), item->DataTypeQln(), 0, false)->Assign(item);
      }
    });
    return;
  }
  if (const auto* plain = dynamic_cast<const data::TFieldDefs*>(source)) {
    // Clearing here would destroy the very fields to be copied, so only the missing definitions
    // are created.
    if (plain == base_) {
      // Every item of the base has its definition already or gets one.
      for (int i = 0; i < Count(); ++i) Items(i);
      return;
    }
    InUpdate(this, [&] {
      Clear();
      for (int i = 0; i < plain->Count(); ++i) {
        const data::TFieldDef* item = plain->Items(i);
        // Assign() takes its branch for a plain TFieldDef, which leaves the starting specification
        // set by Add() in place.
        Add(item->Name(), GetQlnDataTypeFromFieldType(item->DataType()), 0, false)->Assign(item);
      }
    });
    return;
  }
  TOwnedCollection::Assign(source);
}

void TQlnFieldDefs::Update(data::TCollectionItem*) {}

}  // namespace QlnDataSet
