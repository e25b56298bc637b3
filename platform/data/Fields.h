// Field objects: one per column of a dataset, reading and writing the
// column's value in the record buffer of the dataset's current state
// through IDataSetAccess.
//
// Value buffers (the platform's layouts, which datasets fill byte by byte):
//
// | class                   | types                            | DataSize   | content                                      |
// |-------------------------|----------------------------------|------------|----------------------------------------------|
// | TStringField, TGuidField| ftString, ftFixedChar, ftGuid    | Size + 1   | Windows-1252 text, zero-terminated           |
// | TWideStringField        | ftWideString                     | 2*(Size+1) | UTF-16 code units, zero-terminated           |
// | TSmallintField, TIntegerField, TWordField, TAutoIncField | ftSmallint, ftInteger, ftWord, ftAutoInc | 4 | signed 32-bit |
// | TLargeintField          | ftLargeint                       | 8          | signed 64-bit                                |
// | TFloatField, TCurrencyField, TBCDField | ftFloat, ftCurrency, ftBCD | 8 | double                                  |
// | TBooleanField           | ftBoolean                        | 2          | 16-bit: 0 false, all bits set (-1) true; any other non-zero reads true |
// | TDateField              | ftDate                           | 4          | signed 32-bit day number, 1 January 0001 = 1 |
// | TTimeField              | ftTime                           | 4          | signed 32-bit milliseconds since midnight    |
// | TDateTimeField          | ftDateTime                       | 8          | double milliseconds since day 0 (day * 86400000 + milliseconds) |
// | TBlobField, TMemoField, TGraphicField, TWideMemoField | ftBlob, ftMemo, ftGraphic, ftWideMemo | 0 | none: the content goes through the dataset's blob stream |
//
// Integers are in the machine's byte order (little-endian). Nothing with a
// destructor lives in a buffer.
//
// Writing (SetData, and every SetAs...): the field must have a dataset; in
// the edit, insert and new-value states a read-only field is refused
// (SFieldReadOnly with the display name); in the key and filter states any
// field may be set; in the calculated-field states only calculated and
// lookup fields; in any other state SNotEditing is raised with the dataset's
// name. OnValidate then sees the value, and the dataset stores it.
//
// Conversions: each class answers the As... accessors its type has; any
// other raises EDatabaseError "Cannot access field '<name>' as type <type>".
// Texts are read and written with the framework's format settings
// (FormatSettings() of DbValues.h); an empty text clears the field. A value
// outside a field's range raises EDatabaseError "<value> is not a valid
// value for field '<name>'. The allowed range is <min> to <max>"; a text
// that does not read raises EConvertError with the framework's texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/RtlDateTime.h"
#include "platform/data/Components.h"
#include "platform/data/DataSetAccess.h"

