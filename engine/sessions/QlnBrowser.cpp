#include "foundation/QlnInterfaceCodes.h"
#include "sessions/QlnBrowser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "expressions/QlnToken.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnStack.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "platform/WinFiles.h"
#include "tables/Qln00.h"

namespace QlnBrowser {

using namespace QlnCursor;  // NOLINT: the codes and types of the cursor base
using QlnRelation::IndexZgr;
using QlnRelation::MarkZgr;
using QlnRelation::NummerZgr;
using QlnRelation::TQlnRelation;

namespace {

constexpr const char* kUnit = "QlnBrowser";
// The longest move that one look at the table covers (MoveBy): a longer
// one would keep the lock file's byte lock, which every other session
// needs for its own locks, longer than a few reads.
constexpr int64_t FreshSteps = 16;

// The bytes of a key that count for the index of vector.
size_t KeyBytes(const QlnDataFile::TIndexVector& vector) {
  uint16_t size = 0;
  Qln00::CalcIndSize(vector, size);
  return std::min<size_t>(size, sizeof(TKeyBuffer));
}

bool SameKey(const TKeyBuffer& a, const TKeyBuffer& b, size_t bytes) { return std::memcmp(a.data(), b.data(), bytes) == 0; }

// One step from key in the index: 0 moved, 1 no further key, negative on
// failure; key stands where it stood unless the step moved. from holds
// key's first keyBytes bytes, the ones the index reads and writes (its
// key size). A key that is no longer in the index (another cursor deleted
// its record) steps to its neighbour in key order.
int16_t StepKey(Qln00::TIndexFile& file, TKeyBuffer& key, const TKeyBuffer& from, size_t keyBytes, bool forward) {
  const int16_t r = forward ? file.Naechster_Index(key) : file.Vorheriger_Index(key);
  if (r == 0) return 0;
  std::memcpy(key.data(), from.data(), keyBytes);
  TKeyBuffer seek = key;
  int16_t s = file.Suche_Index(seek);
  if (s == 0 && SameKey(seek, key, KeyBytes(file.Header.Vector))) return r < 0 ? r : 1;  // the key is there: r stands
  if (forward) {
    if (s != 0) return s < 0 ? s : 1;
    key = seek;
    return 0;
  }
  s = s == 0 ? file.Vorheriger_Index(seek) : file.Letzter_Index(seek);
  if (s != 0) return s < 0 ? s : 1;
  key = seek;
  return 0;
}

// The slot of the index named name (its file name, any case) from the
// first slot in use; a later equal name wins. -1 when none.
int NamedIndex(TQlnRelation& r, const std::string& name) {
  int found = -1;
  for (int slot = r.FirstIndexSlot(); slot <= r.IndexCount; ++slot)
    if (QlnString::StrCmpIAnsi(r.IndexNames[static_cast<size_t>(slot)], name) == 0) found = slot;
  return found;
}

}  // namespace

TQlnBrowser* GetBrowser(int16_t tableHdl) { return dynamic_cast<TQlnBrowser*>(GetCursor(tableHdl)); }

TQlnBrowser::TQlnBrowser(int16_t tableHdl, QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx)
    : TQlnCursor(tableHdl, session) {
  RltnIdx = rltnIdx;
  RltnHdl = session != nullptr ? session->CalcRltnHdl(rltnIdx) : 0;
  NoteGeneration();
}

TQlnBrowser::TQlnBrowser(int16_t tableHdl, const TQlnBrowser& source) : TQlnCursor(tableHdl, source) {}

TQlnBrowser::~TQlnBrowser() {
  // A cursor freed without Close still writes what it was told to queue.
  if (!AppendQueue.empty() && Alive())
    QlnResult::Discard(FlushAll(), "a cursor freed without Close has no caller left to tell");
}

Qln00::TIndexFile* TQlnBrowser::IndexFile(uint8_t slot) {
  TQlnRelation* r = Relation();
  return r != nullptr ? IndexFile(*r, slot) : nullptr;
}

Qln00::TIndexFile* TQlnBrowser::IndexFile(TQlnRelation& r, uint8_t slot) {
  if (slot >= r.IndexFiles.size() || !r.CheckIndexOpen(slot, false)) return nullptr;
  return r.IndexFiles[slot].get();
}

std::string TQlnBrowser::IndexDefinition() {
  Qln00::TIndexFile* file = IndexNo != 0 ? IndexFile(IndexNo) : nullptr;
  return file != nullptr ? Qln00::IndDefStr(*Relation(), file->Header.Vector, false, false) : std::string();
}

void TQlnBrowser::MakePosition() {
  Qln00::TIndexFile* file = AccessKind == IndexZgr ? IndexFile(IndexNo) : nullptr;
  if (file == nullptr) return;
  Qln00::MachIndex(*Relation(), RecBuffer.data(), file->Header.Vector, CurRecNo, Position);
}

bool TQlnBrowser::KeyInRange(TQlnRelation& r, const TKeyBuffer& key) const {
  return r.TestFilterRange(IndexNo, RangeStart.get(), RangeEnd.get(), key) == 0;
}

bool TQlnBrowser::MarkInRange(TQlnRelation& r, int32_t recNo) {
  // Marks cover the whole table (a filter's are made once for it): over a
  // range of an index only the marked records with their keys in the range
  // are the cursor's.
  Qln00::TIndexFile* file = HasRange() && IndexNo != 0 ? IndexFile(IndexNo) : nullptr;
  if (file == nullptr) return true;
  std::vector<uint8_t> record(static_cast<size_t>(r.DataFile->RecordSize));
  TKeyBuffer key{};
  if (r.ReadDirect(recNo, record.data(), key, IndexNo, NummerZgr) != 0) return false;
  Qln00::MachIndex(r, record.data(), file->Header.Vector, recNo, key);
  return KeyInRange(r, key);
}

TQlnRelation* TQlnBrowser::OwnTableAlone() const {
  TQlnRelation* r = Session->GetRelation(RltnIdx);
  return BrowseRelations == QlnServices::MakeRltnIdxSetFromIdx(RltnIdx) && r->BaseRltn == 0 ? r : nullptr;
}

int16_t TQlnBrowser::LockBrowse(bool take) {
  // A cursor that reads its own table alone locks it directly; the
  // session's lock set walks every relation index.
  if (TQlnRelation* r = OwnTableAlone()) return take ? r->WaitRead() : r->EndRead();
  return take ? Session->AcquireLocks(BrowseRelations, false) : Session->ReleaseLocks(BrowseRelations, false);
}

bool TQlnBrowser::UnderBrowseLock(const std::function<void()>& work) {
  if (LockBrowse(true) != 0) return false;
  const rtl::TScopeExit unlock([this] { QlnResult::Discard(LockBrowse(false), QlnNet::ReleaseOwed); });
  work();
  return true;
}

// --- Life

int16_t TQlnBrowser::Open() {
  NoteGeneration();
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  RecordSize = r->DataFile->RecordSize;
  RltnColumnCount = r->DataFile->ColumnCount;
  RecBuffer.assign(RecordSize, 0);
  OldRecBuffer.assign(RecordSize, 0);
  BrowseRelations = QlnServices::MakeRltnIdxSetFromIdx(RltnIdx);
  DependentRelations = r->LinkedRltns | BrowseRelations;
  QlnCursorColumns::SaveFormelList(*r, SavedFormulas);
  FilterActive = false;
  CurRecNo = 0;
  if (r->IndexOnly()) {
    AccessKind = IndexZgr;
    IndexNo = r->IndexOnlySlot();
  } else {
    AccessKind = SubsetCode.empty() ? NummerZgr : MarkZgr;
  }
  return Recalc();
}

void TQlnBrowser::Close() {
  if (Alive())
    QlnResult::Discard(FlushAll(), "a record that fails is kept among the dropped ones (QlnSessGetDroppedRecord)");
  if (TQlnRelation* r = Relation(); r != nullptr) {
    QlnCursorColumns::RestoreFormelList(*r, SavedFormulas);
    if (EditLock) r->EndEdit();
    // A write lock taken in advance for a confirm that never came.
    if (CommitLock) QlnResult::Discard(r->EndWrite(), QlnRelation::AccessWroteNothing);
    if (Waiter) r->DecWaiters();
  }
  EditLock = false;
  unmarked_ = false;
  CommitLock = false;
  Waiter = false;
  RangeStart.reset();
  RangeEnd.reset();
  QlnMarks::DeleteMarks(AccessMarks);
  QlnMarks::DeleteMarks(FilterMarks);
  QlnMarks::DeleteMarks(SavedAccessMarks);
  TQlnCursor::Close();
}

// --- Counts and properties

int32_t TQlnBrowser::GetRowCount() {
  if ((AccessKind != IndexZgr && (AccessKind != MarkZgr || IndexNo == 0)) || !HasRange())
    return TQlnCursor::GetRowCount();
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  CheckModifications();
  // The keys of the range, counted under one look at the table; the
  // cursor's own place stays.
  const int32_t savedRecNo = CurRecNo;
  const TKeyBuffer savedPosition = Position;
  if (LockBrowse(true) != 0) return QlnCode::TableLocked;
  int32_t count = 0;
  for (int16_t s = FirstRecNo(true); s == 0; s = NextRecNo(true)) ++count;
  QlnResult::Discard(LockBrowse(false), QlnNet::ReleaseOwed);
  CurRecNo = savedRecNo;
  Position = savedPosition;
  return count;
}

int32_t TQlnBrowser::GetRecordCount() {
  TQlnRelation* r = Relation();
  return r != nullptr ? r->GetFileSize() : 0;
}

bool TQlnBrowser::CanModify() {
  TQlnRelation* r = Relation();
  return r != nullptr && (r->OpenMode & 7) == 7;
}

int16_t TQlnBrowser::GetDataType(int32_t colNo) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind != QlnCursorColumns::ckField) return QlnCode::Unspecified;
  return r->GetDataType(c->FieldNo);
}

