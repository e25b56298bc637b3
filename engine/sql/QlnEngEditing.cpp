// The editing family of the engine interface: appending, editing and
// deleting records through table cursors, writing fields, the bulk
// operations (replace, delete marked, batch move, mark duplicates), emptying
// a table and the entries of relation tables.
//
// Every function checks its handle first (QlnEng::WithBrowser: table
// cursors only, -101) and, unless it says otherwise, passes the cursor
// operation's code on unchanged; the engine's detail stays as the session's
// last error.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "sessions/Append.h"
#include "sessions/QlnBatchMove.h"
#include "sessions/QlnBrowser.h"
#include "sessions/QlnCursor.h"
#include "sql/QlnEng.h"
#include "sql/quillon.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnRelation.h"

namespace {

using QlnBrowser::TQlnBrowser;
using QlnCursor::TQlnCursor;
using QlnEng::InScanProgress;
using QlnEng::InText;
using QlnEng::WithBrowser;
using QlnEng::WithCursor;
using QlnRelation::TQlnRelation;

// Engine error 105: the record is edited by another table handle.
// Engine error 36: an assignment list that reads or writes another table.
// -30 and -100 of the interface's error table.

// The services of a live cursor's session.
QlnServices::TQlnServices& ServicesOf(TQlnCursor& cursor) { return *cursor.Session->Services; }

// Whether another table handle of this process edits the cursor's current
// record; then the last error is 105 with the table's file name.
bool EditedElsewhere(TQlnBrowser& browser, TQlnRelation& relation) {
  // A number below 1 means the cursor stands on no stored record, so nobody can be editing it. The
  // answer is then false and the last error stays as it was.
  const int32_t recNo = browser.GetPhysicalRecordNo();
  if (recNo < 1 || !QlnEng::DoCheckLocalEdit(browser.TableHdl, browser.RltnHdl, recNo)) return false;
  ServicesOf(browser).SetLastError(QlnErr::RecordLocked, relation.DataFile->GetFileName());
  return true;
}

}  // namespace

extern "C" {

// A cursor that carries a master handle appends through AppendLinked, so the new record is tied to
// that master without the caller asking for it. Handle 0 stands for no master and gives the plain
// Append.
int16_t QlnTableAppend(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    return b.MasterTableHdl != 0 ? b.AppendLinked(b.MasterTableHdl) : b.Append();
  });
}

int16_t QlnTableAppendDuplicate(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.AppendDuplicate(); });
}

int16_t QlnTableAppendWithIDInfo(int16_t TableHdl, const char* IdText) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.AppendWithIdInfo(InText(IdText)); });
}

int16_t QlnTableAppendLinked(int16_t TableHdl, int16_t MasterTableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    // WithBrowser has checked TableHdl only, so the master's handle needs its own lookup. If it
    // names no table cursor, nothing is appended.
    if (QlnBrowser::GetBrowser(MasterTableHdl) == nullptr) return QlnCode::InvalidTableHdl;
    return b.AppendLinked(MasterTableHdl);
  });
}

int16_t QlnTableAppendConfirm(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.AppendConfirm(); });
}

int16_t QlnTableAppendCancel(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.AppendCancel(); });
}

int16_t QlnTableEdit(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    // This test comes before Edit, so a conflict with another handle answers NotNow with 105 as
    // the last error, and this cursor's edit is not begun.
    if (EditedElsewhere(b, *relation)) return QlnCode::NotNow;
    return b.Edit();
  });
}

int16_t QlnTableEditConfirm(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.EditConfirm(); });
}

int16_t QlnTableEditCancel(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.EditCancel(); });
}

