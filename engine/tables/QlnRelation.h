// The open table (relation): the process-wide relation handle table, the
// relation object with its life (create, open, close, rename, empty), its
// table locking through the lock file, field value conversion between the
// record form of a column and the generic forms the layers above exchange,
// the field specification of a column, and the legacy value buffer.
//
// Relation handles. handle = (session handle - 1) * 256 + relation index,
// relation index 1..62 (0: none). The table DF has 6400 slots, so session
// handles 1..25 have handles; a handle outside 1..6400 is never stored nor
// read (SetRelation refuses it, GetRelation answers nullptr). DF does not
// own the relations. A relation not registered yet has relation index 0;
// it is its own base and has no lock-set entries.
//
// Lock-file login codes. TQlnLockFile::LogIn answers 0 or a negated code,
// the relation's own LogIn answers 107 for a missing connection id and 103
// for an exclusive open in a container that another session shares; Open
// maps either by its absolute value to the relation code it answers and
// records as the last error:
//   5 -> -115 (no write access)   107 -> -107 (invalid connection id)
//   6 -> -110                     7 -> -141      8 -> -142
//   3 -> -3                       103 -> -103 (table in use)
//   any other -> -106
//
// Errors. Operations answer 16-bit codes (0 or a negated engine error
// number) and set the session's last error where stated. Opening a table
// is all or nothing: a failed Open gives back the read lock and the lock-
// file login it took and leaves every file closed.
//
// Safety. Index names come from the data file header and from callers; a
// name with "\", "/", ":" or ".." is refused (IsSafeIndexName), so no file
// outside the table's directory is ever opened, created or deleted as an
// index. A password given before Open (Password) is checked before Open
// writes anything. Close cuts the data file after its last record only when
// this relation changed the record count (RecordCountChanged).
//
// Parts that the record layer, the journal, navigation and the full-text
// list add are reached through the hooks of TRelationHooks (Hooks); an
// empty hook skips its step.
//
// Thread rules: the engine's (QlnServices.h): one thread at a time; DF is
// not locked.
//
// Generic formats (the caller's buffer):
//   0 gfNative       the column's own form (per type, see FieldToGeneric)
//   1 gfInteger      signed 32-bit integer
//   2 gfDouble       double; dates and timestamps as the run-time library's
//                    TDateTime (days since 30 December 1899)
//   3 gfText         zero-terminated 8-bit text, at most BufSize - 1 characters
//   4 gfShortString  length byte and at most 255 characters
//   5 gfWideText     zero-terminated UTF-16 text
//   6 gfInt64        signed 64-bit integer
// Which formats a column type accepts is listed in QlnRelationFields.cpp; any
// other answers false and changes nothing. Texts are Windows-1252; level-1
// tables convert from and to OEM on the way.
//
// Buffers are the caller's: FieldToGeneric never writes more than BufSize
// bytes (a buffer too small for the format answers false), GenericToField
// reads a zero-terminated text up to its terminator and a short string up
// to its length byte.
//
// 64-bit integer columns keep their whole range: a value that does not fit
// the 32-bit format answers false instead of being cut.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/QlnBTree.h"
#include "foundation/QlnBlobFile.h"
#include "foundation/QlnFTIndex.h"
#include "foundation/QlnMarks.h"
#include "foundation/QlnNet.h"
#include "foundation/QlnServices.h"
#include "foundation/QlnVariant.h"
#include "tables/Qln00.h"
#include "tables/QlnDataFile.h"
#include "tables/QlnTypes.h"

namespace QlnRelation {

enum TGenericFormat : uint16_t {
  gfNative = 0,
  gfInteger = 1,
  gfDouble = 2,
  gfText = 3,
  gfShortString = 4,
  gfWideText = 5,
  gfInt64 = 6,
};

// Value points to the column's bytes in a record (its null-flag byte
// follows the value). IsNull tells whether the field holds no value: an
// empty text, memo or blob, a date of 0, or the null-flag byte saying so.
bool FieldToGeneric(const uint8_t* Value, const QlnDataFile::TColumnDefinition& Definition, int Level,
                    void* Buffer, int BufSize, bool& IsNull, uint16_t Format);
// Stores Source in the form Format into the column's bytes at Dest and sets
// its null-flag byte from IsNull. False (nothing stored) when the format
// does not fit the type or the value cannot be read or does not fit the
// column. An unreadable enumeration or GUID text raises rtl::EConvertError.
bool GenericToField(const void* Source, bool IsNull, uint16_t Format, uint8_t* Dest,
                    const QlnDataFile::TColumnDefinition& Definition, int Level);

// The field specification of a column; the relation completes it.
void ColumnDefToFieldSpec(const QlnDataFile::TColumnDefinition& Definition, QlnTypes::TQlnFieldSpec& Spec);

// A value record to and from the legacy value buffer (texts of at most 255
// characters).
void QlnVariantGetOldBriskVariable(const QlnVariant::TQlnVariant& V, uint16_t& TypeCode,
                                   QlnDataFile::TOldBriskVariable& Value);
void QlnVariantSetOldBriskVariable(QlnVariant::TQlnVariant& V, uint16_t TypeCode,
                                   const QlnDataFile::TOldBriskVariable& Value);

// --- Relation handles

using QlnServices::TQlnRltnIdx;
using QlnServices::TQlnRltnIdxSet;

constexpr int16_t MaxRelationHandles = 6400;
constexpr TQlnRltnIdx MaxRltnIdx = 62;
constexpr int16_t MaxSessionHandle = 25;

// Counts every index made or deleted in this process: a change of a
// table's definitions that its slot, record and column count do not show.
// What is kept from a table's definitions compares it.
uint64_t IndexDefinitionSerial();

// The runs of a condition that the index choices of this process made to
// learn the key ranges it gives (CheckIndexAutomatik, UseIndexAutomatik):
// read by the tests that guard how often a choice runs its condition.
uint64_t IndexChoiceRuns();

// The reason a caller gives when it drops the answer of EndWrite for an
// access that wrote nothing: a commit that fails loses nothing.
inline constexpr char AccessWroteNothing[] = "the access wrote nothing, so a commit that fails loses nothing";

// The reason a caller gives when it drops the answer of closing the
// transaction journal: its writes reach the file as they are made, so the
// close only lets the handle go.
inline constexpr char JournalWritten[] = "the journal's writes reached its file as made: closing loses nothing";

class TQlnRelation;

class TRelationList {
 public:
  // Pure arithmetic in 16 bits; no check.
  static int16_t CalcRltnHdl(int16_t SessionHandle, TQlnRltnIdx RltnIdx);
  static TQlnRltnIdx GetRltnIdx(int16_t Handle) { return static_cast<TQlnRltnIdx>(Handle & 0xFF); }
  static int16_t GetSessionHandle(int16_t Handle) {
    return static_cast<int16_t>((static_cast<uint16_t>(Handle) >> 8) + 1);
  }
  // The handle of the lowest free relation index 1..62 of the session; 0
  // when all are taken or the session has no slots (outside 1..25).
  int16_t GetFreeHandle(int16_t SessionHandle) const;
  // nullptr for an empty slot or a handle outside 1..6400.
  TQlnRelation* GetRelation(int16_t Handle) const;
  TQlnRelation* GetSessionRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const;
  // False, nothing stored, for a handle outside 1..6400.
  bool SetRelation(int16_t Handle, TQlnRelation* Relation);
  // Empties the slot; the relation is not freed.
  void RemoveRelation(int16_t Handle);
  // 1..6400, the slot used and its relation open (its data file).
  bool IsValidRltnHdl(int16_t Handle) const;
  bool IsValidRelation(int16_t SessionHandle, TQlnRltnIdx RltnIdx) const;

 private:
  std::array<TQlnRelation*, MaxRelationHandles + 1> slots_{};
};

// The process-wide table; created by Initialization, freed by Finalization
// (counted), not the relations in it.
extern TRelationList* DF;
void Initialization();
void Finalization();

// Follows BaseRltn from relation to relation to the one that owns the lock
// file; handle 0 (and a handle whose relation is not in DF) unchanged.
int16_t GetBaseRltn(int16_t Handle);
// Whether Handle names an open relation (TRelationList::IsValidRltnHdl)
// and Field one of its columns, 1..its column count.
bool ValidAccess(int16_t Handle, uint16_t Field);

// --- Procedure variables, filled by the cursor unit; an empty one is not
// called.
using TSetDirtyBrowsersProc = std::function<void(int16_t SessionHandle, TQlnRltnIdx RltnIdx, int16_t CursorHdl)>;
using TReplaceMarksProc = std::function<void(int16_t RltnHdl, int32_t Deleted, int32_t Moved)>;
using TRelationEmptiedProc = std::function<void(int16_t RltnHdl)>;
extern TSetDirtyBrowsersProc SetDirtyBrowsers;
extern TReplaceMarksProc ReplaceMarks;
extern TRelationEmptiedProc RelationEmptied;

// --- The relation

enum ZugriffsArt : uint8_t { NummerZgr, MarkZgr, IndexZgr, SortZgr };
enum TChangeType : uint8_t { mtEdit, mtDelete, mtAppend };

using TQlnRecordChangeEvent = std::function<void(TChangeType ChangeType, int32_t RecNo)>;
using TQlnRelationLocksEvent = std::function<int16_t(TQlnRltnIdxSet RltnSet, bool ForWrite)>;
using TQlnRelationSwitchPrimFileEvent = std::function<int16_t(int16_t RltnHdl)>;
using TQlnRelationRestorePrimFileEvent = std::function<void()>;

inline constexpr std::string_view MmoExt = ".mmo";
inline constexpr std::string_view BlbExt = ".blb";
inline constexpr std::string_view InrExt = ".inr";
inline constexpr std::string_view IdExt = ".id";
inline constexpr std::string_view TmpExt = ".$$$";
inline constexpr std::string_view TmpIndExt = ".$$";

// The key buffer and range keys: the record number, then up to 256 key
// bytes.
using TKeyBuffer = Qln00::TIndexInfo;

struct TIDInfo {
  int32_t Key = 0;
  std::string Text;
};

// Steps that the record layer, the journal, navigation and the full-text
// list provide; each empty hook skips its step. Codes as the step's own (0
// or negative). Initialization sets LoadFullTextFile to the loader of the
// table's full-text list (QlnFTIndex).
struct TRelationHooks {
  std::function<int16_t(TQlnRelation&)> LoadFullTextFile;
};
extern TRelationHooks Hooks;

class TQlnRelation final : public Qln00::TKeyTable {
 public:
  // Every constructor needs Services with both file systems set (an
  // assertion, rtl::EAssertionFailed naming this unit).
  // A base relation on the services' lock file system.
  explicit TQlnRelation(QlnServices::TQlnServices* Services);
  // The structure of Source for a new table file at Level (1..3; another
  // value takes Source's level); its lock file has no callbacks.
  TQlnRelation(const TQlnRelation& Source, int16_t Level, QlnServices::TQlnServices* Services);
  // A derived relation on Base: shares Base's lock, memo, blob and index
  // files; its own data file is opened as a view by the session.
  TQlnRelation(TQlnRelation& Base, QlnServices::TQlnServices* Services);
  // A derived relation takes the state of its table again, as Base reads
  // it now (after writes through Base or another session): the record
  // count and header of its view, and its own temporary indexes built
  // anew on the records as they are (in the same slots while no other
  // index took one). Only for a derived relation of Base (assertion).
  void FollowBase(TQlnRelation& Base);
  ~TQlnRelation();
  TQlnRelation(const TQlnRelation&) = delete;
  TQlnRelation& operator=(const TQlnRelation&) = delete;