// --- Stepping

int16_t TQlnBrowser::FirstRecNo(bool first) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (r->IndexOnly()) {
    AccessKind = IndexZgr;
    IndexNo = r->IndexOnlySlot();
  } else if (r->DataFile->RecCount == 0) {
    CurRecNo = 0;
    return 1;
  }
  const int32_t count = r->DataFile->RecCount;
  switch (AccessKind) {
    case NummerZgr: {
      // A range of record numbers is cut to the table's records.
      const int32_t start = RangeStart ? std::max(Qln00::KeyRecNo(*RangeStart), 1) : 1;
      const int32_t end = RangeEnd ? std::min(Qln00::KeyRecNo(*RangeEnd), count) : count;
      if (start > end) return 1;
      CurRecNo = first ? start : end;
      return 0;
    }
    case MarkZgr: {
      int16_t status = 0;
      CurRecNo = QlnMarks::WalkEndMark(AccessMarks, first, accessMarkAt_, status);
      while (status == 0 && !MarkInRange(*r, CurRecNo))
        CurRecNo = QlnMarks::WalkNextMark(AccessMarks, CurRecNo, first, accessMarkAt_, status);
      return status == 0 ? 0 : 1;
    }
    case IndexZgr: {
      Qln00::TIndexFile* file = IndexFile(IndexNo);
      if (file == nullptr) return 1;
      TKeyBuffer key = Position;
      int16_t result = 0;
      if (first && RangeStart) {
        key = *RangeStart;
        result = file->Suche_Index(key) == 0 && KeyInRange(*r, key) ? 0 : 1;
      } else if (!first && RangeEnd) {
        key = *RangeEnd;
        // The first key after the range, else the last key; one step back
        // when it lies outside.
        int16_t s = file->Suche_Index(key);
        if (s == 1) s = file->Letzter_Index(key);
        if (s == 0 && !KeyInRange(*r, key)) s = file->Vorheriger_Index(key);
        result = s == 0 && KeyInRange(*r, key) ? 0 : 1;
      } else {
        result = (first ? file->Erster_Index(key) : file->Letzter_Index(key)) == 0 ? 0 : 1;
      }
      if (result == 0) {
        CurRecNo = Qln00::KeyRecNo(key);
        Position = key;
      }
      return result;
    }
    default:
      rtl::Assert(false, kUnit, "FirstRecNo with an unknown access kind");
      return QlnCode::Unspecified;
  }
}

int16_t TQlnBrowser::NextRecNo(bool forward) {
  TQlnRelation* r = Relation();
  return r != nullptr ? StepRecNo(*r, forward) : QlnCode::InvalidRltnHdl;
}

int16_t TQlnBrowser::StepRecNo(TQlnRelation& r, bool forward) {
  Session->SendFiles();
  switch (AccessKind) {
    case NummerZgr: {
      const int32_t count = r.GetFileSize();
      if (forward) {
        const int32_t end = RangeEnd ? std::min(Qln00::KeyRecNo(*RangeEnd), count) : count;
        if (CurRecNo >= end) return 1;
        ++CurRecNo;
      } else {
        // Backward steps are not held by the range start.
        if (CurRecNo <= 1) return 1;
        CurRecNo = std::min(CurRecNo - 1, count);
      }
      return 0;
    }
    case MarkZgr: {
      int16_t status = 0;
      int32_t n = QlnMarks::WalkNextMark(AccessMarks, CurRecNo, forward, accessMarkAt_, status);
      while (status == 0 && !MarkInRange(r, n)) n = QlnMarks::WalkNextMark(AccessMarks, n, forward, accessMarkAt_, status);
      CurRecNo = status == 0 ? n : 0;
      return status == 0 ? 0 : 1;
    }
    case IndexZgr: {
      Qln00::TIndexFile* file = IndexFile(r, IndexNo);
      if (file == nullptr) return 2;
      // The step moves the position itself; only the index's key bytes
      // are kept to go back to. The tree reads and writes no others.
      const size_t keyBytes =
          file->BTree ? std::min<size_t>(file->BTree->KeySize(), sizeof(TKeyBuffer)) : sizeof(TKeyBuffer);
      TKeyBuffer from;
      std::memcpy(from.data(), Position.data(), keyBytes);
      stepKeyBytes_ += keyBytes;
      int16_t result = StepKey(*file, Position, from, keyBytes, forward);
      if (result < 0) result = 2;
      if (result == 0) {
        // A key on either side of the range is past the path's end, also
        // where the cursor stood before a range's start (an empty range's
        // First or Last found nothing there).
        bool distinct = true;
        const QlnDataFile::TIndexVector& vector = file->Header.Vector;
        if ((RangeEnd && Qln00::IndexLess(r, *RangeEnd, Position, vector, distinct)) ||
            (RangeStart && Qln00::IndexLess(r, Position, *RangeStart, vector, distinct))) {
          std::memcpy(Position.data(), from.data(), keyBytes);
          result = 1;
        }
      }
      if (result == 0) CurRecNo = Qln00::KeyRecNo(Position);
      return result;
    }
    default:
      rtl::Assert(false, kUnit, "NextRecNo with an unknown access kind");
      return QlnCode::Unspecified;
  }
}

