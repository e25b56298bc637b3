/*
 * Implements the typed fields of a dataset, converting between a column's stored value and text,
 * numbers, dates, variants and blobs, and the collection that holds them. A typical setter puts
 * its value into the column's buffer form and calls SetData, which checks the dataset's state,
 * runs OnValidate and hands the buffer to the dataset; getters go back through GetData. Blob
 * fields use the dataset's blob streams instead. A field reaches its dataset through a pointer
 * that TFields::Add sets and Remove clears, so it must be added before its value is used.
 * DefaultFieldClass chooses the field class for a column type.
 */
#include "platform/data/Fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/WinPaths.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"

namespace data {

namespace {

// Upper limit for TStringField::SetSize, counted in the units of Size. A wide string field
// inherits the check, so there it means 8192 char16_t units, not bytes.
constexpr int kMaxStringSize = 8192;

// Gives the name put into error messages, or an empty view for a field without a dataset. The
// const_cast is needed because DataSetComponent is called on a non-const dataset.
std::string_view DataSetName(const IDataSetAccess* dataSet) {
  return dataSet ? std::string_view(const_cast<IDataSetAccess*>(dataSet)->DataSetComponent().Name()) : std::string_view();
}

// A value kept in a field's own buffer type: read, and presence.
template <class T>
bool FetchValue(const TField& field, T& value) {
  // Only the address is passed on, so T must be exactly the type the dataset stores for this
  // field; a narrower T would be overrun. False means null, and callers then don't use value.
  return field.GetData(&value);
}

// The counterpart of FetchValue. It goes through SetData, so the state check and OnValidate apply,
// and T must again be the stored type: callers cast before the call where their value has another
// type.
template <class T>
void PutValue(TField& field, T value) {
  field.SetData(&value);
}

// A field class description with its factory and the field's published
// properties (for those of TField).
template <class F>
TClassInfo FieldClass(const char* name, const TClassInfo& parent) {
  // The parent is kept by address, so it has to outlive the description. The function-local
  // statics returned by the StaticClass methods meet that.
  TClassInfo info(name, &parent);
  info.NewComponent = [](TComponent* owner) -> TComponent* { return new F(owner); };
  return info;
}

// A variant stored as text: wide strings whole, everything else as its
// narrow text.
void SetText(TField& field, const rtl::Variant& value) {
  // Wide text skips the ANSI conversion here, so a wide field receives characters that the ANSI
  // code page can't represent. A narrow field converts them itself in SetAsWideString.
  if (VarIsStr(value) && value.VType != rtl::varString)
    field.SetAsWideString(VarToWideStr(value));
  else
    field.SetAsString(VarToStr(value));
}

}  // namespace

// The description of a field class made by its constructor with an owner.
#define QLN_FIELD_CLASS(Class, Base)                                                      \
  const TClassInfo& Class::StaticClass() {                                                \
    static const TClassInfo info = FieldClass<Class>(#Class, Base::StaticClass());        \
    return info;                                                                          \
  }

bool SameName(std::string_view a, std::string_view b) { return win::SameName(a, b); }

// Strips spaces and control characters from both ends, so "\t ab \r\n" becomes "ab". The unsigned
// cast matters: with a signed char, bytes from 0x80 up would be negative and be trimmed as well.
// The result points into the caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

const std::array<std::string, kFieldTypeCount>& FieldTypeNames() {
  // A name's position is the type's ordinal, starting with ftUnknown at 0, so a new type needs its
  // name at the matching place. The array size catches a surplus name at compile time, but a
  // missing one would silently leave an empty string at the end.
  static const std::array<std::string, kFieldTypeCount> names = {
      "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
      "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob",
      "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar",
      "ftWideString", "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob",
      "ftVariant", "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar", "ftWideMemo",
  };
  return names;
}

// --- TField

const TClassInfo& TField::StaticClass() {
  // Built once, on first use, by the lambda. Derived field classes name this description as their
  // parent, directly or through another class, and so add no property list of their own here.
  static const TClassInfo info = [] {
    TClassInfo i("TField", &TComponent::StaticClass());
    i.Props.push_back(StrProp("FieldName", &TField::FieldName, &TField::SetFieldName));
    TPropInfo kind = OrdProp("FieldKind", TPropKind::Enum, &TField::FieldKind, &TField::SetFieldKind);
    // The names are listed by ordinal and must stay in the order of TFieldKind.
    kind.Names = {"fkData", "fkCalculated", "fkLookup", "fkInternalCalc"};
    kind.HasDefault = true;
    i.Props.push_back(kind);
    i.Props.push_back(StrProp("DisplayLabel", &TField::DisplayLabel, &TField::SetDisplayLabel));
    TPropInfo size = OrdProp("Size", TPropKind::Integer, &TField::Size, &TField::SetSize);
    size.HasDefault = true;
    i.Props.push_back(size);
    TPropInfo readOnly = OrdProp("ReadOnly", TPropKind::Bool, &TField::ReadOnly, &TField::SetReadOnly);
    readOnly.HasDefault = true;
    i.Props.push_back(readOnly);
    TPropInfo required = OrdProp("Required", TPropKind::Bool, &TField::Required, &TField::SetRequired);
    required.HasDefault = true;
    i.Props.push_back(required);
    // Visible is the one property here whose default is given explicitly, as 1; the others with
    // HasDefault keep the Default that TPropInfo starts with.
    TPropInfo visible = OrdProp("Visible", TPropKind::Bool, &TField::Visible, &TField::SetVisible);
    visible.HasDefault = true;
    visible.Default = 1;
    i.Props.push_back(visible);
    // Built by hand because the value is a component reference and not a string or an ordinal;
    // setting it goes through SetLookupDataSet, which also arranges the free notification.
    TPropInfo lookup;
    lookup.Name = "LookupDataSet";
    lookup.Kind = TPropKind::Component;
    lookup.GetComponent = [](const TPersistent& o) { return static_cast<const TField&>(o).LookupDataSet(); };
    lookup.SetComponent = [](TPersistent& o, TComponent* c) { static_cast<TField&>(o).SetLookupDataSet(c); };
    i.Props.push_back(lookup);
    i.Props.push_back(StrProp("LookupKeyFields", &TField::LookupKeyFields, &TField::SetLookupKeyFields));
    i.Props.push_back(StrProp("LookupResultField", &TField::LookupResultField, &TField::SetLookupResultField));
    i.Props.push_back(StrProp("KeyFields", &TField::KeyFields, &TField::SetKeyFields));
    TPropInfo cache = OrdProp("LookupCache", TPropKind::Bool, &TField::LookupCache, &TField::SetLookupCache);
    cache.HasDefault = true;
    i.Props.push_back(cache);
    return i;
  }();
  return info;
}

TField::TField(TComponent* owner, TFieldType type, int size) : TComponent(owner), dataType_(type), size_(size) {}

// The field takes itself out of its collection, so TFields is not left with a dangling pointer. If
// the collection went first, its Clear has already reset fields_ and nothing is left to do.
TField::~TField() {
  Destroying();
  if (fields_) fields_->Remove(this);
}

// The base rule is for types without a size: 0 is the one value accepted. Classes with a real
// size, such as TStringField, override this and store through StoreSize.
void TField::SetSize(int value) {
  CheckInactive();
  if (value != 0) DatabaseError(Format(SInvalidFieldSize, {value}), DataSetName(dataSet_));
  size_ = value;
}

// The position is searched for on each call and not stored, so it stays right when other fields
// are removed. A field outside a collection gives -1.
int TField::Index() const { return fields_ ? fields_->IndexOf(this) : -1; }

// A width set explicitly (above 0) wins; otherwise it follows from the type. Text types use their
// size, so a string field of size 20 is 20 wide, and types not listed get 10.
int TField::DisplayWidth() const {
  if (displayWidth_ > 0) return displayWidth_;
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
      return size_;
    case TFieldType::ftSmallint:
      return 6;
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 5;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return 11;
    case TFieldType::ftLargeint:
      return 15;
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp:
      return 18;
    case TFieldType::ftGuid:
      return 38;
    default:
      return 10;
  }
}

// An explicit alignment wins, even when it equals the default. Without one, numeric types go right
// and the rest go left.
TAlignment TField::Alignment() const {
  if (alignmentSet_) return alignment_;
  switch (dataType_) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return TAlignment::taRightJustify;
    default:
      return TAlignment::taLeftJustify;
  }
}

