/*
 * Pins the exact wording of the engine's messages and the rules by which an error number becomes
 * text. A number goes into ErrorMessage as a positive value. Those in the built-in table are
 * formatted with the argument, while those from 1000 up are negated and handed to the callback in
 * QlnError::GetUserErrMsg. Engine exceptions carry the negative number, so a handler flips the
 * sign before asking for the text. The callback pointer is state shared by the tests, and a scoped
 * guard puts the earlier value back after each change. The remaining tests cover the buffer limits
 * of the default callback and the counted set-up of the table.
 */
#include "foundation/QlnError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "foundation/QlnCommon.h"
#include "foundation/QlnMessages.h"
#include "platform/RtlExceptions.h"

namespace {

// The texts of the engine error numbers, byte for byte as they are to read.
const std::map<int, std::string> kExpectedMessages = {
    {1, "Cannot open table"},
    {2, "Error while reading from file \"%s\""},
    {3, "Error while writing to file \"%s\""},
    {4, "Error while creating index"},
    {5, "Error while deleting index"},
    {6, "Index \"%s\" not found"},
    {7, "Error in search-condition"},
    {8, "Import error"},
    {9, "Error in output format"},
    {10, "Error while closing file"},
    {11, "Index key size must not exceed 256 bytes"},
    {12, "Error while opening index"},
    {13, "Index does not match table"},
    {14, "Not a data field"},
    {15, "Invalid subdirectory"},
    {16, "Invalid table link"},
    {17, "Relation handle already used"},
    {18, "No file in current directory"},
    {19, "Record not found"},
    {20, "Module not found"},
    {21, "Error in header"},
    {22, "Index file already exists"},
    {23, "Index already open"},
    {24, "Printer not ready"},
    {25, "Syntax error"},
    {26, "Invalid file name"},
    {27, "Error in footer"},
    {28, "Index description is damaged"},
    {29, "Wrong program file version"},
    {30, "Duplicate entry"},
    {31, "Cannot open memo file \"%s\""},
    {32, "Memo not allowed here"},
    {33, "Error while writing to memo file"},
    {34, "Illegal operation"},
    {35, "A table with this name is already open"},
    {36, "Invalid access"},
    {37, "File not found or access denied: \"%s\""},
    {38, "The key or the password is not correct"},
    {39, "Error in include file"},
    {40, "There is no linked record"},
    {41, "Expression not complete"},
    {42, "Operator not allowed for operand"},
    {43, "Real overflow"},
    {44, "Type mismatch: %s"},
    {45, "Invalid character \"%s\""},
    {46, "%s is not a valid number"},
    {47, "Not used"},
    {48, "Logical operand missing"},
    {49, "Illegal operand"},
    {50, "Unknown identifier: %s"},
    {51, "Array variable expected"},
    {52, "Unknown error: %s"},
    {53, "Too many variables"},
    {54, "'=' missing"},
    {55, "Number expected"},
    {56, "%s expected"},
    {58, "Table name expected"},
    {59, "Too many table columns"},
    {60, "Expression too complex"},
    {61, "Not a number range"},
    {62, "Error in expression"},
    {64, "Not an ADL table"},
    {65, "Table not found for L(NAME) or R(NAME)"},
    {66, "Right for restructuring the table is missing"},
    {67, "Number of indexes per table exceeds the maximum of 15"},
    {68, "Selection is empty"},
    {69, "Missing formula"},
    {70, "Invalid range constraint"},
    {71, "Duplicate identifier"},
    {72, "Table file \"%s\" already exists"},
    {73, "Table may have up to 9 link fields"},
    {74, "Up to 15 digits allowed"},
    {75, "String too long"},
    {76, "More than one auto increment field"},
    {77, "Not enough place holders"},
    {78, "Too many place holders"},
    {79, "Right margin too small"},
    {80, "More than one standard indexes"},
    {81, "Range overflow"},
    {82, "Illegal command"},
    {83, "Data field not found: %s"},
    {84, "No standard index defined"},
    {85, "Definition missing"},
    {86, "Invalid area sequence"},
    {88, "Table \"%s\" not open"},
    {89, "Variable expected"},
    {90, "Error while writing index"},
    {91, "Error while reading index"},
    {92, "End of subreport not found"},
    {93, "Keyword not allowed in current area"},
    {94, "Cannot open more than 62 tables per session"},
    {95, "Index is damaged"},
    {96, "until expected"},
    {97, "end expected"},
    {98, "Invalid index specification \"%s\""},
    {99, "Not enough memory"},
    {101, "Local procedures not permitted"},
    {102, "endproc expected"},
    {103, "Table is in use by another application"},
    {104, "Network operation canceled"},
    {105, "Record is being edited by another user"},
    {106, "Error in login"},
    {107, "Invalid connection id"},
    {108, "Timeout"},
    {109, "Unknown network error"},
    {110, "Locking error"},
    {111, "Cannot open blob file \"%s\""},
    {112, "Memo file is damaged"},
    {113, "Blob file is damaged"},
    {114, "Operation canceled"},
    {115, "No write access to file"},
    {116, "Index is in use"},
    {117, "Invalid table structure"},
    {118, "Fatal error while executing external procedure %s"},
    {119, "External procedure not found: %s"},
    {120, "Cannot inititialize ODBC"},
    {121, "Cannot open ODBC data source"},
    {122, "Error in SQL query"},
    {123, "Exception in Quillon Engine"},
    {124, "Old version of table file"},
    {125, "Cannot assign to constant"},
    {126, "'.' must be preceeded by an object"},
    {127, "Array to large (up to 2 GB allowed)"},
    {128, "Full-text search condition contains an error"},
    {129, "The version of the dBase file is unknown."},
    {130, "The file is in use by another user"},
    {131, "Cannot open file %s"},
    {132, "Unknown class %s"},
    {133, "Invalid object reference"},
    {134, "Table file header is corrupt"},
    {135, "Error in libarary call: %s"},
    {136, "Unknown class member"},
    {137, "%s is not a valid date"},
    {138, "Language driver \"%s\" cannot be found, is an old version or does not match specification"},
    {139, "The argument of an aggregate must be a numeric expression"},
    {140, "%s is not a valid time"},
    {141, "Permission denied to create file %s"},
    {142, "Permission denied to read file %s"},
    {143, "Field size of field \"%s\" is zero"},
    {144, "Unknown field type %s"},
    {145, "Indication for AutoInc field \"%s\" undefined"},
    {146, "Invalid join \"%s\""},
    {147, "All tables within one session must use the same language driver"},
    {148, "%s is not a valid value"},
    {149, "Permission denied to create an index"},
    {150, "Too many values in list"},
    {151, "Equate join has exactly one table on each side of the ="},
    {152, "DBase III files unable to hold this data structure"},
    {153, "External table error: %s"},
    {154, "At least one relation table could not be opened"},
    {155, "One or more files could not be deleted"},
    {156, "Memo/blob file exceeds maximum size"},
    {157, "AutoInc field must not be modified"},
    {158, "%s is not a valid timestamp"},
    {159, "LanguageDriver \"%s\" not supported by operating system"},
    {160, "\"%s\" is busy: a callback of an operation that is still running cannot close or free it"},
};

// Msg is probed one step beyond both ends of the table, from -1 to 161, so numbers just outside it
// must give a null pointer just as the gaps inside it do. A number without an entry in the
// expected map is taken as a gap, which means a new engine text fails here until it is added to
// the map too.
TEST(QlnError, MessageTableHoldsEveryTextExactly) {
  for (int n = -1; n <= 161; ++n) {
    const std::string* text = QlnError::Msg(n);
    auto expected = kExpectedMessages.find(n);
    if (expected == kExpectedMessages.end()) {
      EXPECT_EQ(text, nullptr) << n;
    } else {
      // This has to be an ASSERT: the next line dereferences the pointer, so a missing text must
      // end the test instead of reading through null.
      ASSERT_NE(text, nullptr) << n;
      EXPECT_EQ(*text, expected->second) << n;
    }
  }
  // The loop cannot see an entry numbered below -1 or above 161. Comparing the sizes catches one:
  // the map holds 160 - 4 = 156 texts, and the engine's table must hold just as many.
  EXPECT_EQ(kExpectedMessages.size(), QlnMessages::EngineMessages().size());
  // The four gaps are spelled out a second time. Should somebody add one of them to both the
  // engine and the expected map, the loop above would pass, but this line would still fail.
  for (int n : {57, 63, 87, 100}) EXPECT_EQ(QlnError::Msg(n), nullptr) << n;
}

// These constants are compared as raw formats, so placeholders such as %s and %d must still be
// present in them. Code that fills them in depends on their number and order, for instance row
// before column in SInvalidSqlCommand.
TEST(QlnError, NamedTextsOfTheOtherLayersAreExact) {
  // The first member is a string_view, so the comparison below works on the characters and not on
  // pointers. Some texts occur twice under different names or numbers, such as "Invalid access",
  // which is also number 36, and each copy is pinned separately.
  const std::pair<std::string_view, const char*> named[] = {
    {QlnMessages::SUnknownErrorQlnEng, "Unknown error"},
    {QlnMessages::SNoError, "No error"},
    {QlnMessages::SOutOfMemory, "Out of memory"},
    {QlnMessages::SCannotOpenModule, "Cannot open module"},
    {QlnMessages::SInvalidRecord, "Record is invalid"},
    {QlnMessages::SInvalidExpression, "Invalid expression"},
    {QlnMessages::SUnknownColumn, "Unknown table column"},
    {QlnMessages::SRecordDoesntExist, "The record does not exist"},
    {QlnMessages::SInvalidPassword, "Invalid password"},
    {QlnMessages::SCouldNotCreateRelation, "Could not create relation"},
    {QlnMessages::SInvalidAccess2, "Invalid access"},
    {QlnMessages::SIndexDoesNotExist, "The index does not exist"},
    {QlnMessages::SInvalidRelationHandle, "Invalid relation handle"},
    {QlnMessages::SInvalidIndexDefinition, "Invalid index definition"},
    {QlnMessages::SInvalidContextForFunction, "Function can not be called in this context"},
    {QlnMessages::SCouldNotDeleteRecord, "Could not delete record"},
    {QlnMessages::SRestructuringFailed, "Restructuring relation failed"},
    {QlnMessages::SRelationHasNoRecordId, "Relation does not have a record id column"},
    {QlnMessages::SIncorrectTypeForColumn, "Column has not the correct data type"},
    {QlnMessages::SCouldNotWriteRecord, "Could not write record to table"},
    {QlnMessages::SKeyViolation, "Record hurts index uniqueness"},
    {QlnMessages::SIndexInUse2, "The index is still in use"},
    {QlnMessages::SRelationIsReadOnly, "The database table is read-only"},
    {QlnMessages::SSharingConflict, "Table access not possible at this time"},
    {QlnMessages::SIndexNotAvailable, "Index is not available"},
    {QlnMessages::SRecordIsNull, "Record is null"},
    {QlnMessages::SRecordUnchanged, "Record is unchanged"},
    {QlnMessages::SProcedureNotExists, "The procedure does not exist"},
    {QlnMessages::SModuleNotExist, "The module does not exist"},
    {QlnMessages::SProcedureDoesAlreadyExist, "The procedure already exists"},
    {QlnMessages::SInvalidQuillonIdentifier, "The identifier is not a valid Quillon identifier"},
    {QlnMessages::SSearchConditionInvalid, "Search-condition is invalid"},
    {QlnMessages::SRelationAlreadyOpen, "The relation is already open"},
    {QlnMessages::SInvalidQuery, "The query is not valid"},
    {QlnMessages::SRelationIsAlreadyLocked, "The database table is locked"},
    {QlnMessages::SCannotDeleteIndex, "Cannot delete index"},
    {QlnMessages::SCouldNotCloseRelation, "Could not close relation"},
    {QlnMessages::SInvalidEquateJoin, "Invalid equate join"},
    {QlnMessages::SCouldNotDeleteRelation, "Could not delete relation"},
    {QlnMessages::SRelationTableNotFound, "Relation table (*.rel) not found"},
    {QlnMessages::SCreateSessionFailed, "Could not create session"},
    {QlnMessages::SCannotCreateFile, "File already exists, directory not found or no write access"},
    {QlnMessages::STransferRunning, "There is already a blob/memo transfer active"},
    {QlnMessages::SNoActiveTransfer, "There is no active blob/memo transfer"},
    {QlnMessages::SNotInEditMode, "Record is not in edit mode"},
    {QlnMessages::SDatabaseNotFound, "Database not found"},
    {QlnMessages::SInvalidSqlCommand, "The SQL command has an error at row %d, column %d"},
    {QlnMessages::SCannotExecuteCommand, "Cannot execute SQL command"},
    {QlnMessages::SErrorInQuillonEngine, "Error in Quillon Engine"},
    {QlnMessages::SInvalidTableHandle, "The table handle is invalid"},
    {QlnMessages::SInternalError, "Internal error"},
    {QlnMessages::SInvalidStatementHandle, "The statement handle is invalid"},
    {QlnMessages::SErrorWhileReadingFromTable, "Error while reading from table"},
    {QlnMessages::SUnspecifiedError, "Unspecified error"},
    {QlnMessages::SExportFailed, "Export failed"},
    {QlnMessages::SImportFailed, "Import failed"},
    {QlnMessages::SFieldNotFound, "Field %s not found."},
    {QlnMessages::SNoDatabaseName, "%s: Database name missing."},
    {QlnMessages::SDuplicateDatabaseName, "Duplicate database name: \"%s\""},
    {QlnMessages::SAlreadyConnected, "Cannot change the database name when connected"},
    {QlnMessages::SEvaluatingExpression, "Evaluating expression '%s'"},
    {QlnMessages::SReadingMemo, "Reading memo"},
    {QlnMessages::SReadingBlob, "Reading blob"},
    {QlnMessages::SRetrievingEnumValue, "Retrieving enumeration value %s"},
    {QlnMessages::SNotALinkField, "Field %s is not a link field."},
    {QlnMessages::SAddingRecord, "Adding record"},
    {QlnMessages::SDeletingRecord, "Deleting record"},
    {QlnMessages::SEnteringRecord, "Entering record"},
    {QlnMessages::SInsertingRecord, "Inserting record into dataset %s"},
    {QlnMessages::SWritingRecord, "Writing record to dataset %s"},
    {QlnMessages::SAppendingRecord, "Appending record to dataset %s"},
    {QlnMessages::SEvaluatingCondition, "Evaluating condition '%s'"},
    {QlnMessages::SLocating, "Locating in dataset %s"},
    {QlnMessages::SInvalidEnumValue, "'%s' is not a valid enumeration value."},
    {QlnMessages::SLinkTableMustBeOpen, "Table '%s' must be open to edit link field."},
    {QlnMessages::SFindingLinkedRecord, "Finding linked record"},
    {QlnMessages::SNoRecordId, "Linked table has no record id."},
    {QlnMessages::SFullTextTableClosed, "Keyword table must be defined and active for keyword filtering."},
    {QlnMessages::SFullTextTableNotLinked, "The full text table is not linked via a relation field or its first column is not alphanumeric."},
    {QlnMessages::SSettingFilter, "Setting filter"},
    {QlnMessages::SSettingToRecordNo, "Setting to record number %d"},
    {QlnMessages::SRecordNotFound, "Record %d not found"},
    {QlnMessages::SAlteringTable, "Altering table %s"},
    {QlnMessages::SApplyingIndexName, "Applying index %s"},
    {QlnMessages::SInvalidIndexName, "The index %s does not exist."},
    {QlnMessages::SMasterFieldsMissing, "You need to define a value for MasterFields."},
    {QlnMessages::SCannotLink, "Cannot use this field type for master-detail relationship."},
    {QlnMessages::SOpeningDetailTable, "Opening Quillon detail table %s"},
    {QlnMessages::SOpeningTable, "Opening Quillon table %s"},
    {QlnMessages::SCreatingTable, "Creating table \"%s\""},
    {QlnMessages::SDeletingIndex, "Deleting index \"%s\""},
    {QlnMessages::SDeletingTable, "Deleting table \"%s\""},
    {QlnMessages::SCreatingIndex, "Creating index \"%s\""},
    {QlnMessages::SDescFieldNotValid, "Descending fields list contains invalid field for index \"%s\"."},
    {QlnMessages::SEmptyingTable, "Emptying table %s"},
    {QlnMessages::SNeedActiveIndex, "GotoKey needs an active index."},
    {QlnMessages::SKeySearchingRecord, "Searching record by key"},
    {QlnMessages::SSearchingNearestRecord, "Searching nearest record"},
    {QlnMessages::SLockingTable, "Locking table %s"},
    {QlnMessages::SCannotMove, "Renaming a table cannot move it. Omit directory."},
    {QlnMessages::SRenamingTable, "Renaming table %s"},
    {QlnMessages::SInvalidTableLevel, "Valid table levels are 1 to 3."},
    {QlnMessages::SUnlockingTable, "Unlocking table %s"},
    {QlnMessages::SFullTextTableNotAssigned, "FullTextTable must be assigned and open to create full-text index."},
    {QlnMessages::SUpdatingIndex, "Updating index %s"},
    {QlnMessages::SCreatingFullTextIndex, "Creating full text index %s"},
    {QlnMessages::SUpdatingFTIndex, "Updating full text index %s"},
    {QlnMessages::SOpeningQuery, "Opening Quillon query"},
    {QlnMessages::SEmptySQLStatement, "The SQL statement contains no text"},
    {QlnMessages::SPreparingQuery, "Preparing SQL statement"},
    {QlnMessages::SQueryCircularDataLink, "DataSource property of query %s refers to a data source that is itself linked to %s"},
    {QlnMessages::STableMismatch, "Source and destination tables are incompatible"},
  };
  // The failure output shows both texts but not the name of the constant, so look up the expected
  // text in the list above to find the entry.
  for (const auto& [text, expected] : named) EXPECT_EQ(text, expected);
  // The next three constants have the same wording as the numbered texts 56, 68 and 78. If one of
  // those is reworded, its counterpart here has to be considered as well.
  EXPECT_EQ(QlnMessages::SExpressionExpected, "%s expected");
  EXPECT_EQ(QlnMessages::SSelectionIsEmtpy, "Selection is empty");
  EXPECT_EQ(QlnMessages::TooManyPlaceHolders, "Too many place holders");
}

// Walks through the ranges of ErrorMessage: table numbers with and without a placeholder, numbers
// that have no text, and user numbers from 1000 up. The last two checks expect the default
// callback to be installed, so a test that left its own callback behind would break them.
TEST(QlnError, ErrorNumbersBecomeTexts) {
  EXPECT_EQ(QlnError::ErrorMessage(2, "a.dat"), "Error while reading from file \"a.dat\"");
  // Text 19 has no placeholder, so the argument must vanish without a trace; it is not appended.
  EXPECT_EQ(QlnError::ErrorMessage(19, "ignored"), "Record not found");
  EXPECT_EQ(QlnError::ErrorMessage(56, ")"), ") expected");
  EXPECT_EQ(QlnError::ErrorMessage(137, "31.02.2000"), "31.02.2000 is not a valid date");
  // The argument ends in a percent sign, which has to come out unchanged. It would be lost or
  // misread if the finished text were run through a formatter a second time.
  EXPECT_EQ(QlnError::ErrorMessage(44, "100%"), "Type mismatch: 100%");
  // Numbers without a text give an empty string, not a fallback message. The list takes in zero,
  // the four gaps, the first number after the table, two values between the table and 1000, and
  // two negative ones. The value -1000 shows that a caller who forgets to flip the sign does not
  // reach the user range.
  for (int16_t n : {0, 57, 63, 87, 100, 161, 500, 999, -2, -1000})
    EXPECT_EQ(QlnError::ErrorMessage(n, "arg"), "") << n;
  // 1000 is the first number of the user range. It is negated on its way to the callback, which is
  // why the text reads -1000. The argument "arg" does not appear in the result.
  EXPECT_EQ(QlnError::ErrorMessage(1000, "arg"),
            "Error -1000 (GetUserErrMsg callback not available).");
  // 32767 is the largest int16_t, and its negation -32767 still fits the type, so the top of the
  // range needs no special case.
  EXPECT_EQ(QlnError::ErrorMessage(32767, ""),
            "Error -32767 (GetUserErrMsg callback not available).");
}

// Follows an error along its whole path: raised with a negative code, caught as EQlnEngine, then
// turned into text from the code and argument stored in the exception.
TEST(QlnError, EngineExceptionBecomesTheTextOfItsError) {
  try {
    QlnCommon::QlnEngineError(-31, "memo.mmo");
  } catch (const QlnCommon::EQlnEngine& e) {
    EXPECT_EQ(e.ErrorCode, -31);
    // The exception holds -31 and ErrorMessage wants 31, hence the minus. Negation works in at
    // least int width, so the cast brings the value back to the parameter's type. Without the
    // minus the result would be an empty string, as negative numbers have no text.
    EXPECT_EQ(QlnError::ErrorMessage(static_cast<int16_t>(-e.ErrorCode), e.ErrorArg),
              "Cannot open memo file \"memo.mmo\"");
    // Leaving here keeps the success path away from the FAIL below, which is reached only if the
    // call returns without throwing.
    return;
  }
  FAIL() << "no EQlnEngine";
}

// EQlnEngine must stay outside both exception hierarchies, so that a general handler for library
// errors does not swallow an engine error on its way up. The compiler checks the inheritance, and
// the nested try blocks check what happens when one is thrown.
TEST(QlnError, EngineExceptionIsNoRuntimeLibraryException) {
  static_assert(!std::is_base_of_v<rtl::Exception, QlnCommon::EQlnEngine>);
  static_assert(!std::is_base_of_v<std::exception, QlnCommon::EQlnEngine>);
  // Records which handler ran: 1 or 2 for the general ones inside, 3 for the engine handler
  // outside, and 0 if nothing was thrown. Only 3 is correct.
  int reached = 0;
  try {
    try {
      QlnCommon::QlnEngineError(-2, "a.dat");
    } catch (const rtl::Exception&) {
      reached = 1;
    } catch (const std::exception&) {
      reached = 2;
    }
  } catch (const QlnCommon::EQlnEngine& e) {
    reached = 3;
    EXPECT_EQ(e.ErrorArg, "a.dat");
  }
  EXPECT_EQ(reached, 3);
  // The argument is limited to 255 characters. Of the 300 passed in, the first 255 stay and the
  // other 45 are dropped without an error.
  QlnCommon::EQlnEngine longArg(-2, std::string(300, 'x'));
  EXPECT_EQ(longArg.ErrorArg, std::string(255, 'x'));
}

// MaxLen counts the characters without the terminator, so a buffer needs MaxLen + 1 bytes. The
// buffer is filled with '#' beforehand, which makes each byte written beyond the limit visible.
TEST(QlnError, DefaultUserMessageIsCutToMaxLen) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // With a limit of 5 the letters of "Error" take bytes 0 to 4 and the terminator byte 5. Byte 6
  // must therefore still hold the filler.
  EXPECT_EQ(QlnError::DefaultGetUserErrMsg(-1000, buffer, 5), 0);
  EXPECT_STREQ(buffer, "Error");
  EXPECT_EQ(buffer[6], '#');  // nothing behind the terminator
  std::memset(buffer, '#', sizeof buffer);
  // A limit of 0 leaves room for the terminator alone: byte 0 becomes zero and byte 1 keeps its
  // '#'.
  QlnError::DefaultGetUserErrMsg(-1, buffer, 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  // The buffer is not refilled before this call, so byte 0 is already zero from the previous one
  // and proves nothing here. Only byte 1 is checked: a negative limit must not be taken for a
  // large one.
  QlnError::DefaultGetUserErrMsg(-1, buffer, -1);
  EXPECT_EQ(buffer[1], '#');
  // There is no value to compare. A write through the null pointer would bring down the whole test
  // program, so reaching the end of the test is the check.
  QlnError::DefaultGetUserErrMsg(-1, nullptr, 10);  // no crash
}

// Installs a user-message callback for the lifetime of the guard.
class ScopedUserErrMsg {
 public:
  // The member initializer reads the old callback before the body overwrites it; the other way
  // round, the guard would save its own callback and restore nothing. Guards that overlap must end
  // in reverse order of creation, which block scopes ensure.
  explicit ScopedUserErrMsg(QlnError::TGetUserErrMsg callback) : previous_(QlnError::GetUserErrMsg) {
    QlnError::GetUserErrMsg = callback;
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test early.
  // Otherwise the callback would still be installed for the tests that follow.
  ~ScopedUserErrMsg() { QlnError::GetUserErrMsg = previous_; }

 private:
  QlnError::TGetUserErrMsg previous_;
};

// What the installed callback saw in its last call. It lives at namespace scope because the
// callback is a plain function pointer, and only a lambda without captures converts to one.
struct CallbackSeen {
  int calls = 0;
  int16_t code = 0;
  int16_t maxLen = 0;
  // Starts as false, so a callback that never ran cannot pass for one that was given a zeroed
  // buffer.
  bool bufferZeroed = false;
} seen;

// Checks both sides of the contract with a user callback: what it receives, namely the negated
// number, the limit 255 and a zeroed buffer, and what becomes of the text it writes.
TEST(QlnError, InstalledCallbackSuppliesUserTexts) {
  ScopedUserErrMsg guard([](int16_t Code, char* Buffer, int16_t MaxLen) -> int16_t {
    ++seen.calls;
    seen.code = Code;
    seen.maxLen = MaxLen;
    seen.bufferZeroed = true;
    // The loop includes index MaxLen, so with a limit of 255 it reads 256 bytes, the last being
    // the one for the terminator. It must run before the strcpy below, which overwrites the start
    // of the buffer.
    for (int i = 0; i <= MaxLen; ++i) seen.bufferZeroed = seen.bufferZeroed && Buffer[i] == 0;
    std::strcpy(Buffer, "Customer number missing");
    // An arbitrary nonzero result. The text is still expected in full, so the return value must be
    // taken neither for a length nor for a failure.
    return 17;
  });
  // Clears the counts left by an earlier run, since the record outlives the test and the check for
  // exactly one call would fail when the tests are repeated in one process.
  seen = {};
  EXPECT_EQ(QlnError::ErrorMessage(1234, "ignored"), "Customer number missing");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, -1234);
  EXPECT_EQ(seen.maxLen, 255);
  EXPECT_TRUE(seen.bufferZeroed);
  // Numbers below 1000 never reach the callback.
  EXPECT_EQ(QlnError::ErrorMessage(999, ""), "");
  // The count is still 1 after asking for 999, which shows that the callback was not even called;
  // an empty text alone would not prove that.
  EXPECT_EQ(seen.calls, 1);
}

// Each case has its own block, so its guard restores the previous callback before the next one is
// installed. The cases are a text without an end, an exception, and no callback at all.
TEST(QlnError, MisbehavingCallbacksCannotHurtTheEngine) {
  {
    // Fills all 256 bytes without a terminator: the text ends at 255.
    ScopedUserErrMsg guard([](int16_t, char* Buffer, int16_t) -> int16_t {
      // Writes exactly the limit of 255 plus the terminator byte. The fixed 256 relies on
      // ErrorMessage passing a buffer of that size, so the two must be changed together.
      std::memset(Buffer, 'x', 256);
      return 0;
    });
    EXPECT_EQ(QlnError::ErrorMessage(1000, ""), std::string(255, 'x'));
  }
  {
    // Throws an int, which a handler for std::exception would miss. ErrorMessage has to stop any
    // type of exception and return an empty text.
    ScopedUserErrMsg guard([](int16_t, char*, int16_t) -> int16_t { throw 42; });
    EXPECT_EQ(QlnError::ErrorMessage(1000, ""), "");
  }
  {
    // With a null pointer installed, the caller gets the same wording that the default callback
    // produces, here with -1001 for number 1001.
    ScopedUserErrMsg guard(nullptr);
    EXPECT_EQ(QlnError::ErrorMessage(1001, ""),
              "Error -1001 (GetUserErrMsg callback not available).");
  }
  // All three guards are gone by now, so the default must be back. This also fails if an earlier
  // test left another callback installed.
  EXPECT_EQ(QlnError::GetUserErrMsg, &QlnError::DefaultGetUserErrMsg);
}

// The starting text is one blank and not an empty string, so code that tests it for emptiness
// would get the wrong answer. No test above writes to Missed itself.
TEST(QlnError, MissedStartsAsOneBlank) { EXPECT_EQ(QlnError::Missed.Str(), " "); }

// A further user of the table may initialize and finalize it while others still hold pointers from
// Msg. The extra pair must cancel out and leave the table standing, since only the last
// Finalization may take it down.
TEST(QlnError, InitializationIsCounted) {
  const std::string* before = QlnError::Msg(1);
  QlnError::Initialization();
  QlnError::Finalization();
  ASSERT_NE(QlnError::Msg(1), nullptr);
  // The same address as before means that pointers handed out earlier are still good. Comparing
  // the text alone would not notice a table that had been freed and built anew elsewhere.
  EXPECT_EQ(QlnError::Msg(1), before);
  EXPECT_EQ(*QlnError::Msg(1), "Cannot open table");
}

}  // namespace