  // RltnIdx, Services, DataFile and OnSendFiles: see Qln00::TKeyTable.
  uint8_t IdIndex = 0;
  uint8_t CurIndex = 0;
  uint8_t LinkIndex = 0;
  uint8_t SysIndexCount = 0;
  uint16_t LinkActive = 0;
  QlnDataFile::TIndexVector LinkVector{};
  ZugriffsArt AccessKind = NummerZgr;
  bool IdIndexOption = false;
  int16_t BaseRltn = 0;
  uint16_t IndexCount = 0;
  // The file names of the index slots 0..15 (slot 0 the auto-increment
  // index); the index layer keeps its file objects beside them.
  static constexpr size_t IndexSlots = QlnDataFile::MaxIndexNames + 1;
  std::array<std::string, IndexSlots> IndexNames;
  std::shared_ptr<QlnFTIndex::TFullTextIndexes> FullTextIndexes;
  // The list file as StoredFullTextList last read it, with what it was
  // read under.
  struct TStoredFullTextList {
    QlnFTIndex::TFullTextIndexes List;
    uint64_t Generation = 0;
    int32_t UpdateCounter = 0;
  };
  std::unique_ptr<TStoredFullTextList> StoredFullText;
  std::shared_ptr<QlnBlobFile::TQlnMemoFile> MemoFile;
  std::shared_ptr<QlnBlobFile::TQlnBlobFile> BlobFile;
  TKeyBuffer KeyBuffer{};
  std::unique_ptr<TKeyBuffer> RangeStart;
  std::unique_ptr<TKeyBuffer> RangeEnd;
  QlnMarks::MarkList Marks;
  // Where the walk in mark order stands in Marks (0-based), so that a
  // record marked twice is passed, not met again.
  int32_t MarkAt = 0;
  uint16_t OpenMode = 0;
  bool HasLinks = false;
  bool IsRelTable = false;
  // Records read from the data file since the relation was made (a
  // statistic: how much a walk read; nothing depends on it).
  int64_t RecordsRead = 0;
  // Keys stepped to one at a time under index access (NaechsteRecNr), and
  // index keys made from records (KeyOf): statistics too.
  int64_t IndexSteps = 0;
  int64_t KeysMade = 0;
  // Looks for the journal replay owed (ReplayOwedJournal), a statistic too.
  int64_t ReplayLooks = 0;
  TQlnRltnIdxSet LinkedRltns = 0;
  static constexpr size_t IDInfoCacheSize = 50;  // link texts kept (GetLinkString)
  std::array<TIDInfo, IDInfoCacheSize> IDInfos;
  uint16_t IDInfoPos = 0;
  bool TempResult = false;
  int32_t FlushCounter = 0;
  std::vector<TQlnRecordChangeEvent> Listeners;
  TSetDirtyBrowsersProc SetDirtyBrowsersProc;
  TQlnRelationLocksEvent OnAcquireLocks;
  TQlnRelationLocksEvent OnReleaseLocks;
  TQlnRelationSwitchPrimFileEvent OnSwitchPrimFile;
  TQlnRelationRestorePrimFileEvent OnRestorePrimFile;
  std::shared_ptr<QlnNet::TQlnLockFile> LockFile;
  std::shared_ptr<QlnStream::TQlnStream> Journal;
  // The password the caller knows; when set, Open refuses another stored
  // password with -38 before anything is written.
  std::optional<QlnString::Str10> Password;
  // Set by every change of the data file's record count (the record layer
  // calls RecordCountChanged): EndWrite brings the count into the lock file
  // first, and Close cuts the file only after such a change.
  void RecordCountChanged() { countChanged_ = flushPending_ = true; }

  // --- Handles
  int16_t GetRltnHdl() const;
  void SetRltnIdx(TQlnRltnIdx Index) { RltnIdx = Index; }
  bool GetActive() const { return DataFile && DataFile->GetIsOpen(); }

  // --- Life
  void DetermineDataFileSystem();
  std::string GetPhysicalDirectory();
  int16_t NewFile();
  int16_t NewMemoFile();
  int16_t NewBlobFile();
  // 0 or a positive lock-file code (see the mapping at the top); 103 for
  // an exclusive open in a container while another session has the table
  // open, and for any open while a session of another process holds it
  // exclusively. In a container the data file's exclusive sharing keeps
  // out only this process, so an exclusive open there stays logged in to
  // the lock file for as long as the table is open and holds the table
  // there (TQlnLockFile::HoldExclusive, a byte-range lock beyond the lock
  // file's data: its byte layout is unchanged); its NetMode is false, so
  // its own reads and writes do no lock-file work. Every shared login
  // looks for such a holder (RefuseExclusiveHolder) and leaves again. On a
  // directory database the operating system's file sharing keeps the
  // others out. A holder that dies gives the table back with its locks.
  int16_t LogIn();
  // Opens the table named in DataFile with OpenMode, Password and the data
  // file's Key: 0, or a negative code with the last error set: -37 missing
  // file (nothing touched), the mapped login codes (-103 for an exclusive
  // open in a container while another session has the table open, or for
  // any open while another process holds it exclusively), the
  // lock's, the data
  // file's (-38 a wrong password or key), the language driver's, -2 an
  // unsafe index name or a damaged header (memo references of the old short
  // form among them), -31 memo file, -111 blob file, -1 journal replay.
  // Only for a closed base relation (assertion); a derived relation's data
  // file is opened as a view of its base's.
  int16_t Open();
  // The data file's close code; else -3 (last error 3) when the close's
  // write access, or one left open, could not be committed (the container
  // undid it) or its gathered records could not be written; else the memo
  // or blob file's close code. The table is closed
  // in any case. A base relation removes temporary and damaged indexes and
  // cuts the file when it is the table's only user; a derived one removes
  // its ".$$$" indexes and leaves the shared files open.
  [[nodiscard]] int16_t Close();
  // Renames every file of the table (an empty extension keeps the old
  // one) and opens it again (a closed table is opened first). With a
  // directory in NewName the files move there, the user indexes with
  // them under their own names; the caller confines that directory to the
  // database, and a container moves nothing between its directories.
  // Answers Open's code, or -3 (last error 3 with the file name) after the
  // files already renamed were put back and the table reopened under its
  // old name.
  int16_t Rename(const std::string& NewName);
  // No record visible through the current access.
  bool Empty();
  // Whether emptying a table waits only for the other sessions' locks, or
  // needs the table to itself.
  enum class TClearUsers { Shared, OnlyUser };
  // 0; 103 (nothing touched) when another session holds a lock on the
  // table, or with OnlyUser when another session (of any process) has it
  // open; else the first failing step's engine error number (positive, as
  // for every change of records) after all steps ran; 3 when the write
  // access could not be committed (the container undid it: nothing was
  // emptied).
  [[nodiscard]] int16_t ClearDat(TClearUsers users = TClearUsers::Shared);
  void Error(int16_t Code, const std::string& Description) override;
  // Record and index counts into the lock file.
  [[nodiscard]] int16_t FlushNet();

  // --- Locking: every operation goes to the base relation's lock file (a
  // derived relation holds the base's object), registered or not; the
  // lock-set entries are kept only for a registered relation (RltnIdx > 0).
  // Both replay first, under the write lock, a journal that an access of
  // this session left when it could be neither settled nor replayed
  // (SettleReplacements): until that replay succeeds they answer its
  // failure, and so does every read of a record.
  int16_t WaitRead();
  int16_t WaitWrite();
  // Whether reads of the table may run under a look at its lock file (its
  // byte lock held, no semaphore): a shared table on the operating
  // system's files (a container's read may wait for its writer, which may
  // wait for the byte lock).
  bool MayLook() const;
  [[nodiscard]] int16_t EndRead();
  // The end of the outermost write access writes the keys of the records
  // it replaced and lets the journal go (SettleReplacements), then commits
  // the changes (the data file system's CommitNow) before the table's write
  // lock goes: 3 (last error 3) when either failed and the changes were
  // undone, else 0: the changes stand. What fails after the commit point
  // is no failure of the access: a replaced chain that cannot be freed
  // stays as unused space, and a release of the lock that the lock file
  // cannot take is owed (given back at the next lock call, liveness pass,
  // keep-alive or close of the table). An access that the file system
  // undid before its end (AccessUndone) is forgotten first
  // (ForgetUndoneWrites): nothing the relation kept of it is written, and
  // the answer is 3.
  [[nodiscard]] int16_t EndWrite();
  bool CheckRead();
  // One attempt at the write lock: when it is taken, a write access that
  // EndWrite ends, like WaitWrite's, which first replays a journal owed as
  // WaitWrite does; false, with the access ended and the replay's last
  // error, when that replay fails.
  bool CheckWrite();
  bool Check1Write();
  // Whether this relation is inside a write access (WaitWrite, CheckWrite
  // or Check1Write not yet ended by EndWrite). A change made inside one may
  // leave its flushing to the outermost EndWrite (AppendRec without Flush,
  // ReplaceRecord without Notify).
  bool InWriteAccess() const { return writeDepth_ > 0; }
  // What every read begins with outside a write access: the journal replay
  // owed (ReplayOwedJournal), which takes the write lock, so a read under a
  // look at the lock file (which no write may join) settles it first. 0, or
  // the replay's code. A relation that owns its journal and owes nothing
  // (every read of a walk) answers without looking for the owner.
  int16_t ReplayOwedForRead() { return InWriteAccess() || (!derived_ && !replayOwed_) ? 0 : ReplayOwedJournal(); }
  // The outermost write access holds the data file system's own commits
  // (vlFileSystem::HoldCommits) until its EndWrite commits, so that a
  // failure anywhere in it undoes all of it (a transaction's included).
  // An access that a caller keeps between its calls (a table lock, a
  // commit lock) gives the hold up here: other processes may then use the
  // container between those calls, and a failure undoes only what came
  // after the last commit, as the caller's access allows.
  void LetCommitsPass();
  int16_t CheckEdit();
  int16_t EndEdit();
  // Whether the current record may be changed, without taking its edit
  // mark (the test of ReplaceRecord and DelRec): 0, or the error number
  // with the last error set.
  [[nodiscard]] int16_t TestEditLock();
  int16_t IncWaiters();
  int16_t DecWaiters();
  int32_t NetUsers();
  bool MustUpdate(int32_t& UpdateCounter, int32_t& RecordCount, uint16_t& IndexCount);
  int16_t TestEdit(int32_t OldRecNo, int32_t NewRecNo);
  int16_t SetFlag(QlnNet::Flags Flag, bool Take, bool CountUpdate);
  int16_t AcquireLock(bool ForWrite) { return ForWrite ? WaitWrite() : WaitRead(); }
  // The last error of a lock this relation did not get, from the code the
  // wait answered: "in use" (103) for a table that stayed busy (-103); a
  // lock file that could not be written or read said so when it failed
  // (last error 3), and that stays. LockRefused() after a CheckWrite or
  // Check1Write that took nothing (the lock file's CheckFailure; an owed
  // replay that failed keeps its own last error).
  void LockRefused(int16_t Code);
  void LockRefused();
  // EndWrite or EndRead.
  [[nodiscard]] int16_t ReleaseLock(bool ForWrite) { return ForWrite ? EndWrite() : EndRead(); }
  // The result of UpdateFile when another session changed the table, else 0.
  int32_t CheckUpdate();
  void UpdateFile(int32_t UpdateCounter, int32_t RecordCount, uint16_t IndexCount);
  // The lock file's dead-session callback: a dead writer's access is put
  // right (RecoverDeadWriter), else a journal left behind is replayed.
  int16_t CheckDeadSession();
  void RegisterLock(bool ForWrite);
  void UnregisterLock(bool ForWrite);
  void LockSendFiles();

 public:
  // --- Index files: slots, opening and naming

  // Slot 0 the auto-increment index, slot 1 the ID index (both only with
  // an auto-increment column), then one index per stored link column
  // (".in1", ".in2", ...), then the user indexes (".ind"); IndexCount is
  // the highest used slot. A derived relation holds its base's objects
  // (the same ones) and its own temporary indexes. Every slot that is set
  // carries the file name IndexNames holds for it.
  std::array<std::shared_ptr<Qln00::TIndexFile>, IndexSlots> IndexFiles;
  // The page cache bytes that the trees of IndexFiles share (a derived
  // relation's are its base's): a busy index uses what an idle one leaves.
  std::shared_ptr<QlnBTree::TQlnPageAllowance> PageAllowance = std::make_shared<QlnBTree::TQlnPageAllowance>();

