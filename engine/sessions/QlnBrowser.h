// The table cursor: a private position on one open table of a session.
//
// A table cursor (TQlnBrowser) walks its relation along one access path:
// - NummerZgr: record numbers 1 .. record count, ascending; with a range,
//   the record numbers in the first four bytes of the range keys bound it.
//   Forward steps stop at the range end, but backward steps go down to
//   record 1 whatever the range start says, as callers of this access have
//   always found it.
// - MarkZgr: the access marks, in list order.
// - IndexZgr: the keys of index IndexNo in index order, within the range
//   keys when they are set; Position holds the current key and its record
//   number.
// A table whose data file reports a negative record count (an index-only
// table) is always walked through index 1.
//
// Navigation never changes the relation's own navigation state: the cursor
// steps its own key through the relation's index files and reads records
// into its own buffer (QlnRelation::ReadRecord). Scans and expressions over
// the current record borrow the relation for their time (QlnCursor::
// TRelationLoan).
//
// Results (interface codes): First and Last 1 when positioned and read,
// -11 no record, -47 (First only) the read lock was refused, -201 the read
// failed; MoveBy 0 moved and read, -11 ran out of records (in MarkZgr access
// the cursor is then without current record; in the other kinds it stays),
// -47 locks refused, -201 read failed; SetRecordNo the record number or
// -11 (also for a number below 1); GotoMark 1 or -11; SetAccess 0 or -15;
// SetIndex 0 or -16 (nothing changed). A stale cursor (QlnCursor.h)
// answers QlnCode::InvalidRltnHdl.
//
// An editing cursor (EditCount > 0) keeps its record buffer when another
// cursor's deletion renumbers its record: its changes are not read over.
//
// An open append or edit owns its record: a cursor moved while it is open
// keeps the entered record aside at the first read, and the confirm, the
// cancel and the field writers of the record buffer first take it back,
// with its record number and position. The record written is always the
// one entered, never one read in the meantime.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sessions/QlnCursor.h"
#include "sessions/QlnNativeCondition.h"

namespace QlnBrowser {

using QlnCursor::TQlnCursor;
using QlnServices::TQlnRltnIdx;

// One memo, blob or wide-memo value waiting to be written with its record:
// the table's field number and the bytes (memo text, blob bytes, a wide
// memo's UTF-16 bytes). A cursor holds at most one entry per field.
struct TPendingBlob {
  uint16_t FieldNo = 0;
  std::string Data;
};
using TPendingBlobDynArray = std::vector<TPendingBlob>;

// One queued append: an owned copy of the table record and its pending
// blobs. The queue is first in, first out.
struct TBufferRec {
  std::vector<uint8_t> Record;
  TPendingBlobDynArray Blobs;
};

// A queued append that a flush dropped because writing it failed: the
// table record, the code its write answered (-26, -25) and the engine's
// reason (the last error's text).
struct TDroppedAppend {
  std::vector<uint8_t> Record;
  int16_t Code = 0;
  std::string Reason;
};

class TQlnBrowser : public TQlnCursor {
 public:
  // A cursor on relation rltnIdx of session.
  TQlnBrowser(int16_t tableHdl, QlnSession::TQlnSession* session, TQlnRltnIdx rltnIdx);
  // The clone of source (QlnCursor's copy constructor).
  TQlnBrowser(int16_t tableHdl, const TQlnBrowser& source);
  ~TQlnBrowser() override;

  int32_t CurRecNo = 0;
  std::string SubsetCode;
  uint16_t SubsetMode = 0;
  // A key range of an index that holds exactly the records SubsetCode
  // passes, as the index choice would set it (the creator vouches for
  // both): the next marking of the subset walks it without choosing an
  // index and without testing or reading the records, and drops it.
  struct TKnownRange {
    uint8_t Slot = 0;
    QlnRelation::TKeyBuffer Start{};
    QlnRelation::TKeyBuffer End{};
  };
  std::optional<TKnownRange> SubsetRange;

