/*
 * Tests single bytes, checks names with those tests, and turns field definitions into type names,
 * difference codes and one-line descriptions. The tests build on each other: the one for a later
 * character starts from the one for a first character, and the name check applies both. No state
 * is kept between calls. The one table is constant and indexed by data type ordinal, so its
 * entries must follow the order of TQlnDataType.
 */
#include "QlnProcs.h"

#include <algorithm>
#include <array>

#include "platform/data/Fields.h"

namespace QlnProcs {

using QlnDataSet::TQlnDataType;

namespace {

constexpr int MaxNameLength = 39;

// By TQlnDataType ordinal.
constexpr std::array<const char*, QlnDataSet::QlnDataTypeCount> DataTypeNames = {
    "Unknown", "String", "Integer", "SmallInt", "Float",    "Byte",       "Boolean",  "Date",     "Memo",     "Enumeration",
    "AutoInc", "Link",   "Blob",    "Time",     "Relation", "DateTime",   "WideString", "WideMemo", "LargeInt", "GUID",
};

bool IsUmlaut(unsigned char c) {
  return c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4 || c == 0xF6 || c == 0xFC;
}

}  // namespace

std::string GetDataTypeName(TQlnDataType dataType) {
  const auto i = static_cast<size_t>(dataType);
  return DataTypeNames[i < DataTypeNames.size() ? i : 0];
}

bool IsInvalidQlnIdentFirstChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return !((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || IsUmlaut(u));
}

bool IsInvalidQlnIdentChar(char c) {
  // Where char is signed, ß arrives as -33 and would not equal 0xDF without this cast.
  const auto u = static_cast<unsigned char>(c);
  return IsInvalidQlnIdentFirstChar(c) && !((u >= '0' && u <= '9') || u == '_' || u == 0xDF || u == '-');
}

int32_t IsValidQlnName(std::string_view name) {
  if (name.empty() || name.size() > MaxNameLength) return 1;
  if (IsInvalidQlnIdentFirstChar(name.front())) return 2;
  // The first character is tested a second time here, which changes nothing, since whatever may
  // start a name may also follow.
  return std::any_of(name.begin(), name.end(), IsInvalidQlnIdentChar) ? 2 : 0;
}

int32_t QlnCompareFieldDefs(const QlnDataSet::TQlnFieldDef& a, const QlnDataSet::TQlnFieldDef& b) {
  if (a.Name() != b.Name()) return CompareNameChanged;
  const TQlnDataType type = a.DataTypeQln();
  if (type != b.DataTypeQln()) return CompareTypeChanged;
  // Sizes are compared as b against a: 20 stored and 10 edited is truncated, 10 stored and 20
  // edited is extended.
  if (b.Size() < a.Size()) return CompareTruncated;
  if (b.Size() > a.Size()) return CompareExtended;
  if (!data::SameName(a.Specification(), b.Specification())) {
    switch (type) {
      case TQlnDataType::dtEnum: return CompareSelectionAltered;
      case TQlnDataType::dtAutoInc: return CompareRecordIdAltered;
      case TQlnDataType::dtLink:
      case TQlnDataType::dtRelation: return CompareConnectionAltered;
      default: return CompareSpecificationAltered;
    }
  }
  if (a.Required() != b.Required())
    return type == TQlnDataType::dtAutoInc ? CompareUniqueAltered : CompareNullableAltered;
  return CompareSame;
}

int16_t QlnGetFieldDescription(int32_t, const QlnDataSet::TQlnFieldDef& def, std::string& text) {
  const TQlnDataType type = def.DataTypeQln();
  const std::string& spec = def.Specification();
  const bool self = spec.starts_with('@');
  text = GetDataTypeName(type);
  switch (type) {
    case TQlnDataType::dtString: text += " with " + std::to_string(def.Size()) + " characters"; break;
    case TQlnDataType::dtEnum: text += " from " + spec; break;
    case TQlnDataType::dtLink: text += self ? std::string(" to Self") : " to " + spec; break;
    case TQlnDataType::dtRelation: text += self ? std::string(" with Self") : " with " + spec; break;
    default: break;
  }
  if (!def.Required()) text += " U";
  // The answer is capped, the text is not: a description of 40000 characters answers 32767 while
  // text keeps them all.
  return static_cast<int16_t>(std::min<size_t>(text.size(), INT16_MAX));
}

}  // namespace QlnProcs
