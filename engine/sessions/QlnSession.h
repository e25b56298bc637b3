// Sessions: one open database each, and the process-wide list that hands
// them out under 16-bit session handles.
//
// A session (TQlnSession) is one open database: a directory whose files are
// the tables, or one container file (".qlnd") that holds them as virtual
// files. It owns its services object (QlnServices::TQlnServices), which holds
// the data file system (the directory or the container), the lock file
// system (always the operating-system directory that holds the tables or
// the container), the last error, the variable store and the session's one
// expression coder and solver (QlnCoder::TQlnCoreCoder,
// QlnSolver::TQlnCoreSolver).
//
// Session handles: the process's session list (TSessionList, Sessions) is
// declared in QlnSessionList.h, which this header includes.
//
// Connection identity. Open draws a random connection id 1..2147483646 and
// uses its decimal text as the user name; under this identity the session
// logs into the lock files of its tables, so two sessions - of one process
// or of two - carry different ids. The identity is self-declared: the
// engine interface may replace it with the caller's network parameters.
// Lock files coordinate cooperating programs; they are no access control.
//
// Keep-alive. A session that holds access to shared tables tells the other
// sessions at most once a second that it lives (TakeKeepAlivePass). The
// time is kept as a 64-bit monotonic millisecond count built from the
// installed clock's coarse ticks (win::GetCoarseTickCount, replaceable for
// tests; every key comparison asks for it, so it must not cost a system
// call), and the first pass is never held back: a session starts as "never
// sent".
//
// Tables. A session holds up to 62 open tables (relations) under the
// relation indexes 1..62; each is registered in the relation handle table
// (QlnRelation::DF) under (session handle - 1) * 256 + index while its slot
// holds it. In a directory database a table name without directory names a
// file of the database directory (never of the process's current one).
// Relation indexes and handles given to the session are outside
// input: one that names no open table answers -QlnErr::RelationHandleUsed (last
// error 17) or "none", never a crash. A table's password is checked before
// anything is written to its files: a wrong one answers -38 and leaves them
// byte for byte as they were. Closing a table leaves the session's language
// driver loaded while another open table still names one; the driver goes
// when the last such table closes or the session is freed.
//
// Calls into the table layer, decided once here (where two descriptions of
// a routine differ, the table layer's own form is the one used):
// - the lock-set callbacks have the relation's form (Relations, ForWrite):
//   AcquireLocks(Relations, ForWrite), ReleaseLocks(Relations, ForWrite);
// - the relation checks the password itself before it writes (Password set
//   before Open), so OpenRelation needs no second comparison after Open;
// - the master relation handle of a relation is its LinkActive field, the
//   link key description its LinkVector, the link index its LinkIndex;
// - the fields of a relation are read and written by visible field number
//   (GetField, PutField, GetLinkValue); the expression language names
//   columns, which the session turns into fields (VRecNr);
// - a relation holds no check of a table and field (ValidAccess): the
//   session tests that the table is open and the field one of its own;
// - the run-time link state of a column: a relation column gets LinkRltnHdl
//   = its relation table's handle, LinkData1 = the handle of the table at
//   the other end, LinkData2 = 1, LinkData3 = 0; a link column gets
//   LinkRltnHdl = the linked table's handle, LinkData1 = 0, LinkData2 = its
//   link index, LinkData3 = 0;
// - key descriptions name columns by their 1-based column number;
// - a static link attaches a table through the first of its indexes whose
//   key begins with the link's key description (IndexNummer, not exact,
//   no temporary index made), else through the first that begins with the
//   same columns in other directions; a link column's link index is the first
//   index whose first part is the column and whose second part is none or
//   the linked record number (read from the index slots, which IndexNummer
//   cannot ask for).
//
// Links. Static links ("$A.x = $B[y]") and the link and relation columns of
// the open tables arrange them into one link tree rooted at the primary
// relation (CheckLinkFiles); each other table of the tree has a master
// (LinkActive), the index searched for its records (LinkIndex) and the
// master's key parts that make the search key (LinkVector). A side of a
// static link names a table and either a column after a point or an index
// definition in square brackets. ChangeFile and
// the unit routine ChangeFile answer -16 (last error 16, "Invalid table
// link") when the tree cannot be built.
//
// Linked records. For the current record of a start table LiesSek reads
// the first linked record of every table of a set, each through its master
// and link index (a table without master: its first record), and NextRec
// steps through every further combination like an odometer, the deepest
// table fastest. The chain (the tables in reading order and whether a
// record was found for each) stays valid until the next LiesSek,
// ClrRelRec or a close of one of its tables (TestRelRec). GetChain follows
// link columns from record to record. Saved states (PushRelRec, PushFiles,
// PushFileState, SaveAccess) go onto the services object's stack and must
// be restored in nesting order.
//
// Set functions. SetFunction walks the combinations of records linked to
// the primary table's current record (LiesSek, then NextRec over the whole
// chain) under read locks of the tables and their masters, their former
// positions restored afterwards (PushFiles, PopFiles), and tests the
// condition (or sums the expression) in each through the solver. Sel and a
// set function without linked tables test the current records once.
//
// Thread rules: the engine's (QlnServices.h): one thread at a time; a
// session, with its coder and solver, locks nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <array>
#include <functional>
#include <span>

#include "expressions/QlnBuiltIns.h"
#include "expressions/QlnExprTables.h"
#include "expressions/QlnTableBuiltIns.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnServices.h"
#include "platform/vlDelCompat.h"
#include "tables/QlnRelation.h"
#include "tables/QlnTypes.h"
#include "sessions/QlnSessionList.h"

namespace QlnRestructure {
class TJournal;
}