  // --- The cursor's operations
  [[nodiscard]] int32_t GetRecordCount() override;
  // In index access with a range: the number of keys in the range.
  [[nodiscard]] int32_t GetRowCount() override;
  int32_t GetRecordNo() override { return CurRecNo; }
  [[nodiscard]] int32_t Search(const std::string& code, uint16_t mode, QlnCursorFilter::TQlnProgress progress) override;
  [[nodiscard]] int16_t FirstRecNo(bool first) override;
  [[nodiscard]] int16_t NextRecNo(bool forward) override;
  void SetDateiZeiger(int32_t recNo) override { CurRecNo = recNo; }
  // Buffers, browse and dependent relations, the saved calculated-column
  // state, the access path, then Recalc: 0, QlnCode::InvalidRltnHdl, or Recalc's code.
  [[nodiscard]] int16_t Open() override;
  // Writes the whole append queue (FlushAll; what cannot be written is
  // reported as the session's last error), gives the relation its
  // calculated columns back, frees ranges and marks and ends the edit lock,
  // a write lock taken in advance for a confirm and a waiting writer's
  // registration.
  void Close() override;
  [[nodiscard]] int16_t Recalc() override;
  bool CanModify() override;
  [[nodiscard]] int16_t GetDataType(int32_t colNo) override;
  int32_t GetPhysicalRecordNo() override { return CurRecNo; }
  [[nodiscard]] int16_t First() override;
  [[nodiscard]] int16_t Last() override;
  [[nodiscard]] int16_t MoveBy(int32_t count) override;
  [[nodiscard]] int32_t SetRecordNo(int32_t recNo) override;
  // Inside the look of a key search on r that found recNo: reads the
  // record as SetRecordNo would, for a SetRecordNo to it that follows
  // (the cursor does not move). Only where such a move would look at the
  // table and its rows may be read ahead.
  void KeepFound(QlnRelation::TQlnRelation& r, int32_t recNo);
  bool IsSequenced() override { return AccessKind == QlnRelation::NummerZgr; }
  int32_t GetSequenceNo() override { return -1; }
  [[nodiscard]] int32_t SetSequenceNo(int32_t) override { return -1; }
  [[nodiscard]] int16_t GotoMark(int32_t direction, bool fromStart) override;
  [[nodiscard]] int16_t GetRecord(uint8_t* dest) override;
  const uint8_t* HeldRecord() override;
  [[nodiscard]] int16_t GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest, int32_t destSize,
                         bool& isSet) override;
  [[nodiscard]] int16_t GetFieldAsString(const uint8_t* record, const std::string& name, std::string& dest,
                           int32_t maxLen) override;
  [[nodiscard]] int16_t ReadRel() override;
  [[nodiscard]] int16_t GetMemo(int32_t colNo, std::string& text) override;
  [[nodiscard]] int16_t GetBlob(int32_t colNo, std::string& data) override;
  [[nodiscard]] int16_t SetAccess(const std::string& name, bool takeMarks) override;
  void SetToRelations(bool flag) override;
  void GetFromRelations() override;
  void RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) override;
  [[nodiscard]] int16_t Update() override;
  void RelationEmptied(int16_t rltnHdl) override;

  // --- Table cursor operations
  [[nodiscard]] int16_t SetIndex(const std::string& indexName);
  // The columns: every shown column of the relation for an empty text.
  [[nodiscard]] int16_t SetColumns(const std::string& columns, const std::string& names);
  // SetToRelations, then the relation's range references cleared.
  void ResetFile();
  // The range of the access path: a copy of the keys (nullptr clears).
  void SetRange(const QlnRelation::TKeyBuffer* start, const QlnRelation::TKeyBuffer* end);
  // The range from texts of part values as the relation reads them
  // (QlnRelation::TQlnRelation::SetFirstInd / SetLastInd) for the current
  // access path: none for an empty first; with an empty last both bounds
  // from first (under an index that starts with a text part: every text
  // that begins with first). 0 or the conversion's code.
  [[nodiscard]] int16_t SetRangeText(const std::string& first, const std::string& last);
  // In index access: the range from first to last (SetRangeText; an empty
  // last: the same as first, an empty first: no range), then the first
  // record of it, current record 0 when there is none. 0; -15 not in index
  // access or a bound the index cannot take (the range stays as it was).
  [[nodiscard]] int16_t MoveRange(const std::string& first, const std::string& last);
  // MoveRange with the bounds as values of the index's leading parts, one
  // for each in its order (QlnRelation::TQlnRelation::SetValuesInd): no
  // first values, no range. 0; -15 not in index access, an expression
  // index, more values than parts or a value a part cannot take (the range
  // stays as it was).
  [[nodiscard]] int16_t MoveRangeValues(std::span<const std::string> first, std::span<const std::string> last);
  // Pushes the relation's state, its mark list and this table handle onto
  // the session's stack and gives the relation the cursor's record, number,
  // access kind, index and (shared) access marks (QlnCursor::
  // QlnTableUnrestore1 undoes it).
  void RestoreTable1();

  // --- Editing (QlnBrowserEdit.cpp)
  //
  // Two steps: an opening operation (the Append family, Edit) makes the
  // record buffer a new or edited record, the caller changes its fields,
  // memos and blobs, and a confirm writes it under the table's write lock
  // (or a cancel discards it). Memos and blobs wait in PendingBlobs and are
  // written with the record: first the new chains, then the record, and
  // only then are the replaced chains freed; a record that cannot be
  // written gives its new chains back, so no record names a freed chain.
  //
  // Rights: the low bits of the relation's open mode are the insert (1),
  // change (2) and delete (4) permissions. An append or deletion without
  // its permission is refused (-25 / -20, last error 115); an edit is
  // ended without writing (-38).
  //
  // Buffered appends. An append confirmed while another session holds the
  // write lock is queued (answer 0) and written, in order, by the next
  // FlushBuffers that gets the lock: the next AppendConfirm, the engine
  // interface's modification check, Close. A queued record that fails then
  // is dropped and reported: FlushBuffers and the AppendConfirm that ran it
  // answer its code (-26 duplicate key, -25 other) with the engine's reason
  // as the last error; that AppendConfirm writes nothing of its own record,
  // which stays open for a retry. A queued record leaves the queue only
  // once the write access that wrote it is committed. Close writes the
  // whole queue and leaves in the last error what could not be written.

  // Open a new record: 0; AppendDuplicate -11 without a current record
  // (its memo, blob and wide-memo values become pending values of the new
  // record, so that two records never share a chain); AppendLinked -203
  // (last error "Cannot append into indirectly linked table.") when the
  // master cursor's table is not the direct link master of this one, -101
  // for a master handle that names no table cursor; AppendWithIdInfo the
  // key conversion's negated code.
  [[nodiscard]] virtual int16_t Append();
  [[nodiscard]] virtual int16_t AppendDuplicate();
  [[nodiscard]] virtual int16_t AppendLinked(int16_t masterTableHdl);
  [[nodiscard]] virtual int16_t AppendWithIdInfo(const std::string& idText);
  // 0 written or queued; -26 key violation, -25 write failed, also when
  // the write access could not be committed and was undone (last error 3;
  // the queued records it wrote stay queued): the append stays open with
  // its pending blobs; -57 no append open; a queued record's failure (see
  // above).
  [[nodiscard]] virtual int16_t AppendConfirm();
  // 0 or -57 (no append open).
  [[nodiscard]] virtual int16_t AppendCancel();
  // 0; -31 the record's edit lock is held elsewhere; -201 the record cannot
  // be read as stored (no edit opened: one begun on what the buffer held
  // before would write that back over a change).
  [[nodiscard]] virtual int16_t Edit();
  // 0 written; -38 nothing written (no current record, or no change
  // permission; the edit ends); -31 the write lock is held elsewhere (the
  // cursor is counted as a waiting writer once); -26 / -25 as appends; the
  // edit and its edit lock stay open after -31, -26 and -25. -57 without
  // an open edit. A -25 whose failure came after the record was written
  // (freeing the chain a memo or blob replaced) leaves the new record
  // stored, that chain's blocks unused; the edit's old record is then the
  // stored one (a retry that is undone puts it back, a cancel shows it).
  // A -25 of a write access that could not be committed (last error 3)
  // leaves the record as it was before the confirm.
  [[nodiscard]] virtual int16_t EditConfirm();
  [[nodiscard]] virtual int16_t EditCancel();
  // 0 or 1 (DelRec's flag: the record that moved into the hole was not
  // advanced over); -20 could not delete (also without the delete
  // permission), -5 invalid record, -31 write lock held elsewhere or the
  // record edited by another session (last error 105), -19 an edit or
  // append of this cursor is open. -20 with last error 3 also when the
  // write access could not be committed: the deletion was undone and the
  // cursors of the table read it anew.
  [[nodiscard]] virtual int16_t DeleteRecord();

  bool MustFlush() const { return !AppendQueue.empty(); }
  // Writes the queue (waiting for the write lock, or with wait false one
  // attempt at it): 0; -31 the lock was not had (the queue stays; a wait
  // for it sets last error 103, or 3 for a lock file that failed); the
  // code of a record that failed (it is dropped, the records after it stay
  // queued); -25 when the write access could not be committed and was
  // undone (last error 3): every record stays queued. Inside the caller's
  // write access the records are committed, or undone, when that ends.
  [[nodiscard]] int16_t FlushBuffers(bool wait = true);
  // FlushBuffers until the queue is empty, past records that fail: 0, the
  // first failure's code, or -31 when the lock was not had, -25 when the
  // access was undone: the records left are dropped and the last error
  // (103, 3) says how many.
  [[nodiscard]] int16_t FlushAll();
  // Queued records that a flush dropped (the next confirm, FlushBuffers,
  // FlushAll), oldest first, kept until handed out or the cursor is freed.
  size_t DroppedCount() const { return Dropped.size(); }
  // Hands out the oldest dropped record and forgets it: as a column record
  // into columnRecord (GetRecordSize bytes; empty when the cursor's table
  // is gone), its code and reason. False when none is kept.
  [[nodiscard]] bool TakeDropped(std::vector<uint8_t>& columnRecord, int16_t& code, std::string& reason);
  // The rows the cursor's moves have read ahead of its steps (ReadAhead)
  // since it was made.
  uint64_t RowsReadAhead() const { return rowsReadAhead_; }
  // The index keys the rows read ahead, and the steps taken from them, have
  // copied since the cursor was made.
  uint64_t RunKeysCopied() const { return runKeysCopied_; }
  // The bytes of index keys the steps along an index (NextRecNo) have
  // copied since the cursor was made.
  uint64_t StepKeyBytesCopied() const { return stepKeyBytes_; }
  // The blocks of bytes GetRecord has copied into column records since
  // the cursor was made.
  uint64_t RecordBlocksCopied() const { return recordBlocksCopied_; }
  // How often GetRecord and SetRecord have worked out their copies anew
  // since the cursor was made: once for each change of the columns or of
  // the table's maps, not for each record.
  uint64_t RecordPlansMade() const { return recordPlansMade_; }
  // The rows read ahead that steps have copied into the record buffer
  // (rather than taken over) since the cursor was made.
  uint64_t RunRowsCopied() const { return runRowsCopied_; }

  // Field writers. Record nullptr: the record buffer (a table record). 0 or
  // -7 (unknown field, a text the field cannot take, a failed computation
  // of the calculated columns).
  [[nodiscard]] int16_t SetFieldAsString(uint8_t* record, const std::string& fieldName, const std::string& value);
  [[nodiscard]] int16_t SetFieldAsStringW(uint8_t* record, const std::string& fieldName, const std::u16string& value);
  // A column of a column record: 0, -10 no such column, -203 no record, a
  // column that is no field of this table, a memo, blob or wide memo
  // (written only through SetMemo / SetBlob), or a value the field cannot
  // take. Mode: a generic format (QlnRelation::TGenericFormat); flag
  // non-zero stores a null.
  [[nodiscard]] int16_t SetRecordField(uint8_t* record, int32_t colNo, uint16_t mode, const void* data, uint8_t flag);
  // The table-field columns of a column record into the record buffer (memo,
  // blob and wide-memo references excepted), then the calculated columns:
  // 0, or -7 when the computation fails.
  [[nodiscard]] int16_t SetRecord(const uint8_t* src);
  // A new record with its defaults and calculated columns, as a column
  // record into dest; the record buffer stays. 0.
  int16_t InitRecord(uint8_t* dest);

  // Memos and blobs of the open edit or append: 0; -57 none open; -10 no
  // such column; -203 not a memo, blob or wide-memo field of this table.
  [[nodiscard]] int16_t SetMemo(int32_t colNo, const std::string& data);
  [[nodiscard]] int16_t SetBlob(int32_t colNo, const std::string& data) { return SetMemo(colNo, data); }
  // Block transfer for writing: Init 0, -57, -55 (a transfer is active),
  // -10; PutBlock 0, -56 no transfer, -55 a reading transfer, -203 a bad
  // buffer; Done SetMemo's code, -56, -55.
  [[nodiscard]] int16_t InitPutMemo(const std::string& fieldName);
  [[nodiscard]] int16_t PutMemoBlock(const void* buffer, int32_t size);
  [[nodiscard]] int16_t DonePutMemo();
  [[nodiscard]] int16_t InitPutBlob(const std::string& fieldName) { return InitPutMemo(fieldName); }
  [[nodiscard]] int16_t PutBlobBlock(const void* buffer, int32_t size) { return PutMemoBlock(buffer, size); }
  [[nodiscard]] int16_t DonePutBlob() { return DonePutMemo(); }
  // Writes blobs into the relation's record buffer as new chains (the
  // relation notes them, see QlnRelation's chain bookkeeping): 0 or the
  // first failure's negative code.
  [[nodiscard]] int16_t PostBlobs(const TPendingBlobDynArray& blobs);
  // Inside a write access of r: appends the queued records in order until
  // one fails (outer: the caller's access, which sends the count and keys
  // when it ends), leaving them queued; the other cursors on the table
  // become dirty. Answers how many were tried, the failing one among them,
  // which the caller drops once the access is committed; result 0 or that
  // record's code (-26, -25). done counts each record once its try is
  // over: after an exception, the records written before it.
  void WriteQueue(QlnRelation::TQlnRelation& r, bool outer, int16_t& result, size_t& done);
  // Once the access that wrote them is committed: takes the done records
  // off the queue; with result, the code of the last of them, that record
  // goes among the dropped ones with reason.
  void TakeOffQueue(size_t done, int16_t result, const std::string& reason);
  // Ends the write access of r that an exception leaves after done queued
  // records were tried (WriteQueue's result for them): committed, they
  // leave the queue (kept there they would go in twice); undone by the
  // container, they stay queued.
  void EndQueueAccessLeft(QlnRelation::TQlnRelation& r, size_t done, int16_t result);
  // After a failed confirm of an edit: the record as the file holds it now
  // (stored, not stored, or stored and then undone) becomes the old record,
  // and the record buffer keeps the caller's values with the chains that
  // record names, so that a retry replaces, and a cancel shows, only chains
  // in use. Nothing changes when the record cannot be read.
  void KeepStoredChains(QlnRelation::TQlnRelation& r);

  TPendingBlobDynArray PendingBlobs;
  std::deque<TBufferRec> AppendQueue;
  std::deque<TDroppedAppend> Dropped;

  // --- Master/detail and bulk operations (QlnBrowserBulk.cpp)

  // Restricts the cursor to the records linked to the master cursor's
  // current record (the relation's link master must be the master's table;
  // the records in the order of indexDef when it parses as an index
  // definition, else in link order), mark access; current record 0 when
  // there is none. Without a link master: record-number access, or the
  // existing index of indexDef, from the first record.
  void LinkTo(int16_t masterTableHdl, const std::string& linkText, const std::string& indexDef);
  // Applies the assignment list (Append.h: field := expression, of this
  // table only) to every record of the access path (the access marks in
  // MarkZgr access, else all) that passes condition, under the write lock:
  // the number of records changed; -101 the table is not the session's
  // primary table; -44 the condition does not compile or check; -7 the
  // list does not compile, names another table or fails its check; -31
  // the write lock cannot be had (nothing changed); -19 an edit or append
  // of this cursor is open; -201 a record could not be read, -25 a record
  // or the end of the write access could not be written (the last error
  // says why; the records changed before stay changed, except what a
  // container undid with the access). A progress answer of 1 stops the run
  // (the records changed stay, unless a transaction is open: it is rolled
  // back and the answer is 0). flag is not used.
  [[nodiscard]] int32_t SearchAndReplace(const std::u16string& condition, const std::u16string& assignments,
                           QlnCursorFilter::TQlnProgress progress, uint16_t flag);
  // Deletes every record in the filter marks: 0; -19 a table without record
  // numbers or an open edit or append of this cursor; -20 without the
  // delete permission; -31 the write lock cannot be had; the negated
  // engine error of a deletion that failed (the records deleted before it
  // stay deleted). A progress answer of 1 stops it. flag is not used.
  [[nodiscard]] int16_t DeleteMarkedRecords(QlnCursorFilter::TQlnProgress progress, uint16_t flag);
  // The position (record number, key, record buffer, access kind, index)
  // onto the session's stack and back; pops mirror pushes.
  void Push();
  void Pop();
  // The cursor takes over its relation's position, record, access path,
  // range and marks (a copy), and the relation becomes the session's
  // primary one.
  void AttachTable();

  // --- Filters, marks and search (QlnBrowserSearch.cpp)
  [[nodiscard]] int16_t SetSubsetFilter(const std::u16string& filter, uint16_t mode);
  // The scan: the Mode operation on target for every record that passes
  // code, over the source marks (when not empty) or all records; past its
  // first few records the scan tests them with the condition's native test
  // (QlnNativeCondition) when it has one. A scan of the cursor's own table
  // alone by a native test, without progress, starts under a look at the
  // lock file and takes the read semaphore only past a slice of rows. A
  // search that stops and reads reads its record under the scan's lock
  // (or look). A known range (see SubsetRange) of a scan of all records
  // takes the place of the index choice and of the tests. The number of
  // hits or a negative code (-47 locks refused, a read's code,
  // ErrInvalidMode).
  [[nodiscard]] int32_t MarkRecords(const std::string& code, uint16_t mode, QlnMarks::MarkList& source, QlnMarks::MarkList& target,
                      QlnCursorFilter::TQlnProgress progress, const TKnownRange* known = nullptr);
  // The records that condition (compiled and checked as Mark compiles it)
  // selects under the text options of mode (its operation is not used),
  // for a statement that changes them: into Records, ascending, each once.
  // When the condition gives an index a key range, the range is walked
  // once, no record read for it; else every record is a candidate. The
  // candidates are read in record-number order and tested by the
  // condition's native test (QlnNativeCondition) when it has one; a
  // condition without one is tested by the solver, as Search tests it.
  // With Deferred given and a native test, the candidates are not read
  // here: Records holds them and *Deferred the test, which the caller
  // applies to each record it reads into the relation's record buffer,
  // under the options of mode (valid while the table stays open);
  // otherwise *Deferred is cleared. The number of records in Records, or
  // QlnCode::InvalidExpression (the condition does not compile or check),
  // QlnCode::TableLocked, a read's or index step's negated code, QlnCode::InvalidRltnHdl; Records
  // is then empty. The relation's own access, range and record stay.
  [[nodiscard]] int32_t SelectRecords(const std::u16string& condition, uint16_t mode, std::vector<int32_t>& Records,
                        std::unique_ptr<QlnNativeCondition::TQlnNativeCondition>* Deferred);
  // The current record (just written) joins the lists whose conditions it
  // passes.
  void AddRecordToMarkLists();

 private:
  // The move of MoveRange and MoveRangeValues: no range when none, else the
  // bounds set() makes (0, or a code that keeps the range as it was).
  [[nodiscard]] int16_t MoveRangeBy(bool none, const std::function<int16_t()>& set);
  // ReadRel, SetToRelations and GetFromRelations on the cursor's relation,
  // which the caller has found alive.
  [[nodiscard]] int16_t ReadRel(QlnRelation::TQlnRelation& r);
  void SetToRelation(QlnRelation::TQlnRelation& r);
  void GetFromRelation(QlnRelation::TQlnRelation& r);
  // The end of the append family: auto-increment number, calculated
  // columns, the record into the cursor, the append counted.
  void FinishNewRecord(QlnRelation::TQlnRelation& r);
  // The open append's or edit's record, number and position, and whether
  // the record was put aside for a read (ReadRel).
  struct TOpenRecord {
    std::vector<uint8_t> Record;
    int32_t RecNo = 0;
    QlnRelation::TKeyBuffer Position{};
    bool Aside = false;
  };
  TOpenRecord OpenRecord;
  // An edit opened inside a write access that this session holds across
  // its calls (a table lock): no other session can read the table while
  // it stands, so none can open an edit of the record then, and the edit
  // takes no mark of its own (only the marks other sessions held before
  // are tested). unmarkedAccess_ is the access's number
  // (TQlnLockFile::WriteAccessNo).
  bool unmarked_ = false;
  uint32_t unmarkedAccess_ = 0;
  // Whether the write access that an unmarked edit was opened in still
  // stands.
  bool InUnmarkedAccess(const QlnRelation::TQlnRelation& r) const;
  // An unmarked edit whose access has ended takes its mark now and finds
  // the stored record as the edit read it, under the write lock the
  // confirm holds: 0, else the record is left alone (the last error says
  // why: 105, another session edits or edited it), and so is it at every
  // later confirm of the edit (the mark stays taken until the cancel).
  [[nodiscard]] int16_t MarkLateEdit(QlnRelation::TQlnRelation& r);
  // Notes the record just opened (current number and position).
  void NoteOpenRecord();
  // While an append or edit is open: its record back into the buffer and
  // the cursor back onto its number and position.
  void TakeBackOpenRecord();
  // SetFieldAsString(W): set writes the text into column of the record.
  [[nodiscard]] int16_t SetFieldText(uint8_t* record, const std::string& fieldName,
                       const std::function<int16_t(QlnDataFile::TQlnDataFile&, uint8_t*, uint16_t)>& set);
  // Takes (take) or gives back the read locks of the browse relations: 0 or
  // the lock's code.
  [[nodiscard]] int16_t LockBrowse(bool take);
  // Runs work under the browse relations' read locks, given back however
  // work ends; false, and work not run, when they cannot be had.
  [[nodiscard]] bool UnderBrowseLock(const std::function<void()>& work);
  // The cursor's table when the cursor reads it alone (no other relation
  // browsed, not a derived one), else null.
  QlnRelation::TQlnRelation* OwnTableAlone() const;
  // First (first) or Last.
  [[nodiscard]] int16_t ToEnd(bool first);
  // Under a look at r or a lock of it: First's or Last's move, the record
  // read, and the run after it kept for the next First or Last (TakeEnd).
  // found: the path has a record; the result is the read's.
  int16_t ReadEnd(QlnRelation::TQlnRelation& r, bool first, bool& found);
  // Set while Recalc marks the subset that the cursor will walk alone:
  // the search reads the first marked row under its own look (ReadEnd), so
  // that the First after it needs none.
  bool readFirstMarked_ = false;
  // Rows read ahead of single steps (MoveBy by 1 or -1) on a table that
  // the cursor reads alone: the step's look at the table also reads the
  // rows that the next steps the same way would reach, and those steps
  // take them from here with no file call while the table is as the look
  // found it and the cursor still stands where the last row left it, on
  // the same access path (on a walk of marks, the next mark the same way
  // is still the row's record: known without a look-up while the marks'
  // stamp and the walk's place in them are the ones the run left). As the
  // look found it: this session has
  // written no record of it since (the data file's record stamp and count)
  // nor added or dropped an index, and on a shared table no other session
  // has ended a write on it since (the lock file's state through its view,
  // TQlnLockFile::Unchanged), this session has taken no write semaphore on
  // it and has taken in no change. A table open without a lock file is
  // read ahead only from an end of an index range (First, Last), and only
  // while no other session or process can write it: its steps cost no
  // look at the table. Anything else drops the rows, and the step looks
  // at the table as before. A run starts short and doubles while the
  // cursor takes its rows up, to the rows one look of a statement may read
  // (QlnSession::TQlnReadAccess::ReadSliceRows). A run read by First or
  // Last keeps the row it started from as well: First or Last again, while
  // the rows hold, stands there with no file call and takes up the run
  // anew; and a run that met the end of the path answers the step past its
  // last row with no file call either. A row keeps the index position only
  // on an index's path: on the others a step leaves the position as it is.
  struct TAheadRow {
    int32_t RecNo = 0;
    int32_t MarkAt = 0;  // its place in AccessMarks on a walk of marks
    QlnRelation::TKeyBuffer Position{};
    std::vector<uint8_t> Record;
  };
  // What rows were read under: the table as the look found it and the
  // cursor's path.
  struct TReadUnder {
    uint64_t Stamp = 0;
    int32_t RecCount = 0;
    uint16_t IndexCount = 0;
    int32_t UpdateCounter = 0;
    uint32_t WriteAccess = 0;
    QlnRelation::ZugriffsArt Access = QlnRelation::NummerZgr;
    uint8_t Index = 0;
    std::optional<QlnRelation::TKeyBuffer> RangeStart;
    std::optional<QlnRelation::TKeyBuffer> RangeEnd;
    // The bytes of a key that tell positions and range bounds apart: the
    // index's key size on an index path, else the whole buffer.
    size_t KeyBytes = sizeof(QlnRelation::TKeyBuffer);
  };
  struct TAhead {
    std::vector<TAheadRow> Rows;
    size_t Count = 0;  // rows read
    size_t Next = 0;   // the row the next step takes
    int32_t Length = 0;  // the rows the last run asked for
    bool Forward = true;
    // What the rows were read under, and the place the next row follows.
    TReadUnder Under;
    int32_t FromRecNo = 0;
    // The key the next row follows: a row's own once a step, First or Last
    // took it (FromRow: its place in Rows, or StartRow), else FromPosition.
    static constexpr int32_t OwnRow = -1;
    static constexpr int32_t StartRow = -2;
    int32_t FromRow = OwnRow;
    QlnRelation::TKeyBuffer FromPosition{};
    // On a walk of marks: AccessMarks' stamp under the run and the place
    // the next row follows.
    uint64_t MarkStamp = 0;
    int32_t FromMarkAt = 0;
    // The run ends where the path does: no row follows its last.
    bool AtEnd = false;
    // 1: read by First, -1: by Last, from the row Start; 0: by a step.
    int32_t End = 0;
    TAheadRow Start;
  };
  TAhead ahead_;
  // The record the last key search found, read under the search's look
  // (KeepFound), and what it was read under: SetRecordNo to it takes it
  // with no look of its own while it holds as rows read ahead do.
  struct TFound {
    TAheadRow Row;
    TReadUnder Under;
  };
  TFound found_;
  uint64_t rowsReadAhead_ = 0;
  uint64_t runKeysCopied_ = 0;
  uint64_t stepKeyBytes_ = 0;
  uint64_t recordBlocksCopied_ = 0;
  uint64_t recordPlansMade_ = 0;
  // The copies between the record buffer and a column record (GetRecord,
  // SetRecord), worked out from the columns and the table's maps and kept
  // while neither changes: fields next to each other in both go as one.
  struct TRecordBlock {
    int32_t At;        // in the record buffer
    int32_t Position;  // in the column record
    int32_t Size;
  };
  struct TRecordPlan {
    uint64_t ColumnsVersion = 0;
    int32_t ColumnCount = -1;
    const QlnDataFile::TQlnDataFile* File = nullptr;
    uint64_t Layout = 0;
    uint16_t RecordSize = 0;
    TQlnRltnIdx RltnIdx = 0;
    bool AnyExpression = false;
    // GetRecord's copies (every field column of the table), then
    // SetRecord's (memo, blob and wide-memo references left out), in one
    // block of the heap.
    std::vector<TRecordBlock> Blocks;
    size_t ReadCount = 0;
    std::span<const TRecordBlock> Read() const { return std::span(Blocks).first(ReadCount); }
    std::span<const TRecordBlock> Write() const { return std::span(Blocks).subspan(ReadCount); }
  };
  TRecordPlan recordPlan_;
  const TRecordPlan& RecordPlan(QlnRelation::TQlnRelation& r);
  uint64_t runRowsCopied_ = 0;
  // Copies an index key for the rows read ahead, counted.
  void CopyRunKey(QlnRelation::TKeyBuffer& to, const QlnRelation::TKeyBuffer& from);
  // The key the next row read ahead follows.
  const QlnRelation::TKeyBuffer& AheadFromKey() const;
  // Where the walk in mark order stands in AccessMarks (0-based), so that
  // a record marked twice is passed, not met again.
  int32_t accessMarkAt_ = 0;
  // Forgets the rows read ahead.
  void DropAhead();
  // Notes what rows read now on r are read under.
  void NoteReadUnder(QlnRelation::TQlnRelation& r, TReadUnder& under);
  // Whether rows read under that still hold for the cursor's path and
  // table, wherever it stands.
  bool StillHolds(const QlnRelation::TQlnRelation& r, const TReadUnder& under) const;
  // SetRecordNo to the record KeepFound kept: the record number,
  // QlnCode::NoRecord for one outside the cursor's range, nothing when it
  // must look at the table.
  std::optional<int32_t> SetFromFound(QlnRelation::TQlnRelation& r, int32_t recNo);
  // First (first) or Last from the run that the last First or Last read:
  // true when it was.
  bool TakeEnd(QlnRelation::TQlnRelation& r, bool first);
  // SetRecordNo on a range that a run from one of its ends read: the
  // record number, QlnCode::NoRecord for a record the whole range's run
  // does not hold, nothing when the run cannot tell.
  std::optional<int32_t> SetFromRun(QlnRelation::TQlnRelation& r, int32_t recNo);
  // Whether single steps of the cursor may read ahead on r now.
  bool MayReadAhead(const QlnRelation::TQlnRelation& r) const;
  // Inside the step's look, after a single step by count (1 or -1) landed
  // and was read: the run of rows after it; fromEnd: the step was First
  // (count 1) or Last (-1), whose run holds no row until a step back (the
  // end of a range excepted). False when the cursor may not read ahead.
  bool ReadAhead(QlnRelation::TQlnRelation& r, int32_t count, bool fromEnd = false);
  // A single step by count (1 or -1) answered from the rows read ahead: 0
  // when it took the next row, QlnCode::NoRecord when the run met the end
  // of the path there; nothing, with the rows dropped when they no longer
  // hold, when the step must look at the table.
  std::optional<int16_t> TakeAhead(QlnRelation::TQlnRelation& r, int32_t count);
  // Whether the cursor stands on the place and path the rows follow.
  bool AheadFollows(const QlnRelation::TQlnRelation& r) const;
  // Whether the relation can open its index slot; the index file or nullptr.
  Qln00::TIndexFile* IndexFile(uint8_t slot);
  Qln00::TIndexFile* IndexFile(QlnRelation::TQlnRelation& r, uint8_t slot);
  // NextRecNo on the cursor's relation r, which the caller found alive.
  [[nodiscard]] int16_t StepRecNo(QlnRelation::TQlnRelation& r, bool forward);
  // The definition text of the cursor's index, "" when it does not open.
  std::string IndexDefinition();
  // Rebuilds Position from the current record in IndexZgr access.
  void MakePosition();
  // Whether key lies in the cursor's range of its index (every key
  // without a range).
  bool KeyInRange(QlnRelation::TQlnRelation& r, const QlnRelation::TKeyBuffer& key) const;
  // Whether the marked record recNo belongs to the cursor's range of its
  // index (every one without a range); false when it cannot be read.
  [[nodiscard]] bool MarkInRange(QlnRelation::TQlnRelation& r, int32_t recNo);
  // Sorts the three mark lists by the definition: 0 or the first error.
  [[nodiscard]] int16_t SortMarkLists(const std::string& definition);
  // Inserts recNo into list in the cursor's order.
  void InsertIntoList(QlnMarks::MarkList& list, int32_t recNo);
  // Tests the current record (in the relation's buffer) against code.
  bool Passes(const std::string& code, uint16_t mode);
};

// The bitmaps of record numbers the searches of this process made to tell
// records an index walk came to again (more than a few records added):
// read by the tests that guard that a key's search makes none.
uint64_t RecordBitmapsMade();

// The table cursor of a valid table handle, else nullptr.
TQlnBrowser* GetBrowser(int16_t tableHdl);
// A filled slot 1..255 holding a table cursor (a result set is refused).
bool ValidTableHdl(int16_t tableHdl);

// Hand a table cursor's state to its relation: position, record buffer,
// record number, access kind, index, a copy of its access marks and copies
// of its range. QlnTableRestoreFiles also restores every table cursor whose
// link source is tableHdl. Invalid handles do nothing.
void RestoreTable(int16_t tableHdl);
void QlnTableRestoreFiles(int16_t tableHdl);
// Pops what TQlnBrowser::RestoreTable1 pushed onto the session's stack.
void QlnTableUnrestore1(int16_t sessionHdl);

}  // namespace QlnBrowser
