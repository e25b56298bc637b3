// Editing through a table cursor: the append family, edits, deletions,
// field writers, pending memos and blobs and the queue of buffered appends
// (the contract is in QlnBrowser.h).
//
// Every operation lends the cursor's state to its relation for its own time
// (TRelationLoan), so that the relation's navigation state is the same
// before and after it, as it is for the reading operations.
#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnBrowser.h"
#include "tables/Qln00.h"

namespace QlnBrowser {

using namespace QlnCursor;  // NOLINT: the codes and types of the cursor base
using QlnRelation::TQlnRelation;

namespace {

// Engine errors.

// The interface code of a failed write: engine error 30 is a key
// violation, any other a failed write.
int16_t WriteCode(int16_t engineResult) {
  if (engineResult == 0) return 0;
  return QlnResult::ErrorNumber(engineResult) == QlnErr::DuplicateEntry ? QlnCode::KeyViolation : QlnCode::CannotWriteRecord;
}

bool IsChainType(uint8_t type) {
  return type == QlnDataFile::ctMemo || type == QlnDataFile::ctBlob || type == QlnDataFile::ctWideMemo;
}

}  // namespace

// --- Opening a new record

void TQlnBrowser::FinishNewRecord(TQlnRelation& r) {
  r.DataFile->CurRecNo = 0;
  r.SetAutoNum();
  r.BerechneFormeln(nullptr, false);
  GetFromRelation(r);
  ++AppendCount;
  NoteOpenRecord();
}

void TQlnBrowser::NoteOpenRecord() {
  OpenRecord.Record.clear();
  OpenRecord.RecNo = CurRecNo;
  OpenRecord.Position = Position;
  OpenRecord.Aside = false;
}

void TQlnBrowser::TakeBackOpenRecord() {
  if (EditCount <= 0 && AppendCount <= 0) return;
  if (OpenRecord.Aside) RecBuffer = std::move(OpenRecord.Record);
  CurRecNo = OpenRecord.RecNo;
  Position = OpenRecord.Position;
  OpenRecord.Aside = false;
}

int16_t TQlnBrowser::Append() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  SavedRecNo = CurRecNo;
  TRelationLoan loan(*r);
  SetToRelation(*r);
  r->DataFile->NewDat();
  FinishNewRecord(*r);
  return 0;
}

int16_t TQlnBrowser::AppendDuplicate() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (CurRecNo == 0) return QlnCode::NoRecord;
  // The memos, blobs and wide memos of the record become pending values of
  // the copy, written as chains of its own when it is confirmed: the two
  // records never share a chain, and a cancelled copy leaves none behind.
  TPendingBlobDynArray copies;
  for (uint16_t field = 1; field <= r->GetFieldCount(); ++field) {
    if (!IsChainType(r->GetDataType(field))) continue;
    TPendingBlob blob{field, {}};
    const int16_t e = r->GetDataType(field) == QlnDataFile::ctMemo
                          ? r->ReadMemoString(RecBuffer.data(), field, blob.Data, 0x7FFFFFFF, false)
                          : r->ReadBlobData(RecBuffer.data(), field, blob.Data);
    if (e < 0) return QlnCode::ReadFailed;
    if (!blob.Data.empty()) copies.push_back(std::move(blob));
  }
  TRelationLoan loan(*r);
  SetToRelation(*r);
  QlnDataFile::TQlnDataFile& f = *r->DataFile;
  for (uint16_t field = 1; field <= r->GetFieldCount(); ++field)
    if (IsChainType(r->GetDataType(field))) f.SetBlockIdx(f.RecBuffer.data(), field, 0);
  SavedRecNo = CurRecNo;
  FinishNewRecord(*r);
  PendingBlobs = std::move(copies);
  return 0;
}