namespace QlnSession {

// The milliseconds between two keep-alive passes that are held back.
constexpr uint64_t KeepAliveIntervalMs = 1000;

// Whether closing a table also closes the relation tables of its relation
// columns (any value but rfmNone).
enum TRelFieldsMode : uint8_t { rfmNone, rfmAll, rfmList };

// Access modes a table is opened with (the low four bits the access).
constexpr uint16_t ModeExclusive = 0x100;
constexpr uint16_t ModeNewTable = 0xFEFF;

// Keep-alive signals: the countdown a pass sets (times the users of the
// table) and the one of a long pause.
constexpr int32_t KeepAliveSignal = 10;
constexpr int32_t LongPauseSignal = 100;

// A static link: two tables whose key descriptions are equated. 103 bytes.
#pragma pack(push, 1)
struct TStatLink {
  uint8_t Pending = 1;  // 1 while not applied in the current tree build
  QlnServices::TQlnRltnIdx Left = 0;
  QlnServices::TQlnRltnIdx Right = 0;
  QlnDataFile::TIndexVector LeftKey{};
  QlnDataFile::TIndexVector RightKey{};
};
#pragma pack(pop)
static_assert(sizeof(TStatLink) == 103);

constexpr int MaxStatLinks = 62;

// One step of a link chain: a relation index and a field (for every step
// but the last, the link column to follow). 3 bytes.
#pragma pack(push, 1)
struct TLinkChainEntry {
  QlnServices::TQlnRltnIdx RltnIdx = 0;
  uint16_t FieldNo = 0;
};
#pragma pack(pop)
static_assert(sizeof(TLinkChainEntry) == 3);

// The chain of linked records that LiesSek reads: 128 bytes, saved and
// restored as one block. Entry 0 is the start table, entries 1..Count the
// linked tables in reading order, each after its master.
#pragma pack(push, 1)
struct TRelRecEntry {
  uint8_t Found = 0;
  QlnServices::TQlnRltnIdx RltnIdx = 0;
};
struct TRelRec {
  uint8_t Active = 0;
  uint8_t Count = 0;
  std::array<TRelRecEntry, 63> Entries{};
};
#pragma pack(pop)
static_assert(sizeof(TRelRec) == 128);

// A column map of a record copy: Count pairs {source column, destination
// column}, both 1-based column numbers of their tables. 4002 bytes: the
// count, the source columns from byte 2, the destination columns from byte
// 2002.
#pragma pack(push, 1)
struct TFieldMap {
  uint16_t Count = 0;
  std::array<uint16_t, 1000> Src{};
  std::array<uint16_t, 1000> Dst{};
};
#pragma pack(pop)
static_assert(sizeof(TFieldMap) == 4002);
constexpr uint16_t MaxFieldMap = 999;

// The generations of a session's relation slots: Slot[i] counts every
// change of relation slot i (a table opened into it, closed or freed; the
// session's Close counts one for every slot). A cursor notes the generation
// of its slot and holds a weak reference to this record, which expires
// with the session: a cursor whose table or session went away finds out
// before it reads (QlnCursor).
struct TSlotGenerations {
  std::array<uint32_t, 64> Slot{};
};

class TQlnSession;

// A read access to a set of tables for the span of one piece of work (the
// SQL statements take one around a SELECT, as a database takes one read
// transaction per statement): the read semaphore of every table of the set,
// taken once, so that the rows read inside cost no lock-file work of their
// own (a read inside only counts a level). The work calls Pass (through
// TQlnSession::PassRow) once a row: every ReadSlice milliseconds (the clock
// is read every ReadSliceRows rows) it looks whether another session waits
// to write one of the tables; if so the access is given up (every level
// this session holds), the writer gets its turn (the access waits up to
// WriterTurn milliseconds for it to take and end its write), and the access
// is taken again. A waiter that does not take its turn is not waited for
// again while the shared state stays as it was (a count left by a session
// that gave up). When a table changed while the access was given up, or it
// could not be taken again, Pass answers false from then on (Changed): what
// the work read before is void, and it starts again under a new access, or
// gives up. Without mayYield, and when the session held a semaphore of a
// table of the set before (a lock of its caller, which must hold), the
// access never gives up. Accesses nest; the session's PassRow goes to the
// innermost one. A set of one table that a look may read (TQlnRelation::
// MayLook) is first read under one look at its lock file (TQlnLockFile::
// BeginLook: no semaphore, nothing written), as a lookup or a short range
// needs no more; the first check (after ReadSliceRows rows) turns the look
// into the read semaphore, so that no look lasts longer than that.
class TQlnReadAccess {
 public:
  static constexpr uint32_t ReadSlice = 100;
  static constexpr int32_t ReadSliceRows = 256;
  static constexpr uint32_t WriterTurn = 2000;

  TQlnReadAccess(TQlnSession& session, QlnServices::TQlnRltnIdxSet relations, bool mayYield);
  ~TQlnReadAccess();
  TQlnReadAccess(const TQlnReadAccess&) = delete;
  TQlnReadAccess& operator=(const TQlnReadAccess&) = delete;

  // 0 when the access is held, else the code of the table that refused it
  // (nothing is held then).
  [[nodiscard]] int16_t Result() const { return result_; }
  // One row further; false once the work read so far is void.
  [[nodiscard]] bool Pass() { return ++rows_ < checkAt_ || Check(); }
  bool Changed() const { return changed_; }

 private:
  struct THeld {
    QlnRelation::TQlnRelation* Relation = nullptr;
    QlnServices::TQlnRltnIdx RltnIdx = 0;
  };
  [[nodiscard]] bool Check();
  // Whether another session waits for a semaphore of a held table; notes
  // the states read.
  bool WriterWaits();
  // Gives every held level up, waits for the writer's turn, takes the
  // levels again.
  void Yield();
  bool HeldValid(const THeld& held) const;
  // The look at the one table turns into its read semaphore.
  void LookToRead();

  TQlnSession& session_;
  TQlnReadAccess* outer_;
  std::vector<THeld> held_;
  // The one table read under a look at its lock file (no semaphore yet).
  THeld look_{};
  // The shared state of each held table as the last look found it, and the
  // one a waiter left unanswered (not waited for again while it stands).
  std::vector<QlnNet::TNetState> seen_;
  std::vector<QlnNet::TNetState> ignored_;
  int16_t result_ = 0;
  bool yielding_ = false;
  bool changed_ = false;
  int32_t rows_ = 0;
  int32_t checkAt_ = ReadSliceRows;
  uint32_t sliceStart_ = 0;
};

// A record walk of one relation whose steps each do a bounded piece of
// work (a record read and tested): while the run lasts, the relation's
// keep-alive slot (the session's SendFiles, which looks at the lock sets
// and the clock), called at every step and key comparison, is passed on
// once every KeepAliveRunCalls calls, the first included. The walk holds
// its read access throughout, so that no lock wait of the relation (whose
// passes call the slot too, each after a pause) falls inside the run; the
// other relations' slots and the session's own calls stay as they are.
// The slot is restored when the run ends; a run inside a run of the same
// relation changes nothing.
class TQlnKeepAliveRun {
 public:
  static constexpr uint32_t KeepAliveRunCalls = 256;

  explicit TQlnKeepAliveRun(QlnRelation::TQlnRelation& relation);
  ~TQlnKeepAliveRun();
  TQlnKeepAliveRun(const TQlnKeepAliveRun&) = delete;
  TQlnKeepAliveRun& operator=(const TQlnKeepAliveRun&) = delete;

 private:
  // The slot while the run lasts.
  struct TPassOn {
    TQlnKeepAliveRun* Run;
    void operator()() const;
  };
  QlnRelation::TQlnRelation& relation_;
  std::function<void()> saved_;
  uint32_t calls_ = 0;
};

class TQlnSession : public QlnExprTables::TQlnExprTables {
 public:
  // An unopened session: no services object, every flag false but
  // BreakEnabled.
  TQlnSession() = default;
  // Close, then frees every relation (taking it out of the relation handle
  // table) and the services object with everything it owns.
  ~TQlnSession() override;
  TQlnSession(const TQlnSession&) = delete;
  TQlnSession& operator=(const TQlnSession&) = delete;

  // The path of the database: a directory or a container file, absolute
  // (or "": the current directory, whichever it is when a table is named).
  const std::string& Location() const { return location_; }
  // Takes location against the current directory once, here: a relative
  // name and its absolute form then mean the same database in every later
  // call, also after the current directory changes. Only while the session
  // holds no services object; otherwise rtl::EAssertionFailed naming this
  // unit.
  void SetLocation(const std::string& location);

  // Open settings, read by Open.
  bool Exclusive = false;  // the database for this process alone
  bool ReadOnly = false;
  // Stored by the engine interface from its open flags; read by nothing here.
  bool FlushFlag = false;

  // The built-in function library of the session's solver. Declared before
  // Services so that it outlives the solver that calls it.
  QlnBuiltIns::TQlnBuiltIns BuiltIns;
  // Owned; nullptr until Open succeeds and after a failed Open.
  std::unique_ptr<QlnServices::TQlnServices> Services;