// --- Reading and moving

int16_t TQlnBrowser::ReadRel() {
  TQlnRelation* r = Relation();
  return r != nullptr ? ReadRel(*r) : QlnCode::InvalidRltnHdl;
}

int16_t TQlnBrowser::ReadRel(TQlnRelation& r) {
  if ((EditCount > 0 || AppendCount > 0) && !OpenRecord.Aside) {
    OpenRecord.Record = RecBuffer;
    OpenRecord.Aside = true;
  }
  if (!r.IndexOnly()) {
    // The index's key that led to the record stays the position when the
    // record makes another key of it (a damaged record or index): a walk
    // goes on from where the index stands and never comes back to keys it
    // passed. A position that names another record (SetRecordNo) takes the
    // record's key. So a key that led to its record is the position as it
    // is, and the record's key is not made at all: the bytes past the key
    // are cleared, as a key made from the record has them.
    if (AccessKind == IndexZgr && Qln00::KeyRecNo(Position) == CurRecNo) {
      if (const Qln00::TIndexFile* file = IndexFile(r, IndexNo); file != nullptr) {
        const size_t bytes = KeyBytes(file->Header.Vector);
        std::fill(Position.begin() + static_cast<std::ptrdiff_t>(bytes), Position.end(), uint8_t{0});
        return r.ReadRecord(CurRecNo, RecBuffer.data(), Position, IndexNo, NummerZgr);
      }
    }
    return r.ReadRecord(CurRecNo, RecBuffer.data(), Position, IndexNo, AccessKind);
  }
  // An index-only table's record is made from the current key, which the
  // relation reads from its own key buffer.
  const TKeyBuffer saved = r.KeyBuffer;
  r.KeyBuffer = Position;
  const int16_t result = r.ReadRecord(CurRecNo, RecBuffer.data(), Position, IndexNo, AccessKind);
  r.KeyBuffer = saved;
  return result;
}

int16_t TQlnBrowser::ToEnd(bool first) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  CheckModifications();
  if (Dirty) QlnResult::Discard(Recalc(), "a recalculation that fails keeps the marks it made; the read below answers");
  int16_t e = 0;
  bool found = false;
  // A cursor that reads its own table alone finds its end and reads the
  // record under one look at the table (the index search and the read each
  // took their own before); the keep-alive signals go out first, so that
  // the look takes no other table's lock.
  if (TQlnRelation* r = OwnTableAlone()) {
    Session->SendFiles();
    if (TakeEnd(*r, first)) return 1;
    const int16_t looked = QlnCursor::ReadFresh(*r, [&] { e = ReadEnd(*r, first, found); });
    if (looked != 0) return QlnCode::TableLocked;
  } else {
    found = FirstRecNo(first) == 0;
    if (found) e = ReadRel();
  }
  if (!found) return QlnCode::NoRecord;
  if (e == 0) return 1;
  return first && e == -103 ? QlnCode::TableLocked : QlnCode::ReadFailed;
}

int16_t TQlnBrowser::ReadEnd(TQlnRelation& r, bool first, bool& found) {
  found = FirstRecNo(first) == 0;
  if (!found) return 0;
  if (const int16_t e = ReadRel(); e != 0) return e;
  if (!ReadAhead(r, first ? 1 : -1, true)) return 0;
  ahead_.End = first ? 1 : -1;
  ahead_.Start.RecNo = CurRecNo;
  CopyRunKey(ahead_.Start.Position, Position);
  ahead_.Start.Record.assign(RecBuffer.begin(), RecBuffer.end());
  return 0;
}

int16_t TQlnBrowser::First() { return ToEnd(true); }

int16_t TQlnBrowser::Last() { return ToEnd(false); }

int16_t TQlnBrowser::MoveBy(int32_t count) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  int16_t result = 0;
  auto move = [&] {
    if (count == 0) {
      result = CurRecNo < 1 || CurRecNo > GetRecordCount() ? QlnCode::NoRecord : 0;
      return;
    }
    if (ReRead) {
      QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
      MakePosition();
      ReRead = false;
    }
    const bool forward = count > 0;
    const int64_t steps = std::llabs(static_cast<int64_t>(count));
    for (int64_t i = 0; i < steps && result == 0; ++i)
      if (NextRecNo(forward) != 0) result = QlnCode::NoRecord;
    if (result == 0 && ReadRel() != 0) result = QlnCode::ReadFailed;
  };
  // A short move of a cursor that reads its own table alone costs one look
  // at the table (ReadFresh), and a single step none while it finds its row
  // read ahead; the keep-alive signals go out before, so that the look
  // takes no other table's lock.
  TQlnRelation* r = OwnTableAlone();
  if (r != nullptr && std::llabs(static_cast<int64_t>(count)) <= FreshSteps) {
    Session->SendFiles();
    const bool step = count == 1 || count == -1;
    if (step)
      if (const std::optional<int16_t> taken = TakeAhead(*r, count)) return *taken;
    // The step goes to the look by reference: a step costs no block from
    // the heap.
    auto stepAndRead = [&] {
      move();
      if (step && result == 0) ReadAhead(*r, count);
    };
    const int16_t looked = QlnCursor::ReadFresh(*r, std::function<void()>(std::ref(stepAndRead)));
    return looked == 0 ? result : QlnCode::TableLocked;
  }
  return UnderBrowseLock(move) ? result : QlnCode::TableLocked;
}

// --- Reading ahead

bool TQlnBrowser::MayReadAhead(const TQlnRelation& r) const {
  // Open records, and a position that must be read again, take their own
  // steps. A table looked at through its lock file: other sessions write
  // it only through the lock file's counter (StillHolds), also once a lock
  // of this session's own is given up, and while one is held they cannot
  // write at all; this session's own writes change the record stamp.
  if (AccessKind != NummerZgr && AccessKind != IndexZgr && AccessKind != MarkZgr) return false;
  if (r.IndexOnly() || EditCount != 0 || AppendCount != 0 || ReRead) return false;
  const QlnNet::TQlnLockFile& lockFile = *r.LockFile;
  if (r.MayLook()) return true;
  // A table that no other session or process can write while it is open
  // (its data file open for this session alone, or held in a container's
  // lock file): only this session's own writes change it, and each of
  // them changes the data file's record stamp or count. Its runs serve
  // the ends of index ranges only.
  if (AccessKind == MarkZgr) return false;
  const bool alone = (r.DataFile->FileMode & 0xF0) == win::fmShareExclusive || lockFile.HoldsExclusive();
  return !lockFile.NetMode && !lockFile.LocalMode && alone && r.DataFile->RecordStamp() != 0;
}

