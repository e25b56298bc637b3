/*
 * Keeps the table of registered cursors and implements what they share: staleness checks, column
 * queries, block transfers and the loan of a relation's state. RegisterHandle puts a cursor into
 * Browsers. From then on the table layer's notifications, installed by Initialization, find it by
 * walking the slots up to highestSlot. Operations that touch the relation or the session's columns
 * go through Alive first, because Session is a plain pointer that may outlive its target. The free
 * functions at the end connect cursors to index deletion and to the choice of a session's primary
 * relation.
 */
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnCursor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnStack.h"
#include "platform/RtlExceptions.h"
#include "tables/Qln00.h"

namespace QlnCursor {

using QlnRelation::TQlnRelation;

namespace {
constexpr const char* kUnit = "QlnCursor";
// Initialization calls not yet matched by Finalization; only the step from 0 to 1 installs the
// notifications.
int loadCount = 0;

// The open relation of a handle, nullptr otherwise.
TQlnRelation* OpenRelation(int16_t rltnHdl) {
  // DF is tested first because this can be asked while no relation list exists; an unknown handle
  // then simply counts as not open.
  if (QlnRelation::DF == nullptr || !QlnRelation::DF->IsValidRltnHdl(rltnHdl)) return nullptr;
  return QlnRelation::DF->GetRelation(rltnHdl);
}
}  // namespace

std::array<TQlnCursor*, MaxTableHandles + 1> Browsers{};

namespace {
// Every slot above it is empty: the highest slot RegisterHandle filled, and
// lowered as the cursors at the top leave. Clearing Browsers from outside
// leaves it too high, which only makes the walks look at empty slots. The
// notifications run on every change of a record and walk only up to it.
int16_t highestSlot = 0;
}  // namespace

// The range test must come before the cast: a negative handle converted to size_t would become a
// huge index.
TQlnCursor* GetCursor(int16_t tableHdl) {
  return tableHdl >= 1 && tableHdl <= MaxTableHandles ? Browsers[static_cast<size_t>(tableHdl)] : nullptr;
}

int16_t HighestTableHdl() { return highestSlot; }

namespace {
// A count rather than a flag, because callbacks nest: when an inner TCallingOut ends, the count
// falls from 2 to 1 and CallingOut stays true for the outer one.
int callbacksRunning = 0;  // TCallingOut objects alive
}  // namespace

TCallingOut::TCallingOut() { ++callbacksRunning; }

TCallingOut::~TCallingOut() { --callbacksRunning; }

bool CallingOut() { return callbacksRunning > 0; }

// --- TQlnCursor

TQlnCursor::TQlnCursor(int16_t tableHdl, QlnSession::TQlnSession* session) : Session(session), TableHdl(tableHdl) {}

// The clone takes over the generation its source noted instead of noting the current one, so the
// clone of a stale cursor is stale too. It is in no slot until RegisterHandle is called, and its
// access kind falls back to the member default.
TQlnCursor::TQlnCursor(int16_t tableHdl, const TQlnCursor& source)
    : Session(source.Session),
      RltnIdx(source.RltnIdx),
      RltnHdl(source.RltnHdl),
      RecordSize(source.RecordSize),
      RltnColumnCount(source.RltnColumnCount),
      RecBuffer(source.RecordSize, 0),
      OldRecBuffer(source.RecordSize, 0),
      DependentRelations(source.DependentRelations),
      SavedFormulas(source.SavedFormulas),
      TableHdl(tableHdl),
      generations_(source.generations_),
      generation_(source.generation_) {}

// The mark lists hold their items by hand and need DeleteMarks; ranges and buffers free
// themselves. UnregisterHandle comes along so that no later notification walk reaches a freed
// cursor.
TQlnCursor::~TQlnCursor() {
  QlnMarks::DeleteMarks(AccessMarks);
  QlnMarks::DeleteMarks(FilterMarks);
  QlnMarks::DeleteMarks(SavedAccessMarks);
  UnregisterHandle();
}

// Only the buffers go. The cursor keeps its slot, marks and noted generation, so notifications
// still reach it after Close.
void TQlnCursor::Close() {
  RecBuffer.clear();
  OldRecBuffer.clear();
}

// Before this has run, generations_ is an empty weak pointer, which counts as expired, so Alive
// answers false. RltnIdx must already be set, since the generation noted is that of its slot.
void TQlnCursor::NoteGeneration() {
  if (Session == nullptr) return;
  generations_ = Session->Generations();
  generation_ = Session->SlotGeneration(RltnIdx);
}

// The order of the tests matters. Session may be dereferenced only after generations_ is known not
// to have expired, and the relation is fetched only once the index, the generation and the
// session's services have been checked. A RecordSize of 0 means none has been set yet, so the size
// comparison is skipped.
bool TQlnCursor::Alive() const {
  ++aliveChecks_;
  // One thread uses the session: while the record has not expired, the
  // session that owns it is alive.
  if (generations_.expired() || RltnIdx == 0 || RltnIdx > QlnRelation::MaxRltnIdx) return false;
  if (Session->SlotGeneration(RltnIdx) != generation_ || Session->Services == nullptr) return false;
  const QlnRelation::TQlnRelation* r = Session->GetRelation(RltnIdx);
  return r != nullptr && r->GetActive() && (RecordSize == 0 || r->DataFile->RecordSize == RecordSize);
}

TQlnRelation* TQlnCursor::Relation() const { return Alive() ? Session->GetRelation(RltnIdx) : nullptr; }

// A cursor whose session is gone answers 0 without touching Session, so the walks below can
// compare session handles without calling Alive.
int16_t TQlnCursor::SessionHdl() const { return generations_.expired() ? 0 : Session->GetHandle(); }

// With slots 1 and 3 filled the cursor gets handle 2 and highestSlot stays 3. Call it only for an
// unregistered cursor: it does not look for a slot already held, and UnregisterHandle clears only
// the one named by TableHdl.
int16_t TQlnCursor::RegisterHandle() {
  for (int16_t h = 1; h <= MaxTableHandles; ++h) {
    if (Browsers[static_cast<size_t>(h)] != nullptr) continue;
    Browsers[static_cast<size_t>(h)] = this;
    TableHdl = h;
    highestSlot = std::max(highestSlot, h);
    return h;
  }
  return 0;
}

// The comparison with this protects other cursors: one that was never registered, or whose slot
// has since been given away, may carry a TableHdl that now names another cursor. With slots 1, 2
// and 5 filled, clearing 5 lowers highestSlot to 2, while clearing 1 leaves it at 5.
void TQlnCursor::UnregisterHandle() {
  if (GetCursor(TableHdl) != this) return;
  Browsers[static_cast<size_t>(TableHdl)] = nullptr;
  while (highestSlot > 0 && Browsers[static_cast<size_t>(highestSlot)] == nullptr) --highestSlot;
}

int16_t TQlnCursor::CheckModifications() {
  if (!Alive()) return 0;
  // The members of the sets, lowest first: First and Last ask at every
  // call, also when the rows read ahead answer them, so no slot outside
  // the sets is passed.
  for (TQlnRltnIdxSet set = BrowseRelations | DependentRelations; set != 0; set &= set - 1) {
    // Bit i of the set stands for slot i. For the set 20 (bits 2 and 4) the first pass gives 2,
    // then 20 & 19 leaves 16, the second gives 4, and 16 & 15 ends the loop.
    const auto i = static_cast<TQlnRltnIdx>(std::countr_zero(set));
    if (i < 1 || i > QlnRelation::MaxRltnIdx) continue;
    ++slotsChecked_;
    if (Session->IsValidRltnIdx(i)) Session->GetRelation(i)->CheckUpdate();
  }
  return 0;
}

// GetPhysicalRecordNo is virtual and is asked last, only for a cursor that is editing on this very
// relation.
bool TQlnCursor::IsEditingRecord(int16_t rltnHdl, int32_t recNo) {
  return EditCount > 0 && RltnHdl == rltnHdl && GetPhysicalRecordNo() == recNo;
}

// Both pointers must be whole table records of this relation, not column records, because the
// offsets come from the table's own definitions. Columns of width 0 and relation columns are
// passed over, so a difference there does not count. A stale cursor answers false, the same as
// unequal records.
bool TQlnCursor::RecordFieldsEqual(const uint8_t* a, const uint8_t* b) {
  TQlnRelation* r = Relation();
  if (r == nullptr) return false;
  QlnDataFile::TQlnDataFile& f = *r->DataFile;
  for (uint16_t c = 1; c <= f.ColumnCount; ++c) {
    const QlnDataFile::TColumnDefinition& d = f.Column(c);
    if (d.Width == 0 || d.DataType == QlnDataFile::ctRelation) continue;
    const int offset = QlnDataFile::ColumnOffset(f.ColumnArray(), c);
    // IstGleich answers 0 for equal values here; anything else ends the comparison as a
    // difference.
    if (Qln00::IstGleich(*r, a + offset, b + offset, static_cast<uint16_t>(d.Size + 1), d.DataType) != 0) return false;
  }
  return true;
}

// On a mark list the rows are the marks themselves, so the count comes from the list without
// asking GetRecordCount.
int32_t TQlnCursor::GetRowCount() {
  return AccessKind == QlnRelation::MarkZgr ? AccessMarks.Count : GetRecordCount();
}

// --- Columns

int16_t TQlnCursor::CalcColumns(const std::string& columns, const std::string& names,
                                const std::vector<TQlnRltnIdx>& rltnIdxs) {
  // This check, repeated in the column methods below, must precede *Session: the reference would
  // be invalid once the session is freed.
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.CalcColumns(*Session, RltnIdx, columns, names, rltnIdxs);
}

int16_t TQlnCursor::FindField(const std::string& name) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.FindField(*Session, name);
}