  // Opens the database at Location under SessionHandle (the session's slot
  // in the session list):
  // - an existing file is opened as a container (page size 8192 unless its
  //   header says otherwise; ReadOnly and Exclusive passed on), with the lock
  //   files beside it: dbtSingleFile;
  // - an existing directory, or "" for the current directory, becomes an
  //   operating-system file system on it: dbtDbDirectory.
  // 0 on success. -QlnErr::FileNotFound (no last error: nothing is kept)
  // when Location is neither, or the container cannot be opened (not a
  // container, damaged, in use exclusively); everything made is freed.
  // -QlnErr::IllegalOperation, nothing changed, when the session holds a
  // services object already (it is open, or was closed without being freed).
  [[nodiscard]] int16_t Open(int16_t sessionHandle);
  // Closes every open table (the relation objects stay in their slots and
  // in the relation handle table, closed, until they are freed) and both
  // file systems (a container is flushed and its locks are released). The
  // services object stays. Every table is closed whatever the others
  // answer: 0, or the first failing table's negative close code, with the
  // last error that close set.
  [[nodiscard]] int16_t Close();
  // Rolls back every transaction that a table of the session has open: its
  // base relation writes the journal's before-images back
  // (TQlnRelation::StartRollBack) and ends the transaction (EndTransAktion).
  // The code of the last EndTransAktion, 0 when no transaction was open; a
  // failed write-back is the answer of that table (negative), its
  // transaction then stays open with its journal.
  [[nodiscard]] int16_t AutoRollBack();

  // The session handle given to Open; 0 before.
  [[nodiscard]] int16_t GetHandle() const;
  // The data file system is a container file.
  bool GetIsSingleFile() const;
  // The decimal separator of the session's expressions (',' after Open).
  // Precondition: opened (rtl::EAssertionFailed otherwise).
  char GetDecimalChar() const;
  void SetDecimalChar(char c);
  // (session handle - 1) * 256 + rltnIdx: the relation handle of a relation
  // index of this session, as the relation handle table forms it.
  [[nodiscard]] int16_t CalcRltnHdl(QlnServices::TQlnRltnIdx rltnIdx) const;

  // --- Tables in the session

  // Opens the table Name (".dat" added to a name without extension; ".rel"
  // marks a relation table) into the lowest free relation index: its
  // relation handle, or
  // - -QlnErr::TooManyOpenTables (last error 94) when 62 tables are open or the
  //   session's handle has no relation handles (above 25);
  // - -QlnErr::TableAlreadyOpen (last error 35, the file name) with
  //   checkDuplicate when a table of that file name is open (in whatever
  //   directory);
  // - the relation's negative code (last error set by it), -38 for a
  //   password that differs from the stored one (only its first 10
  //   characters count; letter case does);
  // - with withRelTables, -1 or -99 when the relation tables of its relation
  //   columns cannot be opened; the tables opened by this call are closed.
  // The mode loses its access bits in a read-only session and gains
  // ModeExclusive in an exclusive one. The relation gets the session's
  // lock-set and keep-alive callbacks and QlnRelation::SetDirtyBrowsers
  // before it opens. On success the link columns are resolved (CheckFiles).
  [[nodiscard]] int16_t OpenRelation(const std::string& name, const std::string& password, uint32_t key, uint16_t mode,
                       bool withRelTables, bool checkDuplicate);
  // Opens the missing relation tables of all open tables, each with the
  // access mode of its owner: 0; 99 when they would make more than 62 open
  // tables, 1 when one cannot be opened (its open set the last error); on
  // failure the tables opened by the call are closed again.
  [[nodiscard]] int16_t OpenRelTables();
  // Closes the table (with its open relation tables first unless mode is
  // rfmNone) and frees its index: 0, -QlnErr::RelationHandleUsed, or the first
  // negative close result (the table is freed whatever its own close
  // answered). The primary relation is cleared when it was this one.
  [[nodiscard]] int16_t CloseRelation(QlnServices::TQlnRltnIdx rltnIdx, TRelFieldsMode mode);
  // Closes every open table of the set (each whatever the others answer),
  // clears the primary relation and drops the static links to closed
  // tables: the first failing CloseRelation result, else TestLinks'.
  [[nodiscard]] int16_t CloseFiles(QlnServices::TQlnRltnIdxSet relations);
  // The index of the open table whose data file is named name (a name
  // without extension as ".dat", then ".rel"; without regard to case); a
  // name with a directory must also name the same file. 0 when none.
  QlnServices::TQlnRltnIdx FindRltnIdx(const std::string& name) override;
  // Whether the table file name (without extension: ".dat") names the data
  // file of the open table rltnIdx, as an open of name would find it.
  bool NamesTable(const std::string& name, QlnServices::TQlnRltnIdx rltnIdx) const;

  // A second view (derived relation) of the open table base under name: its
  // relation handle, -QlnErr::TooManyOpenTables, or -QlnErr::RelationHandleUsed when base is
  // no open table of this session.
  [[nodiscard]] int16_t OpenVirtualRelation(const std::string& name, QlnRelation::TQlnRelation* base);
  // The open views of relation rltnIdx.
  [[nodiscard]] int32_t CountVirtualRelations(QlnServices::TQlnRltnIdx rltnIdx) const;
  // Each derived relation among relations takes its table's current state
  // (TQlnRelation::FollowBase); the others are left as they are.
  void FollowBases(const std::vector<QlnServices::TQlnRltnIdx>& relations);
  // The tables open now become / stop being the virtual set; ClearVirtual-
  // Files closes and frees the views of the virtual set, drops temporary
  // links and, with checkLinks, rebuilds the link tree.
  void MarkVirtualFiles();
  void ReleaseVirtualFiles() { virtualSet_ = 0; }
  void ClearVirtualFiles(bool checkLinks);

  // Creates an empty table file newName with the columns of table rltnIdx
  // at level (0..3; another value, or 0, keeps the source's level), no
  // user indexes, no password and no key, its auto numbers starting at
  // nextAutoNumber; the copy is not left open. 0, -QlnErr::RelationHandleUsed or
  // the relation's NewFile code.
  [[nodiscard]] int16_t CloneRelation(QlnServices::TQlnRltnIdx rltnIdx, const std::string& newName, int32_t nextAutoNumber,
                        int16_t level);

  // Relation slots. GetRelation: the relation in the slot (open or closed),
  // nullptr for 0, an index beyond 62 and an empty slot.
  // Both are asked on every step of a cursor: they are inline.
  QlnRelation::TQlnRelation* GetRelation(QlnServices::TQlnRltnIdx rltnIdx) const {
    return rltnIdx >= 1 && rltnIdx <= QlnRelation::MaxRltnIdx ? relations_[rltnIdx - 1].get() : nullptr;
  }
  // The slot holds an open relation.
  bool IsValidRltnIdx(QlnServices::TQlnRltnIdx rltnIdx) const {
    const QlnRelation::TQlnRelation* relation = GetRelation(rltnIdx);
    return relation != nullptr && relation->GetActive();
  }
  // The open relation of compiled code that is exactly one field reference
  // (QlnToken::SingleField), with its index in rltnIdx and the referenced
  // column in column; nullptr, both unchanged, when the code is anything
  // else, its relation is not open or the column is none of the relation's.
  QlnRelation::TQlnRelation* FieldReference(std::string_view code, QlnServices::TQlnRltnIdx& rltnIdx,
                                            uint16_t& column) const;
  [[nodiscard]] int32_t GetRelationCount() const;
  // The highest index whose slot holds a relation; 0 when none.
  QlnServices::TQlnRltnIdx GetMaxRltnIdx() const;
  // The indexes of the open tables.
  QlnServices::TQlnRltnIdxSet GetCurrentRltnSet() const;
  static QlnServices::TQlnRltnIdx GetRltnIdx(int16_t rltnHdl) {
    return QlnRelation::TRelationList::GetRltnIdx(rltnHdl);
  }

  // --- Lock sets and keep-alive