// The old component's notification is withdrawn before the new one's is requested, so this field
// hears only about the dataset it now points to. The cached pairs came from the old dataset and
// are dropped with it.
void TField::SetLookupDataSet(TComponent* value) {
  if (lookupDataSet_ == value) return;
  if (lookupDataSet_) lookupDataSet_->RemoveFreeNotification(this);
  lookupDataSet_ = value;
  lookupList_.Clear();
  if (value) value->FreeNotification(this);
}

// Called when a component goes away. Clearing the pointer keeps LookupDataSet from dangling, and
// the cached pairs of the vanished dataset are discarded too.
void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == lookupDataSet_) {
    lookupDataSet_ = nullptr;
    lookupList_.Clear();
  }
}

// The list is cleared even when the value doesn't change, so setting the property again also
// discards cached pairs.
void TField::SetLookupCache(bool value) {
  lookupCache_ = value;
  lookupList_.Clear();
}

void TField::RefreshLookupList() {
  if (!dataSet_) DatabaseError(Format(SDataSetMissing, {DisplayName()}));
  dataSet_->RefreshLookupList(*this);
}

// --- TLookupList

void TLookupList::Clear() {
  pairs_.clear();
  filled_ = false;
}

void TLookupList::Add(rtl::Variant key, rtl::Variant value) { pairs_.emplace_back(std::move(key), std::move(value)); }

// Searches from the front, so with duplicate keys the pair added first wins. A missing key gives a
// null variant, which the caller can't tell from a pair whose value is null.
rtl::Variant TLookupList::ValueOfKey(const rtl::Variant& key) const {
  for (const auto& [k, v] : pairs_)
    if (VarSameValue(k, key)) return v;
  return VarNull();
}