int16_t QlnTableDeleteRecord(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    // An open edit or append of this cursor is the cursor's own refusal,
    // whatever record it stands on.
    if (b.EditCount > 0 || b.AppendCount > 0) return QlnCode::WrongContext;
    // EditedElsewhere answers false for a cursor without a record, so that case has to be refused
    // here, before the deletion.
    if (b.GetPhysicalRecordNo() < 1) return QlnCode::InvalidRecord;
    if (EditedElsewhere(b, *relation)) return QlnCode::NotNow;
    // The deletion itself tells every cursor on the table which record went
    // and which one moved into its place (the relation's ReplaceMarks);
    // telling them twice would drop the moved record's marks.
    const int16_t r = b.DeleteRecord();
    // A failed deletion leaves the other cursors alone; they are set dirty only once the record is
    // really gone.
    if (r < 0) return r;
    QlnCursor::DoSetDirtyBrowsers(b.SessionHdl(), b.RltnIdx, TableHdl);
    return r;
  });
}

int16_t QlnTableInitRecord(int16_t TableHdl, void* Buffer) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    if (Buffer == nullptr) return QlnCode::Unspecified;
    return b.InitRecord(static_cast<uint8_t*>(Buffer));
  });
}

int16_t QlnTableSetRecord(int16_t TableHdl, const void* Record) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    if (Record == nullptr) return QlnCode::Unspecified;
    return b.SetRecord(static_cast<const uint8_t*>(Record));
  });
}

// Value may be null only together with a non-zero IsNull. Any non-zero IsNull is passed on as 1,
// and of Mode only the low 16 bits reach the cursor.
int16_t QlnTableSetRecordField(int16_t TableHdl, void* Record, int32_t FieldNo, int32_t Mode, const void* Value,
                               uint8_t IsNull) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    if (Record == nullptr) return QlnCursor::Refuse(ServicesOf(b), "QlnTableSetRecordField: Record must not be null");
    if (Value == nullptr && IsNull == 0)
      return QlnCursor::Refuse(ServicesOf(b), "QlnTableSetRecordField: Value must not be null without IsNull");
    return b.SetRecordField(static_cast<uint8_t*>(Record), FieldNo, static_cast<uint16_t>(Mode), Value,
                            IsNull != 0 ? 1 : 0);
  });
}

int16_t QlnTableSetStr(int16_t TableHdl, const char* FieldName, const char* Value) {
  return WithBrowser(TableHdl,
                     [&](TQlnBrowser& b) { return b.SetFieldAsString(nullptr, InText(FieldName), InText(Value)); });
}

int16_t QlnTableSetStrW(int16_t TableHdl, const char* FieldName, const uint16_t* Value) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) {
    return b.SetFieldAsStringW(nullptr, InText(FieldName), QlnEng::InWide(Value));
  });
}

int16_t QlnTableDeleteMarkedRecs(int16_t TableHdl, TQlnProgressCallback Progress, uint8_t Flag) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) { return b.DeleteMarkedRecords(InScanProgress(Progress), Flag); });
}

int32_t QlnTableReplace(int16_t TableHdl, const uint16_t* Condition, const uint16_t* Assignments,
                        TQlnProgressCallback Progress, uint8_t Flag) {
  return WithBrowser<int32_t>(TableHdl, [&](TQlnBrowser& b) {
    return b.SearchAndReplace(QlnEng::InWide(Condition), QlnEng::InWide(Assignments), InScanProgress(Progress), Flag);
  });
}

int16_t QlnTableStartCommit(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    // Without an open edit there is nothing to prepare, and with CommitLock set an earlier call
    // has already done it. Both answer 0, so repeating the call after a success does not enter
    // LetCommitsPass a second time.
    if (b.EditCount <= 0 || b.CommitLock) return 0;
    if (relation->CheckWrite()) {
      // Kept until the confirm, a later call.
      relation->LetCommitsPass();
      b.CommitLock = true;
      return 0;
    }
    // A caller that got NotNow may try again many times. Waiter makes the cursor count once among
    // the relation's waiters: the first refusal calls IncWaiters, the second and later ones find
    // the flag set and skip it.
    if (!b.Waiter) {
      relation->IncWaiters();
      b.Waiter = true;
    }
    return QlnCode::NotNow;
  });
}

