// The engine interface's codes: the results of its exported functions (the
// negative codes of its error table, QlnGetErrorMsg) and of the layers that
// answer them on its behalf (cursors, result sets, statements, restructure,
// import and export). The C interface names the same codes QLN_... in
// "sql/quillon.h"; the interface checks at compile time that every name
// there has the value it has here.
#pragma once

#include <cstdint>

namespace QlnCode {

inline constexpr int16_t Ok = 0;
inline constexpr int16_t CannotOpenTable = -1;
inline constexpr int16_t OutOfMemory = -2;
inline constexpr int16_t CannotOpenModule = -3;
inline constexpr int16_t InvalidRecord = -5;
inline constexpr int16_t InvalidExpression = -7;
inline constexpr int16_t UnknownColumn = -10;
inline constexpr int16_t NoRecord = -11;
inline constexpr int16_t InvalidPassword = -12;
inline constexpr int16_t CannotCreateRelation = -14;
inline constexpr int16_t InvalidAccess = -15;
inline constexpr int16_t NoIndex = -16;
inline constexpr int16_t InvalidRltnHdl = -17;
inline constexpr int16_t InvalidIndexDefinition = -18;
inline constexpr int16_t WrongContext = -19;
inline constexpr int16_t CannotDeleteRecord = -20;
inline constexpr int16_t RestructureFailed = -21;
inline constexpr int16_t NoRecordId = -22;
inline constexpr int16_t WrongColumnType = -23;
inline constexpr int16_t CannotWriteRecord = -25;
inline constexpr int16_t KeyViolation = -26;
inline constexpr int16_t IndexInUse = -27;
inline constexpr int16_t ReadOnly = -30;
inline constexpr int16_t NotNow = -31;
inline constexpr int16_t IndexNotAvailable = -32;
inline constexpr int16_t RecordNull = -33;
inline constexpr int16_t RecordUnchanged = -38;
inline constexpr int16_t NoProcedure = -40;
inline constexpr int16_t NoModule = -41;
inline constexpr int16_t ProcedureExists = -42;
inline constexpr int16_t InvalidIdentifier = -43;
inline constexpr int16_t InvalidCondition = -44;
inline constexpr int16_t RelationOpen = -45;
inline constexpr int16_t InvalidQuery = -46;
inline constexpr int16_t TableLocked = -47;
inline constexpr int16_t CannotDeleteIndex = -48;
inline constexpr int16_t CannotCloseRelation = -49;
inline constexpr int16_t InvalidEquateJoin = -50;
inline constexpr int16_t CannotDeleteRelation = -51;
inline constexpr int16_t NoRelationTable = -52;
inline constexpr int16_t CannotCreateSession = -53;
inline constexpr int16_t CannotCreateFile = -54;
inline constexpr int16_t TransferActive = -55;
inline constexpr int16_t NoTransfer = -56;
inline constexpr int16_t NotEditing = -57;
inline constexpr int16_t DatabaseNotFound = -58;
inline constexpr int16_t SqlSyntax = -59;
inline constexpr int16_t SqlExecute = -60;
inline constexpr int16_t Engine = -100;
inline constexpr int16_t InvalidTableHdl = -101;
inline constexpr int16_t Internal = -102;
inline constexpr int16_t BufferTooSmall = -103;
inline constexpr int16_t InvalidStmtHdl = -104;
inline constexpr int16_t InvalidSessionHdl = -105;
inline constexpr int16_t MemoDamaged = -112;
inline constexpr int16_t BlobDamaged = -113;
inline constexpr int16_t ReadFailed = -201;
inline constexpr int16_t Unspecified = -203;
inline constexpr int16_t ExportFailed = -204;
inline constexpr int16_t ImportFailed = -205;

// The full-text search's own answers (QlnFullTextSearch), beside the
// codes above of the same numbers.
inline constexpr int16_t FullTextNoRecordIds = -201;
inline constexpr int16_t FullTextInvalidLinkTable = -202;
inline constexpr int16_t FullTextMissingParenthesis = -203;
inline constexpr int16_t FullTextTextLeft = -204;
inline constexpr int16_t FullTextIndexOutdated = -205;

// QlnTableGetAccessIndex besides an index number.
inline constexpr int16_t AccessRecordNumber = -1;
inline constexpr int16_t AccessMarks = -2;
inline constexpr int16_t AccessResultSet = -99;

// The error table's first entry: its text doubles for every unknown code.
inline constexpr int16_t UnknownErrorText = 1;

}  // namespace QlnCode