  // The key part of a linked record number (Initialization installs it for
  // the keys): the record number of linked value L in the auto-increment
  // index of the table that column FieldNo links to, that table's record
  // count + 1 when L is not there, 0 without an open linked table.
  static int32_t LinkedRecordNumber(TQlnRelation& Rel, uint16_t FieldNo, int32_t L);
  // The key text lookup of a link column (Initialization installs it for
  // the keys, Qln00::LinkedKeyText): a Piece that is no integer names a
  // record of the linked table (column definition Def) by its key in that
  // table's index 1 and becomes the record's auto-increment number; a text
  // that finds no record stays as it is.
  static void LinkedKeyText(const QlnDataFile::TColumnDefinition& Def, std::string& Piece, char Separator,
                            int Depth);

  // The first slot in use: 0 with an auto-increment column, else 1.
  int FirstIndexSlot() const;
  // Makes the slot's object when it is empty and (re)sets its name (from
  // BaseName and Extension by the table level), directory, mode, level and
  // callbacks. Code: 0, -2 an unsafe file name (the slot keeps its object
  // and old name), -99 no object.
  void NewInd(uint8_t Slot, const std::string& BaseName, const std::string& Extension, int16_t& Code);
  // The same for a temporary index (".$$$"): its base name is unique in
  // this process and not the name of a file in its directory, so two
  // sessions or processes never share a temporary index file.
  void NewTempInd(uint8_t Slot, int16_t& Code);
  // Creates and names the system index objects; SysIndexCount.
  void NormIndFiles();
  // Opens the slot's file and checks it against the table, at every
  // opening: the file and the table's record count are read under one read
  // lock (the count is this session's own while it holds the write lock).
  // An index whose key count is not the record count, whose vector does
  // not fit the table, or whose file must be made anew or lengthened, is
  // repaired under the write lock, after a second look (another session may
  // have repaired it meanwhile), and rebuilt from the records (error 13). An
  // index known to disagree is never left open: when the write lock is
  // refused (error 103 with the data file's name) its file stays as it was
  // and the index stays closed, not damaged, so the next opening tries
  // again. 0 (also when it stays closed for another reason), -103 (Locked
  // only) the read lock was refused, -1 the index disagrees and was not
  // repaired, -2 damaged or removed.
  int16_t OpenIndexFile(uint8_t Slot, bool Locked);
  // The slot has an object that is open (opened first when needed, see
  // OpenIndexFile): false also for an index that disagrees with the
  // records and could not be repaired; the last error says why.
  bool CheckIndexOpen(int Slot, bool Locked);
  // Objects for the stored names of slots After + 1 .. IndexCount, opened;
  // the first negative result.
  int16_t OpenAllIndexFiles(int After);
  int16_t LadeIndex();
  void EntladeIndex(bool KeepFiles);
  std::string GetIndexDir(int Slot) const;
  uint8_t GetIndexMode(int Slot) const;
  // The slot of the first open index with the definition's sequence of
  // columns and directions (an expression index: the same expression); 0
  // none, -98 an invalid definition (Missed).
  int16_t FindIndex(const std::string& Definition);
  // The first slot whose index opens and whose name is Name (any case); -1.
  int16_t GetIndexNo(const std::string& Name);
  int16_t IndCount() const;
  // The names of slots 1..IndexCount into the data file header, under the
  // write lock; without slot Skip when it is given (the header of a
  // deletion, written before the index goes). When the names cannot be
  // written the data file keeps the list of every slot.
  int16_t WriteIndNames(int Skip = 0);
  // Re-reads every open index's header after another session's change.
  void UpdateIndex();

 private:
  // NewFile: creates the system index files of the named slots and frees
  // their objects.
  void CreateSystemIndexes();
  // Objects for the stored names of slots From..IndexCount, and none
  // beyond IndexCount.
  void TakeIndexObjects(int From);
  // Another session changed the files: no cached page is trusted.
  void ReleasePageCaches();
  // OpenIndexFile; without Compare the key count is not compared with the
  // record count (for an index about to be built in place anyway).
  int16_t OpenIndex(uint8_t Slot, bool Locked, bool Compare);
  // One look at a closed index under the lock the caller holds: opens it
  // and checks it. Without Repair an index that needs a change of its file
  // is closed again, untouched, with RepairNeeded; with Repair (the caller
  // holds the write lock) it is repaired. Writing: the session held the
  // write lock before the opening began, so its own record count counts.
  // An exception on the way leaves the index closed with the vector it
  // had and not taken for damaged: its next opening looks again.
  static constexpr int16_t RepairNeeded = 1;
  int16_t InspectIndex(uint8_t Slot, bool Repair, bool Compare, bool Writing);
  // InspectIndex's look itself.
  int16_t LookAtIndex(uint8_t Slot, bool Repair, bool Compare, bool Writing);
  // Whether an index that counts keys finds its first and its last one:
  // pages that were zeroed or lost (a root with no item, a level or count
  // that cannot be) leave a tree whose walks find nothing, whatever its
  // header counts.
  static bool TreeFindsItsKeys(Qln00::TIndexFile& File);
  // The table's record count under the lock the caller holds: this
  // session's own when Writing (it may be ahead of the header's), else the
  // header's, read again (and taken as the count). -1 for an index-only
  // table or an unreadable header.
  int32_t RecordCountUnderLock(bool Writing);
  // InspectIndex with Repair for an index whose header promises pages that
  // its file does not hold: the file is lengthened and its keys built in
  // place from the records. OpenIndexFile's codes.
  int16_t RebuildLostPages(uint8_t Slot, bool Writing);
  // A damaged user index leaves the slot list (not the disk).
  void DropDamagedIndex(int Slot);
  // Slots From+1..IndexCount move down by one; the last is emptied.
  void ShiftIndexSlots(int From);
  // The record count the data file's header holds, read again; this
  // session's count stays. -1 for an index-only table or an unreadable
  // header.
  int32_t StoredRecordCount();
  // After UpdateIndex re-read an open index's header: whether the file
  // holds the pages its header counts and, for an index the table keeps,
  // as many keys as the header of the data file counts records (Stored,
  // -2 until it is read there, at the first index that needs it). A
  // session that writes finishes its indexes before its write lock goes,
  // so only a writer that died leaves an index that fails this.
  bool IndexLooksWhole(Qln00::TIndexFile& File, int32_t& Stored);

 public:
  // --- Index maintenance and building

  // The page cache of an index's tree while it is built.
  static constexpr uint32_t BuildCacheSize = 64u << 20;
  // The key bytes an index build sorts in memory at once: the keys of a
  // larger table are sorted and inserted in batches of that size.
  size_t BuildSortBytes = size_t{64} << 20;
  // Called during builds with (position, total); may be empty.
  using TProgress = std::function<int16_t(int32_t Position, int32_t Total)>;

  // The keys of the record just appended (in the data file's record
  // buffer; its number is the record count) into every index: 0, or the
  // failing insertion's code with last error 4, every key already inserted
  // for the record taken out again. An index whose tree cannot be read
  // (a writer died between its page transfers) is built again from the
  // records instead (error 13).
  int16_t AddRecordToIndex();
  // The keys of record RecNo (bytes Rec) leave the open indexes of the
  // slots below Below.
  void TakeKeysOut(const uint8_t* Rec, int32_t RecNo, int Below);
  // Moves the keys of record RecNo from OldRec to the record buffer in
  // every index whose key changed; true when the current index's did. A key
  // that cannot be inserted is put back in its old form (error 4); one that
  // cannot be deleted stays (error 5): an index never loses a record. An
  // index whose tree cannot be read is built again from the records.
  bool ReplaceRecordToIndex(const uint8_t* OldRec, int32_t RecNo);
  // Whether the slot's index holds another key with Key's parts.
  bool Doppelt(uint8_t Slot, const TKeyBuffer& Key);
  // Builds the slot's index from every record: into a new file, or into
  // its open file (Regenerate). LinkColumn/WithWeight: the indexes of a
  // relation table. 0, -1 the index cannot be opened, -2 a record cannot be
  // read, -4 the file or a key cannot be written, -28 the vector does not
  // fit the table, -99 out of memory, -103 the table lock was refused (the
  // index is left as it was); after a failed build the index stays closed
  // and its tree's ResultCode is 1. The table lock is taken before the file
  // is touched and held until the file is closed with its header: the
  // write lock for a build into a file others may use (in place, or a
  // relation table's index), else the read lock. The file's key count is 0
  // until the build ends, so a process killed while it builds leaves an
  // index that the next opening builds again.
  // Hands sorted items (ItemSize bytes, at most 260) from Next to Insert in
  // the order of a build: N, then alternately N held back and N + 1
  // inserted, the held-back ones after them, last first. Neighbouring keys
  // so go into different pages and the pages fill without a split per key.
  // False when Insert fails.
  static bool InsertInterleaved(int N, uint16_t ItemSize, const std::function<bool(uint8_t*)>& Next,
                                const std::function<bool(const uint8_t*)>& Insert);
  // Builds the index of Slot from every record: the keys are sorted in
  // batches of BuildSortBytes; the first fills the empty tree bottom up
  // (under the lock an insertion takes, once), later ones go in key by key
  // in the interleaved order. Progress is called for each key built and
  // each key added. 0, -1, -2, -3 (a file could not be written: last
  // error 3 names it), -4, -28, -99 or -103 (last error set).
  int16_t ErzeugeIndexFile(uint8_t Slot, bool Regenerate, const TProgress& Progress, uint16_t LinkColumn,
                           uint16_t WithWeight);
  // Appends the table's index count and its indexes' names to stamp: what
  // a stamp of the definitions something was compiled under holds of them.
  void AppendIndexNames(std::string& stamp) const;
  // The file of a new user index named Name: Name with ".ind" unless it
  // ends so (a bare "." dropped), cut as the table's level cuts index file
  // names; empty for anything but a plain file name.
  std::string UserIndexFileName(const std::string& Name) const;
  // Another table of the database (its directory or container) that has
  // the index file FileName: Listed when its header lists the file,
  // Unreadable when the file exists and a table that could not be read may
  // list it (Table names it); else None, also for a file no table lists
  // (what a failed build may leave), which a new index may take.
  struct TIndexFileOwner {
    enum TKind { None, Listed, Unreadable } Kind = None;
    std::string Table;  // the table file's name, without directory
  };
  TIndexFileOwner OtherIndexFileOwner(const std::string& FileName);
  // A new user index: its slot, 0 on failure (last error set; nothing of
  // the index is left). An index file another table has is refused with
  // last error 22, its text naming the file and that table.
  int16_t NewIndex(const std::string& Definition, const std::string& Name, bool Unique, const TProgress& Progress);
  // 0; 1 a unique index met duplicates (last error 30, kept without the
  // unique mark); -18 not created, -3 not created or its header not
  // written since a file could not be written (last error 3 names it), -32
  // cannot be opened, -47 no write lock.
  int16_t CreateIndex(const std::string& Definition, const std::string& Name, bool Unique,
                      const TProgress& Progress);
  // Deletes the slot's file and object; the following slots move down.
  void DeleteIndex(int Slot);
  // Deletes a user index: 0, or -116, -34, -103, -3 (last error set).
  int16_t DelInd(uint8_t Slot);
  // Rebuilds every index in place (nothing without write access).
  int16_t RegenIndex(const TProgress& Progress);
  int16_t xRelIndex(int16_t Slot, uint16_t WithWeight);
  // The slot's index to disk with the count of keys it holds: the last 7
  // header bytes (FlushInd) or the whole header block (FlushIV).
  [[nodiscard]] int16_t FlushInd(int Slot);
  [[nodiscard]] int16_t FlushIV(int Slot);