// Guards changes that need a closed dataset, such as the size. A field without a dataset passes.
void TField::CheckInactive() const {
  if (dataSet_ && dataSet_->State() != TDataSetState::dsInactive) DatabaseError(SDataSetOpen, DataSetName(dataSet_));
}

// Returns false for a null value. The buffer may be nullptr, which asks just whether there is a
// value; IsNull uses it that way. Otherwise it needs room for the field's stored form.
bool TField::GetData(void* buffer) const {
  if (!dataSet_) DatabaseError(Format(SDataSetMissing, {DisplayName()}));
  return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer);
}

// Decides by the dataset's state whether this field may be written. It also raises when there is
// no dataset, so code after it may use the dataset pointer without a further check.
void TField::CheckWritable() const {
  if (!dataSet_) DatabaseError(Format(SDataSetMissing, {DisplayName()}));
  switch (dataSet_->State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      if (readOnly_ || Calculated() || Lookup()) DatabaseError(Format(SFieldReadOnly, {DisplayName()}));
      return;
    // Key and filter values are criteria and not record data, so even read-only, calculated and
    // lookup fields accept them.
    case TDataSetState::dsSetKey:
    case TDataSetState::dsFilter:
      return;
    // While calculated values are being worked out the rule is reversed: plain data fields are
    // refused and the other kinds may be written, whatever readOnly_ says.
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      if (fieldKind_ == TFieldKind::fkData) DatabaseError(Format(SFieldReadOnly, {DisplayName()}));
      return;
    default:
      DatabaseError(SNotEditing, DataSetName(dataSet_));
  }
}

// The order matters: the state is checked first, then OnValidate can stop the write by throwing,
// and only then does the dataset get the buffer. A nullptr buffer means null, and OnValidate
// receives it too when the field is cleared.
void TField::SetData(const void* buffer) {
  CheckWritable();
  if (OnValidate) OnValidate(*this, buffer);
  dataSet_->SetFieldData(*this, buffer);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Must not return: the base getters below consist of this call alone and have no return statement,
// so coming back from it would be undefined behaviour.
void TField::AccessError(std::string_view typeName) const {
  DatabaseError(Format(SFieldAccessError, {DisplayName(), typeName}));
}

void TField::RangeError(std::string_view value, std::string_view min, std::string_view max) const {
  DatabaseError(Format(SFieldRangeError, {value, DisplayName(), min, max}));
}

// The base accessors refuse their conversion, and a field class overrides those its type supports.
// The wide text pair is the exception: it works through the narrow pair, so a class that overrides
// only AsString and SetAsString gets wide access by way of the ANSI code page.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
std::u16string TField::AsWideString() const { return rtl::AnsiToWide(AsString()); }
void TField::SetAsWideString(const std::u16string& value) { SetAsString(rtl::WideToAnsi(value)); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
rtl::TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(rtl::TDateTime) { AccessError("DateTime"); }
rtl::Variant TField::AsVariant() const { AccessError("Variant"); }
// Null and empty variants are turned into Clear here, so SetVarValue overrides reached this way
// deal only with real values.
void TField::SetAsVariant(const rtl::Variant& value) {
  if (VarIsClear(value))
    Clear();
  else
    SetVarValue(value);
}

void TField::SetVarValue(const rtl::Variant&) { AccessError("Variant"); }

// A nullptr source clears the field. Another field is copied through a variant, so the two may
// differ in type, and a null in the source becomes a null here by way of SetAsVariant.
void TField::Assign(const TPersistent* source) {
  if (!source) {
    Clear();
  } else if (const auto* field = dynamic_cast<const TField*>(source)) {
    SetAsVariant(field->AsVariant());
  } else {
    TComponent::Assign(source);
  }
}

// --- TStringField

QLN_FIELD_CLASS(TStringField, TField)

TStringField::TStringField(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {}

// Allowed only while the dataset is closed, and only for 1 to 8192. The base version would refuse
// anything but 0, so the value is stored with StoreSize instead.
void TStringField::SetSize(int value) {
  CheckInactive();
  if (value < 1 || value > kMaxStringSize) DatabaseError(Format(SInvalidFieldSize, {value}), DataSetName(DataSet()));
  StoreSize(value);
}

std::string TStringField::AsString() const {
  // Read straight into the result and cut it at the terminator; a text
  // far shorter than the field gives its room back.
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  // Null reads as an empty string; callers that must tell the two apart use IsNull or AsVariant.
  if (!GetData(buffer.data())) return std::string();
  // Forces a terminator into the last byte, so strlen stops inside the buffer even if the dataset
  // filled it completely.
  buffer.back() = '\0';
  buffer.resize(std::strlen(buffer.data()));
  if (buffer.size() < buffer.capacity() / 2) buffer.shrink_to_fit();
  return buffer;
}

// Text longer than the field is cut without an error: with Size 5, "abcdefg" is stored as "abcde".
// The buffer starts zeroed, so the bytes behind a shorter text are zero. Empty text is stored as
// an empty string and not as null, unlike in the numeric fields.
void TStringField::SetAsString(const std::string& value) {
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buffer.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size())));
  SetData(buffer.data());
}