  // For each open table of the set, in ascending order, the read (write)
  // semaphore of its base relation, waiting: 0, or the first failing code
  // (the tables before it keep their access). Indexes that name no open
  // table are passed over.
  [[nodiscard]] int16_t WaitReadFiles(QlnServices::TQlnRltnIdxSet relations);
  [[nodiscard]] int16_t WaitWriteFiles(QlnServices::TQlnRltnIdxSet relations);
  // Release one level each, stopping at the first failure.
  [[nodiscard]] int16_t EndReadFiles(QlnServices::TQlnRltnIdxSet relations);
  [[nodiscard]] int16_t EndWriteFiles(QlnServices::TQlnRltnIdxSet relations);
  // The callbacks every relation of the session gets: the write or read
  // forms of the above.
  [[nodiscard]] int16_t AcquireLocks(QlnServices::TQlnRltnIdxSet relations, bool forWrite);
  [[nodiscard]] int16_t ReleaseLocks(QlnServices::TQlnRltnIdxSet relations, bool forWrite);
  // The keep-alive pass, at most one a second (TakeKeepAlivePass): every
  // open table in shared mode that holds read or write access re-arms this
  // session's countdown in its lock file to users * KeepAliveSignal.
  // While no such table holds access no pass is taken (the first one after
  // is not held back) and the clock is not read. Cheap when nothing is due;
  // never fails.
  void SendFiles();
  // The same with LongPauseSignal, now, whatever the switch and the clock
  // say; the time of the last pass stays.
  void SendLong();
  // One row of the work under the innermost read access (TQlnReadAccess::
  // Pass); true without one.
  [[nodiscard]] bool PassRow() { return readAccess_ == nullptr || readAccess_->Pass(); }

  // --- Links and the primary relation

  // Parses a static link text and, unless checkOnly, keeps it: the link
  // error (0 accepted; 99 when 62 links exist, 54 no "=", 58 a side names
  // no open table, 98 a key part that is no index definition).
  [[nodiscard]] int16_t SetStatLink(const std::string& linkText, bool checkOnly);
  // Side 1 (left of "=") or 2 of a link text into its table and key
  // description; false with the link error set.
  [[nodiscard]] bool SplitLink(int side, const std::string& linkText, QlnDataFile::TIndexVector& key,
                 QlnServices::TQlnRltnIdx& rltnIdx);
  // SetStatLink, a link added counting as temporary.
  void AppendLink(const std::string& linkText);
  void ClearStatLinks();
  // Removes the newest temporary links down to the number to keep.
  void RemoveLinks();
  [[nodiscard]] int16_t MarkLinks() const { return static_cast<int16_t>(tempLinks_); }
  void ReleaseLinks(uint16_t keep);
  // Drops the static links whose tables are no longer open: 0.
  [[nodiscard]] int16_t TestLinks();
  [[nodiscard]] int32_t StatLinkCount() const { return static_cast<int32_t>(statLinks_.size()); }
  const TStatLink& StatLink(int32_t i) const { return statLinks_.at(static_cast<size_t>(i)); }
  [[nodiscard]] int16_t LinkError() const { return linkError_; }

  // Resolves the link and relation columns of the open tables from
  // startIdx on (their run-time link state, HasLinks, LinkedRltns).
  void CheckFiles(QlnServices::TQlnRltnIdx startIdx);
  // Clears that state.
  void UncheckFiles(QlnServices::TQlnRltnIdx startIdx);
  // Builds the link tree from the primary relation: masters, link indexes
  // and link keys; the tables of the tree but the primary read through
  // their link index. The link error tells whether it could be completed.
  void CheckLinkFiles();
  // Every table of the set was open at the last tree build.
  bool TestFiles(QlnServices::TQlnRltnIdxSet relations) const;
  QlnServices::TQlnRltnIdxSet TreeSet() const { return treeSet_; }

  // The primary relation's handle (without one, the handle of index 0).
  [[nodiscard]] int16_t GetFileNo() const;
  // Makes the relation of the handle primary (0 clears it).
  void SetFileNo(int16_t rltnHdl) { primary_ = GetRltnIdx(rltnHdl); }
  // The primary relation, nullptr when there is none.
  QlnRelation::TQlnRelation* PrimaryRelation() const { return GetRelation(primary_); }
  // Makes the handle's relation primary and rebuilds the tree: the former
  // primary handle, or -QlnErr::InvalidTableLink (last error 16) when the tree cannot
  // be built.
  [[nodiscard]] int16_t ChangeFile(int16_t rltnHdl);
  // The set plus the chains of masters of its tables.
  QlnServices::TQlnRltnIdxSet AllFiles(QlnServices::TQlnRltnIdxSet relations) const;
  // The set plus the tables the link columns of its tables lead to.
  QlnServices::TQlnRltnIdxSet LinkedRltnSet(QlnServices::TQlnRltnIdxSet relations) const;

  // A relation specification: a comma-separated list of open table names
  // (the specification's tables), "alias=table" items (a view of the open
  // table under the alias) and static links ("$a.x = $b[y]"; with
  // checkLinks false only tested). The views of the virtual set are closed
  // first. The link error: 0, 41 an empty item or a missing ",", 58 no open
  // table of that name, 17 an alias that names an open table, 94 no free
  // relation index, 99 no memory, or a static link's error; a non-zero one
  // is recorded as the last error at the position reached in spec. On
  // success with checkLinks the link tree is built and the masters of the
  // specification's tables join it.
  [[nodiscard]] int16_t InitRelation(const std::string& spec, bool checkLinks);
  QlnServices::TQlnRltnIdxSet SpecSet() const { return specSet_; }
  // With open tables: their links resolved, the first one primary, the tree
  // built and, without link error, the tables open now the virtual set. 0.
  [[nodiscard]] int16_t BuildRelations();
  // Closes the views, drops the static links and the resolved link state.
  void UnbuildRelations();

  // --- Linked records and saved states

  // Reads, for the current record of table startIdx, the first combination
  // of linked records of the tables of relations under read locks (taken
  // for the call and given back before it returns). With readStart the
  // start record is read first; a start table without current record then
  // puts every table into NotFoundSet and leaves the chain inactive. The
  // tables whose record could not be found in any combination go into
  // NotFoundSet. 0; -QlnErr::TableInUse when the read locks of the set cannot be
  // had, the negative lock code of a master added later, a read's negative
  // code; -QlnErr::RelationHandleUsed (last error 17) for a start that names no
  // open table (tables of the set that are not open are passed over).
  [[nodiscard]] int16_t LiesSek(QlnServices::TQlnRltnIdx startIdx, QlnServices::TQlnRltnIdxSet relations, bool readStart);
  // The next combination, varying the chain entries 1 .. level - 1 (the
  // deepest fastest): false when there is none (or level is 0, or the
  // chain is inactive); a link index that gives one record twice stops
  // with last error 95 and the index's name.
  [[nodiscard]] bool NextRec(uint16_t level);
  // The first record of table rltnIdx that belongs to its master's current
  // record (without master: its first record); false, with an empty record
  // buffer, when there is none.
  [[nodiscard]] bool ReadLinkRec(QlnServices::TQlnRltnIdx rltnIdx);
  // True, with an empty record buffer, when the table's master is an
  // earlier chain entry (1 .. Count - 1) that found no record.
  [[nodiscard]] bool CheckLinkRec(QlnServices::TQlnRltnIdx rltnIdx);
  // The chain goes inactive when the primary table or one of its tables is
  // no longer open / in any case.
  void TestRelRec();
  void ClrRelRec() { relRec_.Active = 0; }
  const TRelRec& RelRec() const { return relRec_; }
  // The tables for which the last LiesSek found no linked record. A set
  // function clears it itself when it reads no records.
  QlnServices::TQlnRltnIdxSet NotFoundSet = 0;