void TQlnBrowser::NoteReadUnder(TQlnRelation& r, TReadUnder& under) {
  under.Stamp = r.DataFile->RecordStamp();
  under.RecCount = r.DataFile->RecCount;
  under.IndexCount = r.IndexCount;
  under.UpdateCounter = r.LockFile->LastUpdateCounter;
  under.WriteAccess = r.LockFile->WriteAccessNo();
  under.Access = AccessKind;
  under.Index = IndexNo;
  const Qln00::TIndexFile* file = AccessKind == IndexZgr ? IndexFile(r, IndexNo) : nullptr;
  under.KeyBytes = file != nullptr ? KeyBytes(file->Header.Vector) : sizeof(QlnRelation::TKeyBuffer);
  under.RangeStart = RangeStart ? std::optional<QlnRelation::TKeyBuffer>(*RangeStart) : std::nullopt;
  under.RangeEnd = RangeEnd ? std::optional<QlnRelation::TKeyBuffer>(*RangeEnd) : std::nullopt;
}

bool TQlnBrowser::StillHolds(const TQlnRelation& r, const TReadUnder& under) const {
  const auto sameRange = [&under](const std::unique_ptr<QlnRelation::TKeyBuffer>& range,
                                  const std::optional<QlnRelation::TKeyBuffer>& kept) {
    return range ? kept.has_value() && SameKey(*range, *kept, under.KeyBytes) : !kept.has_value();
  };
  const QlnNet::TQlnLockFile& lockFile = *r.LockFile;
  if (AccessKind != under.Access || IndexNo != under.Index || !sameRange(RangeStart, under.RangeStart) ||
      !sameRange(RangeEnd, under.RangeEnd))
    return false;
  // Records written by this session (through any cursor), the cache
  // emptied, records added or taken away, indexes added or dropped.
  if (r.DataFile->RecordStamp() != under.Stamp || r.DataFile->RecCount != under.RecCount ||
      r.IndexCount != under.IndexCount)
    return false;
  // Without a lock file to look at, the table is another session's to
  // change only through the lock file (MayReadAhead).
  if (!lockFile.NetMode) return true;
  return lockFile.LastUpdateCounter == under.UpdateCounter && lockFile.WriteAccessNo() == under.WriteAccess &&
         lockFile.Unchanged();
}

bool TQlnBrowser::AheadFollows(const TQlnRelation& r) const {
  return CurRecNo == ahead_.FromRecNo && SameKey(Position, AheadFromKey(), ahead_.Under.KeyBytes) &&
         StillHolds(r, ahead_.Under);
}

void TQlnBrowser::CopyRunKey(QlnRelation::TKeyBuffer& to, const QlnRelation::TKeyBuffer& from) {
  to = from;
  ++runKeysCopied_;
}

const QlnRelation::TKeyBuffer& TQlnBrowser::AheadFromKey() const {
  // A row keeps its key until the next run is read over it.
  if (ahead_.FromRow == TAhead::StartRow) return ahead_.Start.Position;
  if (ahead_.FromRow >= 0 && static_cast<size_t>(ahead_.FromRow) < ahead_.Count)
    return ahead_.Rows[static_cast<size_t>(ahead_.FromRow)].Position;
  return ahead_.FromPosition;
}

void TQlnBrowser::DropAhead() {
  ahead_.Count = ahead_.Next = 0;
  ahead_.Length = 0;
  ahead_.AtEnd = false;
  ahead_.End = 0;
}

bool TQlnBrowser::ReadAhead(TQlnRelation& r, int32_t count, bool fromEnd) {
  const bool taken = ahead_.Count > 0 && ahead_.Next == ahead_.Count;
  ahead_.Count = ahead_.Next = 0;
  ahead_.AtEnd = false;
  ahead_.End = 0;
  // Without a lock file a step looks at nothing: rows read ahead of steps
  // would only be copied once more. A run from an end of a range still
  // spares the next First or Last its index search, and a short range is
  // read whole.
  const bool fromRange = fromEnd && AccessKind == IndexZgr && HasRange();
  if (!MayReadAhead(r) || (!r.MayLook() && !fromRange)) {
    ahead_.Length = 0;
    return false;
  }
  constexpr int32_t FirstRun = 8;
  // A range bounds the rows a run reads: from an end of it, the run goes
  // on far enough that a short range is read whole.
  constexpr int32_t RangeFirstRun = 32;
  const bool forward = count > 0;
  if (fromEnd) {
    // The table's last row: its run waits for the first step back, which
    // reads it under its own look. A Last comes before every append (that
    // steps nowhere) as well as before a walk back.
    ahead_.Length = fromRange ? RangeFirstRun : forward ? FirstRun : 0;
  } else {
    ahead_.Length = taken && ahead_.Forward == forward
                        ? std::min(ahead_.Length * 2, QlnSession::TQlnReadAccess::ReadSliceRows)
                        : FirstRun;
  }
  ahead_.Forward = forward;
  if (ahead_.Rows.size() < static_cast<size_t>(ahead_.Length)) ahead_.Rows.resize(static_cast<size_t>(ahead_.Length));
  // The steps below are the ones the next moves would take; the cursor
  // stays where this move left it, and a row that cannot be read ends the
  // run without a word (its own step reports it).
  const int32_t recNo = CurRecNo;
  const int32_t markAt = accessMarkAt_;
  // The cursor's place is kept where the next row follows from.
  CopyRunKey(ahead_.FromPosition, Position);
  ahead_.FromRow = TAhead::OwnRow;
  QlnServices::TQlnServices& services = *Session->Services;
  const int16_t lastError = services.LastError;
  const std::string lastErrorText = services.LastErrorText;
  while (ahead_.Count < static_cast<size_t>(ahead_.Length)) {
    // Only the path's own end (not a row that cannot be read) says that
    // no row follows.
    if (const int16_t next = StepRecNo(r, forward); next != 0) {
      ahead_.AtEnd = next == 1 && AccessKind != MarkZgr;
      break;
    }
    // The row is read straight into its place; the cursor's own record
    // stays in its buffer.
    TAheadRow& row = ahead_.Rows[ahead_.Count];
    row.Record.resize(RecBuffer.size());
    RecBuffer.swap(row.Record);
    const int16_t read = ReadRel(r);
    RecBuffer.swap(row.Record);
    if (read != 0) break;
    row.RecNo = CurRecNo;
    row.MarkAt = accessMarkAt_;
    if (AccessKind == IndexZgr) CopyRunKey(row.Position, Position);
    ++ahead_.Count;
  }
  services.LastError = lastError;
  services.LastErrorText = lastErrorText;
  CurRecNo = recNo;
  accessMarkAt_ = markAt;
  CopyRunKey(Position, ahead_.FromPosition);
  NoteReadUnder(r, ahead_.Under);
  ahead_.FromRecNo = CurRecNo;
  ahead_.MarkStamp = AccessMarks.Stamp;
  ahead_.FromMarkAt = accessMarkAt_;
  rowsReadAhead_ += ahead_.Count;
  return true;
}

