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

// The dataset: opening, navigation, field data, editing and blobs.
inline constexpr char SCreateHandleAbstract[] = "TQlnDataSet.CreateHandle is abstract.";
inline constexpr char SUnexpectedRecNo2[] = "Unexpected parameter RecNo2 in TQlnDataSet.Changed";
inline constexpr char SUnexpectedGetMode[] = "Unexpected get mode in TQlnDataSet.InternalGetRecord";
inline constexpr char SNoBufferActive[] = "No buffer active in TQlnDataSet.SetFieldData.";
inline constexpr char SFetchingRecord[] = "Fetching record";
inline constexpr char SGoingToBookmark[] = "Going to bookmark";
inline constexpr char SRecordNotFound[] = "Record %d not found";
inline constexpr char SSettingToRecordNo[] = "Setting to record number %d";
inline constexpr char SCountingRecords[] = "Counting records";
inline constexpr char SOpeningDataSet[] = "Opening dataset %s";
inline constexpr char SReadingField[] = "Reading field %s";
inline constexpr char SWritingField[] = "Writing field %s";
inline constexpr char SFieldNotEditable[] = "Field '%s' is a link or relation field, which this dataset cannot edit.";
inline constexpr char SRetrievingEnumValue[] = "Retrieving enumeration value %s";
inline constexpr char SInvalidEnumValue[] = "'%s' is not a valid enumeration value.";
inline constexpr char SEvaluatingExpression[] = "Evaluating expression '%s'";
inline constexpr char SInsertingRecord[] = "Inserting record into dataset %s";
inline constexpr char SAddingRecord[] = "Adding record";
inline constexpr char SEnteringRecord[] = "Entering record";
inline constexpr char SRecordDeleted[] = "This record has been deleted";
inline constexpr char SWritingRecord[] = "Writing record to dataset %s";
inline constexpr char SAppendingRecord[] = "Appending record to dataset %s";
inline constexpr char SCheckingResults[] = "Checking results";
inline constexpr char SConstraintSyntax[] = "Checking results: constraint \"%s\" does not compile at position %d";
inline constexpr char SConstraintNotCompiled[] = "Checking results: constraint \"%s\" does not compile";
inline constexpr char SDeletingRecord[] = "Deleting record";
inline constexpr char SReadingMemo[] = "Reading memo";
inline constexpr char SReadingBlob[] = "Reading blob";
inline constexpr char SWritingMemo[] = "Writing memo";
inline constexpr char SWritingBlob[] = "Writing blob";
inline constexpr char SUnknownBlobType[] = "Unexpected column type of a blob field in TQlnDataSet";
inline constexpr char SBlobLinkDamaged[] = "The file link of blob field %s is damaged.";
inline constexpr char SBlobLinkOutside[] = "The file \"%s\" linked by blob field %s lies outside the database.";
inline constexpr char SBlobLinkNotFile[] = "The file \"%s\" linked by blob field %s is not a regular file.";
inline constexpr char SBlobLinkTooLarge[] = "The file \"%s\" linked by blob field %s is too large for a blob.";

// The query component.
inline constexpr char SEmptySQLStatement[] = "The SQL statement contains no text";
inline constexpr char SPreparingStatement[] = "Preparing SQL statement";
inline constexpr char SOpeningQuery[] = "Opening Quillon query";
inline constexpr char SExecutingStatement[] = "Executing SQL statement";
inline constexpr char SUnknownParamType[] = "Unknown SQL parameter type.";
inline constexpr char SInvalidParamValue[] = "Invalid value for parameter \"%s\": %s";
inline constexpr char SCircularQueryLink[] =
    "DataSource property of query %s refers to a data source that is itself linked to %s";

// The enumeration value set.
inline constexpr char SNotAnEnumeration[] = "Field (%s) is not a QlnEnumeration";
inline constexpr char SEnumAliasDefaulted[] = "Enumeration alias updated with default";
inline constexpr char SDataSetNotValid[] = "DataSet not valid";
inline constexpr char SCircularLookup[] = "Circular lookup reference";
inline constexpr char SEmptyFieldList[] = "Can\xB4t create lookup field with empty fieldlist";  // Windows-1252 acute accent
inline constexpr char SWrongEnumField[] = "Wrong or empty field (%s)";
inline constexpr char SFieldExists[] = "Field (%s) already exists";

// Internal checks (assertions).
inline constexpr char SUnknownEngineDataType[] = "Unknown QLN data type in GetQlnDataTypeFromEngDataType";
inline constexpr char SEmptyIndexSpec[] = "TransformIndexSpec requires non-empty argument";
inline constexpr char SQueryHandleOpen[] = "TQlnQuery.InternalOpen: the query has a table handle already";
inline constexpr char SUnknownDatabaseType[] = "Unknown database type in CreateDatabase";

}  // namespace QlnConsts
