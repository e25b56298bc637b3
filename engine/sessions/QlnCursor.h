// Table handles and the cursor base class.
//
// Everything a caller reads or edits row by row is a cursor: an object of a
// class derived from TQlnCursor, registered in the process-wide table-handle
// array Browsers and known to callers only by its table handle (a signed
// 16-bit slot number 1..255; 0 means none). Table cursors (TQlnBrowser,
// QlnBrowser.h) walk one open table; result sets walk the rows of a query.
//
// Ownership. Browsers does not own the cursors: whoever made a cursor frees
// it after clearing its slot. A cursor that is freed while still registered
// clears its own slot, so the array never names a freed cursor. A cursor
// does not own its session or relation either; it never opens or closes
// relations.
//
// Borrowed state. A cursor keeps its own position, record buffer, access
// path, range and mark lists; all cursors of a session share the session's
// relation objects. A cursor hands its state to its relation only for the
// time one of its operations needs the relation to hold it (a scan, an
// expression over the current record), and the relation gets its own state
// back afterwards (TRelationLoan), so that two cursors on one table never see
// each other's position, range or filter.
//
// Staleness. A cursor notes the generation of its relation's slot in its
// session when it is made (TQlnSession::SlotGeneration: every open, close
// and free of the slot, and the session's Close, count a new one) and keeps
// a weak reference to the session's generations, which expires with the
// session. Every operation first checks that the session still exists and
// is open, that the slot's generation is still the noted one and that the
// relation's record size is still the cursor's: otherwise it answers
// QlnCode::InvalidRltnHdl and reads nothing, so a cursor whose table was closed, deleted or
// restructured, or whose session was closed or freed, never reads through
// stale sizes.
//
// Table handles are outside input: a handle outside 1..255 or naming an
// empty slot answers "none" or false, never a crash.
//
// The three relation notifications (DoSetDirtyBrowsers, DoReplaceMarks,
// DoRelationEmptied) are installed into the table layer's procedure
// variables by Initialization; the table layer calls them after a change,
// a deletion (the last record moved into the hole) or the emptying of a
// table, and they reach every registered cursor on that relation.
//
// Results are interface codes: 0 or the codes below; the engine's own error
// stays as the session's last error.
//
// Thread rules: the array and the cursors are used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnResult.h"
#include "platform/FunctionRef.h"
#include "sessions/QlnCursorColumns.h"
#include "sessions/QlnCursorFilter.h"
#include "sessions/QlnSession.h"
#include "tables/QlnRelation.h"

namespace QlnNativeCondition {
class TQlnNativeCondition;
}  // namespace QlnNativeCondition

namespace QlnCursor {

// The reason a cursor gives when it drops the answer of a read that only
// brings its record buffer to where it now stands (after its access path,
// filter or marks changed): what it was asked to do is done and answered,
// and its next read or move answers for the record.
inline constexpr char PositionOnly[] = "positioning only: the next read or move answers for the record";

using QlnRelation::TKeyBuffer;
using QlnRelation::ZugriffsArt;
using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

constexpr int16_t MaxTableHandles = 255;

// The edits a cursor has open (nested), counted so that the process knows
// whether any cursor is editing at all: Editing() is the number of cursors
// whose count is above 0, kept as the counts change and as cursors go.
class TEditCount {
 public:
  TEditCount() = default;
  TEditCount(const TEditCount&) = delete;
  TEditCount& operator=(const TEditCount&) = delete;
  ~TEditCount() {
    if (count_ > 0) --editing_;
  }
  operator int16_t() const { return count_; }
  TEditCount& operator++() {
    if (++count_ == 1) ++editing_;
    return *this;
  }
  TEditCount& operator--() {
    if (count_-- == 1) --editing_;
    return *this;
  }
  static int Editing() { return editing_; }

