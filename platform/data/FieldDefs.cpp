/*
 * Keeps named definitions in a collection tied to a dataset and turns field definitions into field
 * objects. A change reported to the collection clears its updated_ flag and, outside loading, is
 * passed on to the dataset; TFieldDefs::Update has the dataset fill the definitions again while
 * that flag is down. A name is checked against the other items when it is set, so a new item is
 * added first, then named, then filled, inside one update block. The StaticClass functions
 * describe classes and properties at run time, and CreateField makes its field through such a
 * description.
 */
#include "platform/data/FieldDefs.h"

#include <memory>

#include "platform/ScopeExit.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "platform/data/Fields.h"

namespace data {

namespace {

std::string_view DefsDataSetName(IDataSetAccess* dataSet) {
  return dataSet ? std::string_view(dataSet->DataSetComponent().Name()) : std::string_view();
}

}  // namespace

// --- TNamedItem

const TClassInfo& TNamedItem::StaticClass() {
  // Built once on first call; asking for the parent's StaticClass inside the initializer makes
  // sure the parent's description exists first, whatever the order of static initialization.
  static const TClassInfo info = [] {
    TClassInfo i("TNamedItem", &TCollectionItem::StaticClass());
    i.Props.push_back(StrProp("Name", &TNamedItem::Name, &TNamedItem::SetName));
    return i;
  }();
  return info;
}

void TNamedItem::SetName(const std::string& value) {
  if (value == name_) return;
  // An item outside a definition collection takes a name without a check. Empty names may repeat,
  // and a match with the item itself is allowed, so a new spelling that SameName treats as equal
  // to the old one passes.
  if (const auto* defs = dynamic_cast<const TDefCollection*>(Collection())) {
    TNamedItem* other = value.empty() ? nullptr : defs->Find(value);
    if (other && other != this) DatabaseError(Format(SDuplicateName, {value, defs->ClassName()}), DefsDataSetName(defs->DataSet()));
  }
  name_ = value;
  Changed(false);
}

// --- TDefCollection

const TClassInfo& TDefCollection::StaticClass() {
  static const TClassInfo info("TDefCollection", &TOwnedCollection::StaticClass());
  return info;
}

TDefCollection::TDefCollection(IDataSetAccess* dataSet, const TClassInfo& itemClass)
    : TOwnedCollection(dataSet ? &dataSet->DataSetComponent() : nullptr, itemClass), dataSet_(dataSet) {}

// Returns null when nothing matches; TFieldDefs::Find hides this one and raises instead. The cast
// relies on the item class given to the constructor being a TNamedItem.
TNamedItem* TDefCollection::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : static_cast<TNamedItem*>(Items(i));
}

int TDefCollection::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameName(static_cast<TNamedItem*>(Items(i))->Name(), name)) return i;
  return -1;
}

std::vector<std::string> TDefCollection::GetItemNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < Count(); ++i) names.push_back(static_cast<TNamedItem*>(Items(i))->Name());
  return names;
}

void TDefCollection::Update(TCollectionItem*) {
  // The flag falls even while the dataset is loading; just the notice to the dataset is held back
  // then.
  updated_ = false;
  if (dataSet_ && !dataSet_->DataSetComponent().InState(csLoading)) dataSet_->DefChanged(this);
}

void TDefCollection::SetItemName(TCollectionItem* item) {
  if (!dataSet_ || !dataSet_->DataSetComponent().InState(csDesigning)) return;
  auto* named = dynamic_cast<TNamedItem*>(item);
  if (!named || !named->Name().empty()) return;
  std::string className = ItemClass().Name;
  if (!className.empty() && className[0] == 'T') className.erase(0, 1);
  // For a dataset "Table1" and item class "TFieldDef", the item with ID 0 becomes
  // "Table1FieldDef1". This happens at design time and for items that have no name yet.
  named->SetName(dataSet_->DataSetComponent().Name() + className + std::to_string(item->ID() + 1));
}

TNamedItem* TDefCollection::AddNamed(const std::string& name, const std::function<void(TNamedItem&)>& fill) {
  auto* item = static_cast<TNamedItem*>(Add());
  // The item must be in the collection before it is named, because SetName finds duplicates
  // through Collection().
  BeginUpdate();
  try {
    item->SetName(name);
    fill(*item);
  } catch (...) {
    // A duplicate name or a failing fill deletes the new item, so no half-made definition is left
    // to the caller. EndUpdate has to run on this path as well, or the update block would stay
    // open.
    delete item;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

TNamedItem* TDefCollection::FindOrRaise(std::string_view name, const char* message) const {
  TNamedItem* item = Find(name);
  if (!item) DatabaseError(Format(message, {name}), DefsDataSetName(dataSet_));
  return item;
}

void TDefCollection::UpdateThrough(void (IDataSetAccess::*fill)()) {
  if (updated_ || !dataSet_) return;
  (dataSet_->*fill)();
  // Set after the fill, because changes made while filling go through Update, which clears the
  // flag. If the fill throws, the flag stays false and the next call tries again.
  updated_ = true;
}

// --- TFieldDef

const TClassInfo& TFieldDef::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TFieldDef", &TNamedItem::StaticClass());
    TPropInfo attributes = OrdProp("Attributes", TPropKind::Set, &TFieldDef::Attributes, &TFieldDef::SetAttributes);
    attributes.Names = {"faHiddenCol", "faReadonly", "faRequired", "faLink", "faUnNamed", "faFixed"};
    attributes.HasDefault = true;
    i.Props.push_back(attributes);
    TPropInfo type = OrdProp("DataType", TPropKind::Enum, &TFieldDef::DataType, &TFieldDef::SetDataType);
    // The same name table that CreateField indexes by the enum's number, so its order must follow
    // TFieldType.
    type.Names.assign(FieldTypeNames().begin(), FieldTypeNames().end());
    type.HasDefault = true;
    i.Props.push_back(type);
    TPropInfo precision = OrdProp("Precision", TPropKind::Integer, &TFieldDef::Precision, &TFieldDef::SetPrecision);
    precision.HasDefault = true;
    i.Props.push_back(precision);
    TPropInfo size = OrdProp("Size", TPropKind::Integer, &TFieldDef::Size, &TFieldDef::SetSize);
    size.HasDefault = true;
    i.Props.push_back(size);
    i.NewItem = [](TCollection* c) -> TCollectionItem* { return new TFieldDef(c); };
    return i;
  }();
  return info;
}

