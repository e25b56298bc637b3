// Parameters of SQL statements and calls: TParam items in a TParams
// collection.
//
// A parameter's value is a variant. It starts unassigned (empty: "never
// given a value"); assigning a value binds the parameter (Bound) and, while
// its data type is ftUnknown, gives it the type of the value's kind. The
// As... setters set the data type of their kind along with the value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlDateTime.h"
#include "platform/RtlVariant.h"
#include "platform/data/Collections.h"
#include "platform/data/DataSetAccess.h"

namespace data {

class TField;

enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
  QLN_DATA_CLASS()
 public:
  explicit TParam(TCollection* collection) : TCollectionItem(collection) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value) { dataType_ = value; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType value) { paramType_ = value; }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  int Size() const { return size_; }
  void SetSize(int value) { size_ = value; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  int NumericScale() const { return numericScale_; }
  void SetNumericScale(int value) { numericScale_ = value; }

  const rtl::Variant& Value() const { return value_; }
  void SetValue(const rtl::Variant& value);
  // Empty or null.
  bool IsNull() const;
  // The value becomes null; the parameter stays bound.
  void Clear();

  std::string AsString() const;
  void SetAsString(const std::string& value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  rtl::TDateTime AsDateTime() const;
  void SetAsDateTime(rtl::TDateTime value);
  void SetAsDate(rtl::TDateTime value);
  void SetAsTime(rtl::TDateTime value);
  // Raw bytes of a blob or memo parameter (a string variant).
  void SetAsBlob(const std::string& bytes);
  void SetAsMemo(const std::string& text);

  // The value's bytes in the field buffer layout of DataType (Fields.h); a
  // blob-like type (ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftTypedBinary,
  // ftWideMemo) gives the bytes of its string: a narrow string's bytes, a
  // wide string's UTF-16 code units (2 bytes each). GetDataSize answers the
  // number of bytes, 0 for a null value or a type without a layout.
  int GetDataSize() const;
  void GetData(void* buffer) const;

  // The field's type, name and value; bound.
  void AssignField(const TField& field);
  // From a parameter: every property; from a field: AssignField.
  void Assign(const TPersistent* source) override;
  std::string GetDisplayName() const override;

 private:
  std::vector<uint8_t> Bytes() const;
  void SetTyped(TFieldType type, rtl::Variant value);

  std::string name_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  TParamType paramType_ = TParamType::ptUnknown;
  bool bound_ = false;
  int size_ = 0;
  int precision_ = 0;
  int numericScale_ = 0;
  rtl::Variant value_;
};

// The field type that a value of a variant kind takes.
TFieldType VarTypeToDataType(uint16_t varType);

class TParams : public TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  explicit TParams(TPersistent* owner = nullptr) : TOwnedCollection(owner, TParam::StaticClass()) {}
  TParam* Items(int index) const { return static_cast<TParam*>(TCollection::Items(index)); }
  TParam* AddParam() { return static_cast<TParam*>(TCollection::Add()); }
  TParam* CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  // By name without regard to case; nullptr when none.
  TParam* FindParam(std::string_view name) const;
  // Raises EDatabaseError "Parameter '<name>' not found", prefixed with the
  // owning component's name.
  TParam* ParamByName(std::string_view name) const;
  // Copies every parameter of source into the parameter of the same name
  // here (Assign); parameters without a namesake are left alone, and the
  // list itself does not change.
  void AssignValues(const TParams& source);
  // The parameters named in sql (ParseSQL: ":name"); with doCreate each
  // name not yet in the list is added once, in order of first appearance,
  // as an input parameter of unknown type without a value. Answers the
  // text unchanged.
  std::string ParseSQL(const std::string& sql, bool doCreate);
  // Same count and, position by position, same name, data type, parameter
  // type, bound flag and value.
  bool IsEqual(const TParams& other) const;
};

}  // namespace data