 private:
  int16_t count_ = 0;
  static inline int editing_ = 0;
};

// Permission bits of a relation's open mode: insert, change, delete.
constexpr uint16_t PermInsert = 1;
constexpr uint16_t PermChange = 2;
constexpr uint16_t PermDelete = 4;

// A refusal where the cursor's design raised an internal error (a mode word
// outside its values, an append into an indirectly linked table): the
// session's last error becomes engine error 123 with text as its text, and
// the answer is QlnCode::Unspecified.
int16_t Refuse(QlnServices::TQlnServices& services, const char* text);

// One look at relation r's table for a cursor's step: read runs once the
// changes of other sessions are taken in (OnUpdate), while no session
// writes. On the operating system's files of a shared table the look costs
// one read of the lock file's state under its byte lock (no semaphore is
// taken, nothing is written; reads inside only count, see
// TQlnLockFile::ReadWithoutSemaphore), so read must be short and take no
// other table's lock; while a session writes, and in a container, read
// runs under the read semaphore (only counted when this session holds
// one). 0, or the lock's code when read could not run.
[[nodiscard]] int16_t ReadFresh(QlnRelation::TQlnRelation& r, rtl::TFunctionRef<void()> read);
// The ReadFresh calls of this process so far: a count for tests of the
// steps that rows read ahead spare.
[[nodiscard]] uint64_t FreshReads();
// The checks of a condition's code (a run without records) that the
// searches of this process made: a count for tests of the checks a kept
// condition spares.
[[nodiscard]] uint64_t CodeChecks();
// As ReadFresh, for work that reads nothing of the table's files, only what
// the session kept of them in memory: while no session has ended a write
// on the table since this session last took the changes in
// (TQlnLockFile::Unchanged), use runs at once and costs no file call;
// otherwise it runs under ReadFresh's look, which takes the changes in.
// Whether UseKept may run its work at once, with no look at the table.
bool KeptUnchanged(const QlnRelation::TQlnRelation& r);
template <class TUse>
[[nodiscard]] int16_t UseKept(QlnRelation::TQlnRelation& r, TUse&& use) {
  if (KeptUnchanged(r)) {
    use();
    return 0;
  }
  return ReadFresh(r, use);
}

// Called after a record of the cursor's table was deleted: session handle,
// table handle, the deleted record number and the number of the record that
// moved into its place.
extern "C" typedef void (*TRecordDeletedCallback)(int16_t SessionHdl, int16_t TableHdl, int32_t Deleted,
                                                   int32_t Moved);

class TQlnCursor;

// The table-handle array: Browsers[h] for h in 1..255; slot 0 is never used.
extern std::array<TQlnCursor*, MaxTableHandles + 1> Browsers;

// The cursor of a handle; nullptr outside 1..255 and for an empty slot.
TQlnCursor* GetCursor(int16_t tableHdl);
// The highest handle whose slot may be filled (0: none is): a walk over
// the cursors ends there.
int16_t HighestTableHdl();

// Callbacks. While the engine runs a caller's callback (the progress of a
// long operation, the notice of a deleted record, the request for a
// password), what the running operation works on must stay: the engine
// interface then refuses to free a table handle and to close, delete,
// rename or restructure a table or a session (CallingOut true). One
// TCallingOut lives around each call of a caller's callback; they nest.
class TCallingOut {
 public:
  TCallingOut();
  ~TCallingOut();
  TCallingOut(const TCallingOut&) = delete;
  TCallingOut& operator=(const TCallingOut&) = delete;
};
[[nodiscard]] bool CallingOut();

class TQlnCursor {
 public:
  // A cursor of session under tableHdl (not registered: RegisterHandle
  // does that): empty mark lists, no buffers, NummerZgr access, no columns.
  TQlnCursor(int16_t tableHdl, QlnSession::TQlnSession* session);
  // The copy of a clone: Source's session, relation, record size, column
  // count, dependent relations and saved calculated-column state; zero-
  // filled buffers; no columns, marks or position.
  TQlnCursor(int16_t tableHdl, const TQlnCursor& source);
  // Frees the mark lists and ranges and clears the cursor's slot when it
  // still names this cursor.
  virtual ~TQlnCursor();
  TQlnCursor(const TQlnCursor&) = delete;
  TQlnCursor& operator=(const TQlnCursor&) = delete;