void TFieldDef::SetDataType(TFieldType value) { SetMember(dataType_, value); }

void TFieldDef::SetSize(int value) { SetMember(size_, value); }

void TFieldDef::SetPrecision(int value) { SetMember(precision_, value); }

void TFieldDef::SetAttributes(uint32_t value) { SetMember(attributes_, value); }

// Changes the one bit and leaves the other attributes as they are; going through SetAttributes
// keeps a single path for changes.
void TFieldDef::SetRequired(bool value) { SetAttributes(value ? (attributes_ | faRequired) : (attributes_ & ~uint32_t{faRequired})); }

void TFieldDef::SetInternalCalcField(bool value) { SetMember(internalCalc_, value); }

// A dataset may choose its own field class for a type; without one the default table decides.
// CreateField treats a null result as an unsupported type.
const TClassInfo* TFieldDef::FieldClass() const {
  auto* defs = dynamic_cast<TDefCollection*>(Collection());
  IDataSetAccess* dataSet = defs ? defs->DataSet() : nullptr;
  return dataSet ? dataSet->GetFieldClass(dataType_) : DefaultFieldClass(dataType_);
}

TField* TFieldDef::CreateField(TComponent* owner, TFields& fields) const {
  const TClassInfo* cls = FieldClass();
  if (!cls || !cls->NewComponent) {
    DatabaseError(Format("Field type %s is not supported", {FieldTypeNames()[static_cast<size_t>(dataType_)]}),
                  DefsDataSetName(fields.DataSet()));
  }
  // The field starts without an owner and is held by the smart pointer, so an exception in the
  // setters below frees it. Release comes last, after the field list and the owner, if given, have
  // taken it.
  std::unique_ptr<TField> field(static_cast<TField*>(cls->NewComponent(nullptr)));
  field->SetFieldName(Name());
  bool text = dataType_ == TFieldType::ftString || dataType_ == TFieldType::ftFixedChar || dataType_ == TFieldType::ftWideString;
  // Size is passed on for the three text types when it is positive; otherwise the field keeps the
  // size it was created with.
  if (text && size_ > 0) field->SetSize(size_);
  field->SetRequired(Required());
  field->SetReadOnly((attributes_ & faReadonly) != 0);
  field->SetFieldNo(FieldNo());
  if (internalCalc_) field->SetFieldKind(TFieldKind::fkInternalCalc);
  fields.Add(field.get());
  if (owner) owner->InsertComponent(field.get());
  return field.release();
}

void TFieldDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFieldDef*>(source);
  if (!other) {
    TNamedItem::Assign(source);
    return;
  }
  TCollection* defs = Collection();
  if (defs) defs->BeginUpdate();
  // The guard closes the update block even when SetName raises for a duplicate. The name is copied
  // first, so in that case the other members are still untouched.
  const rtl::TScopeExit endUpdate([defs] {
    if (defs) defs->EndUpdate();
  });
  SetName(other->Name());
  // The members are written directly, so one Changed call at the end reports the whole copy.
  dataType_ = other->dataType_;
  size_ = other->size_;
  precision_ = other->precision_;
  attributes_ = other->attributes_;
  internalCalc_ = other->internalCalc_;
  Changed(false);
}

// --- TFieldDefs

const TClassInfo& TFieldDefs::StaticClass() {
  static const TClassInfo info("TFieldDefs", &TDefCollection::StaticClass());
  return info;
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  return static_cast<TFieldDef*>(AddNamed(name, [&](TNamedItem& item) {
    auto& def = static_cast<TFieldDef&>(item);
    def.SetDataType(type);
    // A size of 0 or less means "not given" and leaves the definition's initial size.
    if (size > 0) def.SetSize(size);
    def.SetRequired(required);
  }));
}

TFieldDef* TFieldDefs::Find(std::string_view name) const { return static_cast<TFieldDef*>(FindOrRaise(name, SFieldNotFound)); }

void TFieldDefs::Update() { UpdateThrough(&IDataSetAccess::InitFieldDefs); }

}  // namespace data