  // Follows the link columns of chain[0 .. count] from the current record
  // of chain[0]'s table: each next table is searched in its auto-increment
  // index (slot 0) for the link value (a value not there reads record 0,
  // an empty record). The last table keeps the record read and its former
  // state stays on the services' stack for the caller (TQlnRelation::Pop);
  // rltnIdx and fieldNo name it. result: 0; 1 for a step whose table is not
  // open or has no auto-increment column (rltnIdx stays 0); a lock's or
  // read's negative code. key: the link value last read in its bytes 4..7.
  // count beyond the chain, or chain[0] no open table: result 1.
  void GetChain(std::span<const TLinkChainEntry> chain, uint16_t count, QlnServices::TQlnRltnIdx& rltnIdx,
                uint16_t& fieldNo, QlnRelation::TKeyBuffer& key, int16_t& result);
  // Every entry 0..count names an open table and one of its fields.
  bool TestChain(std::span<const TLinkChainEntry> chain, uint16_t count) const;
  // The handle of the first chain entry whose table is in relations; the
  // primary table's handle when the chain is inactive or none is.
  [[nodiscard]] int16_t Fn_Max(QlnServices::TQlnRltnIdxSet relations) const;

  // Saved states on the services' stack (Precondition: the session is
  // open). PushRelRec/PopRelRec: the chain. PushFiles/PopFiles: the chain
  // and the record state (TQlnRelation::Push) of every open table of the
  // set; the set and the open tables must not change in between.
  // PushFileState/PopFileState: the primary table's record state, the
  // primary index and, with an active chain, the state of its entries
  // 1..Count, then the chain. SaveAccess/RestoreAccess: the primary index,
  // the chain and, for every open table but exceptHdl's, its record number,
  // key buffer, link index, link key and master.
  void PushRelRec();
  void PopRelRec();
  void PushFiles(QlnServices::TQlnRltnIdxSet relations);
  void PopFiles(QlnServices::TQlnRltnIdxSet relations);
  void PushFileState();
  void PopFileState();
  void SaveAccess(int16_t exceptHdl);
  void RestoreAccess(int16_t exceptHdl);

  // --- The expression language's view of the tables (QlnExprTables)

  QlnServices::TQlnRltnIdx GetPrimaryRelation() override { return primary_; }
  void SetPrimaryRelation(QlnServices::TQlnRltnIdx rltnIdx) override { primary_ = rltnIdx; }
  QlnServices::TQlnRltnIdxSet OpenRelations() override { return GetCurrentRltnSet(); }
  bool IsOpenRelation(QlnServices::TQlnRltnIdx rltnIdx) override { return IsValidRltnIdx(rltnIdx); }
  // The file name without directory and extension.
  std::string TableName(QlnServices::TQlnRltnIdx rltnIdx) override;
  uint16_t FindColumn(QlnServices::TQlnRltnIdx rltnIdx, const std::string& name) override;
  [[nodiscard]] bool GetColumn(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, std::string& name,
                 QlnExprTables::TColumnInfo& info) override;
  [[nodiscard]] bool FindEnumValue(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, const std::string& name,
                     uint16_t& value) override;
  std::string EnumValueText(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, uint16_t value) override;
  [[nodiscard]] int32_t RecordSize(QlnServices::TQlnRltnIdx rltnIdx) override;
  // The 1-based position of rltnIdx in relations, 0 when absent; for an
  // empty vector 1 for the primary relation and 2 for any other; index 0
  // one past the end.
  uint16_t RltnPosFromIdx(QlnServices::TQlnRelationVector relations, QlnServices::TQlnRltnIdx rltnIdx) override;
  // The field of column c of an open relation; 0 when c is no column.
  static uint16_t FieldOf(const QlnRelation::TQlnRelation& relation, uint16_t c);
  // Fields of the current records. Column numbers are the table's own; a
  // table that is not open answers 58, a column that is not a field 14.
  // GetField: IsNull when the column keeps a null flag and holds no value.
  // PutField: a memo value into a memo column copies the memo read last
  // (the services' MemoRltnHdl, MemoBlock); a text becomes the memo's text.
  // FieldAcceptsType: a date column takes dates and numbers, a memo column
  // memos and (legacy) strings, a date-time column date-times and numbers;
  // every other column, and a null, anything.
  // GetChain: the link path of the steps (GetChain above): 0 and Final 0
  // for a broken path; a positive lock or read error (Final set when its
  // state is on the stack, which PopChain restores). PutLinkedField writes
  // the value into record recNo at once (ReplaceRecord), the table's
  // position kept: 0 or the engine error number.
  // GetField of a relation of MayLackRow: every column reads as nullable,
  // null when the relation has no current record (a row an outer join
  // pads), else as its record holds it.
  [[nodiscard]] int16_t GetField(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, uint8_t mode, QlnVariant::TQlnVariant& value,
                   bool& isNull) override;
  // The relations that may take no part in the rows being tested (the
  // missing side of an outer join, set by a query plan while it tests its
  // condition); the previous set is returned.
  QlnServices::TQlnRltnIdxSet SetMayLackRow(QlnServices::TQlnRltnIdxSet relations) {
    return std::exchange(mayLackRow_, relations);
  }
  [[nodiscard]] bool FieldAcceptsType(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, int16_t valueType) override;
  [[nodiscard]] int16_t PutField(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value) override;
  [[nodiscard]] int16_t GetChain(std::span<const QlnExprTables::TLinkStep> steps, QlnServices::TQlnRltnIdx& final,
                   uint16_t& column, int32_t& recNo) override;
  void PopChain(QlnServices::TQlnRltnIdx rltnIdx) override;
  [[nodiscard]] int16_t PutLinkedField(QlnServices::TQlnRltnIdx rltnIdx, uint16_t column, const QlnVariant::TQlnVariant& value,
                         int32_t recNo) override;
  // Set functions (see the top): the result; error 0, 103 when a read
  // lock is refused, a read's or the condition's error, 44 for a LinkSum
  // expression that is no number.
  double SetFunction(QlnServices::TQlnSolverBase& solver, uint8_t token, QlnServices::TQlnRltnIdxSet set,
                     const std::string& code, QlnServices::TQlnRelationVector relations, int16_t& error) override;

  // The table built-ins: the library that the built-in library hands the
  // table, memo, blob and relation tokens to, and what it asks of the
  // session. TableRelation answers only this session's open tables;
  // MakePrimary is ChangeFile's change of the primary table (a link error
  // stays in the last error); CloneTable is CloneRelation with its code
  // made positive.
  QlnTableBuiltIns::TQlnTableBuiltIns TableBuiltIns;
  QlnRelation::TQlnRelation* TableRelation(QlnServices::TQlnRltnIdx rltnIdx) override { return LiveRelation(rltnIdx); }
  [[nodiscard]] int16_t MakePrimary(QlnServices::TQlnRltnIdx rltnIdx) override;
  [[nodiscard]] int16_t CloneTable(QlnServices::TQlnRltnIdx rltnIdx, const std::string& name, int32_t nextAutoNumber,
                     int16_t level) override;
  [[nodiscard]] bool TakeBreakRequest() override;

  // Records code and arg as the last error of the services object, when
  // the session holds one.
  void SetLastError(int16_t code, const std::string& arg);

  // --- Full-text indexes (QlnFullTextBuild defines and builds them,
  // QlnFullTextSearch searches them; the definitions live in the table's
  // ".qlf" list)

  // The host directory below which the text files that "#" values of
  // string columns name are read, for definitions with the files option
  // (QlnFullTextBuild::ftoFiles). Empty, the default: such values are
  // indexed as text. Set by the caller, never from database contents.
  std::string FullTextFileDirectory;

  // --- Keep-alive and breaks