int16_t TQlnCursor::GetFieldSpec(int32_t colNo, QlnTypes::TQlnFieldSpec& spec) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.GetFieldSpec(*Session, colNo, spec);
}

int16_t TQlnCursor::GetBaseField(int32_t colNo, std::string& tableName, std::string& fieldName) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.GetBaseField(*Session, colNo, tableName, fieldName);
}

int16_t TQlnCursor::GetEnumValue(int32_t colNo, const std::string& text) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return Columns.GetEnumValue(*Session, colNo, text);
}

// The pointer returned leads either into the cursor or into Own, so Own must outlive its use and
// must not be resized meanwhile. A negative record size is taken as 0 to keep the conversion to
// size_t from producing a huge allocation.
const uint8_t* TQlnCursor::CurrentRecord(std::vector<uint8_t>& Own, int16_t& Result) {
  Result = 0;
  if (const uint8_t* held = HeldRecord(); held != nullptr) return held;
  Own.assign(static_cast<size_t>(std::max(GetRecordSize(), 0)), 0);
  Result = GetRecord(Own.data());
  return Result == 0 ? Own.data() : nullptr;
}

int16_t TQlnCursor::GetLinkInfo(const uint8_t* record, int32_t colNo, int32_t maxLen, std::string& dest) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  const QlnCursorColumns::TCursorColumn* c = Columns.Column(colNo);
  if (c == nullptr) return QlnCode::UnknownColumn;
  if (c->Definition.DataType != QlnDataFile::ctLink) return QlnCode::InvalidExpression;
  std::vector<uint8_t> own;
  int16_t made = 0;
  dest.clear();
  // From here on a missing record, an unreadable field, a zero link or a closed target table is no
  // error: the answer is 0 and dest stays empty.
  if (record == nullptr && (record = CurrentRecord(own, made)) == nullptr) return 0;
  int32_t value = 0;
  bool isSet = false;
  if (GetRecordField(record, colNo, QlnRelation::gfInteger, &value, sizeof value, isSet) != 0) return 0;
  TQlnRelation* linked = OpenRelation(static_cast<int16_t>(c->Definition.LinkRltnHdl));
  if (value != 0 && linked != nullptr) {
    linked->DoGetLinkString(value, dest);
    // Cuts the text to at most maxLen bytes; a negative maxLen counts as 0 and leaves it empty.
    dest.resize(std::min<size_t>(dest.size(), static_cast<size_t>(std::max(maxLen, 0))));
  }
  return 0;
}

