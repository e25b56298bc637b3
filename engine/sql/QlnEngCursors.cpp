// The table-cursor family of the engine interface: making and freeing
// cursors under table handles, moving them and reading their records and
// fields.
//
// Every function checks its handle first: "any cursor" (QlnEng::
// IsValidTableHdl) accepts table cursors and query result sets, "table
// cursor" (QlnBrowser::ValidTableHdl) only table cursors; both answer -101
// and change nothing when the check fails. A cursor whose table was closed
// or restructured, or whose session was closed, answers -17 from the
// cursor layer (QlnCode::InvalidRltnHdl); the cursors of a deleted session are
// freed with it, so their handles answer -101.
//
// Most functions are thin: one operation of the cursor, its result passed
// on; its detail stays as the session's last error.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/QlnStatement.h"
#include "sql/quillon.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnCursor::TQlnCursor;
using QlnEng::Guard;
using QlnEng::WithBrowser;
using QlnEng::WithCursor;
using QlnRelation::TQlnRelation;

// QlnTableGetAccessIndex of a sorted result.

// What QlnTableStartContinousRead keeps for its handle until
// QlnTableEndContinousRead: the cursor's position, the primary relation
// before and the read-locked relations.
struct TContinousRead {
  // Set by QlnTableStartContinousRead and cleared by QlnTableEndContinousRead. Both answer
  // WrongContext when it does not have the value they expect, so one read per handle can be under
  // way and an end needs its start.
  bool Active = false;
  // Zero or less means that the cursor stood on no record at the start; the end then leaves the
  // position where the reading took it.
  int32_t RecNo = 0;
  QlnServices::TQlnRltnIdx Primary = 0;
  // The set is kept as it was at the start, so that the end gives back exactly the relations asked
  // for there, even if the dependent relations of the cursor have changed in between.
  QlnServices::TQlnRltnIdxSet Locked = 0;
};
// Indexed by the table handle itself. Handles run from 1 to MaxTableHandles, which is why the
// array has one element more and element 0 stands for no handle. The two arrays below follow the
// same rule.
std::array<TContinousRead, QlnCursor::MaxTableHandles + 1> continousReads;

// The primary relation index that QlnTableStartProtected saved, per handle.
std::array<QlnServices::TQlnRltnIdx, QlnCursor::MaxTableHandles + 1> protectedPrimary{};

// The statement that lent the cursor of a handle (QlnEng::NoteLoan) and
// that cursor; a handle given out anew has none.
struct TLoan {
  int16_t StmtHdl = 0;
  // Serves as an identity and is not followed here: FreeCursor and QlnTableGetColumnStamp compare
  // it with the cursor at hand, so that a loan noted for another cursor under the same number does
  // not count.
  const TQlnCursor* Cursor = nullptr;
  // Handed in by the caller of NoteLoan and passed on unchanged by QlnTableGetColumnStamp; nothing
  // here works it out.
  uint64_t ColumnStamp = 0;
};
std::array<TLoan, QlnCursor::MaxTableHandles + 1> loans;

// A handle given out anew starts without the states kept per handle.
void ResetHandleState(int16_t handle) {
  // Without this a new cursor would inherit what its predecessor under the same number left
  // behind: an Active read would make QlnTableStartContinousRead refuse, and an old loan would
  // name a statement that has nothing to do with the new cursor.
  continousReads[static_cast<size_t>(handle)] = TContinousRead{};
  protectedPrimary[static_cast<size_t>(handle)] = 0;
  loans[static_cast<size_t>(handle)] = TLoan{};
}

// Makes a cursor on relation rltnIdx of session, registers it in the
// lowest empty slot, sets all columns and opens it: its handle, -2 when
// every slot is taken, or the code of the columns or the opening (the
// cursor is then freed).
int16_t CreateCursor(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx) {
  // The cursor is built with handle 0 and gets its real number from the registration. Until then
  // this pointer owns it, so a full table of slots frees it on return without further steps.
  std::unique_ptr<TQlnCursor> made = std::make_unique<TQlnBrowser>(0, &session, rltnIdx);
  const int16_t handle = QlnEng::RegisterCursor(made);
  if (handle == 0) return QlnCode::OutOfMemory;
  TQlnBrowser* cursor = QlnBrowser::GetBrowser(handle);
  // The columns come before the opening, and an error there skips Open. Either way the code lands
  // in r and the cleanup below handles both cases alike.
  int16_t r = cursor->SetColumns("", "");
  if (r == 0) r = cursor->Open();
  if (r != 0) {
    // The slot is emptied before the cursor is closed and freed, so that the handle does not lead
    // to an object that is going away. The raw pointer needs a new owner here because
    // RegisterCursor gave up the first one.
    cursor->UnregisterHandle();
    const std::unique_ptr<TQlnCursor> owned(cursor);
    owned->Close();
    // A positive code must not leave this function, because callers take a positive answer for a
    // handle: a code of 5 would read as table handle 5. It becomes Unspecified, while negative
    // codes pass unchanged.
    return r < 0 ? r : QlnCode::Unspecified;
  }
  return handle;
}

