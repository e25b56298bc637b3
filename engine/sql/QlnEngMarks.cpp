// The mark, filter, lock and memo/blob-transfer families of the engine
// interface.
//
// Marks and filters work on the cursor's filter marks (a MarkList of record
// numbers) and accept any cursor; sorting them, the locks and writing memos
// and blobs take table cursors only. Every function checks its handle first
// (-101) and changes nothing for a bad one.
//
// Locks taken through QlnTableLock are counted per table handle, so that
// QlnTableUnlock gives back only what the handle took: an unlock without
// its lock changes nothing, and freeing a handle gives back what it still
// holds, so that no freed handle keeps its table locked.
#include <array>
#include <cstring>
#include <string>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnResult.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/QlnRelation.h"

static_assert(sizeof(TQlnTableUsage) == sizeof(QlnNet::TQlnTableUsage));
static_assert(sizeof(TQlnTableUser) == sizeof(QlnNet::TQlnTableUser));

namespace {

using QlnBrowser::TQlnBrowser;
using QlnCursor::TQlnCursor;
using QlnEng::InScanProgress;
using QlnEng::InText;
using QlnEng::WithBrowser;
using QlnEng::WithCursor;
using QlnRelation::TQlnRelation;

// The locks a table handle holds through QlnTableLock: the cursor they
// were taken for and the number of read and write locks.
struct THeldLocks {
  const TQlnCursor* Cursor = nullptr;
  int32_t Read = 0;
  int32_t Write = 0;
};
std::array<THeldLocks, QlnCursor::MaxTableHandles + 1> heldLocks;

// The counts of the cursor of a valid handle (a new cursor in the slot
// starts without any).
THeldLocks& HeldBy(TQlnBrowser& browser) {
  THeldLocks& held = heldLocks[static_cast<size_t>(browser.TableHdl)];
  if (held.Cursor != &browser) held = THeldLocks{&browser, 0, 0};
  return held;
}

constexpr int16_t kReadLock = 1;

}  // namespace

namespace QlnEng {

int16_t ReleaseHandleLocks(QlnCursor::TQlnCursor& cursor) {
  if (cursor.TableHdl < 1 || cursor.TableHdl > QlnCursor::MaxTableHandles) return 0;
  THeldLocks& held = heldLocks[static_cast<size_t>(cursor.TableHdl)];
  if (held.Cursor != &cursor) return 0;
  int16_t result = 0;
  if (TQlnRelation* relation = cursor.Relation(); relation != nullptr) {
    for (; held.Read > 0; --held.Read) QlnResult::Discard(relation->EndRead(), QlnNet::ReleaseOwed);
    // The changes made under the lock are committed as it goes, as by
    // QlnTableUnlock.
    for (; held.Write > 0; --held.Write)
      if (relation->EndWrite() != 0) result = QlnCode::CannotWriteRecord;
  }
  held = THeldLocks{};
  return result;
}

}  // namespace QlnEng

extern "C" {

// --- Marks and filters

int16_t QlnTableSetFilter(int16_t TableHdl, const uint16_t* Filter, int16_t Mode) {
  return WithCursor(TableHdl,
                    [&](TQlnCursor& c) { return c.SetFilter(QlnEng::InWide(Filter), static_cast<uint16_t>(Mode)); });
}

int16_t QlnTableActivateFilter(int16_t TableHdl, uint8_t Active) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) { return c.ActivateFilter(Active != 0); });
}

int32_t QlnTableMark(int16_t TableHdl, const uint16_t* Condition, int16_t Mode, TQlnProgressCallback Progress) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) {
    return c.Mark(QlnEng::InWide(Condition), static_cast<uint16_t>(Mode), InScanProgress(Progress));
  });
}

int16_t QlnTableUnmark(int16_t TableHdl) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) { return c.UnMark(); });
}

int16_t QlnTableToggleMark(int16_t TableHdl) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (!c.Alive()) return QlnCode::InvalidRltnHdl;
    const int32_t recNo = c.GetRecordNo();
    if (recNo < 1) return QlnCode::NoRecord;
    return QlnMarks::FlipMark(c.FilterMarks, recNo);
  });
}

uint8_t QlnTableIsMarked(int16_t TableHdl, int32_t RecNo) {
  return QlnEng::Guard<uint8_t>(QlnEng::TableSessionHdl(TableHdl), 0, [&]() -> uint8_t {
    TQlnCursor* c = QlnCursor::GetCursor(TableHdl);
    if (c == nullptr) return 0;
    const int32_t recNo = RecNo > 0 ? RecNo : c->GetRecordNo();
    return recNo > 0 && QlnMarks::TestMark(c->FilterMarks, recNo) ? 1 : 0;
  });
}