namespace data {

class TFields;

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The lookup cache of a lookup field: pairs of a key (the value of the one
// lookup key field, or an array of one value per key field) and the result
// value, in the lookup dataset's record order.
class TLookupList {
 public:
  void Clear();
  void Add(rtl::Variant key, rtl::Variant value);
  // The value of the first pair whose key is the same value
  // (VarSameValue); null when none.
  rtl::Variant ValueOfKey(const rtl::Variant& key) const;
  int Count() const { return static_cast<int>(pairs_.size()); }
  // Whether the list was filled since it was last marked stale.
  bool Filled() const { return filled_; }
  void SetFilled(bool value) { filled_ = value; }

 private:
  std::vector<std::pair<rtl::Variant, rtl::Variant>> pairs_;
  bool filled_ = false;
};

class TField : public TComponent {
  QLN_DATA_CLASS()
 public:
  ~TField() override;

  IDataSetAccess* DataSet() const { return dataSet_; }
  TFields* Fields() const { return fields_; }
  TFieldType DataType() const { return dataType_; }
  // Bytes of the value buffer (see the table above).
  virtual int DataSize() const { return 0; }

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value) { fieldName_ = value; }
  // The column number in the table (1-based; 0 or less for fields that are
  // not data fields).
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int value) { fieldNo_ = value; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind value) { fieldKind_ = value; }
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated || fieldKind_ == TFieldKind::fkInternalCalc; }
  bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  int Size() const { return size_; }
  // Only while the dataset is inactive (SDataSetOpen otherwise); each class
  // checks what its type allows.
  virtual void SetSize(int value);
  // The value's place in the calculated-field part of a record buffer (set
  // by the dataset).
  int Offset() const { return offset_; }
  void SetOffset(int value) { offset_ = value; }
  // The position in the dataset's field list (-1 without one).
  int Index() const;

  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& value) { displayLabel_ = value; }
  // The label, or the field name when there is none.
  const std::string& DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // The width in characters that controls give the field's column: the
  // width set, or (0 set) the type's default: a text field's Size, 6 for small integers, 5 for
  // words and booleans, 11 for integers and auto-increment, 15 for large
  // integers, 10 for floats, currency, BCD, dates, times and blobs, 18 for
  // date-times, 38 for GUIDs.
  int DisplayWidth() const;
  void SetDisplayWidth(int value) { displayWidth_ = value < 0 ? 0 : value; }
  // The alignment of the value in controls: numbers right-justified, all
  // else left-justified, unless set otherwise.
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value) {
    alignment_ = value;
    alignmentSet_ = true;
  }

  // Lookup fields: the dataset looked in, its key fields (";" between
  // names) matched with this dataset's KeyFields, and the field whose
  // value is shown.
  TComponent* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TComponent* value);
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& value) { lookupKeyFields_ = value; }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& value) { lookupResultField_ = value; }
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& value) { keyFields_ = value; }
  // Whether the values are taken from LookupList instead of a Lookup of
  // the lookup dataset per record. The dataset fills the list from the
  // lookup dataset the first time a value is needed while that dataset is
  // open (after each open of this field's dataset), and again on
  // RefreshLookupList; later changes of the lookup dataset are not seen
  // before that.
  bool LookupCache() const { return lookupCache_; }
  void SetLookupCache(bool value);
  TLookupList& LookupList() { return lookupList_; }
  void RefreshLookupList();

  // The raw value (DataSize bytes; buffer may be null to ask only for
  // presence). Without a dataset: EDatabaseError.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  virtual bool IsNull() const;
  virtual void Clear();
  // A blob, memo or wide memo field (a TBlobField).
  virtual bool IsBlob() const { return false; }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  // The text controls show for the value: AsString, unless the field's
  // class formats it for showing (TFloatField's DisplayFormat).
  virtual std::string DisplayText() const { return AsString(); }
  virtual std::u16string AsWideString() const;
  virtual void SetAsWideString(const std::u16string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual rtl::TDateTime AsDateTime() const;
  virtual void SetAsDateTime(rtl::TDateTime value);
  // Null when the field has no value.
  virtual rtl::Variant AsVariant() const;
  // Empty or null clears the field; any other value goes to SetVarValue.
  void SetAsVariant(const rtl::Variant& value);
  rtl::Variant Value() const { return AsVariant(); }
  void SetValue(const rtl::Variant& value) { SetAsVariant(value); }

  // From another field: its value (null clears this one); no source clears.
  void Assign(const TPersistent* source) override;
  // A lookup dataset that is destroyed is let go.
  void Notification(TComponent* component, TOperation operation) override;

  // Called by the dataset once a new value is stored: runs OnChange.
  void Change();
  std::function<void(TField&)> OnChange;
  // Sees a value before it is stored (buffer in the field's layout, or null
  // for none); raising refuses it.
  std::function<void(TField&, const void*)> OnValidate;

 protected:
  TField(TComponent* owner, TFieldType type, int size);
  // Stores a value that is neither empty nor null.
  virtual void SetVarValue(const rtl::Variant& value);
  [[noreturn]] void AccessError(std::string_view typeName) const;
  [[noreturn]] void RangeError(std::string_view value, std::string_view min, std::string_view max) const;
  void CheckInactive() const;
  void StoreSize(int value) { size_ = value; }
  // Whether the dataset's state lets this field be written (the rules
  // above); raises otherwise.
  void CheckWritable() const;

 private:
  friend class TFields;

  IDataSetAccess* dataSet_ = nullptr;
  TFields* fields_ = nullptr;
  TFieldType dataType_;
  std::string fieldName_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  int size_;
  int offset_ = 0;
  std::string displayLabel_;
  int displayWidth_ = 0;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool alignmentSet_ = false;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  TComponent* lookupDataSet_ = nullptr;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  std::string keyFields_;
  bool lookupCache_ = false;
  TLookupList lookupList_;
};