std::u16string TStringField::AsWideString() const { return rtl::AnsiToWide(AsString()); }
void TStringField::SetAsWideString(const std::u16string& value) { SetAsString(rtl::WideToAnsi(value)); }
// The typed getters go through AsVariant, so parsing the text and treating a null are both left to
// the VarTo functions. The setters do the reverse and store formatted text.
int32_t TStringField::AsInteger() const { return VarToInteger(AsVariant()); }
void TStringField::SetAsInteger(int32_t value) { SetAsString(rtl::IntToStr(value)); }
int64_t TStringField::AsLargeInt() const { return VarToInt64(AsVariant()); }
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(rtl::IntToStr(value)); }
double TStringField::AsFloat() const { return VarToFloat(AsVariant()); }
void TStringField::SetAsFloat(double value) { SetAsString(rtl::FloatToStr(value, FormatSettings())); }
bool TStringField::AsBoolean() const { return VarToBoolean(AsVariant()); }
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "True" : "False"); }
rtl::TDateTime TStringField::AsDateTime() const { return VarToDateTime(AsVariant()); }
void TStringField::SetAsDateTime(rtl::TDateTime value) { SetAsString(rtl::DateTimeToStr(value, FormatSettings())); }

rtl::Variant TStringField::AsVariant() const { return IsNull() ? VarNull() : VarFromString(AsString()); }

void TStringField::SetVarValue(const rtl::Variant& value) { SetText(*this, value); }

QLN_FIELD_CLASS(TGuidField, TStringField)

void TGuidField::SetSize(int value) {
  // The size is fixed, so only 38 gets through; it is the same number DisplayWidth uses for
  // ftGuid. The inherited method then still makes sure that the dataset is closed.
  if (value != 38) DatabaseError(Format(SInvalidFieldSize, {value}), DataSetName(DataSet()));
  TStringField::SetSize(value);
}

// --- TWideStringField

QLN_FIELD_CLASS(TWideStringField, TStringField)

std::u16string TWideStringField::AsWideString() const {
  // Size counts char16_t units here, and one more is added for the terminator. The buffer must
  // have that room because the dataset writes straight into it.
  std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 1, u'\0');
  if (!GetData(buffer.data())) return std::u16string();
  buffer.back() = u'\0';
  return std::u16string(buffer.data());
}

void TWideStringField::SetAsWideString(const std::u16string& value) {
  std::vector<char16_t> buffer(static_cast<size_t>(Size()) + 1, u'\0');
  // Cuts by units, not characters, so a surrogate pair that straddles the limit loses its second
  // half. The extra unit of the zeroed buffer stays as terminator.
  std::copy_n(value.begin(), std::min(value.size(), static_cast<size_t>(Size())), buffer.begin());
  SetData(buffer.data());
}

std::string TWideStringField::AsString() const { return rtl::WideToAnsi(AsWideString()); }
void TWideStringField::SetAsString(const std::string& value) { SetAsWideString(rtl::AnsiToWide(value)); }
rtl::Variant TWideStringField::AsVariant() const { return IsNull() ? VarNull() : VarFromOleStr(AsWideString()); }

// --- integer fields

QLN_FIELD_CLASS(TIntegerField, TWholeNumberField)
QLN_FIELD_CLASS(TSmallintField, TIntegerField)
QLN_FIELD_CLASS(TWordField, TIntegerField)
QLN_FIELD_CLASS(TAutoIncField, TIntegerField)

const TClassInfo& TWholeNumberField::StaticClass() {
  static const TClassInfo info("TWholeNumberField", &TField::StaticClass());
  return info;
}

// The range is checked before the cast, so a value such as 3000000000 raises an error and isn't
// wrapped to a negative number. TIntegerField overrides this and has its AsLargeInt call it;
// without that override the two would call each other endlessly.
int32_t TWholeNumberField::AsInteger() const {
  int64_t value = AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) RangeError(rtl::IntToStr(value), rtl::IntToStr(INT32_MIN), rtl::IntToStr(INT32_MAX));
  return static_cast<int32_t>(value);
}

void TWholeNumberField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }
double TWholeNumberField::AsFloat() const { return static_cast<double>(AsLargeInt()); }

void TWholeNumberField::SetAsFloat(double value) {
  // The limit lies just below 2^63 (about 9.223e18), so the rounded result fits in int64_t.
  // Writing the test as a negated "less than" also catches NaN, for which any ordered comparison
  // is false.
  if (!(std::fabs(value) < 9.2e18)) RangeError(rtl::FloatToStr(value, FormatSettings()), rtl::IntToStr(min_), rtl::IntToStr(max_));
  SetAsLargeInt(rtl::Round(value));
}

std::string TWholeNumberField::AsString() const {
  int64_t value = 0;
  return ReadValue(value) ? rtl::IntToStr(value) : std::string();
}

