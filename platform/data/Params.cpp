/*
 * Holds the values of SQL parameters and encodes them as field buffer bytes. A value enters a
 * TParam through SetValue, which may derive the data type from the variant, through SetTyped,
 * which states the type, or as a copy of a field or another parameter; Bytes later encodes it by
 * that type for GetDataSize and GetData. TParams finds parameters by name, adds those a statement
 * mentions and copies values between lists. The property table in TParam::StaticClass opens the
 * same members to the property streams.
 */
#include "platform/data/Params.h"

#include <cstring>

#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbConsts.h"
#include "platform/data/DbErrors.h"
#include "platform/data/DbValues.h"
#include "platform/data/Fields.h"
#include "platform/data/ParseSql.h"

namespace data {

namespace {

// Copies the number as it lies in memory, in the machine's byte order. The argument's type sets
// the width, so a cast at the call decides how many bytes come out.
template <class T>
std::vector<uint8_t> Raw(T value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Bytes asks this before its switch, because these types carry no terminating zero.
bool BlobLike(TFieldType type) {
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftWideMemo:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Unsigned 32-bit values go to ftLargeint because 4294967295 does not fit a signed 32-bit integer.
// Kinds outside the list, empty and null among them, give ftUnknown, so a null passed to SetValue
// leaves the type open for a later value.
TFieldType VarTypeToDataType(uint16_t varType) {
  switch (varType) {
    case rtl::varSmallint:
      return TFieldType::ftSmallint;
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
      return TFieldType::ftInteger;
    case rtl::varWord:
      return TFieldType::ftWord;
    case rtl::varLongWord:
    case rtl::varInt64:
      return TFieldType::ftLargeint;
    case rtl::varSingle:
    case rtl::varDouble:
      return TFieldType::ftFloat;
    case rtl::varCurrency:
      return TFieldType::ftCurrency;
    case rtl::varDate:
      return TFieldType::ftDateTime;
    case rtl::varBoolean:
      return TFieldType::ftBoolean;
    case rtl::varOleStr:
    case rtl::varStrArg:
      return TFieldType::ftWideString;
    case rtl::varString:
      return TFieldType::ftString;
    default:
      return TFieldType::ftUnknown;
  }
}

// --- TParam

const TClassInfo& TParam::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TParam", &TCollectionItem::StaticClass());
    TPropInfo type = OrdProp("DataType", TPropKind::Enum, &TParam::DataType, &TParam::SetDataType);
    // The enumerator's number is the index into the names, so their order must follow TFieldType.
    // The same holds for paramType below, where ptInput = 1 selects the second name.
    type.Names.assign(FieldTypeNames().begin(), FieldTypeNames().end());
    type.HasDefault = true;
    i.Props.push_back(type);
    i.Props.push_back(StrProp("Name", &TParam::Name, &TParam::SetName));
    TPropInfo scale = OrdProp("NumericScale", TPropKind::Integer, &TParam::NumericScale, &TParam::SetNumericScale);
    scale.HasDefault = true;
    i.Props.push_back(scale);
    TPropInfo paramType = OrdProp("ParamType", TPropKind::Enum, &TParam::ParamType, &TParam::SetParamType);
    paramType.Names = {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"};
    paramType.HasDefault = true;
    i.Props.push_back(paramType);
    TPropInfo precision = OrdProp("Precision", TPropKind::Integer, &TParam::Precision, &TParam::SetPrecision);
    precision.HasDefault = true;
    i.Props.push_back(precision);
    TPropInfo size = OrdProp("Size", TPropKind::Integer, &TParam::Size, &TParam::SetSize);
    size.HasDefault = true;
    i.Props.push_back(size);
    TPropInfo value;
    value.Name = "Value";
    value.Kind = TPropKind::Variant;
    value.GetVar = [](const TPersistent& o) { return static_cast<const TParam&>(o).Value(); };
    // A value read from a stream goes through SetValue, so it binds the parameter and derives a
    // data type if none was set before. Bound has no entry of its own.
    value.SetVar = [](TPersistent& o, const rtl::Variant& v) { static_cast<TParam&>(o).SetValue(v); };
    i.Props.push_back(value);
    i.NewItem = [](TCollection* c) -> TCollectionItem* { return new TParam(c); };
    return i;
  }();
  return info;
}

void TParam::SetName(const std::string& value) { SetMember(name_, value); }

void TParam::SetValue(const rtl::Variant& value) {
  // Derived while unknown and kept from then on: after an integer has made the type ftInteger, a
  // string assigned here is stored as a string but the type stays ftInteger.
  if (dataType_ == TFieldType::ftUnknown) dataType_ = VarTypeToDataType(value.VType);
  value_ = value;
  bound_ = true;
}

bool TParam::IsNull() const { return VarIsClear(value_); }

void TParam::Clear() {
  value_ = VarNull();
  bound_ = true;
}

// Unlike SetValue, this replaces a known data type too, so the last As... setter decides how Bytes
// encodes the value.
void TParam::SetTyped(TFieldType type, rtl::Variant value) {
  dataType_ = type;
  value_ = std::move(value);
  bound_ = true;
}

std::string TParam::AsString() const { return VarToStr(value_); }
void TParam::SetAsString(const std::string& value) { SetTyped(TFieldType::ftString, VarFromString(value)); }
std::u16string TParam::AsWideString() const { return VarToWideStr(value_); }
void TParam::SetAsWideString(const std::u16string& value) { SetTyped(TFieldType::ftWideString, VarFromOleStr(value)); }
// An empty or null value reads as 0 and does not reach the conversion; the other numeric getters
// do likewise, and AsBoolean gives false.
int32_t TParam::AsInteger() const { return IsNull() ? 0 : VarToInteger(value_); }
void TParam::SetAsInteger(int32_t value) { SetTyped(TFieldType::ftInteger, VarFromInteger(value)); }
void TParam::SetAsSmallInt(int16_t value) { SetTyped(TFieldType::ftSmallint, VarFromSmallint(value)); }
// An integer variant: the value reaches SQL as an integer.
void TParam::SetAsWord(uint16_t value) { SetTyped(TFieldType::ftWord, VarFromInteger(value)); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : VarToInt64(value_); }
void TParam::SetAsLargeInt(int64_t value) { SetTyped(TFieldType::ftLargeint, VarFromInt64(value)); }
double TParam::AsFloat() const { return IsNull() ? 0 : VarToFloat(value_); }
void TParam::SetAsFloat(double value) { SetTyped(TFieldType::ftFloat, VarFromDouble(value)); }
void TParam::SetAsCurrency(double value) { SetTyped(TFieldType::ftCurrency, VarFromCurrency(value)); }
bool TParam::AsBoolean() const { return !IsNull() && VarToBoolean(value_); }
void TParam::SetAsBoolean(bool value) { SetTyped(TFieldType::ftBoolean, VarFromBoolean(value)); }
rtl::TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : VarToDateTime(value_); }
void TParam::SetAsDateTime(rtl::TDateTime value) { SetTyped(TFieldType::ftDateTime, VarFromDate(value)); }
// The variant keeps the whole date and time; the type ftDate or ftTime makes Bytes pick the
// matching half.
void TParam::SetAsDate(rtl::TDateTime value) { SetTyped(TFieldType::ftDate, VarFromDate(value)); }
void TParam::SetAsTime(rtl::TDateTime value) { SetTyped(TFieldType::ftTime, VarFromDate(value)); }
void TParam::SetAsBlob(const std::string& bytes) { SetTyped(TFieldType::ftBlob, VarFromString(bytes)); }
void TParam::SetAsMemo(const std::string& text) { SetTyped(TFieldType::ftMemo, VarFromString(text)); }

// The data type, not the variant's kind, chooses the encoding. The narrow text "ab" gives 3 bytes
// as ftString, 6 as ftWideString and 2 as ftMemo; an empty but non-null ftString is still one zero
// byte, while null gives none.
std::vector<uint8_t> TParam::Bytes() const {
  if (IsNull()) return {};
  if (BlobLike(dataType_)) {
    if (value_.VType == rtl::varOleStr || value_.VType == rtl::varStrArg) {
      std::vector<uint8_t> bytes(value_.VOleStr.size() * 2);
      std::memcpy(bytes.data(), value_.VOleStr.data(), bytes.size());
      return bytes;
    }
    std::string s = VarToStr(value_);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      std::string s = VarToStr(value_);
      std::vector<uint8_t> bytes(s.begin(), s.end());
      bytes.push_back(0);
      return bytes;
    }
    case TFieldType::ftWideString: {
      std::u16string s = VarToWideStr(value_);
      // Sized for one extra code unit and filled with zeros, so the terminator is in place before
      // the text is copied.
      std::vector<uint8_t> bytes((s.size() + 1) * 2, 0);
      std::memcpy(bytes.data(), s.data(), s.size() * 2);
      return bytes;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return Raw(VarToInteger(value_));
    case TFieldType::ftLargeint:
      return Raw(VarToInt64(value_));
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return Raw(VarToFloat(value_));
    case TFieldType::ftBoolean:
      // True is 16 bits all set (-1), false 16 zero bits. The cast fixes the width, since the
      // conditional by itself is an int.
      return Raw(static_cast<int16_t>(VarToBoolean(value_) ? -1 : 0));
    case TFieldType::ftDate:
      return Raw(rtl::DateTimeToTimeStamp(VarToDateTime(value_)).Date);
    case TFieldType::ftTime:
      return Raw(rtl::DateTimeToTimeStamp(VarToDateTime(value_)).Time);
    case TFieldType::ftDateTime:
      return Raw(rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(VarToDateTime(value_))));
    default:
      return {};
  }
}

int TParam::GetDataSize() const { return static_cast<int>(Bytes().size()); }

// The buffer must hold at least GetDataSize bytes, as its length is not known here. When there are
// no bytes, the buffer is not touched.
void TParam::GetData(void* buffer) const {
  std::vector<uint8_t> bytes = Bytes();
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
}

// Sets the members directly, so the field's own type stands even when its value is null, and
// Changed runs once after all of them are in place.
void TParam::AssignField(const TField& field) {
  dataType_ = field.DataType();
  name_ = field.FieldName();
  value_ = field.AsVariant();
  bound_ = true;
  Changed(false);
}

void TParam::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TParam*>(source)) {
    name_ = other->name_;
    dataType_ = other->dataType_;
    paramType_ = other->paramType_;
    bound_ = other->bound_;
    size_ = other->size_;
    precision_ = other->precision_;
    numericScale_ = other->numericScale_;
    value_ = other->value_;
    Changed(false);
  } else if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(*field);
  } else {
    TCollectionItem::Assign(source);
  }
}

