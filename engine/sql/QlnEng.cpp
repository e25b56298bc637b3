/*
 * Checks at compile time that the C interface's codes equal the engine's, and keeps the
 * process-wide state that the exported functions share: a count of loads, the error texts and the
 * statement list. Initialization sets that state up and Finalization takes it down again at the
 * last unload. The header's handle checks look up a session, relation, cursor or statement through
 * the routines here and run their body inside Guard, which falls back on RecordException and
 * GiveBackOwedReleases. The two progress adapters mark the time a caller's callback runs, which is
 * what RefuseInCallback asks about.
 */
#include "foundation/QlnErrorNumbers.h"
#include "sql/QlnEng.h"

#include <algorithm>
#include <cstring>

#include "foundation/QlnError.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/WinClock.h"
#include "sessions/QlnCursor.h"
#include "sessions/QlnCursorFilter.h"
#include "sql/QlnStatement.h"
#include "sql/quillon.h"

// Every code the C interface names has the value the engine answers.
#define QLN_SAME_CODE(c, n) static_assert((c) == QlnCode::n, #c)
// The macro turns the interface name into the assertion's message, so a mismatch stops the build
// and names the code at fault. A new code needs a line here and, if it is to have a text of its
// own, a row in kErrorTexts.
QLN_SAME_CODE(QLN_OK, Ok);
QLN_SAME_CODE(QLN_ERR_CANNOT_OPEN_TABLE, CannotOpenTable);
QLN_SAME_CODE(QLN_ERR_OUT_OF_MEMORY, OutOfMemory);
QLN_SAME_CODE(QLN_ERR_CANNOT_OPEN_MODULE, CannotOpenModule);
QLN_SAME_CODE(QLN_ERR_INVALID_RECORD, InvalidRecord);
QLN_SAME_CODE(QLN_ERR_INVALID_EXPRESSION, InvalidExpression);
QLN_SAME_CODE(QLN_ERR_UNKNOWN_COLUMN, UnknownColumn);
QLN_SAME_CODE(QLN_ERR_NO_RECORD, NoRecord);
QLN_SAME_CODE(QLN_ERR_INVALID_PASSWORD, InvalidPassword);
QLN_SAME_CODE(QLN_ERR_CANNOT_CREATE_RELATION, CannotCreateRelation);
QLN_SAME_CODE(QLN_ERR_INVALID_ACCESS, InvalidAccess);
QLN_SAME_CODE(QLN_ERR_NO_INDEX, NoIndex);
QLN_SAME_CODE(QLN_ERR_INVALID_RELATION_HANDLE, InvalidRltnHdl);
QLN_SAME_CODE(QLN_ERR_INVALID_INDEX_DEFINITION, InvalidIndexDefinition);
QLN_SAME_CODE(QLN_ERR_WRONG_CONTEXT, WrongContext);
QLN_SAME_CODE(QLN_ERR_CANNOT_DELETE_RECORD, CannotDeleteRecord);
QLN_SAME_CODE(QLN_ERR_RESTRUCTURE_FAILED, RestructureFailed);
QLN_SAME_CODE(QLN_ERR_NO_RECORD_ID, NoRecordId);
QLN_SAME_CODE(QLN_ERR_WRONG_COLUMN_TYPE, WrongColumnType);
QLN_SAME_CODE(QLN_ERR_CANNOT_WRITE_RECORD, CannotWriteRecord);
QLN_SAME_CODE(QLN_ERR_KEY_VIOLATION, KeyViolation);
QLN_SAME_CODE(QLN_ERR_INDEX_IN_USE, IndexInUse);
QLN_SAME_CODE(QLN_ERR_READ_ONLY, ReadOnly);
QLN_SAME_CODE(QLN_ERR_NOT_NOW, NotNow);
QLN_SAME_CODE(QLN_ERR_INDEX_NOT_AVAILABLE, IndexNotAvailable);
QLN_SAME_CODE(QLN_ERR_RECORD_NULL, RecordNull);
QLN_SAME_CODE(QLN_ERR_RECORD_UNCHANGED, RecordUnchanged);
QLN_SAME_CODE(QLN_ERR_NO_PROCEDURE, NoProcedure);
QLN_SAME_CODE(QLN_ERR_NO_MODULE, NoModule);
QLN_SAME_CODE(QLN_ERR_PROCEDURE_EXISTS, ProcedureExists);
QLN_SAME_CODE(QLN_ERR_INVALID_IDENTIFIER, InvalidIdentifier);
QLN_SAME_CODE(QLN_ERR_INVALID_CONDITION, InvalidCondition);
QLN_SAME_CODE(QLN_ERR_RELATION_OPEN, RelationOpen);
QLN_SAME_CODE(QLN_ERR_INVALID_QUERY, InvalidQuery);
QLN_SAME_CODE(QLN_ERR_TABLE_LOCKED, TableLocked);
QLN_SAME_CODE(QLN_ERR_CANNOT_DELETE_INDEX, CannotDeleteIndex);
QLN_SAME_CODE(QLN_ERR_CANNOT_CLOSE_RELATION, CannotCloseRelation);
QLN_SAME_CODE(QLN_ERR_INVALID_EQUATE_JOIN, InvalidEquateJoin);
QLN_SAME_CODE(QLN_ERR_CANNOT_DELETE_RELATION, CannotDeleteRelation);
QLN_SAME_CODE(QLN_ERR_NO_RELATION_TABLE, NoRelationTable);
QLN_SAME_CODE(QLN_ERR_CANNOT_CREATE_SESSION, CannotCreateSession);
QLN_SAME_CODE(QLN_ERR_CANNOT_CREATE_FILE, CannotCreateFile);
QLN_SAME_CODE(QLN_ERR_TRANSFER_ACTIVE, TransferActive);
QLN_SAME_CODE(QLN_ERR_NO_TRANSFER, NoTransfer);
QLN_SAME_CODE(QLN_ERR_NOT_EDITING, NotEditing);
QLN_SAME_CODE(QLN_ERR_DATABASE_NOT_FOUND, DatabaseNotFound);
QLN_SAME_CODE(QLN_ERR_SQL_SYNTAX, SqlSyntax);
QLN_SAME_CODE(QLN_ERR_SQL_EXECUTE, SqlExecute);
QLN_SAME_CODE(QLN_ERR_ENGINE, Engine);
QLN_SAME_CODE(QLN_ERR_INVALID_TABLE_HANDLE, InvalidTableHdl);
QLN_SAME_CODE(QLN_ERR_INTERNAL, Internal);
QLN_SAME_CODE(QLN_ERR_BUFFER_TOO_SMALL, BufferTooSmall);
QLN_SAME_CODE(QLN_ERR_INVALID_STATEMENT_HANDLE, InvalidStmtHdl);
QLN_SAME_CODE(QLN_ERR_INVALID_SESSION_HANDLE, InvalidSessionHdl);
QLN_SAME_CODE(QLN_ERR_MEMO_DAMAGED, MemoDamaged);
QLN_SAME_CODE(QLN_ERR_BLOB_DAMAGED, BlobDamaged);
QLN_SAME_CODE(QLN_ERR_READ_FAILED, ReadFailed);
QLN_SAME_CODE(QLN_ERR_UNSPECIFIED, Unspecified);
QLN_SAME_CODE(QLN_ERR_EXPORT_FAILED, ExportFailed);
QLN_SAME_CODE(QLN_ERR_IMPORT_FAILED, ImportFailed);
QLN_SAME_CODE(QLN_ACCESS_RECORD_NUMBER, AccessRecordNumber);
QLN_SAME_CODE(QLN_ACCESS_MARKS, AccessMarks);
QLN_SAME_CODE(QLN_ACCESS_RESULT_SET, AccessResultSet);
#undef QLN_SAME_CODE
// The mode bits must agree too, so that a mask built from the interface's names means the same to
// QlnCursorFilter.
static_assert(QLN_MODE_ADD == QlnCursorFilter::moAdd);
static_assert(QLN_MODE_IGNORE_CASE == QlnCursorFilter::ModeIgnoreCase);
static_assert(QLN_MODE_PARTIAL == QlnCursorFilter::ModePartial);

