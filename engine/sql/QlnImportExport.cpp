#include "QlnImportExport.h"

#include <algorithm>
#include <cstring>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "sessions/QlnCursor.h"
#include "tables/Qln00.h"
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
// row; false when a value cannot be read. types: the cursor's column
// types, from column 1; text: a buffer for memos kept from row to row.
bool CopyRow(QlnCursor::TQlnCursor& cursor, QlnExtTable::TExternalTable& table, const std::vector<int16_t>& types,
             std::vector<uint8_t>& own, std::string& text) {
  int16_t made = 0;
  // The record in place when the cursor holds one, else a copy in own.
  const uint8_t* record = cursor.CurrentRecord(own, made);
  if (made != 0) return false;
  char buffer[512];
  for (int32_t col = 1; col <= static_cast<int32_t>(types.size()); ++col) {
    const int16_t type = types[static_cast<size_t>(col - 1)];
    std::string_view value;
    if (type == dt::ctBlob) {
      // empty
    } else if (type == dt::ctMemo || type == dt::ctWideMemo) {
      text.clear();
      if ((type == dt::ctMemo ? cursor.GetMemo(col, text) : cursor.GetBlob(col, text)) < 0) return false;
      value = text;
    } else {
      bool isSet = false;
      // A value is written with its end (a text) or its length first (a
      // counted one); one that is not set is written as nothing.
      buffer[0] = 0;
      // Auto-increment, link and enumeration numbers have no zero-terminated
      // text form: they are read as a counted string.
      const bool counted = type == dt::ctAutoInc || type == dt::ctLink || type == dt::ctEnum;
      if (cursor.GetRecordField(record, col, counted ? QlnRelation::gfShortString : QlnRelation::gfText,
                                buffer, 256, isSet) != 0)
        return false;
      // The text goes straight from the buffer into the row.
      if (counted)
        value = std::string_view(buffer + 1, static_cast<uint8_t>(buffer[0]));
      else
        value = std::string_view(buffer, strnlen(buffer, 256));
      if (type == dt::ctSmallInt || type == dt::ctFloat || type == dt::ctByte || type == dt::ctInteger || counted)
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    }
    table.SetFieldString(col - 1, value);
  }
  return true;
}

}  // namespace