// Closes a registered cursor, empties its slot and frees it: the code of
// giving back the locks it held (QlnEng::ReleaseHandleLocks).
int16_t FreeCursor(TQlnCursor* cursor) {
  // Comes first, while the cursor is still registered and open. Its code does not stop the
  // freeing; it is kept and becomes the answer on both ways out.
  const int16_t released = QlnEng::ReleaseHandleLocks(*cursor);
  // The swap takes the loan out of the array and leaves an empty one in its place. It happens
  // before UnregisterHandle, while the cursor's TableHdl still names its element, and the range
  // check keeps an unregistered cursor from reaching outside the array.
  TLoan loan;
  if (cursor->TableHdl >= 1 && cursor->TableHdl <= QlnCursor::MaxTableHandles)
    std::swap(loan, loans[static_cast<size_t>(cursor->TableHdl)]);
  cursor->UnregisterHandle();
  // The slot held the cursor as a raw pointer since RegisterCursor released it. From here this
  // pointer owns it, and it either moves on to the statement or frees the cursor at the end.
  std::unique_ptr<TQlnCursor> owned(cursor);
  // A lent result set goes back to its statement, which closes it and
  // keeps its parts.
  if (loan.Cursor == cursor && !QlnEng::IsOrphanedStmtHdl(loan.StmtHdl) && QlnEng::IsValidStmtHdl(loan.StmtHdl))
    if (auto* statement = QlnEng::AsClass<QlnStatement::TQlnStatement>(QlnEng::GetStatement(loan.StmtHdl));
        statement != nullptr) {
      // Ownership passes to the statement, so Close must not be called here as well. This way is
      // taken when the loan names this very cursor and its statement handle is still valid, not
      // orphaned and of the expected class; in all other cases the cursor is closed and freed
      // below.
      statement->TakeBack(std::move(owned));
      return released;
    }
  owned->Close();
  return released;
}

// The float value of column fieldNo of rec (nullptr: the relation's record
// buffer): 1 when the column keeps a null flag and holds null, else 0; -23
// for a column of another type.
int16_t FloatValue(TQlnRelation& relation, uint16_t fieldNo, const uint8_t* rec, double* value) {
  // The type is checked before anything is read, so on this error the caller's value stays as it
  // was.
  if (relation.GetDataType(fieldNo) != QlnDataFile::ctFloat) return QlnCode::WrongColumnType;
  int32_t notNull = 0;
  double v = 0;
  relation.GetRecordField(rec, fieldNo, notNull, sizeof v, &v, QlnRelation::gfDouble);
  if (value != nullptr) *value = v;
  // The null answer needs both conditions: a column that keeps no null flag answers 0 whatever
  // notNull says. The value is written in either case, so a caller has to look at the answer to
  // tell a null from a number.
  return relation.GetNullable(fieldNo) && notNull == 0 ? 1 : 0;
}

// Finding by key (QlnTableFindRec, QlnTableFindRec2): makeKey builds the
// search key for the index's vector (0 or its error).
template <class MakeKey>
int32_t FindRec(TQlnBrowser& browser, const char* indexName, uint8_t* exact, MakeKey&& makeKey) {
  // Cleared before the first check, so that each error answer below leaves a defined 0 behind.
  if (exact != nullptr) *exact = 0;
  TQlnRelation* relation = browser.Relation();
  if (relation == nullptr) return QlnCode::InvalidRltnHdl;
  const int slot = relation->GetIndexNo(QlnEng::InText(indexName));
  // An index that exists but cannot be used as open is answered like an unknown name, because the
  // search below reads the index file directly.
  if (slot < 0 || !relation->CheckIndexOpen(slot, false)) return QlnCode::NoIndex;
  Qln00::TIndexFile& index = *relation->IndexFiles[static_cast<size_t>(slot)];
  // Stays in force when the key cannot be built, when the search finds nothing and when no later
  // entry carries a mark. A key text that does not fit the index is therefore answered as a
  // missing record.
  int32_t result = QlnCode::NoRecord;
  // One look at the table: the search reads its index alone. The keep-alive
  // signals go out before, so that the look takes no other table's lock.
  browser.Session->SendFiles();
  // The lambda leaves its outcome in result and exact. The return value of ReadFresh tells whether
  // the look itself succeeded, and it is tested first: if it did not, the answer is TableLocked
  // whatever result holds.
  const int16_t looked = QlnCursor::ReadFresh(*relation, [&] {
    QlnCursor::TRelationLoan loan(*relation);
    browser.SetToRelations(true);
    Qln00::TIndexInfo key{};
    if (makeKey(*relation, index.Header.Vector, key) == 0) {
      const uint16_t keySize = index.Header.KeySize;
      // The search overwrites the entry it is given with the one it found. The copy keeps the
      // wanted key intact for the comparison that decides about exact.
      Qln00::TIndexInfo found = key;
      int16_t r = index.Suche_Index(found);
      // In mark access only the records of the cursor's marks count.
      while (r == 0 && browser.AccessKind == QlnRelation::MarkZgr &&
             !QlnMarks::TestMark(browser.AccessMarks, Qln00::KeyRecNo(found)))
        r = index.Naechster_Index(found);
      if (r == 0) {
        // The first four bytes of an entry are the record number and the key proper follows, so
        // the comparison starts at byte 4. With a key size of 12, bytes 4 to 11 are compared, and
        // exact becomes 1 when these eight agree. A size of 4 or less leaves no key bytes, and
        // exact stays 0.
        result = Qln00::KeyRecNo(found);
        if (exact != nullptr && keySize > 4 && keySize <= key.size())
          *exact = std::memcmp(found.data() + 4, key.data() + 4, keySize - 4u) == 0 ? 1 : 0;
      }
    }
    browser.ResetFile();
    // A move to the record found mostly follows: it is read under this
    // look, so that the move needs none of its own.
    if (result > 0) browser.KeepFound(*relation, result);
  });
  if (looked != 0) return QlnCode::TableLocked;
  return result;
}

}  // namespace

// Must follow the registration of the cursor: RegisterCursor clears the loan of the handle, and
// the cursor noted here is the one found under the handle at this moment. A handle out of range is
// ignored.
void QlnEng::NoteLoan(int16_t tableHdl, int16_t stmtHdl, uint64_t columnStamp) {
  if (tableHdl < 1 || tableHdl > QlnCursor::MaxTableHandles) return;
  loans[static_cast<size_t>(tableHdl)] = {stmtHdl, QlnCursor::GetCursor(tableHdl), columnStamp};
}