std::optional<int16_t> TQlnBrowser::TakeAhead(TQlnRelation& r, int32_t count) {
  const bool end = ahead_.Next >= ahead_.Count;
  if (end && !ahead_.AtEnd) return std::nullopt;
  if (count != (ahead_.Forward ? 1 : -1) || !MayReadAhead(r) || !AheadFollows(r)) {
    DropAhead();
    return std::nullopt;
  }
  // The step past the path's end: the cursor stays, as the step's look
  // would leave it.
  if (end) return QlnCode::NoRecord;
  TAheadRow& row = ahead_.Rows[ahead_.Next++];
  const bool marks = AccessKind == MarkZgr;
  // The marks may have changed since the run was read (a search, a record
  // written or deleted): the row stands only where the step would go.
  // Marks unchanged since the run, and the walk where the last row left
  // it, show that with no look-up.
  int16_t status = 0;
  int32_t markAt = row.MarkAt;
  bool marked = true;
  if (marks && (AccessMarks.Stamp != ahead_.MarkStamp || accessMarkAt_ != ahead_.FromMarkAt)) {
    markAt = accessMarkAt_;
    marked = QlnMarks::WalkNextMark(AccessMarks, CurRecNo, count > 0, markAt, status) == row.RecNo;
  }
  if (row.Record.size() != RecBuffer.size() || !marked || status != 0) {
    DropAhead();
    return std::nullopt;
  }
  if (marks) accessMarkAt_ = ahead_.FromMarkAt = markAt;
  CurRecNo = row.RecNo;
  if (ahead_.End == 0) {
    // A step's run is taken row by row, each once: the row's buffer
    // becomes the cursor's. The rows of a run from an end of a range stay
    // for SetFromRun and are copied.
    RecBuffer.swap(row.Record);
  } else {
    std::memcpy(RecBuffer.data(), row.Record.data(), RecBuffer.size());
    ++runRowsCopied_;
  }
  ahead_.FromRecNo = CurRecNo;
  // Only an index's path moves the position (AheadFollows found it where
  // the run left it).
  if (AccessKind == IndexZgr) {
    CopyRunKey(Position, row.Position);
    ahead_.FromRow = static_cast<int32_t>(ahead_.Next - 1);
  }
  return 0;
}

bool TQlnBrowser::TakeEnd(TQlnRelation& r, bool first) {
  if (ahead_.End != (first ? 1 : -1)) return false;
  // Marks change with no change of the table (a search, a filter): the
  // row stands only while the walk of the marks still starts there.
  int16_t status = 0;
  int32_t markAt = accessMarkAt_;
  const bool marked = AccessKind != MarkZgr ||
                      QlnMarks::WalkEndMark(AccessMarks, first, markAt, status) == ahead_.Start.RecNo;
  if (!MayReadAhead(r) || !StillHolds(r, ahead_.Under) || ahead_.Start.Record.size() != RecBuffer.size() || !marked ||
      status != 0) {
    DropAhead();
    return false;
  }
  accessMarkAt_ = markAt;
  CurRecNo = ahead_.Start.RecNo;
  CopyRunKey(Position, ahead_.Start.Position);
  std::memcpy(RecBuffer.data(), ahead_.Start.Record.data(), RecBuffer.size());
  ahead_.Next = 0;
  ahead_.FromRecNo = CurRecNo;
  ahead_.FromRow = TAhead::StartRow;
  return true;
}

std::optional<int32_t> TQlnBrowser::SetFromRun(TQlnRelation& r, int32_t recNo) {
  if (ahead_.End == 0 || AccessKind != IndexZgr || !HasRange() || !MayReadAhead(r) || !StillHolds(r, ahead_.Under))
    return std::nullopt;
  const TAheadRow* row = ahead_.Start.RecNo == recNo ? &ahead_.Start : nullptr;
  size_t next = 0;
  int32_t from = TAhead::StartRow;
  for (size_t i = 0; row == nullptr && i < ahead_.Count; ++i)
    if (ahead_.Rows[i].RecNo == recNo) {
      row = &ahead_.Rows[i];
      next = i + 1;
      from = static_cast<int32_t>(i);
    }
  // A run from one end of the range to the other holds every record of
  // the range: one not among them lies outside, and the cursor stays.
  if (row == nullptr) return ahead_.AtEnd ? std::optional<int32_t>(QlnCode::NoRecord) : std::nullopt;
  if (row->Record.size() != RecBuffer.size()) return std::nullopt;
  CurRecNo = row->RecNo;
  CopyRunKey(Position, row->Position);
  std::memcpy(RecBuffer.data(), row->Record.data(), RecBuffer.size());
  ahead_.Next = next;
  ahead_.FromRecNo = CurRecNo;
  ahead_.FromRow = from;
  return recNo;
}

void TQlnBrowser::KeepFound(TQlnRelation& r, int32_t recNo) {
  TAheadRow& row = found_.Row;
  row.RecNo = 0;
  // A walk of marks tests the record's mark at the move; without a look
  // the move costs no file call anyway.
  if (recNo < 1 || AccessKind == MarkZgr || !MayReadAhead(r) || !r.MayLook()) return;
  // Read into the kept row as the move reads it into the cursor's buffer;
  // the cursor keeps its record and place.
  const int32_t savedRecNo = CurRecNo;
  const TKeyBuffer savedPosition = Position;
  row.Record.resize(RecBuffer.size());
  RecBuffer.swap(row.Record);
  CurRecNo = recNo;
  const int16_t read = ReadRel(r);
  if (read == 0) {
    MakePosition();
    row.Position = Position;
  }
  RecBuffer.swap(row.Record);
  CurRecNo = savedRecNo;
  Position = savedPosition;
  if (read != 0) return;
  row.RecNo = recNo;
  NoteReadUnder(r, found_.Under);
}

std::optional<int32_t> TQlnBrowser::SetFromFound(TQlnRelation& r, int32_t recNo) {
  const TAheadRow& row = found_.Row;
  // Kept on the same path (never a walk of marks, see KeepFound).
  if (row.RecNo != recNo || row.Record.size() != RecBuffer.size() || !MayReadAhead(r) || !StillHolds(r, found_.Under))
    return std::nullopt;
  // A record outside the range is no record of this cursor: it stays
  // where it was.
  if (AccessKind == IndexZgr && HasRange() && !KeyInRange(r, row.Position)) return QlnCode::NoRecord;
  CurRecNo = recNo;
  // Only an index's path takes the record's key as its position.
  if (AccessKind == IndexZgr) Position = row.Position;
  std::memcpy(RecBuffer.data(), row.Record.data(), RecBuffer.size());
  return recNo;
}

int32_t TQlnBrowser::SetRecordNo(int32_t recNo) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (recNo < 1) return QlnCode::NoRecord;
  int32_t result = recNo;
  if (const std::optional<int32_t> known = SetFromRun(*r, recNo)) return *known;
  if (const std::optional<int32_t> known = SetFromFound(*r, recNo)) return *known;
  // One look at the table (the record is its own, read alone); the
  // keep-alive signals go out before, so that the look takes no other
  // table's lock.
  Session->SendFiles();
  const int32_t savedRecNo = CurRecNo;
  const int16_t looked = QlnCursor::ReadFresh(*r, [&] {
    const int32_t count = r->DataFile->RecCount;
    if (count >= 0 && recNo > count) recNo = count;
    CurRecNo = recNo;
    result = recNo;
    if (recNo == 0 || (AccessKind == MarkZgr && !QlnMarks::TestMark(AccessMarks, recNo))) {
      result = QlnCode::NoRecord;
      return;
    }
    const TKeyBuffer savedPosition = Position;
    // Only a range can send the cursor back to the record it held.
    const bool ranged = AccessKind == IndexZgr && HasRange();
    std::vector<uint8_t> savedRecord;
    if (ranged) savedRecord = RecBuffer;
    if (ReadRel(*r) != 0) {
      result = QlnCode::NoRecord;
      return;
    }
    MakePosition();
    // A record outside the range is no record of this cursor: it stays
    // where it was.
    if (ranged && !KeyInRange(*r, Position)) {
      CurRecNo = savedRecNo;
      Position = savedPosition;
      RecBuffer = std::move(savedRecord);
      result = QlnCode::NoRecord;
    }
  });
  return looked == 0 ? result : looked;
}