int16_t TQlnBrowser::AppendLinked(int16_t masterTableHdl) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TQlnBrowser* master = GetBrowser(masterTableHdl);
  TQlnRelation* m = master != nullptr && master->Session == Session ? master->Relation() : nullptr;
  if (m == nullptr) return QlnCode::InvalidTableHdl;
  TRelationLoan loan(*r);
  std::unique_ptr<TRelationLoan> masterLoan = m != r ? std::make_unique<TRelationLoan>(*m) : nullptr;
  SavedRecNo = CurRecNo;
  master->SetToRelations(true);
  std::vector<uint8_t> record(RecordSize, 0);
  const QlnServices::TQlnRltnIdx primary = Session->GetPrimaryRelation();
  const int16_t previous = ChangePrimaryRltn(master->RltnHdl, LinkText);
  int16_t result = 0;
  const bool linked = r->LinkIndex != 0 && r->CheckIndexOpen(r->LinkIndex, false);
  if (linked) {
    if (r->LinkActive != static_cast<uint16_t>(master->RltnHdl)) {
      result = Refuse(*Session->Services, "Cannot append into indirectly linked table.");
    } else {
      const QlnDataFile::TIndexVector& detailKey = r->IndexFiles[r->LinkIndex]->Header.Vector;
      QlnDataFile::TQlnDataFile& mf = *m->DataFile;
      for (int k = 0; k < Qln00::MaxParts; ++k) {
        const Qln00::TIndexPart from = Qln00::GetPart(r->LinkVector, k);
        const Qln00::TIndexPart to = Qln00::GetPart(detailKey, k);
        if (from.FieldNo == 0 || from.FieldNo == 0xFFFF || to.FieldNo == 0 || to.FieldNo == 0xFFFF) break;
        const uint16_t fromColumn = m->GetFieldIndex(from.FieldNo & 0x3FFF);
        const uint16_t toColumn = r->GetFieldIndex(to.FieldNo & 0x3FFF);
        if (fromColumn == 0 || toColumn == 0) break;
        // A value the column would cut or round is another master's: the
        // new record would belong to that one.
        if (!QlnSession::TakeLinkValue(mf, fromColumn, *r->DataFile, record.data(), toColumn)) {
          result = Refuse(*Session->Services, "The master's value does not fit the linked column.");
          break;
        }
      }
    }
  }
  if (previous != 0) QlnResult::Discard(ResetPrimaryRltn(previous), "the tree was built before with it");
  else if (primary != 0) QlnResult::Discard(ResetPrimaryRltn(Session->CalcRltnHdl(primary)), "the tree was built before with it");
  if (result != 0) return result;
  SetToRelation(*r);
  if (linked) r->DataFile->RecBuffer = record;
  else r->DataFile->NewDat();
  FinishNewRecord(*r);
  return 0;
}

int16_t TQlnBrowser::AppendWithIdInfo(const std::string& idText) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TRelationLoan loan(*r);
  SavedRecNo = CurRecNo;
  SetToRelation(*r);
  r->DataFile->NewDat();
  QlnRelation::TKeyBuffer key{};
  QlnDataFile::TIndexVector vector{};
  r->DataFile->GetIDIndexVector(vector);
  const int16_t e = Qln00::StringToIndex(*r, vector, idText.substr(0, 255), Qln00::FirstKeyMode, ',', key);
  if (e != 0) return QlnResult::NegatedCode(e);
  r->IndexToDat(key, r->DataFile->RecBuffer.data());
  FinishNewRecord(*r);
  return 0;
}

// --- Confirming and cancelling an append