// Reads the value and its presence in one step for AsString, so null gives empty text and not "0".
// This general form asks the dataset twice; the overrides below need a single fetch.
bool TWholeNumberField::ReadValue(int64_t& value) const {
  if (IsNull()) return false;
  value = AsLargeInt();
  return true;
}

// Empty text means null, not zero. Text that isn't a number throws before anything is written.
void TWholeNumberField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t number = 0;
  if (!rtl::TryStrToInt(value, number)) throw rtl::EConvertError(Format(SInvalidInteger, {value}));
  SetAsLargeInt(number);
}

void TWholeNumberField::SetVarValue(const rtl::Variant& value) { SetAsLargeInt(VarToInt64(value)); }

void TWholeNumberField::CheckRange(int64_t value) const {
  if (value < min_ || value > max_) RangeError(rtl::IntToStr(value), rtl::IntToStr(min_), rtl::IntToStr(max_));
}

int64_t TIntegerField::AsLargeInt() const { return AsInteger(); }

// Null reads as 0; ReadValue, IsNull and AsVariant keep the difference.
int32_t TIntegerField::AsInteger() const {
  int32_t value = 0;
  return FetchValue(*this, value) ? value : 0;
}

bool TIntegerField::ReadValue(int64_t& value) const {
  int32_t slot = 0;
  if (!FetchValue(*this, slot)) return false;
  value = slot;
  return true;
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // Has to come before the cast below, which would otherwise cut off the high bits of a value that
  // doesn't fit in 32 bits.
  CheckRange(value);
  PutValue(*this, static_cast<int32_t>(value));
}

rtl::Variant TIntegerField::AsVariant() const { return IsNull() ? VarNull() : VarFromInteger(AsInteger()); }

rtl::Variant TSmallintField::AsVariant() const {
  return IsNull() ? VarNull() : VarFromSmallint(static_cast<int16_t>(AsInteger()));
}

// --- TLargeintField

QLN_FIELD_CLASS(TLargeintField, TWholeNumberField)

int64_t TLargeintField::AsLargeInt() const {
  int64_t value = 0;
  return FetchValue(*this, value) ? value : 0;
}

bool TLargeintField::ReadValue(int64_t& value) const { return FetchValue(*this, value); }

// Stores the 64-bit value as it is, without calling CheckRange.
void TLargeintField::SetAsLargeInt(int64_t value) { PutValue(*this, value); }

rtl::Variant TLargeintField::AsVariant() const { return IsNull() ? VarNull() : VarFromInt64(AsLargeInt()); }

// --- float fields

QLN_FIELD_CLASS(TFloatField, TField)
QLN_FIELD_CLASS(TCurrencyField, TFloatField)
QLN_FIELD_CLASS(TBCDField, TFloatField)

double TFloatField::AsFloat() const {
  double value = 0;
  return FetchValue(*this, value) ? value : 0;
}

void TFloatField::SetAsFloat(double value) { PutValue(*this, value); }

int64_t TFloatField::AsLargeInt() const {
  double value = AsFloat();
  // As in TWholeNumberField::SetAsFloat, this refuses NaN, infinities and values too large for
  // int64_t before rounding; 1e19, for example, raises the range error.
  if (!(std::fabs(value) < 9.2e18)) RangeError(rtl::FloatToStr(value, FormatSettings()), rtl::IntToStr(INT64_MIN), rtl::IntToStr(INT64_MAX));
  return rtl::Round(value);
}

int32_t TFloatField::AsInteger() const {
  int64_t value = AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) RangeError(rtl::IntToStr(value), rtl::IntToStr(INT32_MIN), rtl::IntToStr(INT32_MAX));
  return static_cast<int32_t>(value);
}

void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }
// A double holds whole numbers exactly only up to 2^53, so 9007199254740993 is stored as
// 9007199254740992.
void TFloatField::SetAsLargeInt(int64_t value) { SetAsFloat(static_cast<double>(value)); }

// Accepts three forms: empty (no fixed format, decimals -1), "0" (no decimals) and "0." followed
// by up to 18 zeros. "0.00" has 4 characters, which gives 4 - 2 = 2 decimals. Anything else throws
// before the two members are touched, so they stay consistent with each other.
void TFloatField::SetDisplayFormat(const std::string& value) {
  constexpr size_t kMaxDecimals = 18;
  int decimals = -1;
  if (value == "0") {
    decimals = 0;
  } else if (value.size() >= 2 && value.size() <= 2 + kMaxDecimals && value.compare(0, 2, "0.") == 0 &&
             value.find_first_not_of('0', 2) == std::string::npos) {
    decimals = static_cast<int>(value.size() - 2);
  } else if (!value.empty()) {
    throw rtl::EConvertError(Format(SInvalidFloatFormat, {value}));
  }
  displayFormat_ = value;
  displayDecimals_ = decimals;
}