  // --- State (in the order of the cursor record)
  QlnSession::TQlnSession* Session;  // not owned
  TQlnRltnIdx RltnIdx = 0;
  int16_t RltnHdl = 0;
  std::string Sorting;  // sort order or index definition text
  int16_t TransferColumn = 0;  // 0: no memo or blob transfer
  uint8_t TransferDirection = 0;  // 0 reading, 1 writing
  std::string TransferData;
  int32_t TransferPosition = 0;
  TRecordDeletedCallback RecordDeletedCallback = nullptr;
  uint16_t RecordSize = 0;
  uint16_t RltnColumnCount = 0;
  std::vector<uint8_t> RecBuffer;
  std::vector<uint8_t> OldRecBuffer;
  int32_t SavedRecNo = 0;
  ZugriffsArt AccessKind = QlnRelation::NummerZgr;
  uint8_t IndexNo = 0;
  TQlnRltnIdxSet BrowseRelations = 0;
  TQlnRltnIdxSet DependentRelations = 0;
  TKeyBuffer Position{};
  std::unique_ptr<TKeyBuffer> RangeStart;
  std::unique_ptr<TKeyBuffer> RangeEnd;
  QlnMarks::MarkList AccessMarks;  // owned items
  QlnMarks::MarkList FilterMarks;  // owned items
  bool Dirty = false;
  bool ReRead = false;
  bool Pretest = false;
  bool IsRelTableCursor = false;
  bool CommitLock = false;
  TEditCount EditCount;
  int16_t AppendCount = 0;
  uint8_t MasterTableHdl = 0;
  uint8_t LinkSourceHdl = 0;
  std::string LinkText;
  QlnCursorColumns::TFormelState SavedFormulas;
  std::string FilterCode;
  uint16_t FilterMode = 0;
  // The code of the last condition Mark compiled, kept for the next one that
  // differs from it in its quoted texts alone (a search for another value):
  // the code with a stand-in text for each, where each stands in it (in
  // the order of the code), and
  // the definitions it was compiled under. The new texts go into the code
  // as they are: they are never read as code. Checked: its code with any
  // texts passes the check as with the first ones (an equality of a
  // string column with a text), so that it needs no check again. Native:
  // the native test of the code, when it has one (NativeTexts: the number
  // of the text of each of its text literals); Mark gives it the texts of
  // a search without progress and offers it to that search alone, for the
  // code in NativeCode (empty outside such a search).
  struct TKeptCondition {
    std::u16string Shape;
    std::string Code;
    std::vector<std::pair<size_t, size_t>> Places;  // in the code, and the text's number
    std::string Definitions;
    bool Checked = false;
    std::shared_ptr<QlnNativeCondition::TQlnNativeCondition> Native;
    std::vector<size_t> NativeTexts;
    std::string NativeCode;
  };
  TKeptCondition KeptCondition;
  QlnMarks::MarkList SavedAccessMarks;  // owned items
  ZugriffsArt SavedAccessKind = QlnRelation::NummerZgr;
  bool FilterActive = false;
  bool Waiter = false;
  bool EditLock = false;
  int16_t TableHdl = 0;
  QlnCursorColumns::TCursorColumns Columns;