 private:
  int16_t FlushIndex(int Slot, bool Full);
  // The open index's tree failed on reading: a page that is not there or
  // cannot be right, or a header that cannot be.
  static bool TreeUnreadable(const Qln00::TIndexFile& File);
  // Rebuilds an open index in place from the records, under the write
  // lock the caller holds: its cached pages are dropped, a file shorter
  // than its header gets its pages back (error 13). True when it is open
  // again; otherwise it stays closed (or damaged) for its next opening.
  // Writing: the caller held the write lock before (its own record count
  // counts), else the header's is read again.
  bool RebuildOpenIndex(uint8_t Slot, bool Writing = true);
  // After a navigation step on the index of Slot failed: when its tree
  // cannot be right (a page met on the way that cannot stand there), the
  // index is rebuilt from the records under the write lock, taken for the
  // rebuild when the session does not hold it, as an index whose key count
  // disagrees is at its opening (error 13). True when the rebuilt index is
  // open, so that the step can run again; false with the index closed and
  // the last error set when it cannot be rebuilt now (another session
  // reads, or this one cannot write), and false at once for any other
  // failure.
  bool RepairIndexMetDamaged(uint8_t Slot);
  // Runs Step (a navigation step on the index of Slot that answers 0 or a
  // code) once more on the rebuilt index when RepairIndexMetDamaged
  // rebuilt it after its failure.
  template <class TStep>
  int16_t NavigateIndex(uint8_t Slot, Qln00::TIndexFile*& File, const TStep& Step) {
    int16_t code = Step(*File);
    if (code != 0 && RepairIndexMetDamaged(Slot) && (File = OpenIndexAt(Slot)) != nullptr) code = Step(*File);
    return code;
  }
  // CheckIndexOpen for keeping keys in step; Slot steps back by one when
  // the index was dropped, so that the loop visits the one moved into it.
  bool OpenForKeys(int& Slot);
  Qln00::TIndexFile* IndexAt(int Slot) const;

 public:
  // --- Record reading, writing and deletion

  // Records travel through the data file's record buffer (RecBuffer) and
  // its current record number (CurRecNo). Codes: 0; reads answer negative
  // codes (-103 read lock refused, stream codes); changes answer positive
  // engine error numbers with the last error set (3 write failed, 30
  // duplicate key, 95 index damaged, 99 record number outside the table,
  // 103 write lock refused), AppendRec -47 for a refused write lock.
  // A negative record count marks an index-only table: its records live
  // only as keys of index IndexOnlySlot, 1 (2 for a relation table: its
  // keyword-side index).
  bool IndexOnly() const { return DataFile->RecCount < 0; }
  uint8_t IndexOnlySlot() const { return IsRelTable ? 2 : 1; }
  // The last record number of the range under number access, cut to the
  // table's records.
  int32_t LastNumberInRange() const;
  // Record RecNo into Buffer under the read lock (RecNo 0: zeros); with
  // IndexZgr also its key of index Slot into Key.
  int16_t ReadDirect(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access);
  // ReadDirect into the record buffer and KeyBuffer with the current access.
  int16_t ReadRec(int32_t RecNo);
  // ReadDirect; an index-only table's record comes from the cache or from
  // the current key.
  int16_t ReadRecord(int32_t RecNo, uint8_t* Buffer, TKeyBuffer& Key, uint8_t Slot, ZugriffsArt Access);
  // The current record into the record buffer.
  int16_t ReadDat();
  void DatToCache();
  // Writes the record buffer as record RecNo (1..count + 1) under the
  // write lock; inside a transaction the old bytes reach the journal
  // first, and nothing is written when they cannot. The auto-increment
  // counter passes the record's number (under the F_Auto sub-lock).
  int16_t SchreibDat(int32_t RecNo);
  // Appends the record buffer with its keys; all or nothing: a refused
  // key leaves the record count and every index as before.
  int16_t AppendRec(bool Flush, int16_t CursorHdl);
  // Rewrites the current record (its old bytes in OldRecord): uniqueness
  // is checked first, then the record written, then re-keyed; when the
  // re-keying fails the old record is written back and its keys restored.
  // Outside a transaction the journal holds the record's bytes before the
  // change from before the record is written until the write access ends
  // with its keys in their files (JournalReplacement), so that a process
  // killed in between leaves the table to be put back as it was, indexes
  // rebuilt, by the next open or liveness pass; inside an outer write
  // access the indexes are written once, when it ends. 3 (last error 3)
  // when the journal cannot be written (nothing changed) or, for a
  // replacement that is its own write access, an index cannot be written
  // (the change is undone from the journal; when even that fails the
  // journal stays and undoes it at the next open); an outer access's end
  // answers such a failure (EndWrite). 19 (last error 19, nothing
  // written, the buffer keeps the caller's record) when another session
  // deleted the current record meanwhile. KeysKept: the caller knows that
  // the replacement changes no key (KeysMayChange said so for every column
  // it changes): neither uniqueness nor keys are looked at.
  int16_t ReplaceRecord(const uint8_t* OldRecord, bool& KeysChanged, bool Recalc, bool Notify, bool CheckEditLock,
                        int16_t CursorHdl, bool KeysKept = false);
  // Whether a replacement that changes no stored byte but those of the
  // columns Columns (column numbers of the data file), with its calculated
  // columns computed again, may change a key of an index of the table:
  // also true for an index that cannot be opened, and for a key part that
  // is an expression, a variable or a linked record number. An answer for
  // the indexes as they are: one created or opened later is not covered.
  bool KeysMayChange(std::span<const uint16_t> Columns);
  // Deletes the current record: the last record moves into its place with
  // its keys and marks, the pair goes into the record-move file, memo,
  // blob and wide-memo chains are freed (inside a transaction when it
  // ends). The first failure is the result (and the last error), else 3
  // when the container could not commit the access (it was undone), else
  // the final re-read's. A deletion that fails or whose process dies
  // before both its data writes are done leaves the table as it was
  // before it (at the latest after the next open or liveness pass). A
  // deletion done is told to the cursors (ReplaceMarks) before the write
  // lock goes. Without Position (a caller that sets the current record
  // itself before its next use, as one deleting many records does), the
  // relation is not positioned near the deleted record: the current record
  // number becomes 0, the record buffer is left as the deletion used it,
  // NotAdvanced is true and nothing is re-read (the result is 0 without a
  // failure).
  int16_t DelRec(bool Flush, bool FixMarks, int16_t CursorHdl, bool& NotAdvanced, bool Position = true);
  // Inside a write access outside a transaction (on a base relation): the
  // deletions of that access, from now until its outermost EndWrite, are
  // kept or undone together. Each journals the bytes its hole had before
  // the access, once per record, with the access's replacements
  // (JournalReplacement), and writes nothing of its own: its hole, the
  // count and the keys reach their files, and the journal goes, when the
  // access ends (SettleReplacements). A process killed before that leaves
  // every record of the table intact, the indexes rebuilt by the next open
  // or liveness pass; a deletion that fails is undone alone, and those
  // before it are kept unless the caller undoes the group
  // (UndoGroupedDeletions). For a caller that deletes many records in one
  // access and answers only at its end (a cursor deleting its marks).
  void GroupDeletions();
  // Inside an access whose deletions are grouped: the access's changes
  // are undone from the journal when it ends, in place of being settled
  // (every record and the count back as before the access; a journal that
  // cannot be replayed then stays for the next access or open). For a
  // caller that answers a failure for the whole group. Whether the undo
  // comes: not on a derived relation or inside a transaction, whose
  // deletions are not grouped.
  bool UndoGroupedDeletions();
  // The record state onto the services' stack and back: record number,
  // record buffer, access kind, index, link index, link state and key.
  void Push();
  void Pop();
  // Record count into the header (Full) and the lock file, indexes
  // flushed; every 1000th call (every call with OpenMode $200) brings the
  // files' directory entries up to date. Always 0; a write that failed is
  // the last error (FlushChecked).
  int16_t Flush(bool Full);
  // Flush for a caller that answers for the records it wrote: 0, or 3
  // (last error 3 with the file's name) when the record count, an index or
  // the lock file's counts could not be written; every step runs. Inside
  // an access that the file system undid it writes nothing and answers 3.
  [[nodiscard]] int16_t FlushChecked(bool Full);
  // The auto-increment value of the record buffer; 0 without the column.
  int32_t AutoNr();
  // Give the record buffer the next auto-increment number / give the last
  // one back while it is still the latest, in a write access under the
  // F_Auto sub-lock: 0, or the table lock's, the sub-lock's or the
  // header's code.
  int16_t SetAutoNum();
  int16_t DecAutoNum();
  // The auto-increment value of record RecNo; 0 without the column or when
  // it cannot be read (last error 2).
  int32_t AutoLinkNummer(int32_t RecNo);
  // Changes the build state of the table's full-text definitions, as its
  // list file holds them (read afresh: another session may have built one)
  // and as this relation holds them: Change is called for each definition
  // and answers whether it changed it; the file is written when one of its
  // definitions changed. 0 or the file's negative result code. A
  // replacement or deletion of a record marks every built definition as
  // not built before it changes the record (a search then finds the index
  // outdated): an index keeps the words a record had.
  int16_t ChangeFullTextState(const std::function<bool(QlnFTIndex::TFullTextIndex&)>& Change);
  // The table's full-text list as its file holds it. The file is read
  // again only when it may have changed since the last read: after a save
  // of a list file in this process (QlnFTIndex SaveGeneration) or, in
  // shared use, when the table's update counter moved (another process
  // saves through SaveFullTextList, which advances it). In shared use it
  // is called under a read or write access of the table, which takes the
  // counter afresh; with CheckUpdates off the file is read every time.
  // The answer stays valid until the next call on this relation.
  const QlnFTIndex::TFullTextIndexes& StoredFullTextList();
  // Writes list into the table's full-text list file (where the session's
  // builds write it: the data file system's base directory) and advances
  // the table's update counter, so that every session reads the list
  // again. 0, or the file's negative result code, or the lock file's code.
  int16_t SaveFullTextList(const QlnFTIndex::TFullTextIndexes& List);
  // Tells the session's cursors on this table, except CursorHdl's, that
  // its records changed (when the services pass changes on), as a flushed
  // append, replacement or deletion does; for a change made without its
  // flush inside an outer write access.
  void NotifyChange(int16_t CursorHdl);
  // SchreibDat; CheckCounter false for a record that the counter passed
  // already (a record that moves within the table, or one whose ID the
  // caller moved the counter past before).
  int16_t WriteRecord(int32_t RecNo, bool CheckCounter);

