#include "QlnImportExport.h"

#include <algorithm>
#include <cstring>

#include "sessions/QlnCursor.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace QlnImportExport {

namespace dt = QlnDataFile;

namespace {

// The condition holds for the cursor's current row (an empty code always).
bool Passes(QlnCursor::TQlnCursor& cursor, const std::string& code) {
  if (code.empty()) return true;
  QlnRelation::TQlnRelation* r = cursor.Relation();
  QlnSession::TQlnSession& session = *cursor.Session;
  QlnCursor::TRelationLoan loan(*r);
  r->DataFile->RecBuffer = cursor.RecBuffer;
  r->DataFile->CurRecNo = cursor.GetRecordNo();
  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(cursor.RltnIdx);
  int16_t error = 0;
  uint16_t h = 0;
  const bool pass = session.Services->Solver->X_Passt(code, 3, {}, error, h);
  session.SetPrimaryRelation(savedPrimary);
  return pass;
}

// Copies the cursor's current row into the values of the table's current
// row; false when a value cannot be read.
bool CopyRow(QlnCursor::TQlnCursor& cursor, QlnExtTable::TExternalTable& table, std::vector<uint8_t>& record) {
  record.assign(static_cast<size_t>(std::max(cursor.GetRecordSize(), 1)), 0);
  if (cursor.GetRecord(record.data()) != 0) return false;
  std::string text;
  char buffer[512];
  for (int32_t col = 1; col <= cursor.GetCountFields(); ++col) {
    text.clear();
    const int16_t type = cursor.GetDataType(col);
    if (type == dt::ctBlob) {
      // empty
    } else if (type == dt::ctMemo) {
      if (cursor.GetMemo(col, text) < 0) return false;
    } else if (type == dt::ctWideMemo) {
      if (cursor.GetBlob(col, text) < 0) return false;
    } else {
      bool isSet = false;
      std::memset(buffer, 0, sizeof buffer);
      if (cursor.GetRecordField(record.data(), col, QlnRelation::gfText, buffer, 256, isSet) != 0) return false;
      text.assign(buffer, strnlen(buffer, 256));
      if (type == dt::ctSmallInt || type == dt::ctFloat || type == dt::ctByte || type == dt::ctInteger)
        text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    }
    table.SetFieldString(col - 1, text);
  }
  return true;
}

}  // namespace

int32_t ExportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, const std::u16string& condition,
                    QlnCursorFilter::TQlnProgress progress, std::string* errorPosText) {
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  if (cursor == nullptr || !cursor->Alive()) return ErrInvalidTableHandle;
  QlnSession::TQlnSession& session = *cursor->Session;
  QlnServices::TQlnServices& services = *session.Services;

  std::string code;
  if (!condition.empty() && cursor->TokenizeSelection(code, condition) != 0) return ErrExportFailed;
  const QlnServices::TQlnRltnIdxSet locks = cursor->GetBrowseFiles() | (QlnServices::TQlnRltnIdxSet{1} << cursor->RltnIdx);
  if (const int16_t e = session.AcquireLocks(locks, false); e != 0) {
    if (services.LastError == 0) services.SetLastError(static_cast<int16_t>(e < 0 ? -e : e), "");
    return ErrExportFailed;
  }

  const int32_t total = std::max(cursor->GetRowCount(), 0);
  const int32_t step = std::max(total / 100, 1);
  if (progress) progress(0, total);
  int16_t error = 0;
  int32_t exported = 0;
  int32_t position = 0;
  std::vector<uint8_t> record;
  try {
    table.Writing = true;
    table.Open();
    session.BreakRequested = false;
    for (int16_t rc = cursor->First(); !session.BreakRequested;) {
      if (rc == QlnCursor::ErrNoRecord) break;
      if (rc < 0) {  // a read failure cuts the export short: reported
        error = 2;
        break;
      }
      if (Passes(*cursor, code)) {
        table.Append();
        if (!CopyRow(*cursor, table, record)) {
          error = 2;
          break;
        }
        table.Post();
        ++exported;
      }
      ++position;
      if (progress && position % step == 0) session.BreakRequested = progress(position, total) == 1;
      rc = cursor->Next();
    }
    table.Close();
  } catch (const std::exception&) {
    error = 3;
    try {
      table.Close();
    } catch (const std::exception&) {  // the first failure is the one reported
    }
  }
  if (progress) progress(position, total);
  session.ReleaseLocks(locks, false);

  int32_t result = exported;
  if (session.BreakRequested && error == 0) {
    services.SetLastError(114, "");
  } else if (error != 0) {
    services.SetLastError(error, table.TableName());
    if (errorPosText) *errorPosText = "Erfolgreich exportiert: " + std::to_string(exported);
    result = ErrExportFailed;
  }
  session.BreakRequested = false;
  return result;
}

}  // namespace QlnImportExport