// Narrow text of at most Size characters (1..8192; 20 by default); a longer
// value is cut to Size.
class TStringField : public TField {
  QLN_DATA_CLASS()
 public:
  explicit TStringField(TComponent* owner) : TStringField(owner, TFieldType::ftString, 20) {}
  int DataSize() const override { return Size() + 1; }
  void SetSize(int value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  rtl::TDateTime AsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime value) override;
  rtl::Variant AsVariant() const override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
  TStringField(TComponent* owner, TFieldType type, int size);
};

// A GUID as its text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": Size 38.
class TGuidField : public TStringField {
  QLN_DATA_CLASS()
 public:
  explicit TGuidField(TComponent* owner) : TStringField(owner, TFieldType::ftGuid, 38) {}
  void SetSize(int value) override;
};

// Wide text of at most Size characters (1..8192; 20 by default).
class TWideStringField : public TStringField {
  QLN_DATA_CLASS()
 public:
  explicit TWideStringField(TComponent* owner) : TStringField(owner, TFieldType::ftWideString, 20) {}
  int DataSize() const override { return 2 * (Size() + 1); }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  rtl::Variant AsVariant() const override;
};

// Whole numbers: the accessors of the integer fields over their
// AsLargeInt and SetAsLargeInt; AsInteger refuses a value beyond 32 bits,
// AsFloat rounds half to even.
class TWholeNumberField : public TField {
  QLN_DATA_CLASS()
 public:
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
  TWholeNumberField(TComponent* owner, TFieldType type, int64_t min, int64_t max) : TField(owner, type, 0), min_(min), max_(max) {}
  // Raises the range error for a value outside the type's range.
  void CheckRange(int64_t value) const;
  // The value into value, false when it is null: by default IsNull, then
  // AsLargeInt; the fields of this unit read their slot once.
  [[nodiscard]] virtual bool ReadValue(int64_t& value) const;

 private:
  int64_t min_;
  int64_t max_;
};

// Integers in a 32-bit slot, within the range of the type.
class TIntegerField : public TWholeNumberField {
  QLN_DATA_CLASS()
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, TFieldType::ftInteger, INT32_MIN, INT32_MAX) {}
  int DataSize() const override { return 4; }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  // The 32-bit slot read directly (it always fits).
  int32_t AsInteger() const override;
  rtl::Variant AsVariant() const override;

 protected:
  [[nodiscard]] bool ReadValue(int64_t& value) const override;
  TIntegerField(TComponent* owner, TFieldType type, int64_t min, int64_t max) : TWholeNumberField(owner, type, min, max) {}
};

class TSmallintField : public TIntegerField {
  QLN_DATA_CLASS()
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, TFieldType::ftSmallint, INT16_MIN, INT16_MAX) {}
  rtl::Variant AsVariant() const override;
};

class TWordField : public TIntegerField {
  QLN_DATA_CLASS()
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, TFieldType::ftWord, 0, UINT16_MAX) {}
};

class TAutoIncField : public TIntegerField {
  QLN_DATA_CLASS()
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, TFieldType::ftAutoInc, INT32_MIN, INT32_MAX) {}
};

class TLargeintField : public TWholeNumberField {
  QLN_DATA_CLASS()
 public:
  explicit TLargeintField(TComponent* owner) : TWholeNumberField(owner, TFieldType::ftLargeint, INT64_MIN, INT64_MAX) {}
  int DataSize() const override { return 8; }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  rtl::Variant AsVariant() const override;

 protected:
  [[nodiscard]] bool ReadValue(int64_t& value) const override;
};

// Doubles; AsInteger and AsLargeInt round half to even. Precision is the
// number of significant digits of the text (15 by default).
class TFloatField : public TField {
  QLN_DATA_CLASS()
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, TFieldType::ftFloat) {}
  int DataSize() const override { return 8; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  bool Currency() const { return DataType() == TFieldType::ftCurrency; }
  // How DisplayText shows the value: "" as AsString does; "0" or "0."
  // followed by up to 18 "0", the value rounded half away from zero to
  // that many decimals with all of them shown ("0.00": 1.5 as "1.50"), with
  // the settings' decimal separator. Other formats are refused
  // (EConvertError) and leave the format as it was.
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& value);
  std::string DisplayText() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  rtl::Variant AsVariant() const override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
  TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

 private:
  int precision_ = 15;
  std::string displayFormat_;
  int displayDecimals_ = -1;  // -1: no display format
};

// A currency amount: its variant is a currency variant.
class TCurrencyField : public TFloatField {
  QLN_DATA_CLASS()
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, TFieldType::ftCurrency) {}
};