namespace QlnEng {

namespace {

// The run-time form of a kErrorTexts row. It owns its text, so ErrorText can hand out a reference
// to a std::string rather than build one for each call.
struct TErrorEntry {
  int16_t Code;
  std::string Text;
};

// The table in registration order; the first entry doubles as the text of
// every code without one.
constexpr struct {
  int16_t Code;
  const char* Text;
} kErrorTexts[] = {
    {QlnCode::UnknownErrorText, "Unknown error"},
    {QLN_OK, "No error"},
    {QLN_ERR_CANNOT_OPEN_TABLE, "Cannot open table"},
    {QLN_ERR_OUT_OF_MEMORY, "Out of memory"},
    {QLN_ERR_CANNOT_OPEN_MODULE, "Cannot open module"},
    {QLN_ERR_INVALID_RECORD, "Record is invalid"},
    {QLN_ERR_INVALID_EXPRESSION, "Invalid expression"},
    {QLN_ERR_UNKNOWN_COLUMN, "Unknown table column"},
    {QLN_ERR_NO_RECORD, "The record does not exist"},
    {QLN_ERR_INVALID_PASSWORD, "Invalid password"},
    {QLN_ERR_CANNOT_CREATE_RELATION, "Could not create relation"},
    {QLN_ERR_INVALID_ACCESS, "Invalid access"},
    {QLN_ERR_NO_INDEX, "The index does not exist"},
    {QLN_ERR_INVALID_RELATION_HANDLE, "Invalid relation handle"},
    {QLN_ERR_INVALID_INDEX_DEFINITION, "Invalid index definition"},
    {QLN_ERR_WRONG_CONTEXT, "Function can not be called in this context"},
    {QLN_ERR_CANNOT_DELETE_RECORD, "Could not delete record"},
    {QLN_ERR_RESTRUCTURE_FAILED, "Restructuring relation failed"},
    {QLN_ERR_NO_RECORD_ID, "Relation does not have a record id column"},
    {QLN_ERR_WRONG_COLUMN_TYPE, "Column has not the correct data type"},
    {QLN_ERR_CANNOT_WRITE_RECORD, "Could not write record to table"},
    {QLN_ERR_KEY_VIOLATION, "Record hurts index uniqueness"},
    {QLN_ERR_INDEX_IN_USE, "The index is still in use"},
    {QLN_ERR_READ_ONLY, "The database table is read-only"},
    {QLN_ERR_NOT_NOW, "Table access not possible at this time"},
    {QLN_ERR_INDEX_NOT_AVAILABLE, "Index is not available"},
    {QLN_ERR_RECORD_NULL, "Record is null"},
    {QLN_ERR_RECORD_UNCHANGED, "Record is unchanged"},
    {QLN_ERR_NO_PROCEDURE, "The procedure does not exist"},
    {QLN_ERR_NO_MODULE, "The module does not exist"},
    {QLN_ERR_PROCEDURE_EXISTS, "The procedure already exists"},
    {QLN_ERR_INVALID_IDENTIFIER, "The identifier is not a valid Quillon identifier"},
    {QLN_ERR_INVALID_CONDITION, "Search-condition is invalid"},
    {QLN_ERR_RELATION_OPEN, "The relation is already open"},
    {QLN_ERR_INVALID_QUERY, "The query is not valid"},
    {QLN_ERR_TABLE_LOCKED, "The database table is locked"},
    {QLN_ERR_CANNOT_DELETE_INDEX, "Cannot delete index"},
    {QLN_ERR_CANNOT_CLOSE_RELATION, "Could not close relation"},
    {QLN_ERR_INVALID_EQUATE_JOIN, "Invalid equate join"},
    {QLN_ERR_CANNOT_DELETE_RELATION, "Could not delete relation"},
    {QLN_ERR_NO_RELATION_TABLE, "Relation table (*.rel) not found"},
    {QLN_ERR_CANNOT_CREATE_SESSION, "Could not create session"},
    {QLN_ERR_CANNOT_CREATE_FILE, "File already exists, directory not found or no write access"},
    {QLN_ERR_TRANSFER_ACTIVE, "There is already a blob/memo transfer active"},
    {QLN_ERR_NO_TRANSFER, "There is no active blob/memo transfer"},
    {QLN_ERR_NOT_EDITING, "Record is not in edit mode"},
    {QLN_ERR_DATABASE_NOT_FOUND, "Database not found"},
    {QLN_ERR_SQL_SYNTAX, "The SQL command has an error at row %d, column %d"},
    {QLN_ERR_SQL_EXECUTE, "Cannot execute SQL command"},
    {QLN_ERR_ENGINE, "Error in Quillon Engine"},
    {QLN_ERR_INVALID_TABLE_HANDLE, "The table handle is invalid"},
    {QLN_ERR_INTERNAL, "Internal error"},
    {QLN_ERR_INVALID_STATEMENT_HANDLE, "The statement handle is invalid"},
    {QLN_ERR_MEMO_DAMAGED, "Memo file is damaged"},
    {QLN_ERR_BLOB_DAMAGED, "Blob file is damaged"},
    {QLN_ERR_READ_FAILED, "Error while reading from table"},
    {QLN_ERR_UNSPECIFIED, "Unspecified error"},
    {QLN_ERR_EXPORT_FAILED, "Export failed"},
    {QLN_ERR_IMPORT_FAILED, "Import failed"},
};

// Loads not yet matched by an unload. Only the step from 0 to 1 sets the state up, and only the
// step back to 0 takes it down.
int loadCount = 0;
std::vector<TErrorEntry> errorTable;
// A slot of the statement list: empty, holding a statement, or orphaned
// (no statement, yet not free).
struct TStatementSlot {
  std::unique_ptr<TStatement> Statement;
  bool Orphaned = false;
  bool Free() const { return Statement == nullptr && !Orphaned; }
};
// Null before the first Initialization and after the last Finalization, hence the null tests in
// the routines below. The vector owns the statements through its slots.
std::vector<TStatementSlot>* statements = nullptr;

// The slot of a handle; nullptr outside 1..count.
TStatementSlot* StatementSlot(int16_t stmtHdl) {
  // Handles count from 1 and slots from 0: with three slots, handles 1 to 3 pass and name slots 0
  // to 2. The pointer returned goes into the vector, so it must not be kept across an
  // AddStatement, which may move the slots; the statements themselves stay where they are.
  if (statements == nullptr || stmtHdl < 1 || stmtHdl > static_cast<int32_t>(statements->size())) return nullptr;
  return &(*statements)[static_cast<size_t>(stmtHdl - 1)];
}

void AddErrorMessage(int16_t code, std::string_view text) {
  // The bound equals the capacity that InitErrorMessages reserves, so adding an entry never
  // reallocates. A table grown past ErrorTableSlots fails here at start-up, and the constant must
  // then grow with it.
  rtl::Assert(errorTable.size() < ErrorTableSlots, "QlnEng");
  errorTable.push_back({code, std::string(text.substr(0, 255))});
}

void InitErrorMessages() {
  // Clearing first lets a load that follows a full unload start afresh, since Finalization leaves
  // the old entries in place. References that ErrorText gave out earlier end here.
  errorTable.clear();
  errorTable.reserve(ErrorTableSlots);
  for (const auto& entry : kErrorTexts) AddErrorMessage(entry.Code, entry.Text);
}

}  // namespace

// Searches from the front, so the first of two entries with one code would win. The entry's 16-bit
// code is widened for the comparison, so a large argument is not cut down to a registered code.
// QLN_ERR_BUFFER_TOO_SMALL, for one, has no row and gets the front entry's text.
const std::string& ErrorText(int32_t code) {
  static const std::string unknown = kErrorTexts[0].Text;
  // Before the first Initialization there is no front entry to fall back on, so a static copy of
  // the same text serves.
  if (errorTable.empty()) return unknown;
  for (const auto& entry : errorTable)
    if (entry.Code == code) return entry.Text;
  return errorTable.front().Text;
}

int ErrorCount() { return static_cast<int>(errorTable.size()); }

// The buffer must have room for size + 1 bytes: "No error" with size 2 writes 'N', 'o' and the
// zero, three bytes in all. A longer text is cut without notice, and size 0 still writes the zero.
void CopyText(std::string_view text, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The search for the zero stops at n, because a field filled to its last character has no
// terminator: "abc" in an array of 3 gives all three characters.
std::string InArray(const char* array, size_t n) {
  if (array == nullptr) return {};
  const void* zero = std::memchr(array, 0, n);
  return std::string(array, zero == nullptr ? n : static_cast<size_t>(static_cast<const char*>(zero) - array));
}

QlnSession::TQlnSession* OpenSession(int16_t sessHdl) {
  return QlnSession::Sessions != nullptr ? QlnSession::Sessions->OpenedSession(sessHdl) : nullptr;
}

// Guard calls this after a body that succeeded as well as after one that failed, whenever some
// release is owed. It walks the set of open relations as it stood at the start and skips relations
// without a lock file. The result is discarded so that the outcome here cannot change the answer
// the caller gets.
void GiveBackOwedReleases(int16_t sessHdl) noexcept {
  try {
    QlnSession::TQlnSession* session = OpenSession(sessHdl);
    if (session == nullptr) return;
    const QlnServices::TQlnRltnIdxSet open = session->GetCurrentRltnSet();
    for (QlnServices::TQlnRltnIdx i = 1; i <= QlnRelation::MaxRltnIdx; ++i) {
      if ((open & QlnServices::MakeRltnIdxSetFromIdx(i)) == 0) continue;
      if (QlnRelation::TQlnRelation* relation = session->GetRelation(i); relation != nullptr && relation->LockFile)
        QlnResult::Discard(relation->LockFile->GiveBackOwedRelease(), QlnNet::ReleaseOwed);
    }
  } catch (const std::exception&) {
    // Still owed: the next call gives it back.
  }
}

// Runs inside Guard's catch handlers, so it must let nothing out itself. Without an open session
// there is nowhere to record the error, and only the function's code remains.
void RecordException(int16_t sessHdl, const char* what) noexcept {
  try {
    if (auto* session = OpenSession(sessHdl)) {
      // The code goes in before the text, so that the exception's own words are what LastErrorText
      // holds at the end. An empty text leaves what SetLastError put there.
      session->Services->SetLastError(QlnErr::Exception, "");
      if (what != nullptr && *what != '\0') session->Services->LastErrorText = what;
    }
  } catch (...) {
    // The failure's code is answered whatever happens here.
  }
}

// Tells only that the slot holds a cursor. A cursor whose relation or session is gone still
// passes; WithLiveCursor asks Alive for that.
bool IsValidTableHdl(int16_t tableHdl) {
  return QlnCursor::GetCursor(tableHdl) != nullptr;
}

// The session is found from the handle alone and must be open before the relation is asked about,
// because ReopenOwed is a call on that session. This lookup can therefore open a table as a side
// effect.
QlnRelation::TQlnRelation* ValidRelation(int16_t rltnHdl) {
  if (QlnRelation::DF == nullptr) return nullptr;
  QlnSession::TQlnSession* session = OpenSession(QlnRelation::TRelationList::GetSessionHandle(rltnHdl));
  if (session == nullptr) return nullptr;
  // A table that a restructure left closed opens at the next use of its
  // handle.
  if (!QlnRelation::DF->IsValidRltnHdl(rltnHdl) &&
      !session->ReopenOwed(QlnRelation::TRelationList::GetRltnIdx(rltnHdl)))
    return nullptr;
  // Asked again because the handle may have become valid only through the reopening just above.
  return QlnRelation::DF->IsValidRltnHdl(rltnHdl) ? QlnRelation::DF->GetRelation(rltnHdl) : nullptr;
}

// For handles already checked: a bad one raises an assertion failure. TableSessionHdl answers 0
// instead and suits places where the handle is still unproven, such as the arguments of Guard.
int16_t GetSessHdlFromTableHdl(int16_t tableHdl) {
  rtl::Assert(tableHdl != 0, "QlnEng");
  const QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  rtl::Assert(cursor != nullptr, "QlnEng");
  return QlnRelation::TRelationList::GetSessionHandle(cursor->RltnHdl);
}

QlnSession::TQlnSession* GetSessionOfTableHdl(int16_t tableHdl) {
  const int16_t sessHdl = GetSessHdlFromTableHdl(tableHdl);
  // ExistsSessionHdl is a weaker test than OpenSession's, so the session returned here need not be
  // open.
  if (QlnSession::Sessions == nullptr || !QlnSession::Sessions->ExistsSessionHdl(sessHdl)) return nullptr;
  return QlnSession::Sessions->GetSession(sessHdl);
}

// A refused call leaves out untouched; otherwise its former contents are replaced. A count of 0 is
// valid even with null fields and gives an empty list.
bool InFieldSpecs(const ::TQlnFieldSpec* fields, int16_t count, std::vector<QlnTypes::TQlnFieldSpec>& out) {
  if (count < 0 || (count > 0 && fields == nullptr)) return false;
  out.assign(static_cast<size_t>(count), QlnTypes::TQlnFieldSpec{});
  for (size_t i = 0; i < out.size(); ++i) {
    const ::TQlnFieldSpec& in = fields[i];
    QlnTypes::TQlnFieldSpec& spec = out[i];
    spec.FieldNo = static_cast<uint16_t>(in.FieldNo);
    // The length comes from the engine's record, so the interface's array must be at least as
    // long. The bytes are taken as they are, terminator included; the same holds for the two
    // copies below.
    std::memcpy(spec.Name, in.Name, sizeof spec.Name);
    spec.Flags = in.Flags;
    std::memcpy(spec.Expression, in.Expression, sizeof spec.Expression);
    std::memcpy(spec.Specification, in.Specification, sizeof spec.Specification);
    spec.DataType = in.DataType;
    spec.Size = in.Size;
  }
  return true;
}

int16_t TableSessionHdl(int16_t tableHdl) {
  const QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  return cursor == nullptr ? 0 : QlnRelation::TRelationList::GetSessionHandle(cursor->RltnHdl);
}

// The answer is NotNow even when the handle names no session; only the last error is then left
// out. Callers must test the result before they change anything.
int16_t RefuseInCallback(int16_t sessHdl, const std::string& name) {
  if (!QlnCursor::CallingOut()) return 0;
  if (QlnSession::TQlnSession* session = QlnSession::GetSession(sessHdl); session != nullptr)
    session->Services->SetLastError(QlnErr::BusyInCallback, name);
  return QlnCode::NotNow;
}

QlnRelation::TQlnRelation::TProgress InProgress(TQlnProgressCallback callback) {
  if (callback == nullptr) return {};
  return [callback](int32_t position, int32_t total) {
    // Lives until the callback has returned, so engine calls made from within the callback see
    // CallingOut as true.
    const QlnCursor::TCallingOut out;
    return callback(position, total);
  };
}

namespace {
// The callback of the latest InScanProgress.
TQlnProgressCallback scanProgress = nullptr;

// A plain function pointer cannot carry the caller's callback with it, so the callback comes from
// scanProgress. The local copy keeps it across the call: if scan A's callback starts scan B,
// InScanProgress stores B's callback, and the assignment after the call puts A's back before A
// reports again.
int16_t CallScanProgress(int32_t position, int32_t total) {
  const TQlnProgressCallback own = scanProgress;
  int16_t answer = 0;
  {
    const QlnCursor::TCallingOut out;
    answer = own(position, total);
  }
  scanProgress = own;  // a scan that the callback ran converted its own
  return answer;
}
}  // namespace

QlnCursorFilter::TQlnProgress InScanProgress(TQlnProgressCallback callback) {
  if (callback == nullptr) return nullptr;
  scanProgress = callback;
  return &CallScanProgress;
}

// False for an orphaned slot as well, so WithStatement asks IsOrphanedStmtHdl first to tell a
// deleted session from a bad handle.
bool IsValidStmtHdl(int16_t stmtHdl) {
  const TStatementSlot* slot = StatementSlot(stmtHdl);
  return slot != nullptr && slot->Statement != nullptr;
}

bool IsOrphanedStmtHdl(int16_t stmtHdl) {
  const TStatementSlot* slot = StatementSlot(stmtHdl);
  return slot != nullptr && slot->Orphaned;
}

// Dereferences the slot without a test, so IsValidStmtHdl must have passed first.
TStatement* GetStatement(int16_t stmtHdl) { return StatementSlot(stmtHdl)->Statement.get(); }

// With slot 0 in use, slot 1 empty and slot 2 orphaned, the new statement gets handle 2.
int16_t AddStatement(std::unique_ptr<TStatement> statement) {
  rtl::Assert(statements != nullptr, "QlnEng");
  auto empty = std::find_if(statements->begin(), statements->end(), [](const TStatementSlot& s) { return s.Free(); });
  // Worked out before push_back, which may invalidate the iterator. At the end of the list it
  // equals the old size, the index the new slot will have.
  const auto slot = static_cast<size_t>(empty - statements->begin());
  // Slot 32766 gives handle 32767, the largest int16_t. Beyond that the statement is still owned
  // by the parameter and is freed on return.
  if (slot >= 32767) return 0;
  if (empty == statements->end())
    statements->push_back({std::move(statement), false});
  else
    empty->Statement = std::move(statement);
  return static_cast<int16_t>(slot + 1);
}

// The only way an orphaned slot becomes free again. An empty slot answers false, so deleting a
// handle twice fails the second time unless the slot was taken again in between.
bool DeleteStatement(int16_t stmtHdl) {
  TStatementSlot* slot = StatementSlot(stmtHdl);
  if (slot == nullptr || slot->Free()) return false;
  slot->Statement.reset();
  slot->Orphaned = false;
  return true;
}

void DeleteSessionStatements(int16_t sessHdl) {
  if (statements == nullptr) return;
  for (TStatementSlot& slot : *statements)
    if (slot.Statement != nullptr && slot.Statement->SessionHandle == sessHdl) {
      slot.Statement.reset();
      // Without this mark the slot would count as free, and AddStatement could give the caller's
      // old handle to another statement.
      slot.Orphaned = true;
    }
}

// The session is compared as well as the index, because a relation index counts within its
// session. Orphaned slots hold no statement and do not count.
int32_t CountStatementUsers(int16_t sessHdl, QlnServices::TQlnRltnIdx rltnIdx) {
  if (statements == nullptr) return 0;
  int32_t count = 0;
  for (const TStatementSlot& slot : *statements)
    if (slot.Statement != nullptr && slot.Statement->SessionHandle == sessHdl &&
        QlnServices::InSetRltnIdx(rltnIdx, slot.Statement->RelationSet()))
      ++count;
  return count;
}

void Initialization() {
  if (loadCount++ > 0) return;
  win::Randomize();
  QlnCursor::Browsers.fill(nullptr);
  InitErrorMessages();
  statements = new std::vector<TStatementSlot>();
  // The hooks go in last, when the error table and the statement list they may lead to exist.
  InstallHooks();
}

void Finalization() {
  // An unload without a load returns before the decrement, so the count stays at 0. After two
  // loads, the first unload goes from 2 to 1 and returns; the second reaches 0 and goes on.
  if (loadCount == 0 || --loadCount > 0) return;
  // The reverse of the set-up: the expression language lets go of the hooks before the list goes.
  // Deleting the list frees the statements still in it, and the null pointer afterwards makes
  // later lookups fail their check.
  RemoveHooks();
  QlnStatement::TQlnStatement::ForgetKept(nullptr);
  delete statements;
  statements = nullptr;
}

}  // namespace QlnEng

// --- The frame's exported functions

extern "C" {

// Returns a constant, so it needs neither Guard nor a prior Initialization.
int16_t QlnGetVersion(void) { return QlnEng::InterfaceVersion; }

void QlnGetErrorMsg(int32_t Code, char* Buffer, int32_t Size) {
  // No session takes part, so Guard gets handle 0. The body answers 0 only because Guard needs a
  // result, which is dropped here. The text is copied as registered, placeholders such as %d
  // included.
  QlnEng::Guard(0, 0, [&] {
    QlnEng::CopyText(QlnEng::ErrorText(Code), Buffer, Size);
    return 0;
  });
}

}  // extern "C"
