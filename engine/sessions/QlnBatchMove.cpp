#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBatchMove.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/QlnError.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/vlCompoundFile.h"
#include "platform/ScopeExit.h"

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
// large ones lose digits); a date, time, date-time or boolean from a
// column of its own type as its bytes; any other value as a short string.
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
    case QlnDataFile::ctDate:
    case QlnDataFile::ctTime:
    case QlnDataFile::ctDateTime:
    case QlnDataFile::ctBoolean:
      return QlnRelation::gfNative;
    default:
      return QlnRelation::gfShortString;
  }
}

// The types whose values go from a table column to a column of the same
// definition in their in-memory form, without a conversion of their own:
// the form the generic formats above go through.
bool CopiesInMemory(uint8_t type) {
  switch (type) {
    case QlnDataFile::ctString: case QlnDataFile::ctSmallInt: case QlnDataFile::ctByte: case QlnDataFile::ctInteger:
    case QlnDataFile::ctInt64: case QlnDataFile::ctFloat: case QlnDataFile::ctBoolean: case QlnDataFile::ctDate:
    case QlnDataFile::ctTime: case QlnDataFile::ctDateTime:
      return true;
    default:
      return false;
  }
}

// How one field of the target is filled from the source, decided once per
// move.
struct TFieldCopy {
  enum TKind : uint8_t { fcChain, fcInMemory, fcGeneric };
  TKind Kind = fcGeneric;
  uint16_t FieldNo = 0;  // of the target
  int16_t Column = 0;    // of the source
  uint8_t DataType = 0;  // of the target
  uint16_t Format = 0;   // fcGeneric
  // fcInMemory: the column's definitions and levels, where the value
  // starts in the source's column record and in the target's record.
  QlnDataFile::TColumnDefinition From;
  QlnDataFile::TColumnDefinition To;
  int FromLevel = 0;
  int ToLevel = 0;
  int32_t FromPosition = 0;
  int32_t ToPosition = 0;
};

// The copies of the mapped fields. A column of a source table goes in its
// in-memory form (QlnDataFile::CopyFieldTemp) when the target's column has
// its definition: what the generic formats would carry, without the trip
// through a text.
std::vector<TFieldCopy> PlanCopies(QlnCursor::TQlnCursor& source, TQlnRelation& target,
                                   const std::vector<int16_t>& fieldMap) {
  std::vector<TFieldCopy> copies;
  QlnSession::TQlnSession& session = *source.Session;
  QlnDataFile::TQlnDataFile& file = *target.DataFile;
  const uint16_t fields = target.GetFieldCount();
  for (uint16_t i = 1; i <= fields && i <= fieldMap.size(); ++i) {
    const int16_t c = fieldMap[i - 1];
    if (c <= 0) continue;
    TFieldCopy copy;
    copy.FieldNo = i;
    copy.Column = c;
    copy.DataType = target.GetDataType(i);
    const int16_t from = source.GetDataType(c);
    switch (copy.DataType) {
      case QlnDataFile::ctAutoInc:
      case QlnDataFile::ctLink:
      case QlnDataFile::ctRelation:
        continue;
      case QlnDataFile::ctMemo:
      case QlnDataFile::ctBlob:
        if (from != copy.DataType) continue;
        copy.Kind = TFieldCopy::fcChain;
        copies.push_back(copy);
        continue;
      default:
        break;
    }
    copy.Format = CopyFormat(copy.DataType, from);
    const QlnCursorColumns::TCursorColumn* column = source.Columns.Column(c);
    const QlnDataFile::TColumnDefinition& to = file.Column(target.GetFieldIndex(i));
    if (column != nullptr && column->Kind == QlnCursorColumns::ckField && !column->OwnNullFlag &&
        session.IsValidRltnIdx(column->RltnIdx) && CopiesInMemory(copy.DataType) &&
        column->Definition.DataType == to.DataType && column->Definition.Size == to.Size &&
        column->Definition.Width != 0 && to.Width != 0 &&
        QlnDataFile::HasUndefFlag(&column->Definition, 1) == QlnDataFile::HasUndefFlag(&to, 1) &&
        file.GetFieldPos(i) >= 0) {
      copy.Kind = TFieldCopy::fcInMemory;
      copy.From = column->Definition;
      copy.To = to;
      copy.FromLevel = session.GetRelation(column->RltnIdx)->DataFile->Level;
      copy.ToLevel = file.Level;
      copy.FromPosition = column->Position;
      copy.ToPosition = file.GetFieldPos(i);
    }
    copies.push_back(copy);
  }
  return copies;
}