// Ownership depends on the answer. With a handle the slot has taken the cursor over and the
// caller's pointer is empty; with 0 no slot was free, the pointer is untouched and the caller
// still has to free the cursor.
int16_t QlnEng::RegisterCursor(std::unique_ptr<TQlnCursor>& cursor) {
  const int16_t handle = cursor->RegisterHandle();
  if (handle == 0) return 0;
  cursor.release();  // the slot holds it from now on
  ResetHandleState(handle);
  return handle;
}

extern "C" {

// --- Making and freeing cursors

int16_t QlnTableCreate(int16_t RltnHdl) {
  // Read before the handle is checked, because Guard needs the session to run under. The lambda
  // then checks the relation before it uses the session.
  const int16_t sessHdl = QlnRelation::TRelationList::GetSessionHandle(RltnHdl);
  return Guard<int16_t>(sessHdl, QlnCode::Unspecified, [&]() -> int16_t {
    TQlnRelation* relation = QlnEng::ValidRelation(RltnHdl);
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    return CreateCursor(*QlnEng::OpenSession(sessHdl), relation->RltnIdx);
  });
}

// The steps are ordered by what each one destroys: a refusal from within a callback comes before
// any change, then the data of a temporary table is copied, then the cursor is freed, and at last
// the table is closed and deleted.
int16_t QlnTableDelete(int16_t TableHdl) {
  // Frees a stale cursor's handle too.
  return QlnEng::WithCursorHandle(TableHdl, [&](TQlnCursor& cursor) -> int16_t {
    // The last cursor of a temporary table takes the table with it.
    TQlnRelation* relation = cursor.Relation();
    // The table's name is made only for the refusal's text.
    if (QlnCursor::CallingOut())
      if (const int16_t refused = QlnEng::RefuseInCallback(
              QlnEng::TableSessionHdl(TableHdl),
              relation != nullptr ? relation->DataFile->GetFileName() : "table handle " + std::to_string(TableHdl));
          refused != 0)
        return refused;
    int16_t tempHdl = 0;
    std::string name, password;
    uint32_t key = 0;
    // A count of 1 means that the cursor being deleted is the last one on the table. Name,
    // password and key are copied now, since the deletion needs them after the relation, from
    // which they come, has been closed.
    if (relation != nullptr && relation->TempResult && QlnRltnGetCountTables(cursor.RltnHdl) == 1) {
      tempHdl = cursor.RltnHdl;
      name = relation->DataFile->GetFileName();
      password = relation->DataFile->Password.Str().substr(0, 40);
      key = relation->DataFile->Key;
    }
    // Changes made under a write lock the handle still held were undone:
    // the handle goes all the same, and the answer says so.
    if (const int16_t released = FreeCursor(&cursor); released != 0 || tempHdl == 0) return released;
    // The relation is closed before its table is deleted. If the closing fails, its code is the
    // answer and the table stays, although the cursor is already gone.
    const int16_t r = QlnRltnClose(tempHdl);
    if (r != 0) return r;
    return QlnSessDeleteRelation(QlnRelation::TRelationList::GetSessionHandle(tempHdl), name.c_str(),
                                 password.c_str(), static_cast<int32_t>(key));
  });
}

int16_t QlnTableCreateRelTable(int16_t TableHdl, const void* Record, const char* FieldName) {
  return WithCursor(TableHdl, [&](TQlnCursor& cursor) -> int16_t {
    // A query result set passes the handle check above but has no browser. It gets 0, which is
    // neither a handle nor an error code.
    if (QlnBrowser::GetBrowser(TableHdl) == nullptr) return 0;
    TQlnRelation* relation = cursor.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    QlnDataFile::TQlnDataFile& file = *relation->DataFile;
    if (!file.HasAutoInc) return QlnCode::NoRecordId;
    // Both ends are tested: 0 stands for a name that was not found, and a number above ColumnCount
    // has no definition that Column could give.
    const uint16_t column = relation->RecNr(QlnEng::InText(FieldName));
    if (column == 0 || column > file.ColumnCount) return QlnCode::UnknownColumn;
    const QlnDataFile::TColumnDefinition& definition = file.Column(column);
    const auto* record = Record != nullptr ? static_cast<const uint8_t*>(Record) : cursor.RecBuffer.data();
    // A cursor whose buffer is shorter than a record has nothing that an id could be read from;
    // without this test GetRecordId could read past its end. A record passed by the caller cannot
    // be measured and must have the table's full record size.
    if (Record == nullptr && cursor.RecBuffer.size() < file.RecordSize) return QlnCode::InvalidRltnHdl;
    int32_t id = 0;
    file.GetRecordId(record, id);
    // The relation table is open under the column's link handle.
    TQlnRelation* table = QlnEng::ValidRelation(static_cast<int16_t>(definition.LinkRltnHdl));
    if (definition.DataType != QlnDataFile::ctRelation || table == nullptr) return QlnCode::InvalidRltnHdl;
    const int16_t handle = CreateCursor(*cursor.Session, table->RltnIdx);
    if (handle <= 0) return handle;
    TQlnBrowser& rel = *QlnBrowser::GetBrowser(handle);
    rel.IsRelTableCursor = true;
    rel.LinkSourceHdl = static_cast<uint8_t>(handle);
    // The range: every pair of the relation table whose first id is this
    // record's.
    QlnRelation::TKeyBuffer low{}, high{};
    // Each bound is three 32-bit numbers, and the id sits in the middle. For id 7 the range runs
    // from (0, 7, 0) to (2147483647, 7, 2147483647): the middle is fixed, while the outer two may
    // take each value from zero up to the largest.
    const int32_t bounds[2][3] = {{0, id, 0}, {2147483647, id, 2147483647}};
    std::memcpy(low.data(), bounds[0], sizeof bounds[0]);
    std::memcpy(high.data(), bounds[1], sizeof bounds[1]);
    // Index and access kind are set before the range, which is a range of this index, and First
    // comes last so that it already moves within the bounds. Its result is dropped: a record
    // without related pairs still gets a usable cursor.
    rel.IndexNo = definition.LinkData2;
    rel.AccessKind = QlnRelation::IndexZgr;
    rel.SetRange(&low, &high);
    QlnResult::Discard(rel.First(), QlnCursor::PositionOnly);
    return handle;
  });
}

int16_t QlnTableCreateLinkedTable(int16_t MasterTableHdl, int16_t RltnHdl, const char* LinkText,
                                  const char* LinkText2) {
  return WithBrowser(MasterTableHdl, [&](TQlnBrowser& master) -> int16_t {
    TQlnRelation* relation = QlnEng::ValidRelation(RltnHdl);
    // Master and detail must belong to the same session, because the link works through that
    // session's primary relation and access state.
    if (relation == nullptr || QlnRelation::TRelationList::GetSessionHandle(RltnHdl) != master.SessionHdl())
      return QlnCode::InvalidRltnHdl;
    QlnSession::TQlnSession& session = *master.Session;
    const std::string link = QlnEng::InText(LinkText);
    const QlnServices::TQlnRltnIdx previous = session.GetPrimaryRelation();
    // The detail's cursor is made while the master is primary with the
    // link; the session's access state and primary table come back after.
    session.SaveAccess(0);
    // The error is cleared so that the test after ChangePrimaryRltn sees an error of that call and
    // not one left by an earlier call.
    session.Services->SetLastError(0, "");
    const int16_t before = QlnCursor::ChangePrimaryRltn(master.RltnHdl, link);
    int16_t handle = QlnCode::InvalidEquateJoin;
    // An answer of 0 is ambiguous, so the last error decides: 0 with an error set means that the
    // link could not be made, and InvalidEquateJoin stays as the answer. An answer other than 0,
    // or no error, lets the detail be created.
    if (before != 0 || session.Services->LastError == 0) {
      handle = QlnTableCreate(RltnHdl);
      if (handle > 0) QlnBrowser::GetBrowser(handle)->LinkTo(MasterTableHdl, link, QlnEng::InText(LinkText2));
      session.RemoveLinks();
      // The former primary relation is put back if there was one and it is not the master. This
      // follows RemoveLinks, so the tree is rebuilt without the temporary link.
      if (previous != 0 && previous != master.RltnIdx) QlnResult::Discard(QlnCursor::ResetPrimaryRltn(session.CalcRltnHdl(previous)), "the tree was built before with it");
    }
    session.RestoreAccess(0);
    return handle;
  });
}

int16_t QlnTableClone(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& source) -> int16_t {
    // Built from the source cursor and not through CreateCursor, so no columns are set and no Open
    // is called here. When no slot is free, the pointer still owns the clone and frees it on
    // return.
    std::unique_ptr<TQlnCursor> clone = std::make_unique<TQlnBrowser>(0, source);
    const int16_t handle = QlnEng::RegisterCursor(clone);
    return handle != 0 ? handle : QlnCode::OutOfMemory;
  });
}

