// The engine interface (the exported C functions of "sql/quillon.h"): what
// its function families share.
//
// Handles and their checks (a handle that fails answers its code and
// changes nothing; no last error is set):
//   session    ValidSessionHdl: 1..count, slot assigned, the session opened
//              (QlnSessOpen alone asks only ExistsSessionHdl)       -105
//   relation   QlnRelation::TRelationList::IsValidRltnHdl            -17
//   table      IsValidTableHdl (any cursor of QlnCursor::Browsers);
//              QlnCursor::ValidTableHdl for table cursors only      -101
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
// shrinks. The statements themselves (TStatement's subclass) are the SQL
// statement unit's; this unit only keeps them.
//
// Thread rules: the interface locks nothing of its own; the cursor array,
// the statement list and the error table are process-wide and used by one
// thread at a time. The error table is written only by Initialization.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/QlnBrowser.h"
#include "sessions/QlnSession.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"

namespace QlnEng {

// The interface's codes used by this unit's families.
constexpr int16_t InterfaceVersion = 6000;
constexpr int16_t ErrCannotOpenTable = -1;
constexpr int16_t ErrOutOfMemory = -2;
constexpr int16_t ErrInvalidExpression = -7;
constexpr int16_t ErrUnknownColumn = -10;
constexpr int16_t ErrNoRecord = -11;
constexpr int16_t ErrInvalidPassword = -12;
constexpr int16_t ErrCannotCreateRelation = -14;
constexpr int16_t ErrUnknownIndex = -16;
constexpr int16_t ErrInvalidRltnHdl = -17;
constexpr int16_t ErrWrongContext = -19;
constexpr int16_t ErrRestructure = -21;
constexpr int16_t ErrNoRecordId = -22;
constexpr int16_t ErrWrongType = -23;
constexpr int16_t ErrIndexNotAvailable = -32;
constexpr int16_t ErrLocked = -47;
constexpr int16_t ErrCannotDeleteIndex = -48;
constexpr int16_t ErrInvalidEquateJoin = -50;
constexpr int16_t ErrCannotDeleteRelation = -51;
constexpr int16_t ErrCannotCreateSession = -53;
constexpr int16_t ErrFileExists = -54;
constexpr int16_t ErrDatabaseNotFound = -58;
constexpr int16_t ErrInvalidTableHdl = -101;
constexpr int16_t ErrInvalidStmtHdl = -104;
constexpr int16_t ErrInvalidSessionHdl = -105;
constexpr int16_t ErrUnspecified = -203;

// The engine error recorded for an exception caught at the interface.
constexpr int16_t EngineErrException = 123;

// --- The error table

constexpr int ErrorTableSlots = 60;
// The text registered for code; "Unknown error" for any other code.
const std::string& ErrorText(int32_t code);
// The number of registered entries (57 after start-up).
int ErrorCount();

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
template <class Result, class Body>
Result Guard(int16_t sessHdl, Result failCode, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    RecordException(sessHdl, e.what());
  } catch (...) {
    RecordException(sessHdl, "");
  }
  return failCode;
}

// --- Table handles: slots of the cursor unit's array (QlnCursor::
// Browsers). Any cursor: 1..255 and the slot assigned; the table-cursor-only
// check is QlnCursor::ValidTableHdl. A cursor handed out by handle belongs
// to the interface: QlnSessCloseAllRelations and QlnSessDelete close every
// cursor of their session, empty its slot and free it (delete), so a cursor
// is registered for the interface only when made with new.
bool IsValidTableHdl(int16_t tableHdl);

// --- Relations and table handles (the relation and cursor families)

// The open relation of a handle that passes TRelationList::IsValidRltnHdl
// and whose session is open; nullptr otherwise.
QlnRelation::TQlnRelation* ValidRelation(int16_t rltnHdl);
// The session handle of the relation behind a cursor (its relation handle
// through TRelationList::GetSessionHandle). The handle must have passed a
// table-handle check; 0 is an internal error (rtl::EAssertionFailed).
int16_t GetSessHdlFromTableHdl(int16_t tableHdl);
// The session of that handle; nullptr when it names no session.
QlnSession::TQlnSession* GetSessionOfTableHdl(int16_t tableHdl);
// The columns a caller passes, copied in order into the engine's records;
// count below 0, or above 0 with fields null, gives false.
bool InFieldSpecs(const ::TQlnFieldSpec* fields, int16_t count, std::vector<QlnTypes::TQlnFieldSpec>& out);
// A caller's progress callback as the table layer's (none for nullptr).
QlnRelation::TQlnRelation::TProgress InProgress(TQlnProgressCallback callback);

// --- Master/detail links of table cursors: filled by the unit that links
// a table cursor to a master cursor; unset, QlnTableAttach does nothing and
// QlnTableCreateLinkedTable answers -19.

// Links browser as a detail of the table cursor masterHdl through the link
// texts: 0 or a code.
extern std::function<int16_t(QlnBrowser::TQlnBrowser& browser, int16_t masterHdl, const std::string& linkText,
                             const std::string& linkText2)>
    LinkTo;
// Attaches a linked table cursor to its master's current record again.
extern std::function<void(QlnBrowser::TQlnBrowser& browser)> AttachTable;

// --- The statement list

// The base of the statements the list keeps: the session they belong to.
class TStatement {
 public:
  explicit TStatement(int16_t sessHdl) : SessionHandle(sessHdl) {}
  virtual ~TStatement() = default;
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // The relation indexes of the tables the statement uses (counted as
  // users by QlnRltnGetCountTables); the base uses none.
  virtual QlnServices::TQlnRltnIdxSet RelationSet() const { return 0; }
  const int16_t SessionHandle;
};

// 1..count and the slot assigned.
bool IsValidStmtHdl(int16_t stmtHdl);
// The statement of a valid handle (unchecked).
TStatement* GetStatement(int16_t stmtHdl);
// Takes statement into the lowest empty slot (a new one when none is
// empty): its handle; 0 when the handle would not fit 16 bits (statement
// freed).
int16_t AddStatement(std::unique_ptr<TStatement> statement);
// Frees the statement and empties its slot: false for an invalid handle.
bool DeleteStatement(int16_t stmtHdl);
// Frees every statement of the session.
void DeleteSessionStatements(int16_t sessHdl);
// The number of statements of the session that use relation rltnIdx.
int32_t CountStatementUsers(int16_t sessHdl, QlnServices::TQlnRltnIdx rltnIdx);

// Called by the engine's load and unload (EngineLoad), once each: the
// error table, the statement list and the cursor array's slots; the
// shut-down frees the statements still in the list.
void Initialization();
void Finalization();

}  // namespace QlnEng
