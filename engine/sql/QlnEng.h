// The engine interface (the exported C functions of "sql/quillon.h"): what
// its function families share.
//
// Handles and their checks (a handle that fails answers its code and
// changes nothing; no last error is set):
//   session    ValidSessionHdl: 1..count, slot assigned, the session opened
//              (QlnSessOpen alone asks only ExistsSessionHdl)       -105
//   relation   QlnRelation::TRelationList::IsValidRltnHdl            -17
//   table      IsValidTableHdl (any cursor of QlnCursor::Browsers);
//              QlnBrowser::ValidTableHdl for table cursors only      -101
//   statement  IsValidStmtHdl (the statement list below)             -104
//
// Result conventions: 0 success, a negative interface code of the error
// table, or a positive value where a function says so. Nothing the engine
// raises crosses an exported function: each entry runs its body inside
// Guard, which turns an exception into the function's failure code and
// records engine error 123 ("Exception in Quillon Engine") with the
// exception's text as the session's last error.
//
// Texts handed out: CopyText writes at most size characters and a
// terminating zero (size + 1 bytes); a null buffer or a negative size
// writes nothing.
//
// The statement list: one process-wide list of statements that owns them;
// slot i holds the statement of handle i + 1, a deleted statement empties
// its slot, the lowest empty slot is taken first and the list never
// shrinks. Deleting a session frees its statements but keeps their slots
// (orphaned) until QlnStmtDelete: the caller's handles answer -105 and are
// not given to a new statement meanwhile. The statements themselves are
// the SQL statement unit's (QlnStatement::TQlnStatement); this unit only
// keeps them.
//
// Thread rules: the interface locks nothing of its own; the cursor array,
// the statement list and the error table are process-wide and used by one
// thread at a time. The error table is written only by Initialization.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "expressions/QlnSolver.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/QlnEngShared.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"