int16_t TQlnBrowser::GotoMark(int32_t direction, bool fromStart) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (FilterMarks.Count == 0) return QlnCode::NoRecord;
  const int32_t savedRecNo = CurRecNo;
  const int32_t savedMarkAt = accessMarkAt_;
  const TKeyBuffer savedPosition = Position;
  const bool forward = direction != 0;
  bool ok = false;
  if (!UnderBrowseLock([&] {
        ok = (fromStart ? FirstRecNo(forward) : NextRecNo(forward)) == 0;
        while (ok && !QlnMarks::TestMark(FilterMarks, CurRecNo)) ok = NextRecNo(forward) == 0;
      }))
    return QlnCode::TableLocked;
  if (ok && ReadRel() == 0) return 1;
  CurRecNo = savedRecNo;
  accessMarkAt_ = savedMarkAt;
  Position = savedPosition;
  return QlnCode::NoRecord;
}

int16_t TQlnBrowser::Update() {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (!ReRead) return 0;
  if (Qln00::TIndexFile* file = AccessKind == IndexZgr ? IndexFile(IndexNo) : nullptr; file != nullptr) {
    TKeyBuffer key{};
    Qln00::MachIndex(*r, RecBuffer.data(), file->Header.Vector, CurRecNo, key);
    int16_t s = file->Suche_Index(key);
    if (s == 1) s = file->Letzter_Index(key);
    if (s == 0) {
      CurRecNo = Qln00::KeyRecNo(key);
      Position = key;
    }
  }
  const int16_t result = r->ReadDirect(CurRecNo, RecBuffer.data(), Position, IndexNo, AccessKind);
  ReRead = false;
  return result;
}

// --- Access paths

int16_t TQlnBrowser::SetAccess(const std::string& name, bool takeMarks) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (r->IndexOnly()) {
    AccessKind = IndexZgr;
    IndexNo = r->IndexOnlySlot();
    return 0;
  }
  const std::string n = name.substr(0, 255);
  ZugriffsArt kind = NummerZgr;
  uint8_t index = 0;
  if (n.empty() || QlnString::StrCmpIAnsi(n, TQlnRelation::NumStr) == 0) {
    kind = NummerZgr;
  } else if (QlnString::StrCmpIAnsi(n, TQlnRelation::MrkStr) == 0) {
    kind = MarkZgr;
  } else {
    const int found = NamedIndex(*r, n);
    if (found < 0) return QlnCode::InvalidAccess;
    index = static_cast<uint8_t>(found);
    kind = IndexZgr;
  }
  if (kind == MarkZgr) {
    if (!takeMarks) return QlnCode::InvalidAccess;
    MoveMarks(FilterMarks, AccessMarks);
    AccessKind = MarkZgr;
    if (!QlnMarks::TestMark(AccessMarks, CurRecNo)) QlnResult::Discard(First(), QlnCursor::PositionOnly);
    return 0;
  }
  if (takeMarks && AccessKind == MarkZgr) MoveMarks(AccessMarks, FilterMarks);
  AccessKind = kind;
  if (kind == IndexZgr) IndexNo = index;
  if (CurRecNo != 0) {
    QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
    MakePosition();
  } else {
    QlnResult::Discard(First(), QlnCursor::PositionOnly);
  }
  return 0;
}

int16_t TQlnBrowser::SetIndex(const std::string& indexName) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  auto readOrFirst = [this] {
    if (CurRecNo != 0) {
      QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
      MakePosition();
    } else {
      QlnResult::Discard(First(), QlnCursor::PositionOnly);
    }
  };
  if (indexName.empty()) {
    // Record order from now on, also after the next Recalc: the index
    // chosen before is forgotten with its definition.
    IndexNo = 0;
    Sorting.clear();
    if (AccessKind == IndexZgr) AccessKind = NummerZgr;
    for (QlnMarks::MarkList* list : {&AccessMarks, &FilterMarks, &SavedAccessMarks}) {
      QlnMarks::SortMarks(*list);
      KeepRecordOrder(*list, true);
    }
    readOrFirst();
    return 0;
  }
  const int found = NamedIndex(*r, indexName);
  if (found < 0) return QlnCode::NoIndex;
  // An index that does not open (damaged, or disagreeing with the records
  // where it cannot be rebuilt) is not taken: its opening left the reason
  // as the last error.
  if (IndexFile(static_cast<uint8_t>(found)) == nullptr) return QlnCode::IndexNotAvailable;
  IndexNo = static_cast<uint8_t>(found);
  if (AccessKind == NummerZgr) AccessKind = IndexZgr;
  Sorting = IndexDefinition();
  QlnResult::Discard(SortMarkLists(Sorting), "the marks keep their order: a sort that fails loses none");
  readOrFirst();
  return 0;
}

int16_t TQlnBrowser::SortMarkLists(const std::string& definition) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TRelationLoan loan(*r);
  for (QlnMarks::MarkList* list : {&SavedAccessMarks, &AccessMarks, &FilterMarks}) {
    if (list->Count < 2) continue;
    if (const int16_t e = r->DoSortMarkList(definition, *list); e != 0) return e;
  }
  return 0;
}

void TQlnBrowser::SetRange(const TKeyBuffer* start, const TKeyBuffer* end) {
  RangeStart = start != nullptr ? std::make_unique<TKeyBuffer>(*start) : nullptr;
  RangeEnd = end != nullptr ? std::make_unique<TKeyBuffer>(*end) : nullptr;
}

int16_t TQlnBrowser::MoveRange(const std::string& first, const std::string& last) {
  return MoveRangeBy(first.empty(), [&] { return SetRangeText(first, last.empty() ? first : last); });
}

int16_t TQlnBrowser::MoveRangeValues(std::span<const std::string> first, std::span<const std::string> last) {
  return MoveRangeBy(first.empty(), [&]() -> int16_t {
    TQlnRelation* r = Relation();
    if (r == nullptr) return QlnCode::InvalidRltnHdl;
    TRelationLoan loan(*r);
    r->AccessKind = AccessKind;
    r->CurIndex = IndexNo;
    const int16_t result = r->SetValuesInd(first, last.empty() ? first : last);
    RangeStart = std::move(r->RangeStart);
    RangeEnd = std::move(r->RangeEnd);
    return result;
  });
}

int16_t TQlnBrowser::MoveRangeBy(bool none, const std::function<int16_t()>& set) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (AccessKind != IndexZgr) return QlnCode::InvalidAccess;
  std::unique_ptr<TKeyBuffer> start = std::move(RangeStart);
  std::unique_ptr<TKeyBuffer> end = std::move(RangeEnd);
  if (none) {
    start.reset();
    end.reset();
  } else if (set() != 0) {
    RangeStart = std::move(start);
    RangeEnd = std::move(end);
    return QlnCode::InvalidAccess;
  }
  if (First() != 1) CurRecNo = 0;
  return 0;
}

int16_t TQlnBrowser::SetRangeText(const std::string& first, const std::string& last) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  TRelationLoan loan(*r);
  r->AccessKind = AccessKind;
  r->CurIndex = IndexNo;
  int16_t result = 0;
  if (!first.empty() && last.empty()) {
    result = r->SetBothInd(rtl::AnsiToWide(first));
  } else if (!first.empty()) {
    result = r->SetFirstInd(first);
    if (const int16_t e = r->SetLastInd(last); result == 0) result = e;
  }
  RangeStart = std::move(r->RangeStart);
  RangeEnd = std::move(r->RangeEnd);
  return result;
}

