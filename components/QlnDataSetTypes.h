// The data types of the dataset components with their engine column type
// codes and the framework's field types, and index definitions as the
// engine takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"
#include "platform/data/FieldDefs.h"
#include "quillon.h"

namespace QlnDataSet {

// The components' data types, with their engine column type codes and the
// framework's field types (the mapping routines below).
enum class TQlnDataType : uint8_t {
  dtUnknown,     // -1, ftUnknown
  dtString,      // 1, ftString
  dtInteger,     // 16, ftInteger
  dtSmallInt,    // 2, ftSmallint
  dtFloat,       // 3, ftFloat
  dtByte,        // 4, ftSmallint
  dtBoolean,     // 5, ftBoolean
  dtDate,        // 6, ftDate
  dtMemo,        // 7, ftMemo
  dtEnum,        // 8, ftString
  dtAutoInc,     // 9, ftAutoInc
  dtLink,        // 10, ftString
  dtBlob,        // 11, ftBlob
  dtTime,        // 13, ftTime
  dtRelation,    // 12, ftString
  dtDateTime,    // 17, ftDateTime
  dtWideString,  // 18, ftWideString
  dtWideMemo,    // 19, ftBlob
  dtLargeInt,    // 20, ftLargeint
  dtGuid,        // 21, ftGuid
};
inline constexpr int QlnDataTypeCount = 20;

// The engine column type code of a data type (-1 for dtUnknown).
QLN_COMPONENTS_EXPORT int16_t GetEngDataTypeFromQlnDataType(TQlnDataType dataType);
// The framework's field type of a data type.
QLN_COMPONENTS_EXPORT data::TFieldType GetFieldTypeFromQlnDataType(TQlnDataType dataType);
// The data type of an engine column type code (1 to 13, 16 to 21); any
// other code is an internal error (rtl::EAssertionFailed "Unknown QLN data
// type in GetQlnDataTypeFromEngDataType").
QLN_COMPONENTS_EXPORT TQlnDataType GetQlnDataTypeFromEngDataType(int16_t engDataType);
// The data type of a field type: ftString dtString; ftSmallint dtSmallInt;
// ftInteger, ftWord dtInteger; ftBoolean dtBoolean; ftFloat, ftCurrency,
// ftBCD dtFloat; ftDate, ftTime, ftDateTime their own; ftBytes,
// ftVarBytes, ftBlob, ftGraphic, ftTypedBinary dtBlob; ftAutoInc
// dtAutoInc; ftMemo, ftFmtMemo dtMemo; ftWideString, ftLargeint, ftGuid
// their own; every other type dtUnknown.
QLN_COMPONENTS_EXPORT TQlnDataType GetQlnDataTypeFromFieldType(data::TFieldType fieldType);
// The engine column type code of a field type, for a plain field
// definition turned into a column: ftString 1; ftSmallint, ftWord 2;
// ftInteger 16; ftBoolean 5; ftFloat, ftCurrency, ftBCD 3; ftDate 6;
// ftTime 13; ftDateTime 17; ftBytes, ftVarBytes, ftBlob, ftGraphic,
// ftFmtMemo, ftParadoxOle 11; ftAutoInc 9; ftMemo 7; ftWideString 18;
// ftLargeint 20; every other type -1.
QLN_COMPONENTS_EXPORT int16_t GetEngDataTypeFromFieldType(data::TFieldType fieldType);

// An index definition as the engine takes it: a text starting with "(" is
// an expression and stays; otherwise every comma-separated field gets "$"
// in front unless it has one, after the "-" of a descending field
// ("Name,-Number" -> "$Name,-$Number"). An empty text is an internal error.
QLN_COMPONENTS_EXPORT std::string TransformIndexSpec(std::string_view spec);

}  // namespace QlnDataSet