// A non-zero TransferColumn is what marks a transfer as active. The whole value is read here into
// TransferData, so the later blocks come from this copy. When the read fails the column goes back
// to 0, otherwise the next Init would be refused as TransferActive.
int32_t TQlnCursor::InitTransfer(const std::string& fieldName, bool blob) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (TransferColumn != 0) return QlnCode::TransferActive;
  const int16_t col = Columns.FindField(*Session, fieldName);
  if (col < 0) return QlnCode::UnknownColumn;
  TransferColumn = col;
  TransferDirection = 0;
  TransferPosition = 0;
  TransferData.clear();
  const int16_t r = blob ? GetBlob(col, TransferData) : GetMemo(col, TransferData);
  if (r < 0) {
    TransferColumn = 0;
    TransferData.clear();
    return r;
  }
  return static_cast<int32_t>(TransferData.size());
}

int32_t TQlnCursor::InitGetMemo(const std::string& fieldName) { return InitTransfer(fieldName, false); }

int32_t TQlnCursor::InitGetBlob(const std::string& fieldName) { return InitTransfer(fieldName, true); }

int32_t TQlnCursor::GetMemoBlock(void* buffer, int32_t size) {
  if (TransferColumn == 0) return QlnCode::NoTransfer;
  const auto remaining = static_cast<int32_t>(TransferData.size()) - TransferPosition;
  // With 10 bytes of data and position 8, a request for 5 gives n = 2, and the next one gives 0,
  // which tells the caller the end is reached. A negative size also copies nothing.
  const int32_t n = std::clamp(size, 0, remaining);
  if (n > 0) std::memcpy(buffer, TransferData.data() + TransferPosition, static_cast<size_t>(n));
  TransferPosition += n;
  return n;
}