int16_t TQlnBrowser::AppendConfirm() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (AppendCount <= 0) return QlnCode::NotEditing;
  TakeBackOpenRecord();
  if ((r->OpenMode & PermInsert) == 0) {
    Session->Services->SetLastError(QlnErr::NoWriteAccess, r->DataFile->GetFileName());
    return QlnCode::CannotWriteRecord;
  }
  OldRecBuffer = RecBuffer;
  // Inside the caller's write access the record count and the keys go out
  // once, when that access ends.
  const bool outer = r->InWriteAccess();
  if (!r->CheckWrite()) {
    AppendQueue.push_back({RecBuffer, std::move(PendingBlobs)});
    PendingBlobs.clear();
    --AppendCount;
    return 0;
  }
  if (Waiter) {
    r->DecWaiters();
    Waiter = false;
  }
  // The access ends however the confirm ends (an allocation may fail on
  // the way): one left standing would keep every other session out.
  bool accessEnded = false;
  size_t done = 0;
  int16_t queueResult = 0;
  const rtl::TScopeExit endAccess([&] {
    if (!accessEnded) EndQueueAccessLeft(*r, done, queueResult);
  });
  // Older records first; one of them that fails is this call's answer, and
  // this record stays open for the next try.
  WriteQueue(*r, outer, queueResult, done);
  int16_t result = queueResult;
  const std::string queueReason = Session->Services->LastErrorText;
  if (result == 0) {
    TRelationLoan loan(*r);
    SetToRelation(*r);
    int16_t e = PostBlobs(PendingBlobs);
    if (e == 0) e = r->AppendRec(!outer, TableHdl);
    if (e == 0) {
      Session->Services->SetLastError(0, "");
      if (outer) r->NotifyChange(TableHdl);
    } else {
      r->FreeNewChains();
      if (Session->Services->LastError == 0) r->Error(QlnErr::WriteError, r->DataFile->GetFileName());
    }
    GetFromRelation(*r);
    result = WriteCode(e);
  }
  // An access that could not be committed was undone whole (the queued
  // records and this one with their chains): the queue stays as it was and
  // this record stays open.
  accessEnded = true;
  if (r->EndWrite() != 0) {
    if (result == 0) result = QlnCode::CannotWriteRecord;
  } else {
    TakeOffQueue(done, queueResult, queueReason);
  }
  if (result != 0) {
    // The buffer keeps what the caller entered, not the given-back chains.
    RecBuffer = OldRecBuffer;
    CurRecNo = 0;
    return result;
  }
  PendingBlobs.clear();
  --AppendCount;
  AddRecordToMarkLists();
  return 0;
}

int16_t TQlnBrowser::AppendCancel() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (AppendCount <= 0) return QlnCode::NotEditing;
  TakeBackOpenRecord();
  --AppendCount;
  if (Waiter) {
    r->DecWaiters();
    Waiter = false;
  }
  PendingBlobs.clear();
  TRelationLoan loan(*r);
  SetToRelation(*r);
  r->DecAutoNum();
  r->DataFile->CurRecNo = SavedRecNo;
  r->ReadRec(SavedRecNo);
  GetFromRelation(*r);
  return 0;
}

// --- The append queue

void TQlnBrowser::WriteQueue(TQlnRelation& r, bool outer, int16_t& result, size_t& done) {
  result = 0;
  done = 0;
  if (AppendQueue.empty()) return;
  {
    TRelationLoan loan(r);
    while (done < AppendQueue.size() && result == 0) {
      const TBufferRec& entry = AppendQueue[done];
      r.DataFile->RecBuffer = entry.Record;
      r.DataFile->CurRecNo = 0;
      const int32_t counted = r.DataFile->RecCount;
      int16_t e = 0;
      try {
        e = PostBlobs(entry.Blobs);
        if (e == 0) e = r.AppendRec(!outer, TableHdl);
      } catch (...) {
        // An exception after the record was counted (in the flush that
        // follows) leaves it in the table: it is done, not to go in twice.
        if (r.DataFile->RecCount > counted) ++done;
        throw;
      }
      if (e != 0) {
        r.FreeNewChains();
        if (Session->Services->LastError == 0) r.Error(QlnErr::WriteError, r.DataFile->GetFileName());
      } else {
        Session->Services->SetLastError(0, "");
      }
      result = WriteCode(e);
      ++done;
    }
  }
  DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, 0);
}

void TQlnBrowser::TakeOffQueue(size_t done, int16_t result, const std::string& reason) {
  if (result != 0 && done > 0) Dropped.push_back({std::move(AppendQueue[done - 1].Record), result, reason});
  AppendQueue.erase(AppendQueue.begin(), AppendQueue.begin() + static_cast<std::ptrdiff_t>(done));
}

void TQlnBrowser::EndQueueAccessLeft(TQlnRelation& r, size_t done, int16_t result) {
  if (r.EndWrite() == 0) TakeOffQueue(done, result, Session->Services->LastErrorText);
}