int16_t QlnTableGetRltnHdl(int16_t TableHdl) {
  return WithBrowser(TableHdl, [](TQlnBrowser& browser) -> int16_t { return browser.RltnHdl; });
}

int16_t QlnTableGetRltnName(int16_t TableHdl, char* Buffer, int32_t Size, uint8_t WithExtension) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& browser) -> int16_t {
    return QlnRltnGetName(browser.RltnHdl, Buffer, Size, WithExtension);
  });
}

int16_t QlnTableGetRltnVersion(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& cursor) -> int16_t {
    TQlnRelation* relation = cursor.Relation();
    return relation == nullptr ? QlnCode::InvalidRltnHdl : relation->DataFile->Level;
  });
}

int16_t GetSessHdlFromTableHdl(int16_t TableHdl) {
  return WithCursor(TableHdl, [&](TQlnCursor&) -> int16_t { return QlnEng::GetSessHdlFromTableHdl(TableHdl); });
}

// --- Navigation

int16_t QlnTableFirst(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.First(); });
}

int16_t QlnTableLast(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.Last(); });
}

int32_t QlnTableMoveBy(int16_t TableHdl, int32_t Count) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t { return c.MoveBy(Count); });
}

int32_t QlnTableMoveByGetRecord(int16_t TableHdl, int32_t Count, void* Buffer, int32_t* RecNo) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t {
    // A failed move returns at once and leaves Buffer and RecNo untouched. After a good one the
    // record number is stored before Buffer is tested, so a call without a buffer still moves the
    // cursor and reports the number, though it answers Unspecified. On success the answer is that
    // of GetRecord, not the distance moved.
    if (const int32_t moved = c.MoveBy(Count); moved < 0) return moved;
    if (RecNo != nullptr) *RecNo = c.GetRecordNo();
    if (Buffer == nullptr) return QlnCode::Unspecified;
    return c.GetRecord(static_cast<uint8_t*>(Buffer));
  });
}

int32_t QlnTableGetRecNo(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [](TQlnCursor& c) -> int32_t { return c.GetRecordNo(); });
}

int32_t QlnTableSetRecNo(int16_t TableHdl, int32_t RecNo) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t { return c.SetRecordNo(RecNo); });
}

int32_t QlnTableGetSequenceNo(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [](TQlnCursor& c) -> int32_t { return c.GetSequenceNo(); });
}

int16_t QlnTableSetSequenceNo(int16_t TableHdl, int32_t SeqNo) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t { return static_cast<int16_t>(b.SetSequenceNo(SeqNo)); });
}

int16_t QlnTableIsSequenced(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.IsSequenced() ? 1 : 0; });
}