namespace QlnEng {

constexpr int16_t InterfaceVersion = 6000;

// --- The error table

constexpr int ErrorTableSlots = 60;
// The text registered for code; "Unknown error" for any other code.
const std::string& ErrorText(int32_t code);
// The number of registered entries (57 after start-up).
[[nodiscard]] int ErrorCount();

// --- Texts

// Copies text into buffer: at most size characters, then a zero. Nothing
// for a null buffer or a negative size.
void CopyText(std::string_view text, char* buffer, int32_t size);
// A zero-terminated text taken in: "" for nullptr.
inline std::string InText(const char* text) { return text == nullptr ? std::string() : std::string(text); }
// A fixed array of a record: up to its first zero, at most n characters.
std::string InArray(const char* array, size_t n);

// --- Sessions

// The session of an open session handle; nullptr when the handle fails
// the check (ValidSessionHdl).
QlnSession::TQlnSession* OpenSession(int16_t sessHdl);

// Runs body (which answers the function's result) and turns any exception
// into failCode, recording it as the last error of the session of sessHdl
// when that session holds a services object.
void RecordException(int16_t sessHdl, const char* what) noexcept;
// Gives back the releases that the lock files of the session's open tables
// still owe (a write that failed while a lock went), so that a failed call
// keeps no other session out beyond the next call of its caller.
void GiveBackOwedReleases(int16_t sessHdl) noexcept;
template <class Result, class Body>
Result Guard(int16_t sessHdl, Result failCode, Body&& body) noexcept {
  Result result = failCode;
  try {
    result = body();
  } catch (const std::exception& e) {
    RecordException(sessHdl, e.what());
  } catch (...) {
    RecordException(sessHdl, "");
  }
  if (QlnNet::TQlnLockFile::AnyReleaseOwed()) GiveBackOwedReleases(sessHdl);
  return result;
}

// --- Table handles: slots of the cursor unit's array (QlnCursor::
// Browsers). Any cursor: 1..255 and the slot assigned; the table-cursor-only
// check is QlnBrowser::ValidTableHdl. A cursor handed out by handle belongs
// to the interface: QlnTableDelete, QlnSessCloseAllRelations and
// QlnSessDelete close it, empty its slot and free it.
bool IsValidTableHdl(int16_t tableHdl);
// Takes cursor into the lowest empty slot, without the per-handle states a
// former cursor of that slot left: its handle, the slot owning the cursor
// from then on (cursor is left empty); 0 when every slot is taken (cursor
// stays the caller's).
[[nodiscard]] int16_t RegisterCursor(std::unique_ptr<QlnCursor::TQlnCursor>& cursor);
// The cursor of handle tableHdl was lent by statement stmtHdl
// (TQlnStatement::LendResultCursor): QlnTableDelete gives it back to that
// statement (TQlnStatement::TakeBack) instead of freeing it. Its columns
// have the stamp columnStamp (TQlnStatement::LentColumnStamp; 0 none),
// which QlnTableGetColumnStamp answers.
void NoteLoan(int16_t tableHdl, int16_t stmtHdl, uint64_t columnStamp);

// The session handle the last error of a cursor's failure goes to: that of
// its relation, 0 for a handle that names no cursor.
[[nodiscard]] int16_t TableSessionHdl(int16_t tableHdl);

// The open relation of a handle that passes TRelationList::IsValidRltnHdl
// and whose session is open; nullptr otherwise. A handle whose table a
// restructure left closed opens it first (TQlnSession::ReopenOwed).
QlnRelation::TQlnRelation* ValidRelation(int16_t rltnHdl);

// --- The handle checks. Every exported function that takes a handle runs
// its body through one of these: a handle that fails its check answers its
// code (no last error, nothing changed), and the body runs inside Guard,
// which answers failCode for an exception.

// body(session) for an open session handle (ValidSessionHdl); -105.
template <class Result = int16_t, class Body>
Result WithSession(int16_t sessHdl, Body&& body, Result failCode = QlnCode::Unspecified) {
  return Guard<Result>(sessHdl, failCode, [&]() -> Result {
    QlnSession::TQlnSession* session = OpenSession(sessHdl);
    if (session == nullptr) return QlnCode::InvalidSessionHdl;
    return body(*session);
  });
}

// body(relation, session) for a relation handle that passes
// TRelationList::IsValidRltnHdl in an open session (ValidRelation); -17.
template <class Result = int16_t, class Body>
Result WithRelation(int16_t rltnHdl, Body&& body, Result failCode = QlnCode::Unspecified) {
  const int16_t sessHdl = QlnRelation::TRelationList::GetSessionHandle(rltnHdl);
  return Guard<Result>(sessHdl, failCode, [&]() -> Result {
    QlnRelation::TQlnRelation* relation = ValidRelation(rltnHdl);
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    return body(*relation, *OpenSession(sessHdl));
  });
}

// body(cursor) or body(cursor, session) for a cursor that is not stale:
// Cursor is QlnCursor::TQlnCursor (any cursor) or QlnBrowser::TQlnBrowser
// (table cursors only). -101 for a handle that names no such cursor; -17
// for a stale cursor (its relation or session gone, see QlnCursor.h).
template <class Cursor, class Result, class Body>
Result WithLiveCursor(int16_t tableHdl, Body&& body, Result failCode) {
  return Guard<Result>(TableSessionHdl(tableHdl), failCode, [&]() -> Result {
    Cursor* cursor = nullptr;
    if constexpr (std::is_same_v<Cursor, QlnBrowser::TQlnBrowser>) cursor = QlnBrowser::GetBrowser(tableHdl);
    else cursor = QlnCursor::GetCursor(tableHdl);
    if (cursor == nullptr) return QlnCode::InvalidTableHdl;
    if (!cursor->Alive()) return QlnCode::InvalidRltnHdl;
    if constexpr (std::is_invocable_v<Body, Cursor&, QlnSession::TQlnSession&>) return body(*cursor, *cursor->Session);
    else return body(*cursor);
  });
}
// Any cursor.
template <class Result = int16_t, class Body>
Result WithCursor(int16_t tableHdl, Body&& body, Result failCode = QlnCode::Unspecified) {
  return WithLiveCursor<QlnCursor::TQlnCursor, Result>(tableHdl, std::forward<Body>(body), failCode);
}
// Table cursors only.
template <class Result = int16_t, class Body>
Result WithBrowser(int16_t tableHdl, Body&& body, Result failCode = QlnCode::Unspecified) {
  return WithLiveCursor<QlnBrowser::TQlnBrowser, Result>(tableHdl, std::forward<Body>(body), failCode);
}
// body(cursor) for any cursor, stale or not: only for freeing a handle,
// which a stale cursor must allow. -101.
template <class Body>
[[nodiscard]] int16_t WithCursorHandle(int16_t tableHdl, Body&& body) {
  return Guard<int16_t>(TableSessionHdl(tableHdl), QlnCode::Unspecified, [&]() -> int16_t {
    QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
    if (cursor == nullptr) return QlnCode::InvalidTableHdl;
    return body(*cursor);
  });
}

// --- Relations and table handles (the relation and cursor families)

// The session handle of the relation behind a cursor (its relation handle
// through TRelationList::GetSessionHandle). The handle must have passed a
// table-handle check; 0 is an internal error (rtl::EAssertionFailed).
[[nodiscard]] int16_t GetSessHdlFromTableHdl(int16_t tableHdl);
// The session of that handle; nullptr when it names no session.
QlnSession::TQlnSession* GetSessionOfTableHdl(int16_t tableHdl);
// The columns a caller passes, copied in order into the engine's records;
// count below 0, or above 0 with fields null, gives false.
bool InFieldSpecs(const ::TQlnFieldSpec* fields, int16_t count, std::vector<QlnTypes::TQlnFieldSpec>& out);
// Inside a caller's callback (QlnCursor::CallingOut) the interface frees
// no table handle and closes, deletes, renames and restructures no table
// and no session: QlnCode::NotNow, the session's last error
// BusyInCallback naming what stays (name). 0 outside a callback.
[[nodiscard]] int16_t RefuseInCallback(int16_t sessHdl, const std::string& name);
// A caller's progress callback as the table layer's (none for nullptr),
// called inside a QlnCursor::TCallingOut.
QlnRelation::TQlnRelation::TProgress InProgress(TQlnProgressCallback callback);
// The same callback as the cursor scans take it (nullptr for nullptr): a
// function that calls it inside a QlnCursor::TCallingOut. It calls the
// callback of the latest conversion, which a scan's callback that runs
// another scan gets back when it returns.
QlnCursorFilter::TQlnProgress InScanProgress(TQlnProgressCallback callback);

// Gives back the table locks a table handle took through QlnTableLock and
// still holds (QlnEngMarks.cpp); called before its cursor is freed. A
// write lock that goes commits what was changed under it: 0, or
// QlnCode::CannotWriteRecord (last error 3 with the table's name) when that could not
// be committed and the changes were undone.
[[nodiscard]] int16_t ReleaseHandleLocks(QlnCursor::TQlnCursor& cursor);

// --- The statement list

// The base of the statements the list keeps: TStatement (QlnEngShared.h).

// 1..count and the slot holding a statement.
bool IsValidStmtHdl(int16_t stmtHdl);
// 1..count and the slot orphaned: its statement's session was deleted.
bool IsOrphanedStmtHdl(int16_t stmtHdl);
// The statement of a valid handle (unchecked).
TStatement* GetStatement(int16_t stmtHdl);
// Takes statement into the lowest empty slot (a new one when none is
// empty; orphaned slots are not empty): its handle; 0 when the handle
// would not fit 16 bits (statement freed).
[[nodiscard]] int16_t AddStatement(std::unique_ptr<TStatement> statement);
// Frees the statement (if any) and empties its slot, orphaned or not:
// false for a handle of neither kind.
[[nodiscard]] bool DeleteStatement(int16_t stmtHdl);
// Frees every statement of the session and orphans its slot.
void DeleteSessionStatements(int16_t sessHdl);
// The number of statements of the session that use relation rltnIdx.
[[nodiscard]] int32_t CountStatementUsers(int16_t sessHdl, QlnServices::TQlnRltnIdx rltnIdx);

// body(statement) for a handle whose statement is a Statement and whose
// session is open: -104 for a slot without such a statement, -105 for an
// orphaned slot or a session that is not open (one of the handle checks
// above).
template <class Statement, class Body>
[[nodiscard]] int16_t WithStatement(int16_t stmtHdl, Body&& body) {
  if (IsOrphanedStmtHdl(stmtHdl)) return QlnCode::InvalidSessionHdl;
  if (!IsValidStmtHdl(stmtHdl)) return QlnCode::InvalidStmtHdl;
  auto* statement = AsClass<Statement>(GetStatement(stmtHdl));
  if (statement == nullptr) return QlnCode::InvalidStmtHdl;
  const int16_t sessHdl = statement->SessionHandle;
  return Guard<int16_t>(sessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    if (OpenSession(sessHdl) == nullptr) return QlnCode::InvalidSessionHdl;
    return body(*statement);
  });
}

