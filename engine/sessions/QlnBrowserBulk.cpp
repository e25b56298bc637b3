// Master/detail links and bulk operations of the table cursor: LinkTo,
// SearchAndReplace, DeleteMarkedRecords, Push / Pop and AttachTable (the
// contract is in QlnBrowser.h).
#include <algorithm>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnStack.h"
#include "platform/ScopeExit.h"
#include "sessions/Append.h"
#include "sessions/QlnBrowser.h"
#include "tables/Qln00.h"

namespace QlnBrowser {

using namespace QlnCursor;  // NOLINT: the codes and types of the cursor base
using QlnRelation::IndexZgr;
using QlnRelation::MarkZgr;
using QlnRelation::NummerZgr;
using QlnRelation::TQlnRelation;

namespace {

// Progress reports at most about 100 times per run.
int32_t Step(int32_t total) { return std::max(total / 100, 1); }

// Reads the marked records ahead for a run of deletions, so that deleting
// them reads no record of its own. Before each deletion (Prepare) the
// record of the first mark is put into the data file's record cache from
// a block read in one transfer: the records of the marks from the list's
// first on, as far as they lie within one read-ahead window of the data
// file. The block stays with this object, not in the cache, whose entries
// the deletions' own reads (the last records, read from the end) may take
// over; a record that a deletion wrote since the block was read (Written:
// the hole that the last record moved into) is left to the cache and the
// file, which hold its new bytes. A deletion writes no other record, unless
// an application's code runs in between: no block is read while a cursor
// has a deletion callback, and Forget drops the block after a progress
// callback.
class TMarkReadAhead {
 public:
  explicit TMarkReadAhead(QlnDataFile::TQlnDataFile& f) : f_(f) {}

  void Prepare(const QlnMarks::MarkList& marks) {
    const int32_t recNo = marks.First->RecNo;
    if (!InBlock(recNo)) ReadBlock(marks);
    if (InBlock(recNo) && !written_[static_cast<size_t>(recNo - low_)])
      f_.ToCache(recNo, block_.data() + static_cast<size_t>(recNo - low_) * f_.RecordSize);
  }

  void Written(int32_t recNo) {
    if (InBlock(recNo)) written_[static_cast<size_t>(recNo - low_)] = true;
  }

  void Forget() {
    low_ = 1;
    high_ = 0;
  }

 private:
  bool InBlock(int32_t recNo) const { return recNo >= low_ && recNo <= high_; }

  // The block of the marks from the first on that lie within one window;
  // none when only the first does or the transfer fails (its record is
  // then read on its own).
  void ReadBlock(const QlnMarks::MarkList& marks) {
    const int32_t window = f_.RecordsPerBlock();
    int32_t low = marks.First->RecNo, high = low, covered = 0;
    for (const QlnMarks::TMarkItem* m = marks.First; m != nullptr; m = m->Next) {
      const int32_t lo = std::min(low, m->RecNo), hi = std::max(high, m->RecNo);
      if (m->RecNo < 1 || m->RecNo > f_.RecCount || hi - lo >= window) break;
      low = lo;
      high = hi;
      ++covered;
    }
    Forget();
    if (covered < 2 || DeletionCallbackSet()) return;
    block_.resize(static_cast<size_t>(high - low + 1) * f_.RecordSize);
    if (f_.ReadRecords(low, high - low + 1, block_.data()) != 0) return;
    written_.assign(static_cast<size_t>(high - low + 1), false);
    low_ = low;
    high_ = high;
  }

  static bool DeletionCallbackSet() {
    for (int16_t h = 1; h <= QlnCursor::MaxTableHandles; ++h)
      if (const QlnCursor::TQlnCursor* c = QlnCursor::GetCursor(h); c != nullptr && c->RecordDeletedCallback != nullptr)
        return true;
    return false;
  }