int32_t QlnTableRecordCount(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [](TQlnCursor& c) -> int32_t { return c.GetRowCount(); });
}

int32_t QlnTableGotoMark(int16_t TableHdl, int32_t Direction, uint8_t FromStart) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t { return c.GotoMark(Direction, FromStart != 0); });
}

int16_t QlnTableRecalc(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.Recalc(); });
}

int16_t QlnTableSetAccess(int16_t TableHdl, const char* AccessName, uint8_t TakeMarks) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    return c.SetAccess(QlnEng::InText(AccessName), TakeMarks != 0);
  });
}

int16_t QlnTableSetIndex(int16_t TableHdl, const char* IndexName) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t { return b.SetIndex(QlnEng::InText(IndexName)); });
}

int16_t QlnTableSetRange(int16_t TableHdl, const char* First, const char* Last) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    return b.MoveRange(QlnEng::InText(First), QlnEng::InText(Last));
  });
}

int16_t QlnTableSetRangeValues(int16_t TableHdl, int16_t Count, const char* const* First, const char* const* Last) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    // An index has at most this many parts: more values are refused
    // before any is read.
    constexpr int16_t MostParts = 10;
    if (Count > MostParts) return QlnCode::InvalidAccess;
    std::vector<std::string> first, last;
    // Without First no values are collected and MoveRangeValues gets two empty lists. Without Last
    // each first value is also the last one: the values A and B alone give a range from (A, B) to
    // (A, B). Both lists therefore have the same length.
    for (int16_t i = 0; First != nullptr && i < Count; ++i) {
      first.push_back(QlnEng::InText(First[i]));
      last.push_back(QlnEng::InText(Last != nullptr ? Last[i] : First[i]));
    }
    return b.MoveRangeValues(first, last);
  });
}

// There is no return value, so a handle that fails the check leaves without a sign to the caller.
void QlnTableAttach(int16_t TableHdl) {
  WithBrowser(TableHdl, [](TQlnBrowser& b) -> int16_t {
    b.AttachTable();
    return 0;
  });
}

void QlnTableRestore(int16_t TableHdl) {
  Guard<int16_t>(QlnEng::TableSessionHdl(TableHdl), 0, [&]() -> int16_t {
    QlnBrowser::RestoreTable(TableHdl);
    return 0;
  });
}

int32_t QlnTableGotoAutoNo(int16_t TableHdl, int32_t AutoNo) {
  return WithBrowser<int32_t>(TableHdl, [&](TQlnBrowser& b) -> int32_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    if (!relation->DataFile->HasAutoInc) return QlnCode::NoRecordId;
    // The number is passed as text because QlnRltnGetAutoNo takes its key in that form. Its answer
    // has three cases: a positive record number is moved to, 0 becomes NoRecord, and a negative
    // code is passed on.
    const int32_t recNo = QlnRltnGetAutoNo(b.RltnHdl, std::to_string(AutoNo).c_str());
    return recNo > 0 ? b.SetRecordNo(recNo) : (recNo == 0 ? QlnCode::NoRecord : recNo);
  });
}

// --- Records and fields

int16_t QlnTableGetRecord(int16_t TableHdl, void* Buffer) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (Buffer == nullptr) return QlnCode::Unspecified;
    return c.GetRecord(static_cast<uint8_t*>(Buffer));
  });
}

int32_t QlnTableGetRecordSize(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [](TQlnCursor& c) -> int32_t { return c.GetRecordSize(); });
}

// The interface's field formats are the relation's generic formats.
static_assert(QLN_FIELD_NATIVE == QlnRelation::gfNative && QLN_FIELD_INTEGER == QlnRelation::gfInteger &&
              QLN_FIELD_DOUBLE == QlnRelation::gfDouble && QLN_FIELD_TEXT == QlnRelation::gfText &&
              QLN_FIELD_SHORT_STRING == QlnRelation::gfShortString &&
              QLN_FIELD_WIDE_TEXT == QlnRelation::gfWideText && QLN_FIELD_INT64 == QlnRelation::gfInt64);

int16_t QlnTableGetRecordField(int16_t TableHdl, const void* Record, int32_t FieldNo, int32_t Mode, void* Dest,
                               int32_t DestSize, int32_t* IsNull) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (Dest == nullptr || DestSize <= 0) return QlnCode::Unspecified;
    // Without a record of the caller's, the cursor's current one.
    const auto* record = static_cast<const uint8_t*>(Record);
    // Declared outside the condition because the record pointer may refer to these bytes: they
    // have to live until GetRecordField has read them. When there is no current record, the code
    // that CurrentRecord left in r is the answer.
    std::vector<uint8_t> current;
    if (int16_t r = 0; record == nullptr && (record = c.CurrentRecord(current, r)) == nullptr) return r;
    bool isSet = false;
    const int16_t r = c.GetRecordField(record, FieldNo, static_cast<uint16_t>(Mode), Dest, DestSize, isSet);
    // isSet starts as false, so a column that GetRecordField does not report as set is shown as
    // null. The flag is written on errors too, which makes the answer the thing to check first.
    if (IsNull != nullptr) *IsNull = isSet ? 0 : 1;
    return r;
  });
}

// QlnTableGetFieldPlace copies Form to the caller as a bare number, so the two sets of constants
// must agree. A change on one side then stops the build instead of giving callers a wrong form.
static_assert(QLN_PLACE_ASK == QlnCursorColumns::pfAsk && QLN_PLACE_UINT8 == QlnCursorColumns::pfUInt8 &&
              QLN_PLACE_INT16 == QlnCursorColumns::pfInt16 && QLN_PLACE_INT32 == QlnCursorColumns::pfInt32 &&
              QLN_PLACE_INT64 == QlnCursorColumns::pfInt64 && QLN_PLACE_DOUBLE == QlnCursorColumns::pfDouble &&
              QLN_PLACE_SHORT_TEXT == QlnCursorColumns::pfShortText);