std::string TFloatField::DisplayText() const {
  // Without a format, or for null, the text is that of AsString, so a null shows as empty and not
  // as "0.00".
  if (displayDecimals_ < 0 || IsNull()) return AsString();
  std::string text = rtl::FloatToStrFixed(AsFloat(), displayDecimals_);
  // The fixed text is made with a point, which is replaced here by the separator of the current
  // format settings: 1.5 with "0.00" and a comma gives "1,50".
  std::replace(text.begin(), text.end(), '.', FormatSettings().DecimalSeparator);
  return text;
}

std::string TFloatField::AsString() const {
  double value = 0;
  return FetchValue(*this, value) ? rtl::FloatToStr(value, FormatSettings()) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double number = 0;
  if (!rtl::TryStrToFloat(value, number, FormatSettings())) throw rtl::EConvertError(Format(SInvalidFloat, {value}));
  SetAsFloat(number);
}

// Currency fields hand out a currency variant and the others a double, though both are read
// through AsFloat.
rtl::Variant TFloatField::AsVariant() const {
  if (IsNull()) return VarNull();
  return Currency() ? VarFromCurrency(AsFloat()) : VarFromDouble(AsFloat());
}

void TFloatField::SetVarValue(const rtl::Variant& value) { SetAsFloat(VarToFloat(value)); }

// --- TBooleanField

QLN_FIELD_CLASS(TBooleanField, TField)

bool TBooleanField::AsBoolean() const {
  // The stored form is a 16-bit integer in which any value but 0 counts as true. Null reads as
  // false.
  int16_t value = 0;
  return FetchValue(*this, value) && value != 0;
}

// True is written as -1, all bits set, so code that compares the raw value with 1 would miss it.
void TBooleanField::SetAsBoolean(bool value) { PutValue(*this, static_cast<int16_t>(value ? -1 : 0)); }

std::string TBooleanField::AsString() const {
  if (IsNull()) return std::string();
  return AsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // Accepts any leading part of the word, in either case: "t", "Tr" and "TRUE" all mean true,
  // while "Truex" is longer than the word and fails. Empty text would match both words, which is
  // why it is handled above as null.
  auto prefixOf = [&](std::string_view word) {
    return value.size() <= word.size() && SameName(value, word.substr(0, value.size()));
  };
  if (prefixOf("FALSE"))
    SetAsBoolean(false);
  else if (prefixOf("TRUE"))
    SetAsBoolean(true);
  else
    throw rtl::EConvertError(Format(SInvalidBoolean, {value}));
}

rtl::Variant TBooleanField::AsVariant() const { return IsNull() ? VarNull() : VarFromBoolean(AsBoolean()); }

void TBooleanField::SetVarValue(const rtl::Variant& value) { SetAsBoolean(VarToBoolean(value)); }

// --- date and time fields

QLN_FIELD_CLASS(TDateTimeField, TField)
QLN_FIELD_CLASS(TDateField, TDateTimeField)
QLN_FIELD_CLASS(TTimeField, TDateTimeField)

int TDateTimeField::DataSize() const { return DataType() == TFieldType::ftDateTime ? 8 : 4; }

// Reads the stored value as a day and milliseconds, and returns false for null; IsNull and
// AsDateTime both build on it. Each type has its own buffer type: a 32-bit day number, 32-bit
// milliseconds since midnight, or a double with the milliseconds of both parts.
bool TDateTimeField::Stamp(rtl::TTimeStamp& stamp) const {
  switch (DataType()) {
    case TFieldType::ftDate: {
      int32_t day = 0;
      // Day numbers start at 1, so 0 or less counts as null even when the dataset reports a value.
      if (!FetchValue(*this, day) || day < 1) return false;
      stamp = {0, day};
      return true;
    }
    case TFieldType::ftTime: {
      int32_t msecs = 0;
      if (!FetchValue(*this, msecs)) return false;
      // DateDelta is the day number of TDateTime zero, so the result is a bare fraction of a day:
      // 21600000 ms (06:00) becomes 0.25.
      stamp = {msecs, rtl::DateDelta};
      return true;
    }
    default: {
      double msecs = 0;
      // Less than one day's milliseconds would mean day 0, so it counts as null, matching the rule
      // for ftDate. The negated comparison treats NaN as null too.
      if (!FetchValue(*this, msecs) || !(msecs >= rtl::MSecsPerDay)) return false;
      stamp = rtl::MSecsToTimeStamp(msecs);
      return true;
    }
  }
}

// Overrides the plain presence test because a stored value that is no valid date also has to count
// as null.
bool TDateTimeField::IsNull() const {
  rtl::TTimeStamp stamp{};
  return !Stamp(stamp);
}

rtl::TDateTime TDateTimeField::AsDateTime() const {
  rtl::TTimeStamp stamp{};
  return Stamp(stamp) ? rtl::TimeStampToDateTime(stamp) : 0;
}