int32_t ExportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, const std::u16string& condition,
                    QlnCursorFilter::TQlnProgress progress, std::string* errorPosText) {
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  if (cursor == nullptr || !cursor->Alive()) return QlnCode::InvalidTableHdl;
  QlnSession::TQlnSession& session = *cursor->Session;
  QlnServices::TQlnServices& services = *session.Services;

  std::string code;
  if (!condition.empty() && cursor->TokenizeSelection(code, condition) != 0) return QlnCode::ExportFailed;
  const QlnServices::TQlnRltnIdxSet locks = cursor->GetBrowseFiles() | (QlnServices::TQlnRltnIdxSet{1} << cursor->RltnIdx);
  if (const int16_t e = session.AcquireLocks(locks, false); e != 0) {
    if (services.LastError == 0) services.SetLastError(QlnResult::ErrorNumber(e), "");
    return QlnCode::ExportFailed;
  }

  const int32_t total = std::max(cursor->GetRowCount(), 0);
  const int32_t step = std::max(total / 100, 1);
  if (progress) progress(0, total);
  int16_t error = 0;
  int32_t exported = 0;
  int32_t position = 0;
  std::vector<uint8_t> record;
  std::string text;
  std::vector<int16_t> types(static_cast<size_t>(std::max<int32_t>(cursor->GetCountFields(), 0)));
  for (size_t i = 0; i < types.size(); ++i) types[i] = cursor->GetDataType(static_cast<int32_t>(i + 1));
  try {
    table.Writing = true;
    table.Open();
    session.BreakRequested = false;
    for (int16_t rc = cursor->First(); !session.BreakRequested;) {
      if (rc == QlnCode::NoRecord) break;
      if (rc < 0) {  // a read failure cuts the export short: reported
        error = 2;
        break;
      }
      if (Passes(*cursor, code)) {
        table.Append();
        if (!CopyRow(*cursor, table, types, record, text)) {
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
  QlnResult::Discard(session.ReleaseLocks(locks, false), QlnNet::ReleaseOwed);

  int32_t result = exported;
  if (session.BreakRequested && error == 0) {
    services.SetLastError(QlnErr::OperationCanceled, "");
  } else if (error != 0) {
    services.SetLastError(error, table.TableName());
    if (errorPosText) *errorPosText = "Erfolgreich exportiert: " + std::to_string(exported);
    result = QlnCode::ExportFailed;
  }
  session.BreakRequested = false;
  return result;
}

namespace {

using QlnRelation::TQlnRelation;

// Source column s holds the stored bytes of a wide memo (only a source that
// declares its columns' types can say so).
bool WideSource(QlnExtTable::TExternalTable& table, int32_t s) {
  try {
    return table.GetColumnType(s) == dt::ctWideMemo;
  } catch (const std::exception&) {
    return false;
  }
}

// One import run: the target relation, the source and the state of the
// loop.
class TImport {
 public:
  TImport(QlnCursor::TQlnCursor& cursor, TQlnRelation& target, QlnExtTable::TExternalTable& source,
          TQlnBatchMode mode, const std::vector<int16_t>& map, const std::string& code)
      : cursor_(cursor), r_(target), source_(source), mode_(mode), map_(map), code_(code) {}

  // Maps every target field to its source column (-1: not imported) once
  // the source is open.
  void Prepare() {
    const uint16_t fields = r_.GetFieldCount();
    sourceOf_.assign(fields + 1u, -1);
    wide_.assign(fields + 1u, false);
    const int32_t columns = source_.GetColumnCount();
    for (uint16_t f = 1; f <= fields && f <= map_.size(); ++f) {
      const int32_t s = map_[f - 1u] - 1;
      if (s < 0 || s >= columns) continue;
      const uint8_t type = r_.DataFile->Column(r_.GetFieldIndex(f)).DataType;
      if (type == dt::ctAutoInc) continue;
      sourceOf_[f] = s;
      wide_[f] = type == dt::ctWideMemo && WideSource(source_, s);
    }
  }

  // Empties the table record by record (inside the transaction, so that a
  // rollback brings every record back): 0 or an engine error number.
  int16_t Empty() {
    bool notAdvanced = false;
    while (r_.DataFile->RecCount > 0) {
      r_.DataFile->CurRecNo = r_.DataFile->RecCount;
      if (const int16_t e = r_.DelRec(false, false, cursor_.TableHdl, notAdvanced); e != 0)
        return QlnResult::ErrorNumber(e);
    }
    return 0;
  }

  // Applies the source's current row: 0, or an engine error number that
  // ends the import (last error set).
  int16_t Row() {
    r_.DataFile->NewDat();
    r_.DataFile->CurRecNo = 0;
    switch (Fill()) {
      case TFill::Failed:
        r_.FreeNewChains();
        return pending_;
      case TFill::NotConverted:
        // Counted; no part of the row is applied.
        r_.FreeNewChains();
        ++errorCount_;
        return 0;
      case TFill::Done:
        break;
    }
    if (!code_.empty() && !Passes()) {
      r_.FreeNewChains();
      return 0;
    }
    session().Services->SetLastError(0, "");
    const int32_t match = mode_ == tbmUpdate || mode_ == tbmAppendUpdate || mode_ == tbmDelete ? FindMatch() : 0;
    if (match < 0) {
      r_.FreeNewChains();
      return QlnResult::ErrorNumber(match);
    }
    if (match == 0) {
      if (mode_ == tbmUpdate || mode_ == tbmDelete) {
        r_.FreeNewChains();
        return 0;
      }
      return Append();
    }
    // The chains written for the candidate go; a replacement writes its
    // own into the matched record.
    r_.FreeNewChains();
    return mode_ == tbmDelete ? Delete(match) : Replace(match);
  }

  int32_t Applied() const { return applied_; }
  int32_t ErrorCount() const { return errorCount_; }
  const std::string& LastValue() const { return lastValue_; }

 private:
  enum class TFill { Done, NotConverted, Failed };

  QlnSession::TQlnSession& session() { return *cursor_.Session; }

  // The imported values into the record buffer over what it holds.
  TFill Fill() {
    for (uint16_t f = 1; f < sourceOf_.size(); ++f) {
      const int32_t s = sourceOf_[f];
      if (s < 0) continue;
      // The value read last stays for the message of a failure.
      std::string& text = lastValue_;
      source_.CopyFieldString(s, text);
      const uint16_t c = r_.GetFieldIndex(f);
      int16_t e = 0;
      switch (r_.DataFile->Column(c).DataType) {
        case dt::ctMemo:
          e = r_.WriteMemoString(nullptr, f, text);
          break;
        case dt::ctBlob:
          e = r_.WriteBlobData(nullptr, f, text);
          break;
        case dt::ctWideMemo:
          e = r_.WriteBlobDataWide(nullptr, f, wide_[f] ? QlnExtTable::WideValueText(text) : rtl::AnsiToWide(text));
          break;
        default: {
          const std::string_view value = std::string_view(text).substr(0, 255);
          // A blank text leaves the column empty (null where it can be).
          if (r_.DataFile->SetAsString(r_.DataFile->RecBuffer.data(), c, value) != 0 &&
              value.find_first_not_of(' ') != std::string_view::npos)
            return TFill::NotConverted;
          continue;
        }
      }
      if (e != 0) {
        pending_ = QlnResult::ErrorNumber(e);
        session().Services->SetLastError(pending_, r_.DataFile->GetFileName());
        return TFill::Failed;
      }
    }
    return TFill::Done;
  }

  // The condition over the record buffer as a new record.
  bool Passes() {
    QlnSession::TQlnSession& s = session();
    int16_t error = 0;
    uint16_t h = 0;
    return s.Services->Solver->X_Passt(code_, 3, {}, error, h);
  }

  // The record whose key in the cursor's current index equals the record
  // buffer's in every part: its number, 0 for none (or no index access),
  // or a negative code.
  int32_t FindMatch() {
    if (cursor_.AccessKind != QlnRelation::IndexZgr || cursor_.IndexNo == 0 ||
        !r_.CheckIndexOpen(cursor_.IndexNo, false))
      return 0;
    Qln00::TIndexFile& file = *r_.IndexFiles[cursor_.IndexNo];
    QlnRelation::TKeyBuffer key{};
    Qln00::MachIndex(r_, r_.DataFile->RecBuffer.data(), file.Header.Vector, 0, key);
    QlnRelation::TKeyBuffer found = key;
    const int16_t code = file.Suche_Index(found);
    if (code < 0) {
      session().Services->SetLastError(QlnResult::ErrorNumber(code), file.Name);
      return code;
    }
    return code == 0 && Qln00::Gleicher_Index(r_, key, found, file.Header.Vector) ? Qln00::KeyRecNo(found) : 0;
  }

  int16_t Append() {
    int16_t e = r_.DataFile->HasAutoInc ? r_.SetAutoNum() : 0;
    if (e == 0) {
      r_.BerechneFormeln(nullptr, false);
      e = r_.AppendRec(false, cursor_.TableHdl);
    }
    return Done(e);
  }

  // The imported columns of record recNo take the row's values; the others
  // keep theirs.
  int16_t Replace(int32_t recNo) {
    r_.DataFile->CurRecNo = recNo;
    if (const int16_t e = r_.ReadRec(recNo); e != 0) return Done(e);
    const std::vector<uint8_t> old = r_.DataFile->RecBuffer;
    if (Fill() != TFill::Done) {
      // The same texts converted a moment ago; only a memo write fails here.
      r_.FreeNewChains();
      r_.DataFile->RecBuffer = old;
      return pending_ != 0 ? pending_ : int16_t{QlnErr::ReadError};
    }
    bool changed = false;
    const int16_t e = r_.ReplaceRecord(old.data(), changed, true, true, true, cursor_.TableHdl);
    if (e != 0) r_.DataFile->RecBuffer = old;
    return Done(e);
  }

  int16_t Delete(int32_t recNo) {
    r_.DataFile->CurRecNo = recNo;
    bool notAdvanced = false;
    return Done(r_.DelRec(false, false, cursor_.TableHdl, notAdvanced));
  }

  // Counts a change done; a failure's chains go and its error stays.
  int16_t Done(int16_t e) {
    if (e == 0) {
      ++applied_;
      return 0;
    }
    r_.FreeNewChains();
    const int16_t number = QlnResult::ErrorNumber(e);
    if (session().Services->LastError == 0) session().Services->SetLastError(number, r_.DataFile->GetFileName());
    return number;
  }

  QlnCursor::TQlnCursor& cursor_;
  TQlnRelation& r_;
  QlnExtTable::TExternalTable& source_;
  TQlnBatchMode mode_;
  const std::vector<int16_t>& map_;
  const std::string& code_;
  std::vector<int32_t> sourceOf_;
  std::vector<bool> wide_;
  int32_t applied_ = 0;
  int32_t errorCount_ = 0;
  int16_t pending_ = 0;
  std::string lastValue_;
};

}  // namespace

int32_t ImportTable(int16_t tableHdl, QlnExtTable::TExternalTable& table, TQlnBatchMode mode,
                    const std::vector<int16_t>& map, const std::u16string& condition, bool useTransaction,
                    QlnCursorFilter::TQlnProgress progress, int32_t& errorCount, std::string* errorPosText) {
  errorCount = 0;
  QlnCursor::TQlnCursor* cursor = QlnCursor::GetCursor(tableHdl);
  if (cursor == nullptr || !cursor->Alive()) return QlnCode::InvalidTableHdl;
  QlnSession::TQlnSession& session = *cursor->Session;
  QlnServices::TQlnServices& services = *session.Services;
  TQlnRelation* target = cursor->Relation();
  if (!cursor->CanModify() || target == nullptr) {
    services.SetLastError(QlnErr::IllegalOperation, target != nullptr ? target->DataFile->GetFileName() : "");
    return QlnCode::ReadOnly;
  }
  TQlnRelation& r = *target;
  if (mode > tbmDelete) {
    services.SetLastError(QlnErr::InvalidAccess, "");
    return QlnCode::ImportFailed;
  }

  const QlnServices::TQlnRltnIdx savedPrimary = session.GetPrimaryRelation();
  session.SetPrimaryRelation(cursor->RltnIdx);
  std::string code;
  if (!condition.empty() && cursor->TokenizeSelection(code, condition) != 0) {
    session.SetPrimaryRelation(savedPrimary);
    return QlnCode::ImportFailed;
  }

  QlnCursor::TRelationLoan loan(r);
  r.AccessKind = QlnRelation::NummerZgr;
  const bool checked = r.LockFile->CheckUpdates;
  r.LockFile->CheckUpdates = false;
  session.BreakRequested = false;

  TImport run(*cursor, r, table, mode, map, code);
  int16_t error = 0;
  bool locked = false;
  bool numbering = false;
  bool transaction = false;
  bool exception = false;
  try {
    table.Writing = false;
    table.Open();
    const int32_t size = table.GetSize();
    if (progress) progress(0, size);
    if (const int16_t e = r.WaitWrite(); e != 0) {
      error = QlnResult::ErrorNumber(e);
      services.SetLastError(error, r.DataFile->GetFileName());
    } else {
      locked = true;
      r.DataFile->DoGetFileSize();
      // The auto-increment counter's sub-lock is held for the whole import:
      // each record numbered then only counts a level of it, with no look
      // at the lock file.
      if (r.DataFile->HasAutoInc) {
        if (const int16_t e = r.SetFlag(QlnNet::F_Auto, true, false); e != 0) {
          error = QlnResult::ErrorNumber(e);
          services.SetLastError(error, r.DataFile->GetFileName());
        } else {
          numbering = true;
        }
      }
      // Emptying the table runs in a transaction whatever the caller asked
      // for: a copy that fails never leaves the table emptied.
      if (error == 0 && (useTransaction || mode == tbmCopy)) {
        if (const int16_t e = r.StartTransAktion(); e != 0) {
          error = QlnResult::ErrorNumber(e);
          services.SetLastError(error, r.DataFile->GetFileName());
        } else {
          transaction = true;
        }
      }
    }
    if (error == 0 && mode == tbmCopy) error = run.Empty();
    if (error == 0) {
      run.Prepare();
      table.First();
      while (error == 0 && !session.BreakRequested && !table.Eof()) {
        error = run.Row();
        if (progress) session.BreakRequested = progress(table.GetPosition(), size) == 1;
        if (error == 0) table.Next();
      }
    }
    table.Close();
  } catch (const std::exception&) {
    exception = true;
    error = QlnErr::ReadError;
    // The chains written for a row the source failed in go with it.
    r.FreeNewChains();
    try {
      table.Close();
    } catch (const std::exception&) {  // the first failure is the one reported
    }
  }
  if (numbering) QlnResult::Discard(r.SetFlag(QlnNet::F_Auto, false, false), QlnNet::ReleaseOwed);
  errorCount = run.ErrorCount();

  int32_t result = run.Applied();
  // Without the write lock nothing was imported, and nothing is written.
  if (const int16_t flushed = locked ? r.FlushChecked(true) : int16_t{0}; flushed != 0 && error == 0) {
    error = flushed;
    // A count that cannot be written leaves the records past the file's
    // count to no one: this session takes the file's count, as any other
    // does, so that a retry stores them once.
    if (!transaction) r.DataFile->DoGetFileSize();
  }
  if (error != 0 || session.BreakRequested || run.Applied() > 0) {
    if (r.SetDirtyBrowsersProc) r.SetDirtyBrowsersProc(services.SessionHandle, r.RltnIdx, 0);
  }
  if (error == 0 && !session.BreakRequested) {
    if (progress) progress(100, 100);
  } else {
    if (transaction) r.StartRollBack();
    if (session.BreakRequested && error == 0) {
      services.SetLastError(QlnErr::OperationCanceled, "");
    } else {
      if (exception) services.SetLastError(error, table.TableName());
      else if (services.LastError == 0) services.SetLastError(error, "");
      if (errorPosText) {
        std::string value = run.LastValue();
        if (value.size() > MaxErrorValueLength) value.resize(MaxErrorValueLength);
        *errorPosText = "Erfolgreich importiert: " + std::to_string(run.Applied()) + ", Feld: " + value;
      }
      result = QlnCode::ImportFailed;
    }
  }
  // What was imported counts only once it is committed (the last error
  // says why it was not).
  const int16_t ended = transaction ? r.EndTransAktion() : 0;
  const int16_t released = locked ? r.EndWrite() : 0;
  if ((ended != 0 || released != 0) && result >= 0) result = QlnCode::ImportFailed;
  r.LockFile->CheckUpdates = checked;
  session.BreakRequested = false;
  session.SetPrimaryRelation(savedPrimary);
  return result;
}

}  // namespace QlnImportExport