bool TQlnBrowser::TakeDropped(std::vector<uint8_t>& columnRecord, int16_t& code, std::string& reason) {
  if (Dropped.empty()) return false;
  TDroppedAppend dropped = std::move(Dropped.front());
  Dropped.pop_front();
  code = dropped.Code;
  reason = std::move(dropped.Reason);
  // The column record is made from the record buffer: the dropped record
  // stands in for the cursor's own for that time.
  dropped.Record.resize(RecBuffer.size());
  std::swap(RecBuffer, dropped.Record);
  const int32_t recNo = CurRecNo;
  CurRecNo = 0;
  columnRecord.assign(static_cast<size_t>(GetRecordSize()), 0);
  const int16_t e = GetRecord(columnRecord.data());
  std::swap(RecBuffer, dropped.Record);
  CurRecNo = recNo;
  if (e != 0) columnRecord.clear();
  return true;
}

int16_t TQlnBrowser::FlushBuffers(bool wait) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (AppendQueue.empty()) return 0;
  const bool outer = r->InWriteAccess();
  if (wait) {
    if (const int16_t locked = r->WaitWrite(); locked != 0) {
      r->LockRefused(locked);
      return QlnCode::NotNow;
    }
  } else if (!r->CheckWrite()) {
    return QlnCode::NotNow;
  }
  int16_t result = 0;
  size_t done = 0;
  try {
    WriteQueue(*r, outer, result, done);
  } catch (...) {
    EndQueueAccessLeft(*r, done, result);
    throw;
  }
  const std::string reason = Session->Services->LastErrorText;
  // An access that could not be committed was undone whole: every record
  // stays queued.
  if (r->EndWrite() != 0) return QlnCode::CannotWriteRecord;
  TakeOffQueue(done, result, reason);
  return result;
}

int16_t TQlnBrowser::FlushAll() {
  int16_t first = 0;
  while (!AppendQueue.empty()) {
    const size_t before = AppendQueue.size();
    const int16_t e = FlushBuffers();
    if (AppendQueue.size() < before) {
      if (first == 0) first = e;
      continue;
    }
    // Nothing went in (the lock was not had, or the access that wrote the
    // records was undone): what is left is dropped and said.
    const size_t lost = AppendQueue.size();
    AppendQueue.clear();
    if (e == QlnCode::InvalidRltnHdl) return e;
    Session->Services->LastErrorText += ": " + std::to_string(lost) + " appended records not written";
    return e;
  }
  return first;
}

// --- Editing

int16_t TQlnBrowser::Edit() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TRelationLoan loan(*r);
  r->DataFile->CurRecNo = CurRecNo;
  // Under a write access held across the caller's calls no other session
  // reads the table: the record is tested against the marks others held
  // (read once in the access), and no mark is written for it.
  const bool unmarked = !EditLock && r->LockFile != nullptr && r->LockFile->NetMode && r->LockFile->WriteCount > 0;
  if (unmarked) {
    if (r->TestEditLock() != 0) return QlnCode::NotNow;
  } else if (const int16_t e = r->CheckEdit(); e != 0) {
    Session->Services->SetLastError(QlnResult::ErrorNumber(e), r->DataFile->GetFileName());
    return QlnCode::NotNow;
  }
  EditLock = !unmarked;
  unmarked_ = unmarked;
  unmarkedAccess_ = unmarked ? r->LockFile->WriteAccessNo() : 0;
  if (ReadRel(*r) != 0) {
    // The mark goes with the failed start: when the lock file cannot take
    // that now, its next call does.
    if (EditLock) QlnResult::Discard(r->EndEdit(), QlnNet::ReleaseOwed);
    EditLock = false;
    unmarked_ = false;
    if (Session->Services->LastError == 0) r->Error(QlnErr::ReadError, r->DataFile->GetFileName());
    return QlnCode::ReadFailed;
  }
  OldRecBuffer = RecBuffer;
  ++EditCount;
  NoteOpenRecord();
  return 0;
}

bool TQlnBrowser::InUnmarkedAccess(const TQlnRelation& r) const {
  return r.LockFile != nullptr && r.LockFile->WriteCount > 0 && r.LockFile->WriteAccessNo() == unmarkedAccess_;
}