// --- Expressions (QlnEngExpressions.cpp): what the expression, hook and
// full-text families share. Every routine here works on an open session.

// The session's solver and the primary-table scope: QlnEngShared.h.
// A zero-terminated wide (UTF-16) text taken in: "" for nullptr.
std::u16string InWide(const uint16_t* text);
// CopyText for wide texts: at most size characters, then a zero.
void CopyWide(std::u16string_view text, uint16_t* buffer, int32_t size);
// Runs the statements of code (separated by ";") in mode (3 evaluates, 0
// checks): the value of the last one in result; 0, -1 (not computable now,
// checking) or the engine error, recorded with its position (56 with ";"
// when a statement does not end at a ";").
[[nodiscard]] int16_t RunStatements(QlnSession::TQlnSession& session, const std::string& code, uint8_t mode,
                      QlnVariant::TQlnVariant& result);
// Evaluates code as a caller's program: the solver may act (files, tables,
// the host) for the run, and the tables the run opened are closed after
// it. 0; the engine error of the run (also the session's last error);
// -102 while the program is halted.
[[nodiscard]] int16_t SolveTokens(QlnSession::TQlnSession& session, const std::string& code, QlnVariant::TQlnVariant& result);
// An evaluation's result as text: a number with decimals (0..11) and the
// session's decimal character, a text as it is, any other value
// "!Unexpected result type!".
std::u16string ResultText(const QlnVariant::TQlnVariant& value, int16_t decimals, char decimalChar);