// --- The hand-over

void TQlnBrowser::SetToRelations(bool) {
  if (TQlnRelation* r = Relation(); r != nullptr) SetToRelation(*r);
}

void TQlnBrowser::SetToRelation(TQlnRelation& r) {
  r.DataFile->CurRecNo = CurRecNo;
  r.AccessKind = AccessKind;
  r.CurIndex = IndexNo;
  CopyKey(r.KeyBuffer, Position);
  if (r.DataFile->RecBuffer.size() == RecBuffer.size()) r.DataFile->RecBuffer = RecBuffer;
  if (RangeStart) {
    r.RangeStart = std::make_unique<TKeyBuffer>(*RangeStart);
    r.RangeEnd = RangeEnd ? std::make_unique<TKeyBuffer>(*RangeEnd) : nullptr;
  }
}

void TQlnBrowser::GetFromRelations() {
  if (TQlnRelation* r = Relation(); r != nullptr) GetFromRelation(*r);
}

void TQlnBrowser::GetFromRelation(TQlnRelation& r) {
  CopyKey(Position, r.KeyBuffer);
  if (r.DataFile->RecBuffer.size() == RecBuffer.size()) RecBuffer = r.DataFile->RecBuffer;
  CurRecNo = r.DataFile->CurRecNo;
  r.ClrFilter();
}

void TQlnBrowser::ResetFile() {
  SetToRelations(false);
  if (TQlnRelation* r = Relation(); r != nullptr) r->ClrFilter();
}

// --- Notifications

void TQlnBrowser::RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) {
  if (rltnHdl != RltnHdl || !Alive()) return;
  TQlnRelation* r = Relation();
  // Access marks known in record order keep that order for the walk: the
  // moved record's mark goes where its new number puts it. Marks in any
  // other order (an index's, the walk's that made them) keep their places,
  // and so do the filter marks, whose order is the order a deletion of the
  // marked records takes.
  const auto inRecordOrder = [&](QlnMarks::MarkList& list) {
    return &list != &FilterMarks && moved != deleted && InRecordOrder(list) && QlnMarks::TestMark(list, moved);
  };
  const bool movedIntoHole = AccessKind == MarkZgr && inRecordOrder(AccessMarks);
  const auto now = [&](int32_t n) { return n == moved ? deleted : n; };
  bool read = false;
  if (CurRecNo == deleted) {
    ReRead = true;
    // Moved into the hole, the moved record is the one the walk meets next:
    // the cursor stays on its number.
    if (AccessKind == MarkZgr && !movedIntoHole) {
      // The next mark in the cursor's range, else the one before it: after
      // the range's last mark, the new last. A mark outside the range is
      // passed. The neighbouring mark may be the record that moved: it now
      // stands at the deleted number.
      const int32_t at = accessMarkAt_;
      CurRecNo = 0;
      for (const bool forward : {true, false}) {
        accessMarkAt_ = at;
        int16_t status = 0;
        int32_t n = QlnMarks::WalkNextMark(AccessMarks, deleted, forward, accessMarkAt_, status);
        while (status == 0 && !MarkInRange(*r, now(n)))
          n = QlnMarks::WalkNextMark(AccessMarks, n, forward, accessMarkAt_, status);
        if (status == 0) {
          CurRecNo = now(n);
          break;
        }
      }
    } else if (Qln00::TIndexFile* file = AccessKind == IndexZgr ? IndexFile(IndexNo) : nullptr; file != nullptr) {
      // The record that follows in the index's order takes the deleted
      // one's place (the record moved into its number only when it is that
      // one); after the last key of the range (or of the index), the new
      // last; none when the range is left empty.
      TKeyBuffer key = Position;
      int16_t s = file->Suche_Index(key);
      if (s == 1) s = file->Letzter_Index(key);
      else if (s == 0 && !KeyInRange(*r, key)) s = file->Vorheriger_Index(key);
      if (s == 0) CurRecNo = KeyInRange(*r, key) ? Qln00::KeyRecNo(key) : 0;
    }
    read = true;
  } else if (CurRecNo == moved) {
    CurRecNo = deleted;
    read = true;
  }
  // The open edit's record follows its move too.
  if (EditCount > 0 && OpenRecord.RecNo == moved && moved != deleted) OpenRecord.RecNo = deleted;
  // The last record's deletion moves nothing: a cursor left behind the
  // table's end stands on the new last record.
  if (CurRecNo > r->DataFile->RecCount && r->DataFile->RecCount >= 0) CurRecNo = r->DataFile->RecCount;
  // An editing cursor keeps its buffer: its changes are not read over.
  if (read && EditCount == 0 && CurRecNo >= 1 && CurRecNo <= r->DataFile->RecCount)
    r->ReadDirect(CurRecNo, RecBuffer.data(), Position, IndexNo, AccessKind);
  for (QlnMarks::MarkList* list : {&AccessMarks, &FilterMarks, &SavedAccessMarks}) {
    if (inRecordOrder(*list)) {
      QlnMarks::RenumberInOrder(*list, moved, deleted);
      KeepRecordOrder(*list, true);
      continue;
    }
    // A list in record order stays so when no mark of it moved.
    const bool ordered = InRecordOrder(*list) && (moved == deleted || !QlnMarks::TestMark(*list, moved));
    QlnMarks::DeleteMark(*list, deleted);
    if (moved != deleted)
      while (QlnMarks::TestMark(*list, moved)) QlnMarks::ReplaceMark(*list, moved, deleted);
    KeepRecordOrder(*list, ordered);
  }
  if (RecordDeletedCallback != nullptr) {
    const QlnCursor::TCallingOut out;
    RecordDeletedCallback(SessionHdl(), TableHdl, deleted, moved);
  }
}

void TQlnBrowser::RelationEmptied(int16_t rltnHdl) {
  if (rltnHdl != RltnHdl || !Alive()) return;
  QlnMarks::DeleteMarks(AccessMarks);
  QlnMarks::DeleteMarks(FilterMarks);
  CurRecNo = 0;
  std::fill(RecBuffer.begin(), RecBuffer.end(), uint8_t{0});
}

// --- Columns of the table cursor

int16_t TQlnBrowser::SetColumns(const std::string& columns, const std::string& names) {
  return CalcColumns(columns, names, {RltnIdx});
}

int16_t TQlnBrowser::GetRecord(uint8_t* dest) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  QlnDataFile::TQlnDataFile& f = *r->DataFile;
  // A cursor over the table's fields in their order copies its record at
  // once.
  const TRecordPlan& plan = RecordPlan(*r);
  for (const TRecordBlock& block : plan.Read()) {
    std::memcpy(dest + block.Position, RecBuffer.data() + block.At, static_cast<size_t>(block.Size));
    ++recordBlocksCopied_;
  }
  if (!plan.AnyExpression) return 0;
  // Expressions read the relation's current record: the cursor's, for the
  // time of the evaluation.
  TRelationLoan loan(*r);
  f.RecBuffer = RecBuffer;
  f.CurRecNo = CurRecNo;
  QlnServices::TQlnSolverBase& solver = *Session->Services->Solver;
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const QlnCursorColumns::TCursorColumn& c = *Columns.Column(i);
    if (c.Kind == QlnCursorColumns::ckExpression) QlnCursorColumns::EvaluateColumn(solver, c, dest, {});
  }
  return 0;
}