int16_t TQlnBrowser::MarkLateEdit(TQlnRelation& r) {
  // Since the access ended another session may have read the record, and
  // edited it: the edit goes on only from the record it began with, and
  // every later confirm asks again until the edit is cancelled.
  if (!EditLock) {
    if (const int16_t e = r.CheckEdit(); e != 0) {
      Session->Services->SetLastError(QlnResult::ErrorNumber(e), r.DataFile->GetFileName());
      return e;
    }
    EditLock = true;
  }
  std::vector<uint8_t> stored(static_cast<size_t>(RecordSize));
  if (r.DataFile->ReadDirect(stored.data(), CurRecNo) == 0 && RecordFieldsEqual(stored.data(), OldRecBuffer.data())) {
    unmarked_ = false;
    return 0;
  }
  Session->Services->SetLastError(QlnErr::RecordLocked, r.DataFile->GetFileName());
  return QlnCode::NotNow;
}

void TQlnBrowser::KeepStoredChains(TQlnRelation& r) {
  std::vector<uint8_t> stored(static_cast<size_t>(RecordSize));
  if (r.WaitRead() != 0) return;
  int16_t read = 0;
  {
    // The lock goes however the read ends.
    const rtl::TScopeExit endRead([&r] { QlnResult::Discard(r.EndRead(), QlnNet::ReleaseOwed); });
    read = r.DataFile->ReadDirect(stored.data(), CurRecNo);
  }
  if (read != 0) return;
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  for (uint16_t field = 1; field <= r.GetFieldCount(); ++field) {
    if (!IsChainType(r.GetDataType(field))) continue;
    int32_t block = 0;
    f.GetBlockIdx(stored.data(), field, block);
    f.SetBlockIdx(RecBuffer.data(), field, block);
  }
  OldRecBuffer = std::move(stored);
}

int16_t TQlnBrowser::EditConfirm() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (EditCount <= 0) return QlnCode::NotEditing;
  TakeBackOpenRecord();
  TRelationLoan loan(*r);
  r->DataFile->CurRecNo = CurRecNo;
  if (CurRecNo == 0 || (r->OpenMode & PermChange) == 0) {
    if (CommitLock) {
      QlnResult::Discard(r->EndWrite(), QlnRelation::AccessWroteNothing);
      CommitLock = false;
    }
    if (EditLock) r->EndEdit();
    EditLock = false;
    unmarked_ = false;
    --EditCount;
    PendingBlobs.clear();
    if (CurRecNo != 0) Session->Services->SetLastError(QlnErr::NoWriteAccess, r->DataFile->GetFileName());
    return QlnCode::RecordUnchanged;
  }
  // Inside the caller's write access (not the one taken in advance for
  // this confirm) the indexes go out once, when that access ends.
  const bool outer = !CommitLock && r->InWriteAccess();
  if (!CommitLock && !r->CheckWrite()) {
    if (!Waiter) {
      r->IncWaiters();
      Waiter = true;
    }
    r->LockRefused();
    return QlnCode::NotNow;
  }
  if (Waiter) {
    r->DecWaiters();
    Waiter = false;
  }
  // The access ends however the confirm ends (an allocation may fail on
  // the way), the one taken in advance too: one left standing would keep
  // every other session out.
  bool accessEnded = false;
  const rtl::TScopeExit endAccess([&] {
    if (accessEnded) return;
    QlnResult::Discard(r->EndWrite(), QlnResult::EarlierFailure);
    CommitLock = false;
  });
  if (unmarked_ && !InUnmarkedAccess(*r) && MarkLateEdit(*r) != 0) {
    // The access taken in advance stays for the next try.
    accessEnded = CommitLock;
    return QlnCode::NotNow;
  }
  SetToRelation(*r);
  int16_t e = PostBlobs(PendingBlobs);
  bool keysChanged = false;
  if (e == 0) e = r->ReplaceRecord(OldRecBuffer.data(), keysChanged, true, !outer, true, TableHdl);
  if (e != 0) {
    r->FreeNewChains();
    if (Session->Services->LastError == 0) r->Error(QlnErr::WriteError, r->DataFile->GetFileName());
  } else {
    Session->Services->SetLastError(0, "");
    if (outer) r->NotifyChange(TableHdl);
  }
  GetFromRelation(*r);
  // An access that could not be committed may have been undone whole, or
  // only the freeing of a replaced chain may have failed after the record
  // was stored.
  accessEnded = true;
  if (r->EndWrite() != 0 && e == 0) e = 3;
  CommitLock = false;
  if (e != 0) KeepStoredChains(*r);
  const int16_t result = WriteCode(e);
  if (result != 0) return result;
  // The edit lock goes only with the edit: a failed confirm keeps the
  // record locked for the retry.
  if (EditLock) r->EndEdit();
  EditLock = false;
  unmarked_ = false;
  --EditCount;
  PendingBlobs.clear();
  OldRecBuffer = RecBuffer;
  // The record leaves the lists that a condition keeps and joins those it
  // now passes.
  QlnMarks::DeleteMark(SavedAccessMarks, CurRecNo);
  if (!SubsetCode.empty() || FilterActive) QlnMarks::DeleteMark(AccessMarks, CurRecNo);
  if (!FilterCode.empty()) QlnMarks::DeleteMark(FilterMarks, CurRecNo);
  const int32_t edited = CurRecNo;
  AddRecordToMarkLists();
  if (AccessKind == QlnRelation::MarkZgr && !QlnMarks::TestMark(AccessMarks, edited)) {
    // The walk goes on at a neighbour of the record it lost.
    int32_t next = 0;
    for (QlnMarks::TMarkItem* m = AccessMarks.First; m != nullptr; m = m->Next)
      if (m->RecNo > edited && (next == 0 || m->RecNo < next)) next = m->RecNo;
    if (next == 0)
      for (QlnMarks::TMarkItem* m = AccessMarks.First; m != nullptr; m = m->Next)
        if (m->RecNo < edited && m->RecNo > next) next = m->RecNo;
    if (next == 0 && AccessMarks.First != nullptr) next = AccessMarks.First->RecNo;
    CurRecNo = next;
    if (next != 0)
      QlnResult::Discard(ReadRel(*r), "the deletion stands and is the answer; the next move reads the record again");
  }
  return 0;
}