 private:
  // A change of the auto-increment counter in a write access, under the
  // F_Auto sub-lock (the counter itself stays in memory until the access
  // ends, see QlnDataFile::TQlnDataFile::DoGetRecordId).
  int16_t UnderAutoLock(int16_t (QlnDataFile::TQlnDataFile::*Counter)());
  // The key of record Rec (number RecNo) for the slot's index; false when
  // that index cannot be opened.
  bool KeyOf(int Slot, const uint8_t* Rec, int32_t RecNo, TKeyBuffer& Key);
  // Outside a transaction, before a deletion lowers the count and moves
  // the last record into the hole of record RecNo, or before the first
  // replacement of a write access overwrites record RecNo: the journal gets
  // the count and the record's bytes, so that a process killed before the
  // change is done (both data writes of a deletion; a replacement's record
  // and keys) leaves the table to be put back as it was by the next open
  // or liveness pass (as a transaction's journal is); Records: the count
  // before the change; Old: that record's bytes. The journal stays open for
  // the whole write access; a deletion's entry is written over in place by
  // the next deletion; the journal goes when the outermost write access
  // ends (EndDeletionJournal). 0, or the stream's code with no journal
  // left.
  int16_t JournalChange(int32_t RecNo, int32_t Records, const uint8_t* Old);
  // Outside a transaction, before a replacement overwrites record RecNo
  // (Records: the count; Old: the record's bytes on disk): the journal
  // keeps the before-image of every record replaced in the write access,
  // once per record, appended after the count (JournalChange) or after a
  // deletion's neutral entry, which replays to the count the table has.
  // The replaced records' keys reach their files, and the entries go, only
  // when the access ends or before anything else needs the journal or
  // changes the count (SettleReplacements): a process killed inside the
  // access leaves every record it replaced as it was, the indexes rebuilt
  // by the replay of the next open or liveness pass. 0, or the stream's
  // code (the last error set; the entries hold as before).
  int16_t JournalReplacement(int32_t RecNo, int32_t Records, const uint8_t* Old);
  // Whether the journal holds the before-image of record RecNo from this
  // write access.
  bool ReplacementJournaled(int32_t RecNo);
  // Before a record changes in place or goes: the built full-text
  // definitions become not built (ChangeFullTextState). 0, or the file's
  // code with last error 3.
  int16_t FullTextChanging();
  // The deletion is done: the entry's count and record number become
  // Records (the count now) and Records + 1, so that replaying it only
  // writes bytes past the count and sets the count the table has: it
  // changes nothing visible (a neutral entry). Written over in place in
  // one transfer of 8 bytes; an entry too long to be written over in one
  // piece is emptied instead (a kill can cut a longer transfer short, and
  // a longer empty journal would then hold a mixed entry). 0 or -3 (the
  // journal is kept, as KeepDeletionJournal).
  int16_t NeutraliseDeletionJournal(int32_t Records);
  // The journal is emptied (an empty journal replays nothing), after a
  // count kept back went to the header. 0 or -3 (the journal is kept, as
  // KeepDeletionJournal).
  int16_t ClearDeletionJournal();
  // A neutral entry, and the replacement entries of the access, hold only
  // while the count stays where it was and no record is written past it:
  // before anything raises the count (a write of record count + 1, a
  // transaction's start, emptying the table) the replacements are settled
  // (SettleReplacements) and a neutral entry is emptied. 0, or the code of
  // SettleReplacements or ClearDeletionJournal.
  int16_t ForgetNeutralDeletion();
  // The journal holds what the next open must put back: it is closed and
  // stays when the write access ends.
  void KeepDeletionJournal();
  // The end of the outermost write access: the deletion journal, if there
  // is one, is emptied and stays open for the next access (closed and
  // deleted off OnOperatingSystemFiles); kept (KeepDeletionJournal)
  // when the header did not take the count it holds (CountWritten false).
  void EndDeletionJournal(bool CountWritten);
  // Whether the table lies on the operating system's file system (not in
  // a container): there no process deletes or recreates a file that
  // another has open, so an emptied journal may stay open between write
  // accesses, and reading a record waits for no lock.
  bool OnOperatingSystemFiles() const;
  // The relation closes: a journal kept open is closed, and deleted when
  // it is empty and no other session has it open.
  void LeaveJournal();
  // The longest entry written over in place (one page of the file cache).
  static constexpr size_t InPlaceEntrySize = 4096;
  bool groupDeletions_ = false;  // until the outermost write access ends
  bool undoGroup_ = false;       // the grouped access is undone when it ends
  bool owedReplayFailed_ = false;  // the last CheckWrite's refusal: the owed replay
  // The moves of the grouped deletions (pairs of deleted and moved record
  // numbers), announced together when they are settled: the record-move
  // file gets them as one batch (WriteMoveBatch) before the journal that
  // would undo them goes; the batch is closed once they are committed
  // (CloseMoveBatch: the journal emptied on operating system files, the
  // container's commit at the end of the access, the end of a
  // transaction), and written over with neutral entries when they are
  // undone (DropMoveBatch, also by a rollback; moves gathered and not yet
  // written are forgotten then). A deletion of its own
  // announces its move the same way, as a batch of one, before the
  // deletion is kept. See the record-move file in foundation/QlnNet.h.
  std::vector<int32_t> groupedMoves_;
  int32_t moveBatchAt_ = -1;  // where the open batch of this access begins
  // A batch that was kept but whose closing entry could not be written:
  // closed again at the next write access (CloseLeftBatch) before any
  // other batch goes out.
  int32_t unclosedBatchAt_ = -1;
  // Writes the moves gathered (groupedMoves_) as a batch that leaves
  // Records records, or adds them to this access's open batch. 0, or 3
  // (last error 3) when the moves could not be written whole: they are
  // taken back (the open batch keeps the moves it had, of deletions that
  // stay, and its count; only when that fails too is the whole batch
  // dropped), and the caller undoes their deletions.
  int16_t WriteMoveBatch(int32_t Records);
  void CloseMoveBatch();
  void DropMoveBatch();
  // Closes the batch left unclosed (unclosedBatchAt_): 0, or 3 with the
  // last error set when it stays unclosed.
  int16_t CloseLeftBatch();
  // Takes back the move of a deletion that did not happen, written last
  // into this access's open batch at EntryAt; the batch leaves Records
  // records again (when it was opened before that move, else it goes).
  void WithdrawMove(int32_t EntryAt, bool OpenedBefore, int32_t Records);
  bool deletionJournal_ = false;  // the journal is open for deletions
  bool deletionNeutral_ = false;  // and holds a neutral entry
  bool journalEmpty_ = false;  // the open journal holds no byte
  std::vector<uint8_t> deletionEntry_;  // kept between deletions
  bool JournalOpen() const;

 public:
  // --- Transaction journal

  // The before-image journal "<table>.tra" beside the data file (on the
  // data file's file system). Layout (little-endian):
  //   0        i32  the record count when the transaction (or a
  //                   deletion outside one, or the write access whose
  //                   replacements the entries hold, see DelRec and
  //                   ReplaceRecord) started; a deletion's neutral
  //                   entry: the count after it
  //                   (NeutraliseDeletionJournal)
  //   4 + k*E  i32  entry k: the number of the overwritten record
  //   8 + k*E  R    its bytes before the change, scrambled with the key
  // (R the record size, E = 4 + R). A write access's replacements follow a
  // neutral entry as entries 1, 2, ... A replay writes the entries back
  // from the last to the first. Every operation acts on the base relation;
  // a derived relation forwards.
  // Starts a transaction: takes and keeps the write lock, writes the
  // journal. 0, -103 without the write lock, or the stream's code negated;
  // on failure no transaction and no lock.
  int16_t StartTransAktion();
  // Ends it: the journal goes, then the chains its records gave up are
  // freed (never before: a replay would bring their records back), then
  // the write lock goes. 0, or the first failure with the last error set:
  // the transaction stays open when the memo sub-lock for those chains
  // cannot be taken (its code) or the journal can be neither deleted nor
  // emptied (-3); after that it has ended and its changes stand (a chain
  // that cannot be freed stays as unused space), unless the final EndWrite
  // finds them undone (3). A transaction inside an access that the file
  // system undid before goes with it: it ends writing nothing, and 3
  // (last error 3).
  int16_t EndTransAktion();
  // Writes the journal's before-images back (latest first), restores the
  // record count and rebuilds the indexes; the transaction goes on with an
  // empty journal. 0 or a negative code; nothing is replayed from a
  // journal that does not fit the table (-2). A transaction whose journal
  // cannot be replayed ends with it (EndTransAktion then has nothing to
  // commit): the journal stays, and its replay is owed to the next access
  // (OweReplay).
  int16_t StartRollBack();
  // Replays a journal left by a session that ended inside a transaction
  // (at Open and when a dead session is found): 0, or StartRollBack's code
  // (the journal then stays for the next try). Never touches this
  // relation's own open transaction.
  int16_t CheckRollBack();
  // Whether a transaction is open; a derived relation answers with its
  // base's state.
  bool InTransaction();
  // Frees a memo chain (Blob false) or a blob or wide-memo chain under the
  // F_Memo sub-lock; inside a transaction only when it ends, and while the
  // journal holds the write access's replacements only when they are
  // settled (a rollback or replay may bring back the record that refers to
  // it).
  int16_t ReleaseChain(bool Blob, int32_t Start);
  static constexpr std::string_view TraExt = ".tra";

 private:
  struct TPendingChain {
    bool Blob;
    int32_t Start;
  };
  TQlnRelation* JournalOwner();
  bool inTransaction_ = false;  // of the relation that owns the journal
  std::string JournalName() const;
  // Creates the journal empty (a journal left behind is replaced) and
  // leaves it open, no longer the deletions' own: 0 or the stream's code.
  int16_t CreateJournal();
  // Writes a journal that holds only the record count Records (a journal
  // left behind is replaced): 0, or the stream's code with no journal left.
  int16_t NewJournal(int32_t Records);
  // Appends the before-image of record RecNo: 0 or the stream's code.
  int16_t JournalRecord(int32_t RecNo);
  int16_t ReplayJournal();
  // Replays a journal left behind and deletes it; Wait: wait for the write
  // lock (else one attempt, as the lock file's dead-session callback).
  int16_t RollBackLeftJournal(bool Wait);
  // Whether the rollback journal is there: 1, 0, or the read error (set as
  // the relation's error) when the look failed.
  int16_t JournalState();
  // The write lock to put right what a dead session left: Wait waits for
  // it (0, or -103 with the last error set), else one attempt (0, or 1
  // when it is not free: no error).
  int16_t TakeWriteToRecover(bool Wait);
  // A session that died holding the write lock, found by the lock file's
  // liveness pass (which holds the lock file's byte 0 meanwhile): in one
  // attempt at the write lock, the journal it left is replayed, the record
  // count is taken from the data file's header (the lock file holds the
  // dead writer's last but one when it died before its lock went) and
  // handed to the lock file, and the batch of moves it left open is closed
  // or dropped, as the table kept or lost its access; this session's marks
  // and position follow the moves kept. 0, or the replay's code.
  // Wait: wait for the write lock (a relation still opening, which holds
  // the read lock), else one attempt (inside the liveness pass).
  int16_t RecoverDeadWriter(bool Wait);
  // A liveness pass found a dead writer while this relation was still
  // opening: Open puts its access right once the data file is open.
  bool deadWriterFound_ = false;
  // Whether the journal left behind undoes a write access: it holds a
  // count, and no deletion's neutral entry first (which tells a kept
  // deletion, see NeutraliseDeletionJournal); also when it cannot be read.
  bool LeftJournalUndoes();
  // The record count in the data file's header, when it is readable and
  // fits the file; DataFile->RecCount stays as it was.
  bool HeaderRecordCount(int32_t& Count);
  // Settles the open batch of moves at At whose writer's access is over:
  // Kept closes it, else its moves (up to the next entry that moves
  // nothing, or all to the end with ToEnd) are written over with neutral
  // entries. 0 or the stream's code.
  int16_t SettleMoveBatch(int32_t At, bool Kept, bool ToEnd);
  // The records the data file can hold, and whether Count of them fit (a
  // negative count only for an index-only table).
  int32_t FileRecords();
  bool CountFitsFile(int32_t Count);
  // Where the batch of moves that a dead writer left open begins, and the
  // record count it leaves (see the record-move file): false when the
  // newest batch is closed or there is none.
  bool FindOpenMoveBatch(int32_t& At, int32_t& Records);
  // Writes neutral entries over the record-move file from At to its end
  // (at least one entry): 0 or the stream's code.
  int16_t NeutraliseMoves(int32_t At, int32_t End);
  // The record-move file's entries from MovPosition on move this session's
  // marks and position, and its cursors' (ReplaceMarks); an open batch
  // stops the reading until it is settled. While this session holds the
  // write lock no other access is under way: an open batch it meets was
  // left so (its closing entry failed, or its writer died and was not put
  // right), and it settles it by the record count in the header. A
  // current record that went is read again.
  void ApplyMoves();
  // Deletes the journal (or, when that fails, empties it): 0 or -3.
  int16_t DropJournal();
  int16_t FreeChainNow(bool Blob, int32_t Start);
  std::vector<TPendingChain> pendingChains_;
  int32_t journalCount_ = 0;  // the record count the journal holds
  // The replacements of the write access are done with (JournalReplacement):
  // their keys are written to the index files, the journal's entries
  // emptied, then the chains the old records named are freed. When an
  // index, the memo sub-lock or the journal cannot be had, the replacements
  // are undone from the journal instead (the records written back, the
  // indexes rebuilt, the chains the new records named freed; a journal that
  // cannot be replayed stays for the next open): -3 with the last error
  // set. 0 when there is nothing to settle, or when the replacements were
  // kept (an old chain that cannot be freed then stays as unused space).
  int16_t SettleReplacements();
  bool replacementEntries_ = false;  // the journal holds replacement entries
  // An access whose undo could not be replayed left the table as far as
  // it got, with its journal: what this session cached of it (records,
  // index pages, the record count) is dropped, and the journal is owed a
  // replay at the next access (ReplayOwedJournal).
  void OweReplay();
  bool replayOwed_ = false;  // of the relation that owns the journal
  // Replays the journal owed (see OweReplay) under the write lock: 0 when
  // none is owed or the replay succeeded, else the replay's code (the
  // replay stays owed).
  int16_t ReplayOwedJournal();
  // At the start of an outermost write access, under its lock: the owed
  // replay, then the state an undone access left stale (ReadBackUndone).
  // 0, or the code of the one that failed (told through Error).
  int16_t CatchUpOnStart();
  int32_t journalEnd_ = 0;  // where the next replacement entry goes
  // Replacement entries not yet in the journal: they reach it, in
  // transfers of whole entries, when they fill one and before the first
  // record they undo reaches the data file (WriteJournalBatch, which the data file calls before it
  // writes the records it gathered, see StartGathering). 0, or the stream's
  // code with the last error set (the entries stay for the next try).
  std::vector<uint8_t> journalBatch_;
  int16_t WriteJournalBatch();
  // Whole entries in one journal transfer of at most 64 KB.
  size_t JournalTransfer() const;
  // The records they hold: bit RecNo - 1.
  std::vector<uint64_t> replacedRecords_;
  // A replaced record as the file holds it, read for its entry (kept
  // between replacements).
  std::vector<uint8_t> replacedOnDisk_;
  void MarkReplaced(int32_t RecNo);
  // The chains that the replaced records name now, freed when the
  // replacements are undone.
  std::vector<TPendingChain> replacingChains_;