// Copies the mapped fields of the source's current row into the target's
// record buffer: 0, a memo or blob transfer's negative code, or the
// source's code when its row cannot be read.
int32_t CopyRow(QlnCursor::TQlnCursor& source, TQlnRelation& target, const std::vector<TFieldCopy>& copies,
                std::vector<uint8_t>& own) {
  int16_t read = 0;
  const uint8_t* record = source.CurrentRecord(own, read);
  if (record == nullptr) return read;
  const int32_t recordSize = source.GetRecordSize();
  uint8_t* into = target.DataFile->RecBuffer.data();
  for (const TFieldCopy& copy : copies) {
    switch (copy.Kind) {
      case TFieldCopy::fcChain: {
        std::string data;
        const bool memo = copy.DataType == QlnDataFile::ctMemo;
        int32_t r = memo ? source.GetMemo(copy.Column, data) : source.GetBlob(copy.Column, data);
        if (r >= 0)
          r = memo ? target.WriteMemoString(nullptr, copy.FieldNo, data)
                   : target.WriteBlobData(nullptr, copy.FieldNo, data);
        if (r != 0) return QlnResult::NegatedCode(r);
        break;
      }
      case TFieldCopy::fcInMemory:
        if (copy.FromPosition + QlnCursorColumns::ColumnSize(copy.From) <= recordSize) {
          uint8_t value[QlnDataFile::FieldTempSize];
          bool isNull = false;
          QlnDataFile::CopyFieldTemp(copy.From, copy.FromLevel, record + copy.FromPosition, value, isNull);
          // As the generic formats read it: an empty text is no value, and
          // no value is stored as zeros.
          if (copy.DataType == QlnDataFile::ctString && value[0] == 0) isNull = true;
          if (isNull) std::memset(value, 0, sizeof value);
          QlnDataFile::CopyTempField(copy.To, copy.ToLevel, into + copy.ToPosition, value, isNull);
          break;
        }
        [[fallthrough]];
      case TFieldCopy::fcGeneric: {
        uint8_t value[2 * 256] = {};
        bool isSet = false;
        if (source.GetRecordField(record, copy.Column, copy.Format, value, sizeof value, isSet) != 0) isSet = false;
        target.SetRecordField(nullptr, copy.FieldNo, isSet ? 0 : 1, value, copy.Format);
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
  // Whether the container's commit passes are held off.
  bool Held() const { return held_; }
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
  // Put back however the move ends (the progress callback may throw
  // through it).
  const rtl::TScopeExit restore([&] {
    target->Pop();
    target->LockFile->CheckUpdates = checked;
    session.BreakRequested = false;
  });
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
    // The access ends however the move ends (a row or the progress
    // callback may throw): one left standing would keep every other
    // session out. A transaction is rolled back first, as after a failure.
    bool accessEnded = false;
    const rtl::TScopeExit endAccess([&] {
      if (accessEnded) return;
      if (transaction && !target->AccessUndone()) {
        QlnResult::Discard(target->StartRollBack(), QlnResult::EarlierFailure);
        QlnResult::Discard(target->EndTransAktion(), QlnResult::EarlierFailure);
      }
      hold.Release();
      QlnResult::Discard(target->EndWrite(), QlnResult::EarlierFailure);
    });
    target->DataFile->DoGetFileSize();
    int32_t appended = 0;
    std::vector<uint8_t> columns;
    const std::vector<TFieldCopy> copies = PlanCopies(source, *target, fieldMap);
    // The source is read under one access for the whole walk, as a
    // statement reads (its rows cost no lock-file work of their own). It
    // gives way to a writer of the source now and then; in a container
    // none could write while the move holds the container, so it never
    // gives way there.
    const QlnServices::TQlnRltnIdxSet sourceTables = source.BrowseRelations | source.DependentRelations;
    std::optional<QlnSession::TQlnReadAccess> reading;
    const auto read = [&] {
      reading.reset();
      reading.emplace(session, sourceTables, !hold.Held());
      // Without it each row takes its own look, as a cursor's step does.
      if (reading->Result() != 0) reading.reset();
    };
    read();
    TSourceRows rows(source, ownTable);
    int32_t step = rows.First();
    // A call that failed inside the access (also one whose caller went on,
    // say the start of the transaction) may have undone it: no row goes on
    // from there.
    while (step == 0 && result == 0 && !target->AccessUndone()) {
      target->DataFile->NewDat();
      result = CopyRow(source, *target, copies, columns);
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
      // A walk that gave way to a writer goes on under a new access: the
      // cursor sees the source as it is now, as a cursor's step would.
      if (reading && !reading->Pass()) read();
      step = rows.Next();
    }
    reading.reset();
    // A row that cannot be reached or read fails the move; the end of the
    // rows does not.
    if (result == 0 && step < 0) result = step;
    if (result == 0 && session.BreakRequested) {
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
    accessEnded = true;
    if (target->EndWrite() != 0 && result == 0) result = QlnCode::CannotWriteRecord;
    if (result == 0) result = appended;
  }
  return result;
}

}  // namespace QlnBatchMove
