#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBatchMove.h"

#include <algorithm>

#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFile.h"

namespace QlnBatchMove {

using QlnRelation::TQlnRelation;

namespace {
constexpr const char* kUnit = "QlnBatchMove";
// Engine error 114, "Operation canceled".

// The source's walk: its own order, or, for a source on the target table,
// the record numbers of its rows taken before the first append.
class TSourceRows {
 public:
  TSourceRows(QlnCursor::TQlnCursor& source, bool snapshot) : source_(source), snapshot_(snapshot) {}

  // 0 positioned, 1 no (further) row, or the source's negative code.
  int32_t First() {
    if (snapshot_) {
      const int32_t total = source_.GetRowCount();
      for (int32_t r = Step(source_.First()); r == 0 && static_cast<int32_t>(rows_.size()) < total;
           r = Step(source_.MoveBy(1)))
        rows_.push_back(source_.GetRecordNo());
      next_ = 0;
      return Next();
    }
    return Step(source_.First());
  }
  int32_t Next() {
    if (!snapshot_) return Step(source_.MoveBy(1));
    if (next_ >= rows_.size()) return 1;
    const int32_t r = source_.SetRecordNo(rows_[next_++]);
    return r > 0 ? 0 : r;
  }

 private:
  // First answers 1 when positioned, MoveBy 0 (a table cursor) or 1 (a
  // result set); -11 is the end of the rows.
  static int32_t Step(int32_t r) { return r >= 0 ? 0 : (r == QlnCode::NoRecord ? 1 : r); }

  QlnCursor::TQlnCursor& source_;
  bool snapshot_;
  std::vector<int32_t> rows_;
  size_t next_ = 0;
};

// The form a value goes in from a source column of type from to a target
// column of type to: a wide text whole (255 characters and the
// terminator); a number from a column of its own type as the number (the
// text of one with a fraction keeps 15 decimals: smaller values would go,
// large ones lose digits); any other value as a short string.
uint16_t CopyFormat(uint8_t to, int16_t from) {
  if (to == QlnDataFile::ctWideString) return QlnRelation::gfWideText;
  if (from != to) return QlnRelation::gfShortString;
  switch (to) {
    case QlnDataFile::ctFloat:
      return QlnRelation::gfDouble;
    case QlnDataFile::ctSmallInt:
    case QlnDataFile::ctByte:
    case QlnDataFile::ctInteger:
      return QlnRelation::gfInteger;
    case QlnDataFile::ctInt64:
      return QlnRelation::gfInt64;
    default:
      return QlnRelation::gfShortString;
  }
}

// Copies the mapped fields of the source's current row into the target's
// record buffer: 0 or a memo or blob transfer's negative code.
int32_t CopyRow(QlnCursor::TQlnCursor& source, TQlnRelation& target, const std::vector<int16_t>& fieldMap,
                std::vector<uint8_t>& columns) {
  columns.assign(static_cast<size_t>(std::max(source.GetRecordSize(), 0)), 0);
  source.GetRecord(columns.data());
  const uint16_t fields = target.GetFieldCount();
  for (uint16_t i = 1; i <= fields && i <= fieldMap.size(); ++i) {
    const int16_t c = fieldMap[i - 1];
    if (c <= 0) continue;
    const uint8_t type = target.GetDataType(i);
    switch (type) {
      case QlnDataFile::ctAutoInc:
      case QlnDataFile::ctLink:
      case QlnDataFile::ctRelation:
        break;
      case QlnDataFile::ctMemo:
      case QlnDataFile::ctBlob: {
        if (source.GetDataType(c) != type) break;
        std::string data;
        const bool memo = type == QlnDataFile::ctMemo;
        int32_t r = memo ? source.GetMemo(c, data) : source.GetBlob(c, data);
        if (r >= 0) r = memo ? target.WriteMemoString(nullptr, i, data) : target.WriteBlobData(nullptr, i, data);
        if (r != 0) return QlnResult::NegatedCode(r);
        break;
      }
      default: {
        uint8_t value[2 * 256] = {};
        bool isSet = false;
        const uint16_t format = CopyFormat(type, source.GetDataType(c));
        if (source.GetRecordField(columns.data(), c, format, value, sizeof value, isSet) != 0) isSet = false;
        target.SetRecordField(nullptr, i, isSet ? 0 : 1, value, format);
        break;
      }
    }
  }
  return 0;
}

// A container's commit passes held off while the move writes: a pass
// between two of its changes would commit a part of them, and a failure
// after it would undo only the rest, while the move answers that none of
// it stands. The container commits the whole move at its end (the
// target's EndWrite), or undoes it whole. Other processes wait for the
// container meanwhile. Nothing is held on an operating system's files.
class TCommitHold {
 public:
  explicit TCommitHold(vlFileSystem::TvlFileSystem* fs)
      : container_(dynamic_cast<vlCompoundFile::TvlCompoundFile*>(fs)) {
    if (container_ == nullptr) return;
    // A container that refuses it undid the access already, which stops
    // the move.
    try {
      held_ = container_->BeginWrite();
    } catch (const std::exception&) {
      held_ = false;
    }
  }
  ~TCommitHold() { Release(); }
  TCommitHold(const TCommitHold&) = delete;
  TCommitHold& operator=(const TCommitHold&) = delete;
  void Release() {
    if (!held_) return;
    held_ = false;
    container_->EndWrite();
  }