int16_t TQlnCursor::DoneGetMemo() {
  if (TransferColumn == 0) return QlnCode::NoTransfer;
  TransferColumn = 0;
  TransferData.clear();
  TransferPosition = 0;
  return 0;
}

// --- TRelationLoan

namespace {
// The storage of the latest loan's saved record, kept for the next one:
// every cursor operation takes a loan, and the record sizes rarely change.
// A nested loan finds it taken and allocates its own.
std::vector<uint8_t> spareLoanRecord;
}  // namespace

// The range is moved out and the mark list taken over, so the operation starts with neither on the
// relation; record number, access kind, index and key stay as they were until the operation sets
// its own. Nested loans on one relation must end in reverse order, since each puts back what it
// found.
TRelationLoan::TRelationLoan(TQlnRelation& relation)
    : relation_(relation),
      recNo_(relation.DataFile->CurRecNo),
      access_(relation.AccessKind),
      index_(relation.CurIndex),
      start_(std::move(relation.RangeStart)),
      end_(std::move(relation.RangeEnd)),
      marks_(relation.Marks) {
  record_.swap(spareLoanRecord);
  record_.assign(relation.DataFile->RecBuffer.begin(), relation.DataFile->RecBuffer.end());
  CopyKey(key_, relation.KeyBuffer);
  QlnMarks::InitMarkList(relation.Marks);
}

TRelationLoan::~TRelationLoan() {
  relation_.DataFile->CurRecNo = recNo_;
  // If the buffer's size changed during the loan, the saved record no longer fits the relation and
  // is not put back.
  if (relation_.DataFile->RecBuffer.size() == record_.size()) relation_.DataFile->RecBuffer = record_;
  // Must follow the copy above: after the swap record_ holds the spare's former contents, not the
  // saved record.
  record_.swap(spareLoanRecord);
  relation_.AccessKind = access_;
  relation_.CurIndex = index_;
  CopyKey(relation_.KeyBuffer, key_);
  relation_.RangeStart = std::move(start_);
  relation_.RangeEnd = std::move(end_);
  // The list the operation left (the cursor's own, lent) is not freed here.
  relation_.Marks = marks_;
  QlnMarks::InitMarkList(marks_);
}

