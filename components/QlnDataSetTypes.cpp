// The components' data types: their mappings to engine column type codes and
// to the framework's field types, and index definitions as the engine takes
// them.
#include <array>

#include "QlnConsts.h"
#include "QlnDataSetTypes.h"
#include "QlnDataSetTypesInternal.h"
#include "platform/RtlExceptions.h"

namespace QlnDataSet {

namespace {

using data::TFieldType;

// One row of Mappings: the engine column code and the framework field type that belong to the data
// type whose ordinal is the row's index. A row out of place would shift the types of others
// without any compile error.
struct TypeMapping {
  int16_t engDataType;
  TFieldType fieldType;
};

// By TQlnDataType ordinal.
constexpr std::array<TypeMapping, QlnDataTypeCount> Mappings = {{
    {-1, TFieldType::ftUnknown},
    {QLN_FT_STRING, TFieldType::ftString},
    {QLN_FT_INTEGER, TFieldType::ftInteger},
    {QLN_FT_SMALLINT, TFieldType::ftSmallint},
    {QLN_FT_FLOAT, TFieldType::ftFloat},
    {QLN_FT_BYTE, TFieldType::ftSmallint},
    {QLN_FT_BOOLEAN, TFieldType::ftBoolean},
    {QLN_FT_DATE, TFieldType::ftDate},
    {QLN_FT_MEMO, TFieldType::ftMemo},
    {QLN_FT_ENUM, TFieldType::ftString},
    {QLN_FT_AUTOINC, TFieldType::ftAutoInc},
    {QLN_FT_LINK, TFieldType::ftString},
    {QLN_FT_BLOB, TFieldType::ftBlob},
    {QLN_FT_TIME, TFieldType::ftTime},
    {QLN_FT_RELATION, TFieldType::ftString},
    {QLN_FT_DATETIME, TFieldType::ftDateTime},
    {QLN_FT_WIDESTRING, TFieldType::ftWideString},
    {QLN_FT_WIDEMEMO, TFieldType::ftBlob},
    {QLN_FT_INT64, TFieldType::ftLargeint},
    {QLN_FT_GUID, TFieldType::ftGuid},
}};

// An ordinal past the table falls back to row 0, so a stray value reads as dtUnknown (-1,
// ftUnknown) instead of reaching beyond the array. dtFloat has ordinal 4 and gets the row
// QLN_FT_FLOAT, ftFloat.
const TypeMapping& MappingOf(TQlnDataType dataType) {
  const auto i = static_cast<size_t>(dataType);
  return Mappings[i < Mappings.size() ? i : 0];
}



}  // namespace

int16_t GetEngDataTypeFromQlnDataType(TQlnDataType dataType) { return MappingOf(dataType).engDataType; }

// Several data types share a field type, so the way back loses detail: dtEnum gives ftString, and
// GetQlnDataTypeFromFieldType turns that into dtString.
data::TFieldType GetFieldTypeFromQlnDataType(TQlnDataType dataType) { return MappingOf(dataType).fieldType; }

TQlnDataType GetQlnDataTypeFromEngDataType(int16_t engDataType) {
  // The search starts at 1 because row 0 holds -1, which is no column type: a code of -1 thus ends
  // in the assertion instead of coming back as dtUnknown.
  for (size_t i = 1; i < Mappings.size(); ++i)
    if (Mappings[i].engDataType == engDataType) return static_cast<TQlnDataType>(i);
  rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnknownEngineDataType, std::source_location::current());
}

// Not the reverse of Mappings but a choice of its own, since many field types have no row there. A
// new field type has to be placed here and in GetEngDataTypeFromFieldType separately.
TQlnDataType GetQlnDataTypeFromFieldType(data::TFieldType fieldType) {
  switch (fieldType) {
    case TFieldType::ftString: return TQlnDataType::dtString;
    case TFieldType::ftSmallint: return TQlnDataType::dtSmallInt;
    case TFieldType::ftInteger:
    // ftWord takes the wider integer here, while GetEngDataTypeFromFieldType gives it
    // QLN_FT_SMALLINT.
    case TFieldType::ftWord: return TQlnDataType::dtInteger;
    case TFieldType::ftBoolean: return TQlnDataType::dtBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return TQlnDataType::dtFloat;
    case TFieldType::ftDate: return TQlnDataType::dtDate;
    case TFieldType::ftTime: return TQlnDataType::dtTime;
    case TFieldType::ftDateTime: return TQlnDataType::dtDateTime;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary: return TQlnDataType::dtBlob;
    case TFieldType::ftAutoInc: return TQlnDataType::dtAutoInc;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo: return TQlnDataType::dtMemo;
    case TFieldType::ftWideString: return TQlnDataType::dtWideString;
    case TFieldType::ftLargeint: return TQlnDataType::dtLargeInt;
    case TFieldType::ftGuid: return TQlnDataType::dtGuid;
    default: return TQlnDataType::dtUnknown;
  }
}

// The grouping differs from GetQlnDataTypeFromFieldType: ftFmtMemo becomes a blob here and a memo
// there, and ftTypedBinary and ftGuid, which have a data type there, get -1 here.
int16_t GetEngDataTypeFromFieldType(data::TFieldType fieldType) {
  switch (fieldType) {
    case TFieldType::ftString: return QLN_FT_STRING;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return QLN_FT_SMALLINT;
    case TFieldType::ftInteger: return QLN_FT_INTEGER;
    case TFieldType::ftBoolean: return QLN_FT_BOOLEAN;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return QLN_FT_FLOAT;
    case TFieldType::ftDate: return QLN_FT_DATE;
    case TFieldType::ftTime: return QLN_FT_TIME;
    case TFieldType::ftDateTime: return QLN_FT_DATETIME;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle: return QLN_FT_BLOB;
    case TFieldType::ftAutoInc: return QLN_FT_AUTOINC;
    case TFieldType::ftMemo: return QLN_FT_MEMO;
    case TFieldType::ftWideString: return QLN_FT_WIDESTRING;
    case TFieldType::ftLargeint: return QLN_FT_INT64;
    default: return -1;
  }
}

std::string TransformIndexSpec(std::string_view spec) {
  rtl::Assert(!spec.empty(), "QlnDataSet", QlnConsts::SEmptyIndexSpec);
  // The test looks at the very first character, before any trimming, and returns an expression
  // with its commas untouched.
  if (spec.front() == '(') return std::string(spec);
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t comma = spec.find(',', start);
    std::string item = Trimmed(spec.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // A descending field keeps its "-" in front of the "$".
    const size_t name = !item.empty() && item.front() == '-' ? 1 : 0;
    // For an empty item, or one of just "-", the position equals the length, which compare and
    // insert both allow. " Name , -Number" is trimmed item by item and becomes "$Name,-$Number";
    // "$Name" stays as it is.
    if (item.compare(name, 1, "$") != 0) item.insert(name, "$");
    // start is 0 only in the first pass, so the comma goes before every item but the first.
    if (start > 0) result += ',';
    result += item;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

}  // namespace QlnDataSet