std::string TParam::GetDisplayName() const { return name_.empty() ? TCollectionItem::GetDisplayName() : name_; }

// --- TParams

const TClassInfo& TParams::StaticClass() {
  static const TClassInfo info("TParams", &TOwnedCollection::StaticClass());
  return info;
}

// Adds without looking for a namesake. FindParam would return the earlier of two equal names, so a
// caller that wants unique names searches first, as ParseSQL does.
TParam* TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  TParam* param = AddParam();
  param->SetName(name);
  param->SetDataType(type);
  param->SetParamType(paramType);
  return param;
}

TParam* TParams::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameName(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(std::string_view name) const {
  TParam* param = FindParam(name);
  if (!param) {
    const auto* owner = dynamic_cast<const TComponent*>(GetOwner());
    DatabaseError(Format(SParameterNotFound, {name}), owner ? std::string_view(owner->Name()) : std::string_view());
  }
  return param;
}

void TParams::AssignValues(const TParams& source) {
  // Assign copies the name as well, so a target ID matched by a source id takes the spelling id.
  // If source repeats a name, its last parameter wins.
  for (int i = 0; i < source.Count(); ++i)
    if (TParam* target = FindParam(source.Items(i)->Name())) target->Assign(source.Items(i));
}

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  if (doCreate) {
    BeginUpdate();
    const rtl::TScopeExit endUpdate([this] { EndUpdate(); });
    // The qualifier reaches the free function, which this method's name hides. The list is
    // searched again for each reference, so :id and a later :ID add one parameter.
    for (const TSqlParamRef& ref : data::ParseSQL(sql))
      if (!FindParam(ref.Name)) CreateParam(TFieldType::ftUnknown, ref.Name, TParamType::ptInput);
  }
  return sql;
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // Names compare with regard to case here, unlike in FindParam. The variant kinds must match
    // too, so an integer 1 differs from a double 1.0; size, precision and scale do not count.
    const TParam& a = *Items(i);
    const TParam& b = *other.Items(i);
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.ParamType() != b.ParamType() || a.Bound() != b.Bound() ||
        a.Value().VType != b.Value().VType || !VarSameValue(a.Value(), b.Value()))
      return false;
  }
  return true;
}

}  // namespace data