 private:
  vlCompoundFile::TvlCompoundFile* container_;
  bool held_ = false;
};
}  // namespace

int32_t QlnBatchMoveFromDataSet(QlnCursor::TQlnCursor& source, const std::string&,
                                const std::vector<int16_t>& fieldMap, int32_t mode, bool useTransaction,
                                QlnCursorFilter::TQlnProgress progress) {
  rtl::Assert(mode == ModeAppend, kUnit, "Unknown mode in QlnBatchMoveFromDataSet");
  QlnSession::TQlnSession& session = *source.Session;
  if (source.SessionHdl() == 0) return QlnCode::InvalidRltnHdl;
  TQlnRelation* target = session.PrimaryRelation();
  if (target == nullptr || !target->GetActive()) return -QlnErr::RelationHandleUsed;
  QlnServices::TQlnServices& services = *session.Services;

  target->Push();
  const bool checked = target->LockFile->CheckUpdates;
  target->LockFile->CheckUpdates = false;
  session.BreakRequested = false;
  const bool ownTable =
      QlnServices::InSetRltnIdx(target->RltnIdx, source.BrowseRelations | source.DependentRelations);
  if (progress != nullptr) progress(0, source.GetRowCount());

  int32_t result = 0;
  if (const int16_t locked = target->WaitWrite(); locked != 0) {
    services.SetLastError(QlnResult::ErrorNumber(locked), target->DataFile->FileName);
    result = QlnResult::NegatedCode(locked);
  } else {
    TCommitHold hold(target->DataFile->FileSystem);
    const bool transaction = useTransaction && target->StartTransAktion() == 0;
    target->DataFile->DoGetFileSize();
    int32_t appended = 0;
    std::vector<uint8_t> columns;
    TSourceRows rows(source, ownTable);
    int32_t step = rows.First();
    // A call that failed inside the access (also one whose caller went on,
    // say the start of the transaction) may have undone it: no row goes on
    // from there.
    while (step == 0 && result == 0 && !target->AccessUndone()) {
      target->DataFile->NewDat();
      result = CopyRow(source, *target, fieldMap, columns);
      if (result == 0) {
        target->SetAutoNum();
        target->BerechneFormeln(nullptr, false);
        services.SetLastError(0, "");
        if (const int16_t e = target->AppendRec(false, 0); e != 0) {
          services.SetLastError(QlnResult::ErrorNumber(e), QlnError::Missed.Str());
          result = QlnCode::CannotWriteRecord;
        }
      } else {
        // A memo or blob transfer's failure leaves no last error.
        services.SetLastError(0, "");
      }
      // The memos and blobs written for a record that failed go with it.
      if (result != 0) {
        target->FreeNewChains();
        break;
      }
      ++appended;
      step = rows.Next();
    }
    // A row that cannot be reached or read fails the move; the end of the
    // rows does not.
    if (result == 0 && step < 0) result = step;
    if (result == 0 && session.UserBreak()) {
      services.SetLastError(QlnErr::OperationCanceled, "");
      result = -QlnErr::OperationCanceled;
    }
    // The record count goes out before the indexes; a count that cannot be
    // written leaves the records past the file's count to no one. After an
    // access that the file system undid, the move writes nothing more.
    const int16_t counted = target->AccessUndone() ? int16_t{0} : target->DataFile->FlushFileSize();
    if (!target->AccessUndone()) {
      if (counted != 0) {
        services.SetLastError(QlnResult::ErrorNumber(counted), target->DataFile->GetFileName());
        target->DataFile->DoGetFileSize();
        if (result == 0) result = QlnCode::CannotWriteRecord;
      }
      target->Flush(false);
    }
    if ((result != 0 || appended > 0) && target->SetDirtyBrowsersProc)
      target->SetDirtyBrowsersProc(services.SessionHandle, target->RltnIdx, 0);
    if (result != 0 && transaction && !target->AccessUndone()) target->StartRollBack();
    if (result == 0 && progress != nullptr) progress(100, 100);
    // The records count as appended only once they are committed.
    if (transaction && !target->AccessUndone() && target->EndTransAktion() != 0 && result == 0)
      result = QlnCode::CannotWriteRecord;
    if (target->AccessUndone()) {
      // The records went with the access, and so did a transaction begun
      // in it: nothing the move keeps of them may reach the file now.
      target->ForgetUndoneWrites();
      services.SetLastError(QlnErr::WriteError, target->DataFile->GetFileName());
      result = QlnCode::CannotWriteRecord;
    }
    hold.Release();
    if (target->EndWrite() != 0 && result == 0) result = QlnCode::CannotWriteRecord;
    if (result == 0) result = appended;
  }
  target->Pop();
  target->LockFile->CheckUpdates = checked;
  session.BreakRequested = false;
  return result;
}

}  // namespace QlnBatchMove