int16_t TQlnBrowser::EditCancel() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TakeBackOpenRecord();
  TRelationLoan loan(*r);
  r->DataFile->CurRecNo = CurRecNo;
  if (EditLock) r->EndEdit();
  EditLock = false;
  unmarked_ = false;
  if (Waiter) {
    r->DecWaiters();
    Waiter = false;
  }
  // The write lock taken in advance for the confirm goes with the edit.
  if (CommitLock) {
    QlnResult::Discard(r->EndWrite(), QlnRelation::AccessWroteNothing);
    CommitLock = false;
  }
  PendingBlobs.clear();
  if (EditCount > 0) {
    RecBuffer = OldRecBuffer;
    --EditCount;
  }
  return 0;
}

// --- Deleting

int16_t TQlnBrowser::DeleteRecord() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (EditCount > 0 || AppendCount > 0) return QlnCode::WrongContext;
  if ((r->OpenMode & PermDelete) == 0) {
    Session->Services->SetLastError(QlnErr::NoWriteAccess, r->DataFile->GetFileName());
    return QlnCode::CannotDeleteRecord;
  }
  if (CurRecNo < 1) return QlnCode::InvalidRecord;
  if (!r->CheckWrite()) return QlnCode::NotNow;
  int16_t e = 0;
  bool notAdvanced = false;
  {
    TRelationLoan loan(*r);
    SetToRelation(*r);
    // The cursors' own lists follow the deletion through its notification
    // (RecordDeleted), this cursor's too.
    e = r->DelRec(true, false, TableHdl, notAdvanced);
  }
  if (r->EndWrite() != 0 && e == 0) {
    // Undone: the record and the one that moved are back where they were,
    // and the cursors read the table anew.
    DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, 0);
    e = 3;
  }
  if (e == 0) return notAdvanced ? 1 : 0;
  // A record that another session edits is not invalid: it cannot be
  // deleted now.
  const int16_t number = QlnResult::ErrorNumber(e);
  if (number == QlnErr::RecordLocked) return QlnCode::NotNow;
  return number == 3 ? QlnCode::CannotDeleteRecord : QlnCode::InvalidRecord;
}

// --- Field writers