  QlnDataFile::TQlnDataFile& f_;
  std::vector<uint8_t> block_;
  std::vector<bool> written_;
  int32_t low_ = 1, high_ = 0;  // the records in the block; none when low_ > high_
};

}  // namespace

// --- Master/detail

void TQlnBrowser::LinkTo(int16_t masterTableHdl, const std::string& linkText, const std::string& indexDef) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return;
  LinkSourceHdl = static_cast<uint8_t>(std::clamp<int16_t>(masterTableHdl, 0, 255));
  LinkText = linkText;
  QlnDataFile::TIndexVector vector{};
  const bool ordered = !indexDef.empty() && Qln00::CheckIV(*r, indexDef, vector) == 0;
  TRelationLoan loan(*r);
  if (r->LinkActive == 0) {
    AccessKind = NummerZgr;
    if (ordered) {
      const int16_t slot = r->IndexNummer(vector, true, false);
      if (slot > 0) {
        AccessKind = IndexZgr;
        IndexNo = static_cast<uint8_t>(slot);
      }
    }
    if (First() != 1) CurRecNo = 0;
    return;
  }
  TQlnBrowser* master = GetBrowser(masterTableHdl);
  TQlnRelation* m = master != nullptr && master->Session == Session ? master->Relation() : nullptr;
  QlnMarks::DeleteMarks(AccessMarks);
  AccessKind = MarkZgr;
  CurRecNo = 0;
  if (m == nullptr) return;
  std::unique_ptr<TRelationLoan> masterLoan = m != r ? std::make_unique<TRelationLoan>(*m) : nullptr;
  master->SetToRelations(true);
  {
    if (r->WaitRead() != 0) return;
    bool masterRead = false;
    // The locks go however the collection ends (the marks or a linked
    // record may find no memory).
    const rtl::TScopeExit endRead([&] {
      if (masterRead) QlnResult::Discard(m->EndRead(), QlnNet::ReleaseOwed);
      QlnResult::Discard(r->EndRead(), QlnNet::ReleaseOwed);
    });
    if (m != r) {
      if (m->WaitRead() != 0) return;
      masterRead = true;
    }
    if (r->LinkActive == static_cast<uint16_t>(master->RltnHdl) && r->LinkIndex != 0)
      MasterTableHdl = static_cast<uint8_t>(masterTableHdl);
    SetToRelations(false);
    const int16_t e = Session->LiesSek(master->RltnIdx, QlnServices::MakeRltnIdxSetFromIdx(RltnIdx), false);
    if (e == 0 && Session->NotFoundSet == 0) {
      bool more = true;
      while (more) {
        const int32_t recNo = r->DataFile->CurRecNo;
        if (recNo == 0 || (!QlnMarks::TestMark(AccessMarks, recNo) && QlnMarks::SetMark(AccessMarks, recNo) != 0))
          break;
        more = Session->NextRec(2);
      }
    }
  }
  // The sorted collection: the session's sorter orders the marks by the
  // definition, whether or not such an index exists.
  if (ordered && AccessMarks.Count > 1) r->DoSortMarkList(indexDef, AccessMarks);
  if (AccessMarks.First != nullptr) {
    CurRecNo = AccessMarks.First->RecNo;
    QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
  }
}

// --- Bulk operations

