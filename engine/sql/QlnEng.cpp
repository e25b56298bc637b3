#include "sql/QlnEng.h"

#include <algorithm>
#include <cstring>

#include "foundation/QlnError.h"
#include "platform/WinClock.h"
#include "sessions/QlnCursor.h"
#include "sql/quillon.h"

namespace QlnEng {

namespace {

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
    {1, "Unknown error"},
    {0, "No error"},
    {-1, "Cannot open table"},
    {-2, "Out of memory"},
    {-3, "Cannot open module"},
    {-5, "Record is invalid"},
    {-7, "Invalid expression"},
    {-10, "Unknown table column"},
    {-11, "The record does not exist"},
    {-12, "Invalid password"},
    {-14, "Could not create relation"},
    {-15, "Invalid access"},
    {-16, "The index does not exist"},
    {-17, "Invalid relation handle"},
    {-18, "Invalid index definition"},
    {-19, "Function can not be called in this context"},
    {-20, "Could not delete record"},
    {-21, "Restructuring relation failed"},
    {-22, "Relation does not have a record id column"},
    {-23, "Column has not the correct data type"},
    {-25, "Could not write record to table"},
    {-26, "Record hurts index uniqueness"},
    {-27, "The index is still in use"},
    {-30, "The database table is read-only"},
    {-31, "Table access not possible at this time"},
    {-32, "Index is not available"},
    {-33, "Record is null"},
    {-38, "Record is unchanged"},
    {-40, "The procedure does not exist"},
    {-41, "The module does not exist"},
    {-42, "The procedure already exists"},
    {-43, "The identifier is not a valid Quillon identifier"},
    {-44, "Search-condition is invalid"},
    {-45, "The relation is already open"},
    {-46, "The query is not valid"},
    {-47, "The database table is locked"},
    {-48, "Cannot delete index"},
    {-49, "Could not close relation"},
    {-50, "Invalid equate join"},
    {-51, "Could not delete relation"},
    {-52, "Relation table (*.rel) not found"},
    {-53, "Could not create session"},
    {-54, "File already exists, directory not found or no write access"},
    {-55, "There is already a blob/memo transfer active"},
    {-56, "There is no active blob/memo transfer"},
    {-57, "Record is not in edit mode"},
    {-58, "Database not found"},
    {-59, "The SQL command has an error at row %d, column %d"},
    {-60, "Cannot execute SQL command"},
    {-100, "Error in Quillon Engine"},
    {-101, "The table handle is invalid"},
    {-102, "Internal error"},
    {-104, "The statement handle is invalid"},
    {-201, "Error while reading from table"},
    {-203, "Unspecified error"},
    {-204, "Export failed"},
    {-205, "Import failed"},
};

int loadCount = 0;
std::vector<TErrorEntry> errorTable;
// A slot of the statement list: empty, holding a statement, or orphaned
// (no statement, yet not free).
struct TStatementSlot {
  std::unique_ptr<TStatement> Statement;
  bool Orphaned = false;
  bool Free() const { return Statement == nullptr && !Orphaned; }
};
std::vector<TStatementSlot>* statements = nullptr;

// The slot of a handle; nullptr outside 1..count.
TStatementSlot* StatementSlot(int16_t stmtHdl) {
  if (statements == nullptr || stmtHdl < 1 || stmtHdl > static_cast<int32_t>(statements->size())) return nullptr;
  return &(*statements)[static_cast<size_t>(stmtHdl - 1)];
}

void AddErrorMessage(int16_t code, std::string_view text) {
  rtl::Assert(errorTable.size() < ErrorTableSlots, "QlnEng");
  errorTable.push_back({code, std::string(text.substr(0, 255))});
}

void InitErrorMessages() {
  errorTable.clear();
  errorTable.reserve(ErrorTableSlots);
  for (const auto& entry : kErrorTexts) AddErrorMessage(entry.Code, entry.Text);
}

}  // namespace

const std::string& ErrorText(int32_t code) {
  static const std::string unknown = kErrorTexts[0].Text;
  if (errorTable.empty()) return unknown;
  for (const auto& entry : errorTable)
    if (entry.Code == code) return entry.Text;
  return errorTable.front().Text;
}

int ErrorCount() { return static_cast<int>(errorTable.size()); }