// --- Unit routines

int16_t Refuse(QlnServices::TQlnServices& services, const char* text) {
  // SetLastError runs first and the text is assigned after it, so whatever text that call leaves
  // is replaced by the one given here.
  services.SetLastError(QlnErr::Exception, "");
  services.LastErrorText = text;
  return QlnCode::Unspecified;
}

namespace {
uint64_t freshReads = 0;
}  // namespace

uint64_t FreshReads() { return freshReads; }

// Tries the cheap look first and falls back to the read semaphore when done is still false.
// Changes still owed are replayed before the look, and a failure there or in the look is returned
// without trying the semaphore.
int16_t ReadFresh(TQlnRelation& r, rtl::TFunctionRef<void()> read) {
  ++freshReads;
  bool done = false;
  if (r.MayLook()) {
    if (const int16_t owed = r.ReplayOwedForRead(); owed != 0) return owed;
    if (const int16_t e = r.LockFile->ReadWithoutSemaphore(read, done); e != 0) return e;
  }
  if (done) return 0;
  if (const int16_t e = r.WaitRead(); e != 0) return e;
  // Set up before read runs so that EndRead is called even when read throws; otherwise the
  // semaphore obtained by WaitRead would stay counted.
  const rtl::TScopeExit end([&r] { QlnResult::Discard(r.EndRead(), QlnNet::ReleaseOwed); });
  read();
  return 0;
}

// A relation without a lock file answers false, which sends UseKept through ReadFresh.
bool KeptUnchanged(const TQlnRelation& r) { return r.LockFile != nullptr && r.LockFile->Unchanged(); }

void DoSetDirtyBrowsers(int16_t sessionHdl, TQlnRltnIdx rltnIdx, int16_t exceptTableHdl) {
  rtl::Assert(exceptTableHdl >= 0, kUnit, "DoSetDirtyBrowsers mit ungültigem TableHdl < 0");
  // Every change of a record comes here: a plain walk over the slots that
  // may be filled.
  for (int16_t h = 1; h <= highestSlot; ++h) {
    TQlnCursor* c = Browsers[static_cast<size_t>(h)];
    if (c == nullptr || h == exceptTableHdl || c->SessionHdl() != sessionHdl) continue;
    if (!QlnServices::InSetRltnIdx(rltnIdx, c->BrowseRelations | c->DependentRelations)) continue;
    if (c->IsRelTableCursor) {
      // A MasterTableHdl of 0 or of an emptied slot gives nullptr here, and the cursor is then
      // marked dirty like the others.
      TQlnCursor* master = GetCursor(c->MasterTableHdl);
      if (master != nullptr && master->RltnHdl == c->RltnHdl &&
          (master->GetPhysicalRecordNo() == 0 || master->EditCount != 0))
        continue;
    }
    c->Dirty = true;
  }
}

// The upper end and the slot are read afresh at each step, so a cursor that leaves the array
// during the walk is not called afterwards.
void DoReplaceMarks(int16_t rltnHdl, int32_t deleted, int32_t moved) {
  // Every deletion comes here: a plain walk over the slots that may be
  // filled.
  for (int16_t h = 1; h <= highestSlot; ++h)
    if (TQlnCursor* c = GetCursor(h); c != nullptr) c->RecordDeleted(rltnHdl, deleted, moved);
}

void DoRelationEmptied(int16_t rltnHdl) {
  for (int16_t h = 1; h <= highestSlot; ++h)
    if (TQlnCursor* c = GetCursor(h); c != nullptr) c->RelationEmptied(rltnHdl);
}