int16_t QlnTableIsDirtyRecord(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    // Without an open edit the answer is 1 and nothing is compared.
    if (b.EditCount <= 0) return 1;
    const size_t n = b.RecordSize;
    // Both buffers must hold a whole record, or memcmp would read past the end of the shorter one.
    // A short buffer counts as dirty.
    if (b.RecBuffer.size() < n || b.OldRecBuffer.size() < n) return 1;
    // The bytes decide, not the history of writes: a field that was changed and then set back to
    // its old bytes makes the record count as unchanged again.
    return std::memcmp(b.RecBuffer.data(), b.OldRecBuffer.data(), n) != 0 ? 1 : 0;
  });
}

int16_t QlnTableSetAutoNo(int16_t TableHdl, int32_t Value) {
  // WithCursor lets other kinds of cursor through as well. For those, and for tables without an
  // automatic number, the call does nothing and answers 0.
  return WithCursor(TableHdl, [&](TQlnCursor& cursor) -> int16_t {
    auto* browser = QlnBrowser::GetBrowser(TableHdl);
    TQlnRelation* relation = cursor.Relation();
    if (browser == nullptr || relation == nullptr || !relation->DataFile->HasAutoInc) return 0;
    // The number goes into the cursor's record buffer, and only when that buffer holds a whole
    // record.
    if (browser->RecBuffer.size() >= browser->RecordSize)
      relation->DataFile->SetRecordId(browser->RecBuffer.data(), Value);
    return 0;
  });
}

int16_t QlnTableEmpty(int16_t TableHdl) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    if (!b.CanModify()) return QlnCode::ReadOnly;
    QlnServices::TQlnServices& services = ServicesOf(b);
    // The last error is cleared first so that the test after ClearDat can tell whether ClearDat
    // left a detail of its own. If it did, that detail is kept; if not, its code is recorded with
    // the table's file name. The caller gets Engine in both cases.
    services.SetLastError(0, "");
    // Another program's open table would lose its records under it.
    const int16_t e = relation->ClearDat(TQlnRelation::TClearUsers::OnlyUser);
    if (e == 0) return 0;
    if (services.LastError == 0) services.SetLastError(e, relation->DataFile->GetFileName());
    return QlnCode::Engine;
  });
}

int16_t QlnTableCheckReplacement(int16_t TableHdl, const char* Assignments) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    if (b.Relation() == nullptr) return QlnCode::InvalidRltnHdl;
    QlnSession::TQlnSession& session = *b.Session;
    // The cursor's table is the session's primary one while the assignments are compiled and
    // checked.
    const QlnEng::TPrimaryScope primary(session, b.RltnIdx);
    std::string code;
    QlnServices::TQlnRltnIdxSet tables = 0;
    int16_t e = session.Services->Coder->Transform(b.RltnHdl, code, tables, rtl::AnsiToWide(InText(Assignments)));
    if (e == 0) {
      const QlnServices::TQlnRltnIdxSet own = QlnServices::MakeRltnIdxSetFromIdx(b.RltnIdx);
      // The sets must be equal, not merely overlap. If the list touches the cursor's table and one
      // more, tables has an additional member, differs from own and gives InvalidAccess;
      // Append::Replace is then not called.
      if (tables != own) e = QlnErr::InvalidAccess;
      else Append::Replace(b.SessionHdl(), code, true, false, own, TableHdl, e);
    }
    // From here on one number serves both ways out: as it stands for the last error, and through
    // NegatedCode for the caller.
    e = QlnResult::ErrorNumber(e);
    if (e != 0) session.Services->SetLastError(e, "");
    return QlnResult::NegatedCode(e);
  });
}