void CopyText(std::string_view text, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string InArray(const char* array, size_t n) {
  if (array == nullptr) return {};
  const void* zero = std::memchr(array, 0, n);
  return std::string(array, zero == nullptr ? n : static_cast<size_t>(static_cast<const char*>(zero) - array));
}

QlnSession::TQlnSession* OpenSession(int16_t sessHdl) {
  if (QlnSession::Sessions == nullptr || !QlnSession::Sessions->ValidSessionHdl(sessHdl)) return nullptr;
  return QlnSession::Sessions->GetSession(sessHdl);
}

void RecordException(int16_t sessHdl, const char* what) noexcept {
  try {
    if (auto* session = OpenSession(sessHdl)) {
      session->Services->SetLastError(EngineErrException, "");
      if (what != nullptr && *what != '\0') session->Services->LastErrorText = what;
    }
  } catch (...) {
    // The failure's code is answered whatever happens here.
  }
}

bool IsValidTableHdl(int16_t tableHdl) {
  return QlnCursor::GetCursor(tableHdl) != nullptr;
}

QlnRelation::TQlnRelation* ValidRelation(int16_t rltnHdl) {
  if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(rltnHdl)) return nullptr;
  if (OpenSession(QlnRelation::TRelationList::GetSessionHandle(rltnHdl)) == nullptr) return nullptr;
  return QlnRelation::DF->GetRelation(rltnHdl);
}

int16_t GetSessHdlFromTableHdl(int16_t tableHdl) {
  rtl::Assert(tableHdl != 0, "QlnEng");
  const QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  rtl::Assert(cursor != nullptr, "QlnEng");
  return QlnRelation::TRelationList::GetSessionHandle(cursor->RltnHdl);
}

QlnSession::TQlnSession* GetSessionOfTableHdl(int16_t tableHdl) {
  const int16_t sessHdl = GetSessHdlFromTableHdl(tableHdl);
  if (QlnSession::Sessions == nullptr || !QlnSession::Sessions->ExistsSessionHdl(sessHdl)) return nullptr;
  return QlnSession::Sessions->GetSession(sessHdl);
}

bool InFieldSpecs(const ::TQlnFieldSpec* fields, int16_t count, std::vector<QlnTypes::TQlnFieldSpec>& out) {
  if (count < 0 || (count > 0 && fields == nullptr)) return false;
  out.assign(static_cast<size_t>(count), QlnTypes::TQlnFieldSpec{});
  for (size_t i = 0; i < out.size(); ++i) {
    const ::TQlnFieldSpec& in = fields[i];
    QlnTypes::TQlnFieldSpec& spec = out[i];
    spec.FieldNo = static_cast<uint16_t>(in.FieldNo);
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

QlnRelation::TQlnRelation::TProgress InProgress(TQlnProgressCallback callback) {
  if (callback == nullptr) return {};
  return [callback](int32_t position, int32_t total) { return callback(position, total); };
}

bool IsValidStmtHdl(int16_t stmtHdl) {
  const TStatementSlot* slot = StatementSlot(stmtHdl);
  return slot != nullptr && slot->Statement != nullptr;
}

bool IsOrphanedStmtHdl(int16_t stmtHdl) {
  const TStatementSlot* slot = StatementSlot(stmtHdl);
  return slot != nullptr && slot->Orphaned;
}

TStatement* GetStatement(int16_t stmtHdl) { return StatementSlot(stmtHdl)->Statement.get(); }

int16_t AddStatement(std::unique_ptr<TStatement> statement) {
  rtl::Assert(statements != nullptr, "QlnEng");
  auto empty = std::find_if(statements->begin(), statements->end(), [](const TStatementSlot& s) { return s.Free(); });
  const auto slot = static_cast<size_t>(empty - statements->begin());
  if (slot >= 32767) return 0;
  if (empty == statements->end())
    statements->push_back({std::move(statement), false});
  else
    empty->Statement = std::move(statement);
  return static_cast<int16_t>(slot + 1);
}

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
      slot.Orphaned = true;
    }
}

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
  InstallHooks();
}

void Finalization() {
  if (loadCount == 0 || --loadCount > 0) return;
  RemoveHooks();
  delete statements;
  statements = nullptr;
}

}  // namespace QlnEng

// --- The frame's exported functions

extern "C" {

int16_t QlnGetVersion(void) { return QlnEng::InterfaceVersion; }

void QlnGetErrorMsg(int32_t Code, char* Buffer, int32_t Size) {
  QlnEng::Guard(0, 0, [&] {
    QlnEng::CopyText(QlnEng::ErrorText(Code), Buffer, Size);
    return 0;
  });
}

}  // extern "C"