// --- Hooks of the expression language (QlnEngHooks.cpp), installed by
// Initialization into QlnTableBuiltIns and removed by Finalization.

// A table cursor on the relation (QlnTableCreate), starting on the
// relation's current record: its handle, or QlnTableCreate's code.
[[nodiscard]] int16_t DoNewTableHdl(int16_t rltnHdl);
// Frees the cursor of a table handle (QlnTableDelete); nothing for a bad
// one.
void DoDeleteTableHdl(int16_t tableHdl);
// DoCheckLocalEdit: QlnEngShared.h.
// The live cursor (table cursor or result set) with the highest handle on
// the relation; 0 for a bad relation handle or without a cursor. Installed
// as the expression language's relation-to-table-handle lookup
// (Qln02::GetTableHdl), which the star hooks below read.
[[nodiscard]] int16_t DoGetTableHdl(int16_t rltnHdl);
// The number of access marks of the live cursor with the highest handle on
// the relation; -1 for a bad relation handle or without a cursor.
[[nodiscard]] int32_t DoTableMarkCount(int16_t rltnHdl);
// The star hooks: the filter marks of the table cursor the lookup names
// (a result set or no cursor counts as none: nothing marked, -1, false).
// DoPutStars: the marks become the values (rounded) in order, up to the
// first that is no record number (0 among them) or count values.
// DoGetStars: count values (none for a null array) become the marked
// record numbers in list order, the rest 0. DoGetStarNum: the number of
// marks. DoIsStar: whether recNo (0: the cursor's current record) is
// marked. DoPutStars and DoGetStars answer 0.
[[nodiscard]] int16_t DoPutStars(int16_t rltnHdl, const double* values, int16_t count);
[[nodiscard]] int16_t DoGetStars(int16_t rltnHdl, double* values, int16_t count);
[[nodiscard]] int32_t DoGetStarNum(int16_t rltnHdl);
bool DoIsStar(int16_t rltnHdl, int32_t recNo);
// Stores the file fileName (only a regular file, never a directory or a
// device; the extension names its type: .BMP/.DIB 1, .PCX 2, .WAV 3,
// .WMF 4, .GIF 5, .JPG/.JPEG 6) as the blob of column fieldNo of the
// relation's current record: the type word (twice the type index, 2
// bytes LE), then the file's bytes, as a new chain; the record is written
// back. The file's size; 0 when nothing was stored (unknown extension, no
// current record, a file that cannot be read, a record that is edited
// elsewhere or cannot be written).
[[nodiscard]] int32_t DoEmbedBlob(int16_t rltnHdl, uint16_t fieldNo, const std::string& fileName);
// Runs the lines of text (joined by CR LF) as a program of the session,
// as QlnSessSolve does: 0 or the engine error (60 beyond 16 nested texts).
[[nodiscard]] int16_t DoExecText(int16_t sessionHdl, const QlnText::TTextZeile* text);
// MarkTable's keyword search (QlnFullTextSearch::MarkRecordsNew): the
// first text the extra word characters, the second the operators, the
// mode the weight mask. 0 or a negative code.
[[nodiscard]] int16_t DoMarkTable(const QlnTableBuiltIns::TMarkRequest& request);
// ScanRecs and ScanRec (QlnFullTextBuild::ScanRecsNew / ScanRecNew): the
// compiled column list of Fields(...) turned back into text and compiled
// column by column for the table, the separator the extra word
// characters, the maximum the maximum frequency, the stop words read from
// the file named, the option word the options (files only below the
// session's FullTextFileDirectory, as for a build). The number,
// the second option word and the text are not used. The scan's result or
// a negative code (-17 for tables that are not open).
[[nodiscard]] int16_t DoScanRecords(const QlnTableBuiltIns::TScanRequest& request);
// Memo2Html: the memo of column fieldNo of the relation's current record
// as an HTML file. texts: the file (created or replaced), the page title,
// the HTML put before and after the memo, and what ends each memo line
// ("<br>" when empty). The memo's text and the title are escaped ("&",
// "<", ">", '"'). 0; 3 the file cannot be written; 58 a bad relation; the
// memo read's error.
[[nodiscard]] int16_t DoMemo2Html(int16_t rltnHdl, uint16_t fieldNo, const std::array<std::string, 5>& texts);
// PlaySound: the sound stored in blob column columnName of the cursor's
// current record (type word 6, as EmbedBlob stores a ".WAV" file) goes
// without its type word to the host's player (QlnSetPlaySoundCallback),
// whose answer is the result. 58 a bad handle; 44 no such column or no
// sound in it; 1 no player installed.
[[nodiscard]] int16_t DoPlaySound(int16_t tableHdl, const std::string& columnName);
void SetSoundPlayer(TQlnPlaySoundCallback player);
void InstallHooks();
void RemoveHooks();

// Called by the engine's load and unload (EngineLoad), once each: the
// error table, the statement list and the cursor array's slots; the
// shut-down frees the statements still in the list.
void Initialization();
void Finalization();

}  // namespace QlnEng