  // The keep-alive throttle: true, recording now as the time of the last
  // pass, when the services object's keep-alive switch (SendActive) is on
  // and either no pass was made yet or more than KeepAliveIntervalMs have
  // passed since the last one; otherwise false, recording nothing. Without
  // a services object: false.
  [[nodiscard]] bool TakeKeepAlivePass();

  // Set by the expression language's halt; read by nothing in the engine.
  bool Halted = false;
  // A break of a long operation was asked for: set by a program or by a
  // long operation whose progress callback asked it to stop; cleared by the
  // long operations, which test this flag only.
  bool BreakRequested = false;
  // The value BreakRequested is reset to by the expression language.
  bool BreakEnabled = true;
  // The keyboard test for callers that want one: true when BreakRequested
  // is set; otherwise the oldest key press waiting for the program is taken
  // (win::PeekKeyMessage, consumed whatever it is) and the answer is whether
  // it is U with Ctrl down. Never sets the flag.
  [[nodiscard]] bool UserBreak() const;

  // --- Table definitions: creating, deleting, renaming and restructuring
  //
  // Names. A table name given to these routines is confined to the
  // database: a relative name without ".." and drive letter, or, in a
  // directory database, an absolute path inside the database directory (in
  // a session opened on "", which has no directory of its own, any absolute
  // path without ".."); any other answers -QlnErr::InvalidFileName (last error 26 with the name). ".dat"
  // is added to a name without extension.
  //
  // Progress callbacks answer 1 to stop the operation.
  using TProgress = std::function<int16_t(int32_t Done, int32_t Total)>;

  // Creates an empty table file name with the columns of fields (one
  // column each, in order; a string of size 1 becomes a char column; an
  // auto-increment column's specification is the ID index definition, its
  // flag 8 makes that index unique, its size the first number; a calculated
  // or range-checked column takes its expression text as its
  // specification), its system indexes and, unless relFields is rfmNone,
  // the relation table of each of its first ten relation columns (not for
  // one whose relation table tmpl, an open relation, has already). language
  // is cut to 3 characters, password to 10; level outside 1..3 means 3. The
  // table is not left open. 0, or: -QlnErr::InvalidFileName; the language driver's
  // negative code; the column's (-59, -70, -73, -117, -143, -144); -144 an
  // unknown type; -145 an auto-increment column without specification;
  // -117 relation columns without auto-increment column; -QlnErr::TooManyOpenTables
  // (no last error) when no relation index is free; the ID index
  // definition's; -QlnErr::TableFileAlreadyExists (last error 72 with the path) when the
  // table's data file or a relation table's exists already (another
  // process may have that table open: it is never replaced); NewFile's.
  // Files made before a failure stay.
  [[nodiscard]] int16_t CreateRelation(const std::string& name, std::span<const QlnTypes::TQlnFieldSpec> fields,
                         std::string& language, std::string& password, uint32_t key, TRelFieldsMode relFields,
                         int16_t level, QlnRelation::TQlnRelation* tmpl = nullptr);

  // CreateRelation of a work table of the session's own at path, a place
  // its caller chose outside the database (its private directory, for
  // example; ".dat" added to a name without extension): no confinement,
  // since no outside input names it; no language driver, password or key;
  // no relation tables. -QlnErr::TableFileAlreadyExists (a file of that name is never
  // replaced), or CreateRelation's codes.
  [[nodiscard]] int16_t CreateWorkRelation(const std::string& path, std::span<const QlnTypes::TQlnFieldSpec> fields);

  // The files of a table, in deletion order: the data file, the file of
  // each index slot 1..IndexCount, the ".cin" file of a level-1 table with
  // more than 5 indexes, the auto-increment index, ".mmo", ".blb".
  static std::vector<std::string> TableFiles(QlnRelation::TQlnRelation& relation);

  // Deletes the table name (opened first, exclusively, when it is not open
  // in this session). -QlnErr::InvalidFileName; the open's negative code (-37 no such
  // table; another process's use of the table refuses the exclusive open);
  // then as the next.
  [[nodiscard]] int16_t DeleteRelation(const std::string& name, const std::string& password, uint32_t key, TRelFieldsMode mode,
                         std::span<const uint16_t> keepList);
  // Deletes the open table rltnIdx with its files and (rfmAll) the relation
  // tables of its relation columns, (rfmList) those of the columns not in
  // keepList. The table is closed at the last moment: its lock file keeps
  // other processes out while the files go. 0; -QlnErr::TableInUse (last error
  // 103) unless it was opened with ModeExclusive; -QlnErr::RelationHandleUsed;
  // -QlnErr::DeletionNotComplete (last error 155 with the data file's name) when a file or
  // relation table remains: NotDeleted lists what remains.
  [[nodiscard]] int16_t DeleteRelation(QlnServices::TQlnRltnIdx rltnIdx, TRelFieldsMode mode, std::span<const uint16_t> keepList);
  std::vector<std::string> NotDeleted;
  // A table has relation tables for its first MaxRelTables relation
  // columns.
  static constexpr size_t MaxRelTables = 10;
  // Renames the table oldName with all its files to newName, moving them
  // into newName's directory inside the database (which must exist):
  // 0; -QlnErr::InvalidFileName for either name; -QlnErr::TableAlreadyOpen when
  // it is open in this session; -QlnErr::TableFileAlreadyExists when a table newName exists;
  // the open's code; the rename's (-3, the files put back).
  [[nodiscard]] int16_t RenameRelation(const std::string& oldName, const std::string& newName, const std::string& password,
                         uint32_t key);

  // Restructures the open table rltnIdx to the columns of fields (an entry's
  // FieldNo names the old column, by visible field number, whose values
  // fill the new column; 0 a new, empty column), with langDriver, password,
  // key and level for the new table. The new table is built, filled and
  // checked as a temporary table, then replaces the old one through the
  // restructure journal (QlnRestructure): a failure or a killed process
  // leaves the old or the new table, whole. User indexes whose columns all
  // keep their data are built anew on the new columns under their old file
  // names. Relation tables go with the table (PrepareRelTables): a relation
  // column carried over keeps its relation table (renamed with its label),
  // a new one gets an empty one, and the old ones no column takes are
  // deleted. The table ends open under its old relation index and handle (the slot
  // closed and opened again). ValuesNotCarried counts the values of mapped
  // columns that could not be carried over (no conversion between the
  // types, a text cut to the new size, a failed conversion).
  // 0, or:
  // - QlnCode::RestructureFailed (-21): last error 66 without write access, 94 without
  //   two free relation indexes, 103 when another session uses the table
  //   or restructures it, 14 for a FieldNo beyond the old table's fields;
  //   the new structure is refused by CreateRelation (its last error); the
  //   temporary table cannot be made, filled, indexed or checked; a
  //   progress break (in every case the old table stays, unchanged, open);
  // - QlnCode::InvalidIndexDefinition (-18): CreateRelation answered -18;
  // - QlnCode::CannotDeleteRelation (-51): the swap could not be commited (the old table
  //   stays, open);
  // Once the swap is commited the change stands and the answer is 0 (a
  // caller told of a failure would restructure the new table again): a
  // rename or deletion of the swap that failed (a process holds an old
  // file open, say; last error 17) is finished by the next open of the
  // table; a table that does not open again at once (that, or its lock
  // file cannot be written) keeps its relation index, which no other open
  // takes, and opens at the next use of its handle (ReopenOwed); the last
  // error says why it did not open.
  [[nodiscard]] int16_t AlterRelation(QlnServices::TQlnRltnIdx rltnIdx, const std::string& langDriver,
                        const std::string& password, uint32_t key, int16_t level,
                        std::span<const QlnTypes::TQlnFieldSpec> fields, const TProgress& progress);
  int32_t ValuesNotCarried = 0;
  // Opens the table that a commited restructure left closed in slot
  // rltnIdx (see AlterRelation) under that index and handle: true when it
  // is open now; false when the slot owes no reopen, or the open failed
  // (its last error; the slot stays reserved for the next try).
  [[nodiscard]] bool ReopenOwed(QlnServices::TQlnRltnIdx rltnIdx);
  // Forgets the reopen slot rltnIdx owes (its handle is closed): true when
  // it owed one.
  bool ForgetReopen(QlnServices::TQlnRltnIdx rltnIdx);
  // Whether slot rltnIdx owes a reopen (see ReopenOwed).
  bool OwesReopen(QlnServices::TQlnRltnIdx rltnIdx) const {
    return rltnIdx >= 1 && rltnIdx <= owedReopens_.size() && owedReopens_[rltnIdx - 1].has_value();
  }