const uint8_t* TQlnBrowser::HeldRecord() {
  // The cursor's record is its column record, from some place on, when
  // every column is a field of the cursor's table standing as far from
  // there as from the column record's start (the table's fields in their
  // order): what GetRecord would copy is read in place.
  TQlnRelation* r = Relation();
  if (r == nullptr || Columns.Count() == 0) return nullptr;
  const QlnDataFile::TQlnDataFile& f = *r->DataFile;
  int32_t shift = 0;
  for (int32_t i = 1; i <= Columns.Count(); ++i) {
    const QlnCursorColumns::TCursorColumn& c = *Columns.Column(i);
    if (c.Kind != QlnCursorColumns::ckField || c.RltnIdx != RltnIdx) return nullptr;
    const int32_t size = QlnCursorColumns::ColumnSize(c.Definition);
    const int32_t at = f.GetFieldPos(c.FieldNo);
    if (size <= 0 || at < 0 || at + size > RecordSize) return nullptr;
    if (i == 1) shift = at - c.Position;
    else if (at - c.Position != shift) return nullptr;
  }
  if (shift < 0 || static_cast<size_t>(shift) + static_cast<size_t>(GetRecordSize()) > RecBuffer.size()) return nullptr;
  return RecBuffer.data() + shift;
}

int16_t TQlnBrowser::GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest, int32_t destSize,
                                    bool& isSet) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  return Columns.ReadValue(*Session, record, colNo, mode, dest, destSize, isSet);
}

int16_t TQlnBrowser::GetFieldAsString(const uint8_t*, const std::string& name, std::string& dest, int32_t maxLen) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  const auto cut = [maxLen](std::string s) {
    s.resize(std::min<size_t>(s.size(), static_cast<size_t>(std::max(maxLen, 0))));
    return s;
  };
  const uint16_t column = QlnString::LabString(name) == name ? r->RecNr(name) : 0;
  if (column != 0) {
    std::string s;
    r->DataFile->GetAsString(RecBuffer.data(), column, s, 255);
    dest = cut(s);
    return 0;
  }
  std::string code;
  QlnServices::TQlnRltnIdxSet tables = 0;
  if (Session->Services->Coder->Transform(RltnHdl, code, tables, rtl::AnsiToWide(name)) != 0)
    return QlnCode::InvalidExpression;
  TQlnRltnIdx idx = 0;
  uint16_t field = 0;
  TQlnRelation* other = Session->FieldReference(code, idx, field);
  if (other == nullptr) return QlnCode::InvalidExpression;
  std::string s;
  other->DataFile->GetAsString(other->DataFile->RecBuffer.data(), field, s, 255);
  dest = cut(s);
  return 0;
}

int16_t TQlnBrowser::GetMemo(int32_t colNo, std::string& text) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind != QlnCursorColumns::ckField || c->RltnIdx != RltnIdx) return QlnCode::Unspecified;
  return r->ReadMemoString(RecBuffer.data(), c->FieldNo, text, 0x7FFFFFFF, false);
}

int16_t TQlnBrowser::GetBlob(int32_t colNo, std::string& data) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Kind != QlnCursorColumns::ckField || c->RltnIdx != RltnIdx) return QlnCode::Unspecified;
  return r->ReadBlobData(RecBuffer.data(), c->FieldNo, data);
}

// --- Handing a table cursor's state to its relation

namespace {
// A mark list's record (count and item links, not the items) on the stack.
void PushMarkRecord(QlnStack::TQlnStack& stack, const QlnMarks::MarkList& list) {
  stack.Push(&list.Count, sizeof list.Count);
  stack.Push(&list.First, sizeof list.First);
  stack.Push(&list.Last, sizeof list.Last);
}
void PopMarkRecord(QlnStack::TQlnStack& stack, QlnMarks::MarkList& list) {
  stack.Pop(&list.Last, sizeof list.Last);
  stack.Pop(&list.First, sizeof list.First);
  stack.Pop(&list.Count, sizeof list.Count);
  QlnMarks::MarksChanged(list);
}
}  // namespace

bool ValidTableHdl(int16_t tableHdl) { return dynamic_cast<QlnBrowser::TQlnBrowser*>(GetCursor(tableHdl)) != nullptr; }

void RestoreTable(int16_t tableHdl) {
  QlnBrowser::TQlnBrowser* b = QlnBrowser::GetBrowser(tableHdl);
  TQlnRelation* r = b != nullptr ? b->Relation() : nullptr;
  if (r == nullptr) return;
  r->KeyBuffer = b->Position;
  if (r->DataFile->RecBuffer.size() == b->RecBuffer.size()) r->DataFile->RecBuffer = b->RecBuffer;
  r->DataFile->CurRecNo = b->CurRecNo;
  r->AccessKind = b->AccessKind;
  r->CurIndex = b->IndexNo;
  r->KillMark();
  QlnMarks::CopyMarkList(b->AccessMarks, r->Marks);
  r->RangeStart = b->RangeStart ? std::make_unique<TKeyBuffer>(*b->RangeStart) : nullptr;
  r->RangeEnd = b->RangeEnd ? std::make_unique<TKeyBuffer>(*b->RangeEnd) : nullptr;
}

void QlnTableRestoreFiles(int16_t tableHdl) {
  if (!ValidTableHdl(tableHdl)) return;
  RestoreTable(tableHdl);
  for (int16_t h = 1; h <= MaxTableHandles; ++h)
    if (h != tableHdl && ValidTableHdl(h) && GetCursor(h)->LinkSourceHdl == tableHdl) RestoreTable(h);
}

void QlnTableUnrestore1(int16_t sessionHdl) {
  QlnSession::TQlnSession* session =
      QlnSession::Sessions != nullptr ? QlnSession::Sessions->OpenedSession(sessionHdl) : nullptr;
  if (session == nullptr) return;
  QlnStack::TQlnStack& stack = *session->Services->Stack;
  int16_t tableHdl = 0;
  stack.Pop(&tableHdl, sizeof tableHdl);
  QlnBrowser::TQlnBrowser* b = QlnBrowser::GetBrowser(tableHdl);
  TQlnRelation* r = b != nullptr ? b->Relation() : nullptr;
  rtl::Assert(r != nullptr, "QlnCursor", "QlnTableUnrestore1 without its table");
  // The relation shared the cursor's access marks: they stay the cursor's.
  PopMarkRecord(stack, r->Marks);
  r->Pop();
}

void TQlnBrowser::RestoreTable1() {
  QlnRelation::TQlnRelation* r = Relation();
  rtl::Assert(r != nullptr, "QlnCursor", "RestoreTable1 on a stale cursor");
  QlnStack::TQlnStack& stack = *Session->Services->Stack;
  r->Push();
  PushMarkRecord(stack, r->Marks);
  stack.Push(&TableHdl, sizeof TableHdl);
  if (r->DataFile->RecBuffer.size() == RecBuffer.size()) r->DataFile->RecBuffer = RecBuffer;
  r->DataFile->CurRecNo = CurRecNo;
  r->AccessKind = AccessKind;
  r->CurIndex = IndexNo;
  r->Marks = AccessMarks;
}

}  // namespace QlnBrowser
