// The dataset components' own message texts, in one place. Texts with "%s"
// or "%d" are formats (data::Format, QlnDatabaseErrorFmt); the others are
// raised as they are.
#pragma once

namespace QlnConsts {

// Field definitions and column descriptions.
inline constexpr char SFieldNotFound[] = "Field %s not found.";
inline constexpr char SFieldDefNotExists[] = "FieldDef does not exist.";
// This text and the next two name the same property, Specification, for three different contents:
// enumeration values, a display format and a linked table. Renaming the property means changing
// all three.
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
// The counterpart for index names is SIndexOutsideDatabase; the two are worded alike and should
// change together.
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
// The parameter meant is the second one of Changed, movedRecNo in the declaration; a negative
// value is the internal error, and no buffer is changed by it.
inline constexpr char SUnexpectedRecNo2[] = "Unexpected parameter RecNo2 in TQlnDataSet.Changed";
inline constexpr char SUnexpectedGetMode[] = "Unexpected get mode in TQlnDataSet.InternalGetRecord";
inline constexpr char SNoBufferActive[] = "No buffer active in TQlnDataSet.SetFieldData.";
// A context, naming the step that failed. Contexts without a placeholder fit the dataset's
// EngineError, which takes a text and the engine's code; those with "%s" or "%d" need
// EngineErrorFmt and its arguments. A fetch raises this one only when it was called with doCheck.
inline constexpr char SFetchingRecord[] = "Fetching record";
inline constexpr char SGoingToBookmark[] = "Going to bookmark";
// The argument must be a number here and in SSettingToRecordNo, not its text: the placeholder is
// "%d".
inline constexpr char SRecordNotFound[] = "Record %d not found";
inline constexpr char SSettingToRecordNo[] = "Setting to record number %d";
inline constexpr char SCountingRecords[] = "Counting records";
inline constexpr char SOpeningDataSet[] = "Opening dataset %s";
inline constexpr char SReadingField[] = "Reading field %s";
inline constexpr char SWritingField[] = "Writing field %s";
inline constexpr char SFieldNotEditable[] = "Field '%s' is a link or relation field, which this dataset cannot edit.";
// GetEnumValue fills in the text it was asked to find, not the name of the column.
inline constexpr char SRetrievingEnumValue[] = "Retrieving enumeration value %s";
inline constexpr char SInvalidEnumValue[] = "'%s' is not a valid enumeration value.";
// Takes the whole expression as CalcExpressionAsString received it, so the message can be as long
// as the expression.
inline constexpr char SEvaluatingExpression[] = "Evaluating expression '%s'";
inline constexpr char SInsertingRecord[] = "Inserting record into dataset %s";
inline constexpr char SAddingRecord[] = "Adding record";
inline constexpr char SEnteringRecord[] = "Entering record";
// Raised for a buffer that Changed marked as deleted, which happens when another cursor removed
// the record while this dataset still held it. Editing and deleting are both refused.
inline constexpr char SRecordDeleted[] = "This record has been deleted";
inline constexpr char SWritingRecord[] = "Writing record to dataset %s";
inline constexpr char SAppendingRecord[] = "Appending record to dataset %s";
inline constexpr char SCheckingResults[] = "Checking results";
// The constraint's text comes first and the position second: for "$A >" and 4 the message ends in:
// constraint "$A >" does not compile at position 4. SConstraintNotCompiled is the form without a
// position and takes the text alone.
inline constexpr char SConstraintSyntax[] = "Checking results: constraint \"%s\" does not compile at position %d";
inline constexpr char SConstraintNotCompiled[] = "Checking results: constraint \"%s\" does not compile";
inline constexpr char SDeletingRecord[] = "Deleting record";
inline constexpr char SReadingMemo[] = "Reading memo";
inline constexpr char SReadingBlob[] = "Reading blob";
inline constexpr char SWritingMemo[] = "Writing memo";
inline constexpr char SWritingBlob[] = "Writing blob";
inline constexpr char SUnknownBlobType[] = "Unexpected column type of a blob field in TQlnDataSet";
// ParseBlobLink leaves the name empty when it answers blkDamaged, so this text has a place for the
// field only, unlike the three that follow.
inline constexpr char SBlobLinkDamaged[] = "The file link of blob field %s is damaged.";
// ReadLinkedBlobFile passes the link's name and then the field to this text and the next two. Keep
// that order in all three, or the message would call the file a field.
inline constexpr char SBlobLinkOutside[] = "The file \"%s\" linked by blob field %s lies outside the database.";
inline constexpr char SBlobLinkNotFile[] = "The file \"%s\" linked by blob field %s is not a regular file.";
// Used at two points of the same read: when the size reported at the open is already above the
// limit, and when the bytes read grow beyond it.
inline constexpr char SBlobLinkTooLarge[] = "The file \"%s\" linked by blob field %s is too large for a blob.";

// The table component: opening, master/detail links, indexes and keys.
inline constexpr char SNoTableName[] = "No table name defined for %s.";
// The range is written into the text and has no placeholder, so a change of the accepted levels
// must be made here too.
inline constexpr char SInvalidTableLevel[] = "Valid table levels are 1 to 3.";
inline constexpr char SOpeningTable[] = "Opening Quillon table %s";
inline constexpr char SOpeningDetailTable[] = "Opening Quillon detail table %s";
inline constexpr char SMasterFieldsMissing[] = "You need to define a value for MasterFields.";
inline constexpr char SCannotLink[] = "Cannot use this field type for master-detail relationship.";
inline constexpr char SInvalidIndexName[] = "The index %s does not exist.";
inline constexpr char SApplyingIndexName[] = "Applying index %s";
inline constexpr char SNeedActiveIndex[] = "GotoKey needs an active index.";
inline constexpr char SKeySearchingRecord[] = "Searching record by key";
inline constexpr char SSearchingNearestRecord[] = "Searching nearest record";
inline constexpr char STableMismatch[] = "Source and destination tables are incompatible";
inline constexpr char SReadingTableUsage[] = "Reading the users of table %s";
inline constexpr char SReadingIndexDefs[] = "Reading the index definitions of table %s";

// Table maintenance: structure, indexes, locks and full-text indexes.
inline constexpr char SDescFieldNotValid[] = "Descending fields list contains invalid field for index \"%s\".";
inline constexpr char SCreatingIndex[] = "Creating index \"%s\"";
inline constexpr char SIndexOutsideDatabase[] = "Index name \"%s\" leads out of the database.";
inline constexpr char SCreatingTable[] = "Creating table \"%s\"";
inline constexpr char SAlteringTable[] = "Altering table %s";
inline constexpr char SDeletingIndex[] = "Deleting index \"%s\"";
inline constexpr char SUpdatingIndex[] = "Updating index %s";
inline constexpr char SDeletingTable[] = "Deleting table \"%s\"";
inline constexpr char SEmptyingTable[] = "Emptying table %s";
inline constexpr char SRenamingTable[] = "Renaming table %s";
inline constexpr char SCannotMove[] = "Renaming a table cannot move it. Omit directory.";
inline constexpr char SLockingTable[] = "Locking table %s";
inline constexpr char SUnlockingTable[] = "Unlocking table %s";
inline constexpr char SFullTextTableNotAssigned[] = "FullTextTable must be assigned and open to create full-text index.";
inline constexpr char SCreatingFullTextIndex[] = "Creating full text index %s";
inline constexpr char SUpdatingFTIndex[] = "Updating full text index %s";
inline constexpr char SAddingFullTextIndex[] = "Adding full-text index";
// Differs from SFieldNotFound only by the missing full stop, so the two do not give equal
// messages.
inline constexpr char SRelationFieldNotFound[] = "Field %s not found";
inline constexpr char SNotARelationField[] = "Field %s is not a relation field";
// Four places, in this order: the first failure as a complete sentence, the keyword table, the
// relation field, and why taking them back failed. The first piece must bring its own full stop,
// since only a space follows it.
inline constexpr char SFullTextPartsLeft[] = "%s The keyword table \"%s\" and the relation field %s could not be taken back: %s";
// Built like SFullTextPartsLeft, with three places: the first failure, the new table's name, and
// why deleting it failed.
inline constexpr char SNewTableLeft[] = "%s The new table \"%s\" could not be deleted again: %s";
// Here the relation field comes before the keyword table, the reverse of SFullTextPartsLeft, and
// no earlier failure leads the text: removing the field had succeeded.
inline constexpr char SKeywordTableLeft[] = "The relation field %s was removed, but its keyword table \"%s\" could not be deleted: %s";

// Link and relation fields.
inline constexpr char SNotALinkField[] = "Field %s is not a link field.";
// Writing a link looks its text up in the linked table, and LinkedRelation finds that table only
// among the open ones; it is not opened on demand.
inline constexpr char SLinkTableMustBeOpen[] = "Table '%s' must be open to edit link field.";
inline constexpr char SFindingLinkedRecord[] = "Finding linked record";
inline constexpr char SNoRecordId[] = "Linked table has no record id.";
inline constexpr char SSeekingLinkedRecords[] = "While seeking for linked records";
// For a failed write whose earlier link changes were all taken back. The places are the field and,
// in parentheses, the reason; the record itself stays saved.
inline constexpr char SRelationsNotWritten[] =
    "The record was saved, but the links of field %s could not be written (%s); its links are as before.";
// For the case where taking back failed too: after the field and the reason comes a number, the
// count of link changes that remain.
inline constexpr char SRelationsPartlyWritten[] =
    "The record was saved, but the links of field %s could not be written (%s); %d of its link changes could "
    "not be taken back.";

// Filters, locate, lookup, find and replace.
inline constexpr char SNullLiteral[] = "A null value has no literal of the expression language.";
inline constexpr char SNoLiteral[] = "A value of type %s has no literal of the expression language.";
inline constexpr char SNulInLiteral[] = "A text with a null character cannot be a literal of the expression language.";
// The quotes around the place, here and in the five texts below, keep an empty value visible: it
// gives "" is not a valid number.
inline constexpr char SInvalidNumber[] = "\"%s\" is not a valid number.";
inline constexpr char SInvalidInteger[] = "\"%s\" is not a valid integer.";
inline constexpr char SInvalidBoolean[] = "\"%s\" is not a valid boolean value.";
inline constexpr char SInvalidDate[] = "\"%s\" is not a valid date.";
inline constexpr char SInvalidTime[] = "\"%s\" is not a valid time.";
inline constexpr char SInvalidDateTime[] = "\"%s\" is not a valid datetime.";
inline constexpr char SUnexpectedCharacter[] = "Unexpected character in filter expression: %s";
inline constexpr char SUnexpectedToken[] = "Unexpected token in filter expression: %s";
inline constexpr char SOpenParenExpected[] = "( expected";
inline constexpr char SCloseParenExpected[] = ") expected";
inline constexpr char SFilterTooDeep[] = "Filter expression nested too deeply";
// Raised by SetKeywordFilter when the search itself fails; the two texts after it are for setups
// that cannot be searched at all.
inline constexpr char SSettingFilter[] = "Setting filter";
// The keyword table's dataset is missing or not active. This is told apart from an open table that
// no relation column leads to, which raises SFullTextTableNotLinked.
inline constexpr char SFullTextTableClosed[] = "Keyword table must be defined and active for keyword filtering.";
inline constexpr char SFullTextTableNotLinked[] =
    "The full text table is not linked via a relation field or its first column is not alphanumeric.";
inline constexpr char SLocating[] = "Locating in dataset %s";
// For a condition that does not compile. One that compiles and is not met is no error:
// IsConditionValid then answers false.
inline constexpr char SEvaluatingCondition[] = "Evaluating condition '%s'";
// An empty piece ends the expression list in Replace, so "1,,2" counts as one expression and does
// not match two field names.
inline constexpr char SFieldCountMismatch[] = "Number of fields differs from number of expressions";
// This text and SCheckingReplacement are raised before a record is changed, whereas SReplacing can
// come after some records were already written.
inline constexpr char SCheckingFilterExpression[] = "Checking filter expression %s";
inline constexpr char SCheckingReplacement[] = "Checking replacement expression %s";
inline constexpr char SReplacing[] = "Replacing %s";

// The query component.
inline constexpr char SEmptySQLStatement[] = "The SQL statement contains no text";
inline constexpr char SPreparingStatement[] = "Preparing SQL statement";
inline constexpr char SOpeningQuery[] = "Opening Quillon query";
inline constexpr char SExecutingStatement[] = "Executing SQL statement";
inline constexpr char SUnknownParamType[] = "Unknown SQL parameter type.";
inline constexpr char SInvalidParamValue[] = "Invalid value for parameter \"%s\": %s";
inline constexpr char SCircularQueryLink[] =
    "DataSource property of query %s refers to a data source that is itself linked to %s";

// Closing inside a handler of a running operation.
inline constexpr char SDataSetBusy[] =
    "Quillon data set %s is busy: it cannot be closed while its operation runs. Stop the operation and close it "
    "afterwards.";
// Covers more than SDataSetBusy: an operation of one of the database's data sets is enough to
// refuse closing the database.
inline constexpr char SDatabaseBusy[] =
    "Quillon database %s is busy: it cannot be closed while an operation of it or of its data sets runs. Stop the "
    "operation and close it afterwards.";

// The batch move.
inline constexpr char SNoTableForBatchMove[] = "No table defined for batch move %s.";
// Either condition will do: a closed dataset is accepted as long as its database is set.
inline constexpr char SDataSetNeedsDatabase[] = "Quillon data set %s must be open or have database set.";
inline constexpr char SFileNameOrDataSet[] = "%s: Either FileName or DataSet must be set for batch move.";
inline constexpr char SBatchMoveIntoItself[] = "%s: Table \"%s\" cannot be moved into itself.";
inline constexpr char SDataSetNotOpen[] = "Quillon data set %s is not open.";
inline constexpr char SNotAnOpenTable[] =
    "%s: %s must be an open database table (not a result set and not a detail table).";
// Table first, file second. SImportingTable has them the other way round, so the argument lists of
// the two cannot be shared.
inline constexpr char SExportingTable[] = "Exporting from table %s into file %s";
inline constexpr char SImportingTable[] = "Importing from file %s into table %s";
// The failure's own message fills the first place and the number of records the second: "Disk
// full." and 120 give "Disk full. 120 records were imported before the failure."
inline constexpr char SImportedBeforeFailure[] = "%s %d records were imported before the failure.";
// Of the formats in TQlnTableFormat, tffMyBase is the one that is written only.
inline constexpr char SCannotImportFormat[] = "Cannot import from this table format.";
inline constexpr char SWrongTargetColumn[] = "Wrong target column name '%s'";
inline constexpr char SWrongSourceColumn[] = "Wrong source column name '%s'";
inline constexpr char SNoImportIntoAutoInc[] = "Must not import into AutoInc field \"%s\"";
inline constexpr char SExportAppendOnly[] = "Export to non-Quillon table works in only in append mode.";
// tbmCopy makes a dataset target anew instead of adding to it, which is why the kind of the target
// matters in this mode.
inline constexpr char SCopyNeedsQlnTable[] =
    "Batch move with Mode = tbmCopy needs Quillon table component as the target data set.";
inline constexpr char SUnknownSourceColumn[] = "Unknown source column name \"%s\".";
inline constexpr char SUnknownTargetColumn[] = "Unknown target column name \"%s\".";

// The enumeration value set.
inline constexpr char SNotAnEnumeration[] = "Field (%s) is not a QlnEnumeration";
inline constexpr char SEnumAliasDefaulted[] = "Enumeration alias updated with default";
inline constexpr char SDataSetNotValid[] = "DataSet not valid";
inline constexpr char SCircularLookup[] = "Circular lookup reference";
// The escape takes in as many hex digits as follow it; it ends after B4 because "t" is none. A
// digit or a letter from a to f in that place would become part of it. The single byte B4 is not
// valid UTF-8 by itself.
inline constexpr char SEmptyFieldList[] = "Can\xB4t create lookup field with empty fieldlist";  // Windows-1252 acute accent
inline constexpr char SWrongEnumField[] = "Wrong or empty field (%s)";
inline constexpr char SFieldExists[] = "Field (%s) already exists";

// Internal checks (assertions).
inline constexpr char SUnknownEngineDataType[] = "Unknown QLN data type in GetQlnDataTypeFromEngDataType";
inline constexpr char SEmptyIndexSpec[] = "TransformIndexSpec requires non-empty argument";
inline constexpr char SQueryHandleOpen[] = "TQlnQuery.InternalOpen: the query has a table handle already";
inline constexpr char SUnknownDatabaseType[] = "Unknown database type in CreateDatabase";
// TQlnBatchMode has five values; this is the answer to one outside them.
inline constexpr char SUnknownBatchMode[] = "Unknown batch mode in TQlnBatchMove.ExecuteTransfer";

}  // namespace QlnConsts
