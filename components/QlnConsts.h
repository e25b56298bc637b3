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

// The database component.
inline constexpr char SAlreadyConnected[] = "Cannot change the database name when connected";
inline constexpr char SNoDatabaseName[] = "%s: Database name missing.";
inline constexpr char SDuplicateDatabaseName[] = "Duplicate database name: \"%s\"";
inline constexpr char SOldEngineVersion[] = "Quillon Engine QlnEng60.dll is an old version.";
inline constexpr char SCannotCreateSession[] = "Cannot create Quillon session for \"%s\".";
inline constexpr char SCannotOpenDatabase[] = "Cannot open Quillon database \"%s\"";
inline constexpr char SDatabaseClosed[] = "Cannot perform this operation on a closed database.";
inline constexpr char SOpeningTableNamed[] = "Opening table \"%s\"";
inline constexpr char STableOutsideDatabase[] = "Table name \"%s\" leads out of the database.";
inline constexpr char SClosingTable[] = "Closing table %s";
inline constexpr char SClosingDatabase[] = "Closing Quillon database \"%s\"";
inline constexpr char SReadingTableNames[] = "Reading the table names of Quillon database \"%s\"";
inline constexpr char SCannotCreateDirectory[] = "Cannot create Quillon database directory \"%s\".";
inline constexpr char SCannotCreateFile[] = "Cannot create Quillon database file \"%s\".";
inline constexpr char SAutoSessionExclusive[] =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr char SAutoSessionActive[] =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";

// Internal checks (assertions).
inline constexpr char SUnknownEngineDataType[] = "Unknown QLN data type in GetQlnDataTypeFromEngDataType";
inline constexpr char SEmptyIndexSpec[] = "TransformIndexSpec requires non-empty argument";
inline constexpr char SUnknownDatabaseType[] = "Unknown database type in CreateDatabase";

}  // namespace QlnConsts
