// The dataset components' own message texts, in one place. Texts with "%s"
// or "%d" are formats (data::Format, QlnDatabaseErrorFmt); the others are
// raised as they are.
#pragma once

namespace QlnConsts {

// Field definitions and column descriptions.
inline constexpr char SFieldNotFound[] = "Field %s not found.";
inline constexpr char SFieldDefNotExists[] = "FieldDef does not exist.";
inline constexpr char SNoEnumValues[] = "Enumeration field must specify enumeration values in Specification property.";
inline constexpr char SNoAutoIncFormat[] = "AutoInc field must specify display format in Specification property.";
inline constexpr char SNoLinkedTable[] = "Link and relation fields must specify linked table in Specification property.";
inline constexpr char SDataTypeNotAvailable[] = "Data type of field %s is not available with Quillon tables.";
inline constexpr char SReadingFieldDefs[] = "Reading the field definitions of the table";

// Internal checks (assertions).
inline constexpr char SUnknownEngineDataType[] = "Unknown QLN data type in GetQlnDataTypeFromEngDataType";
inline constexpr char SEmptyIndexSpec[] = "TransformIndexSpec requires non-empty argument";

}  // namespace QlnConsts