int16_t TQlnBrowser::SetFieldText(uint8_t* record, const std::string& fieldName,
                                  const std::function<int16_t(QlnDataFile::TQlnDataFile&, uint8_t*, uint16_t)>& set) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  const uint16_t field = r->FindField(fieldName.substr(0, 255));
  const uint16_t column = field != 0 ? r->GetFieldIndex(field) : 0;
  if (column == 0) return QlnCode::InvalidExpression;
  if (record == nullptr) TakeBackOpenRecord();
  uint8_t* target = record != nullptr ? record : RecBuffer.data();
  TRelationLoan loan(*r);
  QlnDataFile::TQlnDataFile& f = *r->DataFile;
  f.RecBuffer.assign(target, target + RecordSize);
  if (set(f, f.RecBuffer.data(), column) != 0) return QlnCode::InvalidExpression;
  const int16_t e = r->BerechneFormeln(nullptr, EditCount > 0);
  std::memcpy(target, f.RecBuffer.data(), RecordSize);
  return e == 0 ? 0 : QlnCode::InvalidExpression;
}

int16_t TQlnBrowser::SetFieldAsString(uint8_t* record, const std::string& fieldName, const std::string& value) {
  return SetFieldText(record, fieldName, [&](QlnDataFile::TQlnDataFile& f, uint8_t* rec, uint16_t column) {
    return f.SetAsString(rec, column, std::string_view(value).substr(0, 255));
  });
}

int16_t TQlnBrowser::SetFieldAsStringW(uint8_t* record, const std::string& fieldName, const std::u16string& value) {
  return SetFieldText(record, fieldName, [&](QlnDataFile::TQlnDataFile& f, uint8_t* rec, uint16_t column) {
    return f.SetAsStringW(rec, column, value);
  });
}

int16_t TQlnBrowser::SetRecordField(uint8_t* record, int32_t colNo, uint16_t mode, const void* data, uint8_t flag) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (record == nullptr) return QlnCode::Unspecified;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind != QlnCursorColumns::ckField || c->RltnIdx != RltnIdx || IsChainType(r->GetDataType(c->FieldNo)))
    return QlnCode::Unspecified;
  if (data == nullptr && flag == 0) return QlnCode::Unspecified;
  return r->WriteField(record + c->Position, c->FieldNo, flag, data, mode) ? 0 : QlnCode::Unspecified;
}

int16_t TQlnBrowser::SetRecord(const uint8_t* src) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (src == nullptr) return QlnCode::Unspecified;
  TakeBackOpenRecord();
  QlnDataFile::TQlnDataFile& f = *r->DataFile;
  for (const TRecordBlock& block : RecordPlan(*r).Write())
    std::memcpy(RecBuffer.data() + block.At, src + block.Position, static_cast<size_t>(block.Size));
  // Without calculated columns there is nothing to compute on the
  // relation's record.
  if (f.CalcList.empty()) return 0;
  TRelationLoan loan(*r);
  f.RecBuffer = RecBuffer;
  f.CurRecNo = CurRecNo;
  const int16_t e = r->BerechneFormeln(nullptr, EditCount > 0);
  RecBuffer = f.RecBuffer;
  return e == 0 ? 0 : QlnCode::InvalidExpression;
}

const TQlnBrowser::TRecordPlan& TQlnBrowser::RecordPlan(TQlnRelation& r) {
  const QlnDataFile::TQlnDataFile& f = *r.DataFile;
  TRecordPlan& plan = recordPlan_;
  if (plan.ColumnsVersion == Columns.Version() && plan.ColumnCount == Columns.Count() && plan.File == &f &&
      plan.Layout == f.LayoutStamp() && plan.Layout != 0 && plan.RecordSize == RecordSize && plan.RltnIdx == RltnIdx)
    return plan;
  ++recordPlansMade_;
  plan.ColumnsVersion = Columns.Version();
  plan.ColumnCount = Columns.Count();
  plan.File = &f;
  plan.Layout = f.LayoutStamp();
  plan.RecordSize = RecordSize;
  plan.RltnIdx = RltnIdx;
  plan.AnyExpression = false;
  // A field that follows the one before both in the record and in the
  // column record joins its copy (blocks from first on).
  const auto add = [&plan](size_t first, int32_t at, int32_t position, int32_t size) {
    if (plan.Blocks.size() > first) {
      TRecordBlock& last = plan.Blocks.back();
      if (last.At + last.Size == at && last.Position + last.Size == position) {
        last.Size += size;
        return;
      }
    }
    plan.Blocks.push_back({at, position, size});
  };
  // The field columns, read in the first pass and written in the second.
  plan.Blocks.clear();
  plan.Blocks.reserve(2 * static_cast<size_t>(Columns.Count()));
  for (const bool writing : {false, true}) {
    const size_t first = plan.Blocks.size();
    for (int32_t i = 1; i <= Columns.Count(); ++i) {
      const QlnCursorColumns::TCursorColumn& c = *Columns.Column(i);
      if (c.Kind == QlnCursorColumns::ckExpression) plan.AnyExpression = true;
      if (c.Kind != QlnCursorColumns::ckField || c.RltnIdx != RltnIdx) continue;
      const int32_t size = QlnCursorColumns::ColumnSize(c.Definition);
      const int32_t at = f.GetFieldPos(c.FieldNo);
      if (size <= 0 || at < 0 || at + size > RecordSize) continue;
      if (!writing || !IsChainType(r.GetDataType(c.FieldNo))) add(first, at, c.Position, size);
    }
    if (!writing) plan.ReadCount = plan.Blocks.size();
  }
  return plan;
}