// The two detail numbers choose the operation on the pair held in columns 1 and 2. With master 7,
// old 0 and new 12 appends the pair 7/12; old 12 and new 15 turns 7/12 into 7/15; old 12 and new 0
// deletes 7/12.
int16_t QlnTableChangeRelEntry(int16_t TableHdl, int32_t MasterId, int32_t OldDetailId, int32_t NewDetailId) {
  return WithBrowser(TableHdl, [&](TQlnBrowser& b) -> int16_t {
    // Replacing a detail by itself changes nothing, so the call succeeds at once, without looking
    // whether the pair exists.
    if (OldDetailId > 0 && OldDetailId == NewDetailId) return 0;
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    QlnDataFile::TQlnDataFile& data = *relation->DataFile;
    if (data.ColumnCount < 2) return QlnCode::NoRecord;
    // Everything below works in the table's own RecBuffer and CurRecNo, so the loan is taken
    // before the first write to them and lasts until the function returns.
    QlnCursor::TRelationLoan loan(*relation);
    const auto setId = [&](uint16_t field, int32_t id) {
      return relation->SetRecordField(data.RecBuffer.data(), field, 0, &id, QlnRelation::gfInteger);
    };
    if (OldDetailId < 1) {
      // The buffer may still hold the record read last. Zeroing it keeps that record's other
      // columns out of the new entry, where only columns 1 and 2 are set.
      data.RecBuffer.assign(data.RecBuffer.size(), 0);
      if (!setId(1, MasterId) || !setId(2, NewDetailId)) return QlnCode::CannotWriteRecord;
      return QlnResult::NegatedCode(relation->AppendRec(true, TableHdl));
    }
    // The pair is looked up record by record under the write lock, so that
    // nobody changes the table between finding it and changing it.
    if (relation->WaitWrite() != 0) return QlnCode::TableLocked;
    int16_t result = QlnCode::NoRecord;
    try {
      const int32_t count = data.RecCount;
      for (int32_t recNo = 1; recNo <= count; ++recNo) {
        // Numbers for which ReadRec delivers no record are passed over. If no record matches in
        // the end, result still holds NoRecord.
        if (relation->ReadRec(recNo) != 0) continue;
        int32_t notNull = 0, master = 0, detail = 0;
        relation->GetRecordField(data.RecBuffer.data(), 1, notNull, 4, &master, QlnRelation::gfInteger);
        relation->GetRecordField(data.RecBuffer.data(), 2, notNull, 4, &detail, QlnRelation::gfInteger);
        if (master != MasterId || detail != OldDetailId) continue;
        // Neither ReplaceRecord nor DelRec is given a record number, so the table's current record
        // has to be the one just found.
        data.CurRecNo = recNo;
        if (NewDetailId > 0) {
          // This must be a copy: setId overwrites RecBuffer next, and ReplaceRecord needs the
          // contents from before the change.
          const std::vector<uint8_t> old = data.RecBuffer;
          bool keysChanged = false;
          result = setId(2, NewDetailId)
                       ? QlnResult::NegatedCode(relation->ReplaceRecord(old.data(), keysChanged, false, true, false, TableHdl))
                       : QlnCode::CannotWriteRecord;
        } else {
          bool notAdvanced = false;
          result = QlnResult::NegatedCode(relation->DelRec(true, false, TableHdl, notAdvanced));
          if (result == 0) QlnCursor::DoSetDirtyBrowsers(b.SessionHdl(), b.RltnIdx, TableHdl);
        }
        // Only the first matching pair is handled; a second record with the same pair stays as it
        // is.
        break;
      }
    } catch (...) {
      // The write lock has to be given back before the exception leaves. The code of EndWrite is
      // dropped because the exception is the failure to report.
      QlnResult::Discard(relation->EndWrite(), QlnResult::EarlierFailure);
      throw;
    }
    // A change that could not be committed was undone.
    if (const int16_t ended = relation->EndWrite(); ended != 0 && result == 0) result = QlnResult::NegatedCode(ended);
    return result;
  });
}