// A decimal number, kept as a double in this framework (Size: decimals).
class TBCDField : public TFloatField {
  QLN_DATA_CLASS()
 public:
  explicit TBCDField(TComponent* owner) : TFloatField(owner, TFieldType::ftBCD) {}
};

// "True"/"False"; a text is read as a prefix of either, in any case.
class TBooleanField : public TField {
  QLN_DATA_CLASS()
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, TFieldType::ftBoolean, 0) {}
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  rtl::Variant AsVariant() const override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
};

// Date, time and date-time fields: the value as a TDateTime; texts by the
// format settings (DateToStr, TimeToStr, DateTimeToStr and their readers).
// A date or date-time before 1 January 0001 (a day number below 1, a
// millisecond count below one day's, negative ones included) reads as no
// value.
class TDateTimeField : public TField {
  QLN_DATA_CLASS()
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftDateTime) {}
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  rtl::TDateTime AsDateTime() const override;
  void SetAsDateTime(rtl::TDateTime value) override;
  rtl::Variant AsVariant() const override;
  bool IsNull() const override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

 private:
  // The value as a time stamp; false when there is none.
  [[nodiscard]] bool Stamp(rtl::TTimeStamp& stamp) const;
};

class TDateField : public TDateTimeField {
  QLN_DATA_CLASS()
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftDate) {}
};

class TTimeField : public TDateTimeField {
  QLN_DATA_CLASS()
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftTime) {}
};

// Blob and memo fields: the content is read and written whole through the
// dataset's blob stream; writing is refused where SetData would be. Modified is set by the dataset's stream when it
// was written in the current edit; while it is set, IsNull tells whether the
// written content is empty.
class TBlobField : public TField {
  QLN_DATA_CLASS()
 public:
  explicit TBlobField(TComponent* owner) : TBlobField(owner, TFieldType::ftBlob) {}
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  int64_t BlobSize() const;
  bool IsBlob() const final { return true; }
  bool IsNull() const override;
  // Writes an empty content.
  void Clear() override;
  void LoadFromStream(rtl::TStream& stream);
  void SaveToStream(rtl::TStream& stream) const;
  // The content as bytes.
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  // A string variant of the bytes (null when empty).
  rtl::Variant AsVariant() const override;

 protected:
  void SetVarValue(const rtl::Variant& value) override;
  TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  std::string ReadAll() const;
  void WriteAll(const void* data, size_t size);

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
  QLN_DATA_CLASS()
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, TFieldType::ftMemo) {}
};

class TGraphicField : public TBlobField {
  QLN_DATA_CLASS()
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, TFieldType::ftGraphic) {}
};

// A memo of UTF-16 text: two bytes per character in the stream.
class TWideMemoField : public TBlobField {
  QLN_DATA_CLASS()
 public:
  explicit TWideMemoField(TComponent* owner) : TBlobField(owner, TFieldType::ftWideMemo) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  rtl::Variant AsVariant() const override;
};

// The framework's field class of a field type; nullptr for types it has
// none for.
const TClassInfo* DefaultFieldClass(TFieldType type);
// Registers every field class above for property streams (RegisterClass).
void RegisterFieldClasses();

// The fields of one dataset, in order. The list does not own its fields
// (their owner component does); a field destroyed leaves the list.
class TFields {
 public:
  explicit TFields(IDataSetAccess* dataSet) : dataSet_(dataSet) {}
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  IDataSetAccess* DataSet() const { return dataSet_; }
  // Adds the field (taking it from another list) and gives it this dataset.
  void Add(TField* field);
  void Remove(TField* field);
  void Clear();
  int Count() const { return static_cast<int>(fields_.size()); }
  // Raises EDatabaseError SFieldIndexError with the dataset's name.
  TField* Fields(int index) const;
  int IndexOf(const TField* field) const;
  // By name without regard to case (Windows-1252 letters included);
  // nullptr when none.
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "Field '<name>' not found" with the dataset's name.
  TField* FieldByName(std::string_view name) const;
  TField* FieldByNumber(int fieldNo) const;

 private:
  IDataSetAccess* dataSet_;
  std::vector<TField*> fields_;
};

// Whether two names are equal without regard to case, Windows-1252 letters
// included: the engine's own rule for the names it stores (win::SameName),
// used for table, field, parameter, index and database names everywhere.
bool SameName(std::string_view a, std::string_view b);

// text without the blanks and control characters (every character up to
// " ") around it: the one rule for trimming names and entries as typed.
std::string_view Trim(std::string_view text);

}  // namespace data