int16_t QlnTableGetFieldPlace(int16_t TableHdl, int32_t FieldNo, TQlnFieldPlace* Place) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (Place == nullptr) return QlnCode::Unspecified;
    QlnCursorColumns::TFieldPlace place;
    if (const int16_t r = c.Columns.Place(*c.Session, FieldNo, place); r != 0) return r;
    // The caller's structure is touched after the place has been found, so an error leaves it
    // unchanged. Clearing it first gives defined bytes to whatever the four assignments do not
    // cover.
    std::memset(Place, 0, sizeof *Place);
    Place->Offset = place.Offset;
    Place->Length = place.Length;
    Place->NullFlag = place.NullFlag;
    Place->Form = place.Form;
    return 0;
  });
}

int16_t QlnTableGetStr(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    std::string text;
    // The null record stands for the cursor's current one. QlnTableGetPrevStr builds on that: it
    // exchanges the cursor's buffers and then calls this function.
    const int16_t r = c.GetFieldAsString(nullptr, QlnEng::InText(FieldName), text, Size);
    QlnEng::CopyText(r == 0 ? text : std::string(), Buffer, Size);
    return r;
  });
}

int16_t QlnTableGetNumFields(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.GetCountFields(); });
}

int16_t QlnTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TQlnFieldSpec* Spec) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (Spec == nullptr) return QlnCode::Unspecified;
    QlnTypes::TQlnFieldSpec spec{};
    const int16_t r = c.GetFieldSpec(FieldNo, spec);
    if (r != 0) return r;
    std::memset(Spec, 0, sizeof *Spec);
    Spec->FieldNo = static_cast<int16_t>(spec.FieldNo);
    // The text fields are copied at the full size of the interface's arrays, and the last byte is
    // then set to zero. A text that fills its array loses its last character but stays terminated.
    // The same holds for Expression and Specification.
    std::memcpy(Spec->Name, spec.Name, sizeof Spec->Name);
    Spec->Name[sizeof Spec->Name - 1] = '\0';
    Spec->Flags = spec.Flags;
    std::memcpy(Spec->Expression, spec.Expression, sizeof Spec->Expression);
    Spec->Expression[sizeof Spec->Expression - 1] = '\0';
    std::memcpy(Spec->Specification, spec.Specification, sizeof Spec->Specification);
    Spec->Specification[sizeof Spec->Specification - 1] = '\0';
    Spec->DataType = spec.DataType;
    Spec->Size = spec.Size;
    return 0;
  });
}

int16_t QlnTableGetColumnStamp(int16_t TableHdl, uint64_t* Stamp) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (Stamp == nullptr) return QlnCode::Unspecified;
    if (!c.Alive()) return QlnCode::InvalidRltnHdl;
    // The stamp counts when the loan was noted for this very cursor. A cursor that no statement
    // lent answers success with the stamp 0, so 0 means that there is no stamp to compare.
    const TLoan& loan = loans[static_cast<size_t>(TableHdl)];
    *Stamp = loan.Cursor == &c ? loan.ColumnStamp : 0;
    return 0;
  });
}

int16_t QlnTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t { return c.GetDataType(FieldNo); });
}

int16_t QlnTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const char* ValueText) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    return c.GetEnumValue(FieldNo, QlnEng::InText(ValueText));
  });
}

int16_t QlnTableGetBaseField(int16_t TableHdl, int16_t FieldNo, char* TableBuffer, int32_t TableSize,
                             char* FieldBuffer, int32_t FieldSize) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    std::string table, field;
    const int16_t found = c.GetBaseField(FieldNo, table, field);
    // Both buffers are filled whatever GetBaseField answered, so they hold defined texts, possibly
    // empty ones, even when no base field was found.
    QlnEng::CopyText(table, TableBuffer, TableSize);
    QlnEng::CopyText(field, FieldBuffer, FieldSize);
    return found;
  });
}

int16_t QlnTableGetLinkInfo2(int16_t TableHdl, const void* Record, int16_t FieldNo, char* Buffer, int16_t Size) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    std::string text;
    const int16_t r = c.GetLinkInfo(static_cast<const uint8_t*>(Record), FieldNo, Size, text);
    QlnEng::CopyText(r == 0 ? text : std::string(), Buffer, Size);
    return r;
  });
}

int16_t QlnTableGetLinkInfo(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    const uint16_t fieldNo = relation->FindField(QlnEng::InText(FieldName).substr(0, 40));
    // Passes no record, so that the link is resolved for the cursor's own one. That is also what
    // lets QlnTableGetPrevStr come through here for link columns.
    return QlnTableGetLinkInfo2(TableHdl, nullptr, static_cast<int16_t>(fieldNo), Buffer, Size);
  });
}

int16_t QlnTableCanModify(int16_t TableHdl) {
  return WithCursor(TableHdl, [](TQlnCursor& c) -> int16_t { return c.CanModify() ? 1 : 0; });
}

int16_t QlnTableGetAccessIndex(int16_t TableHdl) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    if (QlnBrowser::GetBrowser(TableHdl) == nullptr) return QlnCode::AccessResultSet;
    // Access by record number and access by marks have no index, so each answers a code of its
    // own; the remaining kinds answer the index number. Result sets have already left with
    // AccessResultSet above.
    switch (c.AccessKind) {
      case QlnRelation::NummerZgr:
        return QlnCode::AccessRecordNumber;
      case QlnRelation::MarkZgr:
        return QlnCode::AccessMarks;
      default:
        return c.IndexNo;
    }
  });
}