int32_t QlnTableBatchMove(int16_t DestTableHdl, int16_t SrcTableHdl, const char* Name, const int16_t* FieldMap,
                          int32_t MapCount, int32_t Mode, uint8_t UseTransaction, TQlnProgressCallback Progress) {
  return WithBrowser<int32_t>(DestTableHdl, [&](TQlnBrowser& dest) -> int32_t {
    TQlnCursor* source = QlnCursor::GetCursor(SrcTableHdl);
    // A null FieldMap is accepted only with a MapCount of 0, which gives an empty map below. A
    // negative count is refused with the same code as a bad source handle.
    if (source == nullptr || MapCount < 0 || (MapCount > 0 && FieldMap == nullptr))
      return QlnCode::InvalidTableHdl;
    if (Mode != QlnBatchMove::ModeAppend) return QlnCode::Unspecified;
    if (dest.Relation() == nullptr) return QlnCode::InvalidRltnHdl;
    const std::vector<int16_t> map(FieldMap, FieldMap + MapCount);
    // The destination cursor is not among the arguments of the move, so its table has to be the
    // session's primary one for as long as the move runs.
    const QlnEng::TPrimaryScope primary(*dest.Session, dest.RltnIdx);
    return QlnBatchMove::QlnBatchMoveFromDataSet(*source, InText(Name), map, Mode, UseTransaction != 0,
                                                 InScanProgress(Progress));
  });
}

// Walks the open index in key order, where equal keys are neighbours, and marks each record whose
// key equals the one before it. The first record of a group stays unmarked: keys A, A, A, B on
// records 4, 9, 2, 7 mark 9 and 2, and the result is 2. The result is the number of marks, or a
// negative code.
int32_t QlnTableMarkDoubles(int16_t TableHdl, TQlnProgressCallback Progress) {
  return WithBrowser<int32_t>(TableHdl, [&](TQlnBrowser& b) -> int32_t {
    TQlnRelation* relation = b.Relation();
    if (relation == nullptr) return QlnCode::InvalidRltnHdl;
    if (b.AccessKind != QlnRelation::IndexZgr || !relation->CheckIndexOpen(b.IndexNo, false)) return 0;
    Qln00::TIndexFile& index = *relation->IndexFiles[b.IndexNo];
    // A unique index has no equal keys to find. This return, like the one above, comes before the
    // old marks are dropped, so they survive it.
    if (index.Unique) return 0;
    // The old marks must go first, because the result is the count of all marks in FilterMarks.
    QlnMarks::DeleteMarks(b.FilterMarks);
    const int32_t total = relation->DataFile->RecCount;
    // Progress is reported about a hundred times: 5000 records give a step of 50. Below 100
    // records the division gives 0 and the step becomes 1, which also keeps the modulo in the loop
    // from dividing by zero.
    const int32_t step = total / 100 > 0 ? total / 100 : 1;
    const QlnRelation::TQlnRelation::TProgress progress = QlnEng::InProgress(Progress);
    if (progress) progress(0, total);
    if (relation->WaitRead() != 0) return QlnCode::TableLocked;
    int32_t result = 0;
    // Set up only after WaitRead has succeeded, this gives the read access back on every way out,
    // exceptions included.
    const rtl::TScopeExit endRead([&] { QlnResult::Discard(relation->EndRead(), QlnNet::ReleaseOwed); });
    // KeySize counts the record number before the key's parts.
    const size_t keyLength = index.Header.KeySize > 4 ? index.Header.KeySize - 4u : 0u;
    Qln00::TIndexInfo key{}, previous{};
    bool havePrevious = false;
    int32_t count = 0;
    for (int16_t r = index.Erster_Index(key); r == 0; r = index.Naechster_Index(key)) {
      ++count;
      // A callback that returns 1 ends the walk early; the marks set so far stay and are counted
      // in the result.
      if (count % step == 0 && progress && progress(count, total) == 1) break;
      // The comparison starts at byte 4 because the record numbers in front differ even between
      // doubles. The first key has no predecessor and is not compared.
      if (havePrevious && std::memcmp(key.data() + 4, previous.data() + 4, keyLength) == 0) {
        int32_t recNo = 0;
        std::memcpy(&recNo, key.data(), 4);
        const int16_t e = QlnMarks::SetMark(b.FilterMarks, recNo);
        if (e != 0) {
          result = QlnResult::NegatedCode(e);
          break;
        }
      }
      // Each key becomes the predecessor, a double too, so the third and later members of a group
      // are found as well.
      previous = key;
      havePrevious = true;
    }
    if (result == 0) result = b.FilterMarks.Count;
    if (progress) progress(total, total);
    return result;
  });
}

}  // extern "C"