 public:
  // --- Marks and selections

  // The relation's mark list, Marks. The record numbers of the first and
  // last mark, and of the mark after / before the current record number
  // (DataFile->CurRecNo): the mark the walk stands on when it holds that
  // number, else its first mark; 0 when there is none. LastMark asks the
  // first item whether the list is empty. Under mark access the first and
  // last record (ErsteRecNr) place the walk.
  int32_t FirstMark();
  int32_t LastMark();
  int32_t NextMark();
  int32_t PrevMark();
  // The first mark holding Old holds New.
  void ReplaceMark(int32_t Old, int32_t New);
  // Frees every mark.
  void KillMark();
  // Sorts List by the key of the index definition IndexDef (a field list or
  // an expression, Qln00::CheckIV), reading each marked record once. 0; 98
  // (last error 98 with IndexDef) for a definition that does not check; 99
  // (last error 99) when the sorter's memory runs out; WaitRead's code; the
  // negative read code of a mark naming no record. List is changed only on
  // success; the record buffer then holds the last record read.
  int16_t DoSortMarkList(const std::string& IndexDef, QlnMarks::MarkList& List);
  // Inserts RecNo into List, which is in the order of index IndexSlot, at
  // its place: after the marks whose keys do not sort after its key. 0,
  // WaitRead's code, -1 for a slot without an open index, or a read's
  // negative code (List unchanged). The current record is read again
  // afterwards.
  int16_t InsertRecordIntoMarkList(int32_t RecNo, QlnMarks::MarkList& List, uint8_t IndexSlot);

  // The mark routines by relation handle. A handle that names no open
  // relation (see TRelationList::IsValidRltnHdl) answers 0 or false and
  // changes nothing; markiere answers -17 then.
  static int32_t AnzMarkiert(int16_t Hdl);
  // 1-based position of the first mark holding RecNo, 0 when unmarked.
  static int32_t MarkNr(int16_t Hdl, int32_t RecNo);
  static bool IsMark(int16_t Hdl, int32_t RecNo);
  // Whether the relation's current record number is marked.
  static bool TableTestMark(int16_t Hdl);
  // Appends RecNo (duplicates too): 0; 19 for record number 0; 99 when no
  // memory is left.
  static int16_t markiere(int16_t Hdl, int32_t RecNo);
  // Removes the first mark holding RecNo.
  static void loeschmark(int16_t Hdl, int32_t RecNo);
  static void nomark(int16_t Hdl);
  // Removes every mark above MaxRecNo.
  static void CheckMarkList(int16_t Hdl, int32_t MaxRecNo);

 private:
  // The relation of an open handle, else nullptr.
  static TQlnRelation* MarkRelation(int16_t Hdl);

 public:
  // --- Field, memo and blob access

  // Field numbers are visible field numbers 1..GetFieldCount(); any other
  // number is refused as stated (false, 0, empty, or -14 "Not a data
  // field"), never with an internal error. A record buffer argument of
  // nullptr means the relation's record buffer (DataFile->RecBuffer).

  // Generic access (the formats of FieldToGeneric / GenericToField; Flag of
  // WriteField non-zero stores a null). FieldPtr points to the field's bytes
  // in a record. An enumeration column gives and takes its value's text in
  // formats 3 and 4 (NotNull 1).
  bool ReadField(const uint8_t* FieldPtr, uint16_t FieldNo, int32_t& NotNull, int BufLen, void* Buffer,
                 uint16_t GenericType);
  bool WriteField(uint8_t* FieldPtr, uint16_t FieldNo, uint8_t Flag, const void* Buffer, uint16_t GenericType);
  bool GetRecordField(const uint8_t* Rec, uint16_t FieldNo, int32_t& NotNull, int BufLen, void* Buffer,
                      uint16_t GenericType);
  bool SetRecordField(uint8_t* Rec, uint16_t FieldNo, uint8_t Flag, const void* Buffer, uint16_t GenericType);

  // The legacy value of a field of the current record. Mode 3 always reads
  // the record and answers 0; another mode takes the value from the current
  // index key when it can (answer 0), else reads the record (answer -1).
  // Reading a memo, blob or wide-memo reference notes it in the services
  // (MemoRltnHdl, MemoBlock, MemoField). -14 (Value empty, DataType 0) for
  // a field number outside the table.
  int16_t GetField(int16_t Mode, uint16_t FieldNo, QlnDataFile::TOldBriskVariable& Value, uint16_t& DataType);
  int16_t GetField(int16_t Mode, uint16_t FieldNo, QlnVariant::TQlnVariant& Value);
  // Stores a legacy value into the relation's record buffer: a text (type
  // 1) into a memo column is written as its memo (a reference, type 3, is
  // stored as it is; any other type is an internal error), a text into a
  // link column is looked up (ReplaceLink), a text into a relation column
  // adds its entries (ReplaceRel). 0, the memo write's negative code, -14
  // for a field outside the table, -44 for a value other than a text into
  // a relation column.
  int16_t PutField(uint16_t FieldNo, const QlnDataFile::TOldBriskVariable& Value, uint16_t DataType);
  // A null value nulls the field, any other value sets it (its null flag
  // says "value", whatever field was read last); a memo column takes the
  // value's text, a link or relation column looks up a text of either
  // width as above.
  int16_t PutField(uint16_t FieldNo, const QlnVariant::TQlnVariant& Value);

  // Memo and blob values. Each file access runs under the lock file's
  // F_Memo sub-lock. Memo columns live in the memo file, blob and wide-memo
  // columns in the blob file; another column type answers -44. A reference
  // of 0 is an empty value, read without touching the file. Reads answer 0
  // or the file's negative code; a damaged chain or file (a loop, a block
  // outside the file, a cut file) answers -112 (memo) or -113 (blob) and
  // leaves that error with the file's name as the session's last error.
  int16_t ReadMemoString(const uint8_t* Rec, uint16_t FieldNo, std::string& S, int32_t MaxLen, bool OneLine);
  int16_t ReadBlobData(const uint8_t* Rec, uint16_t FieldNo, std::string& Data);
  // A chain as a new text line list (nullptr for block 0); the caller
  // frees it.
  int16_t ReadMemoTextList(int32_t Block, QlnText::TTextZeile*& Lines);
  // Many memo and blob reads (a pass over a column of every record) under
  // a read or write access of the table that the caller holds from
  // BeginMemoReads to EndMemoReads: BeginMemoReads takes the F_Memo
  // sub-lock once, reads the files' headers and gives it back; the reads
  // between then take no sub-lock of their own. While the access is held
  // no session changes or frees a chain that a record names (another
  // session's edit writes its new chain into free or new blocks). 0 or the
  // code of taking the sub-lock (then nothing to end). Nests.
  int16_t BeginMemoReads();
  void EndMemoReads();
  int16_t ReadBlobTextList(int32_t Block, QlnText::TTextZeile*& Lines);
  // Replacing a value. The new value is written as a new chain and its
  // reference stored into the record buffer; the replaced chain stays
  // allocated, since the record on disk still points at it. Once the record
  // is written, the record layer calls FreeReplacedChains; when the edit is
  // cancelled or the record cannot be written, FreeNewChains frees the new
  // chains and puts the old references back into the relation's record
  // buffer. So no record ever points at a freed chain. A second write of
  // the same field before that frees the first new chain at once. 0 or the
  // file's negative code (nothing stored, nothing freed).
  int16_t WriteMemoString(uint8_t* Rec, uint16_t FieldNo, const std::string& S);
  int16_t WriteBlobData(uint8_t* Rec, uint16_t FieldNo, const std::string& Data);
  int16_t WriteBlobDataWide(uint8_t* Rec, uint16_t FieldNo, const std::u16string& Data);
  // Writes Lines as a new memo chain; Block becomes its reference and the
  // chain Block named is replaced as above.
  int16_t WriteMemoTextList(int32_t& Block, QlnText::TTextZeile*& Lines);
  // The length of a column's text / data; 0 for an empty value; a negative
  // code.
  int32_t GetMemoLength(const uint8_t* Rec, uint16_t FieldNo);
  int32_t GetBlobLength(const uint8_t* Rec, uint16_t FieldNo);
  // After the record holding the new references is on disk: frees the
  // replaced chains (inside a transaction when it ends, ReleaseChain). 0
  // or the first failing free's code.
  int16_t FreeReplacedChains();
  // The edit is cancelled or its record could not be written: frees the
  // new chains at once (inside a write access that the container already
  // undid, they went with it and are only forgotten).
  int16_t FreeNewChains();
  // Whether the data file system undid the current write access (a call
  // that failed inside it, vlFileSystem::UndoneWriteAccesses): what the
  // access wrote is gone, and whatever it writes from now on would land
  // in a new access of its own.
  bool AccessUndone() const;
  // After the file system undid the access: what this relation keeps of it
  // in memory is forgotten, never written (the records gathered and the
  // record count kept back, the changed index pages, the replacements the
  // journal held with the chains they would free, an open transaction,
  // which ends with its part of the access), and the memo and blob headers
  // are read again; the record count follows at EndWrite, which forgets
  // an undone access itself.
  void ForgetUndoneWrites();
  // After an access the file system undid (undoneStale_): the record count
  // and the memo and blob headers are read again from the file, and what
  // this relation holds of the table is dropped. 0 when nothing was stale
  // or all was read; else the read's code, and they stay stale until the
  // next check for changes or write access reads them.
  int16_t ReadBackUndone();
  // Checks the memo file against the table: 0 consistent; 1 a block in use
  // that no record names; -3 a reference outside the file; -4 a reference
  // to a free block; -5 a block that two chains (or one twice) use; -47 the
  // read lock refused; the file's negative code. The current record number
  // is left at the last record read.
  int16_t CheckMemos();