  // --- Virtual operations. Every one answers QlnCode::InvalidRltnHdl (or 0 / false /
  // nothing) when the cursor is stale (see the top).
  [[nodiscard]] virtual int32_t GetRecordCount() = 0;
  virtual int32_t GetRecordNo() = 0;
  // Number of hits or a negative code.
  [[nodiscard]] virtual int32_t Search(const std::string& code, uint16_t mode, QlnCursorFilter::TQlnProgress progress) = 0;
  // 0 positioned (the record is not read), non-zero no such record.
  [[nodiscard]] virtual int16_t FirstRecNo(bool first) = 0;
  // 0 moved, 1 no further record.
  [[nodiscard]] virtual int16_t NextRecNo(bool forward) = 0;
  virtual void SetDateiZeiger(int32_t recNo) = 0;
  // The base: nothing.
  [[nodiscard]] virtual int16_t Open() { return 0; }
  // The base: frees the record buffers.
  virtual void Close();
  [[nodiscard]] virtual int16_t Recalc() = 0;
  virtual bool CanModify() = 0;
  [[nodiscard]] virtual int16_t GetDataType(int32_t colNo) = 0;
  virtual int32_t GetPhysicalRecordNo() = 0;
  [[nodiscard]] virtual int16_t First() = 0;
  [[nodiscard]] virtual int16_t Last() = 0;
  [[nodiscard]] virtual int16_t MoveBy(int32_t count) = 0;
  [[nodiscard]] virtual int32_t SetRecordNo(int32_t recNo) = 0;
  virtual bool IsSequenced() = 0;
  virtual int32_t GetSequenceNo() = 0;
  [[nodiscard]] virtual int32_t SetSequenceNo(int32_t sequenceNo) = 0;
  [[nodiscard]] virtual int16_t GotoMark(int32_t direction, bool fromStart) = 0;
  // Copies the cursor's record as a column record into dest
  // (GetRecordSize bytes).
  [[nodiscard]] virtual int16_t GetRecord(uint8_t* dest) = 0;
  // The cursor's record as a column record of GetRecordSize bytes, read in
  // place (valid until the cursor moves, changes or closes); null when the
  // cursor makes it only on request (GetRecord) or cannot give it.
  virtual const uint8_t* HeldRecord() { return nullptr; }
  // The cursor's record as a column record: HeldRecord, else made by
  // GetRecord into Own (resized to GetRecordSize bytes). Null, with
  // GetRecord's error in Result, when it cannot be made; Result 0 else.
  const uint8_t* CurrentRecord(std::vector<uint8_t>& Own, int16_t& Result);
  // A column of a column record in a generic format (QlnRelation::
  // TGenericFormat): 0, -10 no such column, -203 no record or buffer, or a
  // value that does not convert.
  [[nodiscard]] virtual int16_t GetRecordField(const uint8_t* record, int32_t colNo, uint16_t mode, void* dest, int32_t destSize,
                                 bool& isSet) = 0;
  [[nodiscard]] virtual int16_t GetFieldAsString(const uint8_t* record, const std::string& name, std::string& dest,
                                   int32_t maxLen) = 0;
  [[nodiscard]] virtual int16_t ReadRel() = 0;
  [[nodiscard]] virtual int16_t GetMemo(int32_t colNo, std::string& text) = 0;
  [[nodiscard]] virtual int16_t GetBlob(int32_t colNo, std::string& data) = 0;
  [[nodiscard]] virtual int16_t SetAccess(const std::string& name, bool takeMarks) = 0;
  virtual void SetToRelations(bool flag) = 0;
  virtual void GetFromRelations() = 0;
  virtual void RecordDeleted(int16_t rltnHdl, int32_t deleted, int32_t moved) = 0;
  [[nodiscard]] virtual int16_t Update() = 0;
  virtual void RelationEmptied(int16_t rltnHdl) = 0;

  // --- Handles
  // The lowest empty slot from 1 takes the cursor: its handle, 0 when all
  // 255 are taken (the cursor stays unregistered).
  [[nodiscard]] int16_t RegisterHandle();
  void UnregisterHandle();

  // --- Base methods
  TQlnRltnIdxSet GetBrowseFiles() const { return BrowseRelations; }
  int16_t SetSorting(const std::string& text) {
    Sorting = text;
    return 0;
  }
  // Lets every open relation of the browse and dependent sets take notice
  // of other users' changes: 0.
  int16_t CheckModifications();
  // The relation slots CheckModifications has looked at since the cursor
  // was made: the members of its sets, no other.
  uint64_t SlotsChecked() const { return slotsChecked_; }
  // Editing record recNo of relation rltnHdl.
  bool IsEditingRecord(int16_t rltnHdl, int32_t recNo);
  // Every column of the relation equal in both table records.
  bool RecordFieldsEqual(const uint8_t* a, const uint8_t* b);
  [[nodiscard]] virtual int32_t GetRowCount();
  bool HasRange() const { return RangeStart != nullptr || RangeEnd != nullptr; }
  [[nodiscard]] int16_t Next() { return MoveBy(1); }
  // The session handle; 0 for a stale cursor.
  [[nodiscard]] int16_t SessionHdl() const;
  // The session still exists and is open, the slot generation is the noted
  // one and the relation has the cursor's record size (once Open set it).
  bool Alive() const;
  // How often Alive has been asked since the cursor was made.
  uint64_t AliveChecks() const { return aliveChecks_; }
  // The cursor's relation; nullptr when stale.
  QlnRelation::TQlnRelation* Relation() const;