// canDelete is only ever set to false, so the caller must set it to true beforehand. The first
// cursor found on the index settles the matter.
void CanDeleteIndex(int16_t sessionHdl, TQlnRltnIdx rltnIdx, uint16_t indexNo, bool& canDelete) {
  for (int16_t h = 1; h <= MaxTableHandles; ++h) {
    TQlnCursor* c = GetCursor(h);
    if (c == nullptr || c->SessionHdl() != sessionHdl || c->RltnIdx != rltnIdx ||
        c->AccessKind != QlnRelation::IndexZgr || c->IndexNo != indexNo)
      continue;
    TQlnRelation* r = c->Relation();
    // A stale cursor has no relation to take the name from; the deletion is still refused, with an
    // empty name.
    const std::string name =
        r != nullptr && indexNo < r->IndexNames.size() ? r->IndexNames[indexNo] : std::string();
    c->Session->Services->SetLastError(QlnErr::IndexInUse, name);
    canDelete = false;
    return;
  }
}

// Keeps IndexNo in step with the shifted numbers: after index 2 is deleted, a cursor on index 4
// moves to 3 and one on index 1 stays.
void IndexDeleted(int16_t sessionHdl, TQlnRltnIdx rltnIdx, uint16_t indexNo) {
  for (int16_t h = 1; h <= MaxTableHandles; ++h) {
    TQlnCursor* c = GetCursor(h);
    if (c != nullptr && c->SessionHdl() == sessionHdl && c->RltnIdx == rltnIdx &&
        c->AccessKind == QlnRelation::IndexZgr && c->IndexNo > indexNo)
      --c->IndexNo;
  }
}

// The procedures belong to one services object, so each session needs its own call; one without
// services is passed over.
void InstallIndexChecks(QlnSession::TQlnSession& session) {
  if (session.Services == nullptr) return;
  session.Services->CanDeleteIndexProc = CanDeleteIndex;
  session.Services->IndexDeletedProc = IndexDeleted;
}

int16_t ChangePrimaryRltn(int16_t rltnHdl, const std::string& statLink) {
  QlnSession::TQlnSession* session =
      OpenRelation(rltnHdl) != nullptr ? QlnSession::GetSession(QlnRelation::TRelationList::GetSessionHandle(rltnHdl))
                                       : nullptr;
  if (session == nullptr || session->Services == nullptr) return 0;
  if (!statLink.empty()) {
    session->AppendLink(statLink);  // a temporary link, which ResetPrimaryRltn removes
    if (session->LinkError() != 0) {
      session->Services->SetLastError(session->LinkError(), statLink);
      return 0;
    }
  }
  // ChangeFile reports an error as a negative number: -5 becomes last error 5 and the answer 0, so
  // callers never see a negative handle.
  const int16_t previous = session->ChangeFile(rltnHdl);
  if (previous < 0) {
    session->Services->SetLastError(static_cast<int16_t>(-previous), statLink);
    return 0;
  }
  return previous;
}

// Unlike ChangePrimaryRltn, this passes errors back as negative numbers and does not set the last
// error. The links are removed before the relation is made primary again.
int16_t ResetPrimaryRltn(int16_t rltnHdl) {
  QlnSession::TQlnSession* session =
      OpenRelation(rltnHdl) != nullptr ? QlnSession::GetSession(QlnRelation::TRelationList::GetSessionHandle(rltnHdl))
                                       : nullptr;
  if (session == nullptr) return -QlnErr::RelationHandleUsed;
  session->RemoveLinks();
  return session->ChangeFile(rltnHdl);
}

void Initialization() {
  if (loadCount++ > 0) return;
  QlnRelation::ReplaceMarks = DoReplaceMarks;
  QlnRelation::SetDirtyBrowsers = DoSetDirtyBrowsers;
  QlnRelation::RelationEmptied = DoRelationEmptied;
}

void Finalization() {
  // The guard keeps an extra unload from taking the count below 0, where the next load would leave
  // it unbalanced. The installed procedure variables stay in place.
  if (loadCount > 0) --loadCount;
}

}  // namespace QlnCursor
