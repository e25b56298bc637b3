// The vocabulary between a dataset and its fields and definitions: field
// types, field kinds, dataset states, and IDataSetAccess, the interface by
// which fields, field definitions and index definitions reach the dataset
// that owns them (the dataset class implements it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/RtlStreams.h"

namespace data {

class TComponent;
class TField;
struct TClassInfo;
class TPersistent;

// The platform's field types, in its ordinal order (the ordinals are part
// of the contract: ftSmallint..ftDateTime are 2..11).
enum class TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle,
  ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
};
inline constexpr int kFieldTypeCount = 40;
// The names of the field types ("ftString"), by ordinal.
const std::array<std::string, kFieldTypeCount>& FieldTypeNames();

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue,
  dsBlockRead, dsInternalCalc, dsOpening,
};

enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// What fields and definitions ask of their dataset.
class IDataSetAccess {
 public:
  // The dataset as a component: its name prefixes error messages, and it
  // owns the definition collections.
  virtual TComponent& DataSetComponent() = 0;
  virtual TDataSetState State() const = 0;

  // The field's value in the record buffer of the current state, in the
  // field's buffer layout (TField::DataSize bytes at buffer); false when the
  // field has no value (buffer then undefined). A null buffer asks only
  // whether there is a value.
  [[nodiscard]] virtual bool GetFieldData(TField& field, void* buffer) = 0;
  // Stores the value (buffer in the field's layout; nullptr: no value) in
  // the record buffer of the current state and tells the field of the
  // change (TField::Change) where the state calls for it.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // A stream on the content of a blob or memo field of the current record,
  // owned by the caller.
  virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;

  // Fills the field definitions (TFieldDefs::Update): with the cursor open
  // from them, else through an open that only reads field information.
  virtual void InitFieldDefs() = 0;
  // Fills the index definitions (TIndexDefs::Update).
  virtual void UpdateIndexDefs() = 0;
  // A field or index definition changed (sender: its collection).
  virtual void DefChanged(TPersistent* sender) = 0;
  // The field class the dataset makes for a field type (nullptr: none).
  virtual const TClassInfo* GetFieldClass(TFieldType type) = 0;
  // Fills the lookup cache of a lookup field (TField::LookupList) from its
  // lookup dataset again.
  virtual void RefreshLookupList(TField& field) = 0;

 protected:
  ~IDataSetAccess() = default;
};

}  // namespace data