// Keeps only the part the type can hold. For 2.5, noon on 1 January 1900, the stamp has Date
// 693596 and Time 43200000: a date field stores the first, a time field the second, and a
// date-time field the combined milliseconds. The types PutValue deduces must match those that
// Stamp reads.
void TDateTimeField::SetAsDateTime(rtl::TDateTime value) {
  rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
  switch (DataType()) {
    case TFieldType::ftDate:
      PutValue(*this, stamp.Date);
      break;
    case TFieldType::ftTime:
      PutValue(*this, stamp.Time);
      break;
    default:
      PutValue(*this, rtl::TimeStampToMSecs(stamp));
      break;
  }
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

std::string TDateTimeField::AsString() const {
  // Needed because AsDateTime returns 0 for null, which would otherwise be formatted as a real
  // date or time.
  if (IsNull()) return std::string();
  rtl::TDateTime value = AsDateTime();
  switch (DataType()) {
    case TFieldType::ftDate:
      return rtl::DateToStr(value, FormatSettings());
    case TFieldType::ftTime:
      return rtl::TimeToStr(value, FormatSettings());
    default:
      return rtl::DateTimeToStr(value, FormatSettings());
  }
}

// Parses by the field's own type, so a date field expects a date alone. Empty text clears the
// field, and a failed parse throws before anything is stored.
void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  rtl::TDateTime parsed = 0;
  switch (DataType()) {
    case TFieldType::ftDate:
      if (!rtl::TryStrToDate(value, parsed, FormatSettings())) throw rtl::EConvertError(Format(SInvalidDate, {value}));
      break;
    case TFieldType::ftTime:
      if (!rtl::TryStrToTime(value, parsed, FormatSettings())) throw rtl::EConvertError(Format(SInvalidTime, {value}));
      break;
    default:
      if (!rtl::TryStrToDateTime(value, parsed, FormatSettings())) throw rtl::EConvertError(Format(SInvalidDateTime, {value}));
      break;
  }
  SetAsDateTime(parsed);
}

rtl::Variant TDateTimeField::AsVariant() const { return IsNull() ? VarNull() : VarFromDate(AsDateTime()); }

void TDateTimeField::SetVarValue(const rtl::Variant& value) { SetAsDateTime(VarToDateTime(value)); }

// --- blob fields

QLN_FIELD_CLASS(TBlobField, TField)
QLN_FIELD_CLASS(TMemoField, TBlobField)
QLN_FIELD_CLASS(TGraphicField, TBlobField)
QLN_FIELD_CLASS(TWideMemoField, TBlobField)