  // --- Columns (QlnCursorColumns)
  [[nodiscard]] int16_t CalcColumns(const std::string& columns, const std::string& names, const std::vector<TQlnRltnIdx>& rltnIdxs);
  [[nodiscard]] int16_t FindField(const std::string& name);
  int16_t GetCountFields() const { return Columns.Count(); }
  int32_t GetRecordSize() const { return Columns.GetRecordSize(); }
  [[nodiscard]] int32_t GetFieldPos(int32_t colNo) const { return Columns.GetFieldPos(colNo); }
  int32_t GetFieldSize(int32_t colNo) const { return Columns.GetFieldSize(colNo); }
  [[nodiscard]] int16_t GetFieldName(int32_t colNo, std::string& name) const { return Columns.GetFieldName(colNo, name); }
  [[nodiscard]] int16_t GetFieldSpec(int32_t colNo, QlnTypes::TQlnFieldSpec& spec);
  [[nodiscard]] int16_t GetBaseField(int32_t colNo, std::string& tableName, std::string& fieldName);
  [[nodiscard]] int16_t GetEnumValue(int32_t colNo, const std::string& text);
  // The display text of the record a link column of record (nullptr: the
  // record buffer as a column record) points to: 0, -7 not a link column,
  // -10 no such column.
  [[nodiscard]] int16_t GetLinkInfo(const uint8_t* record, int32_t colNo, int32_t maxLen, std::string& dest);
  // Block transfer of a memo or blob of the current record: Init answers
  // the data length, -55 while a transfer is active, -10 for an unknown
  // column, GetMemo's negative code; GetBlock the bytes copied (0 at the
  // end), -56 without a transfer; Done 0 or -56.
  [[nodiscard]] int32_t InitGetMemo(const std::string& fieldName);
  [[nodiscard]] int32_t InitGetBlob(const std::string& fieldName);
  [[nodiscard]] int32_t GetMemoBlock(void* buffer, int32_t size);
  [[nodiscard]] int32_t GetBlobBlock(void* buffer, int32_t size) { return GetMemoBlock(buffer, size); }
  [[nodiscard]] int16_t DoneGetMemo();
  [[nodiscard]] int16_t DoneGetBlob() { return DoneGetMemo(); }

  // --- Filters, marks and search (QlnCursorFilter.cpp)
  [[nodiscard]] int16_t TokenizeSelection(std::string& code, const std::u16string& text);
  // Not supported: an internal error (rtl::EAssertionFailed).
  [[nodiscard]] int16_t TokenizeExpression(std::string& code, const std::u16string& text);
  // Compiles the filter and fills the filter marks: 0, -44 (marks kept),
  // ErrInvalidMode, or the search's negative code.
  [[nodiscard]] int16_t SetFilter(const std::u16string& filter, uint16_t mode);
  // On: the filter marks become the access path (MarkZgr); a current record
  // that does not match moves to the last match. 0, 1 (on, but no record
  // matches). Off: -15 when the filter is not active.
  [[nodiscard]] int16_t ActivateFilter(bool active);
  // Compiles the condition and searches with it: the number of hits, -7 for
  // a condition that does not compile or check, ErrInvalidMode.
  [[nodiscard]] int32_t Mark(const std::u16string& condition, uint16_t mode, QlnCursorFilter::TQlnProgress progress);
  [[nodiscard]] int16_t UnMark();

 protected:
  // Whether list (one of the three mark lists) is known to ascend by record
  // number: taken so as it is now, and changed since only through
  // KeepRecordOrder. A list made or changed otherwise (by a walk of an
  // index, a sort by a definition, marks set by hand) is not.
  [[nodiscard]] bool InRecordOrder(const QlnMarks::MarkList& list) const;
  // Takes list as it is now for one in record order (known) or not.
  void KeepRecordOrder(const QlnMarks::MarkList& list, bool known);
  // Moves the items of from to to (whose own items are freed first), with
  // what is known of their order; from is left empty.
  void MoveMarks(QlnMarks::MarkList& from, QlnMarks::MarkList& to);

  // Notes the slot generation of RltnIdx (at construction and Open).
  void NoteGeneration();
  // The memo/blob transfer: the whole value through read.
  [[nodiscard]] int32_t InitTransfer(const std::string& fieldName, bool blob);

  std::weak_ptr<const QlnSession::TSlotGenerations> generations_;
  uint32_t generation_ = 0;
  mutable uint64_t aliveChecks_ = 0;
  uint64_t slotsChecked_ = 0;