  // Whether a value of a column of type srcType can fill a column of type
  // dstType (the classes of QlnDataFile::A_Norm): the same class; text,
  // numeric and wide string among each other; a memo or wide memo from
  // text, numeric, wide string, memo or wide memo; a link or relation
  // column from text.
  static bool CanConvert(uint8_t srcType, uint8_t dstType);
  // The map of every shown column of table dstHdl (not auto-increment
  // columns unless includeAutoInc) to the column of table srcHdl with the
  // same label, when CanConvert. Handles of this session's open tables;
  // another handle gives an empty map.
  void BuildFieldMap(int16_t srcHdl, int16_t dstHdl, TFieldMap& map, bool includeAutoInc);
  // Copies the mapped values of srcHdl's record buffer into dstHdl's: pass
  // 1 every entry but link and relation columns fed from text, passes 2 and
  // 3 the entries whose destination is calculated (their values stay the
  // source's), pass 3 also the link and relation columns fed from text
  // (looked up by it). Memo and blob values are written to the
  // destination's files. Answers the number of values not carried over;
  // a memo or blob value that cannot be read or written stops the copy
  // with failed set to the file's negative code (failed is left alone
  // otherwise).
  int32_t CopyFields(int16_t srcHdl, int16_t dstHdl, const TFieldMap& map, uint16_t pass, int16_t& failed);
  // Appends the records of srcHdl, in record order, converted by map (by
  // names when nullptr) to dstHdl, those that satisfy condition (token
  // code; empty: all): the number appended. Auto-increment values are kept
  // when both tables have the column under the same label and dstHdl is
  // empty. result: 0; the lock's, read's or append's code, or the
  // commit's (3: the access was undone); 1 when progress
  // asked to stop (the break flag is cleared at the end). With
  // useTransaction a break or failure rolls the destination back.
  // ValuesNotCarried counts the values not carried over.
  [[nodiscard]] int32_t CopyRecords(int16_t srcHdl, int16_t dstHdl, const std::string& condition, const TFieldMap* map,
                      bool useTransaction, bool keepAccess, int16_t& result, const TProgress& progress);

  // A column reference "table.field" or "field" among the open tables of
  // relations: true with rltnIdx and fieldNo (visible field number) set.
  // With a table name: rltnIdx is that table's index (0 when not open),
  // fieldNo the relation's answer, success when the table is in relations
  // and fieldNo > 0. Without: the lowest index of relations that has it.
  [[nodiscard]] bool FindField(const std::string& name, QlnServices::TQlnRltnIdxSet relations, QlnServices::TQlnRltnIdx& rltnIdx,
                 int16_t& fieldNo);
  // The journal of a restructure of the table at path (the data file's
  // name) is brought to an end (QlnRestructure::Recover); OpenRelation
  // calls it before every open: 0 or the recovery's code.
  [[nodiscard]] int16_t RecoverRestructure(const std::string& path, int32_t maxTries);
  // Whether the journal of a restructure of the table at path exists.
  bool RestructureUnderWay(const std::string& path);
  // The pauses an open waits for a restructure under way in another
  // process (the lock files' pause each).
  static constexpr int32_t RestructureWaitTries = 150;

 private:
  // A 64-bit monotonic millisecond count: the installed clock's 32-bit coarse
  // tick count extended by adding the (unsigned, so wrap-proof) difference of
  // successive readings.
  uint64_t NowMs();

  // Table definitions. ConfineTableName: the path of a table name that
  // stays inside the database (".dat" added), false for any other;
  // RefuseName: true, with last error 26, for such a name. CreateTable:
  // CreateRelation on a path made by the session. RestructureJournal: the
  // journal of a restructure of the table at path and the file system of
  // the table's files.
  [[nodiscard]] bool ConfineTableName(const std::string& name, std::string& path) const;
  [[nodiscard]] bool RefuseName(const std::string& name, std::string& path);
  [[nodiscard]] int16_t CreateTable(const std::string& path, std::span<const QlnTypes::TQlnFieldSpec> fields,
                      std::string& language, std::string& password, uint32_t key, TRelFieldsMode relFields,
                      int16_t level, QlnRelation::TQlnRelation* tmpl);
  std::string RestructureJournal(const std::string& path, vlFileSystem::TvlFileSystem*& dataFs) const;
  // Creates the empty relation table at path of a relation column of the
  // table owner (its file name) to the table target ("@": owner itself):
  // its two link columns, language and level. 0 or CreateTable's code
  // (last error set with the path).
  [[nodiscard]] int16_t CreateRelTable(const std::string& path, const std::string& owner, const std::string& target,
                         const std::string& language, int16_t level);
  // CopyRecords, collecting with digests the digest of every appended
  // record (RecordDigest).
  [[nodiscard]] int32_t CopyRecordsInto(int16_t srcHdl, int16_t dstHdl, const std::string& condition, const TFieldMap* map,
                          bool useTransaction, bool keepAccess, int16_t& result, const TProgress& progress,
                          std::vector<uint64_t>* digests);
  // A digest of the record buffer of relation with the contents of its
  // memo and blob values (read from their files).
  static uint64_t RecordDigest(QlnRelation::TQlnRelation& relation);
  // The relation tables of the new structure of a restructure of old into
  // temp (both open; fields its new columns; dir the directory of their
  // files, on fs): each new relation column (the first MaxRelTables)
  // takes the old relation table of its source column, else an old one of
  // its name that no column takes, else a new empty one. One taken under
  // its name stays; one taken under a new name is copied, and a new one
  // made, under a temporary name that journal lists; moves receives their
  // renames into place, drops the files of the old relation tables that
  // go (those taken under a new name, without their user indexes, which
  // stay for the copy; those no column takes, whole). 0, or
  // QlnCode::RestructureFailed with the last error set (a new table's name
  // taken by a file that is no relation table of old: 72). The old
  // relation tables that are copied or go are closed first (closed is set
  // when one was open).
  [[nodiscard]] int16_t PrepareRelTables(QlnRelation::TQlnRelation& old, QlnRelation::TQlnRelation& temp,
                           std::span<const QlnTypes::TQlnFieldSpec> fields, const std::string& dir,
                           const std::string& language, vlFileSystem::TvlFileSystem& fs,
                           QlnRestructure::TJournal& journal, std::vector<std::pair<std::string, std::string>>& moves,
                           std::vector<std::string>& drops, bool& closed);
  // The table reopened after a restructure at index now goes back to its
  // former index (and is primary again when it was).
  void MoveRelationBack(QlnServices::TQlnRltnIdx now, QlnServices::TQlnRltnIdx former, bool primary);
  // Copies one mapped value (CopyFields): 0 carried over, 1 not carried
  // over (no conversion, cut, refused, a damaged chain), or the negative
  // code of a memo or blob file that could not be read or written.
  [[nodiscard]] int16_t CopyValue(QlnRelation::TQlnRelation& src, uint16_t srcColumn, QlnRelation::TQlnRelation& dst,
                 uint16_t dstColumn);