int32_t QlnTableGetNumMarks(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) { return c.FilterMarks.Count; });
}

int16_t QlnTableSortMarkedRecs(int16_t TableHdl, const char* SortText) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    QlnCursor::TRelationLoan loan(*relation);
    const int16_t e = relation->DoSortMarkList(InText(SortText), b.FilterMarks);
    return QlnResult::NegatedCode(e);
  });
}

int16_t QlnTableSetCallback(int16_t TableHdl, TQlnRecordDeletedCallback Callback) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    c.RecordDeletedCallback = Callback;
    return 0;
  });
}

// --- Locks

int16_t QlnTableLock(int16_t TableHdl, int16_t LockType, int16_t Wait) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    THeldLocks& held = HeldBy(b);
    bool granted = false;
    if (LockType == kReadLock) granted = Wait == 0 ? relation->CheckRead() : relation->WaitRead() == 0;
    else granted = Wait == 0 ? relation->CheckWrite() : relation->WaitWrite() == 0;
    if (!granted) return QlnCode::TableLocked;
    // The lock outlives this call: the container commits between the
    // caller's calls as it does without one.
    if (LockType != kReadLock) relation->LetCommitsPass();
    ++(LockType == kReadLock ? held.Read : held.Write);
    return 0;
  });
}

int16_t QlnTableUnlock(int16_t TableHdl, int16_t LockType) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    THeldLocks& held = HeldBy(b);
    int32_t& count = LockType == kReadLock ? held.Read : held.Write;
    if (count == 0) return 0;
    --count;
    if (LockType == kReadLock) {
      QlnResult::Discard(relation->EndRead(), QlnNet::ReleaseOwed);
      return 0;
    }
    // The changes made under the lock are committed as it goes.
    return relation->EndWrite() == 0 ? 0 : QlnCode::CannotWriteRecord;
  });
}

int16_t QlnTableGetUsage(int16_t TableHdl, TQlnTableUsage* Usage) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    if (Usage == nullptr || relation->LockFile == nullptr) return QlnCode::Unspecified;
    auto usage = std::make_unique<QlnNet::TQlnTableUsage>();
    const int16_t r = relation->LockFile->GetTableUsage(*usage);
    std::memcpy(Usage, usage.get(), sizeof *Usage);
    return r;
  });
}

// --- Memo and blob transfers

int32_t QlnTableInitGetMemo(int16_t TableHdl, const char* FieldName) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) { return c.InitGetMemo(InText(FieldName)); });
}

int32_t QlnTableGetMemoBlock(int16_t TableHdl, void* Buffer, int32_t Size) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t {
    if (Buffer == nullptr || Size < 0) return QlnCode::Unspecified;
    return c.GetMemoBlock(Buffer, Size);
  });
}

int16_t QlnTableDoneGetMemo(int16_t TableHdl) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) { return c.DoneGetMemo(); });
}

int32_t QlnTableInitGetBlob(int16_t TableHdl, const char* FieldName) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) { return c.InitGetBlob(InText(FieldName)); });
}

int32_t QlnTableGetBlobBlock(int16_t TableHdl, void* Buffer, int32_t Size) {
  return QlnTableGetMemoBlock(TableHdl, Buffer, Size);
}

int16_t QlnTableDoneGetBlob(int16_t TableHdl) { return QlnTableDoneGetMemo(TableHdl); }

int16_t QlnTableInitPutMemo(int16_t TableHdl, const char* FieldName) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.InitPutMemo(InText(FieldName)); });
}

int16_t QlnTablePutMemoBlock(int16_t TableHdl, const void* Buffer, int32_t Count) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    if ((Buffer == nullptr && Count != 0) || Count < 0) return QlnCode::Unspecified;
    return b.PutMemoBlock(Buffer, Count);
  });
}

int16_t QlnTableDonePutMemo(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.DonePutMemo(); });
}

int16_t QlnTableInitPutBlob(int16_t TableHdl, const char* FieldName) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.InitPutBlob(InText(FieldName)); });
}

int16_t QlnTablePutBlobBlock(int16_t TableHdl, const void* Buffer, int32_t Count) {
  return QlnTablePutMemoBlock(TableHdl, Buffer, Count);
}

int16_t QlnTableDonePutBlob(int16_t TableHdl) { return QlnTableDonePutMemo(TableHdl); }

}  // extern "C"