int32_t TQlnBrowser::SearchAndReplace(const std::u16string& condition, const std::u16string& assignments,
                                      QlnCursorFilter::TQlnProgress progress, uint16_t) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (Session->GetPrimaryRelation() != RltnIdx) return QlnCode::InvalidTableHdl;
  if (EditCount > 0 || AppendCount > 0) return QlnCode::WrongContext;
  QlnServices::TQlnServices& services = *Session->Services;
  Session->BreakRequested = false;
  std::string condCode;
  QlnServices::TQlnRltnIdxSet condTables = 0;
  if (!condition.empty() && (services.Coder->Transform(RltnHdl, condCode, condTables, condition) != 0 ||
                             services.Solver->TestSelektion(condCode, 0) != 0))
    return QlnCode::InvalidCondition;
  std::string listCode;
  QlnServices::TQlnRltnIdxSet listTables = 0;
  const QlnServices::TQlnRltnIdxSet own = QlnServices::MakeRltnIdxSetFromIdx(RltnIdx);
  if (services.Coder->Transform(RltnHdl, listCode, listTables, assignments) != 0) return QlnCode::InvalidExpression;
  if ((listTables & ~own) != 0) {
    services.SetLastError(QlnErr::CannotOpenTable, "");
    return QlnCode::InvalidExpression;
  }
  int16_t error = 0;
  ::Append::Replace(Session->GetHandle(), listCode, true, false, own, TableHdl, error);
  if (error != 0) {
    services.SetLastError(error, "");
    return QlnCode::InvalidExpression;
  }
  const QlnServices::TQlnRltnIdxSet reads = condTables | own;
  int32_t total = AccessKind == MarkZgr ? AccessMarks.Count : GetRecordCount();
  const int32_t step = Step(total);
  if (progress != nullptr) progress(0, total);
  if (r->WaitWrite() != 0) return QlnCode::NotNow;
  // The access ends however the run ends (the progress callback may throw
  // through it): one left standing would keep every other session out.
  bool accessEnded = false;
  const rtl::TScopeExit endAccess([&] {
    if (!accessEnded) QlnResult::Discard(r->EndWrite(), QlnResult::EarlierFailure);
  });
  int32_t changed = 0;
  bool aborted = false;
  bool readFailed = false;
  const bool transaction = r->InTransaction();
  {
    TRelationLoan loan(*r);
    SetToRelations(true);
    r->RangeStart.reset();
    r->RangeEnd.reset();
    if (AccessKind == MarkZgr) {
      QlnMarks::CopyMarkList(AccessMarks, r->Marks);
      r->AccessKind = MarkZgr;
    } else {
      r->AccessKind = NummerZgr;
    }
    ++EditCount;
    const rtl::TScopeExit leave([&] {
      QlnMarks::DeleteMarks(r->Marks);
      --EditCount;
    });
    int16_t status = 0;
    int32_t recNo = r->ErsteRecNr(true, status);
    int32_t count = 0;
    while (recNo != 0 && status == 0 && error == 0) {
      ++count;
      if (progress != nullptr && count % step == 0) {
        // The run's place comes back however the callback ends.
        r->Push();
        {
          const rtl::TScopeExit restore([r] { r->Pop(); });
          if (progress(count, total) == 1) Session->BreakRequested = true;
        }
        if (Session->BreakRequested) {
          aborted = true;
          break;
        }
      }
      r->DataFile->CurRecNo = recNo;
      if (const int16_t e = Session->LiesSek(RltnIdx, reads, true); e != 0) {
        services.SetLastError(QlnResult::ErrorNumber(e), r->DataFile->GetFileName());
        readFailed = true;
        break;
      }
      int16_t nextStatus = 0;
      r->DataFile->CurRecNo = recNo;
      const int32_t next = r->NaechsteRecNr(true, nextStatus);
      r->DataFile->CurRecNo = recNo;
      int16_t failed = 0;
      uint16_t h = 0;
      if (Session->NotFoundSet == 0 && (condCode.empty() || services.Solver->X_Passt(condCode, 3, {}, failed, h))) {
        r->ReadDat();
        // The count, the indexes and the cursors are seen to once, below.
        ::Append::Replace(Session->GetHandle(), listCode, false, false, own, TableHdl, error);
        if (error == 0) ++changed;
        else if (services.LastError == 0) services.SetLastError(error, r->DataFile->GetFileName());
      }
      recNo = nextStatus == 0 ? next : 0;
    }
    if (aborted && transaction) {
      r->StartRollBack();
      changed = 0;
    } else {
      if (const int16_t flushed = r->FlushChecked(true); flushed != 0 && error == 0) error = flushed;
      DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, 0);
    }
  }
  // An access that could not be committed (the container undid it, say)
  // is a failed write, whatever it had changed.
  accessEnded = true;
  const bool committed = r->EndWrite() == 0;
  Session->BreakRequested = false;
  DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, TableHdl);
  if (CurRecNo != 0) QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
  if (readFailed) return QlnCode::ReadFailed;
  if (error != 0 || !committed) return QlnCode::CannotWriteRecord;
  return changed;
}