  // A table name of a directory database without directory lies in the
  // database directory (the relation would take it from the current one).
  std::string TablePath(const std::string& name) const;
  // The handle of the lowest free relation index, 0 when none (or while
  // the engine is not loaded).
  [[nodiscard]] int16_t FreeHandle() const;
  // Slots: relation index i in relations_[i - 1].
  void SetRelation(QlnServices::TQlnRltnIdx rltnIdx, std::unique_ptr<QlnRelation::TQlnRelation> relation);
  // Takes the relation out of the relation handle table and out of its slot
  // without freeing it: the caller owns it; the slot becomes empty.
  std::unique_ptr<QlnRelation::TQlnRelation> RemoveRelation(QlnServices::TQlnRltnIdx rltnIdx);
  // RemoveRelation, and frees the relation.
  void FreeRelation(QlnServices::TQlnRltnIdx rltnIdx) { RemoveRelation(rltnIdx); }
  // The relation that owns the lock file of relation rltnIdx.
  QlnRelation::TQlnRelation* BaseOf(QlnServices::TQlnRltnIdx rltnIdx) const;
  // Runs step on the base relation of each open table of the set in
  // ascending order; stops at the first non-zero result.
  template <class Step>
  [[nodiscard]] int16_t ForEachBase(QlnServices::TQlnRltnIdxSet relations, Step step);
  // The open tables in shared mode that hold read or write access: the
  // ones a keep-alive pass signals.
  QlnServices::TQlnRltnIdxSet SignalledTables() const;
  // Sends signal to the lock file of each table of the set.
  void SignalAlive(QlnServices::TQlnRltnIdxSet tables, int32_t signal);
  // The relation index of a handle of this session, 0 for another's.
  QlnServices::TQlnRltnIdx OwnIdx(uint16_t rltnHdl) const;
  // The relation table beside the table (its path as OpenRelation takes it):
  // the relation's name for the label of the column.
  std::string RelTablePath(const QlnRelation::TQlnRelation& relation, uint16_t column) const;
  // The relation table of a relation column: its index, 0 when not open.
  QlnServices::TQlnRltnIdx RelTableIdx(const QlnRelation::TQlnRelation& relation, uint16_t column);
  // The link index of link column c of relation: the first index whose
  // first part is the column and that has no second part or one of the
  // linked record number; 0 when none.
  static uint8_t LinkColumnIndex(QlnRelation::TQlnRelation& relation, uint16_t c);
  // The open relation of an index, nullptr for none.
  QlnRelation::TQlnRelation* LiveRelation(QlnServices::TQlnRltnIdx rltnIdx) const {
    return IsValidRltnIdx(rltnIdx) ? GetRelation(rltnIdx) : nullptr;
  }
  // Re-reads chain entries from..Count after entry from changed: false on
  // a read error or when an entry finds no record.
  [[nodiscard]] bool ReReadFrom(uint8_t from);
  // Copies the memo read last into memo column field of relation.
  [[nodiscard]] int16_t AssignMemo(QlnRelation::TQlnRelation& relation, uint16_t field);

  // The link tree build (CheckLinkFiles).
  bool Attach(QlnServices::TQlnRltnIdx child, QlnServices::TQlnRltnIdx master, uint8_t linkIndex,
              const QlnDataFile::TIndexVector& key);
  void ApplyStatLinks();
  void ColumnPasses(QlnServices::TQlnRltnIdx from);
  bool RelationColumnPass(QlnServices::TQlnRltnIdx from);
  bool LinkColumnPass(QlnServices::TQlnRltnIdx from);
  bool ReverseLinkColumnPass(bool primaryOnly);

  std::string location_;
  std::array<std::unique_ptr<QlnRelation::TQlnRelation>, 64> relations_;
  // The tables commited restructures left closed, by slot (ReopenOwed):
  // FreeHandle passes their slots over.
  struct TOwedReopen {
    std::string path, password;
    uint32_t key = 0;
    uint16_t mode = 0;
    bool primary = false;
  };
  std::array<std::optional<TOwedReopen>, 64> owedReopens_;
  QlnServices::TQlnRltnIdx primary_ = 0;
  std::vector<TStatLink> statLinks_;
  uint16_t tempLinks_ = 0;
  uint16_t keepLinks_ = 0;
  int16_t linkError_ = 0;
  QlnServices::TQlnRltnIdxSet checkedSet_ = 0;  // links resolved
  QlnServices::TQlnRltnIdxSet virtualSet_ = 0;
  QlnServices::TQlnRltnIdxSet mayLackRow_ = 0;
  QlnServices::TQlnRltnIdxSet presentSet_ = 0;  // open at the last tree build
  QlnServices::TQlnRltnIdxSet treeSet_ = 0;
  QlnServices::TQlnRltnIdxSet unlinked_ = 0;    // during a tree build
  QlnServices::TQlnRltnIdxSet specSet_ = 0;     // of the relation specification
  bool haveTick_ = false;
  uint32_t lastTick_ = 0;
  uint64_t nowMs_ = 0;
  std::optional<uint64_t> lastKeepAlive_;  // empty: never sent
  TRelRec relRec_;

  // --- Slot generations (see TSlotGenerations)
 public:
  uint32_t SlotGeneration(QlnServices::TQlnRltnIdx rltnIdx) const {
    return rltnIdx < generations_->Slot.size() ? generations_->Slot[rltnIdx] : 0;
  }
  std::weak_ptr<const TSlotGenerations> Generations() const { return generations_; }

 private:
  // Slot rltnIdx changes; 0: every slot.
  void NextGeneration(QlnServices::TQlnRltnIdx rltnIdx) {
    for (size_t i = 0; i < generations_->Slot.size(); ++i)
      if (rltnIdx == 0 || i == rltnIdx) ++generations_->Slot[i];
  }
  std::shared_ptr<TSlotGenerations> generations_ = std::make_shared<TSlotGenerations>();

  // The innermost read access (TQlnReadAccess registers itself).
  friend class TQlnReadAccess;
  TQlnReadAccess* readAccess_ = nullptr;
};

// The session of a relation handle ((handle shr 8) + 1) makes that relation
// primary; a handle <= 0, or one whose session does not exist, does nothing.
void SetPrimFile(int16_t rltnHdl);
// That session's ChangeFile; -QlnErr::RelationHandleUsed when it does not exist.
[[nodiscard]] int16_t ChangeFile(int16_t rltnHdl);

// Copies the current record of relation srcHdl into the record buffer of
// dstHdl, columns matched by labels (auto-increment columns included;
// CopyFields' three passes); nothing is written to the table. The
// expression language's record copy (QlnTableBuiltIns::SetRecord),
// installed by Initialization. Handles that name no open table do nothing.
void DoSetRecord(int16_t srcHdl, int16_t dstHdl);

// Puts the value of column from of the master's record buffer into column
// to of the detail's record rec as that column takes a value: how a link
// carries a master's value to its detail. False when the column cannot
// hold it exactly (a text longer than the column, a fraction in a whole
// number, a number beyond the column's range); the column then holds what
// it took.
[[nodiscard]] bool TakeLinkValue(const QlnDataFile::TQlnDataFile& master, uint16_t from,
                                 const QlnDataFile::TQlnDataFile& detail, uint8_t* rec, uint16_t to);

// Called by the engine's load and unload (EngineLoad), once each.
// Initialization also seeds the process's random generator from the clock,
// so that sessions of two processes draw different connection ids.
void Initialization();
void Finalization();

}  // namespace QlnSession