  // Column accessors by visible field number.
  uint16_t GetFieldCount();
  // The column number of a field; 0 for none.
  uint16_t GetFieldIndex(uint16_t FieldNo);
  // The column definitions: GetMaske()[c - 1] is column c.
  const QlnDataFile::TColumnDefinition* GetMaske();
  // False (Def unchanged) for a field outside the table.
  bool GetColumnDefinition(uint16_t FieldNo, QlnDataFile::TColumnDefinition& Def);
  // The column type code; a char column reports 1 (string).
  uint8_t GetDataType(uint16_t FieldNo);
  std::string GetFieldName(uint16_t FieldNo);
  // The stored size + 1.
  uint16_t GetFieldSize(uint16_t FieldNo);
  // 0 for a column not stored in the record, else the stored size + 1.
  uint16_t GetFieldBytes(uint16_t FieldNo);
  // Whether the column keeps a null-flag byte.
  bool GetNullable(uint16_t FieldNo);
  // The text of enumeration value Value ("" for none).
  void GetEnumString(uint16_t FieldNo, uint16_t Value, std::string& S);
  // The number of the enumeration value whose text is S; 0 for none.
  uint16_t GetEnumValue(uint16_t FieldNo, std::string_view S);
  // The visible field number of a column named by label or by number; 0.
  uint16_t FindField(const std::string& Name);
  // The record count; an index-only table: the key count of index 1 when it
  // can be opened, else 0.
  int32_t GetFileSize();
  // The field specification of a column; false (Spec cleared) for a field
  // outside the table.
  bool GetFieldSpec(uint16_t FieldNo, QlnTypes::TQlnFieldSpec& Spec);
  // The column of a visible field; 0 when there is none.
  uint16_t FieldColumn(uint16_t FieldNo) const;

 private:
  // One replaced memo or blob value: the chain the record on disk names
  // and the chain that replaces it (0 for an empty value).
  struct TChainChange {
    QlnBlobFile::TQlnBlockedBinaryFile* File;
    uint16_t FieldNo;  // 0: not a field of the record buffer
    bool OwnBuffer;    // the field of the relation's record buffer
    int32_t OldChain;
    int32_t NewChain;
  };
  // The file of a memo, blob or wide-memo field, else nullptr.
  QlnBlobFile::TQlnBlockedBinaryFile* ChainFile(uint16_t FieldNo, bool Memo);
  uint8_t* RecordOf(uint8_t* Rec) { return Rec != nullptr ? Rec : DataFile->RecBuffer.data(); }
  const uint8_t* RecordOf(const uint8_t* Rec) { return Rec != nullptr ? Rec : DataFile->RecBuffer.data(); }
  // Takes the F_Memo sub-lock and, in shared use, reads the memo and blob
  // files' headers again: 0, the lock's code or the stream's code (the
  // sub-lock then given back).
  int16_t TakeMemoLock();
  // Reads the open memo and blob files' headers again: 0 or the first
  // stream's code.
  int16_t ReadChainHeaders();
  // Runs Operation under the F_Memo sub-lock.
  template <typename Operation>
  int32_t UnderMemoLock(Operation&& Do);
  // Runs a read: under the sub-lock, or as it is between BeginMemoReads
  // and EndMemoReads.
  template <typename Operation>
  int32_t UnderMemoReadLock(Operation&& Do);
  // The result r of a read of file: damage of the file becomes the last
  // error, naming the file.
  int16_t ChainReadResult(int32_t r, const QlnBlobFile::TQlnBlockedBinaryFile& file);
  int32_t memoReads_ = 0;  // nesting of BeginMemoReads
  // Writes a new chain for a field through Write (which answers the new
  // chain or a negative code) and stores it into the record.
  template <typename Write>
  int16_t ReplaceChain(uint8_t* Rec, uint16_t FieldNo, bool Memo, Write&& Do);
  // Records a replacement; a pending new chain of the same field is freed.
  void NoteChainChange(TChainChange Change);
  std::vector<TChainChange> chainChanges_;

 public:
  // --- Navigation and ranges

  // The column number of a column named by its label or by its visible
  // field number as text ("3"); 0 for an empty text, a closed relation, a
  // number outside the fields or an unknown name.
  uint16_t RecNr(const std::string& Text);
  // The value of column Column from the current index key (KeyBuffer)
  // without reading the record: only under index access with an open
  // current index whose key holds the whole column. Dest is a legacy value
  // buffer: a text (ResultType 1), a counted wide string (18), else a
  // number as a double (3) with QlnDataFile::UnDef and CheckUnDef set. False
  // for a column the key does not hold whole or whose type has no legacy
  // number or text (memos, blobs, relations, 64-bit integers).
  bool GetFromIndex(uint16_t Column, void* Dest, uint16_t& ResultType);

  // Access names of record-number and mark access.
  static constexpr std::string_view NumStr = "Nummer";
  static constexpr std::string_view MrkStr = "Markierung";
  // Takes notice of other sessions' changes, clears the range, then
  // chooses the access by name (any case): MrkStr mark access, NumStr
  // record-number access, else index access through the first index of
  // that file name. An unknown name keeps the access kind.
  void SetAccess(const std::string& Name);
  // The first (First) or last record number of the current access within
  // its range; the next or previous one. Code: 0 found; 1 no (further)
  // record; 19 no (further) mark; an index step's failure as its positive
  // error number, except that the search for a range bound in ErsteRecNr
  // hands on the index operation's own code (1 nothing at or after the
  // bound, negative on failure). On a non-zero code the answer is the
  // current record number (0 for an empty table) and the position stays.
  // A range of record numbers is cut to the table's records. Sorted access
  // is not served here (an internal error). An index-only table takes index
  // access on IndexOnlySlot and starts from its first (or last) key.
  int32_t ErsteRecNr(bool First, int16_t& Code);
  int32_t NaechsteRecNr(bool Forward, int16_t& Code);
  // Under index access: appends to Records the record numbers of the keys
  // that ErsteRecNr(true) and NaechsteRecNr(true) step through, in that
  // order, walking the range of CurIndex leaf by leaf under one read lock
  // (the keep-alive has its turn as the lock is taken). Position,
  // KeyBuffer and range stay. 0 (also for an empty table or an index that
  // cannot be opened, where the steps find no record), or the failure code
  // of Qln00::TIndexFile::WalkRange that a repair of the index did not
  // mend; Records then holds the numbers gathered before the failure.
  int16_t RangeRecNrs(std::vector<int32_t>& Records);
  // The walk of RangeRecNrs with the keys themselves: Run gets them in
  // runs, each key its record number followed by the index's parts, Stride
  // bytes after the one before, valid during the call only. Start runs
  // before the first run, and again when a repaired index is walked anew.
  // 0 or the code of RangeRecNrs.
  using TKeyRun = std::function<void(const uint8_t* Keys, int Count, size_t Stride)>;
  int16_t RangeKeys(const std::function<void()>& Start, const TKeyRun& Run);

  // Range bounds. Under index access a bound is a key made from a text of
  // part values separated by character 0 (the start with record number 1,
  // the end with $7FFFFFFF, so that the range holds every key equal to its
  // bounds; missing later values the least or greatest of their kind,
  // Qln00::RangeBoundKey); under the other kinds only the bound's record number counts,
  // read from the text. Setters answer 0 or the key conversion's code (the
  // bound is then cleared).
  int16_t SetInd(const std::string& Text, std::unique_ptr<TKeyBuffer>& Bound, bool First, char Separator);
  int16_t SetFirstInd(const std::string& Text);
  int16_t SetLastInd(const std::string& Text);
  // Under index access only: both bounds from values of the leading parts
  // (Qln00::RangeBoundFromValues); 0, or its code with both bounds cleared.
  int16_t SetValuesInd(std::span<const std::string> First, std::span<const std::string> Last);
  int16_t AppendFirstInd(const std::string& Prefix, const std::string& Value);
  int16_t AppendLastInd(const std::string& Prefix, const std::string& Value);
  // Both bounds for one value after Prefix; when the current index starts
  // with a string part, the range holds every text that begins with Value.
  int16_t AppendBothInd(const std::u16string& Prefix, const std::u16string& Value);
  int16_t SetBothInd(const std::u16string& Text);
  void SetFirstIndexInfo(const TKeyBuffer& Key);
  void SetLastIndexInfo(const TKeyBuffer& Key);
  // Clears the range; under index access with a FirstText sets it from the
  // two texts (one value when LastText is empty).
  void SetFilter(const std::string& FirstText, const std::string& LastText);
  void ClrFilter();
  // Allocates the bounds that are not set (with zero keys).
  void SetBereich();
  // 1 when the index of Slot opens and Key lies beyond End or before
  // Start (a bound that is not set does not limit); else 0.
  int16_t TestFilterRange(uint8_t Slot, const TKeyBuffer* Start, const TKeyBuffer* End, const TKeyBuffer& Key);
  int16_t TestOwnFilterRange();
  // Writes the values of Key, a key of the ID index (of an index-only
  // relation table: of IndexOnlySlot), into the record Rec (cleared first).
  void IndexToDat(const TKeyBuffer& Key, uint8_t* Rec);
  // The first slot whose open index's vector begins with Vector (Exact: is
  // Vector); else, with Create, on a table of at most 1000 records with
  // fewer than 15 indexes, a temporary index on Vector built in the next
  // slot (-1 without the write lock; last error 99 when no index object can
  // be made). -1 when none. An expression index matches only one whose text
  // compiles to the same code.
  int16_t IndexNummer(const QlnDataFile::TIndexVector& Vector, bool Exact, bool Create);

 private:
  // The vector of the index of Slot when that index can be opened.
  bool IndexVectorOf(uint8_t Slot, QlnDataFile::TIndexVector& Vector);
  // The open index of Slot, else nullptr.
  Qln00::TIndexFile* OpenIndexAt(uint8_t Slot);
  // The first record number of the range under number access.
  int32_t FirstNumberInRange() const;
  // The record number of the key found for KeyBuffer in the current index
  // (the next key, else the last one); 0 for an empty or closed index.
  int32_t SeekKeyBuffer();

 public:
  // --- Calculated, link and relation columns

  // Calculated columns. BerechneFormeln computes every calculated column
  // of the record buffer (Buffer must be nullptr: an assertion) to a fixed
  // point: each pass evaluates the columns in list order and stores their
  // values, and passes repeat while a pass changes the text form of a
  // column, at most as many passes as the table has columns. SkipFlagged
  // skips columns whose flags hold cfSkipWhenFlagged. The expressions are
  // compiled anew each time with the session's coder; they are read from
  // the table file, so the solver evaluates them with its action switch off
  // (a built-in that writes files or tables does nothing, an assignment
  // stores nothing), whoever calls. The tables they read are read-locked
  // through OnAcquireLocks / OnReleaseLocks for the whole computation.
  // 0; -c for a refusal c of OnSwitchPrimFile; 25 (last error 25) when an
  // expression does not compile (nothing is evaluated then); the lock set's
  // code; the solver's error, 44 (last error 44, the expression text as its
  // source) for a value the column cannot take, 14 for a calculated column
  // that is no visible field. An overflow (43) stores 0. Columns computed
  // before an error keep their new values. A table with calculated columns
  // needs a session: its coder, solver and lock-set slots (an assertion).
  static constexpr uint8_t cfSkipWhenFlagged = 4;
  int16_t BerechneFormeln(const uint8_t* Buffer, bool SkipFlagged);

  // Link texts. The display text of the record whose auto-increment value
  // is LinkValue: its ID-index key as text (column values joined by ", ").
  // Empty for 0 and for a value without record; without an auto-increment
  // column empty with last error 98. Texts are cached in IDInfos (50
  // entries, the oldest replaced first); the cache is forgotten whenever a
  // record is written, the table is emptied or closed, or another session's
  // change is taken in. The current record, its buffer and key stay.
  void DoGetLinkString(int32_t LinkValue, std::string& S);
  // GetIDInfo(0) gives "" and true; else the cached text (true) or false.
  bool GetIDInfo(int32_t Key, std::string& S) const;
  void InsertIDInfo(int32_t Key, const std::string& S);