 private:
  // For AccessMarks, FilterMarks and SavedAccessMarks: the list's stamp when
  // it was last known in record order (a stamp never comes back).
  std::array<std::optional<uint64_t>, 3> recordOrderStamps_;
  // list's place in recordOrderStamps_; none for another list.
  [[nodiscard]] std::optional<size_t> RecordOrderSlot(const QlnMarks::MarkList& list) const;
};

// Copies a key buffer. Copied whole, its 260 bytes become one string move,
// whose start-up costs more than the bytes; in two parts they become a few
// vector moves. Every operation of a cursor hands keys back and forth.
inline void CopyKey(TKeyBuffer& to, const TKeyBuffer& from) {
  constexpr size_t half = sizeof(TKeyBuffer) / 2;
  std::memcpy(to.data(), from.data(), half);
  std::memcpy(to.data() + half, from.data() + half, sizeof(TKeyBuffer) - half);
}

// Saves the relation's navigation state (record number, record buffer,
// access kind, index, key buffer, range, mark list) and puts it back when it
// ends: what a cursor's operation changed in the relation does not outlive
// it.
class TRelationLoan {
 public:
  explicit TRelationLoan(QlnRelation::TQlnRelation& relation);
  ~TRelationLoan();
  TRelationLoan(const TRelationLoan&) = delete;
  TRelationLoan& operator=(const TRelationLoan&) = delete;

 private:
  QlnRelation::TQlnRelation& relation_;
  int32_t recNo_;
  std::vector<uint8_t> record_;
  ZugriffsArt access_;
  uint8_t index_;
  TKeyBuffer key_;
  std::unique_ptr<TKeyBuffer> start_, end_;
  QlnMarks::MarkList marks_;
};

// --- Unit routines

// A filled slot 1..255 holding a table cursor (a result set is refused).
bool ValidTableHdl(int16_t tableHdl);
inline bool InvalidTableHdl(int16_t tableHdl) { return !ValidTableHdl(tableHdl); }

// The notifications. DoSetDirtyBrowsers: every cursor of the session whose
// browse or dependent relations hold rltnIdx becomes dirty, except the one
// of exceptTableHdl (0 excepts none; negative is an internal error) and a
// relation-table cursor whose master cursor on the same relation has no
// current record or is editing.
void DoSetDirtyBrowsers(int16_t sessionHdl, TQlnRltnIdx rltnIdx, int16_t exceptTableHdl);
void DoReplaceMarks(int16_t rltnHdl, int32_t deleted, int32_t moved);
void DoRelationEmptied(int16_t rltnHdl);

// The index-deletion check and notification a session installs into its
// services object: no cursor of the session may walk an index that is to
// be deleted (canDelete false, last error 116 with the index name); the
// cursors on later indexes of that relation follow the renumbering.
void CanDeleteIndex(int16_t sessionHdl, TQlnRltnIdx rltnIdx, uint16_t indexNo, bool& canDelete);
void IndexDeleted(int16_t sessionHdl, TQlnRltnIdx rltnIdx, uint16_t indexNo);
// Installs both into a session's services object.
void InstallIndexChecks(QlnSession::TQlnSession& session);

// Makes a relation primary in its session with an optional static link:
// the previous primary relation handle, or 0 (last error: the link error
// with statLink) when the link cannot be applied or rltnHdl names no open
// relation.
[[nodiscard]] int16_t ChangePrimaryRltn(int16_t rltnHdl, const std::string& statLink);
// Removes the links ChangePrimaryRltn added and makes rltnHdl primary
// again: the session's ChangeFile result.
[[nodiscard]] int16_t ResetPrimaryRltn(int16_t rltnHdl);

// Hand a table cursor's state to its relation: position, record buffer,
// record number, access kind, index, a copy of its access marks and copies
// of its range. QlnTableRestoreFiles also restores every table cursor whose
// link source is tableHdl. Invalid handles do nothing.
void RestoreTable(int16_t tableHdl);
void QlnTableRestoreFiles(int16_t tableHdl);
// Pops what TQlnBrowser::RestoreTable1 pushed onto the session's stack.
void QlnTableUnrestore1(int16_t sessionHdl);

// Load and unload of the engine: the procedure variables of the table layer
// (first load only).
void Initialization();
void Finalization();

}  // namespace QlnCursor