int16_t TQlnBrowser::DeleteMarkedRecords(QlnCursorFilter::TQlnProgress progress, uint16_t) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (r->IndexOnly() || EditCount > 0 || AppendCount > 0) return QlnCode::WrongContext;
  if ((r->OpenMode & PermDelete) == 0) {
    Session->Services->SetLastError(QlnErr::NoWriteAccess, r->DataFile->GetFileName());
    return QlnCode::CannotDeleteRecord;
  }
  // Inside the caller's write access (a held table lock) the count and the
  // indexes go out once, when that access ends.
  const bool outer = r->InWriteAccess();
  if (!r->CheckWrite()) return QlnCode::NotNow;
  // The record numbers of the marks, to put them back after an undo.
  std::vector<int32_t> marksBefore;
  const auto undo = [&] {
    if (!outer && r->UndoGroupedDeletions()) QlnMarks::AssignMarks(marksBefore, FilterMarks);
  };
  // The access ends however the run ends (the progress callback may throw
  // through it), the run on its own then undone.
  bool accessEnded = false;
  const rtl::TScopeExit endAccess([&] {
    if (accessEnded) return;
    undo();
    QlnResult::Discard(r->EndWrite(), QlnResult::EarlierFailure);
  });
  // The deletions reach the files together when the write lock goes: a
  // process killed before that leaves every record. On its own, the run is
  // all or nothing: a failure undoes every deletion of it, and the marks
  // are as before, so that a retry deletes the same records. Inside the
  // caller's access (or a transaction, or on a view) the deletions before a
  // failure stay, and the marks of the records not deleted stay set.
  r->GroupDeletions();
  if (!outer) {
    marksBefore.reserve(static_cast<size_t>(std::max(FilterMarks.Count, 0)));
    for (const QlnMarks::TMarkItem* item = FilterMarks.First; item != nullptr; item = item->Next)
      marksBefore.push_back(item->RecNo);
  }
  const int32_t total = FilterMarks.Count;
  const int32_t step = Step(total);
  if (progress != nullptr) progress(0, total);
  int16_t error = 0;
  bool aborted = false;
  {
    TRelationLoan loan(*r);
    r->AccessKind = NummerZgr;
    int32_t count = 0;
    TMarkReadAhead readAhead(*r->DataFile);
    while (FilterMarks.First != nullptr && error == 0) {
      ++count;
      if (progress != nullptr && count % step == 0) {
        if (progress(count, total) == 1) {
          aborted = true;
          break;
        }
        readAhead.Forget();
      }
      readAhead.Prepare(FilterMarks);
      const int32_t recNo = FilterMarks.First->RecNo;
      const int32_t marks = FilterMarks.Count;
      bool notAdvanced = false;
      r->DataFile->CurRecNo = recNo;
      // The deletion tells every cursor (RecordDeleted), which takes the
      // number out of this cursor's filter marks too.
      if (recNo >= 1 && recNo <= r->DataFile->RecCount) {
        // The loop sets the next record itself: no position is sought.
        error = r->DelRec(false, false, TableHdl, notAdvanced, false);
        readAhead.Written(recNo);
      }
      // A mark that no deletion took away (a number beyond the table) goes
      // here, so that the loop ends.
      if (FilterMarks.Count == marks) QlnMarks::DeleteMark(FilterMarks, recNo);
    }
    if (const int16_t flushed = outer ? int16_t{0} : r->FlushChecked(true); flushed != 0 && error == 0) error = flushed;
    if (error != 0) undo();
    for (int16_t h = 1; h <= MaxTableHandles; ++h)
      if (TQlnCursor* c = GetCursor(h); c != nullptr && c->Alive()) QlnResult::Discard(c->Update(), "each cursor finds its place again at its next move");
    DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, 0);
  }
  if (aborted && r->InTransaction()) r->StartRollBack();
  // An access that could not be committed (the container undid it, say)
  // deleted nothing.
  accessEnded = true;
  if (const int16_t e = r->EndWrite(); e != 0 && error == 0) error = e;
  DoSetDirtyBrowsers(Session->GetHandle(), RltnIdx, TableHdl);
  return QlnResult::NegatedCode(error);
}

// --- Saved positions

void TQlnBrowser::Push() {
  if (!Alive()) return;
  QlnStack::TQlnStack& stack = *Session->Services->Stack;
  stack.Push(&CurRecNo, sizeof CurRecNo);
  stack.Push(Position.data(), static_cast<uint16_t>(Position.size()));
  stack.Push(RecBuffer.data(), static_cast<uint16_t>(RecBuffer.size()));
  stack.Push(&AccessKind, 1);
  stack.Push(&IndexNo, 1);
}

void TQlnBrowser::Pop() {
  if (!Alive()) return;
  QlnStack::TQlnStack& stack = *Session->Services->Stack;
  stack.Pop(&IndexNo, 1);
  stack.Pop(&AccessKind, 1);
  stack.Pop(RecBuffer.data(), static_cast<uint16_t>(RecBuffer.size()));
  stack.Pop(Position.data(), static_cast<uint16_t>(Position.size()));
  stack.Pop(&CurRecNo, sizeof CurRecNo);
}

void TQlnBrowser::AttachTable() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return;
  QlnResult::Discard(Session->ChangeFile(RltnHdl), "a link tree that cannot be built answers where the links are used");
  QlnMarks::CopyMarkList(r->Marks, AccessMarks);
  Position = r->KeyBuffer;
  if (r->DataFile->RecBuffer.size() == RecBuffer.size()) RecBuffer = r->DataFile->RecBuffer;
  CurRecNo = r->DataFile->CurRecNo;
  AccessKind = r->AccessKind;
  IndexNo = r->CurIndex;
  RangeStart = r->RangeStart ? std::make_unique<TKeyBuffer>(*r->RangeStart) : nullptr;
  RangeEnd = r->RangeEnd ? std::make_unique<TKeyBuffer>(*r->RangeEnd) : nullptr;
}

}  // namespace QlnBrowser