int16_t TQlnBrowser::InitRecord(uint8_t* dest) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (dest == nullptr) return QlnCode::Unspecified;
  std::vector<uint8_t> current = RecBuffer;
  {
    TRelationLoan loan(*r);
    r->DataFile->NewDat();
    r->DataFile->CurRecNo = 0;
    r->BerechneFormeln(nullptr, false);
    RecBuffer = r->DataFile->RecBuffer;
  }
  QlnResult::Discard(GetRecord(dest), "the cursor's own record buffer always makes its column record");
  RecBuffer = std::move(current);
  return 0;
}

// --- Memos and blobs

int16_t TQlnBrowser::SetMemo(int32_t colNo, const std::string& data) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (EditCount == 0 && AppendCount == 0) return QlnCode::NotEditing;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind != QlnCursorColumns::ckField || c->RltnIdx != RltnIdx || !IsChainType(r->GetDataType(c->FieldNo)))
    return QlnCode::Unspecified;
  for (TPendingBlob& blob : PendingBlobs) {
    if (blob.FieldNo != c->FieldNo) continue;
    blob.Data = data;
    return 0;
  }
  PendingBlobs.push_back({c->FieldNo, data});
  return 0;
}

int16_t TQlnBrowser::InitPutMemo(const std::string& fieldName) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (EditCount == 0 && AppendCount == 0) return QlnCode::NotEditing;
  if (TransferColumn != 0) return QlnCode::TransferActive;
  const int16_t col = Columns.FindField(*Session, fieldName);
  if (col <= 0) return QlnCode::UnknownColumn;
  TransferColumn = col;
  TransferDirection = 1;
  TransferData.clear();
  TransferPosition = 0;
  return 0;
}

int16_t TQlnBrowser::PutMemoBlock(const void* buffer, int32_t size) {
  if (TransferColumn == 0) return QlnCode::NoTransfer;
  if (TransferDirection != 1) return QlnCode::TransferActive;
  if (size < 0 || (buffer == nullptr && size > 0)) return QlnCode::Unspecified;
  TransferData.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
  return 0;
}

int16_t TQlnBrowser::DonePutMemo() {
  if (TransferColumn == 0) return QlnCode::NoTransfer;
  if (TransferDirection != 1) return QlnCode::TransferActive;
  const int16_t result = SetMemo(TransferColumn, TransferData);
  TransferColumn = 0;
  TransferDirection = 0;
  TransferData.clear();
  TransferData.shrink_to_fit();
  TransferPosition = 0;
  return result;
}

int16_t TQlnBrowser::PostBlobs(const TPendingBlobDynArray& blobs) {
  if (blobs.empty()) return 0;
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  for (const TPendingBlob& blob : blobs) {
    const uint8_t type = r->GetDataType(blob.FieldNo);
    int16_t e = 0;
    if (type == QlnDataFile::ctMemo)
      e = r->WriteMemoString(nullptr, blob.FieldNo, blob.Data);
    else if (type == QlnDataFile::ctBlob || type == QlnDataFile::ctWideMemo)
      e = r->WriteBlobData(nullptr, blob.FieldNo, blob.Data);
    else
      return Refuse(*Session->Services, "Non-blob in pending blob list.");
    if (e < 0) return e;
  }
  return 0;
}

}  // namespace QlnBrowser
