// Identifier rules, data-type names and field-definition comparison: the
// stateless routines the table designer, its difference report and the
// import wizard call by name. They read field definitions and touch no
// engine handle.
//
// Characters are single Windows-1252 bytes. A table or column name has 1 to
// 39 characters; its first is a letter A-Z, a-z or one of the umlauts
// Ä Ö Ü ä ö ü (0xC4 0xD6 0xDC 0xE4 0xF6 0xFC); the others may also be
// digits, "_", "-" and ß (0xDF). Blank, point and every other byte are
// never allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"
#include "QlnDataSetFieldDefs.h"

namespace QlnProcs {

// The display name of a data type ("String", "Enumeration", "GUID", ...);
// "Unknown" for dtUnknown and for a value outside the enumeration.
QLN_COMPONENTS_EXPORT std::string GetDataTypeName(QlnDataSet::TQlnDataType dataType);

// True when c may not start a name.
QLN_COMPONENTS_EXPORT bool IsInvalidQlnIdentFirstChar(char c);
// True when c may not stand anywhere in a name.
QLN_COMPONENTS_EXPORT bool IsInvalidQlnIdentChar(char c);

// 0 for a valid name; 1 when its length is not 1..39; 2 when a character
// is not allowed where it stands.
[[nodiscard]] QLN_COMPONENTS_EXPORT int32_t IsValidQlnName(std::string_view name);

// Codes of QlnCompareFieldDefs, with the difference each reports.
inline constexpr int32_t CompareSame = 0;
inline constexpr int32_t CompareNameChanged = -6;
inline constexpr int32_t CompareTypeChanged = -2;
inline constexpr int32_t CompareTruncated = -1;
inline constexpr int32_t CompareExtended = 1;
inline constexpr int32_t CompareSelectionAltered = -5;
inline constexpr int32_t CompareRecordIdAltered = -7;
inline constexpr int32_t CompareConnectionAltered = -4;
inline constexpr int32_t CompareSpecificationAltered = -100;
inline constexpr int32_t CompareUniqueAltered = -8;
inline constexpr int32_t CompareNullableAltered = -3;

// The first difference between the stored definition a and the edited
// definition b of one column, tested in this order: name (case counts),
// data type, size (b smaller -1, larger 1), specification (without regard
// to case; by a's type: enumeration -5, auto-increment -7, link and
// relation -4, other -100), required (auto-increment -8, other -3); 0 when
// none. Precision and expression are not compared.
QLN_COMPONENTS_EXPORT int32_t QlnCompareFieldDefs(const QlnDataSet::TQlnFieldDef& a,
                                                  const QlnDataSet::TQlnFieldDef& b);

// A one-line description of a definition into text, answering its length:
// the data type's display name N, and for a string "N with 20 characters",
// an enumeration "N from S", a link "N to S" and a relation "N with S" (S the
// specification; one beginning with "@" is the table itself, "Self"). A
// column that is not required gets " U" appended. The column number does not
// change the text.
QLN_COMPONENTS_EXPORT int16_t QlnGetFieldDescription(int32_t column, const QlnDataSet::TQlnFieldDef& def,
                                                     std::string& text);

}  // namespace QlnProcs