std::string TBlobField::ReadAll() const {
  if (!DataSet()) DatabaseError(Format(SDataSetMissing, {DisplayName()}));
  std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  std::string bytes;
  char block[4096];
  for (;;) {
    int32_t n = stream->Read(block, sizeof block);
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

namespace {

// Writes size bytes in blocks a stream call can take.
void WriteBlocks(rtl::TStream& stream, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // Stream calls take a 32-bit count, so each block is limited to 1 GiB: 2.5 GiB goes out as 1,
    // 1 and 0.5 GiB.
    auto n = static_cast<int32_t>(std::min<size_t>(size, size_t{1} << 30));
    stream.WriteBuffer(bytes, n);
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void TBlobField::WriteAll(const void* data, size_t size) {
  // Also raises when the field has no dataset, which is why the next line can use DataSet()
  // unchecked.
  CheckWritable();
  std::unique_ptr<rtl::TStream> stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  // With size 0 no block is written and data may be nullptr; Clear relies on this and on opening
  // the write stream alone.
  WriteBlocks(*stream, data, size);
}

int64_t TBlobField::BlobSize() const {
  if (!DataSet()) DatabaseError(Format(SDataSetMissing, {DisplayName()}));
  // The temporary stream lives until the end of the full expression, so Size is read before it is
  // destroyed.
  return DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead)->Size();
}

// Once modified, a blob is judged by its length, so writing empty text makes it null. Until then
// the dataset's own presence test decides.
bool TBlobField::IsNull() const { return modified_ ? BlobSize() == 0 : TField::IsNull(); }

void TBlobField::Clear() { WriteAll(nullptr, 0); }

// The whole source is read before the blob is opened for writing, so a read error leaves the
// field's old content in place. Unlike ReadAll, a negative count throws here, so a partial load is
// not stored.
void TBlobField::LoadFromStream(rtl::TStream& stream) {
  std::string bytes;
  char block[4096];
  for (;;) {
    int32_t n = stream.Read(block, sizeof block);
    if (n < 0) throw rtl::EReadError("Stream read error");
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  WriteAll(bytes.data(), bytes.size());
}

void TBlobField::SaveToStream(rtl::TStream& stream) const {
  std::string bytes = ReadAll();
  WriteBlocks(stream, bytes.data(), bytes.size());
}

std::string TBlobField::AsString() const { return ReadAll(); }
void TBlobField::SetAsString(const std::string& value) { WriteAll(value.data(), value.size()); }
std::u16string TBlobField::AsWideString() const { return rtl::AnsiToWide(AsString()); }
void TBlobField::SetAsWideString(const std::u16string& value) { SetAsString(rtl::WideToAnsi(value)); }

rtl::Variant TBlobField::AsVariant() const { return IsNull() ? VarNull() : VarFromString(AsString()); }

void TBlobField::SetVarValue(const rtl::Variant& value) { SetText(*this, value); }

std::u16string TWideMemoField::AsWideString() const {
  std::string bytes = ReadAll();
  // Two bytes make one unit, and an odd last byte is dropped: 7 bytes give 3 units. Copying with
  // memcpy avoids reading the byte buffer through a char16_t pointer.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// Stores the raw units without a terminator; the length of the blob alone marks the end of the
// text.
void TWideMemoField::SetAsWideString(const std::u16string& value) { WriteAll(value.data(), value.size() * 2); }
std::string TWideMemoField::AsString() const { return rtl::WideToAnsi(AsWideString()); }
void TWideMemoField::SetAsString(const std::string& value) { SetAsWideString(rtl::AnsiToWide(value)); }
rtl::Variant TWideMemoField::AsVariant() const { return IsNull() ? VarNull() : VarFromOleStr(AsWideString()); }

// --- field classes by type

const TClassInfo* DefaultFieldClass(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return &TStringField::StaticClass();
    case TFieldType::ftWideString:
      return &TWideStringField::StaticClass();
    case TFieldType::ftSmallint:
      return &TSmallintField::StaticClass();
    case TFieldType::ftInteger:
      return &TIntegerField::StaticClass();
    case TFieldType::ftWord:
      return &TWordField::StaticClass();
    case TFieldType::ftAutoInc:
      return &TAutoIncField::StaticClass();
    case TFieldType::ftLargeint:
      return &TLargeintField::StaticClass();
    case TFieldType::ftFloat:
      return &TFloatField::StaticClass();
    case TFieldType::ftCurrency:
      return &TCurrencyField::StaticClass();
    case TFieldType::ftBCD:
      return &TBCDField::StaticClass();
    case TFieldType::ftBoolean:
      return &TBooleanField::StaticClass();
    case TFieldType::ftDate:
      return &TDateField::StaticClass();
    case TFieldType::ftTime:
      return &TTimeField::StaticClass();
    case TFieldType::ftDateTime:
      return &TDateTimeField::StaticClass();
    case TFieldType::ftBlob:
    case TFieldType::ftTypedBinary:
      return &TBlobField::StaticClass();
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return &TMemoField::StaticClass();
    case TFieldType::ftGraphic:
      return &TGraphicField::StaticClass();
    case TFieldType::ftWideMemo:
      return &TWideMemoField::StaticClass();
    case TFieldType::ftGuid:
      return &TGuidField::StaticClass();
    default:
      return nullptr;
  }
}

void RegisterFieldClasses() {
  // Walks the ordinals and skips types without a class. Some types share one, as ftString and
  // ftFixedChar do, so the same class is registered more than once.
  for (int t = 0; t < kFieldTypeCount; ++t)
    if (const TClassInfo* cls = DefaultFieldClass(static_cast<TFieldType>(t))) RegisterClass(*cls);
}

// --- TFields

TFields::~TFields() { Clear(); }

// Adding a field that is already here does nothing. The duplicate check comes before the field
// leaves its old collection, so a name clash leaves it where it was. Fields without a name skip
// the check, so several of them can coexist.
void TFields::Add(TField* field) {
  if (field->fields_ == this) return;
  if (!field->FieldName().empty() && FindField(field->FieldName()))
    DatabaseError(Format(SDuplicateFieldName, {field->FieldName()}), DataSetName(dataSet_));
  if (field->fields_) field->fields_->Remove(field);
  fields_.push_back(field);
  field->fields_ = this;
  field->dataSet_ = dataSet_;
}

// Detaches the field without deleting it; its dataset pointer goes too, so later value access
// raises the missing-dataset error. A field that isn't in this collection is left untouched.
void TFields::Remove(TField* field) {
  auto it = std::find(fields_.begin(), fields_.end(), field);
  if (it == fields_.end()) return;
  fields_.erase(it);
  field->fields_ = nullptr;
  field->dataSet_ = nullptr;
}

// Detaches from the back, so erasing moves no other entries. The field objects live on.
void TFields::Clear() {
  while (!fields_.empty()) Remove(fields_.back());
}

TField* TFields::Fields(int index) const {
  if (index < 0 || index >= Count()) DatabaseError(SFieldIndexError, DataSetName(dataSet_));
  return fields_[static_cast<size_t>(index)];
}

int TFields::IndexOf(const TField* field) const {
  auto it = std::find(fields_.begin(), fields_.end(), field);
  return it == fields_.end() ? -1 : static_cast<int>(it - fields_.begin());
}

// Compares names without regard to case and returns the first match in collection order, or
// nullptr. FieldByName is the variant that raises an error instead.
TField* TFields::FindField(std::string_view name) const {
  for (TField* f : fields_)
    if (SameName(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError(Format(SFieldNotFound, {name}), DataSetName(dataSet_));
  return field;
}

// Searches by column number, which is independent of the position in the collection; the first
// match wins and none gives nullptr.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (TField* f : fields_)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

}  // namespace data