int16_t QlnTableGetAccess(int16_t TableHdl, char* Buffer, int32_t Size) {
  return WithCursor(TableHdl, [&](TQlnCursor& c) -> int16_t {
    std::string text;
    TQlnRelation* relation = c.Relation();
    // A result set has no named access and gets an empty text with the answer 0. The same happens
    // when the index number lies beyond the names that the relation knows.
    if (QlnBrowser::GetBrowser(TableHdl) != nullptr) {
      if (c.AccessKind == QlnRelation::NummerZgr)
        text = "Nummer";
      else if (c.AccessKind == QlnRelation::MarkZgr)
        text = "Markierung";
      else if (relation != nullptr && c.IndexNo < relation->IndexNames.size())
        text = relation->IndexNames[c.IndexNo].substr(0, 12);
    }
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

int16_t QlnTableGetPrevStr(int16_t TableHdl, const char* FieldName, char* Buffer, int16_t Size) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    const std::string name = QlnEng::InText(FieldName);
    // Checked before the buffers are exchanged, so an unknown name returns without touching the
    // cursor.
    const uint16_t fieldNo = relation->FindField(name);
    if (fieldNo == 0) return QlnCode::UnknownColumn;
    // The old record stands in for the record for the time of the call.
    std::swap(b.RecBuffer, b.OldRecBuffer);
    // Swaps back on each way out, including an exception from the calls below. Otherwise the
    // cursor would go on with its old record as the current one.
    const rtl::TScopeExit restore([&] { std::swap(b.RecBuffer, b.OldRecBuffer); });
    return relation->GetDataType(fieldNo) == QlnDataFile::ctLink
               ? QlnTableGetLinkInfo(TableHdl, FieldName, Buffer, Size)
               : QlnTableGetStr(TableHdl, FieldName, Buffer, Size);
  });
}

int16_t QlnTableGetReal(int16_t TableHdl, const char* Name, double* Value) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    const std::string name = QlnEng::InText(Name);
    if (const uint16_t fieldNo = relation->FindField(name); fieldNo != 0) {
      // The buffer is measured before its address is handed on, since FloatValue gets a bare
      // pointer and cannot tell how much lies behind it.
      if (b.RecBuffer.size() < relation->DataFile->RecordSize) return QlnCode::Unspecified;
      return FloatValue(*relation, fieldNo, b.RecBuffer.data(), Value);
    }
    // A field reference in the expression language: exactly one token of
    // four bytes (relation index, 16-bit column number).
    QlnSession::TQlnSession& session = *b.Session;
    QlnServices::TQlnServices& services = *relation->Services;
    // The name is translated in the context of the primary relation, or of the cursor's own one
    // when the session has none. This is how a name that is no column of the cursor's table can
    // still reach a column of another table.
    const QlnServices::TQlnRltnIdx primary = session.GetPrimaryRelation();
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    const std::u16string text(name.begin(), name.end());
    if (services.Coder->Transform(primary != 0 ? session.CalcRltnHdl(primary) : b.RltnHdl, code, tables, text) != 0 ||
        code.size() != 4)
      return QlnCode::InvalidExpression;
    // The byte goes through uint8_t first, because a plain char may be signed and an index of 128
    // or more would turn negative. The column number is copied with memcpy since its two bytes
    // need not be aligned within the string.
    const auto idx = static_cast<QlnServices::TQlnRltnIdx>(static_cast<uint8_t>(code[1]));
    uint16_t column = 0;
    std::memcpy(&column, code.data() + 2, 2);
    if (!session.IsValidRltnIdx(idx)) return QlnCode::InvalidExpression;
    TQlnRelation& other = *session.GetRelation(idx);
    if (column == 0 || column > other.DataFile->ColumnCount) return QlnCode::InvalidExpression;
    // The null record makes FloatValue read the other relation's own buffer, because the cursor's
    // record belongs to a different table. The value is thus that of the record which that
    // relation holds at the moment.
    return FloatValue(other, other.DataFile->VRecNr(column), nullptr, Value);
  });
}

int16_t QlnTableGetFieldNo(int16_t TableHdl, const char* FieldName) {
  // The name is cut to 40 characters first and then searched for a dot. A qualified name such as
  // A.B answers 0, the same as an unknown column, before the handle is looked at.
  const std::string name = QlnEng::InText(FieldName).substr(0, 40);
  if (name.find('.') != std::string::npos) return 0;
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    return relation == nullptr ? QlnCode::InvalidRltnHdl : static_cast<int16_t>(relation->FindField(name));
  });
}

int16_t QlnTableGetIdInfo(int16_t TableHdl, char* Buffer, int32_t Size) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    std::string text;
    {
      // The relation holds the cursor's record for the time of the call.
      QlnCursor::TRelationLoan loan(*relation);
      QlnDataFile::TQlnDataFile& file = *relation->DataFile;
      // The assignment below would take over the length of the cursor's buffer too. Differing
      // sizes mean that the record does not fit the relation's layout, so the call stops before
      // anything is changed.
      if (b.RecBuffer.size() != file.RecBuffer.size()) return QlnCode::InvalidRltnHdl;
      file.RecBuffer = b.RecBuffer;
      file.CurRecNo = b.CurRecNo;
      relation->IndString(relation->IdIndex, text);
    }
    // Copied after the block has ended, so the loan of the relation is already over when the
    // caller's buffer is written. The text was built in a local string and does not depend on it.
    QlnEng::CopyText(text, Buffer, Size);
    return 0;
  });
}

int32_t QlnTableGetAutoNo(int16_t TableHdl) {
  return WithCursor<int32_t>(TableHdl, [&](TQlnCursor& c) -> int32_t {
    TQlnRelation* relation = c.Relation();
    if (QlnBrowser::GetBrowser(TableHdl) == nullptr || relation == nullptr || !relation->DataFile->HasAutoInc ||
        c.RecBuffer.size() < relation->DataFile->RecordSize)
      return 0;
    int32_t id = 0;
    // GetRecordId has to report 4, the size of the 32-bit id, for the id to count. All other cases
    // answer 0, as do result sets and tables without automatic numbers, so 0 means that there is
    // no number and is not an error code.
    return relation->DataFile->GetRecordId(c.RecBuffer.data(), id) == 4 ? id : 0;
  });
}