  // Link column FieldNo (a visible field number) takes the text of a
  // record of its linked table: the auto-increment value of the record
  // whose ID-index key is Text (values separated by ","), the record being
  // appended (ID columns from Text, a new auto-increment value) when there
  // is none. 0 for an empty text, a linked table that is not open or has
  // no auto-increment column, and when the new record cannot be appended
  // (the append's error is the last error). The linked table's current
  // record, buffer and access stay.
  int32_t ReplaceLink(uint16_t FieldNo, const std::string& Text);
  // Relation column FieldNo: each "/"-separated item of Text (blanks
  // around it removed, at most 60 characters; an empty item ends the list)
  // names a record of the linked table, found or appended as ReplaceLink
  // does; the pair (this record's auto-increment value, that record's)
  // is appended to the relation table unless its index 3, when its first
  // two parts are columns 1 and 2, holds it already. Nothing without an
  // open relation table and linked table; failures go to the last error.
  void ReplaceRel(uint16_t FieldNo, const std::string& Text);

  // Relation tables. TableName := Name (its first 8 characters below level
  // 2) + ".rel": the file name of the relation table of a relation column
  // whose label is Name.
  void CalcRelTableName(const std::string& Name, std::string& TableName) const;
  // Whether a relation column of this table has the relation table Name
  // (any case).
  bool HasRelTable(const std::string& Name) const;

  // Change listeners: kept in Listeners, never called by the engine.
  // RemoveListener removes the first entry of the same code: the same
  // function, or a callable of the same type.
  void AddListener(const TQlnRecordChangeEvent& Listener);
  void RemoveListener(const TQlnRecordChangeEvent& Listener);

  // The open relation of a relation handle stored in a column definition;
  // nullptr when it names none.
  static TQlnRelation* LinkedRelation(uint16_t Handle);

 private:
  // The auto-increment value of Linked's record whose ID-index key is Text,
  // appended when there is none; 0 when none can be found or appended.
  // Linked's record state is saved and restored around it.
  static int32_t FindOrAppendLinked(TQlnRelation& Linked, const std::string& Text);
  // The table that relation column Column relates to (the table named by
  // its relation table's second column); "" when that table is not open.
  std::string RelatedTable(uint16_t Column);

 public:
  // --- Expression index parts

  // The expression of an expression index (Qln00) is compiled by the
  // session's coder (Services->Coder) for this relation and evaluated by its
  // solver as a stored definition (CalcDef): built-ins with effects outside
  // the expression never act, whoever opened the table and whatever the
  // solver's action switch says, since the text comes from a file. It reads
  // only this table's columns, from the record buffer. A relation without a
  // coder and solver, or not registered in its session, compiles nothing.

  // Compiles Text (CompileIndexExpression) and, with Evaluate, computes its
  // value for the record buffer into Dest (256 bytes, unchanged on an
  // error), record-number access meanwhile: a text as a short string (level
  // 1 in OEM), a number as a double (level 1 the 6-byte real). Code: 0 or
  // the engine error number; a real overflow counts as no error and gives 0.
  void IVWert(const std::string& Text, uint8_t* Dest, bool Evaluate, int16_t& Code);
  // The kind of the part Text makes, learnt by evaluating it once on an
  // empty record buffer (the record buffer and current record number are
  // kept): 1 for a text, 3 for a number. 0, or IVWert's error, or 44 "Type
  // mismatch" for a value that is neither.
  int16_t IndexExpressionKind(const std::string& Text, uint8_t& Kind) override;
  // The expression part of a key: IVWert of Text into Dest with Rec as the
  // record buffer and RecNo as the current record number (both restored).
  void ExpressionPart(const uint8_t* Rec, int32_t RecNo, const std::string& Text, uint8_t* Dest) override;
  // A variable of the session's variable store as a key part (marked
  // records sorted by a variable; index files hold none): the kind of its
  // value now, 1 for a text, 3 for a number; 0, or the store's error, or 44
  // for a value that is neither (a definition is evaluated for the record
  // buffer). VariablePart puts its value into Dest as IVWert does.
  int16_t VariableKind(uint16_t VarNo, uint8_t& Kind) override;
  void VariablePart(const uint8_t* Rec, int32_t RecNo, uint16_t VarNo, uint8_t* Dest) override;

 private:
  // Runs Action with Rec as the record buffer and RecNo as the current
  // record number (both restored; the buffer keeps its storage).
  void OnRecord(const uint8_t* Rec, int32_t RecNo, const std::function<void()>& Action);

 public:
  // For an expression index (Vector's first slot $FFFF): Key := RecNo and
  // the value Text stands for, the text itself for a text expression (cut
  // to its part, level 1 in OEM), else Text evaluated (IVWert); true. Code:
  // IVWert's. Otherwise false, Key and Code untouched.
  bool TestFormel(const QlnDataFile::TIndexVector& Vector, TKeyBuffer& Key, int32_t RecNo, const std::string& Text,
                  int16_t& Code) override;
  // The text of the value an expression index's key holds: a text part's
  // short string; a number with exactly four decimals, "-" before a
  // negative one. Empty for an index that is not open or no expression
  // index.
  void IndFormel(uint8_t IndexNo, const TKeyBuffer& Key, std::string& Text);
  // The text of the current record's key in index IndexNo (0: index 1):
  // the column texts of its parts (leading blanks removed, string parts
  // cut to their size) joined by ", "; an expression index IndFormel of the
  // record's key. Empty for an index that is not open.
  void IndString(uint8_t IndexNo, std::string& Text);

 private:
  // Compiles Text for this relation: 0, or an engine error number: the
  // coder's (recorded by it with the position), 36 "Invalid access" for a
  // text that reads another table, 41 for one that compiles to nothing, 58
  // without a coder and solver.
  int16_t CompileIndexExpression(const std::string& Text, std::string& Code);
  // Compiles Text and, with Evaluate, evaluates it (mode 3, no actions) into
  // Value under record-number access: 0 or the engine error number.
  int16_t EvaluateIndexExpression(const std::string& Text, bool Evaluate, QlnVariant::TQlnVariant& Value);
  // Whether the texts of two expression indexes compile to the same code.
  bool SameIndexExpression(const QlnDataFile::TIndexVector& A, const QlnDataFile::TIndexVector& B);

 public:
  // --- Automatic index choice

  // The session's solver narrows the current index to the key range a
  // condition allows while its SetIndexRanges switch is on (a check of the
  // condition in mode 0) and rates the range by its Priority. The solver
  // narrows the session's primary table: these routines serve the relation
  // only while it is the primary one (otherwise no index is chosen).
  //
  // Chooses the index that serves Condition (token code) best: without a
  // range set and outside mark access, each candidate index (every index
  // under record-number access or without a current index, else the
  // current one) is tried, and the first one with the highest rating above
  // 0 becomes the current index with the condition's range set; the switch
  // stays on until ClearIndexAutomatik. Without such an index nothing
  // changes and the switch goes off. SavedIndex and SavedAccess receive
  // the index and access to restore. With NamedColumns given (every column
  // the condition's code names as a field, of any table), an index whose
  // first part is none of them, or no column, is not tried: the solver
  // narrows an index only by a comparison of its first part's column.
  void CheckIndexAutomatik(const std::string& Condition, uint8_t& SavedIndex, ZugriffsArt& SavedAccess,
                           const std::vector<uint16_t>* NamedColumns = nullptr);
  // The choice of CheckIndexAutomatik made before, for a condition of the
  // same form with other values: index Slot becomes the current index with
  // Condition's range set and the switch on, when it opens and Condition
  // gives it a range; otherwise nothing changes and the switch goes off.
  // SavedIndex and SavedAccess as there.
  void UseIndexAutomatik(int Slot, const std::string& Condition, uint8_t& SavedIndex, ZugriffsArt& SavedAccess);
  // CheckIndexAutomatik for a condition that is one comparison of this
  // relation's text column Column (a string column) for equality with the
  // text Text, without running it: the choice, range and switch that the
  // runs would leave. False, nothing changed, when Column is no string
  // column (the caller then runs CheckIndexAutomatik).
  bool CheckTextEqualityAutomatik(uint16_t Column, const std::u16string& Text, uint8_t& SavedIndex,
                                  ZugriffsArt& SavedAccess);
  // Undoes the choice while the switch is on: the range is cleared, index
  // and access restored, the switch off.
  void ClearIndexAutomatik(uint8_t SavedIndex, ZugriffsArt SavedAccess);
  // Tries the indexes 1..IndexCount under index access in turn: true, that
  // index current, for the first under which a check of Condition in mode
  // 0 is not undecided; false, record-number access, when there is none.
  bool CheckIndexAccess(const std::string& Condition);

 private:
  // Index Slot current and Condition's range set through the solver, the
  // switch on.
  void SetIndexRange(int Slot, const std::string& Condition);
  // The start of an index choice: SavedIndex and SavedAccess taken, index
  // access with the key buffer cleared and the slots From..To to try; false
  // when none are tried (no solver; a range set or mark access: the switch
  // off), nothing else changed.
  bool BeginIndexChoice(uint8_t& SavedIndex, ZugriffsArt& SavedAccess, int& From, int& To);
  // A choice that found no index: index and access restored, the switch off.
  void EndWithoutIndex(uint8_t SavedIndex, ZugriffsArt SavedAccess);
  void InstallLockFileCallbacks();
  void ForgetIDInfos();
  // Index names of the header into the slots from 1; false (nothing taken)
  // when one is unsafe.
  bool TakeIndexNames();
  // Close's removal of temporary (and, for a base, damaged) indexes; true
  // when one was removed.
  bool DropIndexes(bool Derived);
  // The first failing close code of the memo and blob files, 0.
  [[nodiscard]] int16_t CloseMemoAndBlob();
  void FailOpen(int16_t code, const std::string& text, bool readLocked);

  bool derived_ = false;
  bool countChanged_ = false;
  bool flushPending_ = false;
  // Nesting of this relation's write accesses (WaitWrite, CheckWrite or
  // Check1Write to EndWrite).
  int32_t writeDepth_ = 0;
  // The file system's count of undone write accesses when the outermost
  // write access began (vlFileSystem::UndoneWriteAccesses).
  uint32_t undoneAtStart_ = 0;
  // The record count and the memo and blob headers this relation holds are
  // still those of an access the file system undid: they could not be read
  // again when it ended (ReadBackUndone).
  bool undoneStale_ = false;
  // The outermost write access gathers the data file's record writes
  // (QlnDataFile::TQlnDataFile::StartGathering); they go out when it ends.
  bool gathering_ = false;
  void CountWriteAccess();
  // The file system whose commits the outermost write access holds back
  // (LetCommitsPass), nullptr when none.
  vlFileSystem::TvlFileSystem* commitsHeldOn_ = nullptr;
  // After a lock-file wait or attempt that answered Code: one that failed
  // for another reason than a table in use (-103; 0 for an attempt that
  // found the lock busy) sets last error 3 with the table's name.
  void NoteLockFailure(int16_t Code);
  // Its end (also when the relation closes inside it): 0, or the code of
  // the data file's StopGathering (the records it kept are dropped).
  [[nodiscard]] int16_t EndGathering();
  // After a write access whose count or records did not reach the file:
  // the relation takes the header's count, as the next open does, when it
  // is lower than the one it holds (appends past the header's count), and
  // the keys of the records past it leave the indexes, so that a retry
  // stores each record once. A higher count (deletions the kept deletion
  // journal puts back) is left as it is.
  void TakeFileCount();
  // Counts a write lock that a single attempt took (Taken) as a write
  // access; answers Taken.
  bool CountWrite(bool Taken);
  // Flushes the open indexes whose pages changed since their last flush:
  // true when every one was written (else last error with its name).
  bool WriteChangedIndexes();
};

}  // namespace QlnRelation