int32_t QlnTableFindRec(int16_t TableHdl, const char* IndexName, const char* KeyText, uint8_t* Exact) {
  return WithBrowser<int32_t>(TableHdl, [&](TQlnBrowser& b) -> int32_t {
    return FindRec(b, IndexName, Exact,
                   [&](TQlnRelation& relation, const QlnDataFile::TIndexVector& vector, Qln00::TIndexInfo& key) {
                     // The parts of the key text are separated by commas. An error from the
                     // conversion is not passed on as such: FindRec then skips the search and
                     // answers NoRecord.
                     return Qln00::StringToIndex(relation, vector, QlnEng::InText(KeyText), Qln00::FirstKeyMode, ',',
                                                 key);
                   });
  });
}

int32_t QlnTableFindRec2(int16_t TableHdl, const char* IndexName, const void* KeyRecord, uint8_t* Exact) {
  return WithBrowser<int32_t>(TableHdl, [&](TQlnBrowser& b) -> int32_t {
    if (KeyRecord == nullptr) return QlnCode::Unspecified;
    return FindRec(b, IndexName, Exact,
                   [&](TQlnRelation& relation, const QlnDataFile::TIndexVector& vector, Qln00::TIndexInfo& key) {
                     // The key is built from the fields of a complete record in the table's
                     // layout, and its size cannot be checked here. MachIndex gives no code to
                     // pass on, hence the fixed 0 that lets FindRec start the search.
                     Qln00::MachIndex(relation, static_cast<const uint8_t*>(KeyRecord), vector, Qln00::FirstKeyMode,
                                      key);
                     return int16_t{0};
                   });
  });
}

int16_t QlnTableIsDirty(int16_t TableHdl) {
  return WithBrowser(TableHdl, [](TQlnBrowser& b) -> int16_t {
    // Asking clears the mark, so a change is reported once. While an edit or append is open the
    // answer is 0 and the mark stays: with Dirty set and EditCount 1 the call gives 0, after
    // EditCount is back at 0 it gives 1, and the next call gives 0 again.
    if (!b.Dirty || b.EditCount > 0 || b.AppendCount > 0) return 0;
    b.Dirty = false;
    return 1;
  });
}

int16_t QlnTableStartContinousRead(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    QlnSession::TQlnSession& session = *b.Session;
    TContinousRead& state = continousReads[static_cast<size_t>(TableHdl)];
    if (state.Active) return QlnCode::WrongContext;
    // Position and primary relation are saved before SetPrimaryRelation changes the session.
    // Active is set as the last step of the state, after the locks have been asked for, and Dirty
    // is cleared so that QlnTableIsDirty reports what changes from here on.
    state.RecNo = b.CurRecNo;
    state.Primary = session.GetPrimaryRelation();
    session.SetPrimaryRelation(b.RltnIdx);
    state.Locked = b.GetBrowseFiles() | b.DependentRelations;
    QlnResult::Discard(session.AcquireLocks(state.Locked, false), "each read still takes its own lock when these are refused");
    state.Active = true;
    b.Dirty = false;
    return 0;
  });
}

int16_t QlnTableEndContinousRead(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    QlnSession::TQlnSession& session = *b.Session;
    TContinousRead& state = continousReads[static_cast<size_t>(TableHdl)];
    if (!state.Active) return QlnCode::WrongContext;
    // The end undoes the start: the primary relation comes back, then the position, and the locks
    // go last, so that the move back to the saved record still happens under them. A cursor that
    // started on record 42 stands on 42 again unless SetRecordNo fails, which is not reported.
    state.Active = false;
    session.SetPrimaryRelation(state.Primary);
    if (state.RecNo > 0) QlnResult::Discard(b.SetRecordNo(state.RecNo), "puts back the record the read started on");
    QlnResult::Discard(session.ReleaseLocks(state.Locked, false), QlnNet::ReleaseOwed);
    return 0;
  });
}

int16_t QlnTableStartProtected(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    QlnSession::TQlnSession& session = *b.Session;
    // Saved before PushFiles, for QlnTableEndProtected to put back. There is one place per handle,
    // so a second start on the same handle replaces the value of the first; starts and ends have
    // to alternate.
    protectedPrimary[static_cast<size_t>(TableHdl)] = session.GetPrimaryRelation();
    session.PushFiles(session.GetCurrentRltnSet());
    return 0;
  });
}

int16_t QlnTableEndProtected(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    QlnSession::TQlnSession& session = *b.Session;
    // The files are popped first and the primary relation is set afterwards, so the relation saved
    // at the start is the one in force when the call returns.
    session.PopFiles(session.GetCurrentRltnSet());
    session.SetPrimaryRelation(protectedPrimary[static_cast<size_t>(TableHdl)]);
    return 0;
  });
}

// --- Kept for callers of earlier interfaces: they take their arguments
// and do nothing.

int16_t QlnTableGetFormat(int16_t, char*, int32_t) { return 0; }
int16_t QlnTableSetFormat(int16_t, const char*) { return 0; }
int16_t QlnTableGetMaxStrLen(int16_t, int16_t) { return 0; }
int16_t QlnTableGetLine(int16_t, char*, int32_t) { return 0; }
int16_t QlnTableGeTQlnBrowserCol(int16_t, const void*, char*, int32_t) { return 0; }
int16_t QlnTableIsInvalidStr(int16_t, char*, const char*) { return 0; }

}  // extern "C"
